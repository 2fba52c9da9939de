// The forwarder's RELP link against a collector of the test's own on
// 127.0.0.1 that chooses exactly which messages it acknowledges, and drops
// its session or stops listening when told: the cursor (what counts as
// taken) never passes what the collector acknowledged, however often the
// session is reestablished.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "eventually.h"
#include "forwarder.h"
#include "memory_log.h"

namespace {

using namespace qx::kit::forward;
using qxtest::eventually;
using qxtest::Log;

// A RELP collector, one session at a time: it answers "open" and "close"
// as RELP asks (the frame "TXNR COMMAND DATALEN[ DATA]\n"), and
// answers the syslog frames in order while their seq= is at most the
// limit, holding the rest until the limit is raised.
class ScriptedCollector {
public:
    explicit ScriptedCollector(uint64_t ackUpTo) : limit_(ackUpTo)
    {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (listen_ >= 0 && bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
            listen(listen_, 4) == 0 &&
            getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &len) == 0) {
            port_ = ntohs(a.sin_port);
        }
        thread_ = std::thread([this] { run(); });
    }
    ~ScriptedCollector()
    {
        done_ = true;
        thread_.join();
        closeFd(session_);
        closeFd(listen_);
    }

    int port() const { return port_; }
    void ackUpTo(uint64_t seq)
    {
        std::lock_guard<std::mutex> lock(mu_);
        limit_ = seq;
    }
    // Closes the session (the collector died); dropped() counts them.
    void drop() { dropAsked_ = true; }
    int dropped() const { return dropped_; }
    // Closes the listening socket: later connections are refused.
    void refuse() { refuseAsked_ = true; }
    bool refusing() const { return refused_; }
    // How often each seq arrived, and which were acknowledged.
    std::map<uint64_t, int> received() const
    {
        std::lock_guard<std::mutex> lock(mu_);
        return received_;
    }
    std::set<uint64_t> acknowledged() const
    {
        std::lock_guard<std::mutex> lock(mu_);
        return acked_;
    }

private:
    static void closeFd(int &fd)
    {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    }

    void run()
    {
        while (!done_) {
            if (refuseAsked_ && !refused_) {
                closeFd(listen_);
                refused_ = true;
            }
            if (dropAsked_.exchange(false) && session_ >= 0) {
                closeFd(session_);
                in_.clear();
                held_.clear();
                ++dropped_;
            }
            pollfd p{session_ >= 0 ? session_ : listen_, POLLIN, 0};
            if (p.fd < 0 || poll(&p, 1, 10) <= 0) {
                answerHeld();
                continue;
            }
            if (session_ < 0) {
                session_ = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                continue;
            }
            char buf[4096];
            const ssize_t n = read(session_, buf, sizeof buf);
            if (n <= 0) {
                closeFd(session_);
                in_.clear();
                held_.clear();
                continue;
            }
            in_.append(buf, static_cast<size_t>(n));
            while (takeFrame()) {
            }
            answerHeld();
        }
    }

    void reply(const std::string &txnr, const std::string &data)
    {
        const std::string frame = txnr + " rsp " + std::to_string(data.size()) +
                                  (data.empty() ? "" : " " + data) + "\n";
        (void)!send(session_, frame.data(), frame.size(), MSG_NOSIGNAL);
    }

    // One whole frame off in_, answered or held; false when none is whole.
    bool takeFrame()
    {
        const size_t sp1 = in_.find(' '), sp2 = sp1 == std::string::npos ? sp1 : in_.find(' ', sp1 + 1);
        if (sp2 == std::string::npos) {
            return false;
        }
        size_t at = sp2 + 1, len = 0;
        while (at < in_.size() && in_[at] >= '0' && in_[at] <= '9') {
            len = len * 10 + static_cast<size_t>(in_[at++] - '0');
        }
        const size_t dataAt = at + (len > 0 ? 1 : 0);
        if (at == in_.size() || dataAt + len >= in_.size()) {
            return false;
        }
        const std::string txnr = in_.substr(0, sp1), command = in_.substr(sp1 + 1, sp2 - sp1 - 1);
        const std::string data = in_.substr(dataAt, len);
        in_.erase(0, dataAt + len + 1);  // the trailing "\n"
        if (command == "open") {
            reply(txnr, "200 OK\nrelp_version=0\nrelp_software=qxtest\ncommands=syslog");
        } else if (command == "close") {
            reply(txnr, "");
        } else if (command == "syslog") {
            std::smatch m;
            static const std::regex seqOf(R"re(seq="([0-9]+)")re");
            const uint64_t seq = std::regex_search(data, m, seqOf) ? std::stoull(m[1]) : 0;
            std::lock_guard<std::mutex> lock(mu_);
            ++received_[seq];
            held_.emplace_back(txnr, seq);
        }
        return true;
    }

