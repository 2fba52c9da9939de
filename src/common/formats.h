// formats.h - byte layouts that travel between the library and the data
// manager beyond the public record structures, each named once.
//
// Like the structures of the public headers, a layout is a structure of
// byte arrays: it gives offsets (offsetof) and sizes, checked below, and
// is never used to reach a field through a cast pointer.  Read and write
// the fields with the helpers of bytes.h, in host byte order.
//
// Log-event request: what PassThruObjByReq receives for one event.
//
//   0       4       8       12                        12 + SLEH length
//   +-------+-------+-------+--------------------------+- - - - - - -+
//   |  OID  | code  |   0   | SLEH (20 to 500 bytes)   | not sent     |
//   +-------+-------+-------+--------------------------+- - - - - - -+
//
//   OID   u32  the event-log object
//   code  u32  REQ_CODE_LOG_EVENT (0x105)
//   0     u32  a word of 0
//   SLEH       the event record, built in place; its length field sits at
//              request offset 12 + 8 = 20
//
// The request length handed over is the SLEH's length field plus 12, so
// 32 to 512; bytes past it are neither initialised nor sent.
#ifndef QXIPCL_SRC_FORMATS_H
#define QXIPCL_SRC_FORMATS_H

#include <stddef.h>
#include <stdint.h>

#include "qxipcl_common.h"
#include "qxipcl_eventrec.h"

namespace qx::formats {

inline constexpr uint32_t kLogEventRecordMaxSize = 500;

struct LogEventRequest {
    uint8_t objectID[4];     // u32 OID
    uint8_t requestCode[4];  // u32, REQ_CODE_LOG_EVENT
    uint8_t word[4];         // u32, 0
    uint8_t record[kLogEventRecordMaxSize];  // SLEH
};

static_assert(offsetof(LogEventRequest, objectID) == 0);
static_assert(offsetof(LogEventRequest, requestCode) == 4);
static_assert(offsetof(LogEventRequest, word) == 8);
static_assert(offsetof(LogEventRequest, record) == 12);
static_assert(sizeof(LogEventRequest) == 512);

inline constexpr uint32_t kLogEventRequestSize = sizeof(LogEventRequest);
inline constexpr uint32_t kRequestOIDAt = offsetof(LogEventRequest, objectID);
inline constexpr uint32_t kRequestCodeAt = offsetof(LogEventRequest, requestCode);
inline constexpr uint32_t kRequestWordAt = offsetof(LogEventRequest, word);
inline constexpr uint32_t kRequestRecordAt = offsetof(LogEventRequest, record);
// The SLEH's total length, seen from the request's first byte.
inline constexpr uint32_t kRequestRecordLengthAt = kRequestRecordAt + offsetof(SLEH, totalLength);
// Shortest and longest request length handed over with a request.
inline constexpr uint32_t kLogEventRequestMinLength = kRequestRecordAt + QX_SLEH_HEADER_SIZE;
inline constexpr uint32_t kLogEventRequestMaxLength = kLogEventRequestSize;

static_assert(kRequestRecordLengthAt == 20);
static_assert(kLogEventRequestMinLength == 32);

// ObjList: a u32 count, then that many u32 OIDs.
inline constexpr uint32_t kObjListCountAt = offsetof(ObjList, objCount);
inline constexpr uint32_t kObjListFirstOIDAt = offsetof(ObjList, objList);

}  // namespace qx::formats

#endif  // QXIPCL_SRC_FORMATS_H
