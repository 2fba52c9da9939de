// connections.cpp - connections accepted, refused, served with deadlines,
// and drained at the stop (connections.h).
#include "connections.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "busy_wait.h"
#include "daemon_limits.h"
#include "log.h"

namespace qx::kit::dmd {

namespace {

namespace dm = qx::kit::dmwire;
using Clock = std::chrono::steady_clock;

enum class Io { Done, Closed, Failed, TimedOut };

// Milliseconds left until deadline for poll, at least 0.
int msUntil(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Waits until fd has events (or the deadline; forever when timed is false).
Io waitFor(int fd, short events, bool timed, Clock::time_point deadline)
{
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = poll(&p, 1, timed ? msUntil(deadline) : -1);
        if (n > 0) {
            return Io::Done;  // readable, writable, hung up or failed: the call says which
        }
        if (n == 0) {
            return Io::TimedOut;
        }
        if (errno != EINTR) {
            return Io::Failed;
        }
    }
}

// Receives into buf[have..cap) until have >= need, by deadline.
Io receiveBy(int fd, uint8_t *buf, size_t cap, size_t &have, size_t need,
             Clock::time_point deadline)
{
    // What has arrived is taken first; the wait comes only when it is not
    // enough (a frame that came whole takes no poll).
    while (have < need) {
        const ssize_t k = recv(fd, buf + have, cap - have, MSG_DONTWAIT);
        if (k > 0) {
            have += static_cast<size_t>(k);
            continue;
        }
        if (k == 0) {
            return have == 0 ? Io::Closed : Io::Failed;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return Io::Failed;
        }
        const Io w = waitFor(fd, POLLIN, true, deadline);
        if (w != Io::Done) {
            return w;
        }
    }
    return Io::Done;
}

// Sends the n bytes at p by deadline.
Io sendBy(int fd, const uint8_t *p, size_t n, Clock::time_point deadline)
{
    size_t sent = 0;
    while (sent < n) {
        const ssize_t k = send(fd, p + sent, n - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (k > 0) {
            sent += static_cast<size_t>(k);
            continue;
        }
        if (k < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            return Io::Failed;
        }
        if (k < 0 && errno != EINTR) {
            const Io w = waitFor(fd, POLLOUT, true, deadline);
            if (w != Io::Done) {
                return w;
            }
        }
    }
    return Io::Done;
}

int64_t nsSince(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t).count();
}

// Waits for bytes on fd for at most ns nanoseconds without sleeping (a
// busy wait on recv(MSG_DONTWAIT) into buf[have..cap)), for a client whose
// next frame is due within microseconds, where a sleep and its wake-up
// would cost more than the wait and lengthen the client's round trip.
// True when bytes came or the socket ended or failed (the receive that
// follows says which); false when the time ran out.
bool spinReceive(int fd, uint8_t *buf, size_t cap, size_t &have, int64_t ns)
{
    const Clock::time_point from = Clock::now();
    do {
        const ssize_t k = recv(fd, buf + have, cap - have, MSG_DONTWAIT);
        if (k > 0) {
            have += static_cast<size_t>(k);
            return true;
        }
        if (k == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            return true;
        }
    } while (nsSince(from) < ns);
    return false;
}

// How soon a client's next frame follows the reply to each operation, an
// average of the last few: a client logging an event sends its
// pass-through right after the event-log look-up is answered.
class FrameGaps {
public:
    FrameGaps()
    {
        for (uint32_t &g : gapNs_) {
            g = kUnknownNs;
        }
    }
    // A busy wait of at most kSpinWaitNs is worth it after slot's reply.
    bool soon(unsigned slot) const { return slot < kSlots && gapNs_[slot] <= kSpinWaitNs; }
    void note(unsigned slot, int64_t ns)
    {
        if (slot < kSlots) {
            const int64_t g = std::clamp<int64_t>(ns, 0, kLongNs);
            gapNs_[slot] = static_cast<uint32_t>((3 * int64_t{gapNs_[slot]} + g) / 4);
        }
    }

private:
    static constexpr unsigned kSlots = QX_DPDMD_TABLE_SLOTS;
    static constexpr int64_t kLongNs = 1000000;  // longer gaps count as this
    // Nothing spins before its gap has been seen short.
    static constexpr uint32_t kUnknownNs = 2 * kSpinWaitNs;
    uint32_t gapNs_[kSlots];
};

std::string processName(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// A peer as the log names it: "connection 4 (pid 812 fand)", and the
// system's name beside the one the hello gave where they differ
// ("(pid 812 fand, run by qemu-ppc-static)").
std::string peerName(const Peer &peer)
{
    std::string text = "connection " + std::to_string(peer.id) + " (pid " +
                       std::to_string(peer.pid);
    if (!peer.process.empty()) {
        text += " " + safe(peer.process);
    }
    // The system keeps 15 bytes of a name: a longer one cut is the same.
    const bool cut = peer.system.size() == 15 && peer.process.starts_with(peer.system);
    if (!peer.system.empty() && peer.system != peer.process && !cut) {
        text += ", run by " + safe(peer.system);
    }
    return text + ")";
}

// Frame buffers back to their idle size once a large frame is done (the
// reply's is sized down after each frame, so its room is what counts).
void shrink(std::vector<uint8_t> &v, size_t keep)
{
    if (v.capacity() > kIdleFrameBuffer && keep <= kIdleFrameBuffer) {
        std::vector<uint8_t> small(kIdleFrameBuffer);
        std::memcpy(small.data(), v.data(), keep);
        v.swap(small);
    }
}

}  // namespace

Connections::~Connections()
{
    for (Refusing &r : refusing_) {
        close(r.fd);
    }
}

void *Connections::threadMain(void *p)
{
    Client &c = *static_cast<Client *>(p);
    try {
        c.owner->serve(c);
    } catch (...) {
        logLine("connection " + std::to_string(c.peer.id) + ": no memory to serve it; closed");
    }
    // The peer is told the end now; the descriptor itself is closed when
    // the listening loop reaps the thread (within a second), so that its
    // number cannot be taken again before then.
    shutdown(c.fd, SHUT_RDWR);
    c.done = true;
    return nullptr;
}

void Connections::serve(Client &c)
{
    Peer &peer = c.peer;
    std::string who = peerName(peer);
    const auto ended = [&](const std::string &why) {
        logLine(who + ": " + (stopping_ ? "ended by the stop (" + why + ")" : why) + "; closed");
    };
    uint8_t hello[dm::kHelloMaxSize];
    size_t got = 0;
    const Clock::time_point by = Clock::now() + opt_.frameTimeout;
    Io h = receiveBy(c.fd, hello, dm::kHelloSize, got, dm::kHelloSize, by);
    dm::Order order;
    uint32_t pid = 0, word = 0;
    const char *why = nullptr;
    if (h == Io::Done && (why = dm::parseHello(hello, &order, &pid, &word)) == nullptr) {
        // The name comes whole before the answer, within the hello's time.
        const size_t all = dm::kHelloSize + dm::helloNameLength(hello);
        h = receiveBy(c.fd, hello, all, got, all, by);
    }
    dm::Refusal refusal = dm::Refusal::None;
    if (h == Io::TimedOut) {
        why = "no hello within the frame timeout";
    } else if (h != Io::Done) {
        why = "no hello";
    } else if (why == nullptr) {
        if (got > dm::kHelloSize) {
            const char *bad = dm::checkHelloName(hello + dm::kHelloSize, got - dm::kHelloSize);
            if (bad == nullptr) {
                peer.process.assign(reinterpret_cast<const char *>(hello) + dm::kHelloSize,
                                    got - dm::kHelloSize);
                who = peerName(peer);
            } else {
                refusal = dm::Refusal::BadName;
                why = bad;
            }
        }
        dm::makeHello(hello, order, static_cast<uint32_t>(getpid()),
                      static_cast<uint32_t>(refusal));
        if (sendBy(c.fd, hello, dm::kHelloSize, Clock::now() + opt_.frameTimeout) != Io::Done &&
            why == nullptr) {
            why = "the hello's answer was not taken";
        }
    }
    if (why != nullptr) {
        ended(refusal == dm::Refusal::None ? std::string(why)
                                           : std::string("hello refused: ") + why);
        return;
    }
    logLine(who + ": connected, " + (order == dm::Order::Big ? "big" : "little") + "-endian");
    Session session(host_, peer, order);
    // Frames are read into in as far as they have arrived: a frame that
    // came whole takes one recv, and bytes of the next stay.
    std::vector<uint8_t> in(kIdleFrameBuffer), out;
    size_t have = 0;
    std::string reason;
    FrameGaps gaps;            // how soon the client's next frame follows each reply
    unsigned answered = ~0u;   // the operation last answered
    Clock::time_point answeredAt{};
    for (;;) {
        // Idle until a frame begins (or the peer goes); from its first
        // byte on, the frame timeout runs.  A frame due within
        // microseconds (the client's next call of an event) is waited for
        // without sleeping, by a few connections at a time.
        if (have == 0) {
            bool came = false;
            if (gaps.soon(answered)) {
                // Only while the threads at work leave processors idle:
                // else the wait would take one from a client or a commit.
                BusyWaits &b = busyWaits();
                const Counted spin(b.spinning);
                if (b.spinning.load(std::memory_order_relaxed) +
                        b.atWork.load(std::memory_order_relaxed) <=
                    b.allowed) {
                    came = spinReceive(c.fd, in.data(), in.size(), have, kSpinWaitNs);
                }
            }
            if (!came && waitFor(c.fd, POLLIN, false, {}) != Io::Done) {
                reason = "poll failed";
                break;
            }
            gaps.note(answered, nsSince(answeredAt));
        }
        const Counted working(busyWaits().atWork);
        const Clock::time_point deadline = Clock::now() + opt_.frameTimeout;
        Io r = receiveBy(c.fd, in.data(), in.size(), have, 4, deadline);
        if (r == Io::Closed) {
            break;
        }
        uint32_t n = 0;
        if (r == Io::TimedOut) {
            reason = "a frame's length not whole within the frame timeout";
        } else if (r != Io::Done) {
            reason = "cut short inside a frame's length";
        } else if ((why = dm::checkLength(in.data(), order, &n)) != nullptr) {
            reason = why;
        } else {
            if (in.size() < n) {
                in.resize(n);
            }
            r = receiveBy(c.fd, in.data(), in.size(), have, n, deadline);
            if (r == Io::TimedOut) {
                reason = "a frame not whole within the frame timeout";
            } else if (r != Io::Done) {
                reason = "cut short inside a frame";
            }
        }
        if (reason.empty() && (why = session.handle(in.data(), n, out)) != nullptr) {
            reason = why;
        }
        if (!reason.empty()) {
            break;
        }
        answered = dm::loadIn<uint16_t>(in.data() + dm::kFrameOpAt, order);
        have -= n;
        std::memmove(in.data(), in.data() + n, have);
        const Io s = sendBy(c.fd, out.data(), out.size(), Clock::now() + opt_.frameTimeout);
        if (s == Io::TimedOut) {
            reason = "its reply not taken within the frame timeout";
            break;
        }
        if (s != Io::Done) {
            reason = "the reply could not be sent";
            break;
        }
        answeredAt = Clock::now();
        shrink(in, have);
        shrink(out, 0);
    }
    if (!reason.empty()) {
        ended(reason);
        return;
    }
    std::string end = who + ": ended";
    if (session.foreignReleases() != 0) {
        end += ", " + std::to_string(session.foreignReleases()) +
               " release(s) of pointers that were no data manager block";
    }
    logLine(end);
}

bool Connections::allowed(int fd, const ucred &cred, std::string &why) const
{
    if (cred.uid == geteuid()) {
        return true;
    }
    if (opt_.allowGid >= 0) {
        const auto gid = static_cast<gid_t>(opt_.allowGid);
        if (cred.gid == gid) {
            return true;
        }
        // The peer's own supplementary groups, as its process holds them.
        std::vector<gid_t> groups(64);
        socklen_t len = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        int rc = getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &len);
        if (rc != 0 && errno == ERANGE) {
            groups.resize(len / sizeof(gid_t) + 1);
            len = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
            rc = getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &len);
        }
        if (rc == 0) {
            groups.resize(len / sizeof(gid_t));
            if (std::find(groups.begin(), groups.end(), gid) != groups.end()) {
                return true;
            }
        }
        why = "uid " + std::to_string(cred.uid) + " is neither this daemon's user nor in its group";
        return false;
    }
    why = "uid " + std::to_string(cred.uid) + " is not this daemon's user";
    return false;
}

