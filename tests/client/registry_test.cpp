// The client registry: which registration is current, creation and
// teardown, failed allocations, and the forwarders that reach the data
// manager through the current entry or hand their arguments to the record
// builders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_support.h"

namespace qxtest {
namespace {

// Two recording data managers stand behind the registry, and each answers DESubmitSingle with its
// own number, so one forwarded call shows which entry is current. The tests attach and detach the
// entries in different orders, then compare three things: the registry's globals, the calls the
// data managers recorded, and the live block and mutex counts taken before the test. Allocation
// failures are injected by naming a support function and which call to it is to fail. The registry
// is shared by the whole process, so a test that attaches entries also detaches them before it
// ends. The last two tests attach nothing and compare forwarders with direct builder calls.
class RegistryTest : public ClientTest {
protected:
    void SetUp() override
    {
        ClientTest::SetUp();
        // The two answers must differ from each other and from STATUS_FAILED, or current() could
        // not tell the three cases apart.
        a.setResult(slots::DESubmitSingle, 0xA);
        b.setResult(slots::DESubmitSingle, 0xB);
    }

    // Which data manager the current entry leads to: 0xA, 0xB, or
    // STATUS_FAILED for no entry.
    static int32_t current() { return QXIPCLSubmitSingle(nullptr); }

