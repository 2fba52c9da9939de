// http.cpp - HTTP/1.1 connections on Boost.Beast over Asio (see http.h):
// one asynchronous session per connection on a strand of its own, served
// by a few threads; a deadline on every read and write; event streams
// written as chunks from a bounded queue.
#include "http.h"

#include <openssl/ssl.h>
#include <strings.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "service_limits.h"

namespace qx::redfish::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using beast::error_code;

// The first match wins, so of a repeated field only the earliest value is seen. Sizes are compared
// first, which lets strncasecmp run on data that need not end in a null. The result points into
// headers and goes stale when they change; an absent field gives an empty view.
std::string_view Request::header(std::string_view name) const
{
    for (const auto &[k, v] : headers) {
        if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) {
            return v;
        }
    }
    return {};
}

namespace {

// What the server needs of a session to end it.
struct SessionBase {
    // Virtual because sessions of both stream kinds are held and destroyed through this base.
    virtual ~SessionBase() = default;
    virtual void close() = 0;  // from any thread
};

// The queue of one event stream, shared by the session writing it and the
// application feeding it.
struct Sink final : StreamSink {
    // Guards all the members below. It is released before wake or an ending is called, so either
    // may call back into the sink.
    std::mutex lock;
    std::deque<std::string> queue;
    // The sum of the sizes of the texts in queue, adjusted wherever the queue changes.
    std::size_t bytes = 0;
    // Set by an overflow in send() or by finish(). While it is set and wake is not yet null, the
    // session has still to run the endings.
    bool ended = false;
    bool closing = false;  // end() was called: the last chunk, then the close
    std::vector<std::function<void()>> endings;
    std::function<void()> wake;  // tells the session there is something to send

    // Callable from any thread: it only queues the text and wakes the session, whose pump() does
    // the writing. Once the stream has ended or is closing, the text is refused.
    bool send(std::string text) override
    {
        std::function<void()> w;
        {
            std::lock_guard<std::mutex> hold(lock);
            if (ended || closing) {
                return false;
            }
            // The count is tested before the text is added and the bytes with it included, so the
            // queue never exceeds either bound.
            if (queue.size() >= kStreamBacklog || bytes + text.size() > kStreamBacklogBytes) {
                // Too far behind: the stream ends; its client reconnects and
                // reads the collection.
                queue.clear();
                bytes = 0;
                ended = true;
            } else {
                bytes += text.size();
                queue.push_back(std::move(text));
            }
            // Copied under the lock because finish() may clear the member from another thread at
            // any moment.
            w = wake;
        }
        if (w) {
            w();
        }
        return true;
    }
    void onEnd(std::function<void()> f) override
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            // After an overflow ended is set but finish() is still to come, so f joins the list
            // and runs there. Only when finish() has cleared wake does f run at once, on the
            // caller's thread; otherwise it would wait in a list nobody reads again.
            if (!ended || wake) {
                endings.push_back(std::move(f));
                return;
            }
        }
        f();
    }
    void end() override
    {
        std::function<void()> w;
        {
            std::lock_guard<std::mutex> hold(lock);
            // Texts not yet taken are dropped, so the last chunk follows directly after the chunk
            // being written, if there is one.
            queue.clear();
            bytes = 0;
            closing = true;
            w = wake;
        }
        if (w) {
            w();
        }
    }
    bool isClosing()
    {
        std::lock_guard<std::mutex> hold(lock);
        return closing;
    }
    // The session is done with the stream: the endings run once.
    void finish()
    {
        // Both closeNow() and the session's destructor call this. The swap empties the list under
        // the lock, so a second call finds nothing to run.
        std::vector<std::function<void()>> run;
        {
            std::lock_guard<std::mutex> hold(lock);
            ended = true;
            wake = nullptr;
            run.swap(endings);
        }
        for (auto &f : run) {
            f();
        }
    }
    bool over()
    {
        std::lock_guard<std::mutex> hold(lock);
        return ended;
    }
    // The text and the ended flag are read under one lock, so a false return with over set means
    // nothing more will come. With "ab" and "cde" queued, bytes is 5; taking "ab" leaves 3.
    bool take(std::string &text, bool &over)
    {
        std::lock_guard<std::mutex> hold(lock);
        over = ended;
        if (queue.empty()) {
            return false;
        }
        text = std::move(queue.front());
        queue.pop_front();
        // Counted from text, since the queue's own string was moved from and popped.
        bytes -= text.size();
        return true;
    }
};

