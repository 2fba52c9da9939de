// client.cpp - libqxdmclient.so.1: a DPDMDE whose table forwards the
// model's operations to qxipcl-dmd, one frame each way per call.
//
// Operations without the entry cannot tell which connection they belong
// to from their arguments, so every connection index has a table of its
// own: Slots<I>::Name is the operation Name of connection I.  Blocks the
// daemon hands out become copies in this process, kept in one registry
// for all connections so that FreeGeneric through any table finds them
// (and releases them here: the daemon released its own when it sent them).
//
// Nothing is written to standard error: a failure's words go to the
// calling thread's last error (QXDMClientLastError).  Every call runs with
// cancellation disabled, since a cancellation unwinding through the table's
// noexcept functions would end the process.  After fork() the child's
// connections are marked as the parent's; its first call through one
// drops its copy of the descriptor and connects anew.
#include <errno.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "c_entry.h"
#include "formats.h"
#include "frames.h"
#include "qxdmclient.h"
#include "qxsimdm.h"
#include "results.h"
#include "socket_io.h"
#include "tables.h"
#include "words.h"

namespace qx::kit::dmclient {
namespace {

using qx::kit::dmwire::Arg;
using qx::kit::dmwire::Order;
using qx::kit::dmwire::Part;
using qx::kit::dmwire::PartType;
using qx::kit::dmwire::Received;
using qx::kit::dmwire::Res;
using qx::kit::dmwire::Rule;

constexpr size_t kUntrusted = std::numeric_limits<size_t>::max();
constexpr uint32_t kWaitStepMs = 50;  // QXDMClientConnectWait's pause between tries

struct Connection {
    DPDMDE entry;  // first: the address handed out
    DPDMDTable table;
    unsigned index = 0;
    std::mutex mu;  // one call at a time
    int fd = -1;
    bool inherited = false;  // fd is the parent's socket, copied by fork()
    uint32_t seq = 0;
    uint32_t sendMs = QXDMCLIENT_DEFAULT_TIMEOUT_MS;
    uint32_t receiveMs = QXDMCLIENT_DEFAULT_TIMEOUT_MS;
    std::string path;
    std::vector<uint8_t> out, in;
};

std::mutex g_connMu;  // creation and end of connections
std::atomic<Connection *> g_conns[QXDMCLIENT_MAX_CONNECTIONS];

struct Copy {
    size_t size;
};
std::mutex g_copyMu;
std::map<uintptr_t, Copy> g_copies;  // start -> copy

// ---- the calling thread's last failure ------------------------------------

thread_local char t_lastError[320];

// Sets the calling thread's last failure (printf-style, cut to fit).
[[gnu::format(printf, 1, 2)]] void setError(const char *fmt, ...) noexcept
{
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(t_lastError, sizeof t_lastError, fmt, ap);
    va_end(ap);
}

// ---- cancellation and fork ---------------------------------------------------

// Cancellation disabled for the scope of a call: a cancellation request
// waits for the caller's next cancellation point after the call.
class NoCancel {
public:
    NoCancel() noexcept { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_); }
    ~NoCancel() { pthread_setcancelstate(old_, nullptr); }
    NoCancel(const NoCancel &) = delete;
    NoCancel &operator=(const NoCancel &) = delete;

private:
    int old_ = PTHREAD_CANCEL_ENABLE;
};

// fork(): the locks are taken around it so that the child's are free and
// the registry whole; in the child every open socket is the parent's.
// A call in flight in another thread holds its connection's lock for up
// to its timeouts, so the connections' locks are not taken: the child's,
// copied in whatever state, are made anew (only the forking thread lives
// on in the child, and it holds none of them).
void beforeFork() noexcept
{
    g_connMu.lock();
    g_copyMu.lock();
}

void afterForkInParent() noexcept
{
    g_copyMu.unlock();
    g_connMu.unlock();
}

void afterForkInChild() noexcept
{
    g_copyMu.unlock();
    g_connMu.unlock();
    for (auto &slot : g_conns) {
        Connection *c = slot.load(std::memory_order_relaxed);
        if (c != nullptr) {
            new (&c->mu) std::mutex();
            c->inherited = c->fd >= 0;
        }
    }
}

void watchForks() noexcept
{
    static const bool registered =
        pthread_atfork(beforeFork, afterForkInParent, afterForkInChild) == 0;
    (void)registered;
}

// Bytes from p to the end of the copy holding it; kUntrusted outside any.
size_t roomOf(const void *p)
{
    const auto q = reinterpret_cast<uintptr_t>(p);
    std::lock_guard<std::mutex> hold(g_copyMu);
    auto it = g_copies.upper_bound(q);
    if (it == g_copies.begin()) {
        return kUntrusted;
    }
    --it;
    if (q == it->first) {
        return it->second.size;
    }
    if (q >= it->first + it->second.size) {
        return kUntrusted;
    }
    return it->first + it->second.size - q;
}

// ---- the socket ---------------------------------------------------------

void closeSocket(Connection &c)
{
    if (c.fd >= 0) {
        close(c.fd);
        c.fd = -1;
    }
    c.inherited = false;
}

timeval timevalOf(uint32_t ms)
{
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
    return tv;
}

void applyTimeouts(const Connection &c)
{
    const timeval snd = timevalOf(c.sendMs), rcv = timevalOf(c.receiveMs);
    setsockopt(c.fd, SOL_SOCKET, SO_SNDTIMEO, &snd, sizeof snd);
    setsockopt(c.fd, SOL_SOCKET, SO_RCVTIMEO, &rcv, sizeof rcv);
}

enum class Opened { Yes, NoListener, No };

// Opens the socket and exchanges hellos; on failure nothing stays open,
// the last error says why, and NoListener tells that nothing listens at
// the path (yet).
Opened openSocket(Connection &c)
{
    // The program's own name (argv[0]'s last part): under an emulator the
    // system would name the emulator instead.  Taken before the socket is
    // open, as what may throw (no memory) must leave nothing open.
    const std::string name = qx::kit::dmwire::helloName(program_invocation_short_name);
    const char *path = c.path.c_str();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (c.path.empty() || c.path.size() >= sizeof addr.sun_path) {
        setError("the socket path is longer than %zu bytes: %s", sizeof addr.sun_path - 1, path);
        return Opened::No;
    }
    std::memcpy(addr.sun_path, path, c.path.size() + 1);
    c.fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (c.fd < 0) {
        setError("no socket for %s: %s", path, strerror(errno));
        return Opened::No;
    }
    applyTimeouts(c);
    int rc;
    do {
        rc = connect(c.fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int e = errno;
        closeSocket(c);
        if (e == ENOENT || e == ECONNREFUSED) {
            setError("no data manager listens on %s", path);
            return Opened::NoListener;
        }
        setError("cannot connect to the data manager at %s: %s", path, strerror(e));
        return Opened::No;
    }
    // The daemon must run as this user (or root): events go to no one else.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(c.fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        setError("the data manager at %s: its credentials cannot be read: %s", path,
                 strerror(errno));
        closeSocket(c);
        return Opened::No;
    }
    if (cred.uid != geteuid() && cred.uid != 0) {
        setError("the data manager at %s runs under another user (uid %u)", path,
                 static_cast<unsigned>(cred.uid));
        closeSocket(c);
        return Opened::No;
    }
    uint8_t hello[qx::kit::dmwire::kHelloSize + qx::kit::dmwire::kMaxHelloName];
    qx::kit::dmwire::makeHello(hello, qx::kit::dmwire::kHostOrder,
                               static_cast<uint32_t>(getpid()), 0,
                               static_cast<uint8_t>(name.size()));
    std::memcpy(hello + qx::kit::dmwire::kHelloSize, name.data(), name.size());
    errno = 0;
    if (!qx::kit::dmwire::sendAll(c.fd, hello, qx::kit::dmwire::kHelloSize + name.size())) {
        setError("the data manager at %s went away before its hello", path);
        closeSocket(c);
        return Opened::No;
    }
    errno = 0;
    const Received r = qx::kit::dmwire::receiveAll(c.fd, hello, qx::kit::dmwire::kHelloSize);
    if (r != Received::Enough) {
        if (r == Received::Failed && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            setError("the data manager at %s did not answer the hello within %u ms", path,
                     c.receiveMs);
        } else {
            setError("the data manager at %s closed the connection before its hello", path);
        }
        closeSocket(c);
        return Opened::No;
    }
    Order o;
    uint32_t pid = 0, word = 0;
    const char *why = qx::kit::dmwire::parseHello(hello, &o, &pid, &word);
    if (why == nullptr && o != qx::kit::dmwire::kHostOrder) {
        why = "an answer in the other byte order";
    }
    if (why == nullptr && qx::kit::dmwire::helloNameLength(hello) != 0) {
        why = "an answer that names a program";
    }
    if (why != nullptr) {
        setError("the data manager at %s answered the hello wrongly: %s", path, why);
        closeSocket(c);
        return Opened::No;
    }
    if (word != 0) {
        setError("the data manager at %s refused the connection: %s", path,
                 qx::kit::dmwire::refusalText(word));
        closeSocket(c);
        return Opened::No;
    }
    c.seq = 0;
    return Opened::Yes;
}

