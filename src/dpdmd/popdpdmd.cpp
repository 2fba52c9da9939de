// popdpdmd.cpp - the populator binding and the PopDPDMD* wrappers.
//
// The wrappers are generated from qxipcl_dpdmd_ops.def.  Each adds exactly
// one policy to its table slot: what to return when nothing usable is
// bound.  It reads the binding once, tests the entry, its table pointer and
// the slot, and otherwise makes the call its last action.
#include "qxipcl_dpdmd.h"

extern "C" {
QX_API DPDMDE *pPopDPDMDE = nullptr;
}

namespace {

// The binding is a plain exported word; every access to it is a single
// atomic load or store, so a concurrent reader sees either the old or the
// new entry and never a torn value.  Attach stores it with release and
// every wrapper loads it with acquire: a thread that reads a new binding
// also sees the entry as it was when it was bound (its table pointer, and
// the table behind it), on PowerPC too, where the store costs an lwsync
// and the load only a dependent compare and isync.
//
// It is reached through its exported symbol (the global offset table), not
// through a local alias: a program built without position-independent
// code, or a PIE program whose compiler uses copy relocations, holds its
// own copy of pPopDPDMDE, and only the exported symbol leads the library to
// that copy, the one such a program stores into and reads.
DPDMDE *loadBinding() noexcept
{
    return __atomic_load_n(&pPopDPDMDE, __ATOMIC_ACQUIRE);
}

const DPDMDTable *tableOf(const DPDMDE *pDE) noexcept
{
    return pDE != nullptr ? pDE->pDPDMDTable : nullptr;
}

}  // namespace

extern "C" {

uint32_t PopDPDMDAttach(DPDMDE *pDPDMDE) noexcept
{
    __atomic_store_n(&pPopDPDMDE, pDPDMDE, __ATOMIC_RELEASE);
    return 1;
}

void PopDPDMDDetach(void) noexcept
{
    __atomic_store_n(&pPopDPDMDE, nullptr, __ATOMIC_RELAXED);  // publishes nothing
}

DPDMDE *PopDPDMDGetDPDMDE(void) noexcept
{
    return loadBinding();
}

// Arguments of the call, by entry kind.
#define QX_CALL_ARGS_N(...) (__VA_ARGS__)
#define QX_CALL_ARGS_E(...) (pDE, __VA_ARGS__)
#define QX_CALL_ARGS_E0(...) (pDE)

// Result when nothing usable is bound, by result kind.
#define QX_UNBOUND_NONE
#define QX_UNBOUND_VALUE 0
#define QX_UNBOUND_PTR nullptr
#define QX_UNBOUND_STATUS STATUS_NOT_ATTACHED

#define QX_DPDMD_RESERVED(slot)
#define QX_DPDMD_OP(slot, Name, entry, kind, Ret, nargs, params, args) \
    Ret PopDPDMD##Name params noexcept                                 \
    {                                                                  \
        DPDMDE *pDE = loadBinding();                                   \
        const DPDMDTable *pTable = tableOf(pDE);                       \
        if (pTable == nullptr || pTable->Name == nullptr) {            \
            return QX_UNBOUND_##kind;                                  \
        }                                                              \
        return pTable->Name QX_CALL_ARGS_##entry args;                 \
    }
#include "qxipcl_dpdmd_ops.def"
#undef QX_DPDMD_OP
#undef QX_DPDMD_RESERVED

}  // extern "C"