std::string reasonOf(unsigned status)
{
    // Beast answers "<unknown-status>" for a code it has no phrase for: 200 gives "OK", 299 gives
    // "Status".
    const auto r = bhttp::obsolete_reason(static_cast<bhttp::status>(status));
    return r.empty() || r == "<unknown-status>" ? std::string("Status") : std::string(r);
}

}  // namespace

// State shared by the loop's threads. lock guards perAddress and sessions; handler and refuser are
// called without it, so they must bear calls from several threads at once. tls is set before the
// first accept and only read while connections are served.
struct Server::Impl {
    Handler handler;
    Refuser refuser;
    std::optional<asio::ssl::context> tls;
    std::vector<std::thread> threads;
    mutable std::mutex lock;
    std::map<std::string, std::size_t> perAddress;
    // Weak, so that the map never keeps a session alive; a session removes its own entry in its
    // destructor, through release().
    std::map<SessionBase *, std::weak_ptr<SessionBase>> sessions;
    std::atomic<bool> stopping{false};
    bool started = false;
    // Last, so that it goes first: pending handlers hold sessions, whose
    // destructors use the members above.
    asio::io_context io{static_cast<int>(kHttpThreads)};
    // On a strand: its accept handlers and the stop's close of it never
    // run at once on two of the loop's threads.
    tcp::acceptor acceptor{asio::make_strand(io)};

    Impl(Handler h, Refuser r) : handler(std::move(h)), refuser(std::move(r)) {}

    // Counts a connection from address in; false when a bound is reached.
    bool admit(const std::string &address)
    {
        std::lock_guard<std::mutex> hold(lock);
        std::size_t total = 0;
        // The total is summed afresh from the counts. The map stays short, because an address
        // leaves it when its count falls to zero.
        for (const auto &[a, n] : perAddress) {
            (void)a;
            total += n;
        }
        std::size_t &mine = perAddress[address];
        if (stopping || total >= kMaxConnections || mine >= kMaxConnectionsPerAddress) {
            // The lookup above made an entry of zero for a new address. It is taken out again, or
            // refused addresses would pile up in the map.
            if (mine == 0) {
                perAddress.erase(address);
            }
            return false;
        }
        ++mine;
        return true;
    }
    // Undoes admit() and the entry openSession() made. It takes the lock, so no caller may hold it
    // when the last reference to a session goes.
    void release(const std::string &address, SessionBase *s)
    {
        std::lock_guard<std::mutex> hold(lock);
        auto it = perAddress.find(address);
        if (it != perAddress.end() && --it->second == 0) {
            perAddress.erase(it);
        }
        sessions.erase(s);
    }
    void accept();
    void refuse(tcp::socket socket);
};

namespace {

// One connection, plain or TLS. Its handlers run on the strand its socket was accepted with, one
// at a time, so the members have no lock. Each pending operation holds a shared pointer to the
// session, which is destroyed once the last of them is done and no one else holds it.
template <class Stream>
class Session final : public SessionBase, public std::enable_shared_from_this<Session<Stream>> {
public:
    // timer_ takes its executor from the member stream_, not from the moved-from parameter, so
    // stream_ must stay declared before timer_.
    Session(Server::Impl &server, Stream stream, std::string peer)
        : server_(server), stream_(std::move(stream)), peer_(std::move(peer)),
          timer_(stream_.get_executor())
    {
    }
    ~Session() override
    {
        // For a session dropped without closeNow(), as when the loop is destroyed with handlers
        // pending: the application still gets its endings.
        if (sink_) {
            sink_->finish();
        }
        server_.release(peer_, this);
    }

