// libqxcatalog.so.1: sets of catalogs, and events read as messages,
// marked (never dropped) when they disagree with the set.
#include <gtest/gtest.h>

#include <locale.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qxcatalog.h"
#include "qxipcl.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace qxtest {
namespace {

// Drives the catalog library through its C interface: documents join a set, events are rendered
// against it, and the results are compared with the text and marks expected. The fixture loads
// this two-message document into a new set for each of its tests, so a count of 2 there means that
// nothing else has joined. A call's return code tells whether the call could be carried out, while
// the match field tells whether the event agrees with the catalog. A successful rendering is
// released with qxcat_rendering_free before its struct is used again. The tests at the end build
// sets of their own, one of them under another locale.
const char kDoc[] = R"({"RegistryPrefix": "Qx", "RegistryVersion": "2.1.0", "OwningEntity": "o", "Messages": {
  "TMP0042": {"Description": "d", "Message": "Probe %1 reads %2, limit %3.", "Severity": "Warning",
              "NumberOfArgs": 3, "ParamTypes": ["string", "number", "number"],
              "Resolution": "Check the fans."},
  "SYS0001": {"Description": "d", "Message": "Chassis created.", "MessageSeverity": "OK",
              "NumberOfArgs": 0, "Resolution": "None."}}})";

// Gives each test its own set holding kDoc, so documents added by one test can't be seen by
// another.
class CatalogSet : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_ = qxcat_new();
        ASSERT_NE(set_, nullptr);
        char report[256];
        // The length leaves out the literal's terminating NUL, which is no part of the JSON text.
        ASSERT_EQ(qxcat_add_document(set_, kDoc, sizeof kDoc - 1, report, sizeof report), QXCAT_OK)
            << report;
        EXPECT_STREQ(report, "");
    }
    // Runs even when SetUp fails; set_ may then still be null, which qxcat_free accepts.
    void TearDown() override { qxcat_free(set_); }
    qxcat_catalog *set_ = nullptr;
};

