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

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "service_limits.h"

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

bool postEvent(const Destination &d, const std::vector<std::pair<std::string, std::string>> &headers,
               const std::string &body)
{
    asio::io_context io;
    beast::tcp_stream stream(io);
    boost::system::error_code ec;
    const asio::ip::tcp::endpoint at(asio::ip::make_address(d.address, ec), d.port);
    if (ec) {
        return false;
    }
    namespace http = beast::http;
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

    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(kMaxDeliveryAnswerBytes);
    bool ok = false;
    // One deadline over connecting, sending and reading the answer.
    stream.expires_after(std::chrono::seconds(kDeliveryTimeoutS));
    stream.async_connect(at, [&](boost::system::error_code e) {
        if (e) {
            return;
        }
        http::async_write(stream, req, [&](boost::system::error_code e2, std::size_t) {
            if (e2) {
                return;
            }
            http::async_read(stream, buffer, parser, [&](boost::system::error_code e3, std::size_t) {
                const unsigned status = parser.get().result_int();
                ok = !e3 && status >= 200 && status < 300;  // a redirect is not followed
            });
        });
    });
    io.run();
    stream.socket().close(ec);
    return ok;
}

struct Deliveries::Impl {
    struct Worker {
        Subscription s;
        std::thread thread;
        std::condition_variable wake;
        std::deque<std::string> tests;
        bool ending = false;
    };

    kit::eventlog::EventSource &source;
    Render render;
    Settings settings;
    mutable std::mutex mu;
    std::vector<std::shared_ptr<Worker>> workers;  // in the order created
    std::vector<std::shared_ptr<Worker>> ended;    // threads to join
    uint64_t latest = 0;                           // the newest sequence number committed
    bool stopping = false;
    std::mutex listenMu;
    uint64_t token = 0;  // the log's listener; 0: none yet

    Impl(kit::eventlog::EventSource &s, Render r, Settings st)
        : source(s), render(std::move(r)), settings(st)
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

    // Waits up to seconds, or until the worker is ended; false when it is.
    bool pause(std::unique_lock<std::mutex> &lk, Worker &w, unsigned seconds)
    {
        w.wake.wait_for(lk, std::chrono::seconds(seconds), [&] { return stopping || w.ending; });
        return !(stopping || w.ending);
    }

    void run(std::shared_ptr<Worker> w)
    {
        std::unique_lock<std::mutex> lk(mu);
        for (;;) {
            w->wake.wait(lk, [&] {
                return stopping || w->ending ||
                       (w->s.state == "Enabled" && (!w->tests.empty() || w->s.delivered < latest));
            });
            if (stopping || w->ending) {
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
            if (!sent && parseDestination(s.destination, d) && !d.tls) {
                for (unsigned attempt = 0; !sent && attempt <= settings.retryAttempts; ++attempt) {
                    if (attempt > 0 && !pause(lk, *w, settings.retryIntervalS)) {
                        return;
                    }
                    lk.unlock();
                    sent = postEvent(d, s.httpHeaders, body);
                    lk.lock();
                    if (stopping || w->ending) {
                        return;
                    }
                }
            }
            if (sent) {
                if (test) {
                    w->tests.pop_front();
                } else if (w->s.delivered == s.delivered) {
                    w->s.delivered = seq;
                }
            } else if (w->s.retryPolicy == "SuspendRetries") {
                w->s.state = "Suspended";
            } else if (w->s.retryPolicy == "TerminateAfterRetries") {
                endLocked(w);
                return;
            } else if (!pause(lk, *w, settings.retryIntervalS)) {
                return;
            }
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

Deliveries::Deliveries(kit::eventlog::EventSource &source, Render render, Settings settings)
    : impl_(std::make_unique<Impl>(source, std::move(render), settings)), settings_(settings)
{
}

Deliveries::~Deliveries() { stop(); }

bool Deliveries::add(Subscription s)
{
    impl_->listen();
    std::lock_guard<std::mutex> hold(impl_->mu);
    if (impl_->stopping || impl_->workers.size() >= kMaxSubscriptions) {
        return false;
    }
    auto w = std::make_shared<Impl::Worker>();
    if (s.delivered == 0) {
        s.delivered = impl_->latest;
    }
    w->s = std::move(s);
    impl_->workers.push_back(w);
    w->thread = std::thread([this, w] { impl_->run(w); });
    return true;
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

bool Deliveries::change(const std::string &id, const std::function<void(Subscription &)> &fn)
{
    std::lock_guard<std::mutex> hold(impl_->mu);
    const auto w = impl_->find_locked(id);
    if (w == nullptr) {
        return false;
    }
    fn(w->s);
    if (w->s.state == "Suspended") {
        w->s.state = "Enabled";
    }
    w->wake.notify_all();
    return true;
}

bool Deliveries::remove(const std::string &id)
{
    std::shared_ptr<Impl::Worker> w;
    {
        std::lock_guard<std::mutex> hold(impl_->mu);
        w = impl_->find_locked(id);
        if (w == nullptr) {
            return false;
        }
        impl_->endLocked(w);
    }
    return true;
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
}

}  // namespace qx::redfish