    void run()
    {
        if constexpr (kTls) {
            // The handshake has a deadline of its own; readRequest() sets a new one for the
            // request.
            lowest().expires_after(std::chrono::seconds(kRequestDeadlineS));
            stream_.async_handshake(asio::ssl::stream_base::server,
                                    [self = this->shared_from_this()](error_code ec) {
                                        if (ec) {
                                            self->closeNow();
                                        } else {
                                            self->readRequest();
                                        }
                                    });
        } else {
            readRequest();
        }
    }

    void close() override
    {
        // Posted to the strand, since closeNow() touches members the handlers use without a lock.
        asio::post(stream_.get_executor(), [self = this->shared_from_this()] { self->closeNow(); });
    }

private:
    static constexpr bool kTls = !std::is_same_v<Stream, beast::tcp_stream>;

    beast::tcp_stream &lowest() { return beast::get_lowest_layer(stream_); }

    void readRequest()
    {
        // A Beast parser reads one message only, so each request gets a new one. buffer_ is kept,
        // as it may already hold the start of the next request.
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(kMaxHeaderBytes));
        parser_->body_limit(kMaxBodyBytes);
        // One deadline for the whole message, head and body, including the wait for a further
        // request on a kept connection. A client that sends a byte now and then does not extend
        // it.
        lowest().expires_after(std::chrono::seconds(kRequestDeadlineS));
        bhttp::async_read(stream_, buffer_, *parser_,
                          [self = this->shared_from_this()](error_code ec, std::size_t) {
                              self->onRead(ec);
                          });
    }

    void onRead(error_code ec)
    {
        // The two limit errors get an answer of their own, a client that left or timed out gets
        // none, and what remains is a malformed request answered with 400.
        if (ec == bhttp::error::header_limit) {
            answerAndClose(431, "The request's header fields are too large.");
            return;
        }
        if (ec == bhttp::error::body_limit) {
            answerAndClose(413, "The request's body is too large.");
            return;
        }
        if (ec == bhttp::error::end_of_stream || ec == beast::error::timeout ||
            ec == asio::error::operation_aborted || ec == asio::error::eof ||
            ec == asio::error::connection_reset || ec == asio::ssl::error::stream_truncated) {
            closeNow();
            return;
        }
        if (ec) {
            answerAndClose(400, "The request is not HTTP/1.1 this service reads.");
            return;
        }
        auto &m = parser_->get();
        std::size_t fields = 0;
        Request req;
        for (const auto &f : m) {
            // Repeated names count one by one. The count is checked once the message has been read
            // whole; kMaxHeaderBytes bounds the head during reading.
            ++fields;
            req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
        }
        if (fields > kMaxHeaderCount) {
            answerAndClose(431, "The request has too many header fields.");
            return;
        }
        req.method = std::string(m.method_string());
        req.target = std::string(m.target());
        req.body = std::move(m.body());
        req.peer = peer_;
        const bool keep = m.keep_alive();
        const bool head = m.method() == bhttp::verb::head;
        Response out;
        try {
            // Runs on the loop's thread, which serves nothing else until the handler returns.
            server_.handler(req, out);
        } catch (...) {
            // Want of memory, the one thing the handlers throw.
            out = Response{};
            out.status = 500;
            keep_ = false;
        }
        if (out.stream) {
            startStream(std::move(out));
            return;
        }
        write(std::move(out), keep && keep_, head);
    }

