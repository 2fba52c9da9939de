// http.h - the HTTP/1.1 layer under the Redfish service: connections,
// limits, TLS and event streams, on Boost.Beast over Asio.  It knows
// nothing of Redfish: each whole request goes to one Handler, which fills
// a Response (or starts an event stream).
//
// What a connection gets (the limits are in service_limits.h):
//  - Requests are answered in the order they arrived, pipelined ones too.
//    A request's head and body must arrive within kRequestDeadlineS of the
//    first wait for it, or the connection is closed: a client that
//    trickles bytes holds no thread and stops nobody else.
//  - Its body is read whole before the handler runs (up to kMaxBodyBytes:
//    past it 413 and the connection is closed), so a body never reads as
//    the next request.
//  - More than kMaxHeaderBytes of head, or more than kMaxHeaderCount
//    fields: 431, and the connection is closed.  A head that is not HTTP:
//    400 and closed.  Any method token reaches the handler (which answers
//    501 for one it does not know).
//  - At most kMaxConnections at once, kMaxConnectionsPerAddress of them
//    from one client address; a connection past either is answered 503
//    and closed.
//  - An answer not taken by the client within kWriteDeadlineS closes the
//    connection.
// The listening socket takes SO_REUSEADDR only (never SO_REUSEPORT), so a
// port another process listens on is refused at start.
// The kit's conventions: kit/README.md.
#ifndef QXIPCL_KIT_REDFISH_HTTP_H
#define QXIPCL_KIT_REDFISH_HTTP_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qx::redfish::http {

using Fields = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method;  // as sent ("GET", "BREW", ...)
    std::string target;  // as sent: path and query
    Fields headers;      // in arrival order
    std::string body;
    std::string peer;    // the client's address
    // The first header of that name (ASCII case ignored); "" when absent.
    std::string_view header(std::string_view name) const;
};

// One event stream, open on a connection.  Every member may be called from
// any thread.
class StreamSink {
public:
    virtual ~StreamSink() = default;
    // Queues text to be sent.  False once the stream has ended (the client
    // went away, the server stops), or when the client has fallen more than
    // kStreamBacklog texts or kStreamBacklogBytes behind: the stream is then
    // ended.
    virtual bool send(std::string text) = 0;
    // f runs once when the stream ends (at once if it has ended already),
    // on one of the server's threads.
    virtual void onEnd(std::function<void()> f) = 0;
    // Ends the stream from the application's side: what is queued is
    // dropped, the body's last chunk sent and the connection closed.
    virtual void end() = 0;
};

struct Response {
    int status = 200;
    Fields headers;
    std::string body;
    // Set for an event stream: the head (status and headers) is sent, then
    // stream is called with the stream's sink; the connection then carries
    // the stream until it ends.
    std::function<void(std::shared_ptr<StreamSink>)> stream;
};

using Handler = std::function<void(const Request &, Response &)>;
// Fills the answer to a request refused before any handler sees it (400,
// 413, 431) with status and why.
using Refuser = std::function<void(int status, const char *why, Response &)>;

struct TlsFiles {
    std::string certificate;  // PEM text
    std::string key;          // PEM text, not encrypted
};

class Server {
public:
    Server(Handler handler, Refuser refuser);
    ~Server();  // stops it
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Loads TLS (when tls is not NULL), binds address:port (0: a free port)
    // and serves on threads of its own.  Returns the port, or 0 with error
    // set (the key does not match the certificate, is encrypted, the port
    // is in use, ...).
    uint16_t start(const std::string &address, uint16_t port, const TlsFiles *tls,
                   std::string &error);
    // Ends every connection and stream and joins the threads.  Harmless
    // when not started.
    void stop();
    // Connections open now (a test's view).
    std::size_t connections() const;

    struct Impl;  // http.cpp's

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace qx::redfish::http

#endif  // QXIPCL_KIT_REDFISH_HTTP_H
