// delivery.cpp - pushed subscriptions and their delivery threads
// (delivery.h), the POST on Boost.Beast.
#include "delivery.h"

#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <type_traits>

#include "service_limits.h"
#include "tls_client.h"  // kit/common

namespace qx::redfish {

namespace asio = boost::asio;
namespace beast = boost::beast;
using kit::eventlog::StoredEvent;

bool parseDestination(const std::string &url, Destination &out)
{
    const bool tls = url.rfind("https://", 0) == 0;
    if (url.size() > kMaxDestinationBytes || (!tls && url.rfind("http://", 0) != 0)) {
        return false;
    }
    const std::string rest = url.substr(tls ? 8 : 7);
    const size_t slash = rest.find('/');
    const std::string authority = rest.substr(0, slash);
    Destination d;
    d.tls = tls;
    d.port = tls ? 443 : 80;
    d.target = slash == std::string::npos ? "/" : rest.substr(slash);
    if (authority.empty() || authority.find('@') != std::string::npos ||
        url.find('#') != std::string::npos ||
        d.target.find_first_of(" \t\r\n") != std::string::npos) {
        return false;
    }
    std::string host, port;
    if (authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos) {
            return false;
        }
        host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') {
                return false;
            }
            port = authority.substr(close + 2);
        }
    } else {
        const size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != std::string::npos) {
            port = authority.substr(colon + 1);
        }
    }
    boost::system::error_code ec;
    const asio::ip::address a = asio::ip::make_address(host, ec);
    if (ec || (authority[0] == '[') != a.is_v6()) {
        return false;  // a host name: what it resolves to could change after the check
    }
    d.address = a.to_string();
    if (!port.empty() || (authority.back() == ':')) {
        if (port.empty() || port.size() > 5 ||
            port.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        const unsigned long n = std::stoul(port);
        if (n == 0 || n > 65535) {
            return false;
        }
        d.port = static_cast<uint16_t>(n);
    }
    out = d;
    return true;
}

struct DestinationPolicy::Net {
    bool v6 = false;
    asio::ip::network_v4 n4;
    asio::ip::network_v6 n6;
};

bool DestinationPolicy::allow(const std::vector<std::string> &extra, std::string &error)
{
    std::vector<std::shared_ptr<Net>> nets;
    for (const std::string &cidr : extra) {
        auto n = std::make_shared<Net>();
        boost::system::error_code ec;
        if (cidr.find(':') != std::string::npos) {
            n->v6 = true;
            n->n6 = asio::ip::make_network_v6(cidr, ec);
            n->n6 = n->n6.canonical();
        } else {
            n->n4 = asio::ip::make_network_v4(cidr, ec);
            n->n4 = n->n4.canonical();
        }
        if (ec || cidr.find('/') == std::string::npos) {
            error = "'" + cidr + "' is not a network (ADDRESS/PREFIX)";
            return false;
        }
        nets.push_back(n);
    }
    nets_ = std::move(nets);
    return true;
}

bool DestinationPolicy::allows(const std::string &address) const
{
    boost::system::error_code ec;
    asio::ip::address a = asio::ip::make_address(address, ec);
    if (ec) {
        return false;
    }
    if (a.is_v6() && a.to_v6().is_v4_mapped()) {
        a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
    }
    if (a.is_loopback()) {
        return true;
    }
    for (const auto &n : nets_) {
        if (n->v6 && a.is_v6()) {
            if (asio::ip::make_network_v6(a.to_v6(), 128).is_subnet_of(n->n6) ||
                asio::ip::make_network_v6(a.to_v6(), 128) == n->n6) {
                return true;
            }
        } else if (!n->v6 && a.is_v4()) {
            if (asio::ip::make_network_v4(a.to_v4(), 32).is_subnet_of(n->n4) ||
                asio::ip::make_network_v4(a.to_v4(), 32) == n->n4) {
                return true;
            }
        }
    }
    return false;
}

