/**
 * @file qxsimdm.h
 * @brief A simulated data manager for testing populators and agents
 * (libqxsimdm.so.1).
 *
 * QXSimDMCreate hands out a DPDMDE whose DPDMDTable has every slot from 3
 * to 57 filled; bind it with PopDPDMDAttach or register it with
 * QXIPCLAttach like the entry of a real data manager.  Behind the table
 * lies an in-memory tree of data objects (OID, parent, type, status and
 * the object's bytes) and an event log.  Every call through the table is
 * recorded (slot, entry, argument words) for a test to inspect, and a test
 * can set the answer of any operation or make its N-th call fail.  All
 * functions of this header and all table operations are safe to call from
 * any thread.
 *
 * As a test double it is no stricter than the library: it keeps every
 * log-event request the library can build, also one whose record holds
 * what a caller's TLV list put there unusually, and reports such records
 * when the test asks (QXSimDMCheckEvents).  A test reads an event's
 * message with one call (QXSimDMGetEventMessage), prints recorded calls
 * with their operations' names (QXSimDMFormatCall), and in a long run the
 * recorded calls and kept events stop at a cap, counting what they drop
 * (QXSimDMSetCaps).
 *
 * Numbering: in every text of the kit, events and calls are numbered from
 * 1 in the order received ("event 1" is the first event kept, as
 * qxipcl-dump numbers the events of the log QXSimDMWriteEventLog writes);
 * the functions here take an index from 0, so event number n is index
 * n - 1.
 *
 * At creation the tree holds:
 *
 * @verbatim
 *   OID 1                    the root, type QXSIMDM_OBJ_TYPE_ROOT
 *   +- OID 2                 the main chassis object (MAIN_CHASSIS_OID),
 *      |                     17 bytes as GetMainChassisObj builds them
 *      +- OID 3              the event-log object (QXSIMDM_EVENT_LOG_OID),
 *                            type OBJ_TYPE_EVENT_LOG
   @endverbatim
 *
 * Whenever the main chassis object is created (CreateMainChassisObj) and
 * has no child of type OBJ_TYPE_EVENT_LOG, such a child is added with OID
 * 3, or the lowest free OID above 3: the event log is there from the start
 * and after every creation of the main chassis object.
 *
 * Operations modelled (the others answer as listed under "Not modelled"):
 *
 * @verbatim
 *   FreeGeneric          releases a block this data manager handed out.
 *                        Any other pointer is left alone and counted as a
 *                        foreign release (QXSimDMForeignFrees); NULL is
 *                        ignored and not counted.
 *   IsDataManagerReady   1.
 *   GetPopulatorID       the instance's populator ID: 1 + the number of
 *                        the table it was given, the lowest one free when
 *                        it was created (0 to QXSIMDM_MAX_INSTANCES - 1).
 *   AllocSMReq, AllocSMRsp, AllocDataObject, AllocDataEvent
 *                        a zeroed block of QXSIMDM_BLOCK_SIZE bytes, its
 *                        size written to *pBufSize; NULL when pBufSize is
 *                        NULL or memory is short.
 *   AllocAndCopyRequiredObjList(src, n)
 *                        a new ObjList holding src's OIDs with room for at
 *                        least n of them (src NULL: an empty list with room
 *                        for n); NULL when n or src's count exceeds
 *                        QXSIMDM_MAX_LIST_OIDS or src is a block of this
 *                        data manager whose count runs past its end.
 *   AllocAndCopyRequiredDataObj(src)
 *                        a copy of the objSize bytes of src in a block of
 *                        max(objSize, QXSIMDM_BLOCK_SIZE) bytes; NULL for
 *                        an objSize below 16, above QXSIMDM_MAX_OBJ_SIZE or
 *                        past the end of a block of this data manager.
 *   ListParentOID, ListChildOID, ListParentOIDByType, ListChildOIDByType
 *                        an ObjList (release it with FreeGeneric): the
 *                        parent (none for the root), or the children in
 *                        the order they were first created, of the given
 *                        type where one is given.  NULL for a NULL pointer
 *                        or an OID that is not in the tree.
 *   ListChildOIDByStatus(pOID, type, status, matchMode)
 *                        the children of that type whose objStatus equals
 *                        status (matchMode QXSIMDM_MATCH_EQUAL) or differs
 *                        from it (QXSIMDM_MATCH_NOT_EQUAL); NULL for any
 *                        other matchMode.
 *   GetDataObjByOID      a copy of the object in a block of its own
 *                        (release it with FreeGeneric); NULL if not found.
 *   DOGetObjBody(pOID, pBodySize)
 *                        a copy of the bytes after the header, their count
 *                        written to *pBodySize; NULL if not found.
 *   DataObjCreateSingle(entry, obj, pParentOID)
 *                        adds the object (objSize bytes from obj, objID
 *                        from its header) under the parent.  An object of
 *                        that OID under the same parent is replaced, its
 *                        children kept.  STATUS_BAD_PARAMETER for a NULL
 *                        pointer, an entry other than this instance's, an
 *                        objSize below 16 or above QXSIMDM_MAX_OBJ_SIZE or
 *                        past the end of a block of this data manager, an
 *                        objID of 0, or an objID equal to the parent's;
 *                        STATUS_NOT_FOUND when the parent is not in the
 *                        tree; STATUS_INVALID_VALUE when the OID exists
 *                        under another parent.  Creating the main chassis
 *                        object adds the event-log object under it when it
 *                        has none.
 *   DataObjCreateMultiple(entry, objs, count, pParentOID)
 *                        count objects laid end to end (each objSize bytes)
 *                        under one parent; all are checked before any is
 *                        created.
 *   DataObjRefreshSingle(entry, obj), DataObjRefreshMultiple(entry, objs, n)
 *                        replaces the bytes of existing objects (same OID);
 *                        STATUS_NOT_FOUND for an OID not in the tree.
 *   DataObjDestroySingle(entry, pOID), DataObjDestroyMultiple(entry, list)
 *                        removes the objects and everything below them;
 *                        STATUS_NOT_FOUND when one is not in the tree (then
 *                        nothing is removed); the root cannot be removed
 *                        (STATUS_INVALID_VALUE).
 *   ObjListClear(list, bufSize, pBytesUsed)
 *   ObjListAppendOID(list, bufSize, pBytesUsed, pOID)
 *                        an ObjList in a caller's buffer of bufSize bytes:
 *                        clear sets the count to 0 and *pBytesUsed to 4
 *                        (STATUS_BUFFER_TOO_SMALL below 4 bytes);
 *                        append adds one OID when *pBytesUsed matches the
 *                        count (else STATUS_BAD_PARAMETER) and 4 more bytes
 *                        fit (else STATUS_BUFFER_TOO_SMALL).
 *   DOAppendUTF8Str(obj, bufSize, pStrOffset, str)
 *   DOAppendUCS2Str(obj, bufSize, pStrOffset, str)
 *                        appends the NUL-terminated string with its NUL at
 *                        offset objSize, stores that offset in *pStrOffset
 *                        and grows objSize; STATUS_BUFFER_TOO_SMALL when it
 *                        does not fit bufSize (nothing written).
 *   DEAppendBinaryData(ev, bufSize, pOffset, data, n)
 *   DEAppendUTF8Str(ev, bufSize, pOffset, str)
 *                        copies the bytes (the string with its NUL) to
 *                        offset *pOffset of the caller's buffer and
 *                        advances *pOffset; STATUS_BUFFER_TOO_SMALL when
 *                        they do not fit bufSize (nothing written).
 *   PassThruObjByReq(req, length, rsp, rspSize, pRspBytes)
 *                        a log-event request (OID of the event-log object,
 *                        code REQ_CODE_LOG_EVENT, a word, the SLEH) whose
 *                        SLEH length plus 12 is the length given, as the
 *                        library sends every request it builds, is kept,
 *                        as the length bytes received, at the end of the
 *                        event log; *pRspBytes (when not NULL) is set to
 *                        0 and nothing is written to rsp.  The record's
 *                        items are not judged: a caller's TLV list may
 *                        have put a tag-3 item without its NUL or a tag-6
 *                        item without its closing NUL there, which the
 *                        library sends all the same (QXSimDMCheckEvents
 *                        reports them).  Beyond the cap on kept events
 *                        (QXSimDMSetCaps) a request is accepted and
 *                        counted, not kept.  A NULL request:
 *                        STATUS_BAD_PARAMETER; a length below 12 or, for a
 *                        log-event request, below 32 or above 512, or a
 *                        SLEH length that is not the length less 12:
 *                        STATUS_INVALID_VALUE; an OID not in the tree:
 *                        STATUS_NOT_FOUND; any other request code, or a
 *                        request to an object other than an event log:
 *                        STATUS_FAILED; no memory for the copy:
 *                        STATUS_NO_MEMORY.  A rejected request leaves the
 *                        event log as it was.
   @endverbatim
 *
 * Every operation that receives the entry first answers a call through an
 * entry other than this instance's with STATUS_BAD_PARAMETER (0 for
 * IsDataManagerReady and GetPopulatorID), before any answer a test has set
 * (QXSimDMSetResult, QXSimDMSetHook) or failure it has armed
 * (QXSimDMFailNth): such a call is recorded, and leaves an armed failure
 * armed.
 *
 * Not modelled, answered without effect: STATUS_FAILED from SetObjByReq,
 * DOBranchCreateMultiple, DOBranchDestroyMultiple, DESubmitSingle, the key
 * operations (ListParentOIDByKey to ListChildKeysByKeyAndType, GetObjByKeyEx,
 * SetObjByReqUsingKey, DOGetObjKeyUTF8); NULL from
 * AllocAndCopyRequiredDataEvt, DOGetObjTimeUTF8Str,
 * DOGetCreatorAliasNameByOID, GetObjByKey.  QXSimDMModels tells which is
 * which.
 *
 * Memory: blocks come from the C library's malloc; a failed allocation
 * gives the operation's failure answer (NULL, or STATUS_NO_MEMORY).  No
 * exception leaves this library: in a table operation or a function of
 * this header, want of memory gives STATUS_NO_MEMORY for a status, and any
 * other failure inside (a hook that throws included) STATUS_FAILED; a
 * pointer result is then NULL, a count or value 0
 * (QXSimDMFormatCall: 0, the buffer terminated), and a function without
 * a result does nothing.
 * Arguments are trusted as far as a real data manager trusts its clients:
 * pointers other than NULL must be valid, and a caller's buffer must hold
 * the bufSize bytes it claims; blocks this data manager handed out are
 * checked against their real size.  QXSimDMDestroy releases every block
 * still handed out.
 *
 * The kit's conventions (its two dialects, failure texts, threading)
 * are set out in kit/README.md of the source tree.
 */