// ---- argument sizes, as the model reads them ----------------------------

uint32_t load32(const void *p)
{
    return qx::load<uint32_t>(p);
}

// Bytes of one data object the model reads from p with room bytes there.
size_t objectBytes(const uint8_t *p, size_t room)
{
    if (room < sizeof(DataObjHeader)) {
        return room;
    }
    const uint32_t size = load32(p);
    if (size < sizeof(DataObjHeader) || size > QXSIMDM_MAX_OBJ_SIZE) {
        return sizeof(DataObjHeader);
    }
    return std::min<size_t>(size, room);
}

size_t objListBytes(const uint8_t *p, size_t room)
{
    if (room < 4) {
        return room;
    }
    const uint32_t count = load32(p);
    if (count > QXSIMDM_MAX_LIST_OIDS) {
        return 4;
    }
    return std::min<size_t>(4 + 4 * size_t{count}, room);
}

// false: the argument cannot travel (the call is refused here).
bool bytesOf(Arg a, const void *p, size_t sizeArg, size_t *n)
{
    const size_t room = roomOf(p);
    const size_t cap = std::min(room, qx::kit::dmwire::kMaxPartData);
    const auto *b = static_cast<const uint8_t *>(p);
    switch (a) {
    case Arg::InObject: *n = objectBytes(b, cap); return true;
    case Arg::InObjList: *n = objListBytes(b, cap); return true;
    case Arg::InObjects: {
        if (sizeArg > QXSIMDM_MAX_LIST_OIDS) {
            *n = 0;
            return true;
        }
        size_t used = 0;
        for (size_t i = 0; i < sizeArg; ++i) {
            const size_t left = room == kUntrusted ? kUntrusted : room - used;
            const size_t o = objectBytes(b + used, std::min(left, qx::kit::dmwire::kMaxPartData - used + 1));
            const bool whole = o >= sizeof(DataObjHeader) && o == load32(b + used);
            used += o;
            if (used > qx::kit::dmwire::kMaxPartData) {
                return false;
            }
            if (!whole) {
                break;
            }
        }
        *n = used;
        return true;
    }
    case Arg::InStr: {
        const size_t len = strnlen(static_cast<const char *>(p), cap);
        if (len == cap) {
            return false;
        }
        *n = len + 1;
        return true;
    }
    case Arg::InUcs2: {
        for (size_t u = 0; 2 * u + 2 <= cap; ++u) {
            if (qx::load<uint16_t>(b + 2 * u) == 0) {
                *n = 2 * u + 2;
                return true;
            }
        }
        return false;
    }
    case Arg::InData:
        if (sizeArg > cap) {
            return false;
        }
        *n = sizeArg;
        return true;
    case Arg::InRequest:
        if (sizeArg > qx::formats::kLogEventRequestMaxLength) {
            return false;
        }
        *n = std::min(sizeArg, room);
        return true;
    case Arg::IoObject:
    case Arg::IoObjList:
    case Arg::IoData:
        *n = std::min(sizeArg, room);
        return *n <= qx::kit::dmwire::kMaxIoBuffer;
    default: return false;
    }
}

