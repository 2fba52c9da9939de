// objstr_fuzz.cpp - SMBIOSFindString, SMBIOSToHOStr and UniDatToHOStr with
// a fuzzed SMBIOS structure, structure size, string number and data
// object (objSize above the buffer size included).
//
// Input: u16 string number (modulo 300), u16 structure-size slack, u16
// buffer size, u16 objSize, flags (bit 0: objSize past the buffer, bit 1:
// the conversion fails), then the structure's bytes.
//
// The structure holds exactly the structure size and ends flush against
// an unreadable page; the object is fenced by guard bytes.  The string
// found must be the one the reference scan finds (no string when the set
// runs unterminated into the size); an append must either leave objSize,
// the offset and the object's bytes as they were, with a status from the
// documented set, or place a UCS-2 string at the old objSize that decodes
// back to the source text, with objSize grown by the bytes placed.
#include <string>

#include "bytes.h"
#include "fuzz_support.h"

namespace {

using namespace qxfuzz;

constexpr uint32_t kHeader = 16;

const uint8_t *modelFind(const uint8_t *s, uint32_t size, uint32_t number)
{
    if (number == 0 || number > 255 || size < 2) {
        return nullptr;
    }
    uint32_t off = s[1];
    for (uint32_t counter = 1; off < size; ++counter) {
        uint32_t end = off;
        while (end < size && s[end] != 0) {
            ++end;
        }
        if (end == size) {
            return nullptr;
        }
        if (counter == number) {
            return s + off;
        }
        off = end + 1;
    }
    return nullptr;
}

// UCS-2 units (host order) back to UTF-8; false when count is not a whole
// terminated string.
bool ucs2ToUtf8(const uint8_t *p, uint32_t count, std::string *out)
{
    if (count < 2 || count % 2 != 0) {
        return false;
    }
    for (uint32_t i = 0; i + 2 <= count; i += 2) {
        uint16_t u = qx::load<uint16_t>(p + i);
        bool last = i + 2 == count;
        if ((u == 0) != last) {
            return false;
        }
        if (u == 0) {
            break;
        }
        if (u < 0x80) {
            *out += static_cast<char>(u);
        } else if (u < 0x800) {
            *out += static_cast<char>(0xC0 | (u >> 6));
            *out += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            *out += static_cast<char>(0xE0 | (u >> 12));
            *out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return true;
}

// One append's outcome against the contract; objSize is the one the
// object held before the call.
void checkAppend(int32_t st, Fenced &obj, uint32_t objSize, uint32_t bufSize, uint32_t offset,
                 const char *source, bool injected, bool fromTable)
{
    FUZZ_CHECK(obj.guardsIntact());
    uint32_t nowSize = qx::load<uint32_t>(obj.data());
    if (st != STATUS_OK) {
        FUZZ_CHECK(nowSize == objSize);
        FUZZ_CHECK(offset == 0xDEADBEEF);
        // The object's bytes stay; bytes past objSize may hold what the
        // support library placed before it refused.
        uint32_t keep = objSize < bufSize ? objSize : bufSize;
        for (uint32_t i = kHeader; i < keep; ++i) {
            FUZZ_CHECK(obj.data()[i] == 0xEE);
        }
        if (objSize > bufSize) {
            FUZZ_CHECK(st == STATUS_BUFFER_TOO_SMALL);
        } else if (injected) {
            FUZZ_CHECK(st == (fromTable ? STATUS_NOT_FOUND : QXSUPT_INJECTED_STATUS));
        } else if (fromTable) {
            FUZZ_CHECK(st == STATUS_NOT_FOUND);
        } else {
            FUZZ_CHECK(st == 0x10F || st == STATUS_BUFFER_TOO_SMALL || st == STATUS_EMPTY_RESULT);
        }
        return;
    }
    FUZZ_CHECK(!injected && objSize <= bufSize);
    FUZZ_CHECK(offset == objSize);
    FUZZ_CHECK(nowSize > objSize + 1 && nowSize <= bufSize);
    std::string back;
    FUZZ_CHECK(ucs2ToUtf8(obj.data() + objSize, nowSize - objSize, &back));
    FUZZ_CHECK(back == source);
    FUZZ_CHECK(obj.untouchedFrom(nowSize));
    for (uint32_t i = kHeader; i < objSize; ++i) {
        FUZZ_CHECK(obj.data()[i] == 0xEE);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    LiveScope live;
    Reader in(data, size);
    uint32_t number = in.u16() % 300;
    uint16_t slack = in.u16();
    uint32_t bufSize = kHeader + in.u16() % 2048;
    uint32_t objField = in.u16();
    uint8_t flags = in.u8();
    const uint8_t *p = nullptr;
    size_t n = in.bytes(65536, &p);
    uint32_t structSize = static_cast<uint32_t>(n - slack % (n + 1));
    uint32_t objSize = (flags & 1) != 0 ? bufSize + 1 + objField
                                        : kHeader + objField % (bufSize - kHeader + 1);
    bool injected = (flags & 2) != 0;

    TailBuffer st(p, structSize);
    const uint8_t *want = modelFind(st.data(), structSize, number);
    const char *got = SMBIOSFindString(st.data(), structSize, number);
    FUZZ_CHECK(reinterpret_cast<const uint8_t *>(got) == want);

    Fenced obj(bufSize, 0xEE);
    qx::store<uint32_t>(obj.data(), objSize);
    uint32_t offset = 0xDEADBEEF;
    if (injected) {
        QXSuptTestFailNth(QXSUPT_FN_UTF8_TO_UCS2, 1);
    }
    int32_t rc = SMBIOSToHOStr(st.data(), structSize, reinterpret_cast<DataObjHeader *>(obj.data()),
                               bufSize, &offset, number);
    if (want == nullptr) {
        FUZZ_CHECK(rc == STATUS_NOT_FOUND);
        FUZZ_CHECK(qx::load<uint32_t>(obj.data()) == objSize && offset == 0xDEADBEEF);
        FUZZ_CHECK(obj.guardsIntact() && obj.untouchedFrom(kHeader));
    } else {
        checkAppend(rc, obj, objSize, bufSize, offset, reinterpret_cast<const char *>(want),
                    injected, false);
    }

    // The same text through the string table.
    std::string text = want != nullptr ? reinterpret_cast<const char *>(want) : "";
    FUZZ_CHECK(QXSuptTestSetString(0x77, 0x99, text.c_str()) == 0);
    Fenced obj2(bufSize, 0xEE);
    qx::store<uint32_t>(obj2.data(), objSize);
    uint32_t offset2 = 0xDEADBEEF;
    QXSuptTestReset();
    if (injected) {
        QXSuptTestFailNth(QXSUPT_FN_STRING_FROM_ID, 1);
    }
    rc = UniDatToHOStr(reinterpret_cast<DataObjHeader *>(obj2.data()), bufSize, &offset2, 0x77,
                       0x99);
    checkAppend(rc, obj2, objSize, bufSize, offset2, text.c_str(), injected, true);
    QXSuptTestSetString(0x77, 0x99, nullptr);
    return 0;
}