#ifndef QXIPCL_QXSIMDM_H
#define QXIPCL_QXSIMDM_H

#include "qxipcl_common.h"
#include "qxipcl_dpdmd.h"
#include "qxipcl_eventrec.h"

/** @cond QX_INTERNAL */
#if defined(QXSIMDM_BUILDING)
#define QXSIMDM_API QX_VISIBLE
#else
#define QXSIMDM_API
#endif
/** @endcond */

QX_EXTERN_C_BEGIN

#define QXSIMDM_EVENT_LOG_OID  ((OID)3)     /**< the event-log object */
#define QXSIMDM_ROOT_OID       MAIN_CHASSIS_PARENT_OID /**< the root of the tree */
#define QXSIMDM_OBJ_TYPE_ROOT  ((uint16_t)0x01) /**< objType of the root */

#define QXSIMDM_BLOCK_SIZE     ((uint32_t)2048)     /**< blocks of the Alloc* operations */
#define QXSIMDM_MAX_OBJ_SIZE   ((uint32_t)0x10000)  /**< largest object accepted */
#define QXSIMDM_MAX_LIST_OIDS  ((uint32_t)0x10000)  /**< largest ObjList made    */
#define QXSIMDM_MAX_INSTANCES  16u                  /**< live at once            */
#define QXSIMDM_DEFAULT_MAX_CALLS  100000u  /**< recorded calls kept, until QXSimDMSetCaps */
#define QXSIMDM_DEFAULT_MAX_EVENTS 100000u  /**< accepted requests kept, until QXSimDMSetCaps */

