// forwarder.cpp - the forwarding thread and its links: a plain TCP stream
// with octet counting, the same over TLS, and a RELP session through librelp.
#include "forwarder.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>

#include "tls_client.h"

// librelp's header declares no C linkage of its own.
extern "C" {
#include <librelp.h>
}

namespace qx::kit::forward {

namespace {

// One connection to the collector, as the thread sees it.
class Link {
public:
    virtual ~Link() = default;
    virtual bool open(std::string &err) = 0;
    // After a failed send: connect again, keeping what the link itself
    // still owes the collector; fresh is set when it could not keep that
    // (the caller then sends again from what is known taken).  A link
    // without acknowledgements keeps nothing: it opens anew.
    virtual bool reopen(std::string &err, bool &fresh)
    {
        fresh = true;
        return open(err);
    }
    virtual bool send(const std::string &message, std::string &err) = 0;
    // Closes; true when everything sent is known to be taken.
    virtual bool close() = 0;
    // How many of the entries sent may still be unacknowledged once a send
    // returned (0: taken once written).
    virtual std::size_t window() const = 0;
};

// A TCP connection to host:port (any of its addresses), or -1 with err set.
int connectTcp(const std::string &host, const std::string &port, std::string &err)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *res = nullptr;
    const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
    if (rc != 0) {
        err = std::string("cannot resolve the collector: ") + gai_strerror(rc);
        return -1;
    }
    int out = -1;
    err = "cannot connect to the collector";
    for (addrinfo *a = res; a != nullptr && out < 0; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            continue;
        }
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            out = fd;
        } else {
            err = std::string("cannot connect to the collector: ") + std::strerror(errno);
            ::close(fd);
        }
    }
    freeaddrinfo(res);
    return out;
}

class TcpLink final : public Link {
public:
    TcpLink(std::string host, std::string port) : host_(std::move(host)), port_(std::move(port)) {}
    ~TcpLink() override { close(); }

    bool open(std::string &err) override
    {
        close();
        fd_ = connectTcp(host_, port_, err);
        return fd_ >= 0;
    }

    bool send(const std::string &message, std::string &err) override
    {
        const std::string frame = octetCounted(message);
        std::size_t at = 0;
        while (at < frame.size()) {
            const ssize_t n = ::send(fd_, frame.data() + at, frame.size() - at, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                err = std::string("cannot write to the collector: ") + std::strerror(errno);
                close();
                return false;
            }
            at += static_cast<std::size_t>(n);
        }
        return true;
    }

    bool close() override
    {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        return true;
    }

    std::size_t window() const override { return 0; }

private:
    std::string host_, port_;
    int fd_ = -1;
};

using tls::reason;

// RFC 5425: the octet-counted frames over TLS 1.2 or later, the collector's
// certificate checked against the CA file (or the system's CAs) and its
// name or address against the host.
class TlsLink final : public Link {
public:
    TlsLink(std::string host, std::string port, std::string caFile)
        : host_(std::move(host)), port_(std::move(port)), caFile_(std::move(caFile))
    {
    }
    ~TlsLink() override
    {
        close();
        SSL_CTX_free(ctx_);
    }

    bool open(std::string &err) override
    {
        close();
        if (ctx_ == nullptr && !setUp(err)) {
            return false;
        }
        fd_ = connectTcp(host_, port_, err);
        if (fd_ < 0) {
            return false;
        }
        ssl_ = SSL_new(ctx_);
        if (ssl_ == nullptr || SSL_set_fd(ssl_, fd_) != 1) {
            err = reason("cannot set up a TLS session");
            close();
            return false;
        }
        if (!tls::expectPeer(ssl_, host_, err)) {
            close();
            return false;
        }
        if (SSL_connect(ssl_) != 1) {
            err = tls::handshakeFailure(ssl_, "the collector",
                                        "the TLS handshake with the collector failed");
            close();
            return false;
        }
        return true;
    }

    bool send(const std::string &message, std::string &err) override
    {
        const std::string frame = octetCounted(message);
        std::size_t at = 0;
        while (at < frame.size()) {
            std::size_t n = 0;
            if (SSL_write_ex(ssl_, frame.data() + at, frame.size() - at, &n) != 1) {
                err = reason("cannot write to the collector over TLS");
                close();
                return false;
            }
            at += n;
        }
        return true;
    }

