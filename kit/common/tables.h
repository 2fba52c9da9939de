// tables.h - dispatch tables filled from a class per index, for the
// simulated data manager and the data manager's client (kit/README.md).
//
// An operation without the entry cannot tell which data manager it
// belongs to from its arguments, so each index has a table of its own:
// Slots<I>::Name is the operation Name of index I.
#ifndef QXIPCL_KIT_COMMON_TABLES_H
#define QXIPCL_KIT_COMMON_TABLES_H

#include <cstddef>
#include <utility>

#include "qxipcl_dpdmd.h"

namespace qx::kit {

// Points every operation of t at the static member of S of its name.
template <typename S>
void fillFrom(DPDMDTable *t) noexcept
{
#define QX_DPDMD_RESERVED(slot)
#define QX_DPDMD_OP(slot, Name, entry, kind, Ret, nargs, params, args) t->Name = &S::Name;
#include "qxipcl_dpdmd_ops.def"
#undef QX_DPDMD_OP
#undef QX_DPDMD_RESERVED
}

// Fills t with the operations of Slots<index>; index is below Count.
template <template <unsigned> class Slots, unsigned Count>
void fillTable(unsigned index, DPDMDTable *t) noexcept
{
    [index, t]<size_t... I>(std::index_sequence<I...>) {
        ((index == I ? fillFrom<Slots<I>>(t) : void()), ...);
    }(std::make_index_sequence<Count>{});
}

}  // namespace qx::kit

#endif  // QXIPCL_KIT_COMMON_TABLES_H