    // The registry keeps the pointers that entry() gives, so a registration left behind would
    // point into a data manager that ends with the test.
    RecordingDM a, b;
};

// With no registry, the forwarders return their own failure values, and none of them, nor a
// detach, creates a registry on the way.
TEST_F(RegistryTest, NothingRegisteredForwardersCallNothing)
{
    ASSERT_TRUE(registryAbsent());
    int event = 0;
    EXPECT_EQ(QXIPCLSubmitSingle(&event), STATUS_FAILED);
    uint32_t size = 77;
    EXPECT_EQ(QXIPCLAllocDataEvent(&size), nullptr);
    // The caller's size keeps its 77: without an entry the forwarder leaves the output alone.
    EXPECT_EQ(size, 77u);
    void *block = a.allocBlock(8);
    QXIPCLFreeGeneric(block);
    // The free had no data manager to go to, so the block is still live. It is not released by
    // some other allocator instead.
    EXPECT_EQ(a.liveBlocks(), 1u);
    // Detaching where there is nothing to detach still reports 1.
    EXPECT_EQ(QXIPCLDetach(a.entry()), 1u);
    EXPECT_TRUE(registryAbsent());
    EXPECT_EQ(a.callCount(), 0u);
}

TEST_F(RegistryTest, EarliestRegistrationIsCurrentUntilRemoved)
{
    ASSERT_EQ(QXIPCLAttach(a.entry()), 1u);
    EXPECT_NE(pgDPDMDESL, nullptr);
    EXPECT_NE(pgDPDMDESLLock, nullptr);
    EXPECT_EQ(listCount, 1);
    EXPECT_EQ(firstRegistered(), a.entry());
    // The registry as a whole owns one mutex, created by the first attach. The count is back at
    // its old value only once the last entry has gone.
    EXPECT_EQ(QXSuptTestLiveMutexes(), mutexesBefore_ + 1);

    ASSERT_EQ(QXIPCLAttach(b.entry()), 1u);
    EXPECT_EQ(listCount, 2);
    EXPECT_EQ(current(), 0xA) << "a later registration does not become current";

    // Removing the head promotes the next in line: the list goes from A, B to B, with no new
    // attach needed.
    EXPECT_EQ(QXIPCLDetach(a.entry()), 1u);
    EXPECT_EQ(listCount, 1);
    EXPECT_EQ(current(), 0xB);

    EXPECT_EQ(QXIPCLDetach(b.entry()), 1u);
    EXPECT_TRUE(registryAbsent());
    EXPECT_EQ(QXSuptTestLiveMutexes(), mutexesBefore_);
    EXPECT_EQ(current(), STATUS_FAILED);
}

// The same pointer attached twice makes two entries. The list A, A, B has count 3. One detach of A
// leaves A, B, and a second leaves B. Were duplicates merged, or all matches removed at once, B
// would already be current after the first detach.
TEST_F(RegistryTest, EachRegistrationCountsAndDetachRemovesTheEarliest)
{
    ASSERT_EQ(QXIPCLAttach(a.entry()), 1u);
    ASSERT_EQ(QXIPCLAttach(a.entry()), 1u);
    ASSERT_EQ(QXIPCLAttach(b.entry()), 1u);
    EXPECT_EQ(listCount, 3);

    QXIPCLDetach(a.entry());
    EXPECT_EQ(listCount, 2);
    EXPECT_EQ(current(), 0xA) << "the second registration of A is still there";

    QXIPCLDetach(a.entry());
    EXPECT_EQ(listCount, 1);
    EXPECT_EQ(current(), 0xB);

    QXIPCLDetach(b.entry());
    EXPECT_TRUE(registryAbsent());
}

TEST_F(RegistryTest, NullAndUnknownPointersChangeNothing)
{
    EXPECT_EQ(QXIPCLAttach(nullptr), 1u);
    EXPECT_TRUE(registryAbsent()) << "a NULL pointer creates no registry";
    // The pointer is tested before the list is requested, so there is nothing to undo for a NULL
    // attach.
    EXPECT_EQ(QXSuptTestCalls(QXSUPT_FN_LIST_ALLOC), 0u);

    ASSERT_EQ(QXIPCLAttach(a.entry()), 1u);
    // The same calls again, now with a registry present. Each returns 1 although it changes
    // nothing, so 1 does not mean that an entry was added or removed.
    EXPECT_EQ(QXIPCLAttach(nullptr), 1u);
    EXPECT_EQ(QXIPCLDetach(b.entry()), 1u);
    EXPECT_EQ(QXIPCLDetach(nullptr), 1u);
    EXPECT_EQ(listCount, 1);
    EXPECT_EQ(firstRegistered(), a.entry());
    EXPECT_EQ(current(), 0xA);

    QXIPCLDetach(a.entry());
    EXPECT_TRUE(registryAbsent());
}

// A current entry whose table pointer is NULL fails like a missing one. The forwarders look only
// at the head and do not skip to the usable entry behind it.
TEST_F(RegistryTest, EntryWithoutTableCountsAsNoEntry)
{
    DPDMDE bare = {nullptr};
    ASSERT_EQ(QXIPCLAttach(&bare), 1u);
    ASSERT_EQ(QXIPCLAttach(a.entry()), 1u);  // behind it, not current

    int event = 0;
    EXPECT_EQ(QXIPCLSubmitSingle(&event), STATUS_FAILED);
    uint32_t size = 0;
    EXPECT_EQ(QXIPCLAllocDataEvent(&size), nullptr);
    void *block = a.allocBlock(8);
    QXIPCLFreeGeneric(block);
    EXPECT_EQ(a.liveBlocks(), 1u);
    // The attaches above went through the support layer too. Starting the counts afresh makes the
    // zero below speak for the submission alone.
    QXSuptTestReset();
    EXPECT_EQ(QXIPCLSubmitEvent("MSG1", nullptr, nullptr), STATUS_FAILED);
    EXPECT_EQ(QXSuptTestCalls(QXSUPT_FN_ALLOC_MEM), 0u) << "nothing is allocated without an entry";
    EXPECT_EQ(a.callCount(), 0u);

    // Detach compares pointers and needs no table, so the bare entry can be removed like any
    // other. A then moves up and is reachable.
    QXIPCLDetach(&bare);
    EXPECT_EQ(current(), 0xA);
    QXIPCLDetach(a.entry());
}

TEST_F(RegistryTest, DispatchForwardersPassTheirArgumentsAndResults)
{
    ASSERT_EQ(QXIPCLAttach(a.entry()), 1u);
    ASSERT_EQ(QXIPCLAttach(b.entry()), 1u);

    int event = 0;
    // This replaces the 0xA from SetUp with a status other than STATUS_FAILED, so a forwarder that
    // folded errors into its own failure value would be noticed.
    a.setResult(slots::DESubmitSingle, toWord(STATUS_NOT_ATTACHED));
    EXPECT_EQ(QXIPCLSubmitSingle(&event), STATUS_NOT_ATTACHED) << "the result is handed back as is";

    void *dataEvent = a.allocBlock(32);
    a.setResult(slots::AllocDataEvent, toWord(dataEvent));
    uint32_t size = 0;
    EXPECT_EQ(QXIPCLAllocDataEvent(&size), dataEvent);
    QXIPCLFreeGeneric(dataEvent);
    EXPECT_EQ(a.liveBlocks(), 0u);

    // Three forwarder calls must give three recorded calls, in the same order and with none added.
    std::vector<DMCall> calls = a.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].slot, slots::DESubmitSingle);
    EXPECT_EQ(calls[0].entry, a.entry()) << "the current DPDMDE comes first";
    EXPECT_EQ(calls[0].args, std::vector<uintptr_t>{toWord(&event)});
    EXPECT_EQ(calls[1].slot, slots::AllocDataEvent);
    // AllocDataEvent takes no entry argument, unlike DESubmitSingle, so the record holds NULL here
    // and the size pointer is the first argument.
    EXPECT_EQ(calls[1].entry, nullptr);
    EXPECT_EQ(calls[1].args, std::vector<uintptr_t>{toWord(&size)});
    EXPECT_EQ(calls[2].slot, slots::FreeGeneric);
    EXPECT_EQ(calls[2].args, std::vector<uintptr_t>{toWord(dataEvent)});
    EXPECT_EQ(b.callCount(), 0u);

