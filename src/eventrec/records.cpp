// records.cpp - event records: building a SLEH, appending items to a SLEH
// or a PrefixedEvent, finding an item by tag, and the value copies handed
// back by the searches.
//
// The two record forms share one header shape (total length, item count,
// message ID, items) at different offsets, so every operation here works
// on a RecordForm that names those offsets.  Records that callers hand in
// are untrusted: a walk over the items is bounded by the record's own
// length field and ends at the first item that would run past it.
#include <stddef.h>
#include <string.h>
#include <sys/time.h>

#include "bytes.h"
#include "eventrec/checks.h"
#include "eventrec/items.h"
#include "formats.h"
#include "qxipcl_eventrec.h"
#include "qxsupt.h"

namespace {

using qx::load;
using qx::store;

using qx::formats::kPrefixedForm;
using qx::formats::kSLEHForm;
using qx::formats::RecordForm;

constexpr uint32_t kMaxRecordLength = UINT16_MAX;
constexpr uint8_t kMaxItemCount = UINT8_MAX;

int32_t addItem(void *pRecord, const RecordForm &form, uint32_t maxSize, uint8_t tag,
                uint16_t len, const void *pValue) noexcept
{
    if (pRecord == nullptr) {
        return STATUS_NO_MEMORY;
    }
    uint8_t *rec = qx::bytes(pRecord);
    uint32_t length = load<uint16_t>(rec + form.lengthAt);
    // A length below the header would put the item over the header's own
    // fields.
    if (length < form.itemsAt) {
        return STATUS_INVALID_VALUE;
    }
    uint8_t count = rec[form.countAt];
    // The count field cannot hold another item; wrapping it to 0 would
    // hide every item the record holds.
    if (count == kMaxItemCount) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    uint32_t newLength = length + QX_TLV_HEADER_SIZE + len;
    if (newLength > maxSize || newLength > kMaxRecordLength) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    qx::eventrec::putItem(rec + length, tag, len, pValue);
    rec[form.countAt] = static_cast<uint8_t>(count + 1);
    store<uint16_t>(rec + form.lengthAt, static_cast<uint16_t>(newLength));
    return STATUS_OK;
}

// Reads the next item's tag, length and value position, or says that its
// header or value would run past the bytes left.
bool nextItem(qx::ByteReader &items, uint8_t *pTag, uint16_t *pLen, const uint8_t **ppValue) noexcept
{
    if (!items.read(pTag) || !items.read(pLen)) {
        return false;
    }
    *ppValue = items.position();
    return items.skip(*pLen);
}

// Finds the first item with the tag among the items the count names,
// reading nothing past the record's length field.
bool findItem(const void *pRecord, const RecordForm &form, uint8_t tag, const uint8_t **ppValue,
              uint16_t *pLen) noexcept
{
    const uint8_t *rec = qx::bytes(pRecord);
    uint32_t length = load<uint16_t>(rec + form.lengthAt);
    uint32_t count = rec[form.countAt];
    qx::ByteReader items(rec + form.itemsAt, length > form.itemsAt ? length - form.itemsAt : 0);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t itemTag;
        uint16_t itemLen;
        const uint8_t *value;
        if (!nextItem(items, &itemTag, &itemLen, &value)) {
            return false;
        }
        if (itemTag == tag) {
            *ppValue = value;
            *pLen = itemLen;
            return true;
        }
    }
    return false;
}

// Hands back a fresh block holding len bytes from src, followed by a NUL
// when terminate is set.
int32_t copyValue(const uint8_t *src, uint32_t len, bool terminate, void **ppValue,
                  uint32_t *pValueLength) noexcept
{
    uint32_t size = len + (terminate ? 1u : 0u);
    void *block = SMAllocMem(size);
    *ppValue = block;
    if (block == nullptr) {
        return STATUS_NO_MEMORY;
    }
    if (len != 0) {
        memcpy(block, src, len);
    }
    if (terminate) {
        qx::bytes(block)[len] = 0;
    }
    *pValueLength = size;
    return STATUS_OK;
}

