/*
 * qxipcl_popcmn.h - populator common functions: probe status, strings
 * appended to data objects, MAC address text, the main chassis object and
 * library loading.
 *
 * None of these functions keeps state, takes a lock or allocates memory of
 * its own; the objects, structures and buffers passed in stay the caller's.
 * Pointer arguments are not tested: callers pass valid ones.  Objects may
 * sit at any address inside a caller's buffer; the functions read and
 * write their fields byte-exactly, in host byte order.
 */
#ifndef QXIPCL_POPCMN_H
#define QXIPCL_POPCMN_H

#include "qxipcl_common.h"

QX_EXTERN_C_BEGIN

/* ------------------------------------------------------------------ */
/* Probe objects                                                       */
/* ------------------------------------------------------------------ */

/* A reading or threshold holding this value (the most negative 32-bit
 * value) is not set; every other value, the one just above it included,
 * is a real value. */
#define PROBE_VALUE_UNSET ((int32_t)INT32_MIN)   /* 0x80000000 */

/* The objType values of probe objects. */
#define PROBE_OBJ_TYPE_FIRST ((uint16_t)0x16)   /* 22 */
#define PROBE_OBJ_TYPE_LAST  ((uint16_t)0x19)   /* 25 */

/* absentReadingMode: with this value an absent reading leaves objStatus
 * as it was; with any other value an absent reading sets objStatus to
 * OBJ_STATUS_UNKNOWN. */
#define PROBE_ABSENT_READING_KEEP_STATUS ((uint32_t)1)

/* probeStatus: which threshold the reading crossed. */
#define PROBE_STATUS_NO_READING            ((uint8_t)0) /* reading unset; also the default */
#define PROBE_STATUS_NOT_EVALUATED         ((uint8_t)1) /* set by the caller: skip the probe */
#define PROBE_STATUS_NORMAL                ((uint8_t)2) /* no set threshold crossed */
#define PROBE_STATUS_UPPER_NON_RECOVERABLE ((uint8_t)3) /* above upperNonRecoverable */
#define PROBE_STATUS_UPPER_CRITICAL        ((uint8_t)4) /* above upperCritical */
#define PROBE_STATUS_UPPER_NON_CRITICAL    ((uint8_t)5) /* above upperNonCritical */
#define PROBE_STATUS_LOWER_NON_CRITICAL    ((uint8_t)6) /* below lowerNonCritical */
#define PROBE_STATUS_LOWER_CRITICAL        ((uint8_t)7) /* below lowerCritical */
#define PROBE_STATUS_LOWER_NON_RECOVERABLE ((uint8_t)8) /* below lowerNonRecoverable */

/* objStatus values written by ComputeProbeStatus; from OBJ_STATUS_NORMAL
 * on, the value grows with the distance of the crossed threshold from the
 * normal range. */
#define OBJ_STATUS_NOT_EVALUATED   ((uint8_t)0) /* probeStatus was PROBE_STATUS_NOT_EVALUATED */
#define OBJ_STATUS_UNKNOWN         ((uint8_t)1) /* no reading (unless the mode keeps the status) */
#define OBJ_STATUS_NORMAL          ((uint8_t)2) /* PROBE_STATUS_NORMAL */
#define OBJ_STATUS_NON_CRITICAL    ((uint8_t)3) /* PROBE_STATUS_{UPPER,LOWER}_NON_CRITICAL */
#define OBJ_STATUS_CRITICAL        ((uint8_t)4) /* PROBE_STATUS_{UPPER,LOWER}_CRITICAL */
#define OBJ_STATUS_NON_RECOVERABLE ((uint8_t)5) /* PROBE_STATUS_{UPPER,LOWER}_NON_RECOVERABLE */