#define QXSIMDM_MATCH_EQUAL     ((uint32_t)0) /**< ListChildOIDByStatus: status equal */
#define QXSIMDM_MATCH_NOT_EQUAL ((uint32_t)1) /**< ListChildOIDByStatus: status not equal */

/** Slot numbers by operation name: QXSIMDM_SLOT_FreeGeneric is 3, etc.,
 * one QXSIMDM_SLOT_<Name> per operation of qxipcl_dpdmd_ops.def. */
enum QXSimDMSlot {
/** @cond QX_INTERNAL */
#define QX_DPDMD_RESERVED(slot)
#define QX_DPDMD_OP(slot, Name, entry, kind, Ret, nargs, params, args) \
    QXSIMDM_SLOT_##Name = slot,
#include "qxipcl_dpdmd_ops.def"
#undef QX_DPDMD_OP
#undef QX_DPDMD_RESERVED
/** @endcond */
    QXSIMDM_SLOT_COUNT = QX_DPDMD_TABLE_SLOTS /**< slots of the table */
};

/* ---- instances ---------------------------------------------------- */

/**
 * A new simulated data manager with the tree shown above, an empty event
 * log and no calls recorded.  Returns its entry, or NULL when memory is
 * short or QXSIMDM_MAX_INSTANCES instances are live (each has a table of
 * its own, so that operations without the entry know their instance).
 */
