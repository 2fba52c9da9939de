// Round trips through the generated helpers: a helper call on each road,
// the simulated data manager's event log, the decoder, and the catalog's
// rendering, which must give back the sentence the catalog promises.  And
// the simulated data manager's catalog check, which must name every
// logged event that disagrees with the catalog.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qxcatalog.h"
#include "qxdecode.h"
#include "qxexamples_catalog.h"
#include "qxsimdm.h"

namespace qxtest {
namespace {

// Holds copies of one rendering's strings, so a test can compare them after the rendering itself
// is freed. When the event cannot be decoded, match stays -1 and the strings stay empty.
struct Rendered {
    int32_t match = -1;
    std::string messageId, message, severity;
};

class CatalogRoundTrip : public ::testing::Test {
protected:
    // Creates the data manager and loads the example catalog, but attaches neither road: each test
    // attaches what it needs. A catalog that fails to load ends the setup with the parser's report
    // in the failure message.
    void SetUp() override
    {
        dm_ = QXSimDMCreate();
        ASSERT_NE(dm_, nullptr);
        set_ = qxcat_new();
        ASSERT_NE(set_, nullptr);
        char report[512];
        ASSERT_EQ(qxcat_add_file(set_, QX_EXAMPLE_CATALOG, report, sizeof report), QXCAT_OK)
            << report;
    }
    void TearDown() override
    {
        // Both detaches run whether or not the test attached anything, since some tests end with a
        // road still attached. They come before the block count and before dm_ is destroyed.
        PopDPDMDDetach();
        QXIPCLDetach(dm_);
        // Has to be read while dm_ still exists; a count above zero means a block handed out
        // during the test was not given back.
        EXPECT_EQ(QXSimDMLiveBlocks(dm_), 0u);
        QXSimDMDestroy(dm_);
        qxcat_free(set_);
    }

    // Event number index of the log, decoded and read through the catalog.
    Rendered logged(uint32_t index)
    {
        uint8_t buf[512];
        uint32_t length = 0;
        Rendered out;
        EXPECT_EQ(QXSimDMGetEvent(dm_, index, buf, sizeof buf, &length), STATUS_OK);
        qxdec_request req;
        qxdec_error err;
        // A record that does not decode fails the test without stopping it, and the caller gets
        // the default Rendered back.
        if (qxdec_decode_request(buf, length, QXDEC_ORDER_HOST, 0, &req, &err) != QXDEC_OK) {
            ADD_FAILURE() << err.message;
            return out;
        }
        qxcat_rendering r;
        EXPECT_EQ(qxcat_render(set_, req.event.msg_id, req.event.arg_count, req.event.args, &r),
                  QXCAT_OK);
        out.match = r.match;
        // The strings are copied before qxcat_rendering_free below. A null pointer becomes an
        // empty string, because std::string must not be built from null.
        out.messageId = r.message_id ? r.message_id : "";
        out.message = r.message ? r.message : "";
        out.severity = r.severity ? r.severity : "";
        qxcat_rendering_free(&r);
        qxdec_request_free(&req);
        return out;
    }

    uint32_t disagreements(std::string *report)
    {
        char text[1024];
        // Starts at a count no test expects, so a check that returned STATUS_OK without writing n
        // would not pass for zero disagreements.
        uint32_t n = 99;
        EXPECT_EQ(QXSimDMCheckCatalog(dm_, set_, &n, text, sizeof text), STATUS_OK);
        *report = text;
        return n;
    }