    bool close() override
    {
        if (ssl_ != nullptr) {
            SSL_shutdown(ssl_);
            SSL_free(ssl_);
            ssl_ = nullptr;
        }
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        ERR_clear_error();
        return true;
    }

    std::size_t window() const override { return 0; }

private:
    bool setUp(std::string &err)
    {
        ctx_ = tls::clientContext(caFile_, err);
        return ctx_ != nullptr;
    }

    std::string host_, port_, caFile_;
    SSL_CTX *ctx_ = nullptr;
    SSL *ssl_ = nullptr;
    int fd_ = -1;
};

void relpQuiet(char *, ...) {}
void relpQuietGeneric(char *, char *, relpRetVal) {}
void relpQuietAuth(void *, char *, char *, relpRetVal) {}

class RelpLink final : public Link {
public:
    RelpLink(std::string host, std::string port) : host_(std::move(host)), port_(std::move(port))
    {
        if (relpEngineConstruct(&engine_) != RELP_RET_OK) {
            engine_ = nullptr;
            return;
        }
        // librelp reports through these; none of it goes to standard error.
        relpEngineSetDbgprint(engine_, relpQuiet);
        relpEngineSetOnGenericErr(engine_, relpQuietGeneric);
        relpEngineSetOnAuthErr(engine_, relpQuietAuth);
        relpEngineSetOnErr(engine_, onErr);
        relpEngineSetEnableCmd(engine_, reinterpret_cast<unsigned char *>(const_cast<char *>("syslog")),
                               eRelpCmdState_Required);
    }
    ~RelpLink() override
    {
        close();
        if (engine_ != nullptr) {
            relpEngineDestruct(&engine_);
        }
    }

    bool open(std::string &err) override
    {
        close();
        if (engine_ == nullptr || relpEngineCltConstruct(engine_, &clt_) != RELP_RET_OK) {
            clt_ = nullptr;
            err = "cannot set up a RELP client";
            return false;
        }
        relpCltSetUsrPtr(clt_, this);
        relpCltSetTimeout(clt_, kRelpTimeout);
        relpCltSetConnTimeout(clt_, 5);
        relpCltSetWindowSize(clt_, kRelpWindow);
        const relpRetVal rc = relpCltConnect(clt_, AF_UNSPEC, bytes(port_), bytes(host_));
        if (rc != RELP_RET_OK) {
            err = "cannot open a RELP session with the collector (librelp error " +
                  std::to_string(rc) + ")";
            relpEngineCltDestruct(engine_, &clt_);
            clt_ = nullptr;
            return false;
        }
        errors_ = 0;
        bound_ = kRelpWindow;
        reconnected_ = false;
        return true;
    }

    bool reopen(std::string &err, bool &fresh) override
    {
        // librelp reconnects only a session it marked broken; after any
        // other failure the session is dropped and a new one opened.
        if (clt_ != nullptr && !brokenState(lastRc_)) {
            close();
        }
        if (clt_ == nullptr) {
            fresh = true;
            return open(err);
        }
        // librelp sends again every frame the collector did not acknowledge.
        lastRc_ = relpCltReconnect(clt_);
        if (lastRc_ != RELP_RET_OK) {
            err = "cannot open a RELP session with the collector again (librelp error " +
                  std::to_string(lastRc_) + ")";
            return false;
        }
        errors_ = 0;
        reconnected_ = true;
        return true;
    }

    bool send(const std::string &message, std::string &err) override
    {
        std::string copy = message;  // librelp takes a non-const buffer
        const relpRetVal rc = relpCltSendSyslog(clt_, bytes(copy), copy.size());
        lastRc_ = rc;
        if (rc != RELP_RET_OK) {
            err = "the RELP session with the collector broke (librelp error " + std::to_string(rc) + ")";
            ++errors_;
            return false;
        }
        // librelp waits for room in its window before each frame, but not
        // before the first after a reconnect: that one goes out on top of
        // the unacknowledged frames the reconnect sent again.
        bound_ = reconnected_ ? bound_ + 1 : kRelpWindow;
        reconnected_ = false;
        return true;
    }