QXSIMDM_API DPDMDE *QXSimDMCreate(void) QX_NOEXCEPT;

/**
 * Ends an instance: every block it handed out and not yet got back is
 * released, and the entry with its table goes away: unbind and detach it
 * first.  From the call on, the entry is unknown to every function here
 * and its table's operations give their failure answers (NULL,
 * STATUS_FAILED or 0).  A call still running in another thread (a table
 * operation, its hook or call-note function, or a function of this header)
 * or in the calling thread (a hook that ends its own instance) keeps the
 * instance alive until it returns: the instance goes away with the last of
 * them.  NULL and entries not from QXSimDMCreate (or already ended) are
 * ignored.
 */
QXSIMDM_API void QXSimDMDestroy(DPDMDE *pDE) QX_NOEXCEPT;

/**
 * Every function below takes the entry from QXSimDMCreate and answers an
 * entry it does not know (NULL included) with STATUS_BAD_PARAMETER, NULL
 * or 0.
 */

/* ---- answers ------------------------------------------------------ */

/**
 * From now on the operation of slot is not performed: each call is
 * recorded and answered with word (a status, a pointer or a value, as the
 * operation returns; ignored for FreeGeneric), without reading its
 * arguments.  STATUS_BAD_PARAMETER for a slot with no operation.
 */
QXSIMDM_API int32_t QXSimDMSetResult(DPDMDE *pDE, uint32_t slot, uintptr_t word) QX_NOEXCEPT;

/** One recorded call of a table operation. */
typedef struct QXSimDMCall {
    uint32_t slot;          /**< the slot called */
    uint32_t nargs;         /**< own arguments, without the entry */
    DPDMDE *pEntry;         /**< the entry received; NULL for operations without it */
    uintptr_t args[5];      /**< own arguments, one word each; unused ones are 0 */
    uint32_t note;          /**< what the call-note function gave in the calling
                                 thread (QXSimDMSetCallNote); 0 without one */
    uint32_t reserved;      /**< 0 */
} QXSimDMCall;