int32_t searchItems(const void *pRecord, const RecordForm &form, uint8_t tag, void **ppValue,
                    uint32_t *pValueLength) noexcept
{
    const uint8_t *value = nullptr;
    uint16_t len = 0;
    if (!findItem(pRecord, form, tag, &value, &len)) {
        return STATUS_TAG_NOT_FOUND;
    }
    return copyValue(value, len, false, ppValue, pValueLength);
}

int32_t checkSearch(const void *pRecord, uint8_t tag, void **ppValue,
                    uint32_t *pValueLength) noexcept
{
    if (pRecord == nullptr || ppValue == nullptr || pValueLength == nullptr) {
        return STATUS_BAD_PARAMETER;
    }
    return RVLOGSUPTValidateTagValue(tag) == STATUS_OK ? STATUS_OK : STATUS_INVALID_VALUE;
}

// True when exactly count items, walked by their own length fields, fill
// exactly the used bytes.
bool itemsFillExactly(const uint8_t *pItems, uint32_t used, uint32_t count) noexcept
{
    qx::ByteReader items(pItems, used);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t tag;
        uint16_t len;
        const uint8_t *value;
        if (!nextItem(items, &tag, &len, &value)) {
            return false;
        }
    }
    return items.remaining() == 0;
}

// A list is copied only when its counters could have come from the list
// adds: more used bytes than the item area holds would read past the
// list's block, more items than the record's count field holds would wrap
// it, and items that do not add up to the counters would give a record
// whose count and length disagree with its items.
bool listFits(const TLVList *pList, uint32_t maxSize, uint32_t *pCount, uint32_t *pUsed) noexcept
{
    uint32_t count = load<uint32_t>(pList->itemCount);
    uint32_t used = load<uint32_t>(pList->usedBytes);
    if (count == 0 || count > kMaxItemCount || used > QX_TLVLIST_ITEMS_SIZE) {
        return false;
    }
    if (QX_SLEH_HEADER_SIZE + used > maxSize) {
        return false;
    }
    if (!itemsFillExactly(pList->items, used, count)) {
        return false;
    }
    *pCount = count;
    *pUsed = used;
    return true;
}

// The header, the list's items when they fit, and the message ID of
// idLength characters (checked: at most 8, so the field ends in NUL).
void writeHeader(uint8_t *rec, const char *pMsgID, uint32_t idLength, const TLVList *pList,
                 uint32_t maxSize) noexcept
{
    struct timeval now = {};
    gettimeofday(&now, nullptr);
    uint32_t length = QX_SLEH_HEADER_SIZE;
    uint32_t count = 0;
    uint32_t used = 0;
    if (pList != nullptr && listFits(pList, maxSize, &count, &used)) {
        memcpy(rec + kSLEHForm.itemsAt, pList->items, used);
        length += used;
    }
    store<uint32_t>(rec + offsetof(SLEH, reserved), 0);
    store<uint32_t>(rec + offsetof(SLEH, timeStamp), static_cast<uint32_t>(now.tv_sec));
    store<uint16_t>(rec + kSLEHForm.lengthAt, static_cast<uint16_t>(length));
    rec[kSLEHForm.countAt] = static_cast<uint8_t>(count);
    uint8_t field[QX_MSGID_FIELD_SIZE] = {};
    memcpy(field, pMsgID, idLength);
    memcpy(rec + kSLEHForm.msgIDAt, field, sizeof field);
}

