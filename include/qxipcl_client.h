/**
 * @file qxipcl_client.h
 * @brief The client registry of dispatch entries, its forwarders, and
 * event submission for agents and populators.
 *
 * Agents register the DPDMDE that the data manager gave them with
 * QXIPCLAttach.  The current entry is the DPDMDE of the earliest
 * registration still present; the QXIPCL* forwarders and QXIPCLSubmitEvent
 * reach the data manager through it.  Populators use the populator binding
 * of qxipcl_dpdmd.h instead (RVLOGCMN*).  Registry and binding are
 * independent: neither consults the other.
 *
 * Threads: any number of threads may call every function here at once,
 * the first attach and the emptying detach included (see the globals
 * below).  No lock is ever held while the data manager runs.  A DPDMDE
 * must stay valid while it is registered and until every call that took it
 * as the current entry has returned; QXIPCLDetach does not wait for them.
 *
 * Log-event request, sent with PassThruObjByReq (host byte order):
 *
 * @verbatim
   0       4       8       12                        12 + SLEH length
   +-------+-------+-------+--------------------------+
   |  OID  | 0x105 |   0   | SLEH (at most 500 bytes) |
   +-------+-------+-------+--------------------------+
   @endverbatim
 *
 * OID is the event-log object: the first OID that ListChildOIDByType gives
 * for the parent MAIN_CHASSIS_OID and the type OBJ_TYPE_EVENT_LOG, looked
 * up afresh for every event.  The request length is the SLEH's length
 * field plus 12, so between 32 and 512; the other arguments of
 * PassThruObjByReq are NULL, 0 and a pointer to a word holding 0.
 */
#ifndef QXIPCL_CLIENT_H
#define QXIPCL_CLIENT_H

#include "qxipcl_common.h"
#include "qxipcl_dpdmd.h"
#include "qxipcl_eventrec.h"

QX_EXTERN_C_BEGIN

/* ------------------------------------------------------------------ */
/* Registry globals                                                    */
/* ------------------------------------------------------------------ */

/**
 * @name Registry globals
 * The registry, all zero at load time.
 *
 * The first QXIPCLAttach creates list and mutex; the QXIPCLDetach that
 * leaves listCount at 0 releases both.  Callers need not keep the first
 * attach or the emptying detach apart from other registry calls: every
 * registry operation also passes a process-lifetime reader-writer gate of
 * the library's own, taken before pgDPDMDESLLock.  The current-entry
 * lookup (of QXIPCLSubmitEvent and the forwarders), an attach to a present
 * registry and a detach that leaves it non-empty pass it shared, which
 * costs a thread one counter of its own; only the attach that creates the
 * registry and the detach that empties it pass it alone, waiting for the
 * calls inside to leave.  Every lookup that finds the registry present
 * still locks pgDPDMDESLLock, so lookups in many threads wait for one
 * another there while one of them reads the first entry.  Each registry
 * operation and each such lookup locks it once (a detach that finds under
 * the lock that a racing detach has left it the last registration locks
 * it once more, alone), never while the data manager runs.  Read these
 * globals only while no registry call runs.
 *
 * A thread cancelled in a registry call goes on to the call's end (the
 * gate has no cancellation point) and is cancelled at its next
 * cancellation point.  A fork() while other threads are in registry calls
 * waits for them to leave (pthread_atfork handlers, registered by the
 * first attach that creates the registry), so that the child's registry
 * works.  The library keeps no thread-local storage and loads with
 * dlopen.
 * @{
 */
/** The support library's singly linked list of registrations (SMSLList);
 * each entry's data area holds one DPDMDE pointer, and is sizeof(void *)
 * bytes (4 on the target).  NULL while the registry is absent. */
extern QX_API void *pgDPDMDESL;
/** The support library mutex guarding the list and listCount; NULL while
 * the registry is absent. */
extern QX_API void *pgDPDMDESLLock;
/** Number of registrations in the list. */
extern QX_API int32_t listCount;
/** @} */

/* ------------------------------------------------------------------ */
/* Registry                                                            */
/* ------------------------------------------------------------------ */

/**
 * Registers pDPDMDE (not owned: only its address is stored) at the end of
 * the registry, creating the registry first when it is absent.  The same
 * DPDMDE may be registered several times; each registration counts.
 *
 * @param pDPDMDE  the entry to register, or NULL.
 * @return a flag, not a status:
 *   - 1  registered, or pDPDMDE is NULL (nothing registered, nothing changed);
 *   - 0  the list (SMSLListAlloc), the mutex (SMMutexCreate) or the entry
 *      (SMSLListEntryAlloc) was not available.  A failed mutex creation
 *      releases the list again, leaving the registry absent; after a failed
 *      entry allocation a registry created by this call stays, empty.
 */
QX_API uint32_t QXIPCLAttach(DPDMDE *pDPDMDE) QX_NOEXCEPT;