QX_STATIC_ASSERT(offsetof(QXSimDMCall, slot) == 0, QXSimDMCall_slot);
QX_STATIC_ASSERT(offsetof(QXSimDMCall, nargs) == 4, QXSimDMCall_nargs);
QX_STATIC_ASSERT(offsetof(QXSimDMCall, pEntry) == 8, QXSimDMCall_pEntry);
QX_STATIC_ASSERT(offsetof(QXSimDMCall, args) == 8 + sizeof(void *), QXSimDMCall_args);
QX_STATIC_ASSERT(offsetof(QXSimDMCall, note) == 8 + 6 * sizeof(void *), QXSimDMCall_note);
QX_STATIC_ASSERT(sizeof(QXSimDMCall) == 16 + 6 * sizeof(void *), QXSimDMCall_size);

/** A hook answers the calls of one slot: it receives ctx and the recorded
 * call, runs without any lock of the data manager held (so it may call
 * back into the library or the data manager), and returns the answer word.
 * The call's own argument words are in pCall->args. */
typedef uintptr_t (*QXSimDMHook)(void *ctx, const QXSimDMCall *pCall);

/** From now on the calls of slot are answered by hook(ctx, call).
 * STATUS_BAD_PARAMETER for a slot with no operation or a NULL hook. */
QXSIMDM_API int32_t QXSimDMSetHook(DPDMDE *pDE, uint32_t slot, QXSimDMHook hook,
                                   void *ctx) QX_NOEXCEPT;

/** Back to the modelled answer for slot (no set result, no hook).  Armed
 * failures stay armed. */
QXSIMDM_API int32_t QXSimDMUseModel(DPDMDE *pDE, uint32_t slot) QX_NOEXCEPT;

/**
 * The n-th call of slot from now on (1: the next one) fails without being
 * performed: NULL for a pointer result, STATUS_FAILED for a status, 0 for
 * a value; FreeGeneric then releases nothing.  The call is recorded.
 * n = 0 disarms.  One armed failure per slot; a later one (this or
 * QXSimDMFailNthWith) replaces it.  A failure armed for a slot comes
 * before its set result or hook.
 */
QXSIMDM_API int32_t QXSimDMFailNth(DPDMDE *pDE, uint32_t slot, uint32_t n) QX_NOEXCEPT;

/**
 * As QXSimDMFailNth, and the failing call is answered with word (a status,
 * a pointer or a value, as the operation returns; ignored for FreeGeneric)
 * in place of the failure answer: a test can make the data manager answer
 * a status the library would not give itself, e.g. STATUS_NO_MEMORY from
 * PassThruObjByReq, and tell it from the library's own STATUS_FAILED.
 */
QXSIMDM_API int32_t QXSimDMFailNthWith(DPDMDE *pDE, uint32_t slot, uint32_t n,
                                       uintptr_t word) QX_NOEXCEPT;

/** 1 when the data manager models the operation of slot, 0 when it
 * answers it as not modelled or slot has no operation. */
QXSIMDM_API uint32_t QXSimDMModels(uint32_t slot) QX_NOEXCEPT;

/* ---- recorded calls ----------------------------------------------- */

/** The number of calls recorded since creation or the last clear (at
 * most the cap, QXSimDMSetCaps). */
QXSIMDM_API uint32_t QXSimDMCallCount(const DPDMDE *pDE) QX_NOEXCEPT;

/** Copies call number index (0: the first recorded) to *pCall.
 * STATUS_NOT_FOUND for an index not below the count. */
QXSIMDM_API int32_t QXSimDMGetCall(const DPDMDE *pDE, uint32_t index,
                                   QXSimDMCall *pCall) QX_NOEXCEPT;

/** A call-note function (see QXSimDMSetCallNote). */
typedef uint32_t (*QXSimDMNoteFn)(void *ctx);

/** A call-note function is run in the calling thread at every later call,
 * before the call is answered, and its result is recorded as the call's
 * note: a test can record there what only the caller's thread can tell
 * (for instance the locks it holds while the data manager runs).  It runs
 * with the instance's lock held and must not call back into the data
 * manager.  NULL stops it.
 * @return STATUS_OK, or STATUS_BAD_PARAMETER for an unknown entry. */
QXSIMDM_API int32_t QXSimDMSetCallNote(DPDMDE *pDE, QXSimDMNoteFn fn, void *ctx) QX_NOEXCEPT;