    void write(Response out, bool keep, bool head)
    {
        // The response is a member because async_write reads from it until its handler runs.
        res_ = {};
        res_.version(11);
        res_.result(static_cast<unsigned>(out.status));
        // insert() keeps repeated names, such as two Link fields, where set() would replace the
        // first.
        for (auto &[k, v] : out.headers) {
            res_.insert(k, v);
        }
        // Taken before the body is moved away. A HEAD whose GET would give 120 bytes sends
        // Content-Length: 120 and no body.
        const std::size_t size = out.body.size();
        res_.body() = head ? std::string() : std::move(out.body);
        res_.keep_alive(keep);
        if (out.status != 204 && out.status != 304) {
            res_.content_length(size);  // HEAD too: the size GET would send
        }
        lowest().expires_after(std::chrono::seconds(kWriteDeadlineS));
        bhttp::async_write(stream_, res_,
                           [self = this->shared_from_this(), keep](error_code ec, std::size_t) {
                               if (ec || !keep) {
                                   self->shutdown();
                               } else {
                                   self->readRequest();
                               }
                           });
    }

    // Used where reading failed or was cut short: what follows in the connection cannot be told
    // apart as a next request, so it is not kept.
    void answerAndClose(int status, const char *why)
    {
        Response out;
        server_.refuser(status, why, out);
        keep_ = false;
        write(std::move(out), false, false);
    }

    // The answer is out; what the client still sends is read and dropped
    // for a moment, so that closing does not reset the answer away.
    void shutdown()
    {
        if constexpr (!kTls) {
            error_code ignored;
            lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
            // Set once and not renewed by drain(), so a client that keeps sending is cut off after
            // two seconds in all.
            lowest().expires_after(std::chrono::seconds(2));
            drain();
        } else {
            closeNow();
        }
    }
    void drain()
    {
        lowest().async_read_some(asio::buffer(scratch_),
                                 [self = this->shared_from_this()](error_code ec, std::size_t) {
                                     if (ec) {
                                         self->closeNow();
                                     } else {
                                         self->drain();
                                     }
                                 });
    }

    // Runs on the strand and may be called repeatedly. Closing the socket makes pending operations
    // complete with an error; their handlers come back here, find closed_ set and return, and so
    // let go of the session.
    void closeNow()
    {
        if (closed_) {
            return;
        }
        closed_ = true;
        // The wait started by idle() holds a reference to the session; without the cancel it would
        // keep it until the timer next fired.
        timer_.cancel();
        error_code ignored;
        lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
        lowest().close();
        if (sink_) {
            sink_->finish();
        }
    }

    // An event stream: the head, then each queued text as a chunk.
    void startStream(Response out)
    {
        // The head is written by hand because the chunks after it go straight to the stream, not
        // through a Beast serializer. Status 200 gives "HTTP/1.1 200 OK".
        std::string head = "HTTP/1.1 " + std::to_string(out.status) + " " +
                           reasonOf(static_cast<unsigned>(out.status)) + "\r\n";
        for (const auto &[k, v] : out.headers) {
            head += k + ": " + v + "\r\n";
        }
        head += "Transfer-Encoding: chunked\r\n\r\n";
        sink_ = std::make_shared<Sink>();
        // A strong pointer would close a circle, session to sink to wake to session, and neither
        // would be freed. The application may also hold the sink longer than the session lives.
        std::weak_ptr<Session> weak = this->shared_from_this();
        auto exec = stream_.get_executor();
        // Only posts, so any thread may call it, even from within send(); pump() itself always
        // runs on the strand.
        sink_->wake = [weak, exec] {
            asio::post(exec, [weak] {
                if (auto self = weak.lock()) {
                    self->pump();
                }
            });
        };
        // Set before the application gets the sink, so that pump() writes no chunk until the head
        // is out.
        writing_ = true;
        head_ = std::move(head);
        // The stream is fed from now on: what comes while the head is on
        // its way waits in the queue, so a client that has read the head
        // misses nothing sent after.
        out.stream(sink_);
        lowest().expires_after(std::chrono::seconds(kWriteDeadlineS));
        asio::async_write(stream_, asio::buffer(head_),
                          [self = this->shared_from_this()](error_code ec, std::size_t) {
                              self->writing_ = false;
                              if (ec) {
                                  self->closeNow();
                                  return;
                              }
                              self->lowest().expires_never();
                              self->watchClient();
                              self->idle();
                              // Wakes that came during the head's write found writing_ set and did
                              // nothing; this call sends what they queued.
                              self->pump();
                          });
    }

