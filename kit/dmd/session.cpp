// session.cpp - one connection's frames, run against the shared model.
#include "session.h"

#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <utility>

#include "words.h"

namespace qx::kit::dmd {

namespace {

namespace dm = qx::kit::dmwire;
using dm::Arg;
using dm::PartType;
using dm::Res;
using qx::kit::simdm::Model;
using qx::kit::simdm::Unmodelled;

// Answers one request frame at a time for a connection. handle() parses the frame, copies its
// buffers into blocks of the shared model, runs the operation its slot names and writes results
// and changed bytes into the reply. Peers may use the other byte order, so the known fields are
// swapped on the way in and swapped back on the way out. All work on the model happens under the
// host's lock; an event for the log is only checked there and is committed after the lock is
// released.
constexpr size_t kHeader = sizeof(DataObjHeader);

constexpr unsigned ruleArgs(unsigned slot)
{
    return dm::makeRule(slot).nargs;
}

// The frames' rules and the model agree on what is served.
#define QX_DPDMD_RESERVED(slot)
// Checked at compile time for each operation in the list. Where Model does not declare Name
// itself, &Model::Name has the type of the inherited Unmodelled member, so equal types mean "not
// modelled". Adding an operation to the model without updating its rule, or the reverse, stops the
// build.
#define QX_DPDMD_OP(slot, Name, entry, kind, Ret, nargs, params, args)                     \
    static_assert(dm::makeRule(slot).modelled ==                                           \
                      !std::is_same_v<decltype(&Model::Name), decltype(&Unmodelled::Name)>, \
                      "the frames' rule of " #Name " disagrees with the model");           \
    static_assert(!dm::makeRule(slot).modelled || ruleArgs(slot) == nargs,        \
                  "the frames' rule of " #Name " has another number of arguments");
#include "qxipcl_dpdmd_ops.def"
#undef QX_DPDMD_OP
#undef QX_DPDMD_RESERVED

// Calls f with the words converted to the parameter types of Sig.
template <typename Sig>
struct Call;
// Takes a function type apart so that the i-th word is converted to the i-th parameter type. w
// must hold at least as many words as there are parameters. A void function answers 0.
template <typename R, typename... A>
struct Call<R(A...)> {
    template <typename F>
    static uintptr_t run(const uintptr_t *w, F &&f)
    {
        return runAt(w, f, std::index_sequence_for<A...>{});
    }
    template <typename F, size_t... I>
    static uintptr_t runAt([[maybe_unused]] const uintptr_t *w, F &f, std::index_sequence<I...>)
    {
        if constexpr (std::is_void_v<R>) {
            f(qx::kit::fromWord<A>(w[I])...);
            return 0;
        } else {
            return qx::kit::toWord(f(qx::kit::fromWord<A>(w[I])...));
        }
    }
};

// The list expands to one case per operation, with "Ret params" forming the signature Call needs.
// Reserved slots expand to nothing and so reach the default, which answers 0. The caller must hold
// the model's lock.
uintptr_t callModel(Model &m, unsigned slot, const uintptr_t *w)
{
    switch (slot) {
#define QX_DPDMD_RESERVED(slot)
#define QX_DPDMD_OP(slot, Name, entry, kind, Ret, nargs, params, args) \
    case slot:                                                         \
        return Call<Ret params>::run(w, [&](auto... a) { return m.Name(a...); });
#include "qxipcl_dpdmd_ops.def"
#undef QX_DPDMD_OP
#undef QX_DPDMD_RESERVED
    default:
        return 0;
    }
}

// ---- byte order of the fields the daemon knows ------------------------------

void swap32At(uint8_t *p)
{
    qx::store<uint32_t>(p, qx::byteSwapped(qx::load<uint32_t>(p)));
}

// Swaps just the fields that lie whole within n bytes, so a short buffer is never read past its
// end: with n = 9 the size and the ID are swapped and the type is not. What follows the header is
// left as it came.
void swapHeader(uint8_t *p, size_t n)
{
    if (n >= 4) {
        swap32At(p + offsetof(DataObjHeader, objSize));
    }
    if (n >= 8) {
        swap32At(p + offsetof(DataObjHeader, objID));
    }
    if (n >= 10) {
        uint8_t *t = p + offsetof(DataObjHeader, objType);
        qx::store<uint16_t>(t, qx::byteSwapped(qx::load<uint16_t>(t)));
    }
}

// Objects end to end; toHost says which side of the swap objSize is read on.
void swapObjects(uint8_t *p, size_t n, size_t count, bool toHost)
{
    size_t used = 0;
    for (size_t i = 0; i < count && n - used >= kHeader; ++i) {
        // objSize must be read as the host sees it to find the next object: after the swap on the
        // way in, before it on the way out.
        const uint32_t before = qx::load<uint32_t>(p + used);
        swapHeader(p + used, kHeader);
        const uint32_t size = toHost ? qx::load<uint32_t>(p + used) : before;
        // A size below the header would not move on properly, and one past the end would lead
        // outside the buffer, so the walk stops there. Objects of 40 and 60 bytes in n = 100 take
        // used to 40 and then 100, where no further header fits.
        if (size < kHeader || size > n - used) {
            break;
        }
        used += size;
    }
}

// An ObjList's count and at least minEntries OIDs (as many as its count
// says, within n bytes); returns the OIDs swapped.
size_t swapObjList(uint8_t *p, size_t n, size_t minEntries, bool toHost)
{
    if (n < 4) {
        return 0;
    }
    const uint32_t before = qx::load<uint32_t>(p);
    swap32At(p);
    const size_t count = toHost ? qx::load<uint32_t>(p) : before;
    // The count comes from outside, so the buffer's size limits it: a count of 10 in 24 bytes
    // gives (24 - 4) / 4 = 5 entries. minEntries raises a count that has become smaller since the
    // first swap.
    const size_t entries = std::min(std::max(count, minEntries), (n - 4) / 4);
    for (size_t i = 0; i < entries; ++i) {
        swap32At(p + 4 + 4 * i);
    }
    return entries;
}

// Wall-clock time in microseconds since the epoch, so it can jump when the clock is set.
int64_t nowUs()
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return int64_t{tv.tv_sec} * 1000000 + tv.tv_usec;
}

// One argument as the model receives it.
struct Placed {
    // Stays 0 for a null part, which the model then sees as a null pointer. For word arguments it
    // is the address of value in this same object, so a Placed must not be copied or moved once
    // filled.
    uintptr_t word = 0;
    uint32_t value = 0;     // a word argument's storage
    void *block = nullptr;  // a buffer placed in a model block
    size_t size = 0;
    size_t entries = 0;     // ObjList OIDs swapped before the call
};

}  // namespace

// The byte order is fixed for the life of the session, so whether to swap is worked out once.
Session::Session(Host &host, Peer peer, dm::Order order)
    : host_(host), peer_(std::move(peer)), order_(order), swap_(order != dm::kHostOrder)
{
}

Session::~Session() = default;

// Returns nullptr with the whole reply in out, or a text saying why there is none. A call the
// model refuses is still a reply, with its status in the result.
const char *Session::handle(const uint8_t *frame, size_t n, std::vector<uint8_t> &out)
{
    dm::Frame f;
    if (const char *why = dm::parseRequest(frame, n, order_, &f)) {
        return why;
    }
    const unsigned slot = f.op;
    const dm::Rule &rule = *dm::ruleOf(slot);
    Model &model = host_.model_;

    Placed placed[5];
    // An upper limit for the reply, raised as arguments are placed, so that out is sized once
    // before writing. Room for a reason is always included, because whether one is needed is known
    // only after the commit.
    size_t replyCap = dm::kFrameHeadSize + 32 + 4 + dm::kMaxReason;
    // Held from the first block's allocation until the last is freed, so other sessions never see
    // the model between these steps.
    std::unique_lock<AdaptiveMutex> lock(host_.mu_);
    bool noMemory = false;
    for (unsigned i = 0; i < rule.nargs; ++i) {
        const dm::Part &p = f.parts[i];
        Placed &a = placed[i];
        const Arg kind = rule.args[i];
        if (p.type == PartType::Null) {
            continue;
        }
        switch (kind) {
        case Arg::Val: a.word = dm::loadIn<uint32_t>(p.data, order_); break;
        case Arg::InWord:
        case Arg::OutWord:
        case Arg::InOutWord:
            a.value = dm::loadIn<uint32_t>(p.data, order_);
            a.word = reinterpret_cast<uintptr_t>(&a.value);
            replyCap += 8;
            break;
        case Arg::Block:
            ++foreign_;  // no copy of a block: nothing to release, counted
            break;
        default: {
            a.size = p.size;
            a.block = model.allocBlock(p.size);
            // This break leaves the switch, not the loop: the other arguments are still placed,
            // and the call itself is skipped further down.
            if (a.block == nullptr) {
                noMemory = true;
                break;
            }
            std::memcpy(a.block, p.data, p.size);
            auto *b = static_cast<uint8_t *>(a.block);
            if (swap_) {
                if (kind == Arg::InObject || kind == Arg::InObjects) {
                    const size_t count =
                        kind == Arg::InObject ? 1 : placed[rule.size[i]].word;
                    swapObjects(b, p.size, kind == Arg::InObject ? 1 : count, true);
                } else if (kind == Arg::IoObject) {
                    swapHeader(b, p.size);
                } else if (kind == Arg::InObjList || kind == Arg::IoObjList) {
                    a.entries = swapObjList(b, p.size, 0, true);
                }
            }
            a.word = reinterpret_cast<uintptr_t>(a.block);
            // Covers the patch written back for this block: its own bytes at most, and the rest
            // for what each run adds.
            replyCap += 16 + 2 * p.size;
            break;
        }
        }
    }
    // InObjects reads its count from a later argument: place it again now
    // that every value is known.
    if (swap_) {
        for (unsigned i = 0; i < rule.nargs; ++i) {
            if (rule.args[i] == Arg::InObjects && placed[i].block != nullptr) {
                // Copied afresh before swapping, because the first pass may have swapped some
                // headers already and a second swap would undo them.
                std::memcpy(placed[i].block, f.parts[i].data, placed[i].size);
                swapObjects(static_cast<uint8_t *>(placed[i].block), placed[i].size,
                            placed[rule.size[i]].word, true);
            }
        }
    }

    uintptr_t result = 0;
    bool logEvent = false;
    if (noMemory) {
        result = dm::statusAnswer(rule.result, STATUS_NO_MEMORY);
    } else if (slot == QXSIMDM_SLOT_PassThruObjByReq) {
        // Only checks the request. The STATUS_OK written into the reply is provisional until the
        // commit near the end confirms or replaces it.
        const int32_t rc = model.checkLogEventRequest(
            reinterpret_cast<void *>(placed[0].word), static_cast<uint32_t>(placed[1].word),
            order_ == dm::Order::Big);
        result = qx::kit::toWord<int32_t>(rc);
        logEvent = rc == STATUS_OK;
    } else {
        uintptr_t w[5] = {};
        for (unsigned i = 0; i < rule.nargs; ++i) {
            w[i] = placed[i].word;
        }
        result = callModel(model, slot, w);
    }

    // A block handed out: its bytes go into the reply, then it goes back.
    size_t resultBytes = 0;
    void *resultBlock = nullptr;
    if (dm::isPointerResult(rule.result) && result != 0) {
        resultBlock = reinterpret_cast<void *>(result);
        resultBytes = model.blockBytes(resultBlock);
        // Too big for one part of a frame: the block is released and the client gets a null
        // handle.
        if (resultBytes > dm::kMaxPartData) {
            model.FreeGeneric(resultBlock);
            resultBlock = nullptr;
        } else {
            replyCap += resultBytes + 8;
        }
    }

    try {
        // Must come before the Writer takes out.data(), since growing the vector may move its
        // bytes.
        if (out.size() < replyCap) {
            out.resize(replyCap);
        }
    } catch (...) {
        // No room to answer: the connection ends, what it was given goes.
        for (auto &a : placed) {
            if (a.block != nullptr) {
                model.FreeGeneric(a.block);
            }
        }
        if (resultBlock != nullptr) {
            model.FreeGeneric(resultBlock);
        }
        return "no memory for the reply";
    }
    dm::Writer w(out.data(), out.size(), order_);
    w.begin(static_cast<uint16_t>(slot), f.seq);
    if (dm::isPointerResult(rule.result)) {
        // The client learns only whether there is a block; the daemon's own address is of no use
        // in another process.
        w.handle(resultBlock != nullptr ? 1 : 0);
        if (resultBlock != nullptr) {
            // Swapped in the reply, not in the model's block.
            uint8_t *copy = out.data() + w.size() + 4;
            w.bytes(resultBlock, resultBytes);
            if (swap_ && w.ok() && rule.result == Res::PtrObject) {
                swapHeader(copy, resultBytes);
            } else if (swap_ && w.ok() && rule.result == Res::PtrObjList) {
                swapObjList(copy, resultBytes, 0, false);
            }
            model.FreeGeneric(resultBlock);
        }
    } else {
        w.word(static_cast<uint32_t>(result));
    }
    for (unsigned i = 0; i < rule.nargs; ++i) {
        const Arg kind = rule.args[i];
        if (!dm::isOutput(kind)) {
            continue;
        }
        Placed &a = placed[i];
        if (kind == Arg::OutWord || kind == Arg::InOutWord) {
            if (a.word == 0) {
                w.null();
            } else {
                w.word(a.value);  // PassThruObjByReq's is set once committed, below
            }
            continue;
        }
        if (a.block == nullptr) {
            w.null();
            continue;
        }
        auto *b = static_cast<uint8_t *>(a.block);
        if (swap_) {
            // Back to the client's order before comparing with what it sent, or each swapped field
            // would look changed.
            if (kind == Arg::IoObject) {
                swapHeader(b, a.size);
            } else if (kind == Arg::IoObjList) {
                // Passes the number of OIDs swapped on the way in. If the model cut a count of 5
                // to 2, all 5 are still swapped back, and the 3 it left alone match the original.
                swapObjList(b, a.size, a.entries, false);
            }
        }
        // The runs that differ from what was sent, joined across short gaps.
        const uint8_t *orig = f.parts[i].data;
        w.patchBegin();
        size_t k = 0;
        while (k < a.size) {
            if (b[k] == orig[k]) {
                ++k;
                continue;
            }
            size_t end = k + 1, same = 0;
            // A run goes on across up to 15 equal bytes and ends at 16, which saves the cost of
            // many small runs. If only bytes 3 and 10 differ, end becomes 11 and one run of 8
            // bytes from offset 3 is sent.
            for (size_t j = k + 1; j < a.size && same < 16; ++j) {
                if (b[j] == orig[j]) {
                    ++same;
                } else {
                    same = 0;
                    end = j + 1;
                }
            }
            w.patchRun(static_cast<uint32_t>(k), b + k, static_cast<uint32_t>(end - k));
            k = end;
        }
        w.patchEnd();
    }
    for (auto &a : placed) {
        if (a.block != nullptr) {
            model.FreeGeneric(a.block);
            a.block = nullptr;
        }
    }
    // The commit may wait for the disk, and other sessions should not wait for the model
    // meanwhile. What is used from here on belongs to this call or to the frame.
    lock.unlock();

    if (logEvent) {
        uint64_t seq = 0;
        const dm::Part &req = f.parts[0];
        std::string why;  // why this event's commit failed
        // Stores the bytes as the client sent them, with a flag for their order. The length the
        // client states is limited to what arrived: 500 stated with 200 sent stores 200.
        const bool ok = host_.store_.append(nowUs(), order_ == dm::Order::Big, peer_.pid,
                                            peer_.process, req.data,
                                            std::min<size_t>(req.size, placed[1].word), &seq,
                                            &why);
        // The result word sits right after the head's part word; the
        // response-size word (when given) is 0 on success, unchanged else.
        dm::storeIn<uint32_t>(out.data() + dm::kFrameHeadSize + 4,
                              static_cast<uint32_t>(ok ? STATUS_OK : STATUS_FAILED), order_);
        if (ok && placed[4].word != 0) {
            // parts: result, then the one output (pRspBytes): its word.
            dm::storeIn<uint32_t>(out.data() + dm::kFrameHeadSize + 8 + 4, 0, order_);
        }
        if (!ok) {
            // The store's words for this commit's failure (logged there once).
            w.reason(why.empty() ? "could not store the event"
                                 : ("could not store the event: " + why).c_str());
        }
    }
    if (w.finish() == 0) {
        return "the reply does not fit a frame";
    }
    // Cuts off the unused reserve. The length is read from the frame's own first word, which was
    // written in the peer's byte order.
    out.resize(dm::loadIn<uint32_t>(out.data(), order_));
    return nullptr;
}

}  // namespace qx::kit::dmd
