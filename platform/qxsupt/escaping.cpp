/*
 * escaping.cpp - XML escaping of the support library stand-in
 * (SMXGEscapeXMLUTF8Str): mode 0 copies the text, mode 1 replaces the five
 * characters that have an entity.
 */
#include <stddef.h>
#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "blocks.h"
#include "qxsupt.h"
#include "test_hooks.h"

using namespace qxsupt;

namespace {

// The entity of each character mode 1 escapes; length 0 for the others.
struct Escape {
    char text[7] = {};
    uint8_t length = 0;
};

struct EscapeTable {
    Escape e[256];
    constexpr EscapeTable() : e()
    {
        e[(unsigned char)'&'] = {"&amp;", 5};
        e[(unsigned char)'<'] = {"&lt;", 4};
        e[(unsigned char)'>'] = {"&gt;", 4};
        e[(unsigned char)'"'] = {"&quot;", 6};
        e[(unsigned char)'\''] = {"&apos;", 6};
    }
    constexpr const Escape &operator[](unsigned char c) const { return e[c]; }
};
constexpr EscapeTable kEscapes;

// Bytes that end a run of plain characters in mode 1: the terminator and
// the characters with an entity (mode 0 copies the text as it is).
struct StopTable {
    uint8_t stop[256];
    constexpr StopTable() : stop()
    {
        for (int c = 0; c < 256; ++c) {
            stop[c] = c == 0 || kEscapes[(unsigned char)c].length != 0 ? 1 : 0;
        }
    }
};
constexpr StopTable kEscapeStopTable;

// The longest text copied while it is scanned (into a block of the size
// the caller gives); a longer one is scanned first, then copied.
constexpr size_t kCopyWhileScanning = 4096;

// The index of the first stop from i on, or limit, a byte at a time.
inline size_t firstStopFrom(const unsigned char *s, size_t i, size_t limit, const uint8_t *stops)
{
    while (i < limit && stops[s[i]] == 0) {
        ++i;
    }
    return i;
}

// Whether any of the 16 bytes at b is a stop: with SSE2 (every x86_64)
// sixteen compares at once, elsewhere sixteen table look-ups.
#if defined(__SSE2__)
inline bool blockHoldsStop(const unsigned char *b, const uint8_t *)
{
    __m128i v;
    memcpy(&v, b, sizeof v);
    __m128i m = _mm_cmpeq_epi8(v, _mm_setzero_si128());
    m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('&')));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('<')));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('>')));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('\'')));
    return _mm_movemask_epi8(m) != 0;
}
#else
inline bool blockHoldsStop(const unsigned char *b, const uint8_t *stops)
{
    uint32_t any = 0;
#if defined(__GNUC__)
#pragma GCC unroll 16
#endif
    for (int k = 0; k < 16; ++k) {
        any |= stops[b[k]];
    }
    return any != 0;
}
#endif

// The index of the first stop from i on, or limit: blocks of eight, each
// byte tested in turn, so that a stop close by is found at once.
size_t plainRun(const unsigned char *s, size_t i, size_t limit, const uint8_t *stops)
{
    for (; limit - i >= 8; i += 8) {
#if defined(__GNUC__)
#pragma GCC unroll 8
#endif
        for (size_t k = 0; k < 8; ++k) {
            if (stops[s[i + k]] != 0) {
                return i + k;
            }
        }
    }
    return firstStopFrom(s, i, limit, stops);
}

// The index of the first byte from i on that ends a run (the terminator or
// a character with an entity), or limit: one scan, sixteen bytes at a time
// while none of them is a stop (limit - i at least 1), then a byte at a time within the block
// that holds one.  Reads only bytes before limit, the bytes the caller's
// size says the text may take (so possibly a few past a terminator that
// comes earlier, never past the size).
size_t nextStop(const unsigned char *s, size_t i, size_t limit)
{
    const uint8_t *stops = kEscapeStopTable.stop;
    const size_t start = i;
    for (; limit - i >= 16; i += 16) {
        if (blockHoldsStop(s + i, stops)) {
            return firstStopFrom(s, i, limit, stops);
        }
    }
    // Fewer than 16 bytes left, none of the bytes before them a stop: the
    // last 16 bytes before limit, taken as one block, tell whether the
    // rest holds one.
    if (i == limit || (i - start >= 16 && !blockHoldsStop(s + limit - 16, stops))) {
        return limit;
    }
    return firstStopFrom(s, i, limit, stops);
}