/**
 * Removes the earliest registration of pDPDMDE, if there is one.  When the
 * registry is then empty, whether or not anything was removed, it is torn
 * down (list released, mutex destroyed, both globals NULL).  The DPDMDE
 * itself is never released.
 *
 * @param pDPDMDE  the entry whose earliest registration is removed.
 * @return 1 always, also when the registry is absent or pDPDMDE is not
 * registered.
 */
QX_API uint32_t QXIPCLDetach(DPDMDE *pDPDMDE) QX_NOEXCEPT;

/* ------------------------------------------------------------------ */
/* Dispatch forwarders                                                 */
/* ------------------------------------------------------------------ */

/**
 * @name Dispatch forwarders
 * Each calls one operation of the current entry's table and returns its
 * result unchanged.  There is no entry when nothing is registered or when
 * the current DPDMDE's table pointer is NULL; the forwarder then calls
 * nothing and returns the value given.  The slots called must hold
 * operations.
 * @{
 */

/**
 * DESubmitSingle(current DPDMDE, pDataEvent).
 * @param pDataEvent  handed to the operation.
 * @return the operation's status, or STATUS_FAILED (-1) with no entry.
 */
QX_API int32_t QXIPCLSubmitSingle(void *pDataEvent) QX_NOEXCEPT;

/**
 * AllocDataEvent(pBufSize).
 * @param pBufSize  handed to the operation.
 * @return the operation's pointer, or NULL with no entry (pBufSize is then
 * not touched).
 */
QX_API void *QXIPCLAllocDataEvent(uint32_t *pBufSize) QX_NOEXCEPT;

/**
 * FreeGeneric(pBlock).  With no entry nothing is called and pBlock is not
 * released.
 * @param pBlock  handed to the operation.
 */
QX_API void QXIPCLFreeGeneric(void *pBlock) QX_NOEXCEPT;
/** @} */

/* ------------------------------------------------------------------ */
/* Builder forwarders                                                  */
/* ------------------------------------------------------------------ */

/**
 * @name Builder forwarders
 * The TLV-list and message-argument builders of qxipcl_eventrec.h under
 * the client's prefix: each hands its arguments unchanged to the function
 * named and returns that function's result unchanged.  They do not touch
 * the registry.
 * @{
 */

/** RVLOGSUPTCreateTLVList(ppList): OUT *ppList, a new empty 512-byte list
 * (release with QXIPCLFreeTLVList), NULL on STATUS_NO_MEMORY. */
QX_API int32_t QXIPCLCreateTLVList(TLVList **ppList) QX_NOEXCEPT;

/** RVLOGSUPTFreeTLVList(pList): releases the list; NULL releases nothing. */
QX_API void QXIPCLFreeTLVList(TLVList *pList) QX_NOEXCEPT;

/** RVLOGSUPTAddTLVToList(tag, valueLength, pValue, pList): appends one item;
 * STATUS_TLV_LIST_FULL when it does not fit. */
QX_API int32_t QXIPCLAddTLVToList(uint8_t tag, uint16_t valueLength, const void *pValue,
                                  TLVList *pList) QX_NOEXCEPT;

/** RVLOGSUPTBuildMsgArgsBuffer(ppArgs, argCount, pBuffer, pSize): packs the
 * arguments into pBuffer; *pSize is the capacity in, the bytes used out.
 * ppArgs has the execv form: char *args[] passes as it is, an array of
 * const char * with a cast (the strings are only read). */
QX_API int32_t QXIPCLBuildMsgArgsBuffer(char *const ppArgs[], int32_t argCount,
                                        uint8_t *pBuffer, uint32_t *pSize) QX_NOEXCEPT;
/** @} */

/* ------------------------------------------------------------------ */
/* Submission                                                          */
/* ------------------------------------------------------------------ */

/**
 * Builds an event record from pMsgID, pMsgText and the items of pList
 * (RVLOGSUPTCreateEvent, maximum size 500) in a 512-byte log-event request
 * and hands it to the event-log object through the current entry.
 *
 * @param pMsgID message ID, required (validated by RVLOGSUPTCreateEvent)
 * @param pMsgText message text, or NULL for an event without text
 * @param pList TLV list whose items are copied into the record, or NULL;
 *             only read.  A list with more than 480 bytes of items does
 *             not fit the record and is left out of it, without error.
 *
 * Calls, in order: ListChildOIDByType and FreeGeneric of the list (through
 * the current entry, looked up again for this), then PassThruObjByReq
 * through the entry that was current when the call started.  The request
 * comes from SMAllocMem and is released before the call returns.
 *
 * @return
 *   - STATUS_FAILED (-1)        no entry (nothing is allocated then), no
 *                               entry at the lookup, or the data manager
 *                               gives no list or an empty one;
 *   - STATUS_NO_MEMORY (0x110)  the request could not be allocated;
 *   - a code of RVLOGSUPTCreateEvent, unchanged (STATUS_BAD_PARAMETER for a
 *                               NULL pMsgID, the message-ID and text codes):
 *                               the lookup has been made, nothing is sent;
 *   - otherwise the status of PassThruObjByReq, unchanged.
 */
