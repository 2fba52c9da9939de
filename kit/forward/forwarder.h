// forwarder.h - every committed entry of a log sent to a collector as an
// RFC 5424 message (syslog_message.h), from a thread of its own that reads
// the durable log, so that the collector never slows logging.
// The kit's conventions: kit/README.md.
//
// Collectors (parseCollector):
//   tcp://HOST:PORT   RFC 6587 octet counting; an entry counts as taken
//                     once written to the connection
//   tls://HOST:PORT   the same over TLS 1.2 or later (RFC 5425), the
//                     collector's certificate checked against
//                     Collector::caFile (the system's CAs when empty) and
//                     its host name or address against HOST
//   relp://HOST:PORT  RELP (librelp); an entry counts as taken once the
//                     collector acknowledged it
// The cursor (the last sequence number taken) is kept through the
// caller's Source after every batch (at most kBatch entries) and at every
// close, and the forwarder resumes after it: across a collector outage and
// a restart of the daemon, nothing is lost over RELP.  Within one run
// librelp sends again exactly what was not acknowledged: only what a
// collector took but died before acknowledging (entries in flight, about
// kRelpWindow) comes twice.  After the daemon is killed, what was taken
// since the cursor was last kept (at most kBatch + kRelpWindow entries) is
// sent again (each carries its seq= so a collector can drop it); a daemon
// that stops in order closes the session, waiting for every
// acknowledgement, and doubles none.
// The program must ignore SIGPIPE (qxipcl-dmd does): a RELP or TLS write
// to a collector that went away raises it.
#ifndef QXIPCL_KIT_FORWARD_FORWARDER_H
#define QXIPCL_KIT_FORWARD_FORWARDER_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "syslog_message.h"

namespace qx::kit::forward {

// Entries sent to a RELP collector before the first acknowledgement is
// awaited.
inline constexpr int kRelpWindow = 8;
// Seconds librelp waits for an answer (an acknowledgement, the session's
// opening or closing) before it counts the session broken.
inline constexpr unsigned kRelpTimeout = 10;
// How long a RELP session stays open with nothing to send before it is
// closed in order (which confirms everything sent).
inline constexpr std::chrono::milliseconds kLinger{1000};
// Entries read from the log at once.
inline constexpr std::size_t kBatch = 256;

struct Collector {
    enum class Kind { Tcp, Tls, Relp } kind = Kind::Tcp;
    std::string host;
    std::string port;
    std::string caFile;  // tls: the CAs to check the collector's certificate with
};

// Reads "tcp://HOST:PORT", "tls://HOST:PORT" or "relp://HOST:PORT" (HOST
// a name, an IPv4 address or [an IPv6 address]; PORT 1 to 65535) into out,
// keeping out.caFile.  False with why set for anything else.
bool parseCollector(std::string_view url, Collector &out, std::string &why);

// What the forwarder reads and keeps; called from its thread only.
struct Source {
    // Up to max entries with seq > after, in order.  May throw.
    std::function<std::vector<Entry>(uint64_t after, std::size_t max)> read;
    // The cursor: the last seq the collector took (0: none), and its store.
    std::function<uint64_t()> loadCursor;
    std::function<void(uint64_t)> storeCursor;
};

class Forwarder {
public:
    // host is written in each message's HOSTNAME.
    Forwarder(Collector c, Source s, std::string host);
    ~Forwarder();  // stop()
    Forwarder(const Forwarder &) = delete;
    Forwarder &operator=(const Forwarder &) = delete;

    void start();
    // Says new entries were committed (cheap; never blocks on the collector).
    void notify();
    // Ends the batch under way, closes in order and joins the thread.  A
    // collector that does not answer holds this up to librelp's answer
    // timeout (kRelpTimeout seconds, about once more for the close);
    // what it did not acknowledge is sent at the next start.
    void stop();

    // The last seq the collector took, and the last one sent (for tests
    // and status).
    uint64_t taken() const;
    uint64_t sent() const;
    // The last connection failure, "" when connected or never failed.
    std::string lastError() const;

private:
    void run();
    bool waitFor(std::chrono::milliseconds d);  // false once stopping

    Collector collector_;
    Source source_;
    std::string host_;
    std::thread thread_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool stopping_ = false, pending_ = false;
    uint64_t taken_ = 0, sent_ = 0;
    std::string lastError_;
};

}  // namespace qx::kit::forward

#endif  // QXIPCL_KIT_FORWARD_FORWARDER_H
