// records_fuzz.cpp - items added to and searched in SLEH and PrefixedEvent
// records built from the fuzz bytes, length and count fields included, so
// records that lie about their length or item count come up all the time.
//
// Input: op byte (bit 0: prefixed form, bit 1: search instead of add,
// bit 2: NULL value for an add, bit 3: the value copy's allocation
// fails), u16 slack (maximum size = buffer size - slack), tag, u16 value
// length, then the record's bytes.
//
// The record sits at the end of a buffer flush against an unreadable page.
// An add must refuse a record whose length field is below its header size
// (STATUS_INVALID_VALUE), one with 255 items or whose new item would pass
// the maximum size or 65535 (STATUS_BUFFER_TOO_SMALL), and succeed
// otherwise; then the buffer must equal the old one with
// the item at the old length and the two fields updated; otherwise the
// buffer must be unchanged.  A search must give the first item with the
// tag among those that lie wholly within the record's length, a copy of
// exactly its value, or its documented failure with nothing stored.
#include <string>
#include <vector>

#include "bytes.h"
#include "fuzz_support.h"

namespace {

struct Form {
    bool prefixed;
    size_t header, lengthAt, countAt, msgIDAt;
};
constexpr Form kSLEH = {false, QX_SLEH_HEADER_SIZE, 8, 10, 11};
constexpr Form kPrefixed = {true, QX_PREFIXED_HEADER_SIZE, 12, 14, 15};

void fuzzAdd(const Form &f, std::vector<uint8_t> rec, uint16_t slack, uint8_t tag,
             uint16_t len, bool nullValue)
{
    size_t size = rec.size();
    uint32_t maxSize = static_cast<uint32_t>(size - slack % (size + 1));
    std::vector<uint8_t> value(len);
    for (size_t i = 0; i < len; ++i) {
        value[i] = static_cast<uint8_t>(i * 31 + 7);
    }
    qxfuzz::TailBuffer buf(rec.data(), size);
    int32_t st = f.prefixed ? RVLOGSUPTAddEventTLV(buf.data(), maxSize, tag, len,
                                                   nullValue ? nullptr : value.data())
                            : RVLOGSUPTAddTLVToSLEH(buf.data(), maxSize, tag, len,
                                                    nullValue ? nullptr : value.data());

    uint32_t length = qx::load<uint16_t>(rec.data() + f.lengthAt);
    uint32_t count = rec[f.countAt];
    uint32_t newLength = length + 3 + len;
    if (length < f.header) {
        FUZZ_CHECK(st == STATUS_INVALID_VALUE);
        FUZZ_CHECK(memcmp(buf.data(), rec.data(), size) == 0);
        return;
    }
    if (count == 255 || newLength > maxSize || newLength > 65535) {
        FUZZ_CHECK(st == STATUS_BUFFER_TOO_SMALL);
        FUZZ_CHECK(memcmp(buf.data(), rec.data(), size) == 0);
        return;
    }
    FUZZ_CHECK(st == STATUS_OK);
    std::vector<uint8_t> want = rec;
    want[length] = tag;
    qx::store<uint16_t>(&want[length + 1], len);
    if (!nullValue && len != 0) {
        memcpy(&want[length + 3], value.data(), len);
    }
    want[f.countAt] = static_cast<uint8_t>(count + 1);
    qx::store<uint16_t>(&want[f.lengthAt], static_cast<uint16_t>(newLength));
    FUZZ_CHECK(memcmp(buf.data(), want.data(), size) == 0);
}

// The value the contract says a search finds, or false.
bool modelFind(const Form &f, const std::vector<uint8_t> &rec, uint8_t tag, std::string *out)
{
    if (f.prefixed && tag == QX_TAG_MESSAGE_ID) {
        const uint8_t *id = &rec[f.msgIDAt];
        size_t n = 0;
        while (n < QX_MSGID_FIELD_SIZE && id[n] != 0) {
            ++n;
        }
        out->assign(reinterpret_cast<const char *>(id), n);
        out->push_back('\0');
        return true;
    }
    size_t end = qx::load<uint16_t>(rec.data() + f.lengthAt);
    size_t pos = f.header;
    for (uint32_t i = 0, count = rec[f.countAt]; i < count; ++i) {
        if (pos + 3 > end) {
            return false;
        }
        uint16_t itemLen = qx::load<uint16_t>(&rec[pos + 1]);
        if (pos + 3 + itemLen > end) {
            return false;
        }
        if (rec[pos] == tag) {
            out->assign(reinterpret_cast<const char *>(&rec[pos + 3]), itemLen);
            return true;
        }
        pos += 3 + itemLen;
    }
    return false;
}

void fuzzSearch(const Form &f, std::vector<uint8_t> rec, uint8_t tag, bool failAlloc)
{
    // The record's buffer holds at least what its length field claims.
    size_t length = qx::load<uint16_t>(rec.data() + f.lengthAt);
    if (rec.size() < length) {
        rec.resize(length, 0);
    }
    qxfuzz::TailBuffer buf(rec.data(), rec.size());
    void *sentinel = &rec;
    void *got = sentinel;
    uint32_t gotLen = 0xDEADBEEF;
    if (failAlloc) {
        QXSuptTestFailNth(QXSUPT_FN_ALLOC_MEM, 1);
    }
    int32_t st = f.prefixed ? RVLOGSUPTGetValueFromTag(buf.data(), tag, &got, &gotLen)
                            : RVLOGSUPTGetTagValueFromSLEH(buf.data(), tag, &got, &gotLen);
    FUZZ_CHECK(memcmp(buf.data(), rec.data(), rec.size()) == 0);

    std::string want;
    if (tag < 1 || tag > 7) {
        FUZZ_CHECK(st == STATUS_INVALID_VALUE);
    } else if (!modelFind(f, rec, tag, &want)) {
        FUZZ_CHECK(st == STATUS_TAG_NOT_FOUND);
    } else if (failAlloc) {
        FUZZ_CHECK(st == STATUS_NO_MEMORY);
        FUZZ_CHECK(got == nullptr);
        FUZZ_CHECK(gotLen == 0xDEADBEEF);
        return;
    } else {
        FUZZ_CHECK(st == STATUS_OK);
        FUZZ_CHECK(got != nullptr && got != sentinel);
        FUZZ_CHECK(gotLen == want.size());
        FUZZ_CHECK(memcmp(got, want.data(), want.size()) == 0);
        RVLOGSUPTFreeValue(got);
        return;
    }
    FUZZ_CHECK(got == sentinel);
    FUZZ_CHECK(gotLen == 0xDEADBEEF);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    qxfuzz::LiveScope live;
    qxfuzz::Reader in(data, size);
    uint8_t op = in.u8();
    uint16_t slack = in.u16();
    uint8_t tag = in.u8();
    uint16_t len = in.u16();
    const Form &f = (op & 1) != 0 ? kPrefixed : kSLEH;
    const uint8_t *p = nullptr;
    size_t n = in.bytes(65536, &p);
    // A buffer that holds the header at least; the fuzz bytes come first.
    std::vector<uint8_t> rec(p, p + n);
    if (rec.size() < f.header) {
        rec.resize(f.header, 0);
    }
    if ((op & 2) == 0) {
        fuzzAdd(f, rec, slack, tag, len, (op & 4) != 0);
    } else {
        fuzzSearch(f, rec, tag, (op & 8) != 0);
    }
    return 0;
}