namespace {

namespace http = beast::http;

using Headers = std::vector<std::pair<std::string, std::string>>;

// One exchange of req over stream (a plain TCP stream, or TLS over one),
// connecting to *at first when at is given, one deadline over connecting,
// the handshake, sending and reading the answer, all within one run of
// io; true on a 2xx answer, else false with why set (a redirect is not
// followed).  early: it failed before any byte of an answer came; keep:
// the answer lets the connection be used again.
template <class Stream>
bool exchange(asio::io_context &io, Stream &stream, const asio::ip::tcp::endpoint *at,
              http::request<http::string_body> &req, bool &early, bool &keep, std::string &why)
{
    constexpr bool secure = !std::is_same_v<Stream, beast::tcp_stream>;
    beast::tcp_stream &tcp = beast::get_lowest_layer(stream);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(kMaxDeliveryAnswerBytes);
    bool ok = false;
    early = true;
    const auto failed = [&why](const char *what, boost::system::error_code e) {
        why = std::string(what) + ": " +
              (e == beast::error::timeout
                   ? "no answer within " + std::to_string(kDeliveryTimeoutS) + " s"
                   : e.message());
    };
    const auto read = [&] {
        http::async_read(stream, buffer, parser, [&](boost::system::error_code e, std::size_t) {
            early = !parser.got_some();
            if (e) {
                failed("no answer read", e);
                return;
            }
            const unsigned status = parser.get().result_int();
            ok = status >= 200 && status < 300;
            keep = parser.get().keep_alive();
            if (!ok) {
                why = "answered " + std::to_string(status) +
                      (status / 100 == 3 ? " (a redirect is not followed)" : "");
            }
        });
    };
    const auto write = [&] {
        http::async_write(stream, req, [&](boost::system::error_code e, std::size_t) {
            if (e) {
                failed("cannot send the event", e);
                return;
            }
            read();
        });
    };
    tcp.expires_after(std::chrono::seconds(kDeliveryTimeoutS));
    if (at == nullptr) {
        write();
    } else {
        tcp.async_connect(*at, [&](boost::system::error_code e) {
            if (e) {
                failed("cannot connect", e);
                return;
            }
            if constexpr (secure) {
                stream.async_handshake(asio::ssl::stream_base::client,
                                       [&](boost::system::error_code h) {
                    if (h) {
                        why = h == beast::error::timeout
                                  ? "the TLS handshake: no answer within " +
                                        std::to_string(kDeliveryTimeoutS) + " s"
                                  : qx::kit::tls::handshakeFailure(stream.native_handle(),
                                                                   "the destination",
                                                                   "the TLS handshake failed",
                                                                   h.message());
                        return;
                    }
                    write();
                });
            } else {
                write();
            }
        });
    }
    io.run();
    if (!ok && why.empty()) {
        why = "stopped";  // io was stopped before an answer
    }
    ERR_clear_error();  // nothing of this POST is left for the thread's next one
    return ok;
}

}  // namespace

// A destination's connection, kept from one POST to the next while the
// destination keeps it open (HTTP/1.1 keep-alive), so that a busy
// destination costs no connection per event.  Used by its delivery
// thread only, but for cancel(), which any thread may call: it ends the
// POST under way at once, and every later one.
// The https:// destinations' TLS context.  One made from a CA file given
// is made at the start, where a file that holds no certificate is an
// error; the system's CAs are read at the first https:// connection
// instead, as reading them costs some 15 ms of processor time that a
// service with no https:// destination should not pay at every start.
class TlsContext {
public:
    explicit TlsContext(std::string caFile) : caFile_(std::move(caFile)) {}

    // The context; nullptr with why set when it cannot be made.
    asio::ssl::context *get(std::string &why)
    {
        std::lock_guard<std::mutex> hold(mu_);
        if (ctx_ == nullptr) {
            SSL_CTX *ctx = qx::kit::tls::clientContext(caFile_, why);
            if (ctx == nullptr) {
                return nullptr;
            }
            ctx_ = std::make_unique<asio::ssl::context>(ctx);  // which owns ctx from now on
        }
        return ctx_.get();
    }

private:
    std::mutex mu_;
    const std::string caFile_;
    std::unique_ptr<asio::ssl::context> ctx_;
};

class Link {
public:
    Link(Destination d, TlsContext *tls) : d_(std::move(d)), tls_(tls) {}
    ~Link() { close(); }

