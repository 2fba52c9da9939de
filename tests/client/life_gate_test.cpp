// The registry's lifetime gate on its own: shared holders run together,
// an exclusive holder runs alone, and a waiting exclusive holder keeps new
// shared holders out.  Under ThreadSanitizer the plain counters below make
// any overlap a reported race, beside the checks of the test itself.
#include <gtest/gtest.h>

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
    // More readers than stripes, so that some share one.
    constexpr int kReaders = LifeGate::kStripes + 4;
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

}  // namespace