// The text item: the text of textLength characters (as its check measured
// it) escaped by the support library, with its terminator.
int32_t addText(void *pRecord, uint32_t maxSize, const char *pText, uint32_t textLength) noexcept
{
    uint32_t size = textLength + 1;
    char *escaped = SMXGEscapeXMLUTF8Str(pText, &size, 1);
    if (escaped == nullptr) {
        return STATUS_FAILED;
    }
    // size is now the escaped length; the item holds the terminator too,
    // and its length field is 16 bits.
    int32_t status = size < UINT16_MAX
                         ? addItem(pRecord, kSLEHForm, maxSize, QX_TAG_MESSAGE_TEXT,
                                   static_cast<uint16_t>(size + 1), escaped)
                         : STATUS_BUFFER_TOO_SMALL;
    SMFreeMem(escaped);
    return status;
}

}  // namespace

extern "C" {

int32_t RVLOGSUPTCreateEvent(const char *pMsgID, const char *pMsgText, const TLVList *pList,
                             void *pRecord, uint32_t maxSize) noexcept
{
    if (pMsgID == nullptr || pRecord == nullptr) {
        return STATUS_BAD_PARAMETER;
    }
    // Each string is measured once, by its check.
    uint32_t idLength = 0;
    int32_t status = qx::eventrec::checkMessageID(pMsgID, &idLength);
    if (status != STATUS_OK) {
        return status;
    }
    uint32_t textLength = 0;
    if (pMsgText != nullptr) {
        status = qx::eventrec::checkText(pMsgText, &textLength);
        if (status != STATUS_OK) {
            return status;
        }
    }
    if (maxSize < QX_SLEH_HEADER_SIZE) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    writeHeader(qx::bytes(pRecord), pMsgID, idLength, pList, maxSize);
    return pMsgText != nullptr ? addText(pRecord, maxSize, pMsgText, textLength) : STATUS_OK;
}

int32_t RVLOGSUPTAddTLVToSLEH(void *pRecord, uint32_t maxSize, uint8_t tag, uint16_t valueLength,
                              const void *pValue) noexcept
{
    return addItem(pRecord, kSLEHForm, maxSize, tag, valueLength, pValue);
}

int32_t RVLOGSUPTAddEventTLV(void *pPrefixedRecord, uint32_t maxSize, uint8_t tag,
                             uint16_t valueLength, const void *pValue) noexcept
{
    return addItem(pPrefixedRecord, kPrefixedForm, maxSize, tag, valueLength, pValue);
}

int32_t RVLOGSUPTGetTagValueFromSLEH(const void *pRecord, uint8_t tag, void **ppValue,
                                     uint32_t *pValueLength) noexcept
{
    int32_t status = checkSearch(pRecord, tag, ppValue, pValueLength);
    if (status != STATUS_OK) {
        return status;
    }
    return searchItems(pRecord, kSLEHForm, tag, ppValue, pValueLength);
}

int32_t RVLOGSUPTGetValueFromTag(const void *pPrefixedRecord, uint8_t tag, void **ppValue,
                                 uint32_t *pValueLength) noexcept
{
    int32_t status = checkSearch(pPrefixedRecord, tag, ppValue, pValueLength);
    if (status != STATUS_OK) {
        return status;
    }
    if (tag != QX_TAG_MESSAGE_ID) {
        return searchItems(pPrefixedRecord, kPrefixedForm, tag, ppValue, pValueLength);
    }
    // The ID comes from the header.  A field of nine characters without a
    // terminator is read no further: its nine bytes come back terminated.
    const uint8_t *field = qx::bytes(pPrefixedRecord) + kPrefixedForm.msgIDAt;
    const void *nul = memchr(field, 0, QX_MSGID_FIELD_SIZE);
    uint32_t len = nul != nullptr ? static_cast<uint32_t>(static_cast<const uint8_t *>(nul) - field)
                                  : QX_MSGID_FIELD_SIZE;
    return copyValue(field, len, true, ppValue, pValueLength);
}

void RVLOGSUPTFreeValue(void *pValue) noexcept
{
    if (pValue != nullptr) {
        SMFreeMem(pValue);
    }
}

}  // extern "C"
