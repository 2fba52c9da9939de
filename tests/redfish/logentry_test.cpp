// The LogEntry builder: which Redfish properties an event gets with and
// without a catalog, that Message is never left with a placeholder
// unfilled, and the creation time's form.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "events.h"
#include "logentry.h"

namespace {

using qx::logentry::Json;
using namespace qx::redfish::test;

// A decoded request, released on every path.
struct Decoded {
    // Zeroed first, because the EXPECT below doesn't stop the constructor: after a failed decode
    // the destructor still hands req to qxdec_request_free.
    qxdec_request req{};
    explicit Decoded(const Bytes &b, qxdec_order order = QXDEC_ORDER_HOST)
    {
        // Host order is the default; the byte-order test passes the other one for a request it has
        // swapped.
        EXPECT_EQ(qxdec_decode_request(b.data(), b.size(), order, 0, &req, nullptr), QXDEC_OK);
    }
    ~Decoded() { qxdec_request_free(&req); }
};

// Owns one catalog set filled from kTestCatalog. A test must keep it alive while an Options points
// at its set, which is a bare pointer.
struct Catalog {
    qxcat_catalog *set = qxcat_new();
    Catalog()
    {
        // Takes the loader's account of a refused document, printed only when the EXPECT fails.
        char report[256];
        EXPECT_EQ(qxcat_add_document(set, kTestCatalog, strlen(kTestCatalog), report, sizeof report),
                  QXCAT_OK)
            << report;
    }
    ~Catalog() { qxcat_free(set); }
};

// One case: the first fields make up the request and choose the catalog, the rest say what the
// entry must hold. An empty optional or a null match means the property must be absent, not that
// it goes unchecked.
struct Row {
    // Shown by SCOPED_TRACE, so a failure names its row.
    const char *why;
    bool withCatalog;
    const char *msgId;
    // nullptr makes a request without text.
    const char *text;
    std::vector<std::string> args;
    const char *messageId;                // expected MessageId
    std::optional<std::string> message;   // expected Message; nullopt: left out
    std::optional<std::string> severity;  // Severity (LogEntry has no MessageSeverity)
    const char *match;                    // Oem.Qxipcl.Catalog.Match; nullptr: no Catalog
    std::optional<std::string> ownText;   // Oem.Qxipcl.Text
};

// Each row goes the whole way: encoded, decoded, built into JSON, then compared. Every optional
// property is checked both for presence and for value, so one that turns up unasked fails as well.
TEST(LogEntry, PropertiesFromCatalogOrRecord)
{
    // The catalog sentence for TMP0042 once its placeholders hold "CPU1", "-5" and "90".
    const char *t = "Temperature probe CPU1 reads -5 degrees C, outside its limit of 90 degrees C.";
    const Row rows[] = {
        {"catalog knows the ID, arguments match: its sentence, its severity", true,
         "TMP0042", "Temperature out of range", {"CPU1", "-5", "90"}, "QxTest.1.2.TMP0042", t,
         "Warning", "Match", "Temperature out of range"},
        {"MessageSeverity in the catalog is written as Severity", true, "AGT0001",
         nullptr, {}, "QxTest.1.2.AGT0001", "The agent started.", "OK", "Match", std::nullopt},
        {"fewer arguments than placeholders: Message left out, never unfilled", true, "TMP0042",
         "two only", {"CPU1", "-5"}, "QxTest.1.2.TMP0042", std::nullopt, "Warning",
         "ArgumentCount", "two only"},
        {"more arguments than placeholders: the sentence is whole", true, "PSU0003", nullptr,
         {"PS1", "extra"}, "QxTest.1.2.PSU0003", "Power supply PS1 lost its input.", "Critical",
         "ArgumentCount", std::nullopt},
        {"a number argument that is not one: rendered, marked", true, "TMP0042", nullptr,
         {"CPU1", "hot", "90"}, "QxTest.1.2.TMP0042",
         "Temperature probe CPU1 reads hot degrees C, outside its limit of 90 degrees C.",
         "Warning", "ArgumentKind", std::nullopt},
        {"ID not in the catalog: the record's own ID and text, no severity", true, "FAN0107",
         "Fan speed low", {}, "FAN0107", "Fan speed low", std::nullopt, "UnknownMessageId",
         std::nullopt},
        {"no catalog: the record's text with its placeholders filled", false, "FAN0107",
         "Fan %1 runs at %2 rpm", {"2", "900"}, "FAN0107", "Fan 2 runs at 900 rpm", std::nullopt,
         nullptr, "Fan %1 runs at %2 rpm"},
        {"no catalog, a placeholder without argument: Message left out", false, "FAN0107",
         "Fan %1 runs at %2 rpm", {"2"}, "FAN0107", std::nullopt, std::nullopt, nullptr,
         "Fan %1 runs at %2 rpm"},
        {"no catalog, no text: no Message", false, "FAN0107", nullptr, {"x"}, "FAN0107",
         std::nullopt, std::nullopt, nullptr, std::nullopt},
    };
    // Loaded once for all rows; the rows without a catalog pass nullptr instead.
    Catalog cat;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        const Bytes b = request(row.msgId, row.text, row.args);
        // Stops the test here, since there would be nothing to decode.
        ASSERT_FALSE(b.empty());
        Decoded d(b);
        qx::logentry::Options o;
        o.catalog = row.withCatalog ? cat.set : nullptr;
        const Json j = qx::logentry::build(d.req.event, "7", o, &d.req);

        EXPECT_EQ(j["MessageId"], row.messageId);
        // Presence comes first, so the rows expecting nullopt still check something: "Fan %1 runs
        // at %2 rpm" with the one argument "2" must give no Message, rather than one that still
        // shows %2.
        EXPECT_EQ(j.contains("Message"), row.message.has_value());
        if (row.message) {
            EXPECT_EQ(j["Message"], *row.message);
        }
        // The arguments appear as sent, whatever became of Message: PSU0003 lists both "PS1" and
        // "extra", though its sentence uses only the first.
        EXPECT_EQ(j["MessageArgs"], Json(row.args));
        EXPECT_EQ(j.contains("Severity"), row.severity.has_value());
        EXPECT_FALSE(j.contains("MessageSeverity")) << "no property of LogEntry";
        // Resolution, like Severity, comes from the catalog, so the table needs no column of its
        // own for it: the rows with a severity are those whose ID the catalog knows.
        EXPECT_EQ(j.contains("Resolution"), row.severity.has_value());
        if (row.severity) {
            EXPECT_EQ(j["Severity"], *row.severity);
        }
        const Json &own = j["Oem"]["Qxipcl"];
        EXPECT_EQ(own["@odata.type"], "#QxipclOem.v1_0_0.LogEntry") << "typed by the service's OEM schema";
        // An ID the catalog lacks still gets a Catalog object, with Match "UnknownMessageId"; it
        // is absent only where no catalog was given.
        EXPECT_EQ(own.contains("Catalog"), row.match != nullptr);
        if (row.match != nullptr) {
            EXPECT_EQ(own["Catalog"]["Match"], row.match);
        }
        // The record's own text is expected here when Message doesn't already show it unchanged:
        // beside a catalog sentence, beside a filled template, or when Message is left out. "Fan
        // speed low" is itself the Message, so it isn't repeated.
        EXPECT_EQ(own.contains("Text"), row.ownText.has_value());
        if (row.ownText) {
            EXPECT_EQ(own["Text"], *row.ownText);
        }
    }
}

