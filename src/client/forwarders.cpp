// forwarders.cpp - the client's dispatch forwarders, which call the data
// manager through the registry's current entry, and its builder
// forwarders, which hand their arguments unchanged to the record builders.
//
// A dispatch forwarder looks the entry up, then calls the table with no
// lock held, as its last action.
#include "qxipcl_client.h"
#include "registry.h"

using qx::client::currentEntryWithTable;

extern "C" {

int32_t QXIPCLSubmitSingle(void *pDataEvent) noexcept
{
    DPDMDE *pDE = currentEntryWithTable();
    if (pDE == nullptr) {
        return STATUS_FAILED;
    }
    return pDE->pDPDMDTable->DESubmitSingle(pDE, pDataEvent);
}

void *QXIPCLAllocDataEvent(uint32_t *pBufSize) noexcept
{
    DPDMDE *pDE = currentEntryWithTable();
    if (pDE == nullptr) {
        return nullptr;
    }
    return pDE->pDPDMDTable->AllocDataEvent(pBufSize);
}

void QXIPCLFreeGeneric(void *pBlock) noexcept
{
    DPDMDE *pDE = currentEntryWithTable();
    if (pDE == nullptr) {
        return;
    }
    pDE->pDPDMDTable->FreeGeneric(pBlock);
}

int32_t QXIPCLCreateTLVList(TLVList **ppList) noexcept
{
    return RVLOGSUPTCreateTLVList(ppList);
}

void QXIPCLFreeTLVList(TLVList *pList) noexcept
{
    RVLOGSUPTFreeTLVList(pList);
}

int32_t QXIPCLAddTLVToList(uint8_t tag, uint16_t valueLength, const void *pValue,
                           TLVList *pList) noexcept
{
    return RVLOGSUPTAddTLVToList(tag, valueLength, pValue, pList);
}

int32_t QXIPCLBuildMsgArgsBuffer(char *const ppArgs[], int32_t argCount, uint8_t *pBuffer,
                                 uint32_t *pSize) noexcept
{
    return RVLOGSUPTBuildMsgArgsBuffer(ppArgs, argCount, pBuffer, pSize);
}

}  // extern "C"