/*
 * ProbeObj: a data object with one reading and six thresholds, 72 bytes,
 * host byte order.  The fields sit at their natural alignment within the
 * object; the object itself may sit at any address.
 *
 *   0   header (DataObjHeader; only objType is read, only objStatus written)
 *  16   4 bytes, never touched
 *  20   u32, cleared by the default set-up
 *  24   absentReadingMode
 *  28   reading
 *  32   upperNonRecoverable   outermost upper threshold
 *  36   upperCritical
 *  40   upperNonCritical      innermost upper threshold
 *  44   lowerNonCritical      innermost lower threshold
 *  48   lowerCritical
 *  52   lowerNonRecoverable   outermost lower threshold
 *  56   probeStatus
 *  57   u8, u16, u32, u32, u32 (to 71), cleared by the default set-up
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

#define PROBE_OBJ_SIZE ((uint32_t)72)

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
QX_STATIC_ASSERT(sizeof(ProbeObj) == PROBE_OBJ_SIZE, ProbeObj_size);

/* ---- Probe status ---- */

/*
 * Puts a probe object into its default state, in which nothing is set:
 * absentReadingMode 0; reading and the six thresholds PROBE_VALUE_UNSET;
 * probeStatus PROBE_STATUS_NO_READING; the unnamed fields at 20 and from
 * 57 to 71 cleared.  The header and bytes 16 to 19 are left as they were;
 * the caller fills the header.
 *
 *   pProbeObj  IN/OUT  the probe object, at least 72 bytes.
 */
QX_API void PopCmnSetupDefaultProbeObj(ProbeObj *pProbeObj) QX_NOEXCEPT;

/*
 * Classifies the reading against the thresholds and records the result in
 * probeStatus and in the header's objStatus.  The first step that applies
 * decides:
 *   1. probeStatus PROBE_STATUS_NOT_EVALUATED on entry: objStatus becomes
 *      OBJ_STATUS_NOT_EVALUATED, nothing else is read or written (objType
 *      is not examined); STATUS_OK.
 *   2. objType not a probe type (PROBE_OBJ_TYPE_FIRST to _LAST):
 *      STATUS_FAILED, the object unchanged.
 *   3. reading PROBE_VALUE_UNSET: probeStatus PROBE_STATUS_NO_READING, and
 *      objStatus OBJ_STATUS_UNKNOWN unless absentReadingMode is
 *      PROBE_ABSENT_READING_KEEP_STATUS; STATUS_OK.
 *   4. Otherwise the reading is compared, as signed 32-bit values and
 *      strictly (equal is not crossed), with upperNonRecoverable,
 *      upperCritical, upperNonCritical (reading above), then
 *      lowerNonRecoverable, lowerCritical, lowerNonCritical (reading
 *      below), in that order; thresholds holding PROBE_VALUE_UNSET are
 *      skipped.  The first one crossed sets probeStatus and objStatus
 *      (e.g. PROBE_STATUS_UPPER_CRITICAL and OBJ_STATUS_CRITICAL); none
 *      crossed gives PROBE_STATUS_NORMAL and OBJ_STATUS_NORMAL; STATUS_OK.
 * Thresholds are not compared with each other: with each side ordered the
 * outermost threshold crossed is reported, otherwise the order above
 * decides, all upper thresholds before any lower one.
 *
 *   pProbeObj  IN/OUT  the probe object, at least 72 bytes.
 * Returns STATUS_OK or STATUS_FAILED.
 */
QX_API int32_t ComputeProbeStatus(ProbeObj *pProbeObj) QX_NOEXCEPT;

/* ------------------------------------------------------------------ */
/* Strings appended to data objects                                    */
/* ------------------------------------------------------------------ */

/*
 * An append places a UCS-2 string (as the support library produces it) at
 * offset objSize of the data object, with no padding, grows objSize by the
 * number of bytes the support library reports, and stores the string's
 * offset (the old objSize) through pStrOffset.  On every result other than
 * STATUS_OK, objSize and *pStrOffset are unchanged; bytes the support
 * library may have written beyond objSize do not belong to the object.
 *
 * Before the support library is called, the object's objSize is checked,
 * in this order:
 *  - below 16, the size of the DataObjHeader: STATUS_INVALID_VALUE (the
 *    string would land on the header's own fields, objSize first: such an
 *    object was not built as a data object and is refused);
 *  - above bufSize: STATUS_BUFFER_TOO_SMALL (the free space,
 *    bufSize - objSize, never wraps).
 * A refused object and *pStrOffset are left unchanged.  SMBIOSToHOStr
 * locates its string first, so a missing string gives STATUS_NOT_FOUND
 * whatever the object holds.
 */