/** Forgets the recorded calls, and the count of calls dropped. */
QXSIMDM_API int32_t QXSimDMClearCalls(DPDMDE *pDE) QX_NOEXCEPT;

/** The name of the operation of slot as the dispatch table names it
 * ("PassThruObjByReq" for QXSIMDM_SLOT_PassThruObjByReq); NULL for a slot
 * with no operation. */
QXSIMDM_API const char *QXSimDMSlotName(uint32_t slot) QX_NOEXCEPT;

/**
 * Writes a recorded call as one line, snprintf-style (always terminated
 * when size > 0, truncated to fit), and returns the length the whole line
 * has.  The operation's name, then each argument by its parameter's name
 * in the dispatch table: pointers in hexadecimal (NULL for 0), numbers in
 * decimal, the entry first for operations that take it:
 *
 *   PassThruObjByReq(pReqBuf=0x5581d0, reqBufSize=32, pRspBuf=NULL, rspBufSize=0, pRspBytes=0x7ffc10)
 *   DataObjDestroySingle(pDPDMDE=0x55a010, pOID=0x7ffc2c)
 *
 * A slot with no operation gives "slot N(...)" with the argument words in
 * hexadecimal; a NULL pCall gives "".  buf may be NULL when size is 0.
 */
QXSIMDM_API size_t QXSimDMFormatCall(const QXSimDMCall *pCall, char *buf,
                                     size_t size) QX_NOEXCEPT;

/**
 * From now on at most maxCalls recorded calls and maxEvents accepted
 * log-event requests are kept (QXSIMDM_DEFAULT_MAX_CALLS and
 * QXSIMDM_DEFAULT_MAX_EVENTS at creation); later ones are still answered
 * (an event is accepted, and appended to a log QXSimDMStreamEventLog
 * writes) but only counted, in QXSimDMDroppedCalls and
 * QXSimDMDroppedEvents.  So the first ones stay, at their indexes, and a
 * long run does not grow without bound.  What is kept already stays, also
 * above a lower cap.  STATUS_OK, or STATUS_BAD_PARAMETER for an unknown
 * entry.
 */
QXSIMDM_API int32_t QXSimDMSetCaps(DPDMDE *pDE, uint32_t maxCalls,
                                   uint32_t maxEvents) QX_NOEXCEPT;

/** Calls answered but not recorded for the cap, since creation or the last
 * QXSimDMClearCalls (at most UINT32_MAX). */
QXSIMDM_API uint32_t QXSimDMDroppedCalls(const DPDMDE *pDE) QX_NOEXCEPT;

/* ---- blocks ------------------------------------------------------- */

/** Blocks handed out and not yet released with FreeGeneric. */
QXSIMDM_API uint32_t QXSimDMLiveBlocks(const DPDMDE *pDE) QX_NOEXCEPT;

/** Pointers FreeGeneric received that this instance did not hand out (or
 * had already taken back): their count. */
QXSIMDM_API uint32_t QXSimDMForeignFrees(const DPDMDE *pDE) QX_NOEXCEPT;
/** The index-th pointer counted by QXSimDMForeignFrees (0: the first). */
QXSIMDM_API uintptr_t QXSimDMForeignFree(const DPDMDE *pDE, uint32_t index) QX_NOEXCEPT;

/** A zeroed block of size bytes handed out by this instance, as its
 * operations hand them out: FreeGeneric releases it.  NULL when memory is
 * short. */
QXSIMDM_API void *QXSimDMAllocBlock(DPDMDE *pDE, uint32_t size) QX_NOEXCEPT;

/* ---- objects ------------------------------------------------------ */

/** Objects in the tree, the root included. */
QXSIMDM_API uint32_t QXSimDMObjectCount(const DPDMDE *pDE) QX_NOEXCEPT;

/**
 * Copies the object oid (its objSize bytes) into buf.  *pSize receives the
 * object's size, also when buf is too small (STATUS_BUFFER_TOO_SMALL,
 * nothing copied); *pParent (when not NULL) its parent.  STATUS_NOT_FOUND
 * when oid is not in the tree.
 */