// ---- one call ------------------------------------------------------------

const char *opName(unsigned slot)
{
    switch (slot) {
#define QX_DPDMD_RESERVED(slot)
#define QX_DPDMD_OP(slot, Name, entry, kind, Ret, nargs, params, args) \
    case slot: return #Name;
#include "qxipcl_dpdmd_ops.def"
#undef QX_DPDMD_OP
#undef QX_DPDMD_RESERVED
    default: return "an operation";
    }
}

// The answer word for a call refused here (arguments that cannot travel).
uintptr_t refused(Res r)
{
    return qx::kit::dmwire::statusAnswer(r, STATUS_INVALID_VALUE);
}

uintptr_t brokenAnswer(Res r)
{
    return qx::kit::dmwire::statusAnswer(r, STATUS_FAILED);
}

// Builds the request of slot; false when an argument cannot travel.
bool buildRequest(Connection &c, unsigned slot, const Rule &rule, const uintptr_t *args,
                  size_t *length)
{
    size_t sizes[5] = {};
    size_t total = qx::kit::dmwire::kFrameHeadSize;
    for (unsigned i = 0; i < rule.nargs; ++i) {
        const Arg a = rule.args[i];
        const void *p = reinterpret_cast<const void *>(args[i]);
        total += 4 + 8;
        if (a == Arg::Val || a == Arg::InWord || a == Arg::OutWord || a == Arg::InOutWord ||
            a == Arg::Block || a == Arg::Unused || p == nullptr) {
            continue;
        }
        const size_t sizeArg = rule.size[i] >= 0 ? static_cast<uint32_t>(args[rule.size[i]]) : 0;
        if (!bytesOf(a, p, sizeArg, &sizes[i])) {
            return false;
        }
        total += sizes[i];
    }
    if (total > qx::kit::dmwire::kMaxFrame) {
        return false;
    }
    try {
        if (c.out.size() < total) {
            c.out.resize(total);
        }
    } catch (...) {
        return false;
    }
    qx::kit::dmwire::Writer w(c.out.data(), c.out.size(), qx::kit::dmwire::kHostOrder);
    w.begin(static_cast<uint16_t>(slot), ++c.seq);
    for (unsigned i = 0; i < rule.nargs; ++i) {
        const Arg a = rule.args[i];
        const void *p = reinterpret_cast<const void *>(args[i]);
        switch (a) {
        case Arg::Val: w.word(static_cast<uint32_t>(args[i])); break;
        case Arg::Unused: w.null(); break;
        case Arg::InWord:
        case Arg::OutWord:
        case Arg::InOutWord:
            if (p == nullptr) {
                w.null();
            } else {
                w.word(load32(p));
            }
            break;
        case Arg::Block:
            // Copies never get here (FreeGeneric releases them at once).
            w.foreign(args[i]);
            break;
        default:
            if (p == nullptr) {
                w.null();
            } else {
                w.bytes(p, sizes[i]);
            }
            break;
        }
    }
    *length = w.finish();
    return *length != 0;
}

