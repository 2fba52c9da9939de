// objstr.cpp - UCS-2 strings appended to data objects, from the string set
// of an SMBIOS structure or from the support library's string table.
//
// SMBIOS structures come from firmware: every scan is bounded by the
// structure size and never reads a byte at or past it.  Both appends share
// one rule for the free space and one for committing a string: the object
// and the caller's offset change only once the support library has placed
// the string.
#include <string.h>

#include "bytes.h"
#include "qxipcl_popcmn.h"
#include "qxsupt.h"

namespace {

// String numbers are one byte wide in a structure's string set.
constexpr uint32_t kMaxStringNumber = 255;

// The object's free space and objSize, or the status refusing the object:
// an objSize below the header would place the string over the header's own
// fields (objSize itself first), and one above the buffer would wrap the
// difference.
int32_t freeSpace(const DataObjHeader *pDataObj, uint32_t bufSize, uint32_t *pObjSize,
                  uint32_t *pFree)
{
    uint32_t objSize = qx::load<uint32_t>(qx::bytes(pDataObj) + offsetof(DataObjHeader, objSize));
    if (objSize < sizeof(DataObjHeader)) {
        return STATUS_INVALID_VALUE;
    }
    if (objSize > bufSize) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    *pObjSize = objSize;
    *pFree = bufSize - objSize;
    return STATUS_OK;
}

// Where the support library places the next string.  The interface takes
// UCS-2 as uint16_t, but strings are packed without padding, so this
// address need not be aligned.
uint16_t *firstFreeByte(DataObjHeader *pDataObj, uint32_t objSize)
{
    return static_cast<uint16_t *>(static_cast<void *>(qx::bytes(pDataObj) + objSize));
}

void commit(DataObjHeader *pDataObj, uint32_t objSize, uint32_t placed, uint32_t *pStrOffset)
{
    qx::store<uint32_t>(pStrOffset, objSize);
    qx::store<uint32_t>(qx::bytes(pDataObj) + offsetof(DataObjHeader, objSize), objSize + placed);
}

}  // namespace

extern "C" {

const char *SMBIOSFindString(const uint8_t *pStruct, uint32_t structSize,
                             uint32_t stringNumber) noexcept
{
    if (stringNumber == 0 || stringNumber > kMaxStringNumber || structSize < 2) {
        return nullptr;
    }
    uint32_t offset = pStruct[1];
    for (uint32_t counter = 1; offset < structSize; ++counter) {
        const void *nul = memchr(pStruct + offset, '\0', structSize - offset);
        if (nul == nullptr) {
            return nullptr;  // runs into the structure size unterminated
        }
        if (counter == stringNumber) {
            return reinterpret_cast<const char *>(pStruct + offset);
        }
        offset = static_cast<uint32_t>(static_cast<const uint8_t *>(nul) - pStruct) + 1;
    }
    return nullptr;
}

int32_t SMBIOSToHOStr(const uint8_t *pStruct, uint32_t structSize, DataObjHeader *pDataObj,
                      uint32_t bufSize, uint32_t *pStrOffset, uint32_t stringNumber) noexcept
{
    const char *str = SMBIOSFindString(pStruct, structSize, stringNumber);
    if (str == nullptr) {
        return STATUS_NOT_FOUND;
    }
    uint32_t objSize;
    uint32_t size;
    int32_t refused = freeSpace(pDataObj, bufSize, &objSize, &size);
    if (refused != STATUS_OK) {
        return refused;
    }
    int32_t rc = SMUTF8StrToUCS2Str(firstFreeByte(pDataObj, objSize), &size, str);
    if (rc != 0) {
        return rc;
    }
    if (size <= 1) {
        return STATUS_EMPTY_RESULT;
    }
    commit(pDataObj, objSize, size, pStrOffset);
    return STATUS_OK;
}

int32_t UniDatToHOStr(DataObjHeader *pDataObj, uint32_t bufSize, uint32_t *pStrOffset,
                      uint32_t lookupValue, uint32_t stringID) noexcept
{
    uint32_t objSize;
    uint32_t size;
    int32_t refused = freeSpace(pDataObj, bufSize, &objSize, &size);
    if (refused != STATUS_OK) {
        return refused;
    }
    uint32_t lookup = lookupValue;
    uint32_t found = SMGetUCS2StrFromID(stringID, &lookup, firstFreeByte(pDataObj, objSize), &size);
    if (found <= 1) {
        return STATUS_NOT_FOUND;
    }
    commit(pDataObj, objSize, size, pStrOffset);
    return STATUS_OK;
}

}  // extern "C"
