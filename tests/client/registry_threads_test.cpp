// The registry with another thread inside a registry call: attaches and
// detaches that leave the registry present do not wait for a lookup in
// progress, and a fork at that moment leaves the child a registry it can
// use.
//
// The test holds pgDPDMDESLLock itself, so that the other thread's call
// stops inside the registry, at that mutex; the support library's count of
// SMMutexLock calls shows when it got there.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "client_support.h"
#include "forked_child.h"

namespace qxtest {
namespace {

constexpr int32_t kSubmitAnswer = 0x5B;

int32_t answerSubmit(DPDMDE *, void *) { return kSubmitAnswer; }

// Plain entries over one constant table: nothing in them takes a lock, so
// a forked child may call them.
DPDMDTable makeTable()
{
    DPDMDTable t = {};
    t.DESubmitSingle = answerSubmit;
    return t;
}
const DPDMDTable g_table = makeTable();
DPDMDE g_entries[3] = {{&g_table}, {&g_table}, {&g_table}};

// Waits up to the given time for cond; false when it never held.
template <typename Cond>
bool within(std::chrono::milliseconds limit, Cond cond)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

uint32_t locksSoFar() { return QXSuptTestCalls(QXSUPT_FN_MUTEX_LOCK); }

// Holds pgDPDMDESLLock and starts op on a thread of its own, which stops
// at that mutex inside its registry call; release() lets it go on.
class HeldRegistry {
public:
    explicit HeldRegistry(std::function<void()> op) : hLock_(pgDPDMDESLLock)
    {
        const uint32_t before = locksSoFar();
        SMMutexLock(hLock_, -1);
        inside_ = std::thread(std::move(op));
        reached_ = within(std::chrono::seconds(10), [&] { return locksSoFar() == before + 2; });
    }
    ~HeldRegistry() { release(); }
    HeldRegistry(const HeldRegistry &) = delete;
    HeldRegistry &operator=(const HeldRegistry &) = delete;

    // Whether the thread got to the mutex.
    bool reached() const { return reached_; }

    void release()
    {
        if (inside_.joinable()) {
            SMMutexUnLock(hLock_);
            inside_.join();
        }
    }

private:
    void *hLock_;
    std::thread inside_;
    bool reached_ = false;
};

using RegistryThreadsTest = ClientTest;

TEST_F(RegistryThreadsTest, CallsThatLeaveTheRegistryPresentDoNotWaitForALookup)
{
    struct Row {
        const char *why;
        std::function<void()> op;
        int32_t countAfter;
    };
    const Row rows[] = {
        {"a detach that leaves a registration", [] { QXIPCLDetach(&g_entries[1]); }, 1},
        {"a detach of an entry not registered", [] { QXIPCLDetach(&g_entries[2]); }, 2},
        {"an attach to a present registry", [] { QXIPCLAttach(&g_entries[2]); }, 3},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        ASSERT_EQ(QXIPCLAttach(&g_entries[0]), 1u);
        ASSERT_EQ(QXIPCLAttach(&g_entries[1]), 1u);
        {
            HeldRegistry lookup([] { EXPECT_EQ(QXIPCLSubmitSingle(nullptr), kSubmitAnswer); });
            ASSERT_TRUE(lookup.reached());
            // The call gets to the registry's mutex too, while the lookup
            // is still inside.
            const uint32_t before = locksSoFar();
            std::thread other(row.op);
            EXPECT_TRUE(within(std::chrono::seconds(5), [&] { return locksSoFar() == before + 1; }))
                << "it waited for the lookup";
            lookup.release();
            other.join();
        }
        EXPECT_EQ(listCount, row.countAfter);
        EXPECT_EQ(firstRegistered(), &g_entries[0]);
        drainRegistry();
    }
}

// In a forked child: the registry answers with what is registered, empties,
// and is created and torn down again.  The exit status names the step that
// failed.
int childUsesTheRegistry()
{
    while (pgDPDMDESL != nullptr) {
        if (QXIPCLSubmitSingle(nullptr) != kSubmitAnswer) {
            return 1;
        }
        QXIPCLDetach(firstRegistered());
    }
    if (!registryAbsent() || QXIPCLAttach(&g_entries[2]) != 1) {
        return 2;
    }
    if (QXIPCLSubmitSingle(nullptr) != kSubmitAnswer) {
        return 3;
    }
    QXIPCLDetach(&g_entries[2]);
    return registryAbsent() ? 0 : 4;
}

TEST_F(RegistryThreadsTest, ForkWhileAThreadIsInsideLeavesTheChildARegistry)
{
    struct Row {
        const char *why;
        std::function<void()> op;
    };
    const Row rows[] = {
        {"a lookup inside, on the shared side",
         [] { EXPECT_EQ(QXIPCLSubmitSingle(nullptr), kSubmitAnswer); }},
        {"an emptying detach inside, on the exclusive side",
         [] { QXIPCLDetach(&g_entries[0]); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        ASSERT_EQ(QXIPCLAttach(&g_entries[0]), 1u);
        pid_t child = -1;
        {
            HeldRegistry inside(row.op);
            ASSERT_TRUE(inside.reached());
            std::thread forker([&] {
                child = forkChild();
                if (child == 0) {
                    exitForkedChild(childUsesTheRegistry());
                }
            });
            // Long enough for the fork to be under way while the call is
            // still inside.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            inside.release();
            forker.join();
        }
        ASSERT_GT(child, 0) << "fork failed";
        int status = 0;
        const bool ended = within(std::chrono::seconds(10),
                                  [&] { return waitpid(child, &status, WNOHANG) == child; });
        if (!ended) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
        if (!ended) {
            ADD_FAILURE() << "the child's registry calls hang";
        } else {
            EXPECT_TRUE(WIFEXITED(status)) << "the child ended with status " << status;
            EXPECT_EQ(WEXITSTATUS(status), 0) << "the step of the child's registry that failed";
        }
        drainRegistry();
    }
}

}  // namespace
}  // namespace qxtest