// Releases the copy starting at start: false when there is none.
bool releaseCopy(uintptr_t start)
{
    void *p = nullptr;
    {
        std::lock_guard<std::mutex> hold(g_copyMu);
        auto it = g_copies.find(start);
        if (it == g_copies.end()) {
            return false;
        }
        p = reinterpret_cast<void *>(it->first);
        g_copies.erase(it);
    }
    std::free(p);
    return true;
}

// A copy of a daemon block: 0 when memory is short.
uintptr_t makeCopy(const Part &bytes)
{
    void *p = std::malloc(bytes.size == 0 ? 1 : bytes.size);
    if (p == nullptr) {
        return 0;
    }
    if (bytes.size != 0) {
        std::memcpy(p, bytes.data, bytes.size);
    }
    try {
        std::lock_guard<std::mutex> hold(g_copyMu);
        g_copies.emplace(reinterpret_cast<uintptr_t>(p), Copy{bytes.size});
    } catch (...) {
        std::free(p);
        return 0;
    }
    return reinterpret_cast<uintptr_t>(p);
}

// The call's connection is lost: why, in the last error, and closed.
void broken(Connection &c, const char *why)
{
    setError("the data manager at %s: %s; the connection is closed", c.path.c_str(), why);
    closeSocket(c);
}