    void cancel()
    {
        cancelled_ = true;
        io_.stop();
    }

    // Whether a connection is kept open, and its close.
    bool connected() const { return open_; }
    void hangUp() { close(); }

    // POSTs body (application/json) with headers; true on a 2xx answer
    // within kDeliveryTimeoutS, else false with why set.  A connection kept
    // open that turns out closed before any answer (the destination ended
    // it while idle) is replaced by a new one for the same POST.
    bool post(const Headers &headers, const std::string &body, std::string &why)
    {
        boost::system::error_code ec;
        const asio::ip::tcp::endpoint at(asio::ip::make_address(d_.address, ec), d_.port);
        if (ec) {
            why = "not an address: " + d_.address;
            return false;
        }
        http::request<http::string_body> req{http::verb::post, d_.target, 11};
        req.set(http::field::host, d_.address.find(':') != std::string::npos
                                       ? "[" + d_.address + "]:" + std::to_string(d_.port)
                                       : d_.address + ":" + std::to_string(d_.port));
        req.set(http::field::user_agent, "qxipcl-dmd");
        for (const auto &[name, value] : headers) {
            req.set(name, value);
        }
        req.set(http::field::content_type, "application/json");
        req.body() = body;
        req.prepare_payload();
        req.keep_alive(true);
        for (bool reused = open_;; reused = false) {
            if (!open_ && !fresh(why)) {
                return false;
            }
            io_.restart();
            if (cancelled_) {  // after the restart: a cancel from now on stops the run
                why = "stopped";
                close();
                return false;
            }
            bool early = true, keep = false;
            const bool ok =
                secure_ ? exchange(io_, *secure_, reused ? nullptr : &at, req, early, keep, why)
                        : exchange(io_, *plain_, reused ? nullptr : &at, req, early, keep, why);
            open_ = keep && !cancelled_;
            if (!open_) {
                close();
            }
            if (ok || !reused || !early || cancelled_) {
                return ok;
            }
        }
    }

private:
    // New stream objects for a new connection.
    bool fresh(std::string &why)
    {
        close();
        if (!d_.tls) {
            plain_ = std::make_unique<beast::tcp_stream>(io_);
            return true;
        }
        asio::ssl::context *tls = tls_ != nullptr ? tls_->get(why) : nullptr;
        if (tls == nullptr) {
            why = tls_ != nullptr ? why : "TLS is not set up";
            return false;
        }
        secure_ = std::make_unique<beast::ssl_stream<beast::tcp_stream>>(io_, *tls);
        return qx::kit::tls::expectPeer(secure_->native_handle(), d_.address, why);
    }

    void close()
    {
        boost::system::error_code ignored;
        if (plain_ != nullptr) {
            plain_->socket().close(ignored);
        }
        if (secure_ != nullptr) {
            beast::get_lowest_layer(*secure_).socket().close(ignored);
        }
        plain_.reset();
        secure_.reset();
        open_ = false;
    }

    Destination d_;
    TlsContext *tls_;
    asio::io_context io_;
    std::unique_ptr<beast::tcp_stream> plain_;
    std::unique_ptr<beast::ssl_stream<beast::tcp_stream>> secure_;
    bool open_ = false;
    std::atomic<bool> cancelled_{false};
};

struct Deliveries::Impl {
    using Clock = std::chrono::steady_clock;
    struct Worker {
        Subscription s;
        uint64_t keptCursor = 0;  // s.delivered as the store has it
        std::thread thread;
        std::condition_variable wake;
        std::deque<std::string> tests;
        bool ending = false;
        // The connection to the destination (made under mu by the thread's
        // first POST), which the stop and the end cancel at once: a
        // destination that never answers holds neither.
        std::unique_ptr<Link> link;
        std::chrono::steady_clock::time_point lingerUntil;  // when an idle link is closed
        bool finished = false;  // its thread is over (under mu)
    };

