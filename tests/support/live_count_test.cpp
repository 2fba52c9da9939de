// The test build's live counts are kept per thread stripe and summed when
// asked: blocks and mutexes taken in many threads and given back in
// another must still add up exactly.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "qxsupt.h"
#include "qxsupt_testctl.h"

namespace {

TEST(LiveCount, SumsOverThreads)
{
    constexpr int kThreads = 8;
    constexpr int kBlocks = 100;
    const int32_t blocks = QXSuptTestLiveBlocks();
    const int32_t mutexes = QXSuptTestLiveMutexes();
    std::vector<std::vector<void *>> held(kThreads);
    std::vector<void *> locks(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kBlocks; ++i) {
                held[t].push_back(SMAllocMem(16));
            }
            locks[t] = SMMutexCreate(0);
        });
    }
    for (std::thread &th : threads) {
        th.join();
    }
    EXPECT_EQ(QXSuptTestLiveBlocks(), blocks + kThreads * kBlocks);
    EXPECT_EQ(QXSuptTestLiveMutexes(), mutexes + kThreads);
    // Released by this thread, which counted none of them.
    for (int t = 0; t < kThreads; ++t) {
        for (void *p : held[t]) {
            ASSERT_NE(p, nullptr);
            SMFreeMem(p);
        }
        ASSERT_NE(locks[t], nullptr);
        EXPECT_EQ(SMMutexDestroy(locks[t]), 0);
    }
    EXPECT_EQ(QXSuptTestLiveBlocks(), blocks);
    EXPECT_EQ(QXSuptTestLiveMutexes(), mutexes);
}

}  // namespace
