// chassis.cpp - the main chassis object, built in a caller's buffer or
// created through the populator binding, and library loading.
//
// The object is written byte-exactly in host order; the buffer may sit at
// any address.  CreateMainChassisObj reaches the data manager only through
// the PopDPDMD* wrappers.
#include <string.h>

#include "bytes.h"
#include "qxipcl_dpdmd.h"
#include "qxipcl_popcmn.h"
#include "qxsupt.h"

namespace {

constexpr uint32_t kHeaderSize = sizeof(DataObjHeader);

int32_t buildMainChassisObj(void *pBuffer, uint32_t bufSize, uint32_t *pWritten)
{
    uint8_t *p = qx::bytes(pBuffer);
    qx::store<uint32_t>(pWritten, 0);
    if (bufSize < kHeaderSize) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    memset(p, 0, kHeaderSize);
    qx::store<uint32_t>(p + offsetof(DataObjHeader, objSize), MAIN_CHASSIS_OBJ_SIZE);
    qx::store<uint32_t>(p + offsetof(DataObjHeader, objID), MAIN_CHASSIS_OID);
    qx::store<uint16_t>(p + offsetof(DataObjHeader, objType), OBJ_TYPE_MAIN_CHASSIS);
    qx::store<uint8_t>(p + offsetof(DataObjHeader, objStatus), OBJ_STATUS_UNKNOWN);
    // The header stays written when only the body does not fit.
    if (bufSize < MAIN_CHASSIS_OBJ_SIZE) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    p[kHeaderSize] = 0;
    qx::store<uint32_t>(pWritten, MAIN_CHASSIS_OBJ_SIZE);
    return STATUS_OK;
}

}  // namespace

extern "C" {

int32_t GetMainChassisObj(void *pBuffer, uint32_t bufSize, uint32_t *pWritten) noexcept
{
    return buildMainChassisObj(pBuffer, bufSize, pWritten);
}

int32_t CreateMainChassisObj(void) noexcept
{
    // Read only after a block was handed out; 0 if the data manager then
    // still did not report a size.
    uint32_t bufSize = 0;
    DataObjHeader *pObj = PopDPDMDAllocDataObject(&bufSize);
    if (pObj == nullptr) {
        return STATUS_NO_MEMORY;
    }
    uint32_t written;
    int32_t rc = buildMainChassisObj(pObj, bufSize, &written);
    if (rc == STATUS_OK) {
        const OID parent = MAIN_CHASSIS_PARENT_OID;
        rc = PopDPDMDDataObjCreateSingle(pObj, &parent);
    }
    PopDPDMDFreeGeneric(pObj);
    return rc;
}

void *PopCmnHAPILibLoad(const char *pLibPath, uint32_t flags) noexcept
{
    if (pLibPath == nullptr) {
        return nullptr;
    }
    return SMLibLoad(pLibPath, flags);
}

}  // extern "C"
