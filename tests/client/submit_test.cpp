// Event submission, through the registry (QXIPCLSubmitEvent) and through
// the populator binding (RVLOGCMNSubmitEvent): the request's bytes and
// length, the calls the data manager sees and in which order, the event-log
// lookup, and the release of every block on every path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_support.h"

namespace qxtest {
namespace {

// Runs one set of submission tests over two entry points that take the same arguments, then tests
// separately where the two behave differently. A Road bundles the bind, unbind and submit
// functions of one entry point, and the parameterized fixture binds a recording data manager
// before the test body and unbinds it afterwards. Handlers set on that recorder play the data
// manager: they hand out the event-log list, take it back and capture the pass-through request.
// The tests compare the captured bytes with a request built independently and check call counts
// and live blocks. Where the bound entry has to change in mid-submission, a handler changes it.
struct Road {
    const char *name;
    void (*bind)(DPDMDE *);
    void (*unbind)(DPDMDE *);
    int32_t (*submit)(const char *, const char *, TLVList *);
};

// ASSERT_EQ needs a function returning void, which the bind lambda is. A failure leaves the lambda
// alone, so the rest of SetUp still runs, but GoogleTest then skips the test body.
const Road kRegistry = {
    "Registry", [](DPDMDE *e) { ASSERT_EQ(QXIPCLAttach(e), 1u); },
    [](DPDMDE *e) { QXIPCLDetach(e); }, QXIPCLSubmitEvent};
// The binding is detached without naming an entry, so the unbind lambda ignores its argument and
// takes one just to fit the Road signature.
const Road kBinding = {
    "Binding", [](DPDMDE *e) { PopDPDMDAttach(e); }, [](DPDMDE *) { PopDPDMDDetach(); },
    RVLOGCMNSubmitEvent};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in Road's
// namespace. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const Road &road, std::ostream *os)
{
    *os << road.name;
}

constexpr OID kEventLogOID = 0x0A0B0C0D;

// An ObjList naming the event-log object, kept by the test itself, so that
// handlers need not release it.
std::vector<uint8_t> eventLogList()
{
    // Four bytes of count, then one four-byte OID. The vector must outlive the submission, since
    // handlers hand out its data() pointer.
    std::vector<uint8_t> objList(8);
    qx::store<uint32_t>(&objList[0], 1);
    qx::store<OID>(&objList[4], kEventLogOID);
    return objList;
}

// The request as it must arrive, built field by field in host order.
std::vector<uint8_t> expectedRequest(OID oid, uint32_t time, const char *msgID,
                                     const std::vector<Item> &items)
{
    // The record has 20 fixed bytes, and an item adds one tag byte, two length bytes and its
    // value. Items of 2 and 3 value bytes give 20 + 5 + 6 = 31.
    size_t slehLength = 20;
    for (const Item &it : items) {
        slehLength += 3 + it.value.size();
    }
    // The zero fill is part of the expectation: with the ID "QX1" in record bytes 11 to 13, bytes
    // 14 to 19 must arrive as zero.
    std::vector<uint8_t> r(kRequestHeader + slehLength, 0);
    qx::store<OID>(&r[0], oid);
    qx::store<uint32_t>(&r[4], REQ_CODE_LOG_EVENT);
    qx::store<uint32_t>(&r[8], 0);
    uint8_t *s = &r[kRequestHeader];
    qx::store<uint32_t>(s, 0);
    qx::store<uint32_t>(s + 4, time);
    qx::store<uint16_t>(s + 8, static_cast<uint16_t>(slehLength));
    s[10] = static_cast<uint8_t>(items.size());
    // The terminator is not copied but comes from the zero fill. An 8-character ID takes bytes 11
    // to 18 and leaves byte 19 zero; this helper checks no length, so longer IDs must not be
    // passed to it.
    std::memcpy(s + 11, msgID, std::strlen(msgID));
    size_t off = 20;
    for (const Item &it : items) {
        s[off] = it.tag;
        // The length follows a one-byte tag, so it may sit at an odd offset (21 for the first
        // item) and goes through qx::store instead of a cast pointer.
        qx::store<uint16_t>(s + off + 1, static_cast<uint16_t>(it.value.size()));
        std::memcpy(s + off + 3, it.value.data(), it.value.size());
        off += 3 + it.value.size();
    }
    return r;
}

void fillList(TLVList *list, const std::vector<Item> &items)
{
    // An ASSERT here ends fillList but not the calling test, which would go on with a partly
    // filled list and an already recorded failure.
    for (const Item &it : items) {
        ASSERT_EQ(RVLOGSUPTAddTLVToList(it.tag, static_cast<uint16_t>(it.value.size()),
                                        it.value.data(), list),
                  STATUS_OK);
    }
}

class SubmitTest : public ClientTest, public ::testing::WithParamInterface<Road> {
protected:
    void SetUp() override
    {
        // The base fixture is set up first, then the entry is bound, and the block count is taken
        // last of these three. Counted before the bind, the baseline would make the registration's
        // own blocks look like leaks.
        ClientTest::SetUp();
        GetParam().bind(dm.entry());
        blocksBound_ = QXSuptTestLiveBlocks();  // a registration holds blocks of its own
        serveEventLog(dm, {kEventLogOID});
        capturePassThru(dm, &sent);
    }