// Why a transfer on c stopped short, errno as it left it.
const char *lostWhy(bool sending, Received r)
{
    if (r == Received::Failed && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return sending ? "it took no request within the send timeout"
                       : "no reply within the receive timeout";
    }
    return "the data manager went away";
}

// Sends the frame in c.out and reads its reply into c.in: the parsed reply,
// or false with the connection closed.
bool exchange(Connection &c, size_t length, unsigned slot, qx::kit::dmwire::Frame *reply)
{
    errno = 0;
    if (!qx::kit::dmwire::sendAll(c.fd, c.out.data(), length)) {
        broken(c, lostWhy(true, Received::Failed));
        return false;
    }
    // One reply is outstanding and nothing else comes: what arrives (up to
    // the buffer's size) is received at once, usually the whole reply.
    uint32_t n = 0;
    size_t got = 0;
    const char *why = nullptr;
    try {
        if (c.in.size() < 4096) {
            c.in.resize(4096);
        }
    } catch (...) {
        why = "no memory for the reply";
    }
    errno = 0;
    Received r = Received::Enough;
    if (why == nullptr &&
        (r = qx::kit::dmwire::receiveAtLeast(c.fd, c.in.data(), c.in.size(), got, 4)) !=
            Received::Enough) {
        why = lostWhy(false, r);
    }
    if (why == nullptr &&
        (why = qx::kit::dmwire::checkLength(c.in.data(), qx::kit::dmwire::kHostOrder, &n)) == nullptr) {
        try {
            if (got > n) {
                why = "it sent more than its reply";
            } else if (c.in.size() < n) {
                c.in.resize(n);
            }
            errno = 0;
            if (why == nullptr &&
                (r = qx::kit::dmwire::receiveAll(c.fd, c.in.data() + got, n - got)) !=
                    Received::Enough) {
                why = r == Received::Failed && (errno == EAGAIN || errno == EWOULDBLOCK)
                          ? "no reply within the receive timeout"
                          : "the reply was cut short";
            }
        } catch (...) {
            why = "no memory for the reply";
        }
        if (why == nullptr) {
            why = qx::kit::dmwire::parseReply(c.in.data(), n, qx::kit::dmwire::kHostOrder,
                                     static_cast<uint16_t>(slot), c.seq, reply);
        }
    }
    if (why != nullptr) {
        broken(c, why);
        return false;
    }
    return true;
}