TEST_F(CatalogSet, EventsAreRenderedOrMarked)
{
    // A disagreement still yields a rendering: a placeholder without an argument stays as written,
    // such as %3, and surplus arguments are left out of the sentence. badArg counts from 1, with 0
    // for none, so "hot" in second place gives 2.
    struct Row {
        const char *id;
        std::vector<const char *> args;
        int32_t match;
        const char *messageId;
        const char *message;  // NULL: none
        const char *mark;     // a part of the mark
        uint32_t badArg;
        const char *why;
    } rows[] = {
        {"TMP0042", {"CPU1", "-5", "90"}, QXCAT_MATCH, "Qx.2.1.TMP0042",
         "Probe CPU1 reads -5, limit 90.", "", 0, "in the catalog, right arguments"},
        {"SYS0001", {}, QXCAT_MATCH, "Qx.2.1.SYS0001", "Chassis created.", "", 0, "no arguments"},
        {"TMP0042", {"CPU1", "-5"}, QXCAT_ARG_COUNT, "Qx.2.1.TMP0042",
         "Probe CPU1 reads -5, limit %3.", "2 arguments, the catalog wants 3", 0,
         "one argument short: rendered with what there is"},
        {"TMP0042", {"CPU1", "1", "2", "3"}, QXCAT_ARG_COUNT, "Qx.2.1.TMP0042",
         "Probe CPU1 reads 1, limit 2.", "4 arguments", 0, "one argument too many"},
        {"SYS0001", {"x"}, QXCAT_ARG_COUNT, "Qx.2.1.SYS0001", "Chassis created.",
         "1 argument, the catalog wants 0", 0, "an argument where none belongs"},
        {"TMP0042", {"CPU1", "hot", "90"}, QXCAT_ARG_KIND, "Qx.2.1.TMP0042",
         "Probe CPU1 reads hot, limit 90.", "argument 2 \"hot\" is not a number", 2,
         "text where a number belongs"},
        {"TMP0042", {"CPU1", "5", "-"}, QXCAT_ARG_KIND, "Qx.2.1.TMP0042", "Probe CPU1 reads 5, limit -.",
         "argument 3", 3, "a lone minus sign is no number"},
        {"TMP0042", {"CPU1", "5", "ff"}, QXCAT_ARG_KIND, "Qx.2.1.TMP0042",
         "Probe CPU1 reads 5, limit ff.", "argument 3", 3, "hexadecimal is not the helpers' form"},
        {"PSU0001", {"PS1"}, QXCAT_UNKNOWN_ID, "PSU0001", nullptr, "not in the catalog", 0,
         "an ID no catalog of the set has"},
        {"tmp0042", {"CPU1", "5", "9"}, QXCAT_UNKNOWN_ID, "tmp0042", nullptr, "not in the catalog",
         0, "IDs are compared exactly"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        qxcat_rendering r;
        // QXCAT_OK is expected in each row, also for an unknown ID: a disagreement is reported in
        // r, not by the return code.
        ASSERT_EQ(qxcat_render(set_, row.id, static_cast<uint32_t>(row.args.size()),
                               row.args.data(), &r),
                  QXCAT_OK);
        EXPECT_EQ(r.match, row.match);
        // A known ID is spelled with its registry's prefix and the first two parts of its version,
        // so 2.1.0 gives Qx.2.1.TMP0042. An unknown ID comes back as the event had it.
        EXPECT_STREQ(r.message_id, row.messageId);
        // Without a catalog entry there is nothing to take a sentence, severity or resolution
        // from, so all three must be null rather than empty.
        if (row.message == nullptr) {
            EXPECT_EQ(r.message, nullptr);
            EXPECT_EQ(r.severity, nullptr);
            EXPECT_EQ(r.resolution, nullptr);
        } else {
            EXPECT_STREQ(r.message, row.message);
            EXPECT_NE(r.severity, nullptr);
        }
        // The mark is a string even when there is nothing to say, so callers can print it without
        // a null check.
        ASSERT_NE(r.mark, nullptr);
        // An empty mark is compared whole, because strstr finds an empty string in any text and
        // the check would pass whatever the mark said.
        if (row.mark[0] == '\0') {
            EXPECT_STREQ(r.mark, "");
        } else {
            EXPECT_NE(std::strstr(r.mark, row.mark), nullptr) << r.mark;
        }
        EXPECT_EQ(r.bad_arg, row.badArg);
        qxcat_rendering_free(&r);
        // Freeing clears the owner pointer, which is what makes the second call below harmless.
        EXPECT_EQ(r.storage_, nullptr);
        qxcat_rendering_free(&r);  // a cleared rendering is accepted
    }
}

TEST_F(CatalogSet, SeverityAndResolutionComeFromTheCatalog)
{
    const char *args[] = {"CPU1", "-5", "90"};
    qxcat_rendering r;
    ASSERT_EQ(qxcat_render(set_, "TMP0042", 3, args, &r), QXCAT_OK);
    EXPECT_STREQ(r.severity, "Warning");
    EXPECT_STREQ(r.resolution, "Check the fans.");
    // The count the catalog asks for, which a caller can set against the number the event brought.
    EXPECT_EQ(r.expected_args, 3u);
    qxcat_rendering_free(&r);
    ASSERT_EQ(qxcat_render(set_, "SYS0001", 0, nullptr, &r), QXCAT_OK);
    EXPECT_STREQ(r.severity, "OK") << "MessageSeverity alone gives the severity";
    qxcat_rendering_free(&r);
}

TEST_F(CatalogSet, DocumentsJoinWholeOrNotAtAll)
{
    // One message is new and one has an ID the set already holds. The prefix differs, Qy against
    // Qx, yet this is a conflict: IDs must be unique over the whole set, since an event names its
    // message by the bare ID.
    const std::string other = R"({"RegistryPrefix": "Qy", "RegistryVersion": "1.0.0", "OwningEntity": "o", "Messages": {
      "FAN0001": {"Description": "d", "Message": "Fan.", "Severity": "OK", "NumberOfArgs": 0,
                  "Resolution": "r"},
      "SYS0001": {"Description": "d", "Message": "Again.", "Severity": "OK", "NumberOfArgs": 0,
                  "Resolution": "r"}}})";
    char report[256];
    EXPECT_EQ(qxcat_add_document(set_, other.data(), other.size(), report, sizeof report),
              QXCAT_CONFLICT);
    EXPECT_NE(std::strstr(report, "SYS0001: defined already by Qx.2.1.SYS0001"), nullptr) << report;
    EXPECT_EQ(qxcat_message_count(set_), 2u) << "FAN0001 must not have joined either";

    // The sentence uses %1 alone while NumberOfArgs says 2, and ParamTypes agrees with the 2, so
    // the fault lies between the count and the sentence.
    const std::string faulty = R"({"RegistryPrefix": "Qz", "RegistryVersion": "1.0.0", "OwningEntity": "o",
      "Messages": {"FAN0002": {"Description": "d", "Message": "Fan %1.", "Severity": "OK",
                               "NumberOfArgs": 2, "ParamTypes": ["string", "string"],
                               "Resolution": "r"}}})";
    EXPECT_EQ(qxcat_add_document(set_, faulty.data(), faulty.size(), report, sizeof report),
              QXCAT_FAULTY);
    EXPECT_NE(std::strstr(report, "FAN0002: NumberOfArgs:"), nullptr) << report;

    // Room for 7 characters and the terminator, far less than the report needs; the cut must not
    // change the return code.
    char tiny[8];
    EXPECT_EQ(qxcat_add_document(set_, faulty.data(), faulty.size(), tiny, sizeof tiny),
              QXCAT_FAULTY);
    EXPECT_EQ(std::strlen(tiny), sizeof tiny - 1) << "a report is cut to fit, terminated";
    // A caller who wants no report passes a null buffer of size 0 and still learns that the
    // document is faulty.
    EXPECT_EQ(qxcat_add_document(set_, faulty.data(), faulty.size(), nullptr, 0), QXCAT_FAULTY);

    // The conflicting document again without SYS0001. That FAN0001 can join now also shows that
    // the refused attempt left no trace of it.
    const std::string fine = R"({"RegistryPrefix": "Qy", "RegistryVersion": "1.0.0", "OwningEntity": "o", "Messages": {
      "FAN0001": {"Description": "d", "Message": "Fan.", "Severity": "OK", "NumberOfArgs": 0,
                  "Resolution": "r"}}})";
    EXPECT_EQ(qxcat_add_document(set_, fine.data(), fine.size(), report, sizeof report), QXCAT_OK);
    EXPECT_EQ(qxcat_message_count(set_), 3u);
    qxcat_rendering r;
    ASSERT_EQ(qxcat_render(set_, "FAN0001", 0, nullptr, &r), QXCAT_OK);
    EXPECT_STREQ(r.message_id, "Qy.1.0.FAN0001") << "each message keeps its own registry";
    qxcat_rendering_free(&r);
}

