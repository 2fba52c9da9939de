/*
 * qxipcl_popcmn.h - populator common functions: probe status, strings
 * appended to data objects, MAC address text, the main chassis object and
 * library loading.
 */
#ifndef QXIPCL_POPCMN_H
#define QXIPCL_POPCMN_H

#include "qxipcl_common.h"

QX_EXTERN_C_BEGIN

#define PROBE_VALUE_UNSET ((int32_t)INT32_MIN)   /* 0x80000000 */

/*
 * ProbeObj: a data object with one reading and six thresholds (72 bytes).
 * Host byte order; fields at their natural alignment within the object.
 */
typedef struct ProbeObj {
    DataObjHeader header;
    uint8_t reserved16[4];
    uint32_t reserved20;
    uint32_t absentReadingMode;
    int32_t reading;
    int32_t upperNonRecoverable;
    int32_t upperCritical;
    int32_t upperNonCritical;
    int32_t lowerNonCritical;
    int32_t lowerCritical;
    int32_t lowerNonRecoverable;
    uint8_t probeStatus;
    uint8_t reserved57;
    uint16_t reserved58;
    uint32_t reserved60;
    uint32_t reserved64;
    uint32_t reserved68;
} ProbeObj;

QX_STATIC_ASSERT(offsetof(ProbeObj, header) == 0, ProbeObj_header);
QX_STATIC_ASSERT(offsetof(ProbeObj, reserved16) == 16, ProbeObj_reserved16);
QX_STATIC_ASSERT(offsetof(ProbeObj, reserved20) == 20, ProbeObj_reserved20);
QX_STATIC_ASSERT(offsetof(ProbeObj, absentReadingMode) == 24, ProbeObj_absentReadingMode);
QX_STATIC_ASSERT(offsetof(ProbeObj, reading) == 28, ProbeObj_reading);
QX_STATIC_ASSERT(offsetof(ProbeObj, upperNonRecoverable) == 32, ProbeObj_upperNonRecoverable);
QX_STATIC_ASSERT(offsetof(ProbeObj, upperCritical) == 36, ProbeObj_upperCritical);
QX_STATIC_ASSERT(offsetof(ProbeObj, upperNonCritical) == 40, ProbeObj_upperNonCritical);
QX_STATIC_ASSERT(offsetof(ProbeObj, lowerNonCritical) == 44, ProbeObj_lowerNonCritical);
QX_STATIC_ASSERT(offsetof(ProbeObj, lowerCritical) == 48, ProbeObj_lowerCritical);
QX_STATIC_ASSERT(offsetof(ProbeObj, lowerNonRecoverable) == 52, ProbeObj_lowerNonRecoverable);
QX_STATIC_ASSERT(offsetof(ProbeObj, probeStatus) == 56, ProbeObj_probeStatus);
QX_STATIC_ASSERT(offsetof(ProbeObj, reserved57) == 57, ProbeObj_reserved57);
QX_STATIC_ASSERT(offsetof(ProbeObj, reserved58) == 58, ProbeObj_reserved58);
QX_STATIC_ASSERT(offsetof(ProbeObj, reserved60) == 60, ProbeObj_reserved60);
QX_STATIC_ASSERT(offsetof(ProbeObj, reserved64) == 64, ProbeObj_reserved64);
QX_STATIC_ASSERT(offsetof(ProbeObj, reserved68) == 68, ProbeObj_reserved68);
QX_STATIC_ASSERT(sizeof(ProbeObj) == 72, ProbeObj_size);

/* ---- Probe status ---- */
QX_API void PopCmnSetupDefaultProbeObj(ProbeObj *pProbeObj) QX_NOEXCEPT;
QX_API int32_t ComputeProbeStatus(ProbeObj *pProbeObj) QX_NOEXCEPT;

/* ---- Object strings ---- */
QX_API const char *SMBIOSFindString(const uint8_t *pStruct, uint32_t structSize,
                                    uint32_t stringNumber) QX_NOEXCEPT;
QX_API int32_t SMBIOSToHOStr(const uint8_t *pStruct, uint32_t structSize,
                             DataObjHeader *pDataObj, uint32_t bufSize,
                             uint32_t *pStrOffset, uint32_t stringNumber) QX_NOEXCEPT;
QX_API int32_t UniDatToHOStr(DataObjHeader *pDataObj, uint32_t bufSize,
                             uint32_t *pStrOffset, uint32_t lookupValue,
                             uint32_t stringID) QX_NOEXCEPT;

/* ---- MAC address text ---- */
QX_API int32_t PopCmnFormatMACAddrStr(const char *pInput, char *pOutput,
                                      uint32_t outputSize) QX_NOEXCEPT;

/* ---- Main chassis object and library loading ---- */
QX_API int32_t GetMainChassisObj(void *pBuffer, uint32_t bufSize,
                                 uint32_t *pWritten) QX_NOEXCEPT;
QX_API int32_t CreateMainChassisObj(void) QX_NOEXCEPT;
QX_API void *PopCmnHAPILibLoad(const char *pLibPath, uint32_t flags) QX_NOEXCEPT;

QX_EXTERN_C_END

#endif /* QXIPCL_POPCMN_H */
