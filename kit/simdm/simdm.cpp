// simdm.cpp - the simulated data manager's instances, their generated
// tables, call recording, set answers and failure injection, and the
// control interface of qxsimdm.h.
//
// Operations without the entry cannot tell which data manager they belong
// to from their arguments, so every instance index has a table of its own:
// Slots<I>::Name is the operation Name of instance I.
//
// Lifetime: an instance counts its users, the one QXSimDMCreate made and
// one per call running through it (table operation or control function).
// A user is taken only under its index's lock while the instance is
// published there; QXSimDMDestroy unpublishes it under that lock and lets
// go of the first user, and whoever lets go of the last one deletes it.  So
// a call that found its instance never meets it freed, whenever it ends.
#include <atomic>
#include <memory>
#include <cinttypes>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "bytes.h"
#include "c_entry.h"
#include "formats.h"
#include "model.h"
#include "tables.h"
#include "words.h"

namespace qx::kit::simdm {

// One simulated data manager: its entry and table, its model, the
// recorded calls and the answers a test has set.
// How the next call of a slot is answered.
struct SlotAnswer {
    bool fixed = false;
    uintptr_t word = 0;
    QXSimDMHook hook = nullptr;
    void *ctx = nullptr;
    uint32_t failIn = 0;            // the call that fails: 1 is the next, 0 none
    bool failWithWord = false;      // the failing call answers failWord
    uintptr_t failWord = 0;
};

struct Instance {
    DPDMDE entry;                   // first: the address handed out
    DPDMDTable table;
    unsigned index;
    std::atomic<uint32_t> users{1}; // the creation's, plus one per call running
    mutable std::mutex mu;
    Model model;
    SlotAnswer answers[QX_DPDMD_TABLE_SLOTS];
    std::vector<QXSimDMCall> calls;
    uint32_t maxCalls = QXSIMDM_DEFAULT_MAX_CALLS;
    uint32_t droppedCalls = 0;
    QXSimDMNoteFn noteFn = nullptr;
    void *noteCtx = nullptr;