QXSIMDM_API int32_t QXSimDMGetObject(const DPDMDE *pDE, OID oid, void *buf, uint32_t bufSize,
                                     uint32_t *pSize, OID *pParent) QX_NOEXCEPT;

/* ---- event log ---------------------------------------------------- */

/** Log-event requests accepted, in the order received. */
QXSIMDM_API uint32_t QXSimDMEventCount(const DPDMDE *pDE) QX_NOEXCEPT;

/**
 * Copies accepted request number index (0: the first) into buf: the
 * request as received, header and SLEH, in host byte order.  *pLength
 * receives its length, also when buf is too small
 * (STATUS_BUFFER_TOO_SMALL, nothing copied).  STATUS_NOT_FOUND for an index
 * not below the count.
 */
QXSIMDM_API int32_t QXSimDMGetEvent(const DPDMDE *pDE, uint32_t index, void *buf,
                                    uint32_t bufSize, uint32_t *pLength) QX_NOEXCEPT;

/** Forgets the accepted requests, and the count of requests dropped. */
QXSIMDM_API int32_t QXSimDMClearEvents(DPDMDE *pDE) QX_NOEXCEPT;

/** Requests accepted but not kept for the cap, since creation or the last
 * QXSimDMClearEvents (at most UINT32_MAX). */
QXSIMDM_API uint32_t QXSimDMDroppedEvents(const DPDMDE *pDE) QX_NOEXCEPT;

/** An event's message, as QXSimDMGetEventMessage reads it. */
typedef struct QXSimDMMessage {
    char msgID[QX_MSGID_FIELD_SIZE + 1]; /**< the record's message-ID field, NUL-terminated */
    uint8_t reserved[2];                 /**< 0 */
    uint32_t argCount;                   /**< message arguments (0 when none)  */
    const char *text;                    /**< the message text, unescaped from
                                              its XML form; NULL when none     */
    const char *const *args;             /**< argCount arguments, each unescaped;
                                              NULL when 0                      */
    void *storage_;                      /**< the block behind the pointers    */
} QXSimDMMessage;

QX_STATIC_ASSERT(offsetof(QXSimDMMessage, msgID) == 0, QXSimDMMessage_msgID);
QX_STATIC_ASSERT(offsetof(QXSimDMMessage, argCount) == 12, QXSimDMMessage_argCount);
QX_STATIC_ASSERT(offsetof(QXSimDMMessage, text) == 16, QXSimDMMessage_text);
QX_STATIC_ASSERT(offsetof(QXSimDMMessage, args) == 16 + sizeof(void *), QXSimDMMessage_args);
QX_STATIC_ASSERT(sizeof(QXSimDMMessage) == 16 + 3 * sizeof(void *), QXSimDMMessage_size);

/**
 * Reads accepted request number index (0: the first) as a message, with
 * no decoder of the test's own: its message ID, its text (the first tag-3
 * item) and its arguments (the MsgArgsBuffer of the first tag-6 item),
 * as qxdecode.h reads them.  On STATUS_OK *pMsg holds pointers into one
 * block of its own, which QXSimDMFreeMessage releases; on any other
 * result it is cleared and holds nothing to release.  STATUS_NOT_FOUND
 * for an index not below the count; STATUS_INVALID_VALUE for an event
 * whose record the strict reading finds malformed (QXSimDMCheckEvents
 * tells why); STATUS_BAD_PARAMETER for an unknown entry or a NULL pMsg;
 * STATUS_NO_MEMORY when memory is short.
 */
QXSIMDM_API int32_t QXSimDMGetEventMessage(const DPDMDE *pDE, uint32_t index,
                                           QXSimDMMessage *pMsg) QX_NOEXCEPT;

/** Releases what QXSimDMGetEventMessage handed out and clears *pMsg.  NULL,
 * a cleared structure or one released before are accepted. */
QXSIMDM_API void QXSimDMFreeMessage(QXSimDMMessage *pMsg) QX_NOEXCEPT;

