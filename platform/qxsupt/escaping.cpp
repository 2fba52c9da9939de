/*
 * escaping.cpp - XML escaping of the support library stand-in
 * (SMXGEscapeXMLUTF8Str): mode 0 copies the text, mode 1 replaces the five
 * characters that have an entity.
 */
#include <stddef.h>
#include <string.h>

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

// Bytes that end a run of plain characters in mode 1: the characters with
// an entity (mode 0 copies the text as it is).
struct StopTable {
    uint8_t stop[256];
    constexpr StopTable() : stop()
    {
        for (int c = 0; c < 256; ++c) {
            stop[c] = kEscapes[(unsigned char)c].length != 0 ? 1 : 0;
        }
    }
};
constexpr StopTable kEscapeStopTable;
constexpr const uint8_t *kEscapeStops = kEscapeStopTable.stop;

// The index of the first byte from i on that ends a run, or limit.  Reads
// nothing at or past limit, nor past that byte.  Blocks of eight keep the
// loop's own cost small against the test of each byte.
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
    while (i < limit && stops[s[i]] == 0) {
        ++i;
    }
    return i;
}

// Whether the text of len bytes holds a
// character that mode 1 replaces.  Plain text is the common case; the C
// library's searches, bounded by the text's length, tell it at a small
// fraction of the cost of looking at each character here.
bool holdsEscapes(const char *pStr, size_t len)
{
    static const char kSpecials[] = "&<>\"'";
    for (const char *c = kSpecials; *c != '\0'; ++c) {
        if (memchr(pStr, *c, len) != nullptr) {
            return true;
        }
    }
    return false;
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
    const uint8_t *stops = kEscapeStops;
    // *pSize bounds the input: the text ends at its NUL or after
    // *pSize - 1 bytes, whichever comes first.
    const size_t limit = (size_t)*pSize - 1;
    const size_t inLen = strnlen(pStr, limit);
    // A longer text is searched for the five characters by the C library
    // (each search costs about as much as a short text takes here).
    constexpr size_t kSearchFrom = 32;
    if (mode == 0 || (inLen >= kSearchFrom && !holdsEscapes(pStr, inLen))) {
        return plainCopy(pStr, inLen, pSize);
    }
    // One pass measures what the escape adds.
    uint64_t added = 0;
    for (size_t i = plainRun(s, 0, inLen, stops); i < inLen; i = plainRun(s, i + 1, inLen, stops)) {
        added += kEscapes[s[i]].length - 1;
    }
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
        if (stops[c] == 0) {
            *w++ = (char)c;
            continue;
        }
        const Escape &e = kEscapes[c];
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