    kit::eventlog::EventSource &source;
    Render render;
    Settings settings;
    kit::eventlog::SubscriptionStore *kept;  // null: kept in memory only
    // Lock order: keptMu, then cursorMu, then mu; the store is called
    // without mu.
    std::mutex keptMu;    // one change of the kept subscriptions at a time
    std::mutex cursorMu;  // one write of the cursors at a time
    mutable std::mutex mu;
    std::condition_variable finishedCv;  // a worker's thread is over
    std::vector<std::shared_ptr<Worker>> workers;  // in the order created
    std::vector<std::shared_ptr<Worker>> ended;    // threads to join
    // The newest sequence number committed, and how many threads wait for
    // one: written without mu, so that a commit costs the log no wait for
    // the delivery threads' lock unless one of them is idle.
    std::atomic<uint64_t> latest{0};
    std::atomic<unsigned> idle{0};
    Clock::time_point cursorsDue{};                // the next write of the cursors, not before
    bool stopping = false;
    std::mutex listenMu;
    uint64_t token = 0;  // the log's listener; 0: none yet
    std::unique_ptr<TlsContext> tls;  // https:// destinations' (start())

    Impl(kit::eventlog::EventSource &s, Render r, Settings st, kit::eventlog::SubscriptionStore *k)
        : source(s), render(std::move(r)), settings(st), kept(k)
    {
    }

    // Listens to the log from the first subscription on (a service without
    // any adds no listener).  Called without mu: the log calls the
    // listener holding its own lock, which then takes mu.
    void listen()
    {
        std::lock_guard<std::mutex> once(listenMu);
        if (token != 0) {
            return;
        }
        const uint64_t t = source.subscribe([this](const StoredEvent &e) {
            raiseLatest(e.seq);
            // A thread about to wait counts itself idle before it looks at
            // latest, so either it sees e.seq or this sees it idle.
            if (idle.load() != 0) {
                std::lock_guard<std::mutex> hold(mu);
                for (auto &w : workers) {
                    w->wake.notify_all();
                }
            }
        });
        kit::eventlog::LogStats stats;
        if (source.stats(stats)) {
            raiseLatest(stats.lastSeq());
        }
        std::lock_guard<std::mutex> hold(mu);
        token = t;
    }

    void raiseLatest(uint64_t seq)
    {
        uint64_t was = latest.load();
        while (was < seq && !latest.compare_exchange_weak(was, seq)) {
        }
    }

    std::shared_ptr<Worker> find_locked(const std::string &id) const
    {
        for (const auto &w : workers) {
            if (w->s.id == id) {
                return w;
            }
        }
        return nullptr;
    }

    // Starts w's thread (mu held).
    void start_locked(const std::shared_ptr<Worker> &w)
    {
        workers.push_back(w);
        w->thread = std::thread([this, w] { run(w); });
    }

    // Waits up to seconds, or until the worker is ended; false when it is.
    bool pause(std::unique_lock<std::mutex> &lk, Worker &w, unsigned seconds)
    {
        w.wake.wait_for(lk, std::chrono::seconds(seconds), [&] { return stopping || w.ending; });
        return !(stopping || w.ending);
    }

    // Waits (lk held) until w has something to send; false when it is
    // ended.  A cursor of w not yet kept is kept once due, while it waits.
    bool awaitWork(std::unique_lock<std::mutex> &lk, Worker &w)
    {
        const auto ready = [&] {
            return stopping || w.ending ||
                   (w.s.state == "Enabled" && (!w.tests.empty() || w.s.delivered < latest.load()));
        };
        ++idle;
        while (!ready()) {
            const bool cursor = kept != nullptr && w.s.delivered > w.keptCursor;
            const bool linger = w.link != nullptr && w.link->connected();
            if (cursor && Clock::now() >= cursorsDue) {
                keepCursors(lk);
            } else if (linger && Clock::now() >= w.lingerUntil) {
                w.link->hangUp();  // nothing came for kDeliveryLingerMs
            } else if (!cursor && !linger) {
                w.wake.wait(lk);
            } else {
                w.wake.wait_until(lk, !linger   ? cursorsDue
                                      : !cursor ? w.lingerUntil
                                                : std::min(cursorsDue, w.lingerUntil));
            }
        }
        --idle;
        return !(stopping || w.ending);
    }