    // Answers, in order, the held frames the limit now covers.
    void answerHeld()
    {
        std::lock_guard<std::mutex> lock(mu_);
        while (session_ >= 0 && !held_.empty() && held_.front().second <= limit_) {
            reply(held_.front().first, "200 OK");
            acked_.insert(held_.front().second);
            held_.pop_front();
        }
    }

    int listen_ = -1, session_ = -1, port_ = 0;
    std::thread thread_;
    std::atomic<bool> done_{false}, dropAsked_{false}, refuseAsked_{false}, refused_{false};
    std::atomic<int> dropped_{0};
    std::string in_;  // what came of the session and is not yet a whole frame
    mutable std::mutex mu_;
    uint64_t limit_;
    std::deque<std::pair<std::string, uint64_t>> held_;  // txnr, seq
    std::map<uint64_t, int> received_;
    std::set<uint64_t> acked_;
};

Collector relpTo(const ScriptedCollector &c)
{
    Collector target;
    std::string why;
    EXPECT_TRUE(parseCollector("relp://127.0.0.1:" + std::to_string(c.port()), target, why)) << why;
    return target;
}

// librelp sends the first frame after a reconnect at once, on top of the
// window it sent again: counting on the window alone, the forwarder took
// the oldest of them as acknowledged, and a daemon stopped then kept a
// cursor past an entry no collector ever acknowledged.
TEST(ForwardOverRelp, NothingCountsAsTakenThatTheCollectorDidNotAcknowledge)
{
    constexpr uint64_t kAcked = 20, kLogged = 40;
    Log log;
    log.append(kLogged);
    ScriptedCollector first(kAcked);
    ASSERT_GT(first.port(), 0);
    auto fwd = std::make_unique<Forwarder>(relpTo(first), log.source(), "testhost");
    fwd->start();
    // The first kAcked acknowledged, then a window's worth held.  (sent()
    // and taken() are published together, after the send returned.)
    const uint64_t windowEnd = kAcked + kRelpWindow;
    ASSERT_TRUE(eventually([&] { return fwd->sent() >= windowEnd; })) << fwd->sent();
    EXPECT_EQ(fwd->taken(), kAcked);
    // The session drops with the window unanswered: the reconnect sends it
    // again and then one entry more, all held.
    first.drop();
    ASSERT_TRUE(eventually([&] { return fwd->sent() > windowEnd; })) << fwd->sent();
    EXPECT_TRUE(eventually([&] { return first.received().at(kAcked + 1) == 2; }))
        << "the window was sent again";
    EXPECT_EQ(fwd->taken(), kAcked) << "taken beyond what the collector acknowledged";
    // It drops again and stops listening; the daemon stops.
    first.refuse();
    ASSERT_TRUE(eventually([&] { return first.refusing(); }));
    first.drop();
    ASSERT_TRUE(eventually([&] { return first.dropped() == 2; }));
    fwd->stop();
    EXPECT_EQ(log.cursor.load(), kAcked);

    // The daemon starts again against a collector that acknowledges all:
    // every entry is acknowledged by one collector or the other.
    ScriptedCollector second(kLogged);
    ASSERT_GT(second.port(), 0);
    fwd = std::make_unique<Forwarder>(relpTo(second), log.source(), "testhost");
    fwd->start();
    ASSERT_TRUE(eventually([&] { return fwd->taken() == kLogged; })) << fwd->taken();
    fwd->stop();
    std::set<uint64_t> acked = first.acknowledged();
    for (uint64_t s : second.acknowledged()) {
        acked.insert(s);
    }
    for (uint64_t s = 1; s <= kLogged; ++s) {
        EXPECT_EQ(acked.count(s), 1u) << "entry " << s << " was never acknowledged";
    }
    EXPECT_EQ(second.received().begin()->first, kAcked + 1) << "resumed after the cursor";
}

}  // namespace
