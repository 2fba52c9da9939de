// create_event_fuzz.cpp - RVLOGSUPTCreateEvent with a fuzzed message ID,
// text, TLV list (counters included, so lists that lie about their count
// and used bytes come up) and maximum size, and an escaper that may fail.
//
// Input: flags (bit 0: a text, bit 1: a list, bit 2: the escaper fails,
// bits 3 and 5 both: maximum size + 65536), u16 maximum size, list count (u8 or, with
// flag bit 4, u32), u16 list used bytes, then the runs of the message ID,
// the text and the list's item bytes.
//
// The record buffer holds exactly the maximum size, fenced by guard bytes.
// Refused IDs and texts, and a maximum size below the header, leave it
// untouched with their own status.  Otherwise the record must parse back:
// word 0 zero, the time of the call, the ID NUL-padded, the list's items
// copied exactly when they fit and add up to the list's counters, then the text's
// escaped form as one tag-3 item or the documented failure, and no byte
// written past the record's length.
#include <sys/time.h>

#include <string>
#include <vector>

#include "bytes.h"
#include "fuzz_support.h"
#include "models.h"

namespace {

std::string runString(qxfuzz::Reader &in)
{
    const uint8_t *p = nullptr;
    size_t n = in.run(&p);
    std::string s(reinterpret_cast<const char *>(p), n);
    return s.substr(0, s.find('\0'));
}

// Exactly count items, walked by their own length fields, fill exactly
// used bytes: the only lists a list add can produce.
bool itemsFillExactly(const uint8_t *items, uint32_t used, uint32_t count)
{
    uint32_t pos = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (pos + 3 > used) {
            return false;
        }
        pos += 3 + qx::load<uint16_t>(items + pos + 1);
        if (pos > used) {
            return false;
        }
    }
    return pos == used;
}

uint32_t seconds()
{
    struct timeval tv = {};
    gettimeofday(&tv, nullptr);
    return static_cast<uint32_t>(tv.tv_sec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace qxfuzz;
    LiveScope live;
    Reader in(data, size);
    uint8_t flags = in.u8();
    uint32_t maxSize = in.u16() + ((flags & 0x28) == 0x28 ? 65536u : 0u);
    uint32_t lyingCount = (flags & 16) != 0 ? in.u32() : in.u8();
    uint32_t lyingUsed = in.u16();
    std::string id = runString(in);
    std::string text = runString(in);
    const uint8_t *items = nullptr;
    size_t itemBytes = in.bytes(QX_TLVLIST_ITEMS_SIZE, &items);
    bool hasText = (flags & 1) != 0;
    bool hasList = (flags & 2) != 0;
    bool failEscape = (flags & 4) != 0;

    TLVList *list = nullptr;
    if (hasList) {
        FUZZ_CHECK(RVLOGSUPTCreateTLVList(&list) == STATUS_OK);
        memset(list->items, 0x5C, QX_TLVLIST_ITEMS_SIZE);
        memcpy(list->items, items, itemBytes);
        qx::store<uint32_t>(list->itemCount, lyingCount);
        qx::store<uint32_t>(list->usedBytes, lyingUsed);
    }
    std::vector<uint8_t> listCopy;
    if (list != nullptr) {
        const uint8_t *b = reinterpret_cast<const uint8_t *>(list);
        listCopy.assign(b, b + QX_TLVLIST_SIZE);
    }

    TailBuffer idBuf(id.c_str(), id.size() + 1);
    TailBuffer textBuf(text.c_str(), text.size() + 1);
    Fenced rec(maxSize, 0xEE);
    if (failEscape) {
        QXSuptTestFailNth(QXSUPT_FN_ESCAPE, 1);
    }
    uint32_t before = seconds();
    int32_t st = RVLOGSUPTCreateEvent(idBuf.chars(), hasText ? textBuf.chars() : nullptr, list,
                                      rec.data(), maxSize);
    uint32_t after = seconds();
    FUZZ_CHECK(rec.guardsIntact());
    if (list != nullptr) {
        FUZZ_CHECK(memcmp(list, listCopy.data(), QX_TLVLIST_SIZE) == 0);
        RVLOGSUPTFreeTLVList(list);
    }

    int32_t idStatus = model::msgIdStatus(id);
    int32_t textStatus = hasText ? model::asciiStatus(text) : STATUS_OK;
    if (idStatus != STATUS_OK || textStatus != STATUS_OK || maxSize < QX_SLEH_HEADER_SIZE) {
        FUZZ_CHECK(st == (idStatus != STATUS_OK     ? idStatus
                          : textStatus != STATUS_OK ? textStatus
                                                    : STATUS_BUFFER_TOO_SMALL));
        FUZZ_CHECK(rec.untouchedFrom(0));
        return 0;
    }

    // The header, the list's items and the ID.
    const uint8_t *r = rec.data();
    FUZZ_CHECK(qx::load<uint32_t>(r) == 0);
    uint32_t stamp = qx::load<uint32_t>(r + 4);
    FUZZ_CHECK(stamp - before <= after - before);
    char idField[QX_MSGID_FIELD_SIZE] = {};
    memcpy(idField, id.data(), id.size());
    FUZZ_CHECK(memcmp(r + 11, idField, QX_MSGID_FIELD_SIZE) == 0);
    bool listIn = hasList && lyingCount != 0 && lyingCount <= 255 &&
                  lyingUsed <= QX_TLVLIST_ITEMS_SIZE && QX_SLEH_HEADER_SIZE + lyingUsed <= maxSize &&
                  itemsFillExactly(listCopy.data() + 8, lyingUsed, lyingCount);
    uint32_t length = QX_SLEH_HEADER_SIZE + (listIn ? lyingUsed : 0);
    uint32_t count = listIn ? lyingCount : 0;
    if (listIn) {
        FUZZ_CHECK(memcmp(r + QX_SLEH_HEADER_SIZE, listCopy.data() + 8, lyingUsed) == 0);
    }

    if (hasText && !failEscape) {
        std::string escaped = model::escapeXml(text);
        uint32_t itemLen = static_cast<uint32_t>(escaped.size()) + 1;
        uint32_t newLength = length + 3 + itemLen;
        if (count < 255 && newLength <= maxSize && newLength <= 65535) {
            FUZZ_CHECK(st == STATUS_OK);
            FUZZ_CHECK(r[length] == QX_TAG_MESSAGE_TEXT);
            FUZZ_CHECK(qx::load<uint16_t>(r + length + 1) == itemLen);
            FUZZ_CHECK(memcmp(r + length + 3, escaped.c_str(), itemLen) == 0);
            length = newLength;
            ++count;
        } else {
            FUZZ_CHECK(st == STATUS_BUFFER_TOO_SMALL);
        }
    } else {
        FUZZ_CHECK(st == (hasText ? STATUS_FAILED : STATUS_OK));
    }
    FUZZ_CHECK(qx::load<uint16_t>(r + 8) == length);
    FUZZ_CHECK(r[10] == count);
    FUZZ_CHECK(rec.untouchedFrom(length));
    return 0;
}
