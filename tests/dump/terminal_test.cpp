// Text from outside made safe for a terminal (kit/common/terminal.h): what
// stands, what becomes \xNN, and that no two inputs print alike.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "terminal.h"

namespace {

using qx::kit::terminalQuoted;
using qx::kit::terminalSafe;

struct Row {
    const char *why;
    std::string in;
    std::string out;
};

TEST(TerminalSafe, ControlsAndBrokenUtf8AreEscapedTheRestStands)
{
    const Row rows[] = {
        {"printable ASCII stands", "Fan 2 <hot> & 'loud' ~", "Fan 2 <hot> & 'loud' ~"},
        {"the backslash is doubled", "a\\x1b", "a\\\\x1b"},
        {"ESC, BEL, NUL, newline and tab are C0", std::string("\x1b\x07\0\n\t", 5),
         "\\x1b\\x07\\x00\\x0a\\x09"},
        {"DEL", "\x7f", "\\x7f"},
        {"a raw C1 byte is no UTF-8", "\x9b", "\\x9b"},
        {"CSI and OSC as UTF-8 are C1", "\xc2\x9b\xc2\x9d", "\\xc2\\x9b\\xc2\\x9d"},
        {"U+00A0 is the first that stands", "\xc2\xa0", "\xc2\xa0"},
        {"two, three and four bytes stand", "\xc3\xa9\xe2\x80\xa6\xf0\x9f\x94\xa5",
         "\xc3\xa9\xe2\x80\xa6\xf0\x9f\x94\xa5"},
        {"an overlong NUL", "\xc0\x80", "\\xc0\\x80"},
        {"an overlong slash in three bytes", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
        {"a surrogate written as UTF-8", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"a sequence cut short, then ASCII", "\xe2\x80x", "\\xe2\\x80x"},
        {"a stray continuation byte", "a\x80z", "a\\x80z"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        EXPECT_EQ(terminalSafe(row.in), row.out);
    }
}

TEST(TerminalSafe, QuotedEscapesTheQuote)
{
    EXPECT_EQ(terminalQuoted("say \"\x1b\""), "\"say \\\"\\x1b\\\"\"");
}

// Unambiguous: distinct inputs never print alike.  Every string of up to
// four bytes from the bytes that matter: the backslash and the letters of
// an escape, ESC, a quote, a C1 byte, UTF-8 leads, NUL.
TEST(TerminalSafe, DistinctInputsPrintDistinctly)
{
    const std::string bytes("\\x1b\x1b\"\x80\x9b\xc2\xe2\0", 11);
    std::set<std::string> inputs;
    for (char a : bytes) {
        for (char b : bytes) {
            for (char c : bytes) {
                for (char d : bytes) {
                    inputs.insert(std::string{a});
                    inputs.insert(std::string{a, b});
                    inputs.insert(std::string{a, b, c});
                    inputs.insert(std::string{a, b, c, d});
                }
            }
        }
    }
    std::set<std::string> outputs;
    for (const std::string &in : inputs) {
        outputs.insert(terminalSafe(in));
    }
    EXPECT_EQ(outputs.size(), inputs.size());
}

}  // namespace
