// The forwarder against a real collector: Debian's rsyslog with its RELP,
// TCP and TLS inputs, started on 127.0.0.1 with a configuration of this
// test's own (in a temporary folder; no system configuration).  Over RELP
// the collector stops answering and dies while entries are in flight, and
// comes back: every entry arrives, and only what was in flight when the
// collector died may arrive twice.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "collector.h"
#include "forwarder.h"
#include "memory_log.h"
#include "temp_dir.h"
#include "test_certificates.h"

namespace {

using namespace qx::kit::forward;
using namespace std::chrono_literals;
using qxtest::Collector;
using qxtest::eventually;
using qxtest::Log;

// A test with a collector: skipped where rsyslogd is not installed; the
// collector's configuration, logs and output in a folder of the test's own.
class ForwardToRsyslog : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string why = qxtest::rsyslogMissing(); !why.empty()) {
            GTEST_SKIP() << why;
        }
        ASSERT_FALSE(dir_.path().empty());
    }
    qxtest::TempDir dir_{"qx-forward"};
};

TEST_F(ForwardToRsyslog, RelpAcrossCollectorAndDaemonRestarts)
{
    Collector rsyslog(dir_.path(), "imrelp");
    ASSERT_GT(rsyslog.port(), 0);

    ::qx::kit::forward::Collector target;
    std::string why;
    ASSERT_TRUE(parseCollector("relp://127.0.0.1:" + std::to_string(rsyslog.port()), target, why)) << why;

    Log log;
    constexpr uint64_t kFirst = 300, kSecond = 600, kThird = 800;
    log.append(100);
    auto fwd = std::make_unique<Forwarder>(target, log.source(), "testhost");
    fwd->start();
    // The collector is not up yet: nothing is taken, the failure is told.
    ASSERT_TRUE(eventually([&] { return !fwd->lastError().empty(); }));
    EXPECT_EQ(fwd->taken(), 0u);

    ASSERT_TRUE(rsyslog.start());
    // Entries keep coming while the collector goes down and comes back.
    std::thread producer([&] {
        for (uint64_t s = 101; s <= kFirst; ++s) {
            log.append(s);
            fwd->notify();
            if (s % 50 == 0) {
                std::this_thread::sleep_for(10ms);
            }
        }
    });
    const bool half = eventually([&] { return fwd->taken() >= kFirst / 2; });
    // The collector stops answering, then dies with what it had not read:
    // the entries in flight were never acknowledged.
    rsyslog.signal(SIGSTOP);
    producer.join();
    ASSERT_TRUE(half);
    log.append(kSecond);
    fwd->notify();
    ASSERT_TRUE(eventually([&] { return fwd->sent() > fwd->taken(); })) << "entries in flight";
    const uint64_t takenWhenDown = fwd->taken();
    rsyslog.signal(SIGKILL);
    ASSERT_TRUE(eventually([&] { return !fwd->lastError().empty(); })) << "the outage is noticed";
    // In flight when the collector died: sent, not known taken.  It may
    // have taken one of them without its acknowledgement getting out (it
    // stopped between the two), and then takes it again: only these may
    // come twice.
    const uint64_t inFlightAfter = fwd->taken(), inFlightUpTo = fwd->sent();
    EXPECT_LE(inFlightUpTo - inFlightAfter, static_cast<uint64_t>(kRelpWindow));
    ASSERT_TRUE(rsyslog.start()) << rsyslog.log();
    ASSERT_TRUE(eventually([&] { return fwd->taken() == kSecond; })) << fwd->taken();
    EXPECT_LT(takenWhenDown, kSecond);

    // The daemon stops and starts again: it resumes after the cursor.
    fwd->stop();
    EXPECT_EQ(log.cursor.load(), kSecond);
    fwd = std::make_unique<Forwarder>(target, log.source(), "testhost");
    log.append(kThird);
    fwd->start();
    ASSERT_TRUE(eventually([&] { return fwd->taken() == kThird; })) << fwd->taken();
    fwd->stop();
    rsyslog.stop();

    const std::map<uint64_t, int> seen = rsyslog.received();
    uint64_t missing = 0, doubled = 0;
    for (uint64_t s = 1; s <= kThird; ++s) {
        const auto it = seen.find(s);
        const int n = it == seen.end() ? 0 : it->second;
        missing += n == 0;
        doubled += n > 1;
        EXPECT_TRUE(n < 2 || (n == 2 && s > inFlightAfter && s <= inFlightUpTo))
            << "entry " << s << " came " << n << " times; in flight when the collector died: "
            << inFlightAfter + 1 << " to " << inFlightUpTo;
    }
    EXPECT_EQ(seen.size(), kThird);
    EXPECT_EQ(missing, 0u);
    std::printf("rsyslog took %zu distinct entries (%llu missing, %llu twice); %llu taken when "
                "it went down, %llu to %llu in flight when it died\n",
                seen.size(), static_cast<unsigned long long>(missing),
                static_cast<unsigned long long>(doubled),
                static_cast<unsigned long long>(takenWhenDown),
                static_cast<unsigned long long>(inFlightAfter + 1),
                static_cast<unsigned long long>(inFlightUpTo));
    // What the collector made of one message.
    EXPECT_EQ(rsyslog.firstLine(),
              "ticker 77 Qx.1.0.Tick [qxipcl@32473 seq=\"1\" messageId=\"Qx.1.0.Tick\" severity=\"OK\" arg1=\"1\"]");
}

