// The listener side of EventSource: every committed entry reaches every
// listener once, in commit order, and none after unsubscribe returns, also
// while another thread is committing.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "memory_source.h"

namespace {

using qx::kit::eventlog::StoredEvent;
using qx::redfish::test::MemorySource;

TEST(EventSourceListeners, EachListenerSeesEveryCommitInOrder)
{
    MemorySource src;
    src.append({1});  // before subscribing: not seen
    std::vector<uint64_t> a, b;
    const uint64_t ta = src.subscribe([&](const StoredEvent &e) { a.push_back(e.seq); });
    const uint64_t tb = src.subscribe([&](const StoredEvent &e) { b.push_back(e.seq); });
    EXPECT_NE(ta, 0u);
    EXPECT_NE(ta, tb);
    src.append({2});
    src.append({3});
    src.unsubscribe(ta);
    src.append({4});
    EXPECT_EQ(a, (std::vector<uint64_t>{2, 3}));
    EXPECT_EQ(b, (std::vector<uint64_t>{2, 3, 4}));
    src.unsubscribe(tb);
    src.unsubscribe(tb);  // twice: harmless
}

TEST(EventSourceListeners, NoCallAfterUnsubscribeWhileCommitsRun)
{
    MemorySource src(16);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        while (!stop) {
            src.append({0});
        }
    });
    for (int round = 0; round < 200; ++round) {
        std::atomic<bool> gone{false};
        std::atomic<int> lateCalls{0};
        const uint64_t t = src.subscribe([&](const StoredEvent &) {
            if (gone) {
                ++lateCalls;
            }
        });
        std::this_thread::yield();
        src.unsubscribe(t);
        gone = true;
        std::this_thread::yield();
        ASSERT_EQ(lateCalls.load(), 0) << "round " << round;
    }
    stop = true;
    writer.join();
}

}  // namespace