    QXIPCLDetach(a.entry());
    QXIPCLDetach(b.entry());
}

// A lock held while the data manager runs would deadlock this test.
TEST_F(RegistryTest, DataManagerMayUseTheRegistryDuringACall)
{
    ASSERT_EQ(QXIPCLAttach(a.entry()), 1u);
    // The handler runs inside the outer submit. It adds B behind A, makes a nested call that still
    // reaches A, then removes both, which destroys the list and its lock. The outer call must not
    // touch either of them afterwards.
    a.setHandler(slots::DESubmitSingle, [this](const DMCall &) {
        EXPECT_EQ(QXIPCLAttach(b.entry()), 1u);
        EXPECT_EQ(QXIPCLAllocDataEvent(nullptr), nullptr);
        EXPECT_EQ(QXIPCLDetach(b.entry()), 1u);
        EXPECT_EQ(QXIPCLDetach(a.entry()), 1u);  // the registry goes away meanwhile
        return toWord(0x5A);
    });
    // The result survives the teardown, so it does not depend on the registry still being there.
    EXPECT_EQ(QXIPCLSubmitSingle(nullptr), 0x5A);
    EXPECT_TRUE(registryAbsent());
    EXPECT_EQ(a.callsOf(slots::AllocDataEvent).size(), 1u);
}

// Creation takes the list first and the mutex second. Each row fails one of these steps and
// expects both pointers to be NULL again, so the globals are never half set.
TEST_F(RegistryTest, FailedCreationLeavesRegistryAbsent)
{
    struct Row {
        const char *why;
        QXSuptFn fn;
    };
    const Row rows[] = {
        {"no list", QXSUPT_FN_LIST_ALLOC},
        {"no mutex: the list is released again", QXSUPT_FN_MUTEX_CREATE},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        QXSuptTestReset();
        QXSuptTestFailNth(row.fn, 1);
        EXPECT_EQ(QXIPCLAttach(a.entry()), 0u);
        EXPECT_EQ(pgDPDMDESL, nullptr);
        EXPECT_EQ(pgDPDMDESLLock, nullptr);
        EXPECT_EQ(listCount, 0);
        // In the mutex row the list had already been allocated, so an equal block count shows that
        // it was given back.
        EXPECT_EQ(QXSuptTestLiveBlocks(), blocksBefore_);
        EXPECT_EQ(QXSuptTestLiveMutexes(), mutexesBefore_);
        EXPECT_EQ(current(), STATUS_FAILED);
    }
    QXSuptTestReset();
    ASSERT_EQ(QXIPCLAttach(a.entry()), 1u) << "a later attach creates the registry";
    EXPECT_EQ(current(), 0xA);
    QXIPCLDetach(a.entry());
}

// A failed entry allocation is not rolled back as far as a failed creation: attach returns 0, but
// the new list and lock stay with count 0. Callers must therefore not take a non-NULL list to mean
// that there is an entry.
TEST_F(RegistryTest, FailedEntryAllocationKeepsTheRegistryAsItWas)
{
    QXSuptTestFailNth(QXSUPT_FN_LIST_ENTRY_ALLOC, 1);
    EXPECT_EQ(QXIPCLAttach(a.entry()), 0u);
    EXPECT_NE(pgDPDMDESL, nullptr) << "the registry created by the call stays, empty";
    EXPECT_NE(pgDPDMDESLLock, nullptr);
    EXPECT_EQ(listCount, 0);
    EXPECT_EQ(current(), STATUS_FAILED);

    ASSERT_EQ(QXIPCLAttach(a.entry()), 1u);
    // The same failure with A registered: B is not added, and A keeps its place and the count of
    // 1.
    QXSuptTestFailNth(QXSUPT_FN_LIST_ENTRY_ALLOC, 1);
    EXPECT_EQ(QXIPCLAttach(b.entry()), 0u);
    EXPECT_EQ(listCount, 1);
    EXPECT_EQ(current(), 0xA);
    QXIPCLDetach(a.entry());
    EXPECT_TRUE(registryAbsent());

    QXSuptTestFailNth(QXSUPT_FN_LIST_ENTRY_ALLOC, 1);
    EXPECT_EQ(QXIPCLAttach(a.entry()), 0u);
    // B was never attached. The teardown depends on the list being empty after the call, not on a
    // match having been found.
    EXPECT_EQ(QXIPCLDetach(b.entry()), 1u);
    EXPECT_TRUE(registryAbsent()) << "detaching anything empties an empty registry";
}

// ---- builder forwarders ----------------------------------------------------

