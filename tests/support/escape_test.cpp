// The stand-in's XML escaper against a plain model of it: every byte value
// at every place of a scan block, inside long runs of plain characters, in
// both modes, with the input bound falling inside the text, and on input
// that ends at a page that cannot be read.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "guarded_bytes.h"
#include "qxsupt.h"
#include "qxsupt_testctl.h"

namespace {

// Mode 1 replaces the five characters with their entities; mode 0 copies.
// The text ends at its NUL or after bound bytes.
std::string model(const std::string &in, size_t bound, uint32_t mode)
{
    std::string out;
    for (size_t i = 0; i < in.size() && i < bound && in[i] != '\0'; ++i) {
        const char c = in[i];
        if (mode == 1 && c == '&') {
            out += "&amp;";
        } else if (mode == 1 && c == '<') {
            out += "&lt;";
        } else if (mode == 1 && c == '>') {
            out += "&gt;";
        } else if (mode == 1 && c == '"') {
            out += "&quot;";
        } else if (mode == 1 && c == '\'') {
            out += "&apos;";
        } else {
            out += c;
        }
    }
    return out;
}

// Escapes with a size of bound + 1 and checks text, reported length and
// the release of the copy.
void expectEscape(const std::string &in, size_t bound, uint32_t mode)
{
    const std::string want = model(in, bound, mode);
    uint32_t size = static_cast<uint32_t>(bound) + 1;
    const int32_t blocks = QXSuptTestLiveBlocks();
    char *out = SMXGEscapeXMLUTF8Str(in.c_str(), &size, mode);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string(out), want);
    EXPECT_EQ(size, want.size());
    EXPECT_EQ(out[want.size()], '\0');
    EXPECT_EQ(QXSuptTestLiveBlocks(), blocks + 1);
    SMFreeMem(out);
    EXPECT_EQ(QXSuptTestLiveBlocks(), blocks);
}

TEST(Escaper, EveryByteAtEveryPlace)
{
    for (uint32_t mode : {0u, 1u}) {
        for (int b = 1; b < 256; ++b) {
            SCOPED_TRACE("mode " + std::to_string(mode) + ", byte " + std::to_string(b));
            // Two scan blocks of 16 and the block that ends the text.
            for (size_t at = 0; at < 36; ++at) {
                std::string in = std::string(at, 'p') + static_cast<char>(b) + "tail";
                expectEscape(in, in.size(), mode);
            }
        }
    }
}

TEST(Escaper, RunsAndSpecials)
{
    const struct {
        std::string in;
        const char *why;
    } rows[] = {
        {"", "empty text"},
        {std::string(7, 'r'), "shorter than a block"},
        {std::string(8, 'r'), "one block"},
        {std::string(31, 'r'), "plain, the longest text scanned here alone"},
        {std::string(32, 'r'), "plain, the shortest text searched by the C library"},
        {std::string(31, 'r') + "&", "an entity at the end of a 32-character text"},
        {"'" + std::string(32, 'r'), "an entity at the start of a 33-character text"},
        {std::string(255, 'r'), "the longest event text, plain"},
        {std::string(4000, 'r'), "a long plain run"},
        {"&<>\"'&<>\"'", "specials only, back to back"},
        {std::string(9, 'r') + "&" + std::string(17, 'r') + "'" + std::string(33, 'r') + "<",
         "runs of many lengths between specials, one at the end"},
        {"\"" + std::string(300, 'q') + "\"", "a special at each end of a long run"},
        {"caf\xC3\xA9 \x7F\x01 \xFF", "high bytes and control characters are copied"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        expectEscape(row.in, row.in.size(), 1);
        expectEscape(row.in, row.in.size(), 0);
        // The bound ends the text early: inside a run, just before and just
        // after a special.
        for (size_t bound : {size_t{0}, size_t{1}, row.in.size() / 2, row.in.size() - 1}) {
            if (bound <= row.in.size()) {
                SCOPED_TRACE("bound " + std::to_string(bound));
                expectEscape(row.in, bound, 1);
            }
        }
    }
}

TEST(Escaper, TextEndsAtItsNulBeforeTheBound)
{
    const struct {
        std::string in;
        const char *want;
        const char *why;
    } rows[] = {
        {std::string("ab&c") + '\0' + "&&&&", "ab&amp;c", "short text with an entity"},
        {std::string(20, 'p') + '\0' + std::string(20, '&'), "pppppppppppppppppppp",
         "plain text copied while it is scanned, the bound well past its end"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        uint32_t size = static_cast<uint32_t>(row.in.size()) + 1;
        char *out = SMXGEscapeXMLUTF8Str(row.in.data(), &size, 1);
        ASSERT_NE(out, nullptr);
        EXPECT_STREQ(out, row.want);
        EXPECT_EQ(size, strlen(row.want));
        SMFreeMem(out);
    }
}

// Unterminated input whose last byte the bound allows is the last readable
// byte: a read past the bound faults.
TEST(Escaper, ReadsNothingPastTheBound)
{
    for (size_t len : {1, 7, 8, 9, 16, 63, 255}) {
        SCOPED_TRACE("length " + std::to_string(len));
        qxtest::GuardedBytes bytes(len, 'k');
        ASSERT_TRUE(bytes.ok());
        char *in = bytes.chars();
        for (uint32_t mode : {0u, 1u}) {  // plain text, both modes
            uint32_t size = static_cast<uint32_t>(len) + 1;
            char *out = SMXGEscapeXMLUTF8Str(in, &size, mode);
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(std::string(out), std::string(len, 'k'));
            SMFreeMem(out);
        }
        in[0] = '<';  // a text with an entity
        uint32_t size = static_cast<uint32_t>(len) + 1;
        char *out = SMXGEscapeXMLUTF8Str(in, &size, 1);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::string(out), "&lt;" + std::string(len - 1, 'k'));
        SMFreeMem(out);
    }
}

}  // namespace