    // A client of a stream sends nothing more: a read that ends tells that
    // it went away.
    void watchClient()
    {
        // scratch_ is shared with drain(), which runs only after an ordinary answer and so never
        // beside this read.
        stream_.async_read_some(asio::buffer(scratch_),
                                [self = this->shared_from_this()](error_code ec, std::size_t) {
                                    if (ec) {
                                        self->closeNow();
                                    } else {
                                        self->watchClient();
                                    }
                                });
    }

    void idle()
    {
        timer_.expires_after(std::chrono::seconds(kStreamIdleS));
        timer_.async_wait([self = this->shared_from_this()](error_code ec) {
            // cancel() cannot recall a handler that is already queued to run without an error,
            // hence the look at closed_ too.
            if (ec || self->closed_) {
                return;
            }
            // Skipped during a write: that write has its own deadline, and a stalled client should
            // not have its backlog filled with comments. The text goes through the queue like any
            // other and wakes pump().
            if (!self->writing_ && self->sink_) {
                self->sink_->send(": idle\n\n");  // a comment: a gone client is noticed
            }
            self->idle();
        });
    }

    // Starts at most one write and returns. The write's handler calls it again, so the queue
    // empties one chunk at a time until take() finds nothing; the next wake then resumes it. The
    // order of the checks matters: an overflow closes even during a write, while the last chunk
    // waits for the write to end.
    void pump()
    {
        if (closed_ || !sink_) {
            return;
        }
        if (sink_->over()) {
            closeNow();  // fallen too far behind, even with a write stuck
            return;
        }
        if (writing_) {
            return;
        }
        if (sink_->isClosing()) {
            // Ended by the application: the body's last chunk, then the close.
            chunk_ = "0\r\n\r\n";
            // Keeps a later wake from sending a second last chunk.
            writing_ = true;
            lowest().expires_after(std::chrono::seconds(kWriteDeadlineS));
            asio::async_write(stream_, asio::buffer(chunk_),
                              [self = this->shared_from_this()](error_code, std::size_t) {
                                  self->writing_ = false;
                                  self->closeNow();
                              });
            return;
        }
        std::string text;
        bool over = false;
        if (!sink_->take(text, over)) {
            // send() may have overflowed on another thread since the check above.
            if (over) {
                closeNow();
            }
            return;
        }
        // Room for 16 hex digits, CR, LF and the null. The idle comment, 8 bytes long, goes out as
        // "8", CR LF, the text, CR LF.
        char size[24];
        snprintf(size, sizeof size, "%zx\r\n", text.size());
        // Kept in a member, since the write reads it after this function has returned.
        chunk_ = size + text + "\r\n";
        writing_ = true;
        lowest().expires_after(std::chrono::seconds(kWriteDeadlineS));
        asio::async_write(stream_, asio::buffer(chunk_),
                          [self = this->shared_from_this()](error_code ec, std::size_t) {
                              self->writing_ = false;
                              if (ec) {
                                  self->closeNow();
                                  return;
                              }
                              // No deadline while waiting for the next event.
                              self->lowest().expires_never();
                              self->pump();
                          });
    }

    Server::Impl &server_;
    Stream stream_;
    std::string peer_;
    asio::steady_timer timer_;
    beast::flat_buffer buffer_;
    std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
    bhttp::response<bhttp::string_body> res_;
    std::shared_ptr<Sink> sink_;
    std::string head_, chunk_;
    char scratch_[512];
    // writing_: a write is under way and no other may start. closed_: closeNow() has run. keep_:
    // once false, the connection closes after the current answer.
    bool writing_ = false, closed_ = false, keep_ = true;
};

}  // namespace