    void TearDown() override
    {
        // The unbinding comes first because dm is a member of this fixture: its entry must not
        // stay bound once the recorder is destroyed. TearDown also runs after a failed assertion,
        // so the release checks below cover tests that stopped early.
        GetParam().unbind(dm.entry());
        EXPECT_EQ(dm.liveBlocks(), 0u) << "an ObjList was not released";
        EXPECT_TRUE(dm.foreignFrees().empty()) << "FreeGeneric got a block it did not hand out";
        ClientTest::TearDown();
    }

    int32_t submit(const char *id, const char *text, TLVList *list)
    {
        return GetParam().submit(id, text, list);
    }

    RecordingDM dm;
    std::vector<PassThru> sent;
    int32_t blocksBound_ = 0;
};

TEST_P(SubmitTest, RequestCarriesTheRecordBuiltFromTheArguments)
{
    const std::vector<Item> twoItems = {{2, {'a', 'b'}}, {5, {1, 2, 3}}};
    // The two lists sit on either side of the limit: 3 + 477 = 480 bytes still fit, 3 + 478 = 481
    // do not.
    const std::vector<Item> fills480 = {{4, std::vector<uint8_t>(477, 0x33)}};
    const std::vector<Item> over480 = {{4, std::vector<uint8_t>(478, 0x33)}};
    struct Row {
        const char *why;
        const char *msgID;
        const char *text;
        bool withList;
        std::vector<Item> listItems;
        bool listInRecord;
        const char *storedText;  // the escaped text item, or NULL for none
        // Counts the 12-byte request header, the 20 fixed record bytes and the items. The escaped
        // fan text has 23 characters and a terminator, so that row expects 32 + 3 + 24 = 59.
        uint32_t requestLength;
    };
    const Row rows[] = {
        {"no text and no list: a 20-byte record", "ABC123", nullptr, false, {}, false, nullptr, 32},
        {"the text is escaped and kept with its terminator", "QX1", "Fan <2> & PSU", false, {},
         false, "Fan &lt;2&gt; &amp; PSU", 32 + 3 + 24},
        {"an empty text is a one-byte item", "ABCD1234", "", false, {}, false, "", 32 + 3 + 1},
        {"the list's items come first, then the text", "MSG9", "hi", true, twoItems, true, "hi",
         32 + 5 + 6 + 6},
        {"an empty list adds nothing", "MSG9", nullptr, true, {}, false, nullptr, 32},
        {"480 bytes of items fill the record: a full request", "MSG9", nullptr, true, fills480,
         true, nullptr, 512},
        {"a list over 480 bytes is left out without error", "MSG9", nullptr, true, over480, false,
         nullptr, 32},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        sent.clear();
        ListHolder list;
        fillList(list.get(), row.listItems);
        // Taken after the list is filled, so that the comparison at the end of the row shows
        // changes made by the submission alone.
        const std::vector<uint8_t> listBefore = list.snapshot();

        // The record carries the time of submission, which the test cannot know beforehand. It is
        // bracketed between two clock readings, and the value found is then fed into the expected
        // request so that the other bytes can be compared exactly.
        const uint32_t t0 = nowSeconds();
        ASSERT_EQ(submit(row.msgID, row.text, row.withList ? list.get() : nullptr), STATUS_OK);
        const uint32_t t1 = nowSeconds();

        ASSERT_EQ(sent.size(), 1u);
        const PassThru &p = sent[0];
        EXPECT_EQ(p.length, row.requestLength);
        LogEvent e = readLogEvent(p.request);
        EXPECT_GE(e.time, t0);
        EXPECT_LE(e.time, t1);
        std::vector<Item> items;
        if (row.listInRecord) {
            items = row.listItems;
        }
        if (row.storedText != nullptr) {
            // The text is expected under tag 3, behind the list's items, with its terminator
            // counted: "hi" becomes a 3-byte value and a 6-byte item.
            items.push_back(Item{3, bytesOf(row.storedText, true)});
        }
        EXPECT_EQ(p.request, expectedRequest(kEventLogOID, e.time, row.msgID, items));
        // No response buffer is passed, yet the response word is, and it holds 0 when the data
        // manager sees it.
        EXPECT_EQ(p.rspBuf, 0u);
        EXPECT_EQ(p.rspSize, 0u);
        EXPECT_TRUE(p.rspWordGiven);
        EXPECT_EQ(p.rspWord, 0u);
        EXPECT_EQ(list.snapshot(), listBefore) << "the caller's list is only read";
    }
}

TEST_P(SubmitTest, CallsTheDataManagerInOrder)
{
    OID parentSeen = 0;
    dm.setHandler(slots::ListChildOIDByType, [&](const DMCall &c) {
        // The first argument is a pointer to the parent OID, and the recorded call keeps just the
        // pointer. The OID is therefore read here, while the caller's variable is certain to
        // exist.
        parentSeen = qx::load<OID>(reinterpret_cast<const void *>(c.args[0]));
        return toWord(dm.makeObjList({kEventLogOID, 4, 5}));
    });
    ASSERT_EQ(submit("ABC1", "x", nullptr), STATUS_OK);

    std::vector<DMCall> calls = dm.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].slot, slots::ListChildOIDByType);
    EXPECT_EQ(parentSeen, MAIN_CHASSIS_OID);
    EXPECT_EQ(calls[0].args[1], toWord(OBJ_TYPE_EVENT_LOG));
    // The list is given back before the request is sent, so the submission has to copy the OID out
    // of it first.
    EXPECT_EQ(calls[1].slot, slots::FreeGeneric);
    EXPECT_EQ(calls[2].slot, slots::PassThruObjByReq);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(readLogEvent(sent[0].request).oid, kEventLogOID) << "the first OID listed is used";
}