    // Keeps every cursor not yet kept, when due (lk held; released while
    // the store writes).  A cursor that could not be kept is tried again
    // kCursorWriteMs later.
    void keepCursors(std::unique_lock<std::mutex> &lk, bool due = false)
    {
        if (kept == nullptr) {
            return;
        }
        lk.unlock();
        std::lock_guard<std::mutex> one(cursorMu);
        lk.lock();
        if (!due && Clock::now() < cursorsDue) {
            return;  // written by another meanwhile
        }
        cursorsDue = Clock::now() + std::chrono::milliseconds(kCursorWriteMs);
        std::vector<std::pair<std::string, uint64_t>> dirty;
        for (const auto &w : workers) {
            if (w->s.delivered > w->keptCursor) {
                dirty.emplace_back(w->s.id, w->s.delivered);
            }
        }
        if (dirty.empty()) {
            return;
        }
        lk.unlock();
        const bool ok = kept->keepCursors(dirty);
        lk.lock();
        for (const auto &[id, seq] : dirty) {
            const auto w = ok ? find_locked(id) : nullptr;
            if (w != nullptr) {
                w->keptCursor = std::max(w->keptCursor, seq);
            }
        }
    }

    // Keeps w as it is now (lk held; released meanwhile), or forgets it
    // when it has ended.
    void keepState(std::unique_lock<std::mutex> &lk, const std::shared_ptr<Worker> &w)
    {
        if (kept == nullptr) {
            return;
        }
        lk.unlock();
        std::lock_guard<std::mutex> one(keptMu);
        lk.lock();
        const Subscription now = w->s;
        const bool gone = w->ending;
        lk.unlock();
        if (gone) {
            kept->forgetSubscription(now.id);
        } else {
            kept->keepSubscription(now);
        }
        lk.lock();
    }