    bool close() override
    {
        if (clt_ == nullptr) {
            return true;
        }
        // Destruction sends "close" and waits for its answer, which comes
        // after the answers to everything sent before it; a failure on the
        // way is reported through onErr.
        const unsigned before = errors_;
        relpEngineCltDestruct(engine_, &clt_);
        clt_ = nullptr;
        return before == 0 && errors_ == 0;
    }

    std::size_t window() const override { return bound_; }

private:
    static unsigned char *bytes(std::string &s) { return reinterpret_cast<unsigned char *>(s.data()); }
    // The failures after which librelp has marked the session broken (the
    // state its reconnect requires).
    static bool brokenState(relpRetVal rc)
    {
        return rc == RELP_RET_SESSION_BROKEN || rc == RELP_RET_TIMED_OUT ||
               rc == RELP_RET_SESSION_CLOSED || rc == RELP_RET_IO_ERR;
    }
    static void onErr(void *usr, char *, char *, relpRetVal)
    {
        if (usr != nullptr) {
            ++static_cast<RelpLink *>(usr)->errors_;
        }
    }

    std::string host_, port_;
    relpEngine_t *engine_ = nullptr;
    relpClt_t *clt_ = nullptr;
    unsigned errors_ = 0;
    relpRetVal lastRc_ = RELP_RET_OK;  // of the last send or reconnect
    std::size_t bound_ = kRelpWindow;  // window() after the last send
    bool reconnected_ = false;         // no frame sent since a reconnect
};

std::unique_ptr<Link> makeLink(const Collector &c)
{
    if (c.kind == Collector::Kind::Relp) {
        return std::make_unique<RelpLink>(c.host, c.port);
    }
    if (c.kind == Collector::Kind::Tls) {
        return std::make_unique<TlsLink>(c.host, c.port, c.caFile);
    }
    return std::make_unique<TcpLink>(c.host, c.port);
}

}  // namespace

bool parseCollector(std::string_view url, Collector &out, std::string &why)
{
    Collector c;
    std::string_view rest;
    if (url.starts_with("tcp://")) {
        c.kind = Collector::Kind::Tcp;
        rest = url.substr(6);
    } else if (url.starts_with("tls://")) {
        c.kind = Collector::Kind::Tls;
        rest = url.substr(6);
    } else if (url.starts_with("relp://")) {
        c.kind = Collector::Kind::Relp;
        rest = url.substr(7);
    } else {
        why = "the collector is not tcp://HOST:PORT, tls://HOST:PORT or relp://HOST:PORT";
        return false;
    }
    std::string_view host, port;
    if (rest.starts_with("[")) {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
            why = "the collector's IPv6 address is not [ADDRESS]:PORT";
            return false;
        }
        host = rest.substr(1, close - 1);
        port = rest.substr(close + 2);
    } else {
        const std::size_t colon = rest.rfind(':');
        if (colon == std::string_view::npos) {
            why = "the collector has no :PORT";
            return false;
        }
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    }
    const bool bracketed = rest.starts_with("[");
    const std::string_view allowed = bracketed ? "0123456789abcdefABCDEF:."
                                               : "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-";
    if (host.empty() || host.find_first_not_of(allowed) != std::string_view::npos) {
        why = "the collector's host is empty or malformed";
        return false;
    }
    unsigned long p = 0;
    for (char ch : port) {
        if (ch < '0' || ch > '9' || (p = p * 10 + static_cast<unsigned long>(ch - '0')) > 65535) {
            why = "the collector's port is not a number from 1 to 65535";
            return false;
        }
    }
    if (port.empty() || p == 0) {
        why = "the collector's port is not a number from 1 to 65535";
        return false;
    }
    c.host = std::string(host);
    c.port = std::to_string(p);
    c.caFile = std::move(out.caFile);
    out = std::move(c);
    return true;
}

Forwarder::Forwarder(Collector c, Source s, std::string host)
    : collector_(std::move(c)), source_(std::move(s)), host_(std::move(host))
{
}

Forwarder::~Forwarder() { stop(); }

void Forwarder::start()
{
    {
        std::lock_guard<std::mutex> lock(mu_);
        stopping_ = false;
    }
    thread_ = std::thread([this] { run(); });
}

void Forwarder::notify()
{
    {
        std::lock_guard<std::mutex> lock(mu_);
        pending_ = true;
    }
    cv_.notify_one();
}

