// tlv.cpp - stand-alone TLV items and TLV lists.
//
// A stand-alone TLV is one block of exactly 3 + value-length bytes; a TLV
// list is one block of 512 bytes: an item count, the bytes of items used,
// and a 504-byte area where items are packed back to back.  Both blocks
// come from SMAllocMem and go back to SMFreeMem through the free
// operations here.
#include <stddef.h>

#include "bytes.h"
#include "eventrec/items.h"
#include "qxipcl_eventrec.h"
#include "qxsupt.h"

namespace {

using qx::load;
using qx::store;

constexpr size_t kCountAt = offsetof(TLVList, itemCount);
constexpr size_t kUsedAt = offsetof(TLVList, usedBytes);
constexpr size_t kItemsAt = offsetof(TLVList, items);

}  // namespace

extern "C" {

int32_t RVLOGSUPTCreateTLV(uint8_t tag, uint16_t valueLength, const void *pValue,
                           TLV **ppTLV) noexcept
{
    if (pValue == nullptr || ppTLV == nullptr) {
        return STATUS_BAD_PARAMETER;
    }
    if (RVLOGSUPTValidateTagValue(tag) != STATUS_OK) {
        return STATUS_INVALID_VALUE;
    }
    void *block = SMAllocMem(QX_TLV_HEADER_SIZE + valueLength);
    *ppTLV = static_cast<TLV *>(block);
    if (block == nullptr) {
        return STATUS_NO_MEMORY;
    }
    qx::eventrec::putItem(qx::bytes(block), tag, valueLength, pValue);
    return STATUS_OK;
}

void RVLOGSUPTFreeTLV(TLV *pTLV) noexcept
{
    if (pTLV != nullptr) {
        SMFreeMem(pTLV);
    }
}

int32_t RVLOGSUPTCreateTLVList(TLVList **ppList) noexcept
{
    if (ppList == nullptr) {
        return STATUS_BAD_PARAMETER;
    }
    void *block = SMAllocMem(QX_TLVLIST_SIZE);
    *ppList = static_cast<TLVList *>(block);
    if (block == nullptr) {
        return STATUS_NO_MEMORY;
    }
    // The item area is left as it is: only the used bytes are ever read.
    store<uint32_t>(qx::bytes(block) + kCountAt, 0);
    store<uint32_t>(qx::bytes(block) + kUsedAt, 0);
    return STATUS_OK;
}

int32_t RVLOGSUPTAddTLVToList(uint8_t tag, uint16_t valueLength, const void *pValue,
                              TLVList *pList) noexcept
{
    if (pValue == nullptr || pList == nullptr) {
        return STATUS_BAD_PARAMETER;
    }
    if (RVLOGSUPTValidateTagValue(tag) != STATUS_OK) {
        return STATUS_INVALID_VALUE;
    }
    uint8_t *list = qx::bytes(pList);
    uint32_t count = load<uint32_t>(list + kCountAt);
    uint32_t used = load<uint32_t>(list + kUsedAt);
    // In 64 bits, so that a damaged used count cannot wrap into range.
    uint64_t newUsed = uint64_t{used} + QX_TLV_HEADER_SIZE + valueLength;
    if (newUsed > QX_TLVLIST_ITEMS_SIZE) {
        return STATUS_TLV_LIST_FULL;
    }
    qx::eventrec::putItem(list + kItemsAt + used, tag, valueLength, pValue);
    store<uint32_t>(list + kCountAt, count + 1);
    store<uint32_t>(list + kUsedAt, static_cast<uint32_t>(newUsed));
    return STATUS_OK;
}

void RVLOGSUPTFreeTLVList(TLVList *pList) noexcept
{
    if (pList != nullptr) {
        SMFreeMem(pList);
    }
}

}  // extern "C"
