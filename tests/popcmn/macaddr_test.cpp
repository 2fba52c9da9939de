// MAC address text: separated and bare forms, the order of the odd-length
// and size tests, and nothing written on failure.
#include <gtest/gtest.h>

#include <string>

#include "popcmn_test_util.h"
#include "qxipcl.h"

namespace qxtest {
namespace {

// Runs a table of inputs through PopCmnFormatMACAddrStr and checks the status, the text and the
// rest of the output buffer. A row's buffer has exactly the size passed to the call and starts out
// filled with kFill, so stray writes show on success and on refusal. The count of the support
// library's upper-casing calls tells how far a row got: one on success, none on failure.
constexpr uint8_t kFill = '#';

class MACAddrTest : public SupportCheckedTest {};

TEST_F(MACAddrTest, Table)
{
    struct Row {
        const char *why;
        const char *input;
        uint32_t size;
        int32_t rc;
        const char *output;  // on STATUS_OK
    };
    // Sizes include the NUL. Twelve bare digits need 12 + 5 colons + 1 = 18 bytes; separated input
    // needs its own length + 1.
    const Row rows[] = {
        {"bare form split into pairs", "001a2b3c4d5e", 18, STATUS_OK, "00:1A:2B:3C:4D:5E"},
        {"bare form one byte short", "001a2b3c4d5e", 17, STATUS_BUFFER_TOO_SMALL, nullptr},
        {"hyphens kept", "00-1a-2b-3c-4d-5e", 18, STATUS_OK, "00-1A-2B-3C-4D-5E"},
        {"hyphens one byte short", "00-1a-2b-3c-4d-5e", 17, STATUS_BUFFER_TOO_SMALL, nullptr},
        {"colons kept", "00:1a:2b:3c:4d:5e", 18, STATUS_OK, "00:1A:2B:3C:4D:5E"},
        {"both separators copied unchanged", "00:1a-2b", 9, STATUS_OK, "00:1A-2B"},
        {"one separator anywhere selects the copy", "abc-", 5, STATUS_OK, "ABC-"},
        {"separated odd length is copied", "a:b", 4, STATUS_OK, "A:B"},
        {"odd length refused", "abc", 100, STATUS_BAD_PARAMETER, nullptr},
        {"odd length tested before the size", "abc", 0, STATUS_BAD_PARAMETER, nullptr},
        {"one pair: no colon", "ab", 3, STATUS_OK, "AB"},
        {"one pair without room for the NUL", "ab", 2, STATUS_BUFFER_TOO_SMALL, nullptr},
        {"no digit check", "zz", 3, STATUS_OK, "ZZ"},
        {"any even length is paired", "0123456789abcdef", 24, STATUS_OK,
         "01:23:45:67:89:AB:CD:EF"},
        {"larger buffer than needed", "0a0b", 64, STATUS_OK, "0A:0B"},
        {"empty input", "", 1, STATUS_OK, ""},
        {"empty input, no room for the NUL", "", 0, STATUS_BUFFER_TOO_SMALL, nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        // The upper-casing counts checked below are per row.
        QXSuptTestReset();
        ExactBuffer out(row.size, 0, kFill);
        std::vector<uint8_t> before = out.bytes();

        EXPECT_EQ(PopCmnFormatMACAddrStr(row.input, reinterpret_cast<char *>(out.data()), row.size),
                  row.rc);
        if (row.rc == STATUS_OK) {
            size_t n = std::strlen(row.output) + 1;
            // Stops the test here, because with n above the block size the reads below would leave
            // the block and out.size() - n would wrap.
            ASSERT_LE(n, out.size());
            // n counts the NUL, so a missing terminator fails the comparison.
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(out.data()), n),
                      std::string(row.output, n));
            // Nothing written past the text's NUL.
            EXPECT_EQ(std::vector<uint8_t>(out.data() + n, out.data() + out.size()),
                      std::vector<uint8_t>(out.size() - n, kFill));
            EXPECT_EQ(QXSuptTestCalls(QXSUPT_FN_UPPER_CASE), 1u);
        } else {
            EXPECT_EQ(out.bytes(), before);
            // Both refusals must come before the upper-casing step.
            EXPECT_EQ(QXSuptTestCalls(QXSUPT_FN_UPPER_CASE), 0u);
        }
    }
}

}  // namespace
}  // namespace qxtest