TEST_F(CatalogSet, BadArgumentsAndFiles)
{
    qxcat_rendering r;
    const char *one[] = {"x"};
    // r has not been set yet, so the check below shows that a refused call clears it. A caller may
    // then free it without knowing whether the render worked.
    EXPECT_EQ(qxcat_render(nullptr, "SYS0001", 0, nullptr, &r), QXCAT_BAD_ARGUMENT);
    EXPECT_EQ(r.storage_, nullptr);
    EXPECT_EQ(qxcat_render(set_, nullptr, 0, nullptr, &r), QXCAT_BAD_ARGUMENT);
    // Null arguments are refused here because the count is 1; with a count of 0 the same null is
    // accepted in other tests.
    EXPECT_EQ(qxcat_render(set_, "SYS0001", 1, nullptr, &r), QXCAT_BAD_ARGUMENT);
    EXPECT_EQ(qxcat_render(set_, "SYS0001", 1, one, nullptr), QXCAT_BAD_ARGUMENT);
    EXPECT_EQ(qxcat_add_document(nullptr, kDoc, sizeof kDoc - 1, nullptr, 0), QXCAT_BAD_ARGUMENT);
    EXPECT_EQ(qxcat_add_document(set_, nullptr, 4, nullptr, 0), QXCAT_BAD_ARGUMENT);
    // A missing path is the caller's mistake and gives QXCAT_BAD_ARGUMENT, while a path that can't
    // be read, below, gives QXCAT_FAULTY with the reason in the report.
    EXPECT_EQ(qxcat_add_file(set_, nullptr, nullptr, 0), QXCAT_BAD_ARGUMENT);
    char report[128];
    EXPECT_EQ(qxcat_add_file(set_, "/nonexistent/catalog.json", report, sizeof report),
              QXCAT_FAULTY);
    EXPECT_NE(std::strstr(report, "cannot read"), nullptr) << report;
    // A null set counts as empty, and both free functions accept null, so cleanup code needs no
    // checks of its own.
    EXPECT_EQ(qxcat_message_count(nullptr), 0u);
    qxcat_free(nullptr);
    qxcat_rendering_free(nullptr);
}