/*
 * Locates string number stringNumber in the string set of an SMBIOS
 * structure.  The string set starts at the offset held in byte 1 of the
 * structure (the length of its formatted area): NUL-terminated strings
 * numbered from 1, closed by one more NUL, which counts as one more, empty,
 * string when it lies inside structSize.  Strings run on into whatever
 * bytes structSize covers past the closing NUL.
 *
 * Structures come from firmware and are not trusted: no byte at or past
 * structSize is ever read.  Hence a string that is not NUL-terminated
 * before structSize is not found, and neither is any string of a structure
 * whose structSize is below 2 or not above byte 1.
 *
 *   pStruct       IN  the structure's first byte (the type byte).
 *   structSize    IN  bytes from pStruct within which strings may lie.
 *   stringNumber  IN  1 to 255; 0 (no string) and numbers above 255 (the
 *                     numbering is one byte wide) find nothing.
 * Returns a pointer to the string's first character inside the structure
 * (no copy is made), or NULL when there is no such string.
 */
QX_API const char *SMBIOSFindString(const uint8_t *pStruct, uint32_t structSize,
                                    uint32_t stringNumber) QX_NOEXCEPT;

/*
 * Appends string number stringNumber of an SMBIOS structure to a data
 * object, converted from UTF-8 to UCS-2 by SMUTF8StrToUCS2Str.
 *
 *   pStruct, structSize, stringNumber  IN  as for SMBIOSFindString.
 *   pDataObj    IN/OUT  the data object's first byte (its DataObjHeader).
 *   bufSize     IN      size of the whole buffer that holds the object.
 *   pStrOffset  OUT     the string's offset, on STATUS_OK.
 * Returns STATUS_OK; STATUS_NOT_FOUND (0x100) when there is no such string;
 * STATUS_INVALID_VALUE (0x10C9) when objSize is below 16;
 * STATUS_BUFFER_TOO_SMALL (0x10) when objSize exceeds bufSize;
 * STATUS_EMPTY_RESULT (0x101) when the conversion placed 0 or 1 bytes; or
 * the conversion's own failure status, unchanged (e.g. 0x10 when the
 * string does not fit the free space).
 */
QX_API int32_t SMBIOSToHOStr(const uint8_t *pStruct, uint32_t structSize,
                             DataObjHeader *pDataObj, uint32_t bufSize,
                             uint32_t *pStrOffset, uint32_t stringNumber) QX_NOEXCEPT;

/*
 * Appends the string the support library holds under stringID to a data
 * object, with SMGetUCS2StrFromID.
 *
 *   pDataObj    IN/OUT  the data object's first byte (its DataObjHeader).
 *   bufSize     IN      size of the whole buffer that holds the object.
 *   pStrOffset  OUT     the string's offset, on STATUS_OK.
 *   lookupValue IN      handed to the support library by the address of a
 *                       local copy (it selects the string table).
 *   stringID    IN      the string's identifier.
 * Returns STATUS_OK when the lookup's result, as an unsigned value, is
 * above 1; STATUS_INVALID_VALUE (0x10C9) when objSize is below 16 and
 * STATUS_BUFFER_TOO_SMALL (0x10) when it exceeds bufSize, both without a
 * lookup; otherwise STATUS_NOT_FOUND (0x100), whatever the lookup returned.
 */
QX_API int32_t UniDatToHOStr(DataObjHeader *pDataObj, uint32_t bufSize,
                             uint32_t *pStrOffset, uint32_t lookupValue,
                             uint32_t stringID) QX_NOEXCEPT;

/* ------------------------------------------------------------------ */
/* MAC address text                                                    */
/* ------------------------------------------------------------------ */

