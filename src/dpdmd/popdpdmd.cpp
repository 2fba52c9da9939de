// popdpdmd.cpp - the populator binding and the PopDPDMD* wrappers.
//
// The wrappers are generated from qxipcl_dpdmd_ops.def.  Each adds exactly
// one policy to its table slot: what to return when nothing usable is
// bound.  It reads the binding once, tests the entry, its table pointer and
// the slot, and otherwise makes the call its last action.
#include "dpdmd/binding.h"
#include "qxipcl_dpdmd.h"

extern "C" {
QX_API DPDMDE *pPopDPDMDE = nullptr;
}

namespace {

using qx::dpdmd::acquireBinding;
using qx::dpdmd::tableOf;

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
    return acquireBinding();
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
        DPDMDE *pDE = acquireBinding();                                \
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
