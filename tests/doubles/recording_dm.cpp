// recording_dm.cpp - the recording data manager's generated table.
#include "recording_dm.h"

#include "dpdmd_ops.h"
#include "qxsupt_testctl.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace qxtest {

namespace {

// Gives each live data manager a dispatch table of its own and records what arrives through it. A
// table entry is a Thunk instance with the instance and slot numbers compiled in; it turns its
// arguments into words and calls dispatch, which looks the object up in g_instances and hands over
// to record. The constructor must claim a place in that array before it builds the table, and the
// destructor gives the place back. g_instancesMu guards the array, while mu_ guards the calls,
// results, handlers and blocks of one object.
std::mutex g_instancesMu;
RecordingDM *g_instances[RecordingDM::kMaxInstances];

// Slot function for (instance, slot) with the table member's exact type.
template <unsigned Inst, unsigned Slot, bool EntryFirst, typename Fn>
struct Thunk;

// A plain function pointer carries no context, so instance and slot have to be template arguments.
// Matching on R and A gives call exactly the signature of the table member.
template <unsigned Inst, unsigned Slot, bool EntryFirst, typename R, typename... A>
struct Thunk<Inst, Slot, EntryFirst, R (*)(A...)> {
    static R call(A... a)
    {
        std::array<uintptr_t, sizeof...(A)> w{toWord(a)...};
        const DPDMDE *entry = nullptr;
        const uintptr_t *own = w.data();
        size_t n = w.size();
        // The entry is split off so that args holds the operation's own arguments only.
        // DataObjCreateSingle arrives as three words: w[0] becomes entry, own points at w[1] and n
        // drops to 2.
        if constexpr (EntryFirst) {
            entry = reinterpret_cast<const DPDMDE *>(w[0]);
            ++own;
            --n;
        }
        uintptr_t r = RecordingDM::dispatch(Inst, Slot, entry, own, n);
        return fromWord<R>(r);
    }
};

constexpr bool isEntryFirst(const char *kind) { return kind[0] == 'E'; }

template <unsigned Inst>
DPDMDTable makeTable()
{
    DPDMDTable t;
    // Reserved slots get no assignment below, so this clearing is what leaves them null.
    std::memset(&t, 0, sizeof t);
#define QX_DPDMD_RESERVED(slot)
#define QX_DPDMD_OP(slot, Name, entry, kind, Ret, nargs, params, args) \
    t.Name = &Thunk<Inst, slot, isEntryFirst(#entry), decltype(DPDMDTable::Name)>::call;
#include "qxipcl_dpdmd_ops.def"
#undef QX_DPDMD_OP
#undef QX_DPDMD_RESERVED
    return t;
}

// Turns the run-time instance number into a template argument: the fold compares inst with each I,
// and only the match assigns. For inst 2, makeTable<2>() alone runs.
template <size_t... I>
DPDMDTable tableFor(unsigned inst, std::index_sequence<I...>)
{
    DPDMDTable t{};
    ((inst == I ? (void)(t = makeTable<I>()) : (void)0), ...);
    return t;
}

}  // namespace

// instance_ starts at kMaxInstances, which is no valid index, so it still holds that value after
// the loop if every place was taken.
RecordingDM::RecordingDM() : instance_(kMaxInstances)
{
    {
        std::lock_guard<std::mutex> lock(g_instancesMu);
        for (unsigned i = 0; i < kMaxInstances; ++i) {
            if (g_instances[i] == nullptr) {
                g_instances[i] = this;
                instance_ = i;
                break;
            }
        }
    }
    if (instance_ == kMaxInstances) {
        std::abort();  // more live instances than generated tables
    }
    table_ = tableFor(instance_, std::make_index_sequence<kMaxInstances>{});
    entry_.pDPDMDTable = &table_;
}

RecordingDM::~RecordingDM()
{
    {
        std::lock_guard<std::mutex> lock(g_instancesMu);
        g_instances[instance_] = nullptr;
    }
    // Blocks that were never passed to FreeGeneric are released here, so pointers from allocBlock
    // and makeObjList end with this object.
    for (void *b : blocks_) {
        std::free(b);
    }
}

uintptr_t RecordingDM::dispatch(unsigned instance, unsigned slot, const DPDMDE *entry,
                                const uintptr_t *args, size_t nargs)
{
    RecordingDM *dm;
    {
        std::lock_guard<std::mutex> lock(g_instancesMu);
        // The lock covers the lookup only and is dropped before record, so a handler may itself
        // create or destroy another RecordingDM. The object called must stay alive until the call
        // returns.
        dm = g_instances[instance];
    }
    if (dm == nullptr) {
        std::abort();  // a table outlived its data manager
    }
    return dm->record(slot, entry, args, nargs);
}

uintptr_t RecordingDM::record(unsigned slot, const DPDMDE *entry, const uintptr_t *args,
                              size_t nargs)
{
    DMCall call;
    call.slot = slot;
    call.entry = entry;
    call.args.assign(args, args + nargs);
    call.suptMutexesHeld = QXSuptTestMutexesHeld();
    Handler handler;
    uintptr_t result;
    {
        // The handler is copied under the lock and run after it is released. mu_ is not recursive,
        // so a handler that calls setResult or calls would deadlock if it were still held.
        std::lock_guard<std::mutex> lock(mu_);
        calls_.push_back(call);
        handler = handlers_[slot];
        result = results_[slot];
    }
    // A handler replaces the built-in release too: with one set on FreeGeneric, the block stays in
    // blocks_ unless the object is destroyed.
    if (handler) {
        return handler(call);
    }
    if (slot == slots::FreeGeneric && nargs == 1) {
        void *p = reinterpret_cast<void *>(args[0]);
        std::lock_guard<std::mutex> lock(mu_);
        // erase returns 0 for a pointer not in the set, so a second release of the same block, or
        // a null pointer, is recorded as foreign and not freed.
        if (blocks_.erase(p) != 0) {
            std::free(p);
        } else {
            foreignFrees_.push_back(args[0]);
        }
    }
    return result;
}

void RecordingDM::setResult(unsigned slot, uintptr_t word)
{
    std::lock_guard<std::mutex> lock(mu_);
    results_[slot] = word;
}

void RecordingDM::setHandler(unsigned slot, Handler handler)
{
    std::lock_guard<std::mutex> lock(mu_);
    handlers_[slot] = std::move(handler);
}

std::vector<DMCall> RecordingDM::calls() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
}