    explicit Instance(unsigned i) : entry{}, table{}, index(i), model(i) {}
};

namespace {

std::mutex g_createMu;  // creation and destruction of instances
// Published instances; g_indexMu[i] guards taking a user of g_instances[i]
// against its unpublishing.
std::atomic<Instance *> g_instances[QXSIMDM_MAX_INSTANCES];
std::mutex g_indexMu[QXSIMDM_MAX_INSTANCES];

void letGo(Instance *in) noexcept
{
    if (in->users.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete in;
    }
}

// One user of an instance for the length of a call; empty when there is
// no instance.
class User {
public:
    User() noexcept = default;
    explicit User(Instance *in) noexcept : in_(in) {}
    ~User()
    {
        if (in_ != nullptr) {
            letGo(in_);
        }
    }
    User(const User &) = delete;
    User &operator=(const User &) = delete;
    Instance *get() const noexcept { return in_; }

private:
    Instance *in_ = nullptr;
};

// The instance published at index i, taken as a user; nullptr when none is.
// When pDE is given, only the instance whose entry it is.
Instance *take(unsigned i, const DPDMDE *pDE = nullptr) noexcept
{
    std::lock_guard<std::mutex> lock(g_indexMu[i]);
    Instance *in = g_instances[i].load(std::memory_order_acquire);
    if (in == nullptr || (pDE != nullptr && &in->entry != pDE)) {
        return nullptr;
    }
    in->users.fetch_add(1, std::memory_order_relaxed);
    return in;
}

using qx::kit::fromWord;
using qx::kit::toWord;

template <typename R>
R noMemory() noexcept
{
    return failure<R>(STATUS_NO_MEMORY);
}

template <typename... A>
QXSimDMCall makeCall(unsigned slot, DPDMDE *entry, A... a) noexcept
{
    QXSimDMCall c{};
    c.slot = slot;
    c.nargs = sizeof...(A);
    c.pEntry = entry;
    size_t i = 0;
    ((c.args[i++] = toWord(a)), ...);
    return c;
}

// One call of one slot of instance inst: record it, refuse a wrong entry,
// then answer it as set (under the lock), by the hook (outside it) or by
// the model (under it).
template <typename R, bool EntryFirst, typename Run>
R answerCall(unsigned inst, QXSimDMCall call, Run &&run)
{
    const User user(take(inst));
    Instance *in = user.get();
    if (in == nullptr) {
        return failure<R>();  // a table called after its instance ended
    }
    QXSimDMHook hook = nullptr;
    void *ctx = nullptr;
    {
        std::lock_guard<std::mutex> lock(in->mu);
        if (in->noteFn != nullptr) {
            call.note = in->noteFn(in->noteCtx);
        }
        if (in->calls.size() < in->maxCalls) {
            in->calls.push_back(call);  // want of memory: answer() answers it
        } else if (in->droppedCalls < UINT32_MAX) {
            ++in->droppedCalls;
        }
        if (EntryFirst && call.pEntry != &in->entry) {
            return failure<R>(STATUS_BAD_PARAMETER);
        }
        SlotAnswer &a = in->answers[call.slot];
        if (a.failIn != 0 && --a.failIn == 0) {
            return a.failWithWord ? fromWord<R>(a.failWord) : failure<R>();
        }
        if (a.hook != nullptr) {
            hook = a.hook;
            ctx = a.ctx;
        } else if (a.fixed) {
            return fromWord<R>(a.word);
        } else {
            return run(in->model);
        }
    }
    return fromWord<R>(hook(ctx, &call));
}

// answerCall, with nothing thrown out of the table: want of memory gives
// STATUS_NO_MEMORY for a status, anything else (a hook that throws
// included) STATUS_FAILED; NULL, 0 or nothing for other results.
template <typename R, bool EntryFirst, typename Run>
R answer(unsigned inst, const QXSimDMCall &call, Run &&run) noexcept
{
    const auto body = [&]() -> R { return answerCall<R, EntryFirst>(inst, call, run); };
    if constexpr (std::is_void_v<R>) {
        qx::kit::cEntryVoid(body);
    } else {
        return qx::kit::cEntry<R>(noMemory<R>(), failure<R>(), body);
    }
}

#define QX_SIM_PARAMS_N(...) (__VA_ARGS__)
#define QX_SIM_PARAMS_E(...) (DPDMDE * pDPDMDE, __VA_ARGS__)
#define QX_SIM_PARAMS_E0(...) (DPDMDE * pDPDMDE)
#define QX_SIM_ENTRY_N nullptr
#define QX_SIM_ENTRY_E pDPDMDE
#define QX_SIM_ENTRY_E0 pDPDMDE
#define QX_SIM_FIRST_N false
#define QX_SIM_FIRST_E true
#define QX_SIM_FIRST_E0 true
#define QX_SIM_CALL_ARGS(...) __VA_OPT__(, ) __VA_ARGS__

template <unsigned Inst>
struct Slots {
#define QX_DPDMD_RESERVED(slot)
#define QX_DPDMD_OP(slot, Name, entry, kind, Ret, nargs, params, args)                     \
    static Ret Name QX_SIM_PARAMS_##entry params noexcept                                    \
    {                                                                                        \
        const QXSimDMCall call =                                                             \
            makeCall(slot, QX_SIM_ENTRY_##entry QX_SIM_CALL_ARGS args);                      \
        return answer<Ret, QX_SIM_FIRST_##entry>(Inst, call,                                 \
                                                 [&](Model &m) { return m.Name args; });     \
    }
#include "qxipcl_dpdmd_ops.def"
#undef QX_DPDMD_OP
#undef QX_DPDMD_RESERVED
};

// Whether the model serves slot: its member hides the unmodelled one.
bool modelled(uint32_t slot) noexcept
{
    switch (slot) {
#define QX_DPDMD_RESERVED(slot)
#define QX_DPDMD_OP(slot, Name, entry, kind, Ret, nargs, params, args) \
    case slot:                                                         \
        return !std::is_same_v<decltype(&Model::Name), decltype(&Unmodelled::Name)>;
#include "qxipcl_dpdmd_ops.def"
#undef QX_DPDMD_OP
#undef QX_DPDMD_RESERVED
    default:
        return false;
    }
}

bool hasOperation(uint32_t slot) noexcept
{
    switch (slot) {
#define QX_DPDMD_RESERVED(slot)
#define QX_DPDMD_OP(slot, Name, entry, kind, Ret, nargs, params, args) case slot:
#include "qxipcl_dpdmd_ops.def"
#undef QX_DPDMD_OP
#undef QX_DPDMD_RESERVED
        return true;
    default:
        return false;
    }
}

// The index of the published instance whose entry is pDE, or
// QXSIMDM_MAX_INSTANCES.  A hint: the instance may be unpublished at once.
unsigned indexOf(const DPDMDE *pDE) noexcept
{
    if (pDE != nullptr) {
        for (unsigned i = 0; i < QXSIMDM_MAX_INSTANCES; ++i) {
            Instance *in = g_instances[i].load(std::memory_order_acquire);
            if (in != nullptr && &in->entry == pDE) {
                return i;
            }
        }
    }
    return QXSIMDM_MAX_INSTANCES;
}

// The live instance whose entry is pDE, taken as a user; nullptr if none.
Instance *find(const DPDMDE *pDE) noexcept
{
    const unsigned i = indexOf(pDE);
    return i < QXSIMDM_MAX_INSTANCES ? take(i, pDE) : nullptr;
}

// Runs fn(instance) under its lock, or gives fallback for an unknown entry.
// Nothing is thrown out: want of memory gives STATUS_NO_MEMORY for a
// status, anything else STATUS_FAILED, and fallback for another result.
template <typename R, typename Fn>
R withInstance(const DPDMDE *pDE, R fallback, Fn &&fn) noexcept
{
    const bool status = std::is_same_v<R, int32_t>;
    return qx::kit::cEntry<R>(status ? R(STATUS_NO_MEMORY) : fallback,
                              status ? R(STATUS_FAILED) : fallback, [&]() -> R {
                                  const User user(find(pDE));
                                  if (user.get() == nullptr) {
                                      return fallback;
                                  }
                                  std::lock_guard<std::mutex> lock(user.get()->mu);
                                  return fn(*user.get());
                              });
}

template <typename Fn>
int32_t setAnswer(DPDMDE *pDE, uint32_t slot, Fn &&fn) noexcept
{
    if (!hasOperation(slot)) {
        return STATUS_BAD_PARAMETER;
    }
    return withInstance(pDE, STATUS_BAD_PARAMETER, [&](Instance &in) {
        fn(in.answers[slot]);
        return STATUS_OK;
    });
}

}  // namespace
}  // namespace qx::kit::simdm