uintptr_t forward(unsigned inst, unsigned slot, const uintptr_t *args)
{
    const Rule &rule = qx::kit::dmwire::kRules[slot];
    Connection *c = g_conns[inst].load(std::memory_order_acquire);
    if (c == nullptr) {
        setError("the connection has ended");
        return brokenAnswer(rule.result);
    }
    // FreeGeneric: NULL is nothing and a copy is released here; only a
    // pointer that is no copy goes to the daemon, which counts it.
    if (rule.args[0] == Arg::Block && (args[0] == 0 || releaseCopy(args[0]))) {
        return 0;
    }
    std::lock_guard<std::mutex> hold(c->mu);
    if (c->inherited) {
        // The parent's socket: this process's copy of the descriptor goes
        // (the parent's connection stays as it is), and a new one comes.
        closeSocket(*c);
    }
    if (c->fd < 0 && openSocket(*c) != Opened::Yes) {
        return brokenAnswer(rule.result);
    }
    size_t length = 0;
    if (!buildRequest(*c, slot, rule, args, &length)) {
        setError("an argument of %s cannot travel in one frame; nothing was sent",
                 opName(slot));
        return refused(rule.result);
    }
    qx::kit::dmwire::Frame reply;
    if (!exchange(*c, length, slot, &reply)) {
        return brokenAnswer(rule.result);
    }
    // Outputs first check, then write: a reply that does not fit the
    // caller's buffers writes nothing.
    const unsigned first = qx::kit::dmwire::isPointerResult(rule.result)
                               ? (qx::load<uint32_t>(reply.parts[0].data) != 0 ? 2u : 1u)
                               : 1u;
    unsigned k = first;
    size_t sent[5] = {};
    for (unsigned i = 0; i < rule.nargs; ++i) {
        const Arg a = rule.args[i];
        if (!qx::kit::dmwire::isOutput(a)) {
            continue;
        }
        const Part &p = reply.parts[k++];
        if (p.type == PartType::Patch) {
            const size_t sizeArg = static_cast<uint32_t>(args[rule.size[i]]);
            if (args[i] == 0 || !bytesOf(a, reinterpret_cast<void *>(args[i]), sizeArg, &sent[i]) ||
                !qx::kit::dmwire::applyPatch(p, qx::kit::dmwire::kHostOrder, nullptr, sent[i], false)) {
                broken(*c, "its reply patches outside the caller's buffer");
                return brokenAnswer(rule.result);
            }
        } else if (p.type == PartType::Word && args[i] == 0) {
            broken(*c, "its reply writes a word through a NULL pointer");
            return brokenAnswer(rule.result);
        }
    }
    k = first;
    for (unsigned i = 0; i < rule.nargs; ++i) {
        if (!qx::kit::dmwire::isOutput(rule.args[i])) {
            continue;
        }
        const Part &p = reply.parts[k++];
        if (p.type == PartType::Patch) {
            qx::kit::dmwire::applyPatch(p, qx::kit::dmwire::kHostOrder, reinterpret_cast<uint8_t *>(args[i]), sent[i],
                               true);
        } else if (p.type == PartType::Word) {
            qx::store<uint32_t>(reinterpret_cast<void *>(args[i]), qx::load<uint32_t>(p.data));
        }
    }
    const uint32_t word = qx::load<uint32_t>(reply.parts[0].data);
    if (reply.reason != nullptr) {
        setError("the data manager at %s: %s", c->path.c_str(), reply.reason);
    }
    if (!qx::kit::dmwire::isPointerResult(rule.result)) {
        return uintptr_t{word};  // a status's word is its 32 bits, as a value's
    }
    if (word == 0) {
        return 0;
    }
    const uintptr_t copy = makeCopy(reply.parts[1]);
    if (copy == 0) {
        setError("no memory for a copy of the data manager's block of %u bytes",
                 static_cast<unsigned>(reply.parts[1].size));
    }
    return copy;
}

// forward, with nothing thrown out of the table: want of memory answers
// STATUS_NO_MEMORY for a status (NULL or 0 otherwise), anything else the
// answer of a broken connection.
uintptr_t forwardGuarded(unsigned inst, unsigned slot, const uintptr_t *args) noexcept
{
    const Res r = qx::kit::dmwire::kRules[slot].result;
    const NoCancel noCancel;
    return qx::kit::cEntry(qx::kit::dmwire::statusAnswer(r, STATUS_NO_MEMORY), brokenAnswer(r),
                           [=] { return forward(inst, slot, args); });
}

// ---- the tables ------------------------------------------------------------