std::vector<DMCall> RecordingDM::callsOf(unsigned slot) const
{
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<DMCall> out;
    for (const DMCall &c : calls_) {
        if (c.slot == slot) {
            out.push_back(c);
        }
    }
    return out;
}

size_t RecordingDM::callCount() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return calls_.size();
}

void RecordingDM::clearCalls()
{
    std::lock_guard<std::mutex> lock(mu_);
    calls_.clear();
}

void *RecordingDM::allocBlock(size_t size)
{
    // malloc(0) may return null, which would look like a failed allocation and abort, so an empty
    // block takes one byte.
    void *p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        std::abort();
    }
    std::lock_guard<std::mutex> lock(mu_);
    blocks_.insert(p);
    return p;
}

ObjList *RecordingDM::makeObjList(std::initializer_list<OID> oids)
{
    uint32_t n = static_cast<uint32_t>(oids.size());
    // The layout is a 4-byte count followed by 4 bytes per OID. The list {7} takes 8 bytes: the
    // count 1 at offset 0 and 7 at offset 4. An empty list is just the count.
    auto *p = static_cast<uint8_t *>(allocBlock(4 + 4 * static_cast<size_t>(n)));
    std::memcpy(p, &n, 4);
    size_t off = 4;
    for (OID o : oids) {
        std::memcpy(p + off, &o, 4);
        off += 4;
    }
    return reinterpret_cast<ObjList *>(p);
}

size_t RecordingDM::liveBlocks() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return blocks_.size();
}

std::vector<uintptr_t> RecordingDM::foreignFrees() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return foreignFrees_;
}

}  // namespace qxtest
