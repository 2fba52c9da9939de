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
//
// Request log: log-event requests kept one after the other in a file (the
// simulated data manager writes it, the decoder reads it).
//
//   0        4                 4 + n1   8 + n1
//   +--------+-----------------+--------+----------------+- - -
//   |   n1   | request (n1 B)  |   n2   | request (n2 B) |
//   +--------+-----------------+--------+----------------+- - -
//
//   n        u32, big-endian on every host: the request's length
//   request  the bytes as received, in the writing host's byte order
//
// ObjList: a u32 count n, then n u32 OIDs: 4 + 4n bytes.
#ifndef QXIPCL_SRC_FORMATS_H
#define QXIPCL_SRC_FORMATS_H

#include <stddef.h>
#include <stdint.h>

#include <bit>

#include "bytes.h"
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

// The two event-record forms: one header shape at different offsets.
//
//                  length  count  msg ID  items
//   SLEH              8     10     11      20
//   PrefixedEvent    12     14     15      24
//
// In both forms the length counts from the record's first byte, so it is
// the offset at which the next item goes.
struct RecordForm {
    size_t lengthAt;  // u16: offset of the next item, from the record's first byte
    size_t countAt;   // u8: number of items
    size_t msgIDAt;   // QX_MSGID_FIELD_SIZE bytes
    size_t itemsAt;   // first item; also the size of the header
};

// Not inline: each user keeps a copy of its own with internal linkage, so
// that code passing a form by reference reaches it as a local object.
constexpr RecordForm kSLEHForm = {offsetof(SLEH, totalLength), offsetof(SLEH, itemCount),
                                  offsetof(SLEH, msgID), QX_SLEH_HEADER_SIZE};
constexpr RecordForm kPrefixedForm = {offsetof(PrefixedEvent, length),
                                      offsetof(PrefixedEvent, itemCount),
                                      offsetof(PrefixedEvent, msgID), QX_PREFIXED_HEADER_SIZE};

static_assert(sizeof(SLEH) == QX_SLEH_HEADER_SIZE);
static_assert(sizeof(PrefixedEvent) == QX_PREFIXED_HEADER_SIZE);

// ObjList: a u32 count, then that many u32 OIDs.
inline constexpr uint32_t kObjListCountAt = offsetof(ObjList, objCount);
inline constexpr uint32_t kObjListFirstOIDAt = offsetof(ObjList, objList);

// The bytes of a list of count OIDs, and the offset of OID i (from 0);
// 64-bit, so that no 32-bit count overflows them.
constexpr uint64_t objListSize(uint64_t count) noexcept
{
    return kObjListFirstOIDAt + sizeof(OID) * count;
}
constexpr uint64_t objListOIDAt(uint64_t i) noexcept
{
    return kObjListFirstOIDAt + sizeof(OID) * i;
}

static_assert(objListSize(0) == 4 && objListSize(1) == sizeof(ObjList));

// Reads the count of a list from outside: true when the reader, standing
// at the list's first byte, holds a count of at most maxCount whose OIDs
// all lie within it; the reader then stands at the first OID.
inline bool readObjListCount(ByteReader &reader, uint32_t maxCount, uint32_t *count) noexcept
{
    uint32_t n = 0;
    if (!reader.read(&n) || n > maxCount || reader.remaining() / sizeof(OID) < n) {
        return false;
    }
    *count = n;
    return true;
}

// Request log: the length of each entry is big-endian, whatever the host.
inline constexpr std::endian kRequestLogOrder = std::endian::big;
inline constexpr size_t kRequestLogHeadSize = sizeof(uint32_t);
using RequestLogReader = OrderedByteReader<kRequestLogOrder>;

// Writes the head of an entry holding length bytes of request.
inline void putRequestLogHead(uint8_t head[kRequestLogHeadSize], uint32_t length) noexcept
{
    storeAs<uint32_t, kRequestLogOrder>(head, length);
}

enum class RequestLogEntry {
    Read,          // *request and *length give the entry's request
    ShortHead,     // fewer than kRequestLogHeadSize bytes left
    ShortRequest,  // *length is the head's length, which runs past the end
};

// Reads the entry at the reader's position and moves past it (past
// nothing unless Read).
inline RequestLogEntry readRequestLogEntry(RequestLogReader &reader, const uint8_t **request,
                                           uint32_t *length) noexcept
{
    RequestLogReader r = reader;
    if (!r.read(length)) {
        return RequestLogEntry::ShortHead;
    }
    *request = r.position();
    if (!r.skip(*length)) {
        return RequestLogEntry::ShortRequest;
    }
    reader = r;
    return RequestLogEntry::Read;
}

}  // namespace qx::formats

#endif  // QXIPCL_SRC_FORMATS_H
