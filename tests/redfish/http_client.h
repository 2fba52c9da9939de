// http_client.h - a raw HTTP/1.1 exchange over a loopback TCP socket, for
// the server's tests: the request goes out byte for byte as given (bad
// ones included), and the whole reply is read until the server closes.
#ifndef QX_TESTS_REDFISH_HTTP_CLIENT_H
#define QX_TESTS_REDFISH_HTTP_CLIENT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace qx::redfish::test {

struct Reply {
    int status = 0;  // 0: no reply
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

// Connects to 127.0.0.1:port; -1 on failure.
inline int connectLoopback(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
        return fd;
    }
    if (fd >= 0) {
        close(fd);
    }
    return -1;
}

// Reads what arrives within timeoutMs of silence, or until the peer closes.
inline std::string readSome(int fd, int timeoutMs, bool untilClose = true)
{
    std::string got;
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) {
            break;
        }
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        got.append(buf, static_cast<size_t>(n));
        if (!untilClose) {
            break;
        }
    }
    return got;
}

// Reads SSE "data:" payloads from an open stream until n have arrived
// (or 20 s have passed); buf: what came already after the stream's head
// (events replayed at once may arrive in the head's read).
inline std::vector<std::string> readEventData(int fd, size_t n, std::string buf = {})
{
    std::vector<std::string> events;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (events.size() < n && std::chrono::steady_clock::now() < until) {
        buf += readSome(fd, 500, false);
        size_t at;
        while ((at = buf.find("\ndata: ")) != std::string::npos) {
            const size_t eol = buf.find('\n', at + 7);
            if (eol == std::string::npos) {
                break;
            }
            events.push_back(buf.substr(at + 7, eol - at - 7));
            buf.erase(0, eol);
        }
    }
    return events;
}

inline Reply parseReply(const std::string &raw)
{
    Reply r;
    const size_t end = raw.find("\r\n\r\n");
    if (raw.compare(0, 9, "HTTP/1.1 ") != 0 || end == std::string::npos) {
        return r;
    }
    r.status = std::stoi(raw.substr(9, 3));
    size_t at = raw.find("\r\n") + 2;
    while (at < end) {
        const size_t eol = raw.find("\r\n", at);
        const std::string line = raw.substr(at, eol - at);
        const size_t colon = line.find(':');
        std::string name = line.substr(0, colon);
        for (char &c : name) {
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        }
        r.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
        at = eol + 2;
    }
    r.body = raw.substr(end + 4);
    return r;
}

// Sends raw as it is and reads the reply (the request should ask for
// "Connection: close", or the read ends after 300 s of silence).
inline Reply exchangeRaw(uint16_t port, const std::string &raw)
{
    const int fd = connectLoopback(port);
    if (fd < 0) {
        return {};
    }
    (void)!write(fd, raw.data(), raw.size());
    // Until the peer closes, or the body its Content-Length announces is in.
    std::string got;
    for (;;) {
        // A long silence only where the server is slow (under valgrind a
        // $filter over its longest scan takes a minute): a reply ends at
        // its Content-Length or when the server closes.
        const std::string more = readSome(fd, 300000, false);
        got += more;
        const Reply r = parseReply(got);
        const auto len = r.headers.find("content-length");
        if (more.empty() ||
            (len != r.headers.end() && r.body.size() >= std::stoul(len->second))) {
            break;
        }
    }
    close(fd);
    return parseReply(got);
}

inline Reply request(uint16_t port, const std::string &method, const std::string &target,
                     const std::string &extraHeaders = "")
{
    return exchangeRaw(port, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                              extraHeaders + "Connection: close\r\n\r\n");
}

inline Reply get(uint16_t port, const std::string &target, const std::string &extraHeaders = "")
{
    return request(port, "GET", target, extraHeaders);
}

// A request with a JSON body.
inline Reply send(uint16_t port, const std::string &method, const std::string &target,
                  const std::string &body, const std::string &extra = "")
{
    return exchangeRaw(port, method + " " + target +
                                 " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                                 extra + "Content-Length: " + std::to_string(body.size()) +
                                 "\r\nConnection: close\r\n\r\n" + body);
}

}  // namespace qx::redfish::test

#endif  // QX_TESTS_REDFISH_HTTP_CLIENT_H
