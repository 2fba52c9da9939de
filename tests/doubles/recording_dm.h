// recording_dm.h - a recording data manager for tests.
//
// RecordingDM is a C++ face of the simulated data manager (qxsimdm.h): it
// owns one instance, whose table has every slot 3..57 filled and records
// every call (slot, the entry it received when the operation takes one,
// its own argument words, and how many support library mutexes the
// calling thread held during the call).  Unlike a fresh simulated data manager it
// starts scripted: every operation but FreeGeneric answers with the result
// programmed for its slot (0 by default) or by a handler, without being
// performed; useModel() hands a slot back to the simulated data manager's
// model.  Several instances can live at once; each has its own table, so a
// test can tell which entry's table a call reached.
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
#include <type_traits>
#include <vector>

#include "qxipcl_dpdmd.h"
#include "words.h"
#include "qxsimdm.h"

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

    RecordingDM();
    ~RecordingDM();
    RecordingDM(const RecordingDM &) = delete;
    RecordingDM &operator=(const RecordingDM &) = delete;

    DPDMDE *entry() { return entry_; }
    DPDMDTable &table() { return *const_cast<DPDMDTable *>(entry_->pDPDMDTable); }

    // Result word of every later call of slot (no handler set).
    void setResult(unsigned slot, uintptr_t word);
    // Handler of every later call of slot; its return value is the result.
    // A null handler goes back to the programmed result.
    void setHandler(unsigned slot, Handler handler);
    // The simulated data manager's model answers every later call of slot.
    void useModel(unsigned slot);
    // The n-th later call of slot fails (see QXSimDMFailNth).
    void failNth(unsigned slot, uint32_t n);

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

private:
    static uintptr_t runHandler(void *ctx, const QXSimDMCall *call);

    DPDMDE *entry_;
    mutable std::mutex mu_;
    uintptr_t results_[kSlots] = {};
    Handler handlers_[kSlots];
};

// One word from any argument or result type, and back.
using qx::kit::fromWord;
using qx::kit::toWord;

}  // namespace qxtest

#endif  // QXTEST_RECORDING_DM_H