void Server::Impl::refuse(tcp::socket socket)
{
    // Static, so the buffer outlives the write. Content-Length is counted by hand and must follow
    // the text: 28 characters and the newline make 29.
    static const std::string busy =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nRetry-After: 1\r\n"
        "Connection: close\r\nContent-Length: 29\r\n\r\nToo many connections at once\n";
    // Shared with the handler, which keeps the socket open until the answer is written. No session
    // is made, so the connection is not counted.
    auto s = std::make_shared<tcp::socket>(std::move(socket));
    asio::async_write(*s, asio::buffer(busy), [s](error_code, std::size_t) {
        error_code ignored;
        s->shutdown(tcp::socket::shutdown_both, ignored);
        s->close(ignored);
    });
}

template <class Stream>
static void openSession(Server::Impl &server, Stream stream, const std::string &peer)
{
    auto s = std::make_shared<Session<Stream>>(server, std::move(stream), peer);
    {
        // Entered before run(), so that stop() can find the session from its first operation on.
        // The lock is released before run() starts.
        std::lock_guard<std::mutex> hold(server.lock);
        server.sessions.emplace(s.get(), s);
    }
    s->run();
}

// One accept is pending at a time and its handler starts the next. Each socket gets a strand of
// its own, so connections run in parallel while one connection's handlers do not.
void Server::Impl::accept()
{
    acceptor.async_accept(asio::make_strand(io), [this](error_code ec, tcp::socket socket) {
        // Ends the chain of accepts. Any other error costs one connection at most, and accepting
        // goes on.
        if (ec == asio::error::operation_aborted || stopping) {
            return;
        }
        if (!ec) {
            error_code e2;
            const auto remote = socket.remote_endpoint(e2);
            // The peer may be gone already and its address unknown; such connections share one
            // count under "?".
            const std::string peer = e2 ? std::string("?") : remote.address().to_string();
            if (!admit(peer)) {
                refuse(std::move(socket));
            } else if (tls) {
                openSession(*this, beast::ssl_stream<beast::tcp_stream>(std::move(socket), *tls),
                            peer);
            } else {
                openSession(*this, beast::tcp_stream(std::move(socket)), peer);
            }
        }
        accept();
    });
}

Server::Server(Handler handler, Refuser refuser)
    : impl_(std::make_shared<Impl>(std::move(handler), std::move(refuser)))
{
}

Server::~Server() { stop(); }

namespace {

bool loadTls(asio::ssl::context &ctx, const TlsFiles &files, std::string &error)
{
    // The word appears both in the PKCS#8 header line and in the older "Proc-Type: 4,ENCRYPTED"
    // line, so either form gets this clearer message.
    if (files.key.find("ENCRYPTED") != std::string::npos) {
        error = "the TLS key is encrypted (it has a passphrase): give the key decrypted, in an "
                "owner-only file";
        return false;
    }
    // Leaves TLS 1.2 and newer.
    ctx.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                    asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                    asio::ssl::context::no_tlsv1_1);
    // Never a prompt on the terminal: a key that wants a passphrase fails.
    ctx.set_password_callback([](std::size_t, asio::ssl::context::password_purpose) {
        return std::string();
    });
    // The key first: a certificate of another key then fails the check
    // below, not the key's reading.
    error_code ec;
    ctx.use_private_key(asio::buffer(files.key), asio::ssl::context::pem, ec);
    if (ec) {
        error = "the TLS key is not a PEM private key";
        return false;
    }
    // The service's own certificate comes first in the file, then any intermediates.
    ctx.use_certificate_chain(asio::buffer(files.certificate), ec);
    if (ec) {
        error = "the TLS certificate is not a PEM certificate";
        return false;
    }
    if (SSL_CTX_check_private_key(ctx.native_handle()) != 1) {
        error = "the TLS certificate does not match its key";
        return false;
    }
    return true;
}

}  // namespace