TEST_F(CatalogSet, ArgumentCountIsBoundedByWhatAnEventHolds)
{
    // An event's tag-6 item holds at most 65535 bytes, two at least per
    // argument: more arguments than that come from no event.  A count
    // above about 89 million once threw out of qxcat_render on 32-bit.
    std::vector<const char *> most(QXCAT_MAX_ARGS, "1");
    qxcat_rendering r;
    // The largest count accepted. Each argument is "1", which passes as string and as number, so
    // the count is the one thing that disagrees; the sentence takes the first three.
    ASSERT_EQ(qxcat_render(set_, "TMP0042", QXCAT_MAX_ARGS, most.data(), &r), QXCAT_OK);
    EXPECT_EQ(r.match, QXCAT_ARG_COUNT);
    EXPECT_STREQ(r.message, "Probe 1 reads 1, limit 1.");
    qxcat_rendering_free(&r);

    // The array holds a single pointer while the rows claim many more, so the count has to be
    // refused before the arguments are read.
    const char *one[] = {"x"};
    struct Row {
        uint32_t count;
        const char *why;
    } rows[] = {
        {QXCAT_MAX_ARGS + 1, "one more than an event holds"},
        {89478486u, "the count past which reserving a slot each overflowed on 32-bit"},
        {UINT32_MAX, "the largest count"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        EXPECT_EQ(qxcat_render(set_, "TMP0042", row.count, one, &r), QXCAT_BAD_ARGUMENT);
        // Nothing was allocated, so r needs no freeing between the rows.
        EXPECT_EQ(r.storage_, nullptr);
        EXPECT_EQ(r.message, nullptr);
    }
}

TEST_F(CatalogSet, HostileDocumentsAreRefusedWithBoundedReports)
{
    const std::string head = R"({"RegistryPrefix": "Qh", "RegistryVersion": "1.0.0",
                                 "OwningEntity": "o", )";
    std::string deep = head + R"("Messages": {"FAN0001": {"Description": "d", "Message": "Fan %1.",
        "Severity": "OK", "NumberOfArgs": 1, "Resolution": "r", "ParamTypes": [)" +
                       std::string(60000, '[') + std::string(60000, ']') + "]}}}";
    std::string many = head + R"("Messages": {)";
    // 1000 messages with one bad severity each; the first 100 faults are kept and 900 are left to
    // the count.
    for (int i = 0; i < 1000; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "FAN%04d", i);
        many += std::string(i ? "," : "") + "\"" + id +
                R"(": {"Description": "d", "Message": "m", "Severity": "Bad", "NumberOfArgs": 0,
                       "Resolution": "r"})";
    }
    many += "}}";
    std::string nested = head + R"("Oem": )";
    for (int i = 0; i < 20000; ++i) {
        nested += R"({"k": 1, "k": )";
    }
    nested += "0" + std::string(20000, '}') + R"(, "Messages": {}})";
    // The rows point to the documents above, which must outlive them; this saves a copy of each
    // long string.
    struct Row {
        const std::string *doc;
        const char *says;
        const char *why;
    } rows[] = {
        {&deep, "nested more than 32 levels deep", "a ParamTypes entry 60,000 deep crashed it"},
        {&many, "and 900 more faults not shown\n", "the faults after the first 100 are counted"},
        {&nested, "registry: Oem.k: given more than once",
         "nested duplicate keys once cost memory by the square of the depth"},
    };
    // Much larger than the 16 KB allowed below, so the length check measures the report itself and
    // not a cut made by the buffer.
    std::vector<char> report(64 * 1024);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        EXPECT_EQ(qxcat_add_document(set_, row.doc->data(), row.doc->size(), report.data(),
                                     report.size()),
                  QXCAT_FAULTY);
        EXPECT_NE(std::strstr(report.data(), row.says), nullptr) << report.data();
        EXPECT_LT(std::strlen(report.data()), 16u * 1024u) << "a report grows with the faults kept";
    }
    // 2 is what SetUp loaded, so the three refusals left the set as it was.
    EXPECT_EQ(qxcat_message_count(set_), 2u) << "nothing joined";
}

