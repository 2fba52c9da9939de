// terminal.cpp - terminal-safe text (terminal.h).
#include "terminal.h"

#include <stdint.h>

namespace qx::kit {

size_t utf8Printable(const unsigned char *s, size_t n)
{
    if (n == 0 || s[0] < 0xC2 || s[0] > 0xF4) {
        return 0;  // ASCII, continuation bytes, overlong leads C0/C1, past U+10FFFF
    }
    const size_t len = s[0] < 0xE0 ? 2 : s[0] < 0xF0 ? 3 : 4;
    // A sequence cut short by the end of the input is refused here, before the loop could read
    // past n.
    if (n < len) {
        return 0;
    }
    // The lead byte gives the top bits and each continuation byte six more: C2 9B gives 2, then 2
    // * 64 + 0x1B = 0x9B.
    uint32_t cp = s[0] & (len == 2 ? 0x1Fu : len == 3 ? 0x0Fu : 0x07u);
    for (size_t i = 1; i < len; ++i) {
        if ((s[i] & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (s[i] & 0x3Fu);
    }
    // The least code point that needs len bytes; E0 80 80 decodes to 0, below 0x800, so it is
    // overlong.
    const uint32_t least = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    if (cp <= 0x9F) {
        return 0;  // a C1 control written as UTF-8
    }
    return len;
}

namespace {

void hexByte(std::string &out, unsigned char c)
{
    static const char digits[] = "0123456789abcdef";
    out += "\\x";
    out += digits[c >> 4];
    out += digits[c & 15];
}

void append(std::string &out, std::string_view s, bool quoted)
{
    // Unsigned, so that bytes from 0x80 up never index hexByte's digits negatively.
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        // Tested before the printable range, which would let the backslash through unescaped.
        if (c == '\\') {
            out += "\\\\";
            ++i;
        } else if (quoted && c == '"') {
            out += "\\\"";
            ++i;
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
            ++i;
        } else if (const size_t len = utf8Printable(p + i, n - i); len != 0) {
            out.append(s.data() + i, len);
            i += len;
        } else {
            // Only one byte is consumed, so the next is judged afresh: C2 41 becomes \xc2A.
            hexByte(out, c);
            ++i;
        }
    }
}

}  // namespace

std::string terminalSafe(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    append(out, s, false);
    return out;
}

std::string terminalQuoted(std::string_view s)
{
    std::string out = "\"";
    append(out, s, true);
    out += '"';
    return out;
}

}  // namespace qx::kit