namespace sim = qx::kit::simdm;
using sim::Instance;

extern "C" {

DPDMDE *QXSimDMCreate(void) noexcept
{
    return qx::kit::cEntry<DPDMDE *>(nullptr, []() -> DPDMDE * {
        std::lock_guard<std::mutex> lock(sim::g_createMu);
        for (unsigned i = 0; i < QXSIMDM_MAX_INSTANCES; ++i) {
            if (sim::g_instances[i].load(std::memory_order_relaxed) != nullptr) {
                continue;
            }
            std::unique_ptr<Instance> in(new Instance(i));
            qx::kit::fillTable<sim::Slots, QXSIMDM_MAX_INSTANCES>(i, &in->table);
            in->entry.pDPDMDTable = &in->table;
            std::lock_guard<std::mutex> publish(sim::g_indexMu[i]);
            sim::g_instances[i].store(in.get(), std::memory_order_release);
            return &in.release()->entry;
        }
        return nullptr;
    });
}

void QXSimDMDestroy(DPDMDE *pDE) noexcept
{
    qx::kit::cEntryVoid([pDE] {
        Instance *in = nullptr;
        {
            std::lock_guard<std::mutex> lock(sim::g_createMu);
            const unsigned i = sim::indexOf(pDE);
            if (i == QXSIMDM_MAX_INSTANCES) {
                return;
            }
            std::lock_guard<std::mutex> unpublish(sim::g_indexMu[i]);
            in = sim::g_instances[i].load(std::memory_order_relaxed);
            sim::g_instances[i].store(nullptr, std::memory_order_release);
        }
        sim::letGo(in);  // the creation's user: deleted now, or by the last call running
    });
}

int32_t QXSimDMSetResult(DPDMDE *pDE, uint32_t slot, uintptr_t word) noexcept
{
    return sim::setAnswer(pDE, slot, [word](sim::SlotAnswer &a) {
        a.fixed = true;
        a.word = word;
        a.hook = nullptr;
        a.ctx = nullptr;
    });
}

int32_t QXSimDMSetHook(DPDMDE *pDE, uint32_t slot, QXSimDMHook hook, void *ctx) noexcept
{
    if (hook == nullptr) {
        return STATUS_BAD_PARAMETER;
    }
    return sim::setAnswer(pDE, slot, [hook, ctx](sim::SlotAnswer &a) {
        a.hook = hook;
        a.ctx = ctx;
    });
}

int32_t QXSimDMUseModel(DPDMDE *pDE, uint32_t slot) noexcept
{
    return sim::setAnswer(pDE, slot, [](sim::SlotAnswer &a) {
        a.fixed = false;
        a.word = 0;
        a.hook = nullptr;
        a.ctx = nullptr;
    });
}

int32_t QXSimDMFailNth(DPDMDE *pDE, uint32_t slot, uint32_t n) noexcept
{
    return sim::setAnswer(pDE, slot, [n](sim::SlotAnswer &a) {
        a.failIn = n;
        a.failWithWord = false;
        a.failWord = 0;
    });
}

int32_t QXSimDMFailNthWith(DPDMDE *pDE, uint32_t slot, uint32_t n, uintptr_t word) noexcept
{
    return sim::setAnswer(pDE, slot, [n, word](sim::SlotAnswer &a) {
        a.failIn = n;
        a.failWithWord = n != 0;
        a.failWord = n != 0 ? word : 0;
    });
}

uint32_t QXSimDMModels(uint32_t slot) noexcept
{
    return qx::kit::cEntry(0u, [slot] { return sim::modelled(slot) ? 1u : 0u; });
}

uint32_t QXSimDMCallCount(const DPDMDE *pDE) noexcept
{
    return sim::withInstance(pDE, 0u, [](Instance &in) {
        return static_cast<uint32_t>(in.calls.size());
    });
}

int32_t QXSimDMGetCall(const DPDMDE *pDE, uint32_t index, QXSimDMCall *pCall) noexcept
{
    if (pCall == nullptr) {
        return STATUS_BAD_PARAMETER;
    }
    return sim::withInstance(pDE, STATUS_BAD_PARAMETER, [&](Instance &in) {
        if (index >= in.calls.size()) {
            return STATUS_NOT_FOUND;
        }
        *pCall = in.calls[index];
        return STATUS_OK;
    });
}

int32_t QXSimDMSetCallNote(DPDMDE *pDE, QXSimDMNoteFn fn, void *ctx) noexcept
{
    return sim::withInstance(pDE, STATUS_BAD_PARAMETER, [fn, ctx](Instance &in) {
        in.noteFn = fn;
        in.noteCtx = fn != nullptr ? ctx : nullptr;
        return STATUS_OK;
    });
}

int32_t QXSimDMClearCalls(DPDMDE *pDE) noexcept
{
    return sim::withInstance(pDE, STATUS_BAD_PARAMETER, [](Instance &in) {
        in.calls.clear();
        in.droppedCalls = 0;
        return STATUS_OK;
    });
}

int32_t QXSimDMSetCaps(DPDMDE *pDE, uint32_t maxCalls, uint32_t maxEvents) noexcept
{
    return sim::withInstance(pDE, STATUS_BAD_PARAMETER, [=](Instance &in) {
        in.maxCalls = maxCalls;
        in.model.capEvents(maxEvents);
        return STATUS_OK;
    });
}

uint32_t QXSimDMDroppedCalls(const DPDMDE *pDE) noexcept
{
    return sim::withInstance(pDE, 0u, [](Instance &in) { return in.droppedCalls; });
}

uint32_t QXSimDMDroppedEvents(const DPDMDE *pDE) noexcept
{
    return sim::withInstance(pDE, 0u, [](Instance &in) { return in.model.droppedEvents(); });
}

uint32_t QXSimDMLiveBlocks(const DPDMDE *pDE) noexcept
{
    return sim::withInstance(pDE, 0u, [](Instance &in) {
        return static_cast<uint32_t>(in.model.liveBlocks());
    });
}

uint32_t QXSimDMForeignFrees(const DPDMDE *pDE) noexcept
{
    return sim::withInstance(pDE, 0u, [](Instance &in) {
        return static_cast<uint32_t>(in.model.foreignFrees().size());
    });
}

uintptr_t QXSimDMForeignFree(const DPDMDE *pDE, uint32_t index) noexcept
{
    return sim::withInstance(pDE, uintptr_t{0}, [index](Instance &in) {
        const auto &f = in.model.foreignFrees();
        return index < f.size() ? f[index] : uintptr_t{0};
    });
}

void *QXSimDMAllocBlock(DPDMDE *pDE, uint32_t size) noexcept
{
    return sim::withInstance(pDE, static_cast<void *>(nullptr),
                             [size](Instance &in) { return in.model.allocBlock(size); });
}

uint32_t QXSimDMObjectCount(const DPDMDE *pDE) noexcept
{
    return sim::withInstance(pDE, 0u, [](Instance &in) {
        return static_cast<uint32_t>(in.model.objects().size());
    });
}

int32_t QXSimDMGetObject(const DPDMDE *pDE, OID oid, void *buf, uint32_t bufSize,
                         uint32_t *pSize, OID *pParent) noexcept
{
    if (pSize == nullptr || (buf == nullptr && bufSize != 0)) {
        return STATUS_BAD_PARAMETER;
    }
    return sim::withInstance(pDE, STATUS_BAD_PARAMETER, [&](Instance &in) {
        auto it = in.model.objects().find(oid);
        if (it == in.model.objects().end()) {
            return STATUS_NOT_FOUND;
        }
        const std::vector<uint8_t> &b = it->second.bytes;
        *pSize = static_cast<uint32_t>(b.size());
        if (pParent != nullptr) {
            *pParent = it->second.parent;
        }
        if (b.size() > bufSize) {
            return STATUS_BUFFER_TOO_SMALL;
        }
        std::memcpy(buf, b.data(), b.size());
        return STATUS_OK;
    });
}

uint32_t QXSimDMEventCount(const DPDMDE *pDE) noexcept
{
    return sim::withInstance(pDE, 0u, [](Instance &in) {
        return static_cast<uint32_t>(in.model.events().size());
    });
}

int32_t QXSimDMGetEvent(const DPDMDE *pDE, uint32_t index, void *buf, uint32_t bufSize,
                        uint32_t *pLength) noexcept
{
    if (pLength == nullptr || (buf == nullptr && bufSize != 0)) {
        return STATUS_BAD_PARAMETER;
    }
    return sim::withInstance(pDE, STATUS_BAD_PARAMETER, [&](Instance &in) {
        const auto &events = in.model.events();
        if (index >= events.size()) {
            return STATUS_NOT_FOUND;
        }
        const std::vector<uint8_t> &e = events[index];
        *pLength = static_cast<uint32_t>(e.size());
        if (e.size() > bufSize) {
            return STATUS_BUFFER_TOO_SMALL;
        }
        std::memcpy(buf, e.data(), e.size());
        return STATUS_OK;
    });
}

int32_t QXSimDMClearEvents(DPDMDE *pDE) noexcept
{
    return sim::withInstance(pDE, STATUS_BAD_PARAMETER, [](Instance &in) {
        in.model.clearEvents();
        return STATUS_OK;
    });
}

}  // extern "C"

