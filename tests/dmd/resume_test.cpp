// Pushed subscriptions of qxipcl-dmd across its restarts: a receiver on
// 127.0.0.1 counts the EventIds it is sent while the daemon is stopped
// cleanly or killed outright in the middle of a delivery and started again
// on the same database.  Every entry arrives, the first time in order;
// after a clean stop none twice; after a SIGKILL only as the delivery
// promises: at most the entry that was on its way when the daemon was
// killed, sent again right after it (kit/dmd/cursors.h).
#include <gtest/gtest.h>
#include <signal.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "daemon_fixture.h"
#include "event_receiver.h"
#include "http_client.h"

namespace {

using namespace qx::dmd::test;

using Receiver = qx::redfish::test::EventReceiver;

// A logger process made before this process has threads (the receiver's),
// so that the child holds no half of them: each log() has it connect, log
// count events "<tag>-<k>" and disconnect; true when all were taken.
class Logger {
public:
    explicit Logger(std::string socket)
    {
        if (pipe(ask_) != 0 || pipe(told_) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(ask_[1]);
            close(told_[0]);
            int count = 0;
            while (read(ask_[0], &count, sizeof count) == sizeof count) {
                DPDMDE *e = QXDMClientConnect(socket.c_str());
                char ok = e != nullptr && QXIPCLAttach(e) == 1;
                for (int k = 0; ok && k < count; ++k) {
                    const std::string text = "logged-" + std::to_string(k);
                    ok = QXIPCLSubmitEvent("TST0001", text.c_str(), nullptr) == STATUS_OK;
                }
                if (e != nullptr) {
                    QXIPCLDetach(e);
                    QXDMClientDisconnect(e);
                }
                if (write(told_[1], &ok, 1) != 1) {
                    _exit(2);
                }
            }
            _exit(0);
        }
        close(ask_[0]);
        close(told_[1]);
    }
    ~Logger()
    {
        close(ask_[1]);
        close(told_[0]);
        if (pid_ > 0) {
            waitpid(pid_, nullptr, 0);
        }
    }
    bool log(int count)
    {
        char ok = 0;
        return pid_ > 0 && write(ask_[1], &count, sizeof count) == sizeof count &&
               read(told_[0], &ok, 1) == 1 && ok == 1;
    }

private:
    int ask_[2] = {-1, -1}, told_[2] = {-1, -1};
    pid_t pid_ = -1;
};

TEST(SubscriptionResume, EveryEntryArrivesInOrderAcrossARestartDoublesOnlyAfterAKill)
{
    const struct {
        const char *why;
        int signal;
        size_t doubles;  // at most
    } rows[] = {
        {"a clean stop", SIGTERM, 0},
        {"killed outright", SIGKILL, 1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        const qxtest::TempDir tmp("qxdmd-test");
        const std::string &dir = tmp.path();
        ASSERT_FALSE(dir.empty());
        Logger logger(dir + "/dmd.sock");
        Receiver receiver;
        {
            Daemon daemon(dir);
            ASSERT_TRUE(daemon.start({"--http", "127.0.0.1:0"}, true)) << daemon.log();
            if (daemon.log().find("built without the Redfish server") != std::string::npos) {
                GTEST_SKIP() << "qxipcl-dmd was built without its Redfish service";
            }
            uint16_t port = httpPort(daemon.log());
            ASSERT_NE(port, 0) << daemon.log();
            const std::string body = "{\"Destination\":\"" + receiver.url() + "\"}";
            const qx::redfish::test::Reply made = qx::redfish::test::exchangeRaw(
                port, "POST /redfish/v1/EventService/Subscriptions HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                      "Content-Type: application/json\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
            ASSERT_EQ(made.status, 201) << made.body;
            const std::string at = made.headers.at("location");

            ASSERT_TRUE(logger.log(300));
            // Stopped while the deliveries are under way (or just over).
            ASSERT_TRUE(eventually([&] { return receiver.ids().size() >= 30; }));
            const int killed = daemon.stop(row.signal);
            EXPECT_TRUE(row.signal == SIGKILL || (WIFEXITED(killed) && WEXITSTATUS(killed) == 0))
                << killed << daemon.log();

            ASSERT_TRUE(daemon.start({"--http", "127.0.0.1:0"}, true)) << daemon.log();
            port = httpPort(daemon.log());
            EXPECT_EQ(qx::redfish::test::get(port, at).status, 200) << "kept, under its Id";
            ASSERT_TRUE(logger.log(100));
            const size_t held = storedRequests(daemon.database()).size();
            ASSERT_EQ(held, 400u);
            ASSERT_TRUE(eventually([&] { return receiver.distinct() == held; }))
                << receiver.distinct() << " of " << held;
            const int st = daemon.stop(SIGTERM);
            EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st << daemon.log();
        }
        // In order: increasing runs, each after the first starting at or
        // before the entry after the last one received (nothing skipped).
        const std::vector<uint64_t> ids = receiver.ids();
        uint64_t newest = 0;
        size_t doubles = 0, resumptions = 0;
        for (size_t i = 0; i < ids.size(); ++i) {
            SCOPED_TRACE("the Event received as number " + std::to_string(i + 1));
            if (ids[i] <= newest) {
                ++doubles;
                if (i > 0 && ids[i] <= ids[i - 1]) {
                    ++resumptions;
                } else {
                    ASSERT_EQ(ids[i], ids[i - 1] + 1) << "in order after a resumption";
                }
            } else {
                ASSERT_EQ(ids[i], newest + 1) << "none skipped, none out of order";
                ASSERT_TRUE(i == 0 || ids[i] == ids[i - 1] + 1) << "none skipped";
                newest = ids[i];
            }
        }
        EXPECT_EQ(newest, 400u);
        EXPECT_LE(doubles, row.doubles) << "sent again: at most the one on its way at a kill";
        EXPECT_LE(resumptions, 1u);
    }
}

}  // namespace
