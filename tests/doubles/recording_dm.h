// recording_dm.h - a recording data manager for tests.
//
// RecordingDM owns a DPDMDE whose table has every slot 3..57 filled.  Each
// call is recorded (slot, the entry it received when the operation takes
// one, its own argument words, and how many support library mutexes the
// calling thread held during the call) and answered with the result
// programmed for the slot (0 by default) or by a handler.  Several
// instances can live at once; each has its own table, so a test can tell
// which entry's table a call reached.
//
// Blocks the data manager hands out can be made with allocBlock();
// FreeGeneric releases such blocks and records every other pointer it is
// given as a foreign release.  All members are safe to call from any
// thread.
#ifndef QXTEST_RECORDING_DM_H
#define QXTEST_RECORDING_DM_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <set>
#include <type_traits>
#include <vector>

#include "qxipcl_dpdmd.h"

namespace qxtest {

struct DMCall {
    unsigned slot = 0;
    const DPDMDE *entry = nullptr;       // the DPDMDE received, for entry-first operations
    std::vector<uintptr_t> args;         // own arguments, one word each
    uint32_t suptMutexesHeld = 0;        // support mutexes the caller's thread held
};

class RecordingDM {
public:
    using Handler = std::function<uintptr_t(const DMCall &)>;

    static constexpr unsigned kSlots = QX_DPDMD_TABLE_SLOTS;
    static constexpr unsigned kMaxInstances = 8;

    RecordingDM();
    ~RecordingDM();
    RecordingDM(const RecordingDM &) = delete;
    RecordingDM &operator=(const RecordingDM &) = delete;

    DPDMDE *entry() { return &entry_; }
    DPDMDTable &table() { return table_; }

    // Result word of every later call of slot (no handler set).
    void setResult(unsigned slot, uintptr_t word);
    // Handler of every later call of slot; its return value is the result.
    void setHandler(unsigned slot, Handler handler);

    std::vector<DMCall> calls() const;
    std::vector<DMCall> callsOf(unsigned slot) const;
    size_t callCount() const;
    void clearCalls();

    // A block handed out by this data manager, released by FreeGeneric.
    void *allocBlock(size_t size);
    // An ObjList block holding these OIDs, released by FreeGeneric.
    ObjList *makeObjList(std::initializer_list<OID> oids);
    size_t liveBlocks() const;
    // Pointers FreeGeneric received that this data manager did not hand out.
    std::vector<uintptr_t> foreignFrees() const;

    // Entry point of the generated slot functions.
    static uintptr_t dispatch(unsigned instance, unsigned slot, const DPDMDE *entry,
                              const uintptr_t *args, size_t nargs);

private:
    uintptr_t record(unsigned slot, const DPDMDE *entry, const uintptr_t *args, size_t nargs);

    unsigned instance_;
    DPDMDE entry_;
    DPDMDTable table_;
    mutable std::mutex mu_;
    std::vector<DMCall> calls_;
    uintptr_t results_[kSlots] = {};
    Handler handlers_[kSlots];
    std::set<void *> blocks_;
    std::vector<uintptr_t> foreignFrees_;
};

// One word from any argument or result type, and back.
template <typename T>
uintptr_t toWord(T v)
{
    if constexpr (std::is_pointer_v<T>) {
        return reinterpret_cast<uintptr_t>(v);
    } else {
        // Through the unsigned type of the same width: a 32-bit -1 is the
        // word 0xFFFFFFFF on every host.
        return static_cast<uintptr_t>(static_cast<std::make_unsigned_t<T>>(v));
    }
}

template <typename T>
T fromWord(uintptr_t w)
{
    if constexpr (std::is_void_v<T>) {
        return;
    } else if constexpr (std::is_pointer_v<T>) {
        return reinterpret_cast<T>(w);
    } else {
        return static_cast<T>(w);
    }
}

}  // namespace qxtest

#endif  // QXTEST_RECORDING_DM_H