void Forwarder::stop()
{
    {
        std::lock_guard<std::mutex> lock(mu_);
        stopping_ = true;
    }
    cv_.notify_one();
    if (thread_.joinable()) {
        thread_.join();
    }
}

uint64_t Forwarder::taken() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return taken_;
}

uint64_t Forwarder::sent() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return sent_;
}

std::string Forwarder::lastError() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return lastError_;
}

bool Forwarder::waitFor(std::chrono::milliseconds d)
{
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, d, [this] { return stopping_ || pending_; });
    pending_ = false;
    return !stopping_;
}

void Forwarder::run()
{
    std::unique_ptr<Link> link = makeLink(collector_);
    uint64_t taken = source_.loadCursor();
    uint64_t sent = taken;
    std::deque<uint64_t> unconfirmed;  // sent, perhaps not yet acknowledged
    auto publish = [&](const std::string *err) {
        std::lock_guard<std::mutex> lock(mu_);
        taken_ = taken;
        sent_ = sent;
        if (err != nullptr) {
            lastError_ = *err;
        }
    };
    // The cursor is written once a batch (and at a close), not once an
    // entry: a commit of its own each time would compete with logging.
    uint64_t stored = taken;
    auto keep = [&](uint64_t t) { taken = t; };
    auto store = [&] {
        if (taken != stored) {
            source_.storeCursor(taken);
            stored = taken;
        }
    };
    // Closing in order confirms what was sent; a close that fails leaves
    // it to be sent again from the cursor.
    auto closeLink = [&] {
        if (link->close() && !unconfirmed.empty()) {
            keep(unconfirmed.back());
        }
        unconfirmed.clear();
        sent = taken;
        store();
    };
    publish(nullptr);

    bool connected = false, broken = false;
    auto lastSend = std::chrono::steady_clock::now();
    std::chrono::milliseconds backoff(100);
    const std::string none;
    auto stopping = [&] {
        std::lock_guard<std::mutex> lock(mu_);
        return stopping_;
    };
    while (!stopping()) {
        if (!connected || broken) {
            std::string err;
            bool fresh = !broken;
            if (!(broken ? link->reopen(err, fresh) : link->open(err))) {
                publish(&err);
                if (!waitFor(backoff)) {
                    break;
                }
                backoff = std::min(backoff * 2, std::chrono::milliseconds(5000));
                continue;
            }
            if (fresh) {
                // What the old session owed is sent again from the cursor.
                unconfirmed.clear();
                sent = taken;
            }
            connected = true;
            broken = false;
            backoff = std::chrono::milliseconds(100);
            publish(&none);
        }
        std::vector<Entry> batch;
        try {
            batch = source_.read(sent, kBatch);
        } catch (...) {
            const std::string err = "cannot read the log";
            publish(&err);
            if (!waitFor(std::chrono::milliseconds(1000))) {
                break;
            }
            continue;
        }
        if (batch.empty()) {
            // Caught up: once nothing more came for kLinger, close in order
            // so that the cursor catches up too.
            if (link->window() > 0 && !unconfirmed.empty()) {
                const auto idle = std::chrono::steady_clock::now() - lastSend;
                if (idle < kLinger) {
                    if (!waitFor(std::chrono::duration_cast<std::chrono::milliseconds>(kLinger - idle) +
                                 std::chrono::milliseconds(1))) {
                        break;
                    }
                    continue;
                }
                closeLink();
                connected = false;
                publish(nullptr);
            }
            if (!waitFor(std::chrono::milliseconds(1000))) {
                break;
            }
            continue;
        }
        for (const Entry &e : batch) {
            std::string err;
            if (!link->send(formatMessage(e, host_), err)) {
                publish(&err);
                broken = true;
                break;
            }
            sent = e.seq;
            unconfirmed.push_back(e.seq);
            // A send that returned proves every entry but the last
            // window's acknowledged.
            while (unconfirmed.size() > link->window()) {
                keep(unconfirmed.front());
                unconfirmed.pop_front();
            }
            publish(nullptr);
        }
        lastSend = std::chrono::steady_clock::now();
        store();
        publish(nullptr);
    }
    if (connected && !broken) {
        closeLink();
    } else {
        link->close();
    }
    store();
    publish(nullptr);
}

}  // namespace qx::kit::forward