// Checks the fixed resource properties, and that the raw parts of the record and request land
// under Oem.Qxipcl.
TEST(LogEntry, ResourceNamesAndRawPartsUnderOem)
{
    Catalog cat;
    const Bytes b = request("PSU0003", "lost", {"PS1"});
    Decoded d(b);
    qx::logentry::Options o;
    o.catalog = cat.set;
    // Replaces the default base; the entry's @odata.id is this path, a slash and the Id.
    o.base = "/redfish/v1/Systems/rack7/LogServices/EventLog/Entries";
    const Json j = qx::logentry::build(d.req.event, "12", o, &d.req);
    EXPECT_EQ(j["@odata.id"], "/redfish/v1/Systems/rack7/LogServices/EventLog/Entries/12");
    EXPECT_EQ(j["@odata.type"], "#LogEntry.v1_15_0.LogEntry");
    EXPECT_EQ(j["Id"], "12");
    EXPECT_EQ(j["Name"], "Log Entry 12");
    EXPECT_EQ(j["EntryType"], "Event");
    // 1600000000 seconds after the epoch, in UTC.
    EXPECT_EQ(j["Created"], "2020-09-13T12:26:40+00:00");
    EXPECT_EQ(j["Resolution"], "Check the power cord of the supply.");
    const Json &own = j["Oem"]["Qxipcl"];
    EXPECT_EQ(own["RecordMessageId"], "PSU0003");
    EXPECT_EQ(own["Form"], "SLEH");
    EXPECT_EQ(own["Length"], d.req.event.length);
    EXPECT_EQ(own["Request"]["OID"], 3);
    EXPECT_EQ(own["Request"]["Code"], REQ_CODE_LOG_EVENT);
    EXPECT_EQ(own["Request"]["Size"], b.size());
    // ASSERT rather than EXPECT, because Items[0] is read next.
    ASSERT_EQ(own["Items"].size(), d.req.event.item_count);
    EXPECT_EQ(own["Items"][0]["Tag"], QX_TAG_MSG_ARGS);
    EXPECT_EQ(own["Items"][0]["Value"], "5053310000");  // "PS1", its NUL, the closing NUL
    // Without the request argument the builder has only the event, so the Request object is left
    // out.
    EXPECT_FALSE(qx::logentry::build(d.req.event, "12", o)["Oem"]["Qxipcl"].contains("Request"));
}