namespace {

// The accepted requests as a request log in a new file at path, left open
// for more when keep is given; STATUS_FAILED (and no file) when it cannot
// be written whole.
int32_t writeLog(const sim::Model &model, const char *path, std::FILE **keep)
{
    std::FILE *f = std::fopen(path, "wb");
    if (f == nullptr) {
        return STATUS_FAILED;
    }
    // Only a regular file is removed when it cannot be written whole: a
    // device or a pipe named by the caller is not ours to delete.
    struct stat st;
    const bool regular = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
    bool ok = true;
    for (const std::vector<uint8_t> &e : model.events()) {
        ok = ok && sim::appendLogEntry(f, e);
    }
    if (keep != nullptr && ok && std::fflush(f) == 0) {
        *keep = f;
        return STATUS_OK;
    }
    ok = std::fclose(f) == 0 && ok && keep == nullptr;
    if (!ok) {
        if (regular) {
            std::remove(path);
        }
        return STATUS_FAILED;
    }
    return STATUS_OK;
}

}  // namespace

extern "C" {

int32_t QXSimDMWriteEventLog(const DPDMDE *pDE, const char *path) noexcept
{
    if (path == nullptr) {
        return STATUS_BAD_PARAMETER;
    }
    return sim::withInstance(pDE, STATUS_BAD_PARAMETER,
                             [path](Instance &in) { return writeLog(in.model, path, nullptr); });
}

int32_t QXSimDMStreamEventLog(const DPDMDE *pDE, const char *path) noexcept
{
    return sim::withInstance(pDE, STATUS_BAD_PARAMETER, [path](Instance &in) {
        in.model.setLiveLog(nullptr);
        if (path == nullptr) {
            return STATUS_OK;
        }
        std::FILE *f = nullptr;
        const int32_t rc = writeLog(in.model, path, &f);
        if (rc == STATUS_OK) {
            in.model.setLiveLog(f);
        }
        return rc;
    });
}

}  // extern "C"
