// submit.cpp - event submission: a message ID, an optional text and an
// optional TLV list become an event record, sent to the data manager's
// event-log object in one log-event request.
//
// The log-event request's layout is named in formats.h.  Agents reach the
// data manager through the registry's current entry, populators through
// the populator binding; both roads share one submission routine and one
// event-log look-up and differ only in the route they give them.  The
// event-log object is looked up afresh for every event.
#include "bytes.h"
#include "dpdmd/binding.h"
#include "formats.h"
#include "qxipcl_client.h"
#include "qxsupt.h"
#include "registry.h"

namespace {

namespace fmt = qx::formats;

// The event-log object: the first child of type OBJ_TYPE_EVENT_LOG of the
// main chassis object.  Writes its OID to pOIDOut (unaligned allowed) and
// returns STATUS_OK, or STATUS_FAILED when the data manager gives no list
// or an empty one.  A list given is released whatever it holds.  Ops makes
// the two operations: listChildOIDByType and freeGeneric.
template <typename Ops>
int32_t findEventLog(Ops &ops, void *pOIDOut) noexcept
{
    OID parent = MAIN_CHASSIS_OID;
    ObjList *pList = ops.listChildOIDByType(&parent, OBJ_TYPE_EVENT_LOG);
    if (pList == nullptr) {
        return STATUS_FAILED;
    }
    int32_t rc = STATUS_FAILED;
    if (qx::load<uint32_t>(qx::bytes(pList) + fmt::kObjListCountAt) != 0) {
        qx::store<OID>(pOIDOut, qx::load<OID>(qx::bytes(pList) + fmt::kObjListFirstOIDAt));
        rc = STATUS_OK;
    }
    ops.freeGeneric(pList);
    return rc;
}

// Through the populator binding: each step is what its PopDPDMD* wrapper
// does (the binding read afresh; the entry, its table and the slot tested;
// the wrapper's result when nothing usable is bound), with the reads of
// one call made by one BindingReads, so that a binding that stays put is
// synchronised with once per call, not once per step.
class BindingRoute {
public:
    int32_t findEventLog(void *pOIDOut) noexcept { return ::findEventLog(*this, pOIDOut); }
    ObjList *listChildOIDByType(OID *pParent, uint32_t objType) noexcept
    {
        const DPDMDTable *pTable = qx::dpdmd::tableOf(reads_.next());
        if (pTable == nullptr || pTable->ListChildOIDByType == nullptr) {
            return nullptr;
        }
        return pTable->ListChildOIDByType(pParent, objType);
    }
    void freeGeneric(void *pBlock) noexcept
    {
        const DPDMDTable *pTable = qx::dpdmd::tableOf(reads_.next());
        if (pTable != nullptr && pTable->FreeGeneric != nullptr) {
            pTable->FreeGeneric(pBlock);
        }
    }
    int32_t passThru(void *pRequest, uint32_t length, uint32_t *pRspBytes) noexcept
    {
        const DPDMDTable *pTable = qx::dpdmd::tableOf(reads_.next());
        if (pTable == nullptr || pTable->PassThruObjByReq == nullptr) {
            return STATUS_NOT_ATTACHED;
        }
        return pTable->PassThruObjByReq(pRequest, length, nullptr, 0, pRspBytes);
    }

private:
    qx::dpdmd::BindingReads reads_;
};

// The two operations of the event-log look-up through one table.
struct TableOps {
    const DPDMDTable *pTable;

    ObjList *listChildOIDByType(OID *pParent, uint32_t objType) const noexcept
    {
        return pTable->ListChildOIDByType(pParent, objType);
    }
    void freeGeneric(void *pBlock) const noexcept { pTable->FreeGeneric(pBlock); }
};

// Through the registry: the look-up takes the current entry afresh and
// releases the list through that same entry; the request goes through the
// entry the submission started with.
struct RegistryRoute {
    DPDMDE *pEntry;

    int32_t findEventLog(void *pOIDOut) const noexcept
    {
        DPDMDE *pDE = qx::client::currentEntryWithTable();
        if (pDE == nullptr) {
            return STATUS_FAILED;
        }
        TableOps ops{pDE->pDPDMDTable};
        return ::findEventLog(ops, pOIDOut);
    }
    int32_t passThru(void *pRequest, uint32_t length, uint32_t *pRspBytes) const noexcept
    {
        return pEntry->pDPDMDTable->PassThruObjByReq(pRequest, length, nullptr, 0, pRspBytes);
    }
};

template <typename Route>
int32_t buildAndSend(Route &route, uint8_t *pRequest, const char *pMsgID,
                     const char *pMsgText, const TLVList *pList) noexcept
{
    int32_t rc = route.findEventLog(pRequest + fmt::kRequestOIDAt);
    if (rc != STATUS_OK) {
        return rc;
    }
    qx::store<uint32_t>(pRequest + fmt::kRequestCodeAt, REQ_CODE_LOG_EVENT);
    qx::store<uint32_t>(pRequest + fmt::kRequestWordAt, 0);
    rc = RVLOGSUPTCreateEvent(pMsgID, pMsgText, pList, pRequest + fmt::kRequestRecordAt,
                              fmt::kLogEventRecordMaxSize);
    if (rc != STATUS_OK) {
        return rc;
    }
    const uint32_t length =
        fmt::kRequestRecordAt + qx::load<uint16_t>(pRequest + fmt::kRequestRecordLengthAt);
    uint32_t rspBytes = 0;
    return route.passThru(pRequest, length, &rspBytes);
}

// The request lives for this call only and goes back to SMFreeMem, where it
// came from, on every path after its allocation.
template <typename Route>
int32_t submitThrough(Route route, const char *pMsgID, const char *pMsgText,
                      const TLVList *pList) noexcept
{
    uint8_t *pRequest = static_cast<uint8_t *>(SMAllocMem(fmt::kLogEventRequestSize));
    if (pRequest == nullptr) {
        return STATUS_NO_MEMORY;
    }
    const int32_t rc = buildAndSend(route, pRequest, pMsgID, pMsgText, pList);
    SMFreeMem(pRequest);
    return rc;
}

}  // namespace

extern "C" {

int32_t RVLOGCMNGetRVLObjOID(OID *pOID) noexcept
{
    BindingRoute route;
    return route.findEventLog(pOID);
}

int32_t RVLOGCMNSubmitEvent(const char *pMsgID, const char *pMsgText, TLVList *pList) noexcept
{
    return submitThrough(BindingRoute{}, pMsgID, pMsgText, pList);
}

int32_t QXIPCLSubmitEvent(const char *pMsgID, const char *pMsgText, TLVList *pList) noexcept
{
    DPDMDE *pDE = qx::client::currentEntryWithTable();
    if (pDE == nullptr) {
        return STATUS_FAILED;  // nothing allocated
    }
    return submitThrough(RegistryRoute{pDE}, pMsgID, pMsgText, pList);
}

}  // extern "C"
