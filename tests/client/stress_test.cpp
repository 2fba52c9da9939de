// Many threads attaching, submitting and detaching at once, so that the
// registry is created and torn down over and over while other threads look
// up the current entry.  Every event must reach a data manager exactly once,
// no registration may be lost, and nothing may be left behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client_support.h"

namespace qxtest {
namespace {

// Bounded in count, not in time; the emulated 32-bit target runs fewer
// rounds of the same test.
#if UINTPTR_MAX == 0xFFFFFFFFu
constexpr int kRounds = 1000;
#else
constexpr int kRounds = 3000;
#endif
constexpr int kAgents = 6;      // each registers its own data manager
constexpr int kBystanders = 2;  // submit without registering anything

// The text or the message arguments an event carries, as one key.
std::string keyOf(const LogEvent &e)
{
    std::string key;
    for (const Item &it : e.items) {
        if (it.tag == QX_TAG_MESSAGE_TEXT && !it.value.empty()) {
            key += "T:" + std::string(it.value.begin(), it.value.end() - 1);
        } else if (it.tag == QX_TAG_MSG_ARGS) {
            key += "P:";
            for (uint8_t c : it.value) {
                key += c == 0 ? ',' : static_cast<char>(c);
            }
        }
    }
    return key;
}

class Ledger {
public:
    void seen(const std::string &key)
    {
        std::lock_guard<std::mutex> lock(mu_);
        ++counts_[key];
    }
    std::map<std::string, int> counts() const
    {
        std::lock_guard<std::mutex> lock(mu_);
        return counts_;
    }

private:
    mutable std::mutex mu_;
    std::map<std::string, int> counts_;
};

void serveAndRecord(RecordingDM &dm, Ledger *ledger)
{
    serveEventLog(dm, {0x240});
    dm.setHandler(slots::PassThruObjByReq, [ledger](const DMCall &c) {
        ledger->seen(keyOf(readLogEvent(copyPassThru(c).request)));
        return toWord(STATUS_OK);
    });
    dm.setResult(slots::DESubmitSingle, 0x5B);
}

using StressTest = ClientTest;

TEST_F(StressTest, ConcurrentAttachSubmitDetachLosesNothing)
{
    Ledger ledger;
    std::vector<std::unique_ptr<RecordingDM>> dms;
    for (int t = 0; t < kAgents; ++t) {
        dms.push_back(std::make_unique<RecordingDM>());
        serveAndRecord(*dms.back(), &ledger);
    }

    struct Tally {
        int attachFailed = 0, submitFailed = 0, forwardFailed = 0, detachFailed = 0;
        std::vector<std::string> sentKeys;
    };
    std::vector<Tally> tallies(kAgents + kBystanders);
    std::latch start(kAgents + kBystanders);

    auto agent = [&](int t) {
        Tally &tally = tallies[t];
        DPDMDE *mine = dms[t]->entry();
        start.arrive_and_wait();
        for (int i = 0; i < kRounds; ++i) {
            if (QXIPCLAttach(mine) != 1) {
                ++tally.attachFailed;
                continue;
            }
            // While this registration is present there is a current entry.
            int32_t rc;
            if (i % 2 == 0) {
                std::string text = "a" + std::to_string(t) + "." + std::to_string(i);
                rc = QXIPCLSubmitEvent("STR1", text.c_str(), nullptr);
                tally.sentKeys.push_back("T:" + text);
            } else {
                rc = QXIPCLSubmitEventPrintfStyle("STR1", nullptr, nullptr, "%d.%u", t, i);
                tally.sentKeys.push_back("P:" + std::to_string(t) + "," + std::to_string(i) +
                                         ",,");
            }
            tally.submitFailed += rc != STATUS_OK;
            tally.forwardFailed += QXIPCLSubmitSingle(nullptr) != 0x5B;
            tally.detachFailed += QXIPCLDetach(mine) != 1;
        }
    };
    auto bystander = [&](int t) {
        Tally &tally = tallies[t];
        start.arrive_and_wait();
        for (int i = 0; i < kRounds; ++i) {
            std::string text = "b" + std::to_string(t) + "." + std::to_string(i);
            int32_t rc = QXIPCLSubmitEvent("STR2", text.c_str(), nullptr);
            if (rc == STATUS_OK) {
                tally.sentKeys.push_back("T:" + text);
            } else {
                tally.submitFailed += rc != STATUS_FAILED;  // no entry at that moment is fine
            }
        }
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < kAgents; ++t) {
        threads.emplace_back(agent, t);
    }
    for (int t = kAgents; t < kAgents + kBystanders; ++t) {
        threads.emplace_back(bystander, t);
    }
    for (std::thread &th : threads) {
        th.join();
    }

    std::map<std::string, int> expected;
    size_t sentCount = 0;
    for (int t = 0; t < kAgents + kBystanders; ++t) {
        SCOPED_TRACE("thread " + std::to_string(t));
        EXPECT_EQ(tallies[t].attachFailed, 0);
        EXPECT_EQ(tallies[t].submitFailed, 0);
        EXPECT_EQ(tallies[t].forwardFailed, 0);
        EXPECT_EQ(tallies[t].detachFailed, 0);
        for (const std::string &k : tallies[t].sentKeys) {
            ++expected[k];
        }
        sentCount += tallies[t].sentKeys.size();
    }
    EXPECT_GE(sentCount, static_cast<size_t>(kAgents * kRounds));
    EXPECT_EQ(expected.size(), sentCount) << "every event has a key of its own";
    EXPECT_EQ(ledger.counts(), expected) << "an event was lost, doubled or garbled";
    EXPECT_TRUE(registryAbsent());
    for (auto &dm : dms) {
        EXPECT_EQ(dm->liveBlocks(), 0u);
        EXPECT_TRUE(dm->foreignFrees().empty());
        size_t heldAcross = 0;
        for (const DMCall &c : dm->calls()) {
            heldAcross += c.suptMutexesHeld != 0;
        }
        EXPECT_EQ(heldAcross, 0u) << "a support mutex was held while the data manager ran";
    }
}

}  // namespace
}  // namespace qxtest