/*
 * Formats a MAC address text, upper-cased with SMUTF8StrUpperCase:
 *  - an input holding a hyphen or a colon anywhere is copied unchanged
 *    (separators stay as they are); it needs len + 1 bytes;
 *  - an empty input gives the empty text; it needs 1 byte;
 *  - any other input is split into pairs from its start, joined by colons
 *    ("001a2b" gives "00:1A:2B"); it needs len + len / 2 bytes.  Its
 *    length must be even (tested before the size); its characters need
 *    not be hex digits.
 *
 *   pInput      IN   NUL-terminated text of len bytes.
 *   pOutput     OUT  the caller's buffer of outputSize bytes.
 *   outputSize  IN   bytes the buffer holds, the terminating NUL included.
 * Returns STATUS_OK with a NUL-terminated text in pOutput;
 * STATUS_BAD_PARAMETER (0x10F) for an odd-length input without
 * separators; STATUS_BUFFER_TOO_SMALL (0x10) when the result and its NUL do
 * not fit, an empty input with an outputSize of 0 included.  On failure
 * nothing is written.
 */
QX_API int32_t PopCmnFormatMACAddrStr(const char *pInput, char *pOutput,
                                      uint32_t outputSize) QX_NOEXCEPT;

/* ------------------------------------------------------------------ */
/* Main chassis object and library loading                             */
/* ------------------------------------------------------------------ */

/*
 * The main chassis object: 17 bytes, created under
 * MAIN_CHASSIS_PARENT_OID.
 *
 *   0 objSize 17 | 4 objID MAIN_CHASSIS_OID | 8 objType OBJ_TYPE_MAIN_CHASSIS
 *   10 objStatus OBJ_STATUS_UNKNOWN | 11..15 zero | 16 body byte, zero
 */
#define MAIN_CHASSIS_OBJ_SIZE ((uint32_t)17)

/*
 * Builds the main chassis object in a caller's buffer.
 *
 *   pBuffer   OUT  the caller's buffer of bufSize bytes.
 *   bufSize   IN   bytes the buffer holds.
 *   pWritten  OUT  bytes of the object built: 17 on STATUS_OK, else 0.
 * Returns STATUS_OK, or STATUS_BUFFER_TOO_SMALL (0x10) when bufSize is
 * below 17: with a bufSize below 16 nothing but *pWritten is written; with
 * 16 the 16 header bytes are written.  Bytes from offset 17 on are never
 * written.
 */
QX_API int32_t GetMainChassisObj(void *pBuffer, uint32_t bufSize,
                                 uint32_t *pWritten) QX_NOEXCEPT;

/*
 * Has the bound data manager create the main chassis object, through the
 * populator binding: a buffer from PopDPDMDAllocDataObject, the object
 * built in it as by GetMainChassisObj, a PopDPDMDDataObjCreateSingle
 * request under parent MAIN_CHASSIS_PARENT_OID, then the buffer released
 * with PopDPDMDFreeGeneric whether or not the build succeeded.
 *
 * The size word handed to PopDPDMDAllocDataObject is 0 until the data
 * manager writes it, so a data manager that does not report a size gets
 * STATUS_BUFFER_TOO_SMALL.
 *
 * Returns STATUS_NO_MEMORY (0x110) when no buffer was handed out (nothing
 * bound included; then nothing else happens); STATUS_BUFFER_TOO_SMALL
 * (0x10) when the buffer reported is below 17 bytes (no creation is
 * requested); otherwise the data manager's answer to the creation
 * request, unchanged, so a refused creation is never reported as success.
 */
QX_API int32_t CreateMainChassisObj(void) QX_NOEXCEPT;

/*
 * Loads a library for a populator with the support library's SMLibLoad.
 *
 *   pLibPath  IN  the library to load; NULL gives NULL without any call.
 *   flags     IN  handed to SMLibLoad unchanged.
 * Returns what SMLibLoad returns, unchanged.
 */
QX_API void *PopCmnHAPILibLoad(const char *pLibPath, uint32_t flags) QX_NOEXCEPT;

QX_EXTERN_C_END

#endif /* QXIPCL_POPCMN_H */