TEST_F(ForwardToRsyslog, TcpOctetCounted)
{
    Collector rsyslog(dir_.path(), "imtcp");
    ASSERT_TRUE(rsyslog.start());
    ::qx::kit::forward::Collector target;
    std::string why;
    ASSERT_TRUE(parseCollector("tcp://127.0.0.1:" + std::to_string(rsyslog.port()), target, why)) << why;
    Log log;
    log.append(300);
    Forwarder fwd(target, log.source(), "testhost");
    fwd.start();
    ASSERT_TRUE(eventually([&] { return fwd.taken() == 300; })) << fwd.taken();
    ASSERT_TRUE(eventually([&] { return rsyslog.received().size() == 300; }));
    fwd.stop();
    rsyslog.stop();
    const std::map<uint64_t, int> seen = rsyslog.received();
    EXPECT_EQ(seen.size(), 300u);
    for (const auto &[seq, n] : seen) {
        EXPECT_EQ(n, 1) << seq;
    }
    EXPECT_EQ(log.cursor.load(), 300u);
}

TEST_F(ForwardToRsyslog, TlsChecksTheCollector)
{
    const std::string &dir = dir_.path();
    ASSERT_TRUE(qxtest::makeCertificates(dir));
    Collector rsyslog(dir, "imtcp", dir);
    ASSERT_TRUE(rsyslog.start());
    const std::string port = std::to_string(rsyslog.port());

    const struct {
        const char *why;
        std::string url, ca;
        const char *refusal;  // a fragment of the failure, or nullptr when taken
    } rows[] = {
        {"a CA that did not sign the collector's certificate", "tls://127.0.0.1:" + port,
         dir + "/other.pem", "certificate"},
        {"a name the certificate does not carry", "tls://localhost:" + port, dir + "/ca.pem",
         "certificate"},
        {"an unreadable CA file", "tls://127.0.0.1:" + port, dir + "/missing.pem", "CA certificates"},
        {"the collector's own CA and address", "tls://127.0.0.1:" + port, dir + "/ca.pem", nullptr},
    };
    Log log;
    log.append(50);
    for (const auto &r : rows) {
        SCOPED_TRACE(r.why);
        ::qx::kit::forward::Collector target;
        target.caFile = r.ca;
        std::string why;
        ASSERT_TRUE(parseCollector(r.url, target, why)) << why;
        EXPECT_EQ(target.caFile, r.ca);
        Forwarder fwd(target, log.source(), "testhost");
        fwd.start();
        if (r.refusal != nullptr) {
            ASSERT_TRUE(eventually([&] { return !fwd.lastError().empty(); }));
            EXPECT_NE(fwd.lastError().find(r.refusal), std::string::npos) << fwd.lastError();
            EXPECT_EQ(fwd.sent(), 0u);
        } else {
            ASSERT_TRUE(eventually([&] { return fwd.taken() == 50; })) << fwd.lastError();
            ASSERT_TRUE(eventually([&] { return rsyslog.received().size() == 50; }));
        }
        fwd.stop();
    }
    rsyslog.stop();
    const std::map<uint64_t, int> seen = rsyslog.received();
    EXPECT_EQ(seen.size(), 50u);
    for (const auto &[seq, n] : seen) {
        EXPECT_EQ(n, 1) << seq;
    }
}

TEST(CollectorUrl, ReadOrRefused)
{
    const struct {
        const char *url;
        bool ok;
        const char *host, *port;
    } rows[] = {
        {"relp://127.0.0.1:2514", true, "127.0.0.1", "2514"},
        {"tcp://collector.example-1:514", true, "collector.example-1", "514"},
        {"tcp://[::1]:6514", true, "::1", "6514"},
        {"tls://collector:6514", true, "collector", "6514"},
        {"udp://127.0.0.1:514", false, "", ""},
        {"tcp://127.0.0.1", false, "", ""},
        {"tcp://:514", false, "", ""},
        {"tcp://127.0.0.1:0", false, "", ""},
        {"tcp://127.0.0.1:65536", false, "", ""},
        {"tcp://127.0.0.1:5x4", false, "", ""},
        {"tcp://user@127.0.0.1:514", false, "", ""},
        {"tcp://[::1:514", false, "", ""},
        {"tcp://a/b:514", false, "", ""},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.url);
        ::qx::kit::forward::Collector c;
        std::string why;
        ASSERT_EQ(parseCollector(r.url, c, why), r.ok) << why;
        if (r.ok) {
            EXPECT_EQ(c.host, r.host);
            EXPECT_EQ(c.port, r.port);
        } else {
            EXPECT_FALSE(why.empty());
        }
    }
}

}  // namespace