TEST(CatalogLocale, AcceptanceIsTheCLocalesWhateverTheCallers)
{
#ifndef QX_TEST_LATIN1_NAME
    GTEST_SKIP() << "no Latin-1 locale was made for the tests";
#else
    // Set before newlocale, which looks in LOCPATH for the locale made for the tests.
    setenv("LOCPATH", QX_TEST_LOCPATH, 1);
#if defined(__SANITIZE_ADDRESS__)
    __lsan_disable();  // the C library keeps the LOCPATH search list
#endif
    const locale_t latin1 = newlocale(LC_ALL_MASK, QX_TEST_LATIN1_NAME, static_cast<locale_t>(0));
#if defined(__SANITIZE_ADDRESS__)
    __lsan_enable();
#endif
    ASSERT_NE(latin1, static_cast<locale_t>(0));
    // uselocale changes the calling thread alone. From here until the old locale is back no ASSERT
    // is used, because leaving early would keep Latin-1 in force for the tests that follow.
    const locale_t old = uselocale(latin1);
    // U+00EA as UTF-8 is the bytes 0xC3 0xAA, both letters in Latin-1: the
    // library's own check, which classes in the caller's locale, takes it.
    EXPECT_EQ(RVLOGSUPTValidateMessageID("F\xC3\xAA" "01"), STATUS_OK);
    // In a raw string the escapes reach the JSON parser as written, and it turns each into the
    // bytes 0xC3 0xAA. One stands in the prefix and one in the message ID, and the report must
    // name both.
    const std::string doc = R"({"RegistryPrefix": "Qx\u00ea", "RegistryVersion": "1.0.0",
        "OwningEntity": "o", "Messages": {"F\u00ea01": {"Description": "d", "Message": "m",
        "Severity": "OK", "NumberOfArgs": 0, "Resolution": "r"}}})";
    qxcat_catalog *set = qxcat_new();
    char report[512];
    const int32_t added = qxcat_add_document(set, doc.data(), doc.size(), report, sizeof report);
    // The same document in plain ASCII, added under the same locale: it must be accepted, which
    // shows that the refusal above comes from the letters and not from Latin-1 itself.
    const std::string sound = R"({"RegistryPrefix": "Qx", "RegistryVersion": "1.0.0",
        "OwningEntity": "o", "Messages": {"Fe01": {"Description": "d", "Message": "m",
        "Severity": "OK", "NumberOfArgs": 0, "Resolution": "r"}}})";
    const int32_t soundAdded = qxcat_add_document(set, sound.data(), sound.size(), nullptr, 0);
    // The old locale goes back before latin1 is freed, since a locale still in use must not be
    // freed. The results were kept in variables so that they can be checked after this.
    uselocale(old);
    freelocale(latin1);
    EXPECT_EQ(added, QXCAT_FAULTY) << "an ID the generator would write into C names";
    EXPECT_NE(std::strstr(report, "not a message ID"), nullptr) << report;
    EXPECT_NE(std::strstr(report, "RegistryPrefix"), nullptr) << report;
    EXPECT_EQ(soundAdded, QXCAT_OK);
    qxcat_free(set);
#endif
}

TEST(CatalogFile, ExampleCatalogLoads)
{
    qxcat_catalog *set = qxcat_new();
    ASSERT_NE(set, nullptr);
    char report[512];
    EXPECT_EQ(qxcat_add_file(set, QX_EXAMPLE_CATALOG, report, sizeof report), QXCAT_OK) << report;
    // Asks for at least one message rather than an exact count, so the example catalog can grow
    // without a change here.
    EXPECT_GT(qxcat_message_count(set), 0u);
    qxcat_free(set);
}

}  // namespace
}  // namespace qxtest