TEST_P(SubmitTest, LooksTheEventLogUpForEveryEvent)
{
    OID next = 100;
    // A new OID for each lookup exposes caching: a remembered first answer would put 100 into both
    // requests.
    dm.setHandler(slots::ListChildOIDByType,
                  [&](const DMCall &) { return toWord(dm.makeObjList({next++})); });
    ASSERT_EQ(submit("ABC1", nullptr, nullptr), STATUS_OK);
    ASSERT_EQ(submit("ABC1", nullptr, nullptr), STATUS_OK);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(readLogEvent(sent[0].request).oid, 100u);
    EXPECT_EQ(readLogEvent(sent[1].request).oid, 101u);
}

TEST_P(SubmitTest, NoEventLogObjectFailsBeforeAnythingIsSent)
{
    struct Row {
        const char *why;
        bool emptyList;
        // With no list there is nothing to release; an empty list is still a block of the data
        // manager and must go back once.
        size_t frees;
    };
    const Row rows[] = {
        {"the data manager lists nothing", false, 0},
        {"an empty list is no object, and is still released", true, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        dm.clearCalls();
        if (row.emptyList) {
            serveEventLog(dm, {});
        } else {
            dm.setHandler(slots::ListChildOIDByType, nullptr);  // answers NULL
        }
        EXPECT_EQ(submit("ABC1", "x", nullptr), STATUS_FAILED);
        EXPECT_EQ(dm.callsOf(slots::ListChildOIDByType).size(), 1u);
        EXPECT_EQ(dm.callsOf(slots::FreeGeneric).size(), row.frees);
        EXPECT_TRUE(sent.empty());
        EXPECT_EQ(QXSuptTestLiveBlocks(), blocksBound_) << "the request was not released";
    }
}

TEST_P(SubmitTest, RecordFailuresComeAfterTheLookupAndSendNothing)
{
    // Declared outside the table because a row keeps the c_str() pointer, which is valid only
    // while this string lives.
    const std::string text256(256, 't');
    struct Row {
        const char *why;
        const char *msgID;
        const char *text;
        bool fullList;
        bool failEscape;
        int32_t status;
    };
    const Row rows[] = {
        {"no message ID", nullptr, nullptr, false, false, STATUS_BAD_PARAMETER},
        {"a message ID over 8 characters", "ABCDEFGH1", nullptr, false, false,
         STATUS_MSGID_TOO_LONG},
        {"a message ID that starts with a digit", "1ABC", nullptr, false, false,
         STATUS_MSGID_MALFORMED},
        {"a text of 256 characters", "ABC1", text256.c_str(), false, false, STATUS_INVALID_VALUE},
        {"a text with a tab", "ABC1", "a\tb", false, false, STATUS_BAD_PARAMETER},
        {"the escaper fails", "ABC1", "x", false, true, STATUS_FAILED},
        {"the text item does not fit behind a full list", "ABC1", "x", true, false,
         STATUS_BUFFER_TOO_SMALL},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        dm.clearCalls();
        ListHolder list;
        if (row.fullList) {
            // The item takes 3 + 477 = 480 bytes, so the list alone still fits. The text "x" needs
            // 3 + 2 more, and that is an error, unlike an oversized list, which is dropped
            // silently.
            fillList(list.get(), {{4, std::vector<uint8_t>(477, 0x33)}});
        }
        if (row.failEscape) {
            QXSuptTestFailNth(QXSUPT_FN_ESCAPE, 1);
        }
        EXPECT_EQ(submit(row.msgID, row.text, row.fullList ? list.get() : nullptr), row.status);
        // Disarms the injected failure so that it cannot reach a later row. The block count
        // checked below is unaffected by the reset.
        QXSuptTestReset();
        EXPECT_EQ(dm.callsOf(slots::ListChildOIDByType).size(), 1u);
        EXPECT_EQ(dm.callsOf(slots::FreeGeneric).size(), 1u);
        EXPECT_TRUE(sent.empty());
        // ListHolder exists in every row, even where no list is passed to submit, hence the one
        // block above the baseline.
        EXPECT_EQ(QXSuptTestLiveBlocks(), blocksBound_ + 1) << "only the caller's list is live";
    }
}

TEST_P(SubmitTest, PassThroughStatusIsTheResult)
{
    // 0x1234 is an arbitrary value, there to show that the status is handed on unchanged instead
    // of being mapped to a known one.
    const int32_t statuses[] = {STATUS_OK, 0x1234, STATUS_FAILED, STATUS_NOT_ATTACHED};
    for (int32_t status : statuses) {
        SCOPED_TRACE(status);
        capturePassThru(dm, &sent, status);
        EXPECT_EQ(submit("ABC1", nullptr, nullptr), status);
    }
}

TEST_P(SubmitTest, NoRequestMemoryIsNoMemory)
{
    // Armed after SetUp has bound the entry, so the allocation that fails is the request's. That
    // one precedes the lookup, which is why the data manager sees no call.
    QXSuptTestFailNth(QXSUPT_FN_ALLOC_MEM, 1);
    EXPECT_EQ(submit("ABC1", "x", nullptr), STATUS_NO_MEMORY);
    EXPECT_EQ(dm.callCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Roads, SubmitTest, ::testing::Values(kRegistry, kBinding),
                         [](const ::testing::TestParamInfo<Road> &road) {
                             // GoogleTest appends this to the test name, so it must be unique
                             // among the roads and made of letters, digits or underscores.
                             return std::string(road.param.name);
                         });

// ---- what differs between the two roads -------------------------------------

using RoadTest = ClientTest;

TEST_F(RoadTest, RegistryWithoutEntryAllocatesNothing)
{
    RecordingDM dm;
    PopDPDMDAttach(dm.entry());  // the binding is not the registry
    EXPECT_EQ(QXIPCLSubmitEvent("ABC1", "x", nullptr), STATUS_FAILED);
    // The registry road looks for its entry before it allocates; the binding road, tested next,
    // allocates first and has to release the request when nothing is bound.
    EXPECT_EQ(QXSuptTestCalls(QXSUPT_FN_ALLOC_MEM), 0u);
    EXPECT_EQ(dm.callCount(), 0u);
}

TEST_F(RoadTest, BindingUnboundStillReleasesTheRequest)
{
    RecordingDM dm;
    ASSERT_EQ(QXIPCLAttach(dm.entry()), 1u);  // the registry is not the binding
    const int32_t blocksAttached = QXSuptTestLiveBlocks();
    // Clears the call counters, so that the counts below leave out whatever attaching allocated.
    QXSuptTestReset();
    EXPECT_EQ(RVLOGCMNSubmitEvent("ABC1", "x", nullptr), STATUS_FAILED);
    EXPECT_EQ(QXSuptTestCalls(QXSUPT_FN_ALLOC_MEM), 1u);
    EXPECT_EQ(QXSuptTestCalls(QXSUPT_FN_FREE_MEM), 1u);
    EXPECT_EQ(QXSuptTestLiveBlocks(), blocksAttached);
    EXPECT_EQ(dm.callCount(), 0u);
    QXIPCLDetach(dm.entry());
}

TEST_F(RoadTest, BindingRemovedAfterTheLookupGivesNotAttached)
{
    RecordingDM dm;
    PopDPDMDAttach(dm.entry());
    std::vector<uint8_t> objList = eventLogList();
    dm.setHandler(slots::ListChildOIDByType, [&](const DMCall &) { return toWord(objList.data()); });
    dm.setHandler(slots::FreeGeneric, [](const DMCall &) {
        // By now the lookup has succeeded and the OID is known, so it is the sending step that
        // finds no binding. Its status is STATUS_NOT_ATTACHED, whereas a binding missing from the
        // start gives STATUS_FAILED.
        PopDPDMDDetach();
        return uintptr_t{0};
    });
    EXPECT_EQ(RVLOGCMNSubmitEvent("ABC1", nullptr, nullptr), STATUS_NOT_ATTACHED);
    EXPECT_TRUE(dm.callsOf(slots::PassThruObjByReq).empty());
    EXPECT_EQ(QXSuptTestLiveBlocks(), blocksBefore_);
}

// Each step of the populator road reads the binding afresh, as its
// wrapper would, even when the event's earlier steps found an entry: an
// entry bound while the event is under way takes the steps after the
// change, the list going back through whichever entry is bound when it is
// released.
TEST_F(RoadTest, BindingReplacedDuringTheLookupTakesTheLaterSteps)
{
    struct Row {
        const char *why;
        unsigned duringSlot;  // the operation of the first entry inside which the other is bound
        bool otherFrees;      // the list goes back through the other entry
    };
    const Row rows[] = {
        {"bound while the list is handed out", slots::ListChildOIDByType, true},
        {"bound while the list is released", slots::FreeGeneric, false},
    };
    std::vector<uint8_t> objList = eventLogList();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        RecordingDM first, other;
        std::vector<PassThru> sent;
        // The two recorders answer with different statuses but share one vector: the result tells
        // which entry took the request, and the size of sent shows that just one request went out.
        capturePassThru(first, &sent, STATUS_FAILED);
        capturePassThru(other, &sent, 0x4242);
        first.setHandler(slots::ListChildOIDByType, [&](const DMCall &) {
            if (row.duringSlot == slots::ListChildOIDByType) {
                PopDPDMDAttach(other.entry());
            }
            return toWord(objList.data());
        });
        first.setHandler(slots::FreeGeneric, [&](const DMCall &) {
            if (row.duringSlot == slots::FreeGeneric) {
                PopDPDMDAttach(other.entry());
            }
            return uintptr_t{0};
        });
        PopDPDMDAttach(first.entry());
        EXPECT_EQ(RVLOGCMNSubmitEvent("ABC1", nullptr, nullptr), 0x4242);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(readLogEvent(sent[0].request).oid, kEventLogOID);
        EXPECT_TRUE(first.callsOf(slots::PassThruObjByReq).empty());
        EXPECT_EQ(other.callsOf(slots::PassThruObjByReq).size(), 1u);
        const std::vector<DMCall> frees =
            (row.otherFrees ? other : first).callsOf(slots::FreeGeneric);
        ASSERT_EQ(frees.size(), 1u);
        EXPECT_EQ(frees[0].args[0], toWord(objList.data()));
        EXPECT_TRUE((row.otherFrees ? first : other).callsOf(slots::FreeGeneric).empty());
        EXPECT_TRUE(other.callsOf(slots::ListChildOIDByType).empty());
        // Must run before first and other go out of scope at the end of the row, or the binding
        // would keep the entry of a destroyed recorder.
        PopDPDMDDetach();
    }
    EXPECT_EQ(QXSuptTestLiveBlocks(), blocksBefore_);
}

// The registry may change while a submission runs: the data manager
// itself detaches and attaches entries from inside its operations.  The
// event-log list goes back through the entry it came from, and the request
// goes through the entry the submission took in its first step, never
// through one that became current later.
TEST_F(RoadTest, SubmissionKeepsTheEntryItStartedWith)
{
    struct Row {
        const char *why;
        unsigned duringSlot;       // the operation inside which the registry changes
        bool detachFirst;          // detach the first entry before attaching the other
    };
    const Row rows[] = {
        {"replaced during the lookup, registry torn down and rebuilt",
         slots::ListChildOIDByType, true},
        {"replaced during the lookup, the other attached first", slots::ListChildOIDByType,
         false},
        {"replaced while the list is released", slots::FreeGeneric, true},
    };
    std::vector<uint8_t> objList = eventLogList();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        RecordingDM first, other;
        // A different OID from the other entry would betray a lookup made through it, since the
        // request is expected to carry kEventLogOID.
        serveEventLog(other, {0x0BAD});
        std::vector<PassThru> sent;
        capturePassThru(first, &sent, 0x4242);
        capturePassThru(other, &sent, STATUS_FAILED);
        ASSERT_EQ(QXIPCLAttach(first.entry()), 1u);
        // With detachFirst the registry is empty for a moment between the two calls; in the other
        // order it always holds an entry. The submission in progress must come through both.
        auto replace = [&] {
            if (row.detachFirst) {
                QXIPCLDetach(first.entry());
                EXPECT_EQ(QXIPCLAttach(other.entry()), 1u);
            } else {
                EXPECT_EQ(QXIPCLAttach(other.entry()), 1u);
                QXIPCLDetach(first.entry());
            }
        };
        first.setHandler(slots::ListChildOIDByType, [&](const DMCall &) {
            if (row.duringSlot == slots::ListChildOIDByType) {
                replace();
            }
            return toWord(objList.data());
        });
        first.setHandler(slots::FreeGeneric, [&](const DMCall &) {
            if (row.duringSlot == slots::FreeGeneric) {
                replace();
            }
            return uintptr_t{0};
        });

        EXPECT_EQ(QXIPCLSubmitEvent("ABC1", nullptr, nullptr), 0x4242);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(readLogEvent(sent[0].request).oid, kEventLogOID);
        EXPECT_EQ(first.callsOf(slots::PassThruObjByReq).size(), 1u);
        std::vector<DMCall> frees = first.callsOf(slots::FreeGeneric);
        ASSERT_EQ(frees.size(), 1u) << "the list goes back where it came from";
        EXPECT_EQ(frees[0].args[0], toWord(objList.data()));
        EXPECT_EQ(other.callCount(), 0u) << "the later entry is never called";
        // The first entry was already detached by replace(), so the other is the one left to
        // remove before both recorders are destroyed.
        QXIPCLDetach(other.entry());
    }
}

