/**
 * @file qxipcl_common.h
 * @brief Conventions, status codes and shared types of libqxipcl.
 *
 * Conventions of every public function of the library:
 *  - Plain C functions over plain structures; nothing throws, nothing logs,
 *    nothing is retried.  Results are a 32-bit status (0 is success), a
 *    pointer (NULL when there is nothing to give) or a 32-bit flag
 *    (1 done, 0 failed) where the declaration says so.
 *  - Ownership: strings, records and output buffers passed in stay the
 *    caller's; the library writes into them only within the sizes given.
 *    Blocks the library allocates for a caller are released only with the
 *    matching free operation.  Blocks handed out by the data manager are
 *    released with its FreeGeneric operation.
 *  - Byte order: every multi-byte field of a record, request or object is in
 *    host byte order (big-endian on the target) and in general unaligned.
 *    The structures below describe layouts; do not access fields of a
 *    record through a cast pointer, read and write them byte-exactly.
 *  - Outputs are written only on success unless a declaration says
 *    otherwise.
 */
#ifndef QXIPCL_COMMON_H
#define QXIPCL_COMMON_H

#include <stddef.h>
#include <stdint.h>

/** @cond QX_INTERNAL */
#ifdef __cplusplus
#define QX_EXTERN_C_BEGIN extern "C" {
#define QX_EXTERN_C_END }
#define QX_NOEXCEPT noexcept
#define QX_STATIC_ASSERT(cond, name) static_assert(cond, #name)
#else
#define QX_EXTERN_C_BEGIN
#define QX_EXTERN_C_END
#define QX_NOEXCEPT
/* C99 has no _Static_assert: a negative array size fails the build. */
#define QX_STATIC_ASSERT(cond, name) typedef char qx_static_assert_##name[(cond) ? 1 : -1]
#endif

/* The one mark of an exported function; the library's QX_API and each kit
   library's *_API are it while that library is being built. */
#if defined(__GNUC__)
#define QX_VISIBLE __attribute__((visibility("default")))
#else
#define QX_VISIBLE
#endif

#if defined(QXIPCL_BUILDING)
#define QX_API QX_VISIBLE
#else
#define QX_API
#endif
/** @endcond */

/**
 * @name Status codes
 * Every operation with a status result returns one of these 32-bit values;
 * 0 is success.  Results of the data manager and of the support library
 * pass through unchanged and may be other values.
 * @{
 */

#define STATUS_OK                    ((int32_t)0) /**< success */
#define STATUS_FAILED                ((int32_t)-1) /**< no current entry, no event-log object, the XML escaper failed, or the object is not a probe */
#define STATUS_BUFFER_TOO_SMALL      ((int32_t)0x10) /**< the item, text or object does not fit the size given */
#define STATUS_NOT_ATTACHED          ((int32_t)0x11) /**< no DPDMDE bound (the PopDPDMD* wrappers) */
#define STATUS_NOT_FOUND             ((int32_t)0x100) /**< no such string */
#define STATUS_EMPTY_RESULT          ((int32_t)0x101) /**< the converted string is empty */
#define STATUS_INVALID_VALUE         ((int32_t)0x10C9) /**< a number out of range or a string over its length limit */
#define STATUS_BAD_PARAMETER         ((int32_t)0x10F) /**< a needed pointer is NULL, a character is not printable, or a MAC text has odd length */
#define STATUS_NO_MEMORY             ((int32_t)0x110) /**< an allocation failed */
#define STATUS_NO_ARGS               ((int32_t)0x2403) /**< a message-argument count of 0 or less */
#define STATUS_TLV_LIST_FULL         ((int32_t)0x2C01) /**< the item does not fit into the TLVList */
#define STATUS_TAG_NOT_FOUND         ((int32_t)0x2C02) /**< no item with that tag */
#define STATUS_ARG_TOO_LONG          ((int32_t)0x2C09) /**< a message argument over 255 characters */
#define STATUS_ARGS_BUFFER_TOO_SMALL ((int32_t)0x2C10) /**< the message arguments do not fit the buffer */
#define STATUS_INVALID_CATEGORY      ((int32_t)0x2C11) /**< category above 6 */
#define STATUS_INVALID_SEVERITY      ((int32_t)0x2C12) /**< severity above 3 */
#define STATUS_MSGID_TOO_LONG        ((int32_t)0x2C13) /**< message ID over 8 characters */
#define STATUS_MSGID_MALFORMED       ((int32_t)0x2C14) /**< message ID not letters followed by digits */
#define STATUS_BAD_FORMAT_SPEC       ((int32_t)0x2C21) /**< an unsupported conversion in a printf-style format */
/** @} */

/* ------------------------------------------------------------------ */
/* Shared types and constants                                          */
/* ------------------------------------------------------------------ */

/** Object identifier of a data manager object. */
typedef uint32_t OID;

#define MAIN_CHASSIS_OID      ((OID)2)      /**< the main chassis object */
#define MAIN_CHASSIS_PARENT_OID ((OID)1)    /**< the main chassis object's parent */
#define OBJ_TYPE_MAIN_CHASSIS ((uint16_t)0x11)  /**< objType of the main chassis object */
/** objType of the event-log object, a child of the main chassis object. */
#define OBJ_TYPE_EVENT_LOG    ((uint16_t)0x240)
/** Request code of a log-event request to the event-log object. */
#define REQ_CODE_LOG_EVENT    ((uint32_t)0x105)

/**
 * ObjList: a block holding a 32-bit count n followed by n 32-bit OIDs.
 * objList is declared with one element; a list has objCount of them.
 * A count of 0 is an empty list, not a failure.
 */
typedef struct ObjList {
    uint32_t objCount;  /**< number of OIDs that follow */
    OID objList[1];     /**< the first of objCount OIDs */
} ObjList;

QX_STATIC_ASSERT(offsetof(ObjList, objCount) == 0, ObjList_objCount);
QX_STATIC_ASSERT(offsetof(ObjList, objList) == 4, ObjList_objList);
QX_STATIC_ASSERT(sizeof(ObjList) == 8, ObjList_size);

/**
 * DataObjHeader: the first 16 bytes of every data object.
 *
 * @verbatim
   0        4        8    10 11         16
   +--------+--------+----+--+-----------+---- body ...
   |objSize | objID  |type|st| reserved  |
   +--------+--------+----+--+-----------+
   @endverbatim
 *
 * objSize is the object's size in bytes and the offset at which the next
 * string is appended.  The reserved bytes are 0 in headers this library
 * builds and are never read.
 */
typedef struct DataObjHeader {
    uint32_t objSize;     /**< size of the object in bytes; where the next string goes */
    uint32_t objID;       /**< the object's OID */
    uint16_t objType;     /**< the object type */
    uint8_t objStatus;    /**< the object's status */
    uint8_t reserved[5];  /**< 0 when built here, never read */
} DataObjHeader;

QX_STATIC_ASSERT(offsetof(DataObjHeader, objSize) == 0, DataObjHeader_objSize);
QX_STATIC_ASSERT(offsetof(DataObjHeader, objID) == 4, DataObjHeader_objID);
QX_STATIC_ASSERT(offsetof(DataObjHeader, objType) == 8, DataObjHeader_objType);
QX_STATIC_ASSERT(offsetof(DataObjHeader, objStatus) == 10, DataObjHeader_objStatus);
QX_STATIC_ASSERT(offsetof(DataObjHeader, reserved) == 11, DataObjHeader_reserved);
QX_STATIC_ASSERT(sizeof(DataObjHeader) == 16, DataObjHeader_size);

#endif /* QXIPCL_COMMON_H */
