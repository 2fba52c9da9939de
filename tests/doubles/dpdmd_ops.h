// dpdmd_ops.h - the facts of qxipcl_dpdmd_ops.def as a table for tests.
#ifndef QXTEST_DPDMD_OPS_H
#define QXTEST_DPDMD_OPS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qxipcl_dpdmd.h"

namespace qxtest {

// Expands the operation list three times under different macro definitions, giving a constexpr
// array of facts per operation, an array of reserved slot numbers and named slot constants. Tests
// loop over the arrays to cover the list and use the constants to program or check one slot.
enum class ResultKind { None, Value, Ptr, Status };

struct OpFacts {
    unsigned slot;
    std::string_view name;
    bool entryFirst;
    ResultKind kind;
    unsigned nargs;
};

// A reserved line expands to nothing here, so an index into this array is not a slot number;
// search by the slot member instead.
inline constexpr std::array kOps = {
#define QX_DPDMD_RESERVED(slot)
#define QX_KIND_NONE ResultKind::None
#define QX_KIND_VALUE ResultKind::Value
#define QX_KIND_PTR ResultKind::Ptr
#define QX_KIND_STATUS ResultKind::Status
#define QX_DPDMD_OP(slot, Name, entry, kind, Ret, nargs, params, args) \
    OpFacts{slot, #Name, std::string_view(#entry)[0] == 'E', QX_KIND_##kind, nargs},
#include "qxipcl_dpdmd_ops.def"
#undef QX_DPDMD_OP
#undef QX_DPDMD_RESERVED
};

// Pasting the u suffix makes the deduced element type unsigned, so 30 becomes 30u and compares
// with OpFacts::slot without a sign mismatch.
inline constexpr std::array kReservedSlots = {
#define QX_DPDMD_RESERVED(slot) slot##u,
#define QX_DPDMD_OP(slot, Name, entry, kind, Ret, nargs, params, args)
#include "qxipcl_dpdmd_ops.def"
#undef QX_DPDMD_OP
#undef QX_DPDMD_RESERVED
};

// Slot numbers by operation name: slots::FreeGeneric is 3, and so on.
namespace slots {
#define QX_DPDMD_RESERVED(slot)
#define QX_DPDMD_OP(slot, Name, entry, kind, Ret, nargs, params, args) \
    inline constexpr unsigned Name = slot;
#include "qxipcl_dpdmd_ops.def"
#undef QX_DPDMD_OP
#undef QX_DPDMD_RESERVED
}  // namespace slots

}  // namespace qxtest

#endif  // QXTEST_DPDMD_OPS_H
