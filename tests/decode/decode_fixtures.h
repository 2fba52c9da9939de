// decode_fixtures.h - inputs for the decoder's tests, built by the library
// itself in host order, and the same bytes as a host of the other byte
// order would hold them.  Shared by the decoder's tests and the program
// that writes the files qxipcl-dump's test reads.  A helper whose library
// call fails returns no bytes.
#ifndef QXTEST_DECODE_FIXTURES_H
#define QXTEST_DECODE_FIXTURES_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "bytes.h"
#include "formats.h"
#include "qxipcl.h"

namespace qxtest {

using Bytes = std::vector<uint8_t>;

constexpr std::endian kOther =
    std::endian::native == std::endian::big ? std::endian::little : std::endian::big;

constexpr uint32_t kTime = 1600000000;  // 2020-09-13T12:26:40Z
constexpr const char *kMsgID = "FAN0012";
constexpr const char *kText = "Fan \"2\" <hot> & 'loud'";
// Stored from the arguments "a<b", NULL, "c&d".
const std::vector<std::string> kArgs = {"a<b", " ", "c&d"};
const std::string kBinary("\x01\x00\xFF", 3);

// A SLEH built by the library: a tag-2 item with binary bytes and a tag-6
// argument buffer from the list, then the text as tag 3.  The time is set
// to kTime so that expectations do not depend on the clock.
//   item 1 (tag 2, 3 bytes) at 20, item 2 (tag 6, 18 bytes) at 26,
//   item 3 (tag 3) at 47.
inline Bytes libraryRecord()
{
    TLVList *list = nullptr;
    if (RVLOGSUPTCreateTLVList(&list) != STATUS_OK) {
        return {};
    }
    char a1[] = "a<b";
    char a3[] = "c&d";
    char *const args[] = {a1, nullptr, a3};
    uint8_t argBuf[64];
    uint32_t argSize = sizeof argBuf;
    Bytes rec(500);
    const bool ok =
        RVLOGSUPTAddTLVToList(2, static_cast<uint16_t>(kBinary.size()), kBinary.data(), list) ==
            STATUS_OK &&
        RVLOGSUPTBuildMsgArgsBuffer(args, 3, argBuf, &argSize) == STATUS_OK &&
        RVLOGSUPTAddTLVToList(QX_TAG_MSG_ARGS, static_cast<uint16_t>(argSize), argBuf, list) ==
            STATUS_OK &&
        RVLOGSUPTCreateEvent(kMsgID, kText, list, rec.data(), 500) == STATUS_OK;
    RVLOGSUPTFreeTLVList(list);
    if (!ok) {
        return {};
    }
    qx::store<uint32_t>(rec.data() + offsetof(SLEH, timeStamp), kTime);
    rec.resize(qx::load<uint16_t>(rec.data() + offsetof(SLEH, totalLength)));
    return rec;
}

// Where a PrefixedEvent keeps the SLEH's word and time: behind its prefix.
constexpr size_t kPrefixedWordAt = offsetof(PrefixedEvent, opaque) + offsetof(SLEH, reserved);
constexpr size_t kPrefixedTimeAt = offsetof(PrefixedEvent, opaque) + offsetof(SLEH, timeStamp);

// Swaps, in place, the header words given and every item length of a
// host-order record at `at`.  Returns false when the items do not fill
// the record.
inline bool swapRecordAt(Bytes &b, size_t at, const qx::formats::RecordForm &form,
                         std::initializer_list<size_t> words)
{
    for (size_t w : words) {
        qx::store<uint32_t>(&b[at + w], qx::byteSwapped(qx::load<uint32_t>(&b[at + w])));
    }
    const uint16_t length = qx::load<uint16_t>(&b[at + form.lengthAt]);
    size_t p = at + form.itemsAt;
    for (unsigned i = 0; i < b[at + form.countAt]; ++i) {
        const uint16_t len = qx::load<uint16_t>(&b[p + 1]);
        qx::store<uint16_t>(&b[p + 1], qx::byteSwapped(len));
        p += QX_TLV_HEADER_SIZE + len;
    }
    qx::store<uint16_t>(&b[at + form.lengthAt], qx::byteSwapped(length));
    return p == at + length;
}

inline bool swapSLEH(Bytes &b, size_t at = 0)
{
    return swapRecordAt(b, at, qx::formats::kSLEHForm,
                        {offsetof(SLEH, reserved), offsetof(SLEH, timeStamp)});
}

// A request as the library's submission builds it: OID, code, word, SLEH.
inline Bytes libraryRequest(OID oid, uint32_t word)
{
    const Bytes rec = libraryRecord();
    if (rec.empty()) {
        return {};
    }
    Bytes req(qx::formats::kRequestRecordAt);
    qx::store<uint32_t>(&req[qx::formats::kRequestOIDAt], oid);
    qx::store<uint32_t>(&req[qx::formats::kRequestCodeAt], REQ_CODE_LOG_EVENT);
    qx::store<uint32_t>(&req[qx::formats::kRequestWordAt], word);
    req.insert(req.end(), rec.begin(), rec.end());
    return req;
}

inline bool swapRequest(Bytes &b)
{
    for (size_t w : {qx::formats::kRequestOIDAt, qx::formats::kRequestCodeAt,
                     qx::formats::kRequestWordAt}) {
        qx::store<uint32_t>(&b[w], qx::byteSwapped(qx::load<uint32_t>(&b[w])));
    }
    return swapSLEH(b, qx::formats::kRequestRecordAt);
}

// A PrefixedEvent: its header written field by field in host order (prefix
// 0xCAFE0001, word 7, time kTime, ID "PSU1"), its items (the text "on &amp;
// off", then tag 5 "xy") appended by the library.
inline Bytes libraryPrefixed()
{
    Bytes rec(200, 0);
    qx::store<uint32_t>(&rec[offsetof(PrefixedEvent, prefix)], 0xCAFE0001u);
    qx::store<uint32_t>(&rec[kPrefixedWordAt], 7);
    qx::store<uint32_t>(&rec[kPrefixedTimeAt], kTime);
    qx::store<uint16_t>(&rec[offsetof(PrefixedEvent, length)], QX_PREFIXED_HEADER_SIZE);
    memcpy(&rec[offsetof(PrefixedEvent, msgID)], "PSU1", 4);
    const char text[] = "on &amp; off";
    if (RVLOGSUPTAddEventTLV(rec.data(), 200, QX_TAG_MESSAGE_TEXT, sizeof text, text) !=
            STATUS_OK ||
        RVLOGSUPTAddEventTLV(rec.data(), 200, 5, 2, "xy") != STATUS_OK) {
        return {};
    }
    rec.resize(qx::load<uint16_t>(&rec[offsetof(PrefixedEvent, length)]));
    return rec;
}

inline bool swapPrefixed(Bytes &b)
{
    return swapRecordAt(b, 0, qx::formats::kPrefixedForm,
                        {offsetof(PrefixedEvent, prefix), kPrefixedWordAt, kPrefixedTimeAt});
}

// One entry of a request log: a big-endian length, then the request.
inline void appendLogEntry(Bytes &log, const Bytes &request)
{
    uint8_t len[4];
    qx::storeAs<uint32_t, std::endian::big>(len, static_cast<uint32_t>(request.size()));
    log.insert(log.end(), len, len + 4);
    log.insert(log.end(), request.begin(), request.end());
}

}  // namespace qxtest

#endif  // QXTEST_DECODE_FIXTURES_H