TEST_F(RegistryTest, ListForwardersGiveTheBuildersResults)
{
    const uint8_t value[5] = {1, 2, 3, 4, 5};
    // An item takes 3 bytes besides its value, so 501 bytes make 504 and fill the list, while 502
    // would need 505.
    const std::vector<uint8_t> big(501, 0x42);
    struct Row {
        const char *why;
        uint8_t tag;
        uint16_t len;
        const void *value;
        bool nullList;
    };
    const Row rows[] = {
        {"a plain item", 2, sizeof value, value, false},
        {"an empty value", 7, 0, value, false},
        {"no value", 2, 3, nullptr, false},
        {"no list", 2, 3, value, true},
        {"tag 0", 0, 3, value, false},
        {"tag 8", 8, 3, value, false},
        {"an item that fills the list exactly", 4, 501, big.data(), false},
        {"an item one byte too big", 4, 502, big.data(), false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        // Both calls get equal arguments but separate lists, so status and contents can be
        // compared without one call affecting the other.
        ListHolder viaClient, direct;
        int32_t got = QXIPCLAddTLVToList(row.tag, row.len, row.value,
                                         row.nullList ? nullptr : viaClient.get());
        int32_t want = RVLOGSUPTAddTLVToList(row.tag, row.len, row.value,
                                             row.nullList ? nullptr : direct.get());
        EXPECT_EQ(got, want);
        EXPECT_EQ(viaClient.snapshot(), direct.snapshot());
    }

    EXPECT_EQ(QXIPCLCreateTLVList(nullptr), RVLOGSUPTCreateTLVList(nullptr));
    // The pointer starts out non-NULL, so finding NULL after the failed creation proves that the
    // call wrote it.
    TLVList sentinel;
    TLVList *list = &sentinel;
    QXSuptTestFailNth(QXSUPT_FN_ALLOC_MEM, 1);
    EXPECT_EQ(QXIPCLCreateTLVList(&list), STATUS_NO_MEMORY);
    EXPECT_EQ(list, nullptr);
    ASSERT_EQ(QXIPCLCreateTLVList(&list), STATUS_OK);
    EXPECT_EQ(qx::load<uint32_t>(list->itemCount), 0u);
    EXPECT_EQ(qx::load<uint32_t>(list->usedBytes), 0u);
    EXPECT_EQ(QXSuptTestLiveBlocks(), blocksBefore_ + 1);
    QXIPCLFreeTLVList(list);
    QXIPCLFreeTLVList(nullptr);
    EXPECT_EQ(QXSuptTestLiveBlocks(), blocksBefore_);
    EXPECT_TRUE(registryAbsent()) << "the builders do not touch the registry";
}

TEST_F(RegistryTest, MsgArgsForwarderGivesTheBuildersResults)
{
    std::string long255(255, 'x');
    char textA[] = "a", bc[] = "b&c", aTabB[] = "a\tb";
    char *three[] = {textA, nullptr, bc};
    char *tooLong[] = {long255.data()};
    char *tab[] = {aTabB};
    struct Row {
        const char *why;
        char *const *args;
        int32_t count;
        uint32_t capacity;
    };
    const Row rows[] = {
        {"three arguments, one NULL, one escaped", three, 3, 512},
        {"no arguments", three, 0, 512},
        {"a negative count", three, -1, 512},
        {"no argument array", nullptr, 1, 512},
        {"the third does not fit", three, 3, 8},
        {"255 characters with one byte too few", tooLong, 1, 256},
        {"a character that is not printable", tab, 1, 512},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        // Both buffers start with the same filler and are compared over all 512 bytes, so a stray
        // write behind the used part shows up as well, even when the call fails.
        std::vector<uint8_t> gotBuf(512, 0xEE), wantBuf(512, 0xEE);
        // The size goes in as the capacity and may be changed by the call, so each side needs its
        // own copy.
        uint32_t gotSize = row.capacity, wantSize = row.capacity;
        int32_t got = QXIPCLBuildMsgArgsBuffer(row.args, row.count, gotBuf.data(), &gotSize);
        int32_t want = RVLOGSUPTBuildMsgArgsBuffer(row.args, row.count, wantBuf.data(), &wantSize);
        EXPECT_EQ(got, want);
        EXPECT_EQ(gotSize, wantSize);
        EXPECT_EQ(gotBuf, wantBuf);
    }
    uint32_t size = 512;
    uint8_t buf[512];
    EXPECT_EQ(QXIPCLBuildMsgArgsBuffer(three, 3, nullptr, &size),
              RVLOGSUPTBuildMsgArgsBuffer(three, 3, nullptr, &size));
    EXPECT_EQ(QXIPCLBuildMsgArgsBuffer(three, 3, buf, nullptr),
              RVLOGSUPTBuildMsgArgsBuffer(three, 3, buf, nullptr));
}

}  // namespace
}  // namespace qxtest