#define QXC_PARAMS_N(...) (__VA_ARGS__)
#define QXC_PARAMS_E(...) (DPDMDE * pDPDMDE, __VA_ARGS__)
#define QXC_PARAMS_E0(...) (DPDMDE * pDPDMDE)
#define QXC_CHECK_N
#define QXC_CHECK_E QXC_ENTRY_CHECK
#define QXC_CHECK_E0 QXC_ENTRY_CHECK
#define QXC_CALL_ARGS(...) __VA_OPT__(, ) __VA_ARGS__

template <typename... A>
void toWords(uintptr_t *w, A... a) noexcept
{
    size_t i = 0;
    ((w[i++] = qx::kit::toWord(a)), ...);
    (void)w;
    (void)i;
}

template <unsigned Inst>
struct Slots {
    static bool entryIs(const DPDMDE *p) noexcept
    {
        Connection *c = g_conns[Inst].load(std::memory_order_acquire);
        return c != nullptr && p == &c->entry;
    }
#define QXC_ENTRY_CHECK                               \
    if (!entryIs(pDPDMDE)) {                          \
        return failure<Result>(STATUS_BAD_PARAMETER); \
    }
#define QX_DPDMD_RESERVED(slot)
#define QX_DPDMD_OP(slot, Name, entry, kind, Ret, nargs, params, args)                   \
    static Ret Name QXC_PARAMS_##entry params noexcept                                     \
    {                                                                                      \
        using Result = Ret;                                                                \
        QXC_CHECK_##entry                                                                  \
        if (!qx::kit::dmwire::kRules[slot].modelled) {                                              \
            return failure<Result>();                                                      \
        }                                                                                  \
        uintptr_t w[5] = {};                                                               \
        toWords(w QXC_CALL_ARGS args);                                                     \
        return qx::kit::fromWord<Result>(forwardGuarded(Inst, slot, w));                               \
    }
#include "qxipcl_dpdmd_ops.def"
#undef QX_DPDMD_OP
#undef QX_DPDMD_RESERVED
};

Connection *find(const DPDMDE *pDE) noexcept
{
    if (pDE == nullptr) {
        return nullptr;
    }
    for (auto &slot : g_conns) {
        Connection *c = slot.load(std::memory_order_acquire);
        if (c != nullptr && &c->entry == pDE) {
            return c;
        }
    }
    return nullptr;
}

}  // namespace
}  // namespace qx::kit::dmclient

namespace qx::kit::dmclient {
namespace {

bool slotFree() noexcept
{
    for (auto &slot : g_conns) {
        if (slot.load(std::memory_order_relaxed) == nullptr) {
            return true;
        }
    }
    return false;
}

// QXDMClientConnect and QXDMClientConnectWait: waitMs 0 tries once.
DPDMDE *connectTo(const char *socketPath, uint32_t waitMs)
{
    const NoCancel noCancel;
    watchForks();
    {
        std::lock_guard<std::mutex> lock(g_connMu);
        if (!slotFree()) {
            setError("this process has %u connections open already", QXDMCLIENT_MAX_CONNECTIONS);
            return nullptr;
        }
    }
    std::unique_ptr<Connection> c;
    try {
        c.reset(new Connection());
        c->path = socketPath != nullptr && *socketPath != '\0'
                      ? std::string(socketPath)
                      : qx::kit::dmwire::defaultSocketPath();
    } catch (const std::bad_alloc &) {
        setError("no memory for a connection");
        return nullptr;
    }
    // Not under g_connMu: a connection that takes long holds up no other,
    // nor fork().
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        const Opened o = openSocket(*c);
        if (o == Opened::Yes) {
            break;
        }
        const Clock::time_point now = Clock::now();
        if (o == Opened::No || now >= until) {
            return nullptr;
        }
        const auto pause = std::min<Clock::duration>(std::chrono::milliseconds(kWaitStepMs),
                                                     until - now);
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(pause).count();
        timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        nanosleep(&ts, nullptr);
    }
    std::lock_guard<std::mutex> lock(g_connMu);
    for (unsigned i = 0; i < QXDMCLIENT_MAX_CONNECTIONS; ++i) {
        if (g_conns[i].load(std::memory_order_relaxed) == nullptr) {
            c->index = i;
            qx::kit::fillTable<Slots, QXDMCLIENT_MAX_CONNECTIONS>(i, &c->table);
            c->entry.pDPDMDTable = &c->table;
            g_conns[i].store(c.get(), std::memory_order_release);
            return &c.release()->entry;
        }
    }
    closeSocket(*c);
    setError("this process has %u connections open already", QXDMCLIENT_MAX_CONNECTIONS);
    return nullptr;
}

}  // namespace
}  // namespace qx::kit::dmclient