    // A delivery thread: its loop, then its connection closed.  It runs
    // kDeliveryNice below the process, so that where the processors are
    // short the log's own threads come first and the destinations catch up
    // from the log afterwards.
    void run(std::shared_ptr<Worker> w)
    {
        errno = 0;
        const int nice = getpriority(PRIO_PROCESS, 0);  // this thread's own (Linux)
        if (errno == 0) {
            setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()),
                        std::min(nice + kDeliveryNice, 19));
        }
        std::unique_lock<std::mutex> lk(mu);
        deliver(w, lk);
        if (!lk.owns_lock()) {
            lk.lock();
        }
        const std::unique_ptr<Link> gone = std::move(w->link);  // closed once mu is released
        w->finished = true;
        finishedCv.notify_all();
        lk.unlock();
    }

    void deliver(const std::shared_ptr<Worker> &w, std::unique_lock<std::mutex> &lk)
    {
        std::deque<StoredEvent> ahead;  // read, not yet dealt with
        std::vector<StoredEvent> page;
        for (;;) {
            if (!awaitWork(lk, *w)) {
                return;
            }
            const bool test = !w->tests.empty();
            const Subscription s = w->s;
            std::string body = test ? w->tests.front() : std::string();
            // The next entry held after the last one dealt with, read
            // kDeliveryReadAhead at a time (a destination behind costs the
            // log one read for so many entries): those dropped or cleared
            // before the read are passed over at once.
            uint64_t seq = test ? s.delivered : latest.load();
            lk.unlock();
            bool read = true;
            if (!test) {
                while (!ahead.empty() && ahead.front().seq <= s.delivered) {
                    ahead.pop_front();
                }
                if (ahead.empty()) {
                    page.clear();
                    read = source.after(s.delivered, kDeliveryReadAhead, page);
                    ahead.assign(page.begin(), page.end());
                }
                if (read && !ahead.empty()) {
                    seq = ahead.front().seq;
                    body = render(ahead.front(), s);
                }
            }
            lk.lock();
            if (!read) {  // the store failed: the entry is still there to read later
                if (!pause(lk, *w, settings.retryIntervalS)) {
                    return;
                }
                continue;
            }
            bool sent = body.empty();  // not matching, or dropped: nothing to send
            Destination d;
            if (!sent && parseDestination(s.destination, d)) {
                const unsigned tries = settings.retryAttempts + 1;
                for (unsigned attempt = 1; !sent && attempt <= tries; ++attempt) {
                    if (attempt > 1 && !pause(lk, *w, settings.retryIntervalS)) {
                        return;
                    }
                    if (stopping || w->ending) {
                        return;
                    }
                    if (w->link == nullptr) {
                        w->link = std::make_unique<Link>(d, tls.get());
                    }
                    lk.unlock();
                    std::string why;
                    sent = w->link->post(s.httpHeaders, body, why);
                    lk.lock();
                    w->lingerUntil = Clock::now() + std::chrono::milliseconds(kDeliveryLingerMs);
                    if (!sent && !stopping && !w->ending) {
                        lk.unlock();
                        tell("subscription " + s.id + ": " + s.destination + ": " +
                             (test ? std::string("a test event") : "event " + std::to_string(seq)) +
                             ", attempt " + std::to_string(attempt) + " of " +
                             std::to_string(tries) + ": " + why);
                        lk.lock();
                    }
                    // An entry answered 2xx counts as delivered, a stop
                    // meanwhile or not, so that it is not sent again.
                    if (!sent && (stopping || w->ending)) {
                        return;
                    }
                }
            }
            if (sent) {
                if (test) {
                    w->tests.pop_front();
                } else if (w->s.delivered == s.delivered) {
                    w->s.delivered = seq;
                    if (kept != nullptr) {
                        kept->noteDelivered(s.id, seq);
                    }
                    if (Clock::now() >= cursorsDue) {
                        keepCursors(lk);
                    }
                }
            } else if (w->s.retryPolicy == "SuspendRetries") {
                w->s.state = "Suspended";
                keepState(lk, w);
                lk.unlock();
                tell("subscription " + s.id + ": suspended (SuspendRetries); a PATCH resumes it");
                lk.lock();
            } else if (w->s.retryPolicy == "TerminateAfterRetries") {
                endLocked(w);
                keepState(lk, w);
                lk.unlock();
                tell("subscription " + s.id + ": ended (TerminateAfterRetries)");
                return;
            } else if (!pause(lk, *w, settings.retryIntervalS)) {
                return;
            }
        }
    }

    void tell(const std::string &line) const
    {
        if (settings.log) {
            settings.log(line);
        }
    }

    void endLocked(const std::shared_ptr<Worker> &w)
    {
        w->ending = true;
        w->wake.notify_all();
        if (w->link != nullptr) {
            w->link->cancel();
        }
        for (auto it = workers.begin(); it != workers.end(); ++it) {
            if (*it == w) {
                workers.erase(it);
                break;
            }
        }
        ended.push_back(w);
    }
};

Deliveries::Deliveries(kit::eventlog::EventSource &source, Render render, Settings settings,
                       kit::eventlog::SubscriptionStore *kept)
    : impl_(std::make_unique<Impl>(source, std::move(render), settings, kept)), settings_(settings)
{
}

Deliveries::~Deliveries() { stop(); }

bool Deliveries::start(std::string &error)
{
    impl_->tls = std::make_unique<TlsContext>(settings_.caFile);
    return settings_.caFile.empty() || impl_->tls->get(error) != nullptr;
}

Deliveries::Done Deliveries::add(Subscription s)
{
    impl_->listen();
    std::lock_guard<std::mutex> one(impl_->keptMu);
    {
        std::lock_guard<std::mutex> hold(impl_->mu);
        if (impl_->stopping || impl_->workers.size() >= kMaxSubscriptions) {
            return Done::Full;
        }
        s.delivered = impl_->latest.load();
    }
    // Kept before its first delivery: a cursor kept later only grows.
    if (impl_->kept != nullptr && !impl_->kept->keepSubscription(s)) {
        return Done::NotKept;
    }
    std::lock_guard<std::mutex> hold(impl_->mu);
    if (impl_->stopping) {
        return Done::Full;
    }
    auto w = std::make_shared<Impl::Worker>();
    w->keptCursor = s.delivered;
    w->s = std::move(s);
    impl_->start_locked(w);
    return Done::Ok;
}