void Connections::refuse(int fd, dm::Refusal why, const std::string &reason)
{
    logLine("connection refused: " + reason);
    if (refusing_.size() >= kMaxRefusing) {
        close(fd);  // too many waiting already: no answer
        return;
    }
    Refusing r;
    r.fd = fd;
    r.why = why;
    r.deadline = Clock::now() + std::chrono::milliseconds(kRefusalWaitMs);
    refusing_.push_back(r);
    if (advanceRefusal(refusing_.back())) {
        refusing_.pop_back();
    }
}

bool Connections::advanceRefusal(Refusing &r)
{
    // The whole hello, its name too, is taken before the answer: the
    // client then reads the answer, not a reset.
    const auto wanted = [&r] {
        return r.have < dm::kHelloSize ? dm::kHelloSize
                                       : dm::kHelloSize + dm::helloNameLength(r.hello);
    };
    ssize_t k = 0;
    while (r.have < wanted()) {
        k = recv(r.fd, r.hello + r.have, wanted() - r.have, MSG_DONTWAIT);
        if (k <= 0) {
            break;
        }
        r.have += static_cast<size_t>(k);
    }
    const bool waiting = r.have < wanted() && Clock::now() < r.deadline &&
                         k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    if (waiting) {
        return false;
    }
    dm::Order order;
    uint32_t pid = 0, word = 0;
    if (r.have == wanted() && dm::parseHello(r.hello, &order, &pid, &word) == nullptr) {
        uint8_t answer[dm::kHelloSize];
        dm::makeHello(answer, order, static_cast<uint32_t>(getpid()),
                      static_cast<uint32_t>(r.why));
        (void)send(r.fd, answer, sizeof answer, MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    close(r.fd);
    return true;
}

void Connections::accept(int listenFd, unsigned &next)
{
    const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE) {
            // The connection waits in the backlog: accepting again at once
            // would only spin.  Said once per spell.
            if (acceptPausedUntil_ == Clock::time_point{}) {
                logLine(std::string("accept: ") + std::strerror(errno) +
                        "; connections wait until descriptors are free");
            }
            acceptPausedUntil_ = Clock::now() + std::chrono::milliseconds(kAcceptPauseMs);
        }
        return;
    }
    acceptPausedUntil_ = {};
    ucred cred{};
    socklen_t len = sizeof cred;
    std::string why;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        logLine("connection refused: its credentials cannot be read");
        close(fd);
        return;
    }
    const std::string name = processName(cred.pid);
    const std::string peerText =
        " (pid " + std::to_string(cred.pid) + (name.empty() ? "" : " " + safe(name)) + ")";
    if (!allowed(fd, cred, why)) {
        refuse(fd, dm::Refusal::NotAllowed, why + peerText);
        return;
    }
    if (clients_.size() >= opt_.maxClients) {
        refuse(fd, dm::Refusal::Full,
               "already " + std::to_string(clients_.size()) + " clients" + peerText);
        return;
    }
    Peer peer;
    peer.id = ++next;
    peer.pid = cred.pid;
    peer.uid = cred.uid;
    peer.process = name;  // until the hello names the program
    peer.system = name;
    try {
        clients_.emplace_back();
    } catch (...) {
        logLine("connection refused: no memory for it" + peerText);
        close(fd);
        return;
    }
    Client &c = clients_.back();
    c.owner = this;
    c.fd = fd;
    c.peer = std::move(peer);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kConnectionStack);
    const int rc = pthread_create(&c.thread, &attr, &Connections::threadMain, &c);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        logLine("connection refused: no thread for it (" + std::string(std::strerror(rc)) + ")" +
                peerText);
        clients_.pop_back();
        close(fd);
    }
}

