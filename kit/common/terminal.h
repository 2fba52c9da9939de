// terminal.h - text from outside made safe for a terminal, one rule for
// every program of the kit (kit/README.md).
//
// Printable ASCII and well-formed UTF-8 of U+00A0 and above stand as they
// are.  Everything else is written as \xNN, one per byte: the C0 controls
// (0x00 to 0x1F), DEL (0x7F), the C1 controls whether as raw bytes or as
// UTF-8 (U+0080 to U+009F, e.g. C2 9B, the one-character CSI), and every
// byte that is not part of well-formed UTF-8 (stray continuation bytes,
// overlong forms, surrogates, code points past U+10FFFF, a sequence cut
// short).  The backslash itself is written \\, so an ESC byte (\x1b) and
// the four characters "\x1b" (\\x1b) never print alike.
#ifndef QXIPCL_KIT_COMMON_TERMINAL_H
#define QXIPCL_KIT_COMMON_TERMINAL_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>

namespace qx::kit {

// terminalSafe(s): s as terminal-safe text (see the top of this file).
// terminalQuoted(s): the same, between double quotes, with a double quote
// inside written \".
// utf8Printable(s, n): bytes of a well-formed UTF-8 sequence of a
// character other than a C1 control at s[0 .. n), or 0 when s does not
// start with one.


inline size_t utf8Printable(const unsigned char *s, size_t n)
{
    if (n == 0 || s[0] < 0xC2 || s[0] > 0xF4) {
        return 0;  // ASCII, continuation bytes, overlong leads C0/C1, past U+10FFFF
    }
    const size_t len = s[0] < 0xE0 ? 2 : s[0] < 0xF0 ? 3 : 4;
    if (n < len) {
        return 0;
    }
    uint32_t cp = s[0] & (len == 2 ? 0x1Fu : len == 3 ? 0x0Fu : 0x07u);
    for (size_t i = 1; i < len; ++i) {
        if ((s[i] & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (s[i] & 0x3Fu);
    }
    const uint32_t least = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    if (cp <= 0x9F) {
        return 0;  // a C1 control written as UTF-8
    }
    return len;
}

namespace terminal_detail {

inline void hexByte(std::string &out, unsigned char c)
{
    static const char digits[] = "0123456789abcdef";
    out += "\\x";
    out += digits[c >> 4];
    out += digits[c & 15];
}

inline void append(std::string &out, std::string_view s, bool quoted)
{
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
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
            hexByte(out, c);
            ++i;
        }
    }
}

}  // namespace terminal_detail

inline std::string terminalSafe(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    terminal_detail::append(out, s, false);
    return out;
}

inline std::string terminalQuoted(std::string_view s)
{
    std::string out = "\"";
    terminal_detail::append(out, s, true);
    out += '"';
    return out;
}

}  // namespace qx::kit

#endif  // QXIPCL_KIT_COMMON_TERMINAL_H