TEST_F(RoadTest, GetRVLObjOIDWritesOnlyOnSuccess)
{
    RecordingDM dm;
    // A marker value that no list here contains, so any write on a failing path shows.
    OID oid = 0x5555;
    EXPECT_EQ(RVLOGCMNGetRVLObjOID(&oid), STATUS_FAILED) << "nothing bound";
    EXPECT_EQ(oid, 0x5555u);

    PopDPDMDAttach(dm.entry());
    EXPECT_EQ(RVLOGCMNGetRVLObjOID(&oid), STATUS_FAILED) << "no list";
    EXPECT_EQ(oid, 0x5555u);

    serveEventLog(dm, {});
    EXPECT_EQ(RVLOGCMNGetRVLObjOID(&oid), STATUS_FAILED) << "an empty list";
    EXPECT_EQ(oid, 0x5555u);

    serveEventLog(dm, {kEventLogOID, 3});
    EXPECT_EQ(RVLOGCMNGetRVLObjOID(&oid), STATUS_OK);
    EXPECT_EQ(oid, kEventLogOID);

    // Of the four calls the unbound one never reached the data manager, which leaves three
    // lookups. One of those got no list, so two lists were released: the empty one and the good
    // one.
    EXPECT_EQ(dm.callsOf(slots::ListChildOIDByType).size(), 3u);
    EXPECT_EQ(dm.callsOf(slots::FreeGeneric).size(), 2u);
    EXPECT_EQ(dm.liveBlocks(), 0u);
    EXPECT_TRUE(dm.callsOf(slots::PassThruObjByReq).empty());
}

}  // namespace
}  // namespace qxtest
