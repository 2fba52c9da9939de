// The registry's lock protocol, seen through the support library's counts:
// each registry operation, and each current-entry lookup that finds the
// registry present, locks and unlocks pgDPDMDESLLock exactly once; no
// support mutex is held while the data manager runs; the mutex is created
// by the first attach and destroyed, unlocked, by the emptying detach.
//
// The library creates no support mutex but pgDPDMDESLLock, so while the
// registry is present every SMMutexLock it makes is one of that mutex.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "client_support.h"

namespace qxtest {
namespace {

constexpr OID kEventLogOID = 0x240;

class LockProtocolTest : public ClientTest {
protected:
    // Every data manager call of a and b so far, made with no support
    // mutex held by the calling thread.
    void expectNoMutexHeldInCalls()
    {
        for (const RecordingDM *dm : {&a, &b}) {
            for (const DMCall &c : dm->calls()) {
                EXPECT_EQ(c.suptMutexesHeld, 0u) << "held while slot " << c.slot << " ran";
            }
        }
    }

public:  // reached by the rows' operations
    RecordingDM a, b;
    std::vector<PassThru> sent;
};

TEST_F(LockProtocolTest, EachOperationLocksTheRegistryMutexOnce)
{
    struct Row {
        const char *why;
        int registrations;  // of a, made before the operation; 0: registry absent
        std::function<void(LockProtocolTest &)> op;
        uint32_t locks;     // SMMutexLock calls, each matched by one SMMutexUnLock
        uint32_t creates, destroys;
        size_t dmCalls;     // data manager calls the operation makes
    };
    auto attachA = [](LockProtocolTest &t) { EXPECT_EQ(QXIPCLAttach(t.a.entry()), 1u); };
    auto attachB = [](LockProtocolTest &t) { EXPECT_EQ(QXIPCLAttach(t.b.entry()), 1u); };
    auto detachA = [](LockProtocolTest &t) { EXPECT_EQ(QXIPCLDetach(t.a.entry()), 1u); };
    auto detachB = [](LockProtocolTest &t) { EXPECT_EQ(QXIPCLDetach(t.b.entry()), 1u); };
    auto submit = [](LockProtocolTest &) {
        EXPECT_EQ(QXIPCLSubmitEvent("MSG1", "text", nullptr), STATUS_OK);
    };
    const Row rows[] = {
        {"QXIPCLSubmitSingle: one lookup", 1,
         [](LockProtocolTest &) { EXPECT_EQ(QXIPCLSubmitSingle(nullptr), STATUS_OK); }, 1, 0, 0,
         1},
        {"QXIPCLAllocDataEvent: one lookup", 1,
         [](LockProtocolTest &) { EXPECT_EQ(QXIPCLAllocDataEvent(nullptr), nullptr); }, 1, 0, 0,
         1},
        {"QXIPCLFreeGeneric: one lookup", 1,
         [](LockProtocolTest &t) { QXIPCLFreeGeneric(t.a.allocBlock(4)); }, 1, 0, 0, 1},
        {"QXIPCLSubmitEvent: its two lookups, none around the data manager calls", 1, submit, 2,
         0, 0, 3},
        {"QXIPCLSubmitEvent with two registrations: still two lookups", 2, submit, 2, 0, 0, 3},
        {"printf-style submission: the two lookups of QXIPCLSubmitEvent", 1,
         [](LockProtocolTest &) {
             EXPECT_EQ(QXIPCLSubmitEventPrintfStyle("MSG1", nullptr, nullptr, "%d %s", 7, "x"),
                       STATUS_OK);
         },
         2, 0, 0, 3},
        {"a lookup with no registry takes no lock", 0,
         [](LockProtocolTest &) {
             EXPECT_EQ(QXIPCLSubmitEvent("MSG1", nullptr, nullptr), STATUS_FAILED);
             EXPECT_EQ(QXIPCLSubmitSingle(nullptr), STATUS_FAILED);
         },
         0, 0, 0, 0},
        {"a first attach whose entry is not available creates the registry, unlocked; a "
         "lookup then locks once and finds nothing",
         0,
         [](LockProtocolTest &t) {
             QXSuptTestFailNth(QXSUPT_FN_LIST_ENTRY_ALLOC, 1);
             EXPECT_EQ(QXIPCLAttach(t.a.entry()), 0u);
             EXPECT_EQ(QXIPCLSubmitSingle(nullptr), STATUS_FAILED);
         },
         1, 1, 0, 0},
        {"the first attach creates the mutex and locks it once", 0, attachA, 1, 1, 0, 0},
        {"an attach to a present registry", 1, attachB, 1, 0, 0, 0},
        {"a second registration of the same entry", 1, attachA, 1, 0, 0, 0},
        {"an attach of NULL touches nothing", 1,
         [](LockProtocolTest &) { EXPECT_EQ(QXIPCLAttach(nullptr), 1u); }, 0, 0, 0, 0},
        {"an attach whose entry is not available fails before locking", 1,
         [](LockProtocolTest &t) {
             QXSuptTestFailNth(QXSUPT_FN_LIST_ENTRY_ALLOC, 1);
             EXPECT_EQ(QXIPCLAttach(t.b.entry()), 0u);
         },
         0, 0, 0, 0},
        {"a detach that leaves a registration", 2, detachA, 1, 0, 0, 0},
        {"a detach of an entry not registered", 1, detachB, 1, 0, 0, 0},
        {"the emptying detach destroys the mutex after unlocking it", 1, detachA, 1, 0, 1, 0},
        {"a detach with no registry", 0, detachA, 0, 0, 0, 0},
        {"RVLOGCMNSubmitEvent goes through the binding and takes no registry lock", 1,
         [](LockProtocolTest &t) {
             ASSERT_EQ(PopDPDMDAttach(t.a.entry()), 1u);
             EXPECT_EQ(RVLOGCMNSubmitEvent("MSG1", "text", nullptr), STATUS_OK);
             PopDPDMDDetach();
         },
         0, 0, 0, 3},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        for (int i = 0; i < row.registrations; ++i) {
            ASSERT_EQ(QXIPCLAttach(a.entry()), 1u);
        }
        serveEventLog(a, {kEventLogOID});
        capturePassThru(a, &sent);
        a.clearCalls();
        b.clearCalls();
        QXSuptTestReset();

        row.op(*this);

        EXPECT_EQ(QXSuptTestCalls(QXSUPT_FN_MUTEX_LOCK), row.locks);
        EXPECT_EQ(QXSuptTestCalls(QXSUPT_FN_MUTEX_UNLOCK), row.locks);
        EXPECT_EQ(QXSuptTestCalls(QXSUPT_FN_MUTEX_CREATE), row.creates);
        EXPECT_EQ(QXSuptTestCalls(QXSUPT_FN_MUTEX_DESTROY), row.destroys);
        EXPECT_EQ(QXSuptTestMutexesHeld(), 0u) << "a mutex is still held after the call";
        EXPECT_EQ(a.callCount() + b.callCount(), row.dmCalls);
        expectNoMutexHeldInCalls();

        drainRegistry();
        // A mutex destroyed while locked is not released by the stand-in.
        EXPECT_EQ(QXSuptTestLiveMutexes(), mutexesBefore_);
    }
}

// The data manager's view of a held mutex is real: a call made while the
// caller holds the registry mutex itself is recorded as such.
TEST_F(LockProtocolTest, DataManagerSeesAMutexTheCallerHolds)
{
    ASSERT_EQ(QXIPCLAttach(a.entry()), 1u);
    void *other = SMMutexCreate(0);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(SMMutexLock(other, -1), 0);
    EXPECT_EQ(QXIPCLSubmitSingle(nullptr), STATUS_OK);
    ASSERT_EQ(SMMutexUnLock(other), 0);
    EXPECT_EQ(SMMutexDestroy(other), 0);
    std::vector<DMCall> calls = a.callsOf(slots::DESubmitSingle);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].suptMutexesHeld, 1u);
    QXIPCLDetach(a.entry());
}

}  // namespace
}  // namespace qxtest
