// An entry as an RFC 5424 message: each header field, the structured
// data's escapes, the message's UTF-8, the octet-counted frame.
#include <gtest/gtest.h>

#include "syslog_message.h"

namespace {

using namespace qx::kit::forward;

// Every expected string in the tests below is built from these values, so changing a field here
// means changing the rows and the whole-message check with it.
Entry sample()
{
    Entry e;
    e.seq = 42;
    e.created = 1799028917;  // 2027-01-04T02:15:17Z
    e.messageId = "Qx.1.0.DiskFull";
    e.severity = "Warning";
    e.args = {"/dev/sda", "97"};
    e.message = "Disk /dev/sda is 97% full.";
    e.processName = "disk-agent";
    e.pid = 1234;
    return e;
}

// The UTF-8 byte order mark, which RFC 5424 puts ahead of a message text that is UTF-8; the rows
// expect it right after the structured data's closing bracket and space.
const std::string kBom = "\xEF\xBB\xBF";

// The number in "<...>" is facility times 8 plus severity. With facility 1, Warning (4) gives 12,
// Critical (2) gives 10, OK as informational (6) gives 14 and notice (5) gives 13.
TEST(SyslogMessage, Fields)
{
    const struct {
        const char *why;
        // A plain function pointer, so a row's lambda can't capture anything; it edits only the
        // entry it is handed.
        void (*change)(Entry &);
        const char *host;
        // Owns its text, because some rows join kBom or repeated characters at run time. A leading
        // "<" also selects how the row is compared.
        std::string expected;
    } rows[] = {
        {"every field known", [](Entry &) {}, "bmc1",
         "<12>1 2027-01-04T02:15:17Z bmc1 disk-agent 1234 Qx.1.0.DiskFull [qxipcl@32473 seq=\"42\" "
         "messageId=\"Qx.1.0.DiskFull\" severity=\"Warning\" arg1=\"/dev/sda\" arg2=\"97\"] " +
             kBom + "Disk /dev/sda is 97% full."},
        {"severities map to syslog's, unknown is notice", [](Entry &e) { e.severity = "Critical"; },
         "h", "<10>1"},
        {"OK is informational", [](Entry &e) { e.severity = "OK"; }, "h", "<14>1"},
        {"no severity: notice, and no severity parameter",
         [](Entry &e) { e.severity.clear(); e.args.clear(); e.message.clear(); }, "h",
         "<13>1 2027-01-04T02:15:17Z h disk-agent 1234 Qx.1.0.DiskFull [qxipcl@32473 seq=\"42\" "
         "messageId=\"Qx.1.0.DiskFull\"]"},
        {"unknown process, pid and host are nil values",
         [](Entry &e) { e.processName.clear(); e.pid = -1; }, "", "<12>1 2027-01-04T02:15:17Z - - - Qx"},
        {"spaces and controls in a header field become '?'",
         [](Entry &e) { e.processName = "my agent\n"; }, "h o", "<12>1 2027-01-04T02:15:17Z h?o my?agent? 1234"},
        {"APP-NAME is cut at 48", [](Entry &e) { e.processName = std::string(60, 'a'); }, "h",
         "<12>1 2027-01-04T02:15:17Z h " + std::string(48, 'a') + " 1234"},
        {"a message ID past 32 is nil as MSGID, whole in the data",
         [](Entry &e) { e.messageId = std::string(33, 'M'); }, "h",
         "<12>1 2027-01-04T02:15:17Z h disk-agent 1234 - [qxipcl@32473 seq=\"42\" messageId=\"" +
             std::string(33, 'M') + "\""},
        {"'\"', '\\' and ']' escaped in a value", [](Entry &e) { e.args = {"a\"b\\c]d"}; }, "h",
         "arg1=\"a\\\"b\\\\c\\]d\"]"},
        {"bytes that are not UTF-8 become U+FFFD, UTF-8 stays",
         [](Entry &e) { e.args = {"\xff\xc3\xa9"}; e.message = "x\x80y"; }, "h",
         "arg1=\"\xEF\xBF\xBD\xC3\xA9\"] " + kBom + "x\xEF\xBF\xBDy"},
        {"the epoch", [](Entry &e) { e.created = 0; }, "h", "<12>1 1970-01-01T00:00:00Z"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.why);
        // A fresh entry for each row, so that one row's change doesn't reach the next.
        Entry e = sample();
        r.change(e);
        const std::string m = formatMessage(e, r.host);
        if (r.expected.starts_with("<")) {
            // Compares only the start, so a row may stop after the field it is about. A message
            // shorter than expected fails here, since substr then returns all of it.
            EXPECT_EQ(m.substr(0, r.expected.size()), r.expected) << m;
        } else {
            EXPECT_NE(m.find(r.expected), std::string::npos) << m;
        }
    }
    // The loop would accept extra bytes at the end; this compares the whole message. It relies on
    // row 0 staying the unchanged sample with host "bmc1".
    EXPECT_EQ(formatMessage(sample(), "bmc1"), rows[0].expected);
}

TEST(SyslogMessage, OctetCounted)
{
    // "<13>1" is 5 bytes and the six " -" are 12, hence 17; the space after the count is not
    // included.
    EXPECT_EQ(octetCounted("<13>1 - - - - - -"), "17 <13>1 - - - - - -");
    const std::string m = formatMessage(sample(), "bmc1");
    const std::string f = octetCounted(m);
    // The message has spaces of its own, but the count is digits only, so the first space ends it.
    const std::size_t sp = f.find(' ');
    // The sample can tell the two apart: its byte order mark is one character in three bytes.
    EXPECT_EQ(std::stoul(f.substr(0, sp)), m.size()) << "the length counts bytes, not characters";
    EXPECT_EQ(f.substr(sp + 1), m);
}

}  // namespace
