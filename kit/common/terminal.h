// terminal.h - text from outside made safe for a terminal, one rule for
// every program of the kit.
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

#include <string>
#include <string_view>

namespace qx::kit {

// s as terminal-safe text (see the top of this file).
std::string terminalSafe(std::string_view s);

// The same, between double quotes, with a double quote inside written \".
std::string terminalQuoted(std::string_view s);

// Bytes of a well-formed UTF-8 sequence of a character other than a C1
// control at s[0 .. n), or 0 when s does not start with one.
size_t utf8Printable(const unsigned char *s, size_t n);

}  // namespace qx::kit

#endif  // QXIPCL_KIT_COMMON_TERMINAL_H