/**
 * Checks every kept event against the strict reading of the record format
 * (qxdecode.h): an event is odd when that reading finds its record
 * malformed, which the data manager accepted because the library sends
 * such records: a caller's own tag-3 item without a NUL, a tag-6 item
 * without its closing NUL, a TLV list whose counters disagree with its
 * items.  So a test can assert that what a populator or agent logged is
 * well-formed, or see how it is not.
 *   pOdd                OUT: the number of odd events.
 *   report, reportSize  OUT, report may be NULL when reportSize is 0: one
 *                       line per odd event, "event 2: " and the strict
 *                       reading's sentence, truncated to fit and always
 *                       terminated; "" when none is odd.
 * Returns STATUS_OK (also when events are odd), STATUS_BAD_PARAMETER for
 * an unknown entry, a NULL pOdd, or a NULL report with a reportSize;
 * STATUS_NO_MEMORY when memory is short.  Nothing is written to *pOdd
 * unless STATUS_OK.
 */
QXSIMDM_API int32_t QXSimDMCheckEvents(const DPDMDE *pDE, uint32_t *pOdd, char *report,
                                       size_t reportSize) QX_NOEXCEPT;

/**
 * Writes the event log to the file at path, replacing it: for each
 * accepted request in order, its length as 4 bytes in big-endian order,
 * then the request's bytes as received (host byte order).  Returns
 * STATUS_OK, STATUS_BAD_PARAMETER for a NULL path, or STATUS_FAILED when
 * the file cannot be written completely (a partial file is removed).
 */
QXSIMDM_API int32_t QXSimDMWriteEventLog(const DPDMDE *pDE, const char *path) QX_NOEXCEPT;

/**
 * Writes the event log to the file at path as QXSimDMWriteEventLog does,
 * then appends each request the instance accepts from then on, flushed as
 * it lands, so that `qxipcl-dump --follow path` prints each event while the
 * code under test runs.  A NULL path, another call, or ending the instance
 * stops the appending (the file stays as written).  A write that fails
 * later stops it too; the requests are still accepted and kept.
 * Returns STATUS_OK, STATUS_BAD_PARAMETER for an unknown entry, or
 * STATUS_FAILED when the file cannot be written (no file is left, and
 * nothing is appended).
 */
QXSIMDM_API int32_t QXSimDMStreamEventLog(const DPDMDE *pDE, const char *path) QX_NOEXCEPT;

/* ---- message catalog ---------------------------------------------- */

struct qxcat_catalog; /* qxcatalog.h, libqxcatalog.so.1 */

/**
 * Checks every accepted event against a set of message catalogs
 * (qxcatalog.h): an event disagrees when its message ID is in no catalog
 * of the set, when its number of message arguments (the first tag-6
 * item) differs from the message's NumberOfArgs, or when an argument of a
 * "number" parameter is not a decimal integer.  So a test can assert that
 * every event a populator or agent logged is a message of its catalog
 * with the right arguments.  An odd event (QXSimDMCheckEvents) disagrees,
 * its line giving what the strict reading finds wrong.
 *   set                 the catalogs (qxcat_new, qxcat_add_file).
 *   pDisagree           OUT: the number of events that disagree.
 *   report, reportSize  OUT, report may be NULL when reportSize is 0: one
 *                       line per such event, "event 2: TMP0042: 2
 *                       arguments, the catalog wants 3", truncated to fit
 *                       and always terminated; "" when all agree.
 * Returns STATUS_OK (also when events disagree), STATUS_BAD_PARAMETER for
 * an unknown entry, a NULL set or pDisagree, or a NULL report with a
 * reportSize; STATUS_NO_MEMORY when memory is short.  Nothing is written
 * to *pDisagree unless STATUS_OK.
 */
QXSIMDM_API int32_t QXSimDMCheckCatalog(const DPDMDE *pDE, const struct qxcat_catalog *set,
                                        uint32_t *pDisagree, char *report,
                                        size_t reportSize) QX_NOEXCEPT;

QX_EXTERN_C_END

#endif /* QXIPCL_QXSIMDM_H */
