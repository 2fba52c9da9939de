// client.cpp - libqxdmclient.so.1: a DPDMDE whose table forwards the
// model's operations to qxipcl-dmd, one frame each way per call.
//
// Operations without the entry cannot tell which connection they belong
// to from their arguments, so every connection index has a table of its
// own: Slots<I>::Name is the operation Name of connection I.  Blocks the
// daemon hands out become copies in this process, kept in one registry
// for all connections so that FreeGeneric through any table finds them
// (and releases them here: the daemon released its own when it sent them).
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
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
constexpr int kReplyTimeoutSeconds = 30;

struct Connection {
    DPDMDE entry;  // first: the address handed out
    DPDMDTable table;
    unsigned index = 0;
    std::mutex mu;  // one call at a time
    int fd = -1;
    uint32_t generation = 0;  // of the open socket; copies of older ones are local only
    uint32_t seq = 0;
    std::string path;
    std::vector<uint8_t> out, in;
};

std::mutex g_connMu;  // creation and end of connections
std::atomic<Connection *> g_conns[QXDMCLIENT_MAX_CONNECTIONS];
std::atomic<uint32_t> g_generation{0};  // 32 bits: no libatomic on the target

struct Copy {
    size_t size;
};
std::mutex g_copyMu;
std::map<uintptr_t, Copy> g_copies;  // start -> copy

void logReason(const char *what, const char *why)
{
    fprintf(stderr, "qxdmclient: %s: %s; connection closed\n", what, why);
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
}

// Opens the socket and exchanges hellos; false with nothing open on failure.
bool openSocket(Connection &c)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (c.path.empty() || c.path.size() >= sizeof addr.sun_path) {
        return false;
    }
    std::memcpy(addr.sun_path, c.path.c_str(), c.path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    timeval tv{};
    tv.tv_sec = kReplyTimeoutSeconds;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    bool ok = connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0;
    if (ok) {
        // The daemon must run as this user (or root): events go to no one else.
        ucred cred{};
        socklen_t len = sizeof cred;
        ok = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 &&
             (cred.uid == geteuid() || cred.uid == 0);
        if (!ok) {
            fprintf(stderr, "qxdmclient: %s: the daemon runs under another user\n",
                    c.path.c_str());
        }
    }
    uint8_t hello[qx::kit::dmwire::kHelloSize];
    if (ok) {
        qx::kit::dmwire::makeHello(hello, qx::kit::dmwire::kHostOrder, static_cast<uint32_t>(getpid()), 0);
        ok = qx::kit::dmwire::sendAll(fd, hello, sizeof hello) &&
             qx::kit::dmwire::receiveAll(fd, hello, sizeof hello) == Received::Enough;
    }
    if (ok) {
        Order o;
        uint32_t pid = 0, word = 0;
        const char *why = qx::kit::dmwire::parseHello(hello, &o, &pid, &word);
        ok = why == nullptr && o == qx::kit::dmwire::kHostOrder && word == 0;
        if (!ok) {
            fprintf(stderr, "qxdmclient: %s: hello refused: %s\n", c.path.c_str(),
                    why != nullptr ? why : "the daemon's answer");
        }
    }
    if (!ok) {
        close(fd);
        return false;
    }
    c.fd = fd;
    c.generation = ++g_generation;
    return true;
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

// Sends the frame in c.out and reads its reply into c.in: the parsed reply,
// or false with the connection closed.
bool exchange(Connection &c, size_t length, unsigned slot, qx::kit::dmwire::Frame *reply)
{
    if (!qx::kit::dmwire::sendAll(c.fd, c.out.data(), length)) {
        logReason(c.path.c_str(), "the daemon went away");
        closeSocket(c);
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
    if (why == nullptr &&
        qx::kit::dmwire::receiveAtLeast(c.fd, c.in.data(), c.in.size(), got, 4) != Received::Enough) {
        why = "no reply from the daemon";
    }
    if (why == nullptr &&
        (why = qx::kit::dmwire::checkLength(c.in.data(), qx::kit::dmwire::kHostOrder, &n)) == nullptr) {
        try {
            if (got > n) {
                why = "the daemon sent more than its reply";
            } else if (c.in.size() < n) {
                c.in.resize(n);
            }
            if (why == nullptr &&
                qx::kit::dmwire::receiveAll(c.fd, c.in.data() + got, n - got) != Received::Enough) {
                why = "the reply was cut short";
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
        logReason(c.path.c_str(), why);
        closeSocket(c);
        return false;
    }
    return true;
}

uintptr_t forward(unsigned inst, unsigned slot, const uintptr_t *args)
{
    const Rule &rule = qx::kit::dmwire::kRules[slot];
    Connection *c = g_conns[inst].load(std::memory_order_acquire);
    if (c == nullptr) {
        return brokenAnswer(rule.result);
    }
    // FreeGeneric: NULL is nothing and a copy is released here; only a
    // pointer that is no copy goes to the daemon, which counts it.
    if (rule.args[0] == Arg::Block && (args[0] == 0 || releaseCopy(args[0]))) {
        return 0;
    }
    std::lock_guard<std::mutex> hold(c->mu);
    if (c->fd < 0 && !openSocket(*c)) {
        return brokenAnswer(rule.result);
    }
    size_t length = 0;
    if (!buildRequest(*c, slot, rule, args, &length)) {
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
                logReason(c->path.c_str(), "a patch outside the caller's buffer");
                closeSocket(*c);
                return brokenAnswer(rule.result);
            }
        } else if (p.type == PartType::Word && args[i] == 0) {
            logReason(c->path.c_str(), "an output word for a NULL pointer");
            closeSocket(*c);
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
    if (!qx::kit::dmwire::isPointerResult(rule.result)) {
        return uintptr_t{word};  // a status's word is its 32 bits, as a value's
    }
    if (word == 0) {
        return 0;
    }
    return makeCopy(reply.parts[1]);  // NULL when this process has no memory for it
}

// forward, with nothing thrown out of the table: want of memory answers
// STATUS_NO_MEMORY for a status (NULL or 0 otherwise), anything else the
// answer of a broken connection.
uintptr_t forwardGuarded(unsigned inst, unsigned slot, const uintptr_t *args) noexcept
{
    const Res r = qx::kit::dmwire::kRules[slot].result;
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

extern "C" {

DPDMDE *QXDMClientConnect(const char *socketPath) noexcept
{
    namespace dc = qx::kit::dmclient;
    return qx::kit::cEntry<DPDMDE *>(nullptr, [socketPath]() -> DPDMDE * {
        std::lock_guard<std::mutex> lock(dc::g_connMu);
        for (unsigned i = 0; i < QXDMCLIENT_MAX_CONNECTIONS; ++i) {
            if (dc::g_conns[i].load(std::memory_order_relaxed) != nullptr) {
                continue;
            }
            std::unique_ptr<dc::Connection> c(new dc::Connection());
            c->index = i;
            c->path = socketPath != nullptr && *socketPath != '\0'
                          ? std::string(socketPath)
                          : qx::kit::dmwire::defaultSocketPath();
            if (!dc::openSocket(*c)) {
                return nullptr;
            }
            qx::kit::fillTable<dc::Slots, QXDMCLIENT_MAX_CONNECTIONS>(i, &c->table);
            c->entry.pDPDMDTable = &c->table;
            dc::g_conns[i].store(c.get(), std::memory_order_release);
            return &c.release()->entry;
        }
        return nullptr;
    });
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
        std::lock_guard<std::mutex> hold(c->mu);
        dc::closeSocket(*c);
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
        return c->fd >= 0 ? 1u : 0u;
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