QX_API int32_t QXIPCLSubmitEvent(const char *pMsgID, const char *pMsgText,
                                 TLVList *pList) QX_NOEXCEPT;

/**
 * Submits an event like QXIPCLSubmitEvent, with up to five substitution
 * values taken as printf-style variable arguments.  The values become a
 * message-argument buffer carried as a tag-6 item of the event's TLV list.
 *
 * @param pMsgID  as for QXIPCLSubmitEvent.
 * @param pMsgText  as for QXIPCLSubmitEvent (pFormat is not the text).
 * @param pList the caller's TLV list, or NULL.  A caller's list is
 *                     not released and keeps the tag-6 item after the call,
 *                     whatever the result; with NULL a list is created for
 *                     the call and released on every path after that.
 * @param pFormat says only how many arguments to take and how to turn
 *                     each into text; its literal characters never reach
 *                     the event.  NULL, or a format with no conversion,
 *                     submits exactly as QXIPCLSubmitEvent.
 * @param ...  one argument per conversion, in order.
 *
 * Conversions are '%' followed by exactly one of
 *   d  int32_t, as "%d"        u  uint32_t, as "%u"
 *   x  uint32_t, as "%x"       s  const char *, as "%s"
 * with no flags, widths, precisions or length modifiers.  Each text is cut
 * after 255 characters.  Scanning stops at the end of the format or after
 * the fifth conversion, whichever comes first: nothing after the fifth is
 * examined.  A '%' that ends the format is ignored.  A NULL %s argument is
 * an absent value and is packed as a single space, like a NULL entry of
 * RVLOGSUPTBuildMsgArgsBuffer.
 *
 * @return
 *   - STATUS_BAD_FORMAT_SPEC (0x2C21)  a '%' followed by anything else ("%%"
 *                      included) before five conversions are made; nothing is
 *                      built, created or submitted, and no later argument is
 *                      read;
 *   - a code of RVLOGSUPTBuildMsgArgsBuffer, e.g. STATUS_ARGS_BUFFER_TOO_SMALL
 *                      when the texts do not fit 512 bytes;
 *   - STATUS_NO_MEMORY (0x110)  the list for the call could not be created;
 *   - STATUS_TLV_LIST_FULL (0x2C01)  the item does not fit the list (always
 *                      so for a message-argument buffer above 501 bytes);
 *   - otherwise the result of QXIPCLSubmitEvent.
 */
QX_API int32_t QXIPCLSubmitEventPrintfStyle(const char *pMsgID, const char *pMsgText,
                                            TLVList *pList, const char *pFormat,
                                            ...) QX_NOEXCEPT;

/**
 * Submits an event as QXIPCLSubmitEvent does, through the populator
 * binding instead of the registry: its three data manager calls
 * (ListChildOIDByType, FreeGeneric, PassThruObjByReq) are made as their
 * PopDPDMD* wrappers make them, each reading the binding afresh.  The
 * binding is not tested before the request is allocated.  The request
 * comes from SMAllocMem and goes back to SMFreeMem on every path after its
 * allocation, also when nothing is bound; it is never handed to the data
 * manager's FreeGeneric.
 *
 * @return
 *   - STATUS_NO_MEMORY (0x110)  the request could not be allocated;
 *   - STATUS_FAILED (-1)        nothing bound, or no event-log object
 *                               (see RVLOGCMNGetRVLObjOID);
 *   - a code of RVLOGSUPTCreateEvent, unchanged;
 *   - otherwise the status of PopDPDMDPassThruObjByReq, unchanged
 *   (STATUS_NOT_ATTACHED when the binding was removed after the lookup).
 */
QX_API int32_t RVLOGCMNSubmitEvent(const char *pMsgID, const char *pMsgText,
                                   TLVList *pList) QX_NOEXCEPT;

/**
 * Finds the event-log object through the populator binding: the first OID
 * of PopDPDMDListChildOIDByType(MAIN_CHASSIS_OID, OBJ_TYPE_EVENT_LOG).  A
 * list given is released with PopDPDMDFreeGeneric whatever it holds.
 *
 * @param[out] pOID the OID, written only on success; must be valid (not tested).
 *
 * @return STATUS_OK, or STATUS_FAILED (-1) when nothing is bound or the
 * data manager gives no list or an empty one.
 */
QX_API int32_t RVLOGCMNGetRVLObjOID(OID *pOID) QX_NOEXCEPT;

QX_EXTERN_C_END

#endif /* QXIPCL_CLIENT_H */
