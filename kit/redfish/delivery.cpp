// delivery.cpp - pushed subscriptions and their delivery threads
// (delivery.h), the POST on Boost.Beast.
#include "delivery.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <chrono>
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

// One POST of req to at over stream (a plain TCP stream, or TLS over one),
// one deadline over connecting, the handshake, sending and reading the
// answer; true on a 2xx answer, else false with why set.  A redirect is
// not followed.
template <class Stream>
bool exchange(asio::io_context &io, Stream &stream, const asio::ip::tcp::endpoint &at,
              http::request<http::string_body> &req, std::string &why)
{
    constexpr bool secure = !std::is_same_v<Stream, beast::tcp_stream>;
    beast::tcp_stream &tcp = beast::get_lowest_layer(stream);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(kMaxDeliveryAnswerBytes);
    bool ok = false;
    const auto failed = [&why](const char *what, boost::system::error_code e) {
        why = std::string(what) + ": " +
              (e == beast::error::timeout
                   ? "no answer within " + std::to_string(kDeliveryTimeoutS) + " s"
                   : e.message());
    };
    const auto read = [&] {
        http::async_read(stream, buffer, parser, [&](boost::system::error_code e, std::size_t) {
            if (e) {
                failed("no answer read", e);
                return;
            }
            const unsigned status = parser.get().result_int();
            ok = status >= 200 && status < 300;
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
    tcp.async_connect(at, [&](boost::system::error_code e) {
        if (e) {
            failed("cannot connect", e);
            return;
        }
        if constexpr (secure) {
            stream.async_handshake(asio::ssl::stream_base::client, [&](boost::system::error_code h) {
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
    io.run();
    boost::system::error_code ignored;
    tcp.socket().close(ignored);
    ERR_clear_error();  // nothing of this POST is left for the thread's next one
    return ok;
}

}  // namespace

// POSTs body (application/json) to d with headers, over TLS set up by
// tls when d is https://; true on a 2xx answer within kDeliveryTimeoutS,
// else false with why set.
static bool postEvent(const Destination &d,
                      const std::vector<std::pair<std::string, std::string>> &headers,
                      const std::string &body, asio::ssl::context *tls, std::string &why)
{
    boost::system::error_code ec;
    const asio::ip::tcp::endpoint at(asio::ip::make_address(d.address, ec), d.port);
    if (ec) {
        why = "not an address: " + d.address;
        return false;
    }
    http::request<http::string_body> req{http::verb::post, d.target, 11};
    req.set(http::field::host, d.address.find(':') != std::string::npos
                                   ? "[" + d.address + "]:" + std::to_string(d.port)
                                   : d.address + ":" + std::to_string(d.port));
    req.set(http::field::user_agent, "qxipcl-dmd");
    for (const auto &[name, value] : headers) {
        req.set(name, value);
    }
    req.set(http::field::content_type, "application/json");
    req.body() = body;
    req.prepare_payload();
    req.keep_alive(false);

    asio::io_context io;
    if (!d.tls) {
        beast::tcp_stream stream(io);
        return exchange(io, stream, at, req, why);
    }
    if (tls == nullptr) {
        why = "TLS is not set up";
        return false;
    }
    beast::ssl_stream<beast::tcp_stream> stream(io, *tls);
    if (!qx::kit::tls::expectPeer(stream.native_handle(), d.address, why)) {
        return false;
    }
    return exchange(io, stream, at, req, why);
}

struct Deliveries::Impl {
    using Clock = std::chrono::steady_clock;
    struct Worker {
        Subscription s;
        uint64_t keptCursor = 0;  // s.delivered as the store has it
        std::thread thread;
        std::condition_variable wake;
        std::deque<std::string> tests;
        bool ending = false;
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
    std::vector<std::shared_ptr<Worker>> workers;  // in the order created
    std::vector<std::shared_ptr<Worker>> ended;    // threads to join
    uint64_t latest = 0;                           // the newest sequence number committed
    Clock::time_point cursorsDue{};                // the next write of the cursors, not before
    bool stopping = false;
    std::mutex listenMu;
    uint64_t token = 0;  // the log's listener; 0: none yet
    std::unique_ptr<asio::ssl::context> tls;  // https:// destinations' (start())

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
            std::lock_guard<std::mutex> hold(mu);
            latest = std::max(latest, e.seq);
            for (auto &w : workers) {
                w->wake.notify_all();
            }
        });
        kit::eventlog::LogStats stats;
        const bool known = source.stats(stats);
        std::lock_guard<std::mutex> hold(mu);
        if (known) {
            latest = std::max(latest, stats.lastSeq());
        }
        token = t;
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
                   (w.s.state == "Enabled" && (!w.tests.empty() || w.s.delivered < latest));
        };
        while (!ready()) {
            if (kept == nullptr || w.s.delivered <= w.keptCursor) {
                w.wake.wait(lk);
            } else if (Clock::now() >= cursorsDue) {
                keepCursors(lk);
            } else {
                w.wake.wait_until(lk, cursorsDue);
            }
        }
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

    void run(std::shared_ptr<Worker> w)
    {
        std::unique_lock<std::mutex> lk(mu);
        for (;;) {
            if (!awaitWork(lk, *w)) {
                return;
            }
            const bool test = !w->tests.empty();
            const Subscription s = w->s;
            std::string body = test ? w->tests.front() : std::string();
            // The next entry held after the last one dealt with: those
            // dropped or cleared meanwhile are passed over at once.
            uint64_t seq = test ? s.delivered : latest;
            lk.unlock();
            bool read = true;
            if (!test) {
                std::vector<StoredEvent> next;
                read = source.after(s.delivered, 1, next);
                if (read && !next.empty()) {
                    seq = next.front().seq;
                    body = render(next.front(), s);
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
                    lk.unlock();
                    std::string why;
                    sent = postEvent(d, s.httpHeaders, body, tls.get(), why);
                    if (!sent) {
                        tell("subscription " + s.id + ": " + s.destination + ": " +
                             (test ? std::string("a test event") : "event " + std::to_string(seq)) +
                             ", attempt " + std::to_string(attempt) + " of " +
                             std::to_string(tries) + ": " + why);
                    }
                    lk.lock();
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
    SSL_CTX *ctx = qx::kit::tls::clientContext(settings_.caFile, error);
    if (ctx == nullptr) {
        return false;
    }
    impl_->tls = std::make_unique<asio::ssl::context>(ctx);  // which owns ctx from now on
    return true;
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
        s.delivered = impl_->latest;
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
        std::lock_guard<std::mutex> hold(impl_->mu);
        if (impl_->stopping) {
            return;
        }
        impl_->stopping = true;
        all = impl_->workers;
        all.insert(all.end(), impl_->ended.begin(), impl_->ended.end());
        for (auto &w : all) {
            w->wake.notify_all();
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