void Deliveries::resume(std::vector<Subscription> kept)
{
    impl_->listen();
    std::lock_guard<std::mutex> hold(impl_->mu);
    for (Subscription &s : kept) {
        if (impl_->stopping || impl_->workers.size() >= kMaxSubscriptions) {
            return;
        }
        auto w = std::make_shared<Impl::Worker>();
        w->keptCursor = s.delivered;
        w->s = std::move(s);
        impl_->start_locked(w);
    }
}

bool Deliveries::get(const std::string &id, Subscription &out) const
{
    std::lock_guard<std::mutex> hold(impl_->mu);
    const auto w = impl_->find_locked(id);
    if (w != nullptr) {
        out = w->s;
    }
    return w != nullptr;
}

std::vector<Subscription> Deliveries::list() const
{
    std::lock_guard<std::mutex> hold(impl_->mu);
    std::vector<Subscription> out;
    for (const auto &w : impl_->workers) {
        out.push_back(w->s);
    }
    return out;
}

Deliveries::Done Deliveries::change(const std::string &id,
                                    const std::function<void(Subscription &)> &fn)
{
    std::lock_guard<std::mutex> one(impl_->keptMu);
    std::shared_ptr<Impl::Worker> w;
    Subscription changed;
    {
        std::lock_guard<std::mutex> hold(impl_->mu);
        w = impl_->find_locked(id);
        if (w == nullptr) {
            return Done::Missing;
        }
        changed = w->s;
    }
    fn(changed);
    if (changed.state == "Suspended") {
        changed.state = "Enabled";
    }
    if (impl_->kept != nullptr && !impl_->kept->keepSubscription(changed)) {
        return Done::NotKept;
    }
    std::lock_guard<std::mutex> hold(impl_->mu);
    if (w->ending) {
        return Done::Missing;
    }
    // What the thread changed meanwhile (its cursor) stays.
    changed.delivered = w->s.delivered;
    w->s = std::move(changed);
    w->wake.notify_all();
    return Done::Ok;
}

Deliveries::Done Deliveries::remove(const std::string &id)
{
    std::lock_guard<std::mutex> one(impl_->keptMu);
    {
        std::lock_guard<std::mutex> hold(impl_->mu);
        if (impl_->find_locked(id) == nullptr) {
            return Done::Missing;
        }
    }
    if (impl_->kept != nullptr && !impl_->kept->forgetSubscription(id)) {
        return Done::NotKept;
    }
    std::lock_guard<std::mutex> hold(impl_->mu);
    if (const auto w = impl_->find_locked(id)) {
        impl_->endLocked(w);
    }
    return Done::Ok;
}

void Deliveries::submit(const std::function<std::string(const Subscription &)> &bodyFor)
{
    std::lock_guard<std::mutex> hold(impl_->mu);
    for (auto &w : impl_->workers) {
        if (w->s.state == "Enabled") {
            w->tests.push_back(bodyFor(w->s));
            w->wake.notify_all();
        }
    }
}

void Deliveries::stop()
{
    std::vector<std::shared_ptr<Impl::Worker>> all;
    {
        std::unique_lock<std::mutex> lk(impl_->mu);
        if (impl_->stopping) {
            return;
        }
        impl_->stopping = true;
        all = impl_->workers;
        all.insert(all.end(), impl_->ended.begin(), impl_->ended.end());
        for (auto &w : all) {
            w->wake.notify_all();
        }
        // A POST under way may still be answered (and count as delivered);
        // past the grace it is cut off.  No new one starts meanwhile.
        impl_->finishedCv.wait_for(lk, std::chrono::milliseconds(kDeliveryStopGraceMs), [&] {
            return std::all_of(all.begin(), all.end(), [](const auto &w) { return w->finished; });
        });
        for (auto &w : all) {
            if (w->link != nullptr) {
                w->link->cancel();
            }
        }
    }
    {
        std::lock_guard<std::mutex> once(impl_->listenMu);
        if (impl_->token != 0) {
            impl_->source.unsubscribe(impl_->token);
        }
    }
    for (auto &w : all) {
        if (w->thread.joinable()) {
            w->thread.join();
        }
    }
    // Every thread is over: what each delivered is kept now.
    std::unique_lock<std::mutex> lk(impl_->mu);
    impl_->keepCursors(lk, true);
}

}  // namespace qx::redfish