// Copies the bytes from i on to the same offsets of out while none is a
// stop, sixteen at a time as nextStop scans them, and returns the index
// of the first stop, or limit (limit at least 16, the 16 bytes before i
// copied and free of stops).  Reads only bytes before limit.
size_t copyPlainRun(const unsigned char *s, char *out, size_t i, size_t limit)
{
    const uint8_t *stops = kEscapeStopTable.stop;
    for (; limit - i >= 16; i += 16) {
        if (blockHoldsStop(s + i, stops)) {
            break;
        }
        memcpy(out + i, s + i, 16);
    }
    if (i != limit && limit - i < 16 && !blockHoldsStop(s + limit - 16, stops)) {
        memcpy(out + limit - 16, s + limit - 16, 16);
        return limit;
    }
    for (; i < limit && stops[s[i]] == 0; ++i) {
        out[i] = static_cast<char>(s[i]);
    }
    return i;
}

// The copy of a text of len bytes that needs no escape, its length
// through pSize.
char *plainCopy(const char *pStr, size_t len, uint32_t *pSize)
{
    char *out = static_cast<char *>(blockAlloc((uint32_t)len + 1));
    if (out == nullptr) {
        return nullptr;
    }
    memcpy(out, pStr, len);
    out[len] = '\0';
    *pSize = (uint32_t)len;
    return out;
}

}  // namespace

extern "C" {

char *SMXGEscapeXMLUTF8Str(const char *pStr, uint32_t *pSize, uint32_t mode) noexcept
{
    if (callFails(QXSUPT_FN_ESCAPE, pSize != nullptr ? *pSize : QXSUPT_NO_SIZE)) {
        return nullptr;
    }
    if (pStr == nullptr || pSize == nullptr || *pSize == 0 || mode > 1) {
        return nullptr;
    }
    const unsigned char *s = reinterpret_cast<const unsigned char *>(pStr);
    // *pSize bounds the input: the text ends at its NUL or after
    // *pSize - 1 bytes, whichever comes first.
    const size_t limit = (size_t)*pSize - 1;
    if (mode == 0) {
        return plainCopy(pStr, strnlen(pStr, limit), pSize);
    }
    // One scan finds the end of plain text, and of any other text the
    // characters to replace, measuring what the escape adds (after the
    // first of them, the runs between are walked by plainRun, which suits
    // the short runs of such text).
    const uint8_t *stops = kEscapeStopTable.stop;
    size_t end = 0;
    const bool startsPlain = limit >= 16 && !blockHoldsStop(s, stops);
    if (limit >= 16 && !startsPlain) {
        end = firstStopFrom(s, 0, limit, stops);  // within the first 16 bytes
    } else if (startsPlain && limit <= kCopyWhileScanning) {
        // Text that starts plain is copied as it is scanned, into a block
        // of the size the text may take; a text that turns out to need
        // escaping gives the block back and is measured on from its first
        // character to replace.
        char *out = static_cast<char *>(blockAlloc((uint32_t)limit + 1));
        if (out == nullptr) {
            return nullptr;
        }
        memcpy(out, s, 16);
        end = limit > 16 ? copyPlainRun(s, out, 16, limit) : 16;
        if (end == limit || s[end] == '\0') {
            out[end] = '\0';
            *pSize = (uint32_t)end;
            return out;
        }
        blockFree(out);
    } else if (limit != 0) {
        end = nextStop(s, startsPlain ? 16 : 0, limit);
    }
    uint64_t added = 0;
    while (end < limit && s[end] != '\0') {
        added += kEscapes[s[end]].length - 1;
        end = plainRun(s, end + 1, limit, stops);
    }
    const size_t inLen = end;
    if (added == 0) {
        return plainCopy(pStr, inLen, pSize);
    }
    const uint64_t outLen = inLen + added;
    if (outLen >= UINT32_MAX) {
        return nullptr;
    }
    char *out = static_cast<char *>(blockAlloc((uint32_t)outLen + 1));
    if (out == nullptr) {
        return nullptr;
    }
    // Each character copied or replaced by its entity; an entity takes a
    // fixed copy of its padded text wherever that fits before the
    // terminator's byte, which is written last.
    char *w = out;
    char *const last = out + outLen;
    for (size_t i = 0; i < inLen; ++i) {
        const unsigned char c = s[i];
        const Escape &e = kEscapes[c];
        if (e.length == 0) {
            *w++ = (char)c;
            continue;
        }
        if (last - w >= (ptrdiff_t)sizeof e.text) {
            memcpy(w, e.text, sizeof e.text);
        } else {
            memcpy(w, e.text, e.length);
        }
        w += e.length;
    }
    out[outLen] = '\0';
    *pSize = (uint32_t)outLen;
    return out;
}

}  // extern "C"
