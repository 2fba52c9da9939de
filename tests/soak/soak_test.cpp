// Soak: a few hundred thousand events from 8 threads, plain and
// printf-style, while 3 other threads attach and detach entries of their
// own behind the one that stays current, keeping pace with the events.  At the end every event must have
// reached the current entry's data manager exactly once, with the bytes
// the submitters sent, the other entries must have seen nothing, and the
// support library's live blocks and mutexes must be back where they
// started.
//
// The number of events is QXTEST_SOAK_EVENTS (default 320000), so slow
// runs (under valgrind or the emulator) can take fewer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bytes.h"
#include "qxipcl.h"
#include "qxsupt_testctl.h"

namespace {

constexpr int kSubmitters = 8;
constexpr int kChurners = 3;
constexpr OID kEventLog = 0x51;
// A churner attaches and detaches once per this many events submitted, so
// that churn keeps pace with the submitters on any scheduler (valgrind
// runs one thread at a time) instead of starving them.
constexpr uint32_t kEventsPerChurn = 4;

uint32_t eventsPerThread()
{
    const char *env = getenv("QXTEST_SOAK_EVENTS");
    long total = env != nullptr ? strtol(env, nullptr, 10) : 320000;
    return static_cast<uint32_t>(total > kSubmitters ? total / kSubmitters : 1);
}

// A data manager that serves one event-log object and keeps a ledger of
// the events it receives, keyed by (thread, sequence number).  A table
// function knows its data manager only by its table, so there is one
// table per instance, found through the static list below.
class LedgerDM {
public:
    LedgerDM(int index, uint32_t perThread) : perThread_(perThread)
    {
        memset(&table_, 0, sizeof table_);
        table_.ListChildOIDByType = &listChild;
        table_.FreeGeneric = &freeGeneric;
        table_.PassThruObjByReq = index == 0 ? &passThru0 : &passThruOther;
        entry_.pDPDMDTable = &table_;
        seen_ = std::make_unique<std::atomic<uint8_t>[]>(kSubmitters * perThread);
        for (size_t i = 0; i < kSubmitters * static_cast<size_t>(perThread); ++i) {
            seen_[i].store(0, std::memory_order_relaxed);
        }
        if (index == 0) {
            g_main = this;
        }
    }
    ~LedgerDM()
    {
        if (g_main == this) {
            g_main = nullptr;
        }
    }

    DPDMDE *entry() { return &entry_; }
    uint32_t bytes() const { return bytes_.load(); }
    uint32_t events() const { return events_.load(); }
    uint32_t unreadable() const { return unreadable_.load(); }
    uint8_t seen(int thread, uint32_t seq) const { return seen_[thread * perThread_ + seq].load(); }
    static uint32_t otherPassThrus() { return g_other.load(); }
    static int32_t liveLists() { return g_lists.load(); }

private:
    static ObjList *listChild(const OID *pOID, uint32_t type)
    {
        if (qx::load<OID>(pOID) != MAIN_CHASSIS_OID || type != OBJ_TYPE_EVENT_LOG) {
            return nullptr;
        }
        auto *p = static_cast<uint8_t *>(malloc(8));
        if (p == nullptr) {
            return nullptr;
        }
        qx::store<uint32_t>(p, 1);
        qx::store<OID>(p + 4, kEventLog);
        g_lists.fetch_add(1);
        return reinterpret_cast<ObjList *>(p);
    }
    static void freeGeneric(void *p)
    {
        g_lists.fetch_sub(1);
        free(p);
    }
    static int32_t passThru0(void *req, uint32_t len, void *, uint32_t, uint32_t *)
    {
        return g_main->record(static_cast<const uint8_t *>(req), len);
    }
    static int32_t passThruOther(void *, uint32_t, void *, uint32_t, uint32_t *)
    {
        g_other.fetch_add(1);
        return STATUS_OK;
    }

    // The key of an event: its text "s<thread>-<seq>", or its two
    // message arguments "<thread>" and "<seq>".
    int32_t record(const uint8_t *req, uint32_t len)
    {
        bytes_.fetch_add(len);
        events_.fetch_add(1);
        int thread = -1;
        long seq = -1;
        const uint8_t *sleh = req + 12;
        if (len >= 32 && qx::load<OID>(req) == kEventLog && sleh[10] == 1) {
            const uint8_t *item = sleh + 20;
            uint16_t itemLen = qx::load<uint16_t>(item + 1);
            std::string value(reinterpret_cast<const char *>(item + 3), itemLen);
            if (32u + 3u + itemLen == len) {
                if (item[0] == QX_TAG_MESSAGE_TEXT) {
                    sscanf(value.c_str(), "s%d-%ld", &thread, &seq);
                } else if (item[0] == QX_TAG_MSG_ARGS) {
                    thread = atoi(value.c_str());
                    seq = atol(value.c_str() + strlen(value.c_str()) + 1);
                }
            }
        }
        if (thread < 0 || thread >= kSubmitters || seq < 0 || static_cast<uint32_t>(seq) >= perThread_) {
            unreadable_.fetch_add(1);
        } else {
            seen_[thread * perThread_ + static_cast<uint32_t>(seq)].fetch_add(1);
        }
        return STATUS_OK;
    }

