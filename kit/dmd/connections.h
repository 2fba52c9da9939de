// connections.h - the clients of qxipcl-dmd: the listening socket's
// connections accepted, refused or served, and the drain at the stop.
//
// Each connection served has a thread of its own (a small stack,
// daemon_limits.h) that reads its frames and runs them through a Session
// (session.h).  A connection may stay idle between frames for as long as
// it likes; once a hello or a frame has begun, it must arrive whole within
// the frame timeout, and a reply must be taken by the client within it,
// or the connection is closed with a logged reason.
//
// A connection is refused when the daemon serves maxClients already or
// when its peer is neither the daemon's user nor of the allowed group:
// its hello is awaited (briefly, without holding a thread) and answered
// with the refusal's word (frames.h, Refusal), then it is closed.
//
// The stop (drain): the listening socket is given up first, so newcomers
// are refused; every connection then stops reading, so each frame already
// received is answered (an event committed is acknowledged, never told as
// a failure) and nothing more is taken; run() returns when every
// connection's thread has ended.
// The kit's conventions: kit/README.md.
#ifndef QXIPCL_KIT_DMD_CONNECTIONS_H
#define QXIPCL_KIT_DMD_CONNECTIONS_H

#include <pthread.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "frames.h"
#include "session.h"

namespace qx::kit::dmd {

struct ConnectionOptions {
    unsigned maxClients = 0;
    std::chrono::milliseconds frameTimeout{0};
    int allowGid = -1;  // a group whose processes are served too; -1: none
};

class Connections {
public:
    // What run() asks of its caller on a signal: go on, or stop.
    enum class OnSignal { Continue, Stop };

    Connections(Host &host, const ConnectionOptions &options) : host_(host), opt_(options) {}
    ~Connections();
    Connections(const Connections &) = delete;
    Connections &operator=(const Connections &) = delete;

    // Accepts connections on listenFd and takes signals from sigFd (a
    // signalfd), handing each to onSignal, until it answers Stop; then
    // calls giveUpListener (which closes listenFd) and drains.  Returns
    // when the last connection has ended.
    void run(int listenFd, int sigFd, const std::function<OnSignal(int)> &onSignal,
             const std::function<void()> &giveUpListener);

    // Whether a peer with these credentials may use the daemon; else why not.
    bool allowed(int fd, const ucred &cred, std::string &why) const;

private:
    struct Client {
        Connections *owner = nullptr;
        int fd = -1;
        Peer peer;
        pthread_t thread{};
        std::atomic<bool> done{false};
    };
    // A connection refused, waiting for the hello its answer is made for.
    struct Refusing {
        int fd = -1;
        qx::kit::dmwire::Refusal why{};
        std::chrono::steady_clock::time_point deadline;
        uint8_t hello[qx::kit::dmwire::kHelloMaxSize] = {};
        size_t have = 0;
    };

    static void *threadMain(void *client);
    void serve(Client &c);
    void accept(int listenFd, unsigned &next);
    void refuse(int fd, qx::kit::dmwire::Refusal why, const std::string &reason);
    bool advanceRefusal(Refusing &r);  // true when done with it
    void reap();
    void drain(int listenFd);

    Host &host_;
    ConnectionOptions opt_;
    std::list<Client> clients_;
    std::vector<Refusing> refusing_;
    std::atomic<bool> stopping_{false};
    // Out of descriptors: no accept until then (the epoch: accepting).
    std::chrono::steady_clock::time_point acceptPausedUntil_{};
};

}  // namespace qx::kit::dmd

#endif  // QXIPCL_KIT_DMD_CONNECTIONS_H
