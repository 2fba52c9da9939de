// models.h - plain reference models of the library's contract, written
// apart from the library so the fuzz targets can tell what each call must
// return and produce: the bounded length, the field checks, the stand-in
// escaper's XML entities and the message-argument packing.
#ifndef QXFUZZ_MODELS_H
#define QXFUZZ_MODELS_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "qxipcl.h"

namespace qxfuzz::model {

// Length of s when a NUL lies within s[0..bound], else -1.  n is the
// number of bytes that may be looked at; bytes past it read as NUL.
inline int32_t strlenBounded(const uint8_t *s, size_t n, int32_t bound)
{
    if (bound < 0) {
        return -1;
    }
    for (int64_t i = 0; i <= bound; ++i) {
        if (static_cast<size_t>(i) >= n || s[i] == 0) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

inline int32_t asciiStatus(const std::string &s)
{
    if (s.size() > 255) {
        return STATUS_INVALID_VALUE;
    }
    for (unsigned char c : s) {
        if (!printable(c)) {
            return STATUS_BAD_PARAMETER;
        }
    }
    return STATUS_OK;
}

inline bool letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool digit(unsigned char c) { return c >= '0' && c <= '9'; }

// One to four letters, then up to four digits, checked in the contract's
// order: printable, at most 8 characters, then the grammar.
inline int32_t msgIdStatus(const std::string &s)
{
    int32_t st = asciiStatus(s);
    if (st != STATUS_OK) {
        return st;
    }
    if (s.size() > 8) {
        return STATUS_MSGID_TOO_LONG;
    }
    size_t i = 0;
    while (i < s.size() && i < 4 && letter(static_cast<unsigned char>(s[i]))) {
        ++i;
    }
    if (i == 0) {
        return STATUS_MSGID_MALFORMED;
    }
    size_t digits = 0;
    while (i < s.size() && digits < 4) {
        if (!digit(static_cast<unsigned char>(s[i]))) {
            return STATUS_MSGID_MALFORMED;
        }
        ++i;
        ++digits;
    }
    return i == s.size() ? STATUS_OK : STATUS_MSGID_MALFORMED;
}

inline int32_t prefixStatus(const std::string &s)
{
    return s.size() > 4 ? STATUS_INVALID_VALUE : asciiStatus(s);
}

// The stand-in escaper's XML form (mode 1).
inline std::string escapeXml(const std::string &s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c; break;
        }
    }
    return out;
}

// What packing a list of arguments must give.  present[i] false is a NULL
// argument; failEscape / failAlloc name the call (1-based) of the escaper
// or of SMAllocMem that is made to fail, 0 for none.
struct MsgArgsResult {
    int32_t status = STATUS_OK;
    std::string bytes;      // on success: the whole buffer; else what was packed
    uint32_t sizeAfter = 0; // on success the bytes used; else the capacity left
};

inline MsgArgsResult packMsgArgs(const std::string *args, const bool *present, int32_t count,
                                 uint32_t capacity, uint32_t failEscape, uint32_t failAlloc)
{
    MsgArgsResult r;
    if (count <= 0) {
        r.status = STATUS_NO_ARGS;
        return r;
    }
    uint32_t remaining = capacity;
    uint32_t escapes = 0;
    uint32_t allocs = 0;
    for (int32_t i = 0; i < count; ++i) {
        std::string text;
        if (present[i]) {
            // The argument as the library sees it: up to its first NUL.
            std::string arg = args[i].substr(0, args[i].find('\0'));
            if (arg.size() > 255) {
                r.status = STATUS_ARG_TOO_LONG;
                break;
            }
            if (++escapes == failEscape) {
                r.status = STATUS_FAILED;
                break;
            }
            text = escapeXml(arg);
        }
        if (text.empty()) {
            if (++allocs == failAlloc) {
                r.status = STATUS_NO_MEMORY;
                break;
            }
            text = " ";
        }
        int32_t st = asciiStatus(text);
        if (st != STATUS_OK) {
            r.status = st;
            break;
        }
        uint32_t n = static_cast<uint32_t>(text.size()) + 1;
        if (remaining <= n) {
            r.status = STATUS_ARGS_BUFFER_TOO_SMALL;
            break;
        }
        // Appended by iterators: GCC 12 at -O2 misreads += here as an
        // overlapping copy (-Wrestrict).
        r.bytes.insert(r.bytes.end(), text.begin(), text.end());
        r.bytes.push_back('\0');
        remaining -= n;
    }
    if (r.status == STATUS_OK) {
        r.bytes += '\0';
        r.sizeAfter = static_cast<uint32_t>(r.bytes.size());
    } else {
        r.sizeAfter = remaining;
    }
    return r;
}

}  // namespace qxfuzz::model

#endif  // QXFUZZ_MODELS_H
