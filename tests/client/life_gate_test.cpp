// The registry's lifetime gate on its own: shared holders run together,
// an exclusive holder runs alone, a waiting exclusive holder keeps new
// shared holders out, and a thread cancelled while it waits on either side
// leaves the gate usable.  Under ThreadSanitizer the plain counters below
// make any overlap a reported race, beside the checks of the test itself.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "client/life_gate.h"

namespace {

using qx::client::ExclusiveLife;
using qx::client::LifeGate;
using qx::client::SharedLife;

// Waits up to a generous bound for cond; false when it never held.
template <typename Cond>
bool eventually(Cond cond)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

#if UINTPTR_MAX == 0xFFFFFFFFu
constexpr int kRounds = 2000;  // the emulated 32-bit target
#else
constexpr int kRounds = 20000;
#endif

TEST(LifeGateTest, ExclusiveHolderNeverOverlapsAnyOther)
{
    // Enough readers that some share a stripe (24 threads in 64 stripes
    // meet on one with a chance of 99 %), and shared counters count past 1.
    constexpr int kReaders = 24;
    constexpr int kWriters = 2;
    static LifeGate gate;
    uint64_t x = 0, y = 0;  // changed together, only under the exclusive side
    std::atomic<int> sharedInside{0}, exclusiveInside{0};
    std::atomic<int> tornReads{0}, overlaps{0};

    std::vector<std::thread> threads;
    for (int r = 0; r < kReaders; ++r) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                SharedLife shared(gate);
                sharedInside.fetch_add(1);
                overlaps += exclusiveInside.load() != 0;
                tornReads += x != y;
                sharedInside.fetch_sub(1);
            }
        });
    }
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds / 10; ++i) {
                ExclusiveLife exclusive(gate);
                overlaps += exclusiveInside.fetch_add(1) != 0;
                overlaps += sharedInside.load() != 0;
                ++x;
                ++y;
                exclusiveInside.fetch_sub(1);
            }
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(tornReads.load(), 0);
    EXPECT_EQ(x, static_cast<uint64_t>(kWriters * (kRounds / 10)));
    EXPECT_EQ(x, y);
}

TEST(LifeGateTest, SharedHoldersRunTogether)
{
    static LifeGate gate;
    std::atomic<bool> otherInside{false};
    bool sawOther = false;
    {
        SharedLife shared(gate);
        std::thread other([&] {
            SharedLife alsoShared(gate);
            otherInside = true;
        });
        sawOther = eventually([&] { return otherInside.load(); });
        other.join();
    }
    EXPECT_TRUE(sawOther) << "a second shared holder waited for the first";
}

TEST(LifeGateTest, WaitingExclusiveHolderKeepsNewSharedHoldersOut)
{
    static LifeGate gate;
    std::atomic<int> order{0};
    int exclusiveAt = 0, sharedAt = 0;
    std::thread exclusive, lateShared;
    {
        SharedLife early(gate);
        exclusive = std::thread([&] {
            ExclusiveLife alone(gate);
            exclusiveAt = ++order;
        });
        EXPECT_TRUE(eventually([&] { return gate.exclusivePending(); }));
        lateShared = std::thread([&] {
            SharedLife late(gate);
            sharedAt = ++order;
        });
        // Neither gets in while the early holder stays.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(order.load(), 0);
    }
    exclusive.join();
    lateShared.join();
    EXPECT_EQ(exclusiveAt, 1) << "the exclusive holder came first";
    EXPECT_EQ(sharedAt, 2);
    EXPECT_FALSE(gate.exclusivePending());
}

// ---- cancellation -------------------------------------------------------

// A thread that takes one side of the gate, then goes through a
// cancellation point.  The cancellation is requested either before it
// enters (pending when it reaches the gate's wait) or while it waits.
struct GateVisitor {
    LifeGate *gate;
    bool exclusive;
    std::atomic<bool> ready{false}, go{false}, through{false};
};

void *visitGate(void *arg)
{
    auto *v = static_cast<GateVisitor *>(arg);
    int old = 0;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old);
    v->ready = true;
    while (!v->go.load()) {
        sched_yield();  // not a cancellation point
    }
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &old);  // nor is this
    if (v->exclusive) {
        v->gate->lockExclusive();
        v->gate->unlockExclusive();
    } else {
        v->gate->unlockShared(v->gate->lockShared());
    }
    v->through = true;
    pthread_testcancel();
    return nullptr;
}

TEST(LifeGateTest, ThreadCancelledWhileWaitingLeavesTheGateUsable)
{
    struct Row {
        const char *why;
        bool exclusive;      // the cancelled thread's side
        bool cancelInWait;   // requested while it waits, not before it enters
    };
    const Row rows[] = {
        {"an exclusive holder waiting for a shared holder, cancellation pending", true, false},
        {"an exclusive holder waiting for a shared holder, cancelled in its wait", true, true},
        {"a shared holder waiting for an exclusive holder, cancellation pending", false, false},
        {"a shared holder waiting for an exclusive holder, cancelled in its wait", false, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        static LifeGate gate;
        GateVisitor v{&gate, row.exclusive};
        // The side the visitor has to wait for.
        unsigned stripe = 0;
        if (row.exclusive) {
            stripe = gate.lockShared();
        } else {
            gate.lockExclusive();
        }
        pthread_t t;
        ASSERT_EQ(pthread_create(&t, nullptr, visitGate, &v), 0);
        ASSERT_TRUE(eventually([&] { return v.ready.load(); }));
        if (!row.cancelInWait) {
            ASSERT_EQ(pthread_cancel(t), 0);
        }
        v.go = true;
        if (row.exclusive) {
            ASSERT_TRUE(eventually([&] { return gate.exclusivePending(); }));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let it wait
        if (row.cancelInWait) {
            ASSERT_EQ(pthread_cancel(t), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_FALSE(v.through.load()) << "it did not wait";
        if (row.exclusive) {
            gate.unlockShared(stripe);
        } else {
            gate.unlockExclusive();
        }
        void *result = nullptr;
        ASSERT_EQ(pthread_join(t, &result), 0);
        EXPECT_EQ(result, PTHREAD_CANCELED) << "the cancellation was lost";
        EXPECT_TRUE(v.through.load()) << "it ended inside the gate";
        // Both sides can be taken again (a wedged gate hangs here).
        gate.lockExclusive();
        gate.unlockExclusive();
        gate.unlockShared(gate.lockShared());
        EXPECT_FALSE(gate.exclusivePending());
    }
}

}  // namespace