extern "C" {

DPDMDE *QXDMClientConnect(const char *socketPath) noexcept
{
    return qx::kit::cEntry<DPDMDE *>(nullptr, [socketPath] {
        return qx::kit::dmclient::connectTo(socketPath, 0);
    });
}

DPDMDE *QXDMClientConnectWait(const char *socketPath, uint32_t waitMs) noexcept
{
    return qx::kit::cEntry<DPDMDE *>(nullptr, [socketPath, waitMs] {
        return qx::kit::dmclient::connectTo(socketPath, waitMs);
    });
}

uint32_t QXDMClientSetTimeouts(DPDMDE *pDE, uint32_t sendMs, uint32_t receiveMs) noexcept
{
    namespace dc = qx::kit::dmclient;
    return qx::kit::cEntry(0u, [=] {
        const dc::NoCancel noCancel;
        std::lock_guard<std::mutex> lock(dc::g_connMu);
        dc::Connection *c = dc::find(pDE);
        if (c == nullptr) {
            return 0u;
        }
        std::lock_guard<std::mutex> hold(c->mu);
        c->sendMs = sendMs != 0 ? sendMs : QXDMCLIENT_DEFAULT_TIMEOUT_MS;
        c->receiveMs = receiveMs != 0 ? receiveMs : QXDMCLIENT_DEFAULT_TIMEOUT_MS;
        if (c->fd >= 0 && !c->inherited) {
            dc::applyTimeouts(*c);
        }
        return 1u;
    });
}

const char *QXDMClientLastError(void) noexcept
{
    return qx::kit::dmclient::t_lastError;
}

void QXDMClientDisconnect(DPDMDE *pDE) noexcept
{
    namespace dc = qx::kit::dmclient;
    qx::kit::cEntryVoid([pDE] {
        dc::Connection *c = nullptr;
        {
            std::lock_guard<std::mutex> lock(dc::g_connMu);
            c = dc::find(pDE);
            if (c == nullptr) {
                return;
            }
            dc::g_conns[c->index].store(nullptr, std::memory_order_release);
        }
        const std::unique_ptr<dc::Connection> owned(c);
        const dc::NoCancel noCancel;
        std::lock_guard<std::mutex> hold(c->mu);
        dc::closeSocket(*c);  // after fork(), the child's copy of the descriptor
    });
}

uint32_t QXDMClientConnected(const DPDMDE *pDE) noexcept
{
    namespace dc = qx::kit::dmclient;
    return qx::kit::cEntry(0u, [pDE] {
        std::lock_guard<std::mutex> lock(dc::g_connMu);
        dc::Connection *c = dc::find(pDE);
        if (c == nullptr) {
            return 0u;
        }
        std::lock_guard<std::mutex> hold(c->mu);
        return c->fd >= 0 && !c->inherited ? 1u : 0u;
    });
}

uint32_t QXDMClientLiveCopies(void) noexcept
{
    namespace dc = qx::kit::dmclient;
    return qx::kit::cEntry(0u, [] {
        std::lock_guard<std::mutex> hold(dc::g_copyMu);
        return static_cast<uint32_t>(dc::g_copies.size());
    });
}

}  // extern "C"
