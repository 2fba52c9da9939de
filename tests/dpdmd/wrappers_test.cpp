// Every PopDPDMD* wrapper against the recording data manager: the slot it
// reaches, the entry passed first, every argument word passed through, the
// result handed back, and the fixed result of its group when unbound.
#include <gtest/gtest.h>

#include <tuple>
#include <utility>

#include "dpdmd_ops.h"
#include "qxipcl_dpdmd.h"
#include "recording_dm.h"

namespace qxtest {
namespace {

// Calls a wrapper with one word per parameter and returns its result as a
// word (0 for a void result).
template <typename R, typename... A, size_t... I>
uintptr_t callWithWords(R (*fn)(A...), const uintptr_t *w, std::index_sequence<I...>)
{
    if constexpr (std::is_void_v<R>) {
        fn(fromWord<A>(w[I])...);
        return 0;
    } else {
        return toWord(fn(fromWord<A>(w[I])...));
    }
}

template <typename R, typename... A>
uintptr_t callWithWords(R (*fn)(A...), const uintptr_t *w)
{
    return callWithWords(fn, w, std::index_sequence_for<A...>{});
}

template <typename R, typename... A>
constexpr unsigned arity(R (*)(A...))
{
    return sizeof...(A);
}

constexpr OpFacts factsOf(unsigned slot)
{
    for (const OpFacts &op : kOps) {
        if (op.slot == slot) {
            return op;
        }
    }
    return OpFacts{};
}

struct Wrapper {
    OpFacts facts;
    unsigned arity;                                 // parameters the C declaration has
    uintptr_t (*invoke)(const uintptr_t *words);
};

const Wrapper kWrappers[] = {
#define QX_DPDMD_RESERVED(slot)
#define QX_DPDMD_OP(slot, Name, entry, kind, Ret, nargs, params, args)      \
    Wrapper{factsOf(slot), arity(&PopDPDMD##Name),                            \
            [](const uintptr_t *w) { return callWithWords(&PopDPDMD##Name, w); }},
#include "qxipcl_dpdmd_ops.def"
#undef QX_DPDMD_OP
#undef QX_DPDMD_RESERVED
};

// Distinct argument words: they fit in 32 bits so integer parameters keep
// them whole, and are never valid addresses, so a wrapper that read a
// pointer argument would fault.
uintptr_t argWord(unsigned slot, unsigned i)
{
    return 0x51000000u | (slot << 8) | (i + 1);
}

uintptr_t resultWord(const OpFacts &op)
{
    return 0x7E000000u | op.slot;
}

uintptr_t unboundResult(const OpFacts &op)
{
    return op.kind == ResultKind::Status ? static_cast<uint32_t>(STATUS_NOT_ATTACHED) : 0;
}

class WrapperTest : public ::testing::Test {
protected:
    void TearDown() override { PopDPDMDDetach(); }
};

TEST_F(WrapperTest, TableCoversEverySlotOnce)
{
    bool seen[QX_DPDMD_TABLE_SLOTS] = {};
    for (const OpFacts &op : kOps) {
        ASSERT_LT(op.slot, QX_DPDMD_TABLE_SLOTS) << op.name;
        EXPECT_FALSE(seen[op.slot]) << op.name;
        seen[op.slot] = true;
    }
    for (unsigned r : kReservedSlots) {
        EXPECT_FALSE(seen[r]) << "reserved slot " << r;
        seen[r] = true;
    }
    for (unsigned s = 0; s < QX_DPDMD_TABLE_SLOTS; ++s) {
        EXPECT_TRUE(seen[s]) << "slot " << s;
    }
    EXPECT_EQ(kOps.size(), 52u);
    EXPECT_EQ(kReservedSlots.size(), 6u);
}

TEST_F(WrapperTest, DeclarationsTakeTheOwnArgumentsOnly)
{
    for (const Wrapper &w : kWrappers) {
        EXPECT_EQ(w.arity, w.facts.nargs) << w.facts.name;
    }
}

TEST_F(WrapperTest, BoundWrapperCallsItsSlotWithEveryArgument)
{
    RecordingDM dm;
    for (const OpFacts &op : kOps) {
        dm.setResult(op.slot, resultWord(op));
    }
    ASSERT_EQ(PopDPDMDAttach(dm.entry()), 1u);
    for (const Wrapper &w : kWrappers) {
        SCOPED_TRACE(std::string(w.facts.name));
        uintptr_t words[8];
        for (unsigned i = 0; i < 8; ++i) {
            words[i] = argWord(w.facts.slot, i);
        }
        dm.clearCalls();
        uintptr_t r = w.invoke(words);

        std::vector<DMCall> calls = dm.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].slot, w.facts.slot);
        EXPECT_EQ(calls[0].entry, w.facts.entryFirst ? dm.entry() : nullptr);
        ASSERT_EQ(calls[0].args.size(), w.facts.nargs);
        for (unsigned i = 0; i < w.facts.nargs; ++i) {
            EXPECT_EQ(calls[0].args[i], words[i]) << "argument " << i;
        }
        if (w.facts.kind != ResultKind::None) {
            EXPECT_EQ(r, resultWord(w.facts));
        }
    }
}

TEST_F(WrapperTest, ResultsThatLookLikeUnboundAreHandedBackUnchanged)
{
    RecordingDM dm;
    PopDPDMDAttach(dm.entry());
    const uintptr_t kWords[] = {0, static_cast<uint32_t>(STATUS_NOT_ATTACHED), 0xFFFFFFFFu};
    for (uintptr_t programmed : kWords) {
        for (const Wrapper &w : kWrappers) {
            if (w.facts.kind == ResultKind::None) {
                continue;
            }
            SCOPED_TRACE(std::string(w.facts.name));
            dm.setResult(w.facts.slot, programmed);
            uintptr_t words[8] = {};
            EXPECT_EQ(w.invoke(words), programmed);
        }
    }
    EXPECT_EQ(dm.callCount(), 3 * (kOps.size() - 1));
}

// Unbound in every way the header names: nothing bound, an entry without a
// table, and a table whose slot is empty.
TEST_F(WrapperTest, UnusableBindingGivesTheGroupResultAndNoCall)
{
    RecordingDM dm;
    DPDMDE noTable = {nullptr};
    DPDMDE emptySlots = {nullptr};
    DPDMDTable empty = {};
    emptySlots.pDPDMDTable = &empty;

    struct Case {
        const char *why;
        DPDMDE *bound;
    } cases[] = {
        {"nothing bound", nullptr},
        {"entry with a NULL table pointer", &noTable},
        {"table whose slots are empty", &emptySlots},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        PopDPDMDAttach(c.bound);
        for (const Wrapper &w : kWrappers) {
            SCOPED_TRACE(std::string(w.facts.name));
            uintptr_t words[8];
            for (unsigned i = 0; i < 8; ++i) {
                words[i] = argWord(w.facts.slot, i);  // faults if read
            }
            EXPECT_EQ(w.invoke(words), unboundResult(w.facts));
        }
    }
    EXPECT_EQ(dm.callCount(), 0u);
}

TEST_F(WrapperTest, GroupsFollowEntryAndResultKind)
{
    // The four groups and FreeGeneric: entry-first operations return a
    // status or a value, never a pointer; FreeGeneric is the only one with
    // no result.
    unsigned none = 0, entryValue = 0, entryStatus = 0, plainPtr = 0, plainStatus = 0;
    for (const OpFacts &op : kOps) {
        if (op.kind == ResultKind::None) {
            ++none;
        } else if (op.entryFirst) {
            EXPECT_NE(op.kind, ResultKind::Ptr) << op.name;
            ++(op.kind == ResultKind::Value ? entryValue : entryStatus);
        } else {
            EXPECT_NE(op.kind, ResultKind::Value) << op.name;
            ++(op.kind == ResultKind::Ptr ? plainPtr : plainStatus);
        }
    }
    EXPECT_EQ(none, 1u);
    EXPECT_EQ(entryValue, 2u);
    EXPECT_EQ(entryStatus, 9u);
    EXPECT_EQ(plainPtr, 17u);
    EXPECT_EQ(plainStatus, 23u);
}

}  // namespace
}  // namespace qxtest