    DPDMDE *dm_ = nullptr;
    qxcat_catalog *set_ = nullptr;
};

// One way of submitting events. The helpers of both roads share their signatures, so one loop can
// put them through the same checks; agent picks the matching attach and detach pair.
struct Road {
    const char *name;
    bool agent;
    int32_t (*tmp0042)(const char *, int32_t, int32_t);
    int32_t (*noArgs)(void);
    const char *noArgsId;
    const char *noArgsSentence;
};

const Road kRoads[] = {
    {"agent: printf-style through the registry", true, qxex_agent_TMP0042, qxex_agent_AGT0001,
     "QxExamples.1.0.AGT0001", "The agent started."},
    {"populator: argument buffer in a list, RVLOGCMNSubmitEvent", false, qxex_populator_TMP0042,
     qxex_populator_TMP0100, "QxExamples.1.0.TMP0100",
     "A temperature probe reads above its critical threshold."},
};

TEST_F(CatalogRoundTrip, HelperCallReadsBackAsTheCatalogsSentence)
{
    for (const Road &road : kRoads) {
        SCOPED_TRACE(road.name);
        // Both roads log to the same data manager, so the log is emptied first: the count of 3 and
        // the indexes 0 to 2 below then belong to this road alone.
        ASSERT_EQ(QXSimDMClearEvents(dm_), STATUS_OK);
        if (road.agent) {
            ASSERT_EQ(QXIPCLAttach(dm_), 1u);
        } else {
            ASSERT_EQ(PopDPDMDAttach(dm_), 1u);
        }
        EXPECT_EQ(road.tmp0042("CPU1", -5, 90), STATUS_OK);
        // Markup characters and quotes in the string, with both ends of the int32_t range as
        // numbers: INT32_MIN must come back as -2147483648, sign and all digits intact.
        EXPECT_EQ(road.tmp0042("<A&B> \"1\"", INT32_MIN, INT32_MAX), STATUS_OK);
        EXPECT_EQ(road.noArgs(), STATUS_OK);
        // Detached before the next pass, so each road is tested with only its own attachment. The
        // log is read through dm_ and stays readable afterwards.
        if (road.agent) {
            QXIPCLDetach(dm_);
        } else {
            PopDPDMDDetach();
        }
        ASSERT_EQ(QXSimDMEventCount(dm_), 3u);

        const Rendered a = logged(0);
        EXPECT_EQ(a.match, QXCAT_MATCH);
        EXPECT_EQ(a.messageId, "QxExamples.1.0.TMP0042");
        EXPECT_EQ(a.message,
                  "Temperature probe CPU1 reads -5 degrees C, outside its limit of 90 degrees C.");
        EXPECT_EQ(a.severity, "Warning");
        const Rendered b = logged(1);
        EXPECT_EQ(b.match, QXCAT_MATCH) << "escaped on the way in, unescaped on the way out";
        EXPECT_EQ(b.message, "Temperature probe <A&B> \"1\" reads -2147483648 degrees C, outside "
                             "its limit of 2147483647 degrees C.");
        const Rendered c = logged(2);
        EXPECT_EQ(c.match, QXCAT_MATCH);
        EXPECT_EQ(c.messageId, road.noArgsId);
        EXPECT_EQ(c.message, road.noArgsSentence);

        std::string report;
        EXPECT_EQ(disagreements(&report), 0u) << report;
        EXPECT_EQ(report, "");
    }
}

TEST_F(CatalogRoundTrip, HelperPassesTheRoadsFailureOn)
{
    // Nothing bound or registered: the submission's own failure comes back.
    EXPECT_EQ(qxex_populator_TMP0042("CPU1", 1, 2), STATUS_FAILED);
    EXPECT_EQ(qxex_agent_TMP0042("CPU1", 1, 2), STATUS_FAILED);
    ASSERT_EQ(PopDPDMDAttach(dm_), 1u);
    // One character more than the 255 the agent's road keeps, so the same string shows both
    // behaviours: refused by the populator's helper, cut by the agent's.
    const std::string tooLong(256, 'x');
    EXPECT_EQ(qxex_populator_TMP0042(tooLong.c_str(), 1, 2), STATUS_ARG_TOO_LONG);
    // Covers all three failed calls above: none of them left an event in the log.
    EXPECT_EQ(QXSimDMEventCount(dm_), 0u);

    // The agent's road cuts a long string instead, as printf-style
    // submission does: the header says so.
    ASSERT_EQ(QXIPCLAttach(dm_), 1u);
    EXPECT_EQ(qxex_agent_TMP0042(tooLong.c_str(), 1, 2), STATUS_OK);
    ASSERT_EQ(QXSimDMEventCount(dm_), 1u);
    EXPECT_EQ(logged(0).message, "Temperature probe " + tooLong.substr(0, 255) +
                                     " reads 1 degrees C, outside its limit of 2 degrees C.");
}

TEST_F(CatalogRoundTrip, CheckNamesEveryEventThatDisagrees)
{
    // Both roads stay attached because the events below come from both. The report numbers events
    // from 1 while logged() counts from 0, so event 1 is logged(0).
    ASSERT_EQ(PopDPDMDAttach(dm_), 1u);
    ASSERT_EQ(QXIPCLAttach(dm_), 1u);
    const char *two[] = {"CPU1", "-5"};
    uint8_t args[64];
    // Passed in as the room in args, then used below as the length of the built arguments.
    uint32_t size = sizeof args;
    ASSERT_EQ(RVLOGSUPTBuildMsgArgsBuffer(const_cast<char *const *>(two), 2, args, &size), STATUS_OK);
    TLVList *list = nullptr;
    ASSERT_EQ(RVLOGSUPTCreateTLVList(&list), STATUS_OK);
    ASSERT_EQ(RVLOGSUPTAddTLVToList(QX_TAG_MSG_ARGS, static_cast<uint16_t>(size), args, list),
              STATUS_OK);
    EXPECT_EQ(RVLOGCMNSubmitEvent("TMP0042", nullptr, list), STATUS_OK);  // 1: one short
    // The list remains the caller's after the submission, so it is freed here; the pointer is then
    // reused for event 7.
    RVLOGSUPTFreeTLVList(list);
    EXPECT_EQ(qxex_populator_TMP0042("CPU1", 1, 2), STATUS_OK);              // 2: agrees
    EXPECT_EQ(RVLOGCMNSubmitEvent("ZZZ0001", "not catalogued", nullptr), STATUS_OK);  // 3
    // Three arguments, as the catalog wants, so the count agrees and only the word in second place
    // is at odds.
    EXPECT_EQ(QXIPCLSubmitEventPrintfStyle("TMP0042", nullptr, nullptr, "%s%s%d", "CPU1", "hot",
                                           90),
              STATUS_OK);                                                     // 4: a word
    // %x turns 255 into "ff", which does not read as a decimal number.
    EXPECT_EQ(QXIPCLSubmitEventPrintfStyle("TMP0042", nullptr, nullptr, "%s%x%d", "CPU1", 255u,
                                           90),
              STATUS_OK);                                                     // 5: hex
    // The text "started" differs from the catalog's "The agent started." and the event still
    // agrees: the description is not compared with the sentence.
    EXPECT_EQ(QXIPCLSubmitEvent("AGT0001", "started", nullptr), STATUS_OK);  // 6: agrees
    // 7: arguments without their closing NUL, which the library sends as
    // they are: an odd record, with no message to hold against the catalog.
    ASSERT_EQ(RVLOGSUPTCreateTLVList(&list), STATUS_OK);
    // Length 4 covers the letters of "CPU1" and leaves out the NUL that follows them.
    ASSERT_EQ(RVLOGSUPTAddTLVToList(QX_TAG_MSG_ARGS, 4, "CPU1", list), STATUS_OK);
    EXPECT_EQ(RVLOGCMNSubmitEvent("TMP0042", nullptr, list), STATUS_OK);
    RVLOGSUPTFreeTLVList(list);

    std::string report;
    // Events 1, 3, 4, 5 and 7 disagree; 2 and 6 agree and must not appear in the report.
    EXPECT_EQ(disagreements(&report), 5u) << report;
    const std::string named = "event 1: TMP0042: 2 arguments, the catalog wants 3\n"
                              "event 3: ZZZ0001: not in the catalog\n"
                              "event 4: TMP0042: argument 2 \"hot\" is not a number\n"
                              "event 5: TMP0042: argument 2 \"ff\" is not a number\n";
    EXPECT_EQ(report.substr(0, named.size()), named);
    // For event 7 just the nine-character prefix is compared, directly after the four exact lines;
    // the final newline check shows that its line is complete.
    EXPECT_EQ(report.compare(named.size(), 9, "event 7: "), 0) << report;
    EXPECT_EQ(report.back(), '\n');
    // A disagreeing event is kept and still read: never dropped.
    EXPECT_EQ(QXSimDMEventCount(dm_), 7u);
    // The argument that was not sent leaves its placeholder, %3, standing in the sentence.
    EXPECT_EQ(logged(0).message, "Temperature probe CPU1 reads -5 degrees C, outside its limit of "
                                 "%3 degrees C.");
    EXPECT_EQ(logged(2).match, QXCAT_UNKNOWN_ID);
    EXPECT_EQ(logged(2).messageId, "ZZZ0001");

    // Room for nine characters and the NUL. The count must still be 5, since cutting the text does
    // not cut the checking.
    char tiny[10];
    uint32_t n = 0;
    EXPECT_EQ(QXSimDMCheckCatalog(dm_, set_, &n, tiny, sizeof tiny), STATUS_OK);
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(std::strlen(tiny), sizeof tiny - 1) << "cut to fit, terminated";
    // A null buffer is accepted with size 0, for a caller that wants the count alone; with size 4
    // it is refused, as the next test shows.
    EXPECT_EQ(QXSimDMCheckCatalog(dm_, set_, &n, nullptr, 0), STATUS_OK);
}

TEST_F(CatalogRoundTrip, CheckRefusesWhatItCannotUse)
{
    // A marker value: it must still be 7 after all the refused calls.
    uint32_t n = 7;
    char text[16];
    EXPECT_EQ(QXSimDMCheckCatalog(dm_, nullptr, &n, text, sizeof text), STATUS_BAD_PARAMETER);
    EXPECT_EQ(QXSimDMCheckCatalog(dm_, set_, nullptr, text, sizeof text), STATUS_BAD_PARAMETER);
    EXPECT_EQ(QXSimDMCheckCatalog(dm_, set_, &n, nullptr, 4), STATUS_BAD_PARAMETER);
    EXPECT_EQ(QXSimDMCheckCatalog(nullptr, set_, &n, text, sizeof text), STATUS_BAD_PARAMETER);
    // Its address is not null, yet it is no data manager entry, so refusing it takes more than a
    // null check.
    int notAnEntry = 0;
    EXPECT_EQ(QXSimDMCheckCatalog(reinterpret_cast<DPDMDE *>(&notAnEntry), set_, &n, text,
                                  sizeof text),
              STATUS_BAD_PARAMETER);
    EXPECT_EQ(n, 7u) << "nothing written on failure";
    // The same call with every argument valid succeeds, and n goes from 7 to 0.
    EXPECT_EQ(QXSimDMCheckCatalog(dm_, set_, &n, text, sizeof text), STATUS_OK);
    EXPECT_EQ(n, 0u) << "an empty log agrees";
}

}  // namespace
}  // namespace qxtest