// One request decoded in both byte orders must give equal JSON. Comparing whole entries means a
// number left unswapped in any property they show fails the test.
TEST(LogEntry, TargetOrderRequestGivesTheSameEntry)
{
    Bytes b = request("TMP0042", "t", {"CPU1", "-5", "90"});
    Decoded host(b);
    // Swaps b in place, so host has to be decoded before this line and other after it.
    ASSERT_TRUE(qxtest::swapRequest(b));
    // Names the order opposite to the host's: on a little-endian machine the swapped bytes are
    // big-endian.
    Decoded other(b, std::endian::native == std::endian::big ? QXDEC_ORDER_LITTLE
                                                             : QXDEC_ORDER_BIG);
    Catalog cat;
    qx::logentry::Options o;
    o.catalog = cat.set;
    EXPECT_EQ(qx::logentry::build(host.req.event, "1", o, &host.req),
              qx::logentry::build(other.req.event, "1", o, &other.req));
}

// The rows sit at edges where date arithmetic tends to break: a leap day in a century year, a
// year's last second, and both sides of the 32-bit limits.
TEST(LogEntry, CreatedIsUtcWithOffset)
{
    const struct {
        const char *why;
        // 64 bits wide, to hold both -1 and 4294967295.
        int64_t secs;
        const char *iso;
    } rows[] = {
        {"the epoch", 0, "1970-01-01T00:00:00+00:00"},
        {"a leap day", 951782400, "2000-02-29T00:00:00+00:00"},
        {"the last second of a year", 1704067199, "2023-12-31T23:59:59+00:00"},
        {"past the 32-bit signed range", 2147483648LL, "2038-01-19T03:14:08+00:00"},
        {"the last second a record's time can hold", 4294967295LL, "2106-02-07T06:28:15+00:00"},
        {"before the epoch (an arrival clock gone wrong)", -1, "1969-12-31T23:59:59+00:00"},
    };
    // The -1 row needs days rounded down: dividing -1 by 86400 truncates to day 0, which would
    // give a date in 1970 instead of 1969-12-31.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        EXPECT_EQ(qx::logentry::isoTime(row.secs), row.iso);
    }
}

// A page of two members out of ten: the count must be the total of 10, not the page's 2, and the
// next link must come out as passed in.
TEST(LogEntry, CollectionCountsAllAndLinksTheNextPage)
{
    qx::logentry::Options o;
    Json members = Json::array({{{"Id", "3"}}, {{"Id", "4"}}});
    const Json c = qx::logentry::collection(o, members, 10, o.base + "?$skip=4&$top=2");
    EXPECT_EQ(c["@odata.id"], qx::logentry::kDefaultBase);
    EXPECT_EQ(c["@odata.type"], "#LogEntryCollection.LogEntryCollection");
    EXPECT_EQ(c["Members@odata.count"], 10);
    EXPECT_EQ(c["Members"], members);
    EXPECT_EQ(c["Members@odata.nextLink"], o.base + "?$skip=4&$top=2");
    // With no link given the property is absent, not empty.
    EXPECT_FALSE(qx::logentry::collection(o, Json::array(), 0).contains("Members@odata.nextLink"));
}

// Puts a broken byte into an encoded request and expects the dump to replace it instead of
// failing.
TEST(LogEntry, TextsThatAreNotUtf8StillDump)
{
    // The library sends printable text only; a stored request may hold anything.
    Bytes b = request("FAN0107", "bad X byte", {});
    // Takes the first 'X' in the encoded bytes for the one in the text, so nothing encoded before
    // the text may contain that byte.
    const auto at = std::find(b.begin(), b.end(), 'X');
    ASSERT_NE(at, b.end());
    *at = 0xC3;
    // 0xC3 opens a two-byte UTF-8 sequence, but a space follows it where a continuation byte is
    // needed, so the text is invalid.
    Decoded d(b);
    const std::string out = qx::logentry::dumpJson(qx::logentry::build(d.req.event, "1", {}));
    // EF BF BD is U+FFFD, the replacement character. It stands for the one bad byte, and the space
    // after it survives.
    EXPECT_NE(out.find("bad \xEF\xBF\xBD byte"), std::string::npos) << out;
}

}  // namespace