// Returns the port really bound, which matters when port is 0 and the system picks one; 0 means
// failure, with error set. After a failed start the caller may try again.
uint16_t Server::start(const std::string &address, uint16_t port, const TlsFiles *tls,
                       std::string &error)
{
    Impl &m = *impl_;
    if (m.started) {
        error = "already started";
        return 0;
    }
    if (tls != nullptr) {
        m.tls.emplace(asio::ssl::context::tls_server);
        if (!loadTls(*m.tls, *tls, error)) {
            // accept() goes by whether tls is set, so a context left over here would turn a later
            // plain start into a TLS one.
            m.tls.reset();
            return 0;
        }
    }
    error_code ec;
    // make_address() reads only numeric addresses, so this one name is mapped by hand.
    const std::string host = address == "localhost" ? "127.0.0.1" : address;
    const auto ip = asio::ip::make_address(host, ec);
    if (ec) {
        error = "'" + address + "' is not an IP address";
        return 0;
    }
    const tcp::endpoint at(ip, port);
    // Each step runs only if the ones before it succeeded, so ec still holds the first failure
    // when the message is built.
    m.acceptor.open(at.protocol(), ec);
    if (!ec) {
        // SO_REUSEADDR lets a restart bind while old connections linger in
        // TIME_WAIT; it never lets two listeners share a port on Linux.
        m.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    }
    if (!ec) {
        m.acceptor.bind(at, ec);
    }
    if (!ec) {
        m.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        error = "cannot listen on " + address + " port " + std::to_string(port) + ": " +
                ec.message();
        // Closed so that a later start can open it again; ec is overwritten, but its text is
        // already in error.
        m.acceptor.close(ec);
        return 0;
    }
    const uint16_t bound = m.acceptor.local_endpoint().port();
    m.started = true;
    // Before the threads start: run() returns at once when the loop has no work, and the pending
    // accept is that work.
    m.accept();
    for (unsigned i = 0; i < kHttpThreads; ++i) {
        m.threads.emplace_back([&m] { m.io.run(); });
    }
    return bound;
}

// Must not be called from a handler, since it joins the threads handlers run on. It refuses new
// connections, closes the open ones, waits for them to go, and then stops the loop.
void Server::stop()
{
    Impl &m = *impl_;
    if (!m.started) {
        return;
    }
    m.stopping = true;
    asio::post(m.acceptor.get_executor(), [&m] {
        error_code ignored;
        m.acceptor.close(ignored);
    });
    // The sessions are held outside the lock: the last reference to one
    // may be dropped here, and its destructor takes the lock.
    std::vector<std::shared_ptr<SessionBase>> open;
    {
        std::lock_guard<std::mutex> hold(m.lock);
        for (auto &[p, weak] : m.sessions) {
            (void)p;
            // Null for a session whose destructor is waiting for this lock in release(); it is on
            // its way out already.
            if (auto s = weak.lock()) {
                open.push_back(std::move(s));
            }
        }
    }
    for (const auto &s : open) {
        s->close();
    }
    // These references would keep the sessions in the map, and the wait below would always run its
    // full time.
    open.clear();
    // Closed sessions finish their last handlers and go; a handler still
    // inside a request gets a moment more before the loop is stopped.
    for (int i = 0; i < 500 && connections() != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m.io.stop();
    for (std::thread &t : m.threads) {
        // Returns only when the handler a thread is running has returned, as stopping the loop
        // does not interrupt it.
        t.join();
    }
    m.threads.clear();
    // Makes the destructor's stop() return at once after an explicit one.
    m.started = false;
}

// A session counts until it is destroyed, not just closed, which is what stop() waits on.
std::size_t Server::connections() const
{
    std::lock_guard<std::mutex> hold(impl_->lock);
    return impl_->sessions.size();
}

}  // namespace qx::redfish::http