void Connections::reap()
{
    for (auto it = clients_.begin(); it != clients_.end();) {
        if (it->done) {
            pthread_join(it->thread, nullptr);
            close(it->fd);
            it = clients_.erase(it);
        } else {
            ++it;
        }
    }
}

void Connections::run(int listenFd, int sigFd, const std::function<OnSignal(int)> &onSignal,
                      const std::function<void()> &giveUpListener)
{
    unsigned next = 0;
    std::vector<pollfd> fds;
    // A connection that went before its accept must not block the loop.
    fcntl(listenFd, F_SETFL, fcntl(listenFd, F_GETFL) | O_NONBLOCK);
    for (;;) {
        reap();
        const bool paused = Clock::now() < acceptPausedUntil_;
        fds.assign({{listenFd, static_cast<short>(paused ? 0 : POLLIN), 0}, {sigFd, POLLIN, 0}});
        int wait = 1000;  // connections that ended are reaped at least this often
        if (paused) {
            wait = std::min(wait, msUntil(acceptPausedUntil_));
        }
        for (const Refusing &r : refusing_) {
            fds.push_back({r.fd, POLLIN, 0});
            wait = std::min(wait, msUntil(r.deadline));
        }
        if (poll(fds.data(), fds.size(), wait) < 0) {
            if (errno == EINTR) {
                continue;
            }
            logLine(std::string("poll: ") + std::strerror(errno));
            break;
        }
        if (fds[1].revents != 0) {
            signalfd_siginfo si{};
            if (read(sigFd, &si, sizeof si) == sizeof si &&
                onSignal(static_cast<int>(si.ssi_signo)) == OnSignal::Stop) {
                break;
            }
        }
        // Refusals whose hello came, or whose wait is over.
        size_t keep = 0;
        for (size_t i = 0; i < refusing_.size(); ++i) {
            const bool due = fds[2 + i].revents != 0 || Clock::now() >= refusing_[i].deadline;
            if (!due || !advanceRefusal(refusing_[i])) {
                refusing_[keep++] = refusing_[i];
            }
        }
        refusing_.resize(keep);
        if ((fds[0].revents & POLLIN) != 0) {
            accept(listenFd, next);
        }
    }
    drain(listenFd);
    giveUpListener();
    for (Client &c : clients_) {
        // Reading ends; each frame received is still answered, then the
        // thread sees the end of its stream.  The peer's further sends fail.
        shutdown(c.fd, SHUT_RD);
    }
    for (Client &c : clients_) {
        pthread_join(c.thread, nullptr);
        close(c.fd);
    }
    clients_.clear();
}

// Connections that had queued when the stop came get its refusal when
// their hello is there already, else they are closed.
void Connections::drain(int listenFd)
{
    stopping_ = true;
    for (Refusing &r : refusing_) {
        close(r.fd);
    }
    refusing_.clear();
    for (;;) {
        const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            break;
        }
        Refusing r;
        r.fd = fd;
        r.why = dm::Refusal::Stopping;
        r.deadline = Clock::now();
        advanceRefusal(r);
    }
}

}  // namespace qx::kit::dmd
