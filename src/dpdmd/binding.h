// binding.h - how the library reads the populator binding (pPopDPDMDE):
// shared by the PopDPDMD* wrappers and the populator side of event
// submission, which makes three wrapper steps per event.
//
// The binding is a plain exported word; every access to it is a single
// atomic load or store, so a concurrent reader sees either the old or the
// new entry and never a torn value.  Attach stores it with release and a
// wrapper loads it with acquire: a thread that reads a new binding also
// sees the entry as it was when it was bound (its table pointer, and the
// table behind it), on PowerPC too, where the store costs an lwsync and
// the load a dependent compare and isync.
//
// It is reached through its exported symbol (the global offset table), not
// through a local alias: a program built without position-independent
// code, or a PIE program whose compiler uses copy relocations, holds its
// own copy of pPopDPDMDE, and only the exported symbol leads the library to
// that copy, the one such a program stores into and reads.
#ifndef QXIPCL_SRC_DPDMD_BINDING_H
#define QXIPCL_SRC_DPDMD_BINDING_H

#include "qxipcl_dpdmd.h"

namespace qx::dpdmd {

// One read of the binding that synchronises with the attach that stored
// what it finds.
inline DPDMDE *acquireBinding() noexcept
{
    return __atomic_load_n(&pPopDPDMDE, __ATOMIC_ACQUIRE);
}

// The table of an entry, NULL for no entry.
inline const DPDMDTable *tableOf(const DPDMDE *pDE) noexcept
{
    return pDE != nullptr ? pDE->pDPDMDTable : nullptr;
}

// The reads of the binding made by one call that takes several wrapper
// steps, each step reading it afresh as a wrapper call does (so that a
// step after a detach finds nothing bound, and one after another attach
// finds the other entry).  Only a read that finds an entry this call has
// not acquired yet synchronises: a step that finds the entry of the step
// before sees it as that step did (it must stay valid, unchanged, until
// every call that read it has returned), so it takes a plain load.  On
// PowerPC a call whose binding stays put pays one isync, not one per step.
class BindingReads {
public:
    DPDMDE *next() noexcept
    {
        if (acquired_ != nullptr) {
            DPDMDE *pDE = __atomic_load_n(&pPopDPDMDE, __ATOMIC_RELAXED);
            if (pDE == acquired_ || pDE == nullptr) {
                return pDE;
            }
        }
        acquired_ = acquireBinding();
        return acquired_;
    }

private:
    DPDMDE *acquired_ = nullptr;  // the entry the last synchronising read found
};

}  // namespace qx::dpdmd

#endif  // QXIPCL_SRC_DPDMD_BINDING_H
