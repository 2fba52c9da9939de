// Field validators and the bounded length: every code, every boundary and
// the order in which the steps hide each other.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "guarded_bytes.h"
#include "qxipcl.h"

namespace qxtest {
namespace {

// The numeric validators share one signature, so one table can drive them. The value is unsigned,
// so a caller's -1 arrives as 0xFFFFFFFF and has to fail the upper limit.
struct NumericCase {
    int32_t (*check)(uint32_t);
    uint32_t value;
    int32_t want;
    const char *why;
};

TEST(ValidateNumeric, RangesAndCodes)
{
    // The accepted ranges are 1 to 69 for agents, 0 to 3 for severities, 0 to 6 for categories and
    // 1 to 7 for tags. Severity and category have their own error codes, while agent and tag share
    // STATUS_INVALID_VALUE. The tag value 0x101 guards against narrowing: cut to eight bits it
    // becomes 1 and would pass, so the full 32 bits must be compared.
    const NumericCase cases[] = {
        {RVLOGSUPTValidateAgentID, 0, STATUS_INVALID_VALUE, "agent ID 0 is not an agent"},
        {RVLOGSUPTValidateAgentID, 1, STATUS_OK, "lowest agent ID"},
        {RVLOGSUPTValidateAgentID, 69, STATUS_OK, "highest agent ID"},
        {RVLOGSUPTValidateAgentID, 70, STATUS_INVALID_VALUE, "one above the highest agent ID"},
        {RVLOGSUPTValidateAgentID, 0xFFFFFFFFu, STATUS_INVALID_VALUE, "agent ID -1 as unsigned"},
        {RVLOGSUPTValidateSeverity, 0, STATUS_OK, "severity 0 is valid"},
        {RVLOGSUPTValidateSeverity, 3, STATUS_OK, "highest severity"},
        {RVLOGSUPTValidateSeverity, 4, STATUS_INVALID_SEVERITY, "one above the highest severity"},
        {RVLOGSUPTValidateSeverity, 0xFFFFFFFFu, STATUS_INVALID_SEVERITY, "severity -1: too large"},
        {RVLOGSUPTValidateCategory, 0, STATUS_OK, "category 0 is valid"},
        {RVLOGSUPTValidateCategory, 6, STATUS_OK, "highest category"},
        {RVLOGSUPTValidateCategory, 7, STATUS_INVALID_CATEGORY, "one above the highest category"},
        {RVLOGSUPTValidateCategory, 0xFFFFFFFFu, STATUS_INVALID_CATEGORY, "category -1: too large"},
        {RVLOGSUPTValidateTagValue, 0, STATUS_INVALID_VALUE, "tag 0"},
        {RVLOGSUPTValidateTagValue, 1, STATUS_OK, "lowest tag"},
        {RVLOGSUPTValidateTagValue, 7, STATUS_OK, "highest tag"},
        {RVLOGSUPTValidateTagValue, 8, STATUS_INVALID_VALUE, "one above the highest tag"},
        {RVLOGSUPTValidateTagValue, 0x101, STATUS_INVALID_VALUE, "tag 1 in the low byte only"},
        {RVLOGSUPTValidateTagValue, 0xFFFFFFFFu, STATUS_INVALID_VALUE, "tag -1 as unsigned"},
    };
    for (const NumericCase &c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(c.check(c.value), c.want);
    }
}

struct StringCase {
    int32_t (*check)(const char *);
    // A std::string cannot stand for a null pointer, so this flag asks for one and text is then
    // ignored.
    bool null;
    std::string text;
    int32_t want;
    const char *why;
};

// The strings in a braced list live until the full call expression ends, so the c_str() pointers
// stay valid throughout the loop.
void runStringCases(const std::initializer_list<StringCase> &cases)
{
    for (const StringCase &c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(c.check(c.null ? nullptr : c.text.c_str()), c.want);
    }
}

// 255 characters is the longest text accepted by the printable and message checks. The pair sits
// on either side of that limit.
const std::string k255(255, 'x');
const std::string k256(256, 'x');

TEST(ValidateString, PrintableCheck)
{
    // The checks run in the order null, length, characters, and the code tells which one failed
    // first. Null and an unprintable character both give STATUS_BAD_PARAMETER, while too long
    // gives STATUS_INVALID_VALUE. So 256 characters followed by a tab report the length, not the
    // tab. Printable means 0x20 to 0x7E, and bytes from 0x80 up must be refused whether plain char
    // is signed or not.
    runStringCases({
        {RVLOGSUPTValidateAsciiString, true, "", STATUS_BAD_PARAMETER, "NULL"},
        {RVLOGSUPTValidateAsciiString, false, "", STATUS_OK, "the empty string"},
        {RVLOGSUPTValidateAsciiString, false, "   ", STATUS_OK, "spaces are printable"},
        {RVLOGSUPTValidateAsciiString, false, " ~", STATUS_OK, "0x20 and 0x7E, the class ends"},
        {RVLOGSUPTValidateAsciiString, false, k255, STATUS_OK, "255 characters"},
        {RVLOGSUPTValidateAsciiString, false, k256, STATUS_INVALID_VALUE, "256 characters"},
        {RVLOGSUPTValidateAsciiString, false, k256 + "\t", STATUS_INVALID_VALUE,
         "length is tested before the characters"},
        {RVLOGSUPTValidateAsciiString, false, "a\tb", STATUS_BAD_PARAMETER, "a tab"},
        {RVLOGSUPTValidateAsciiString, false, "ab\n", STATUS_BAD_PARAMETER, "a newline at the end"},
        {RVLOGSUPTValidateAsciiString, false, "\x1F", STATUS_BAD_PARAMETER, "0x1F, below space"},
        {RVLOGSUPTValidateAsciiString, false, "\x7F", STATUS_BAD_PARAMETER, "DEL"},
        {RVLOGSUPTValidateAsciiString, false, "caf\x80", STATUS_BAD_PARAMETER, "0x80 (POSIX)"},
        {RVLOGSUPTValidateAsciiString, false, "\xFF", STATUS_BAD_PARAMETER, "0xFF: -1 if signed"},
    });
}

TEST(ValidateString, MessageAndPrefix)
{
    // The message check differs from the plain printable check in accepting null. The prefix check
    // refuses null and allows at most four characters. "AB\tCD" has five characters, so its length
    // is reported before its tab, whereas "A\tB" is short enough for the tab to be found.
    runStringCases({
        {RVLOGSUPTValidateMessage, true, "", STATUS_OK, "an event may have no text"},
        {RVLOGSUPTValidateMessage, false, "", STATUS_OK, "empty text"},
        {RVLOGSUPTValidateMessage, false, k255, STATUS_OK, "255 characters"},
        {RVLOGSUPTValidateMessage, false, k256, STATUS_INVALID_VALUE, "256 characters"},
        {RVLOGSUPTValidateMessage, false, "a\x01", STATUS_BAD_PARAMETER, "a control character"},
        {RVLOGSUPTValidateMessagePrefix, true, "", STATUS_BAD_PARAMETER, "NULL prefix"},
        {RVLOGSUPTValidateMessagePrefix, false, "", STATUS_OK, "empty prefix"},
        {RVLOGSUPTValidateMessagePrefix, false, "ABCD", STATUS_OK, "four characters"},
        {RVLOGSUPTValidateMessagePrefix, false, "12 #", STATUS_OK, "need not be letters"},
        {RVLOGSUPTValidateMessagePrefix, false, "ABCDE", STATUS_INVALID_VALUE, "five characters"},
        {RVLOGSUPTValidateMessagePrefix, false, "AB\tCD", STATUS_INVALID_VALUE,
         "length is tested before the characters"},
        {RVLOGSUPTValidateMessagePrefix, false, "A\tB", STATUS_BAD_PARAMETER, "a tab"},
    });
}

TEST(ValidateString, MessageID)
{
    // An accepted ID is one to four letters followed by zero to four digits. Three steps run in
    // order, and the first to fail decides the code: the printable check with its 255 limit, then
    // the length limit of eight, then the shape. Hence 300 letters give STATUS_INVALID_VALUE, nine
    // letters give STATUS_MSGID_TOO_LONG, and five letters give STATUS_MSGID_MALFORMED. "A12345"
    // is within the length but has one digit too many, so it fails on shape.
    runStringCases({
        {RVLOGSUPTValidateMessageID, false, "A", STATUS_OK, "one letter"},
        {RVLOGSUPTValidateMessageID, false, "abcd", STATUS_OK, "four lower-case letters"},
        {RVLOGSUPTValidateMessageID, false, "aBc9", STATUS_OK, "mixed case and a digit"},
        {RVLOGSUPTValidateMessageID, false, "ABC1234", STATUS_OK, "three letters, four digits"},
        {RVLOGSUPTValidateMessageID, false, "ABCD1234", STATUS_OK, "eight characters, the longest"},
        {RVLOGSUPTValidateMessageID, false, "A1234", STATUS_OK, "one letter, four digits"},
        {RVLOGSUPTValidateMessageID, true, "", STATUS_BAD_PARAMETER, "NULL"},
        {RVLOGSUPTValidateMessageID, false, "", STATUS_MSGID_MALFORMED, "empty: no letter"},
        {RVLOGSUPTValidateMessageID, false, "1ABC", STATUS_MSGID_MALFORMED, "starts with a digit"},
        {RVLOGSUPTValidateMessageID, false, "ABCDE", STATUS_MSGID_MALFORMED,
         "a fifth letter is where a digit must be"},
        {RVLOGSUPTValidateMessageID, false, "AB1C", STATUS_MSGID_MALFORMED, "letter after a digit"},
        {RVLOGSUPTValidateMessageID, false, "A12345", STATUS_MSGID_MALFORMED, "five digits"},
        {RVLOGSUPTValidateMessageID, false, "AB-12", STATUS_MSGID_MALFORMED, "a dash"},
        {RVLOGSUPTValidateMessageID, false, "AB ", STATUS_MSGID_MALFORMED, "a trailing space"},
        {RVLOGSUPTValidateMessageID, false, "ABCDEFGHI", STATUS_MSGID_TOO_LONG,
         "nine letters: too long hides malformed"},
        {RVLOGSUPTValidateMessageID, false, "ABCD12345", STATUS_MSGID_TOO_LONG, "nine characters"},
        {RVLOGSUPTValidateMessageID, false, std::string(300, 'A'), STATUS_INVALID_VALUE,
         "300 characters: the printable check comes first"},
        {RVLOGSUPTValidateMessageID, false, "ABCD\t1234", STATUS_BAD_PARAMETER,
         "nine characters with a tab: not printable hides too long"},
        {RVLOGSUPTValidateMessageID, false, "AB\x80", STATUS_BAD_PARAMETER, "a byte above 0x7F"},
    });
}

// The wanted result is the text length when it does not exceed the bound. Null text, a negative
// bound and a longer text all give -1, so a caller cannot tell these apart.
struct StrlenCase {
    const char *text;
    int32_t bound;
    int32_t want;
    const char *why;
};

TEST(ValidateStrlen, Bounds)
{
    // The bound is the greatest length allowed, not a buffer size: "abcd" with bound 4 gives 4,
    // and "abcde" gives -1. Telling them apart takes a look at the byte at index bound, so up to
    // bound + 1 bytes are read. With INT32_MAX that sum does not fit in 32 signed bits, so it must
    // not be formed there. A negative bound is refused even for the empty string.
    const StrlenCase cases[] = {
        {"", 0, 0, "empty string, bound 0"},
        {"", 255, 0, "empty string, bound 255"},
        {"abcd", 4, 4, "length equal to the bound"},
        {"abcde", 4, -1, "one character more than the bound"},
        {"abc", 8, 3, "shorter than the bound"},
        {"a", 0, -1, "bound 0 and one character"},
        {"", -1, -1, "negative bound"},
        {"abc", INT32_MIN, -1, "most negative bound"},
        {"abc", INT32_MAX, 3, "largest bound does not overflow"},
        {nullptr, 10, -1, "NULL is not read"},
    };
    for (const StrlenCase &c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(RVLOGSUPTStrlen(c.text, c.bound), c.want);
    }
}

// The checks stop at the bound or the terminator: the bytes here end at a
// page that cannot be read, so one byte too many is a fault.
TEST(ValidateStrlen, NoReadPastBoundOrTerminator)
{
    // Eight letters with no terminator. Bound 7 allows a look at index 7, the last readable byte,
    // and finding a letter there is enough to answer -1.
    GuardedBytes eight(8, 'A');
    ASSERT_TRUE(eight.ok());
    EXPECT_EQ(RVLOGSUPTStrlen(eight.chars(), 7), -1);
    // The prefix limit is four, so the fifth character already settles the refusal. Searching on
    // for a terminator would run into the unreadable page.
    EXPECT_EQ(RVLOGSUPTValidateMessagePrefix(eight.chars()), STATUS_INVALID_VALUE);

    // Index 255 is the last readable byte and holds no terminator, which proves the text is longer
    // than 255. An unbounded strlen before the length test would fault here.
    GuardedBytes longText(256, 'x');
    ASSERT_TRUE(longText.ok());
    EXPECT_EQ(RVLOGSUPTValidateAsciiString(longText.chars()), STATUS_INVALID_VALUE);
    EXPECT_EQ(RVLOGSUPTValidateMessage(longText.chars()), STATUS_INVALID_VALUE);

    GuardedBytes id(5, 0);
    ASSERT_TRUE(id.ok());
    // Copying five bytes includes the literal's terminator, which becomes the last readable byte.
    memcpy(id.data(), "AB12", 5);
    EXPECT_EQ(RVLOGSUPTValidateMessageID(id.chars()), STATUS_OK);
    EXPECT_EQ(RVLOGSUPTValidateMessagePrefix(id.chars()), STATUS_OK);
    // The bound reaches far past the buffer, so the scan has to stop at the terminator at index 4.
    EXPECT_EQ(RVLOGSUPTStrlen(id.chars(), 1000), 4);
    // This ID ends right after the fourth letter, so the step that looks for digits meets the
    // terminator at once and must not go past it. "AB12" above ended within the digits instead.
    memcpy(id.data(), "ABCD", 5);
    EXPECT_EQ(RVLOGSUPTValidateMessageID(id.chars()), STATUS_OK);
}

}  // namespace
}  // namespace qxtest
