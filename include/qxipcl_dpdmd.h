/**
 * @file qxipcl_dpdmd.h
 * @brief The data manager's dispatch entry and table, and the populator
 * binding with one PopDPDMD* wrapper per table operation.
 *
 * The data manager hands each client a dispatch entry (DPDMDE) whose first
 * word points to its DPDMDTable.  The library reads only that first word,
 * identifies an entry by its address, and never creates, copies or
 * releases one.
 *
 * Table slots are listed in qxipcl_dpdmd_ops.def.  An operation marked
 * "entry first" there receives the address of the DPDMDE through which its
 * table was reached ahead of its own arguments.  Every argument and result
 * is one machine word; operations use the platform's ordinary C calling
 * convention.  Slots 0, 1, 2, 30, 33 and 39 are never called and may be
 * NULL.  A table has at least the 58 slots described here.
 *
 * @par The PopDPDMD* wrappers
 * `PopDPDMD<Name>` for each operation of the table (each `QX_DPDMD_OP`
 * line of qxipcl_dpdmd_ops.def), taking the operation's own arguments in order.  Each wrapper reads the binding once;
 * when an entry is bound it calls the operation (the entry first where the
 * table says so) and returns its result unchanged.
 *
 * When nothing usable is bound the operation is not called and no argument
 * is read; the wrapper returns
 *   - STATUS_NOT_ATTACHED (0x11) for operations with a status result,
 *   - 0 (NULL) for operations with a pointer or value result,
 *   - nothing for PopDPDMDFreeGeneric, which then releases nothing.
 * "Nothing usable" is: no entry bound, a bound entry whose table pointer
 * is NULL, or a table whose slot for the operation is NULL.
 */
#ifndef QXIPCL_DPDMD_H
#define QXIPCL_DPDMD_H

#include "qxipcl_common.h"

QX_EXTERN_C_BEGIN

struct DPDMDTable;

/** Dispatch entry.  Everything after the first word is the data manager's. */
typedef struct DPDMDE {
    const struct DPDMDTable *pDPDMDTable;  /**< the entry's table of operations */
} DPDMDE;

QX_STATIC_ASSERT(offsetof(DPDMDE, pDPDMDTable) == 0, DPDMDE_table_first);

/** @cond QX_INTERNAL */
/* Parameter lists of the table's function pointers, by entry kind. */
#define QX_DPDMD_SLOT_PARAMS_N(...) (__VA_ARGS__)
#define QX_DPDMD_SLOT_PARAMS_E(...) (DPDMDE *pDPDMDE, __VA_ARGS__)
#define QX_DPDMD_SLOT_PARAMS_E0(...) (DPDMDE *pDPDMDE)
/** @endcond */

/**
 * DPDMDTable: one operation address per slot, slot 0 first, nothing
 * between slots.  A data manager written in C fills it with designated
 * initialisers; reserved slots are plain pointers it may leave NULL.
 *
 * The members come from qxipcl_dpdmd_ops.def, one per line: a
 * `QX_DPDMD_OP(slot, Name, ...)` line is the member `Name`, a function
 * pointer with the result type and parameters given there (the DPDMDE
 * first for the entry kinds E and E0); a `QX_DPDMD_RESERVED(slot)` line is
 * the member `reserved<slot>`, a `void *`.
 *
 * @include qxipcl_dpdmd_ops.def
 */
typedef struct DPDMDTable {
/** @cond QX_INTERNAL */
#define QX_DPDMD_RESERVED(slot) void *reserved##slot;
#define QX_DPDMD_OP(slot, Name, entry, kind, Ret, nargs, params, args) \
    Ret(*Name) QX_DPDMD_SLOT_PARAMS_##entry params;
#include "qxipcl_dpdmd_ops.def"
#undef QX_DPDMD_OP
#undef QX_DPDMD_RESERVED
/** @endcond */
} DPDMDTable;

/** Number of slots of the DPDMDTable described here (0 to 57). */
#define QX_DPDMD_TABLE_SLOTS 58

/** @cond QX_INTERNAL */

#define QX_DPDMD_RESERVED(slot) \
    QX_STATIC_ASSERT(offsetof(DPDMDTable, reserved##slot) == (slot) * sizeof(void *), DPDMDTable_slot_##slot);
#define QX_DPDMD_OP(slot, Name, entry, kind, Ret, nargs, params, args) \
    QX_STATIC_ASSERT(offsetof(DPDMDTable, Name) == (slot) * sizeof(void *), DPDMDTable_slot_##Name);
#include "qxipcl_dpdmd_ops.def"
#undef QX_DPDMD_OP
#undef QX_DPDMD_RESERVED
QX_STATIC_ASSERT(sizeof(DPDMDTable) == QX_DPDMD_TABLE_SLOTS * sizeof(void *), DPDMDTable_size);
/** @endcond */

/* ------------------------------------------------------------------ */
/* Populator binding                                                   */
/* ------------------------------------------------------------------ */

/**
 * The bound entry, NULL when nothing is bound (also at load time).  One
 * word without a lock: attach and detach store it once, every wrapper call
 * loads it once.  A value stored here directly is a binding like any other.
 * An entry must stay valid until every wrapper call that may have read it
 * has returned.
 */
extern QX_API DPDMDE *pPopDPDMDE;

/**
 * Binds pDPDMDE, replacing any earlier binding.
 *
 * @param pDPDMDE  the entry to bind; not tested: NULL leaves the library
 *                 unbound.
 * @return 1.
 */
QX_API uint32_t PopDPDMDAttach(DPDMDE *pDPDMDE) QX_NOEXCEPT;

/** Unbinds, whatever was bound. */
QX_API void PopDPDMDDetach(void) QX_NOEXCEPT;

/** @return the bound entry, or NULL. */
QX_API DPDMDE *PopDPDMDGetDPDMDE(void) QX_NOEXCEPT;

/* The wrappers, one per QX_DPDMD_OP line (see the file's description). */
/** @cond QX_INTERNAL */
#define QX_DPDMD_RESERVED(slot)
#define QX_DPDMD_OP(slot, Name, entry, kind, Ret, nargs, params, args) \
    QX_API Ret PopDPDMD##Name params QX_NOEXCEPT;
#include "qxipcl_dpdmd_ops.def"
#undef QX_DPDMD_OP
#undef QX_DPDMD_RESERVED
/** @endcond */

QX_EXTERN_C_END

#endif /* QXIPCL_DPDMD_H */