    static inline LedgerDM *g_main = nullptr;
    static inline std::atomic<uint32_t> g_other{0};
    static inline std::atomic<int32_t> g_lists{0};
    DPDMDTable table_;
    DPDMDE entry_;
    uint32_t perThread_;
    std::unique_ptr<std::atomic<uint8_t>[]> seen_;
    std::atomic<uint32_t> bytes_{0};
    std::atomic<uint32_t> events_{0};
    std::atomic<uint32_t> unreadable_{0};
};

TEST(Soak, EveryEventArrivesOnceWhileEntriesComeAndGo)
{
    const uint32_t perThread = eventsPerThread();
    QXSuptTestReset();
    const int32_t blocksBefore = QXSuptTestLiveBlocks();
    const int32_t mutexesBefore = QXSuptTestLiveMutexes();

    LedgerDM current(0, perThread);
    ASSERT_EQ(QXIPCLAttach(current.entry()), 1u);

    std::atomic<int> running{kSubmitters};
    std::atomic<uint32_t> sentBytes{0};
    std::atomic<uint32_t> failures{0};
    std::atomic<uint32_t> churns{0};
    std::atomic<uint32_t> submitted{0};
    auto start = std::chrono::steady_clock::now();

    std::vector<std::thread> threads;
    for (int t = 0; t < kSubmitters; ++t) {
        threads.emplace_back([&, t] {
            uint32_t bytes = 0;
            char text[32];
            for (uint32_t i = 0; i < perThread; ++i) {
                int32_t st;
                if (i % 2 == 0) {
                    int n = snprintf(text, sizeof text, "s%d-%u", t, i);
                    st = QXIPCLSubmitEvent("SOAK1", text, nullptr);
                    bytes += 32 + 3 + static_cast<uint32_t>(n) + 1;
                } else {
                    // Two arguments and the closing NUL.
                    int n = snprintf(text, sizeof text, "%d%u", t, i);
                    st = QXIPCLSubmitEventPrintfStyle("SOAK2", nullptr, nullptr, "%d-%u", t, i);
                    bytes += 32 + 3 + static_cast<uint32_t>(n) + 3;
                }
                if (st != STATUS_OK) {
                    failures.fetch_add(1);
                }
                submitted.fetch_add(1, std::memory_order_relaxed);
            }
            sentBytes.fetch_add(bytes);
            running.fetch_sub(1);
        });
    }
    for (int c = 0; c < kChurners; ++c) {
        threads.emplace_back([&, c] {
            LedgerDM other(c + 1, 1);
            // The first pair goes at once, however far the submitters are.
            uint32_t last = 0;
            for (bool first = true; first || running.load() > 0; first = false) {
                uint32_t now = submitted.load(std::memory_order_relaxed);
                if (!first && now - last < kEventsPerChurn) {
                    std::this_thread::yield();
                    continue;
                }
                last = now;
                // Attach may fail only for want of memory, which does
                // not happen here; detach always succeeds.
                if (QXIPCLAttach(other.entry()) != 1u) {
                    failures.fetch_add(1);
                }
                QXIPCLDetach(other.entry());
                churns.fetch_add(1);
            }
        });
    }
    for (std::thread &th : threads) {
        th.join();
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    EXPECT_EQ(failures.load(), 0u);
    EXPECT_EQ(current.unreadable(), 0u);
    EXPECT_EQ(current.events(), static_cast<uint32_t>(kSubmitters) * perThread);
    EXPECT_EQ(current.bytes(), sentBytes.load());
    uint64_t lost = 0, doubled = 0;
    for (int t = 0; t < kSubmitters; ++t) {
        for (uint32_t i = 0; i < perThread; ++i) {
            uint8_t n = current.seen(t, i);
            lost += n == 0;
            doubled += n > 1;
        }
    }
    EXPECT_EQ(lost, 0u) << "events that never arrived";
    EXPECT_EQ(doubled, 0u) << "events that arrived more than once";
    EXPECT_EQ(LedgerDM::otherPassThrus(), 0u) << "only the current entry is used";
    EXPECT_GT(churns.load(), 0u);

    ASSERT_EQ(QXIPCLDetach(current.entry()), 1u);
    EXPECT_EQ(pgDPDMDESL, nullptr);
    EXPECT_EQ(pgDPDMDESLLock, nullptr);
    EXPECT_EQ(listCount, 0u);
    EXPECT_EQ(LedgerDM::liveLists(), 0);
    EXPECT_EQ(QXSuptTestLiveBlocks(), blocksBefore);
    EXPECT_EQ(QXSuptTestLiveMutexes(), mutexesBefore);
    printf("soak: %llu events, %llu bytes from %d threads, %llu attach/detach pairs, %.2f s\n",
           static_cast<unsigned long long>(current.events()),
           static_cast<unsigned long long>(current.bytes()), kSubmitters,
           static_cast<unsigned long long>(churns.load()), seconds);
}

}  // namespace
