// Strings appended to data objects: the SMBIOS string set scan, and the
// two appends over the support library's conversion and string table.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bytes.h"
#include "popcmn_test_util.h"
#include "qxipcl.h"

namespace qxtest {
namespace {

using namespace std::string_literals;

// Checks how a numbered string is found in an SMBIOS structure and how strings are appended to a
// data object as UCS-2. The helpers build a structure, place it in a block of exact size and
// produce the expected UCS-2 bytes. One group of tests calls SMBIOSFindString directly. The other
// starts from an object that is only a header and appends with SMBIOSToHOStr and UniDatToHOStr,
// which write at the current objSize, hand that value back as the offset and then raise objSize.
// Failed appends must leave the header and the offset as they were, and call counts show which
// check refused them.
constexpr uint8_t kFormattedLen = 5;  // type, length, handle (2), one field

// An SMBIOS structure: the formatted area followed by the string set bytes.
std::vector<uint8_t> smbios(const std::string &set, uint8_t lengthByte = kFormattedLen)
{
    // lengthByte is what the scan takes as the start of the string set. It can be set apart from
    // the real five bytes, so a row can make the structure lie about its own layout.
    const uint8_t formatted[kFormattedLen] = {0x01, lengthByte, 0x34, 0x12, 0x42};
    std::vector<uint8_t> s(kFormattedLen + set.size());
    std::memcpy(s.data(), formatted, kFormattedLen);
    // The copy goes by set.size(), so the NULs inside the set are kept. Callers write the sets as
    // std::string literals with the s suffix for the same reason; a plain literal would end at its
    // first NUL.
    std::memcpy(s.data() + kFormattedLen, set.data(), set.size());
    return s;
}

// The structure copied into a block of exactly structSize bytes.
ExactBuffer placeStruct(const std::vector<uint8_t> &s, uint32_t structSize)
{
    ExactBuffer b(structSize, 0, 0);
    // A structSize below the structure's length cuts it off, and a larger one leaves zeros behind
    // it. The min keeps the copy inside both blocks.
    std::memcpy(b.data(), s.data(), std::min<size_t>(structSize, s.size()));
    return b;
}

// UCS-2 code units in host order, terminator included.
std::vector<uint8_t> ucs2(const std::string &ascii)
{
    std::vector<uint8_t> out((ascii.size() + 1) * 2);
    // Runs one step past the last character, and that extra step stores the terminator. "Ab" gives
    // three units, 6 bytes.
    for (size_t i = 0; i <= ascii.size(); ++i) {
        qx::store<uint16_t>(out.data() + 2 * i, i < ascii.size() ? uint16_t(ascii[i]) : 0);
    }
    return out;
}

class SMBIOSFindStringTest : public SupportCheckedTest {};

TEST_F(SMBIOSFindStringTest, Table)
{
    constexpr uint32_t L = kFormattedLen;
    constexpr int kNone = -1;
    struct Row {
        const char *why;
        std::vector<uint8_t> structure;
        uint32_t size;
        uint32_t number;
        int offset;  // of the string found, kNone for NULL
    };
    // With the formatted area at 0 to 4, 'A' lies at 5, its NUL at 6, 'B' at 7, its NUL at 8 and
    // the closing NUL at 9, which makes the full size L + 5 = 10.
    const std::vector<uint8_t> two = smbios("A\0B\0\0"s);
    // The scan counts NUL-ended strings from the offset in the length byte and is bounded by size
    // alone. It does not stop at the closing NUL, which therefore counts as one more empty string.
    // In the row with length byte 2, string 1 starts at offset 2, inside the formatted area, and
    // ends at the NUL at offset 5.
    const Row rows[] = {
        {"number 0 is no string", two, L + 5, 0, kNone},
        {"first string", two, L + 5, 1, int(L)},
        {"second string", two, L + 5, 2, int(L + 2)},
        {"closing NUL is an empty string", two, L + 5, 3, int(L + 4)},
        {"past the closing NUL", two, L + 5, 4, kNone},
        {"number far above the count", two, L + 5, 200, kNone},
        {"no strings: first is the first NUL", smbios("\0\0"s), L + 2, 1, int(L)},
        {"no strings: second is the closing NUL", smbios("\0\0"s), L + 2, 2, int(L + 1)},
        {"no strings: third is none", smbios("\0\0"s), L + 2, 3, kNone},
        {"size equal to the formatted area", two, L, 1, kNone},
        {"size inside the formatted area", two, L - 1, 1, kNone},
        {"size 2: only the header bytes", two, 2, 1, kNone},
        {"size 1: the length byte lies outside", two, 1, 1, kNone},
        {"size 0", two, 0, 1, kNone},
        {"length byte equal to the size", smbios("A\0\0"s, L + 3), L + 3, 1, kNone},
        {"length byte far past the size", smbios("A\0\0"s, 200), L + 3, 1, kNone},
        {"size cuts the second string: first still found", two, L + 3, 1, int(L)},
        {"size cuts the second string: not found", two, L + 3, 2, kNone},
        {"unterminated set: string running into the size", smbios("A\0BC"s), L + 4, 2, kNone},
        {"unterminated first string", smbios("AB"s), L + 2, 1, kNone},
        {"size past the closing NUL: scan goes on", smbios("A\0\0C\0"s), L + 5, 3, int(L + 3)},
        {"string set starting early (length byte 2)", smbios("\0\0"s, 2), L + 2, 1, 2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        // For sizes 0 and 1 the block ends before the length byte at offset 1, so the size has to
        // be tested before that byte is read.
        ExactBuffer s = placeStruct(row.structure, row.size);
        const char *found = SMBIOSFindString(s.data(), row.size, row.number);
        if (row.offset == kNone) {
            EXPECT_EQ(found, nullptr);
        } else {
            // Compares addresses, not text: the result must point into the structure that was
            // passed in.
            EXPECT_EQ(found, reinterpret_cast<const char *>(s.data()) + row.offset);
        }
    }
}

// String numbers go up to 255, although the scan could reach further strings in a larger set. The
// test holds the limit from both sides and checks that larger numbers are not cut down to eight
// bits.
TEST_F(SMBIOSFindStringTest, NumbersStopAt255)
{
    // 300 strings "0", "1", ... "299".
    std::string set;
    std::vector<size_t> starts;
    for (int i = 0; i < 300; ++i) {
        // starts[i] is the offset of string number i + 1, since numbers begin at 1 and the index
        // at 0. Number 255 is therefore starts[254], whose text is "254".
        starts.push_back(kFormattedLen + set.size());
        set += std::to_string(i) + '\0';
    }
    set += '\0';
    std::vector<uint8_t> st = smbios(set);
    ExactBuffer s = placeStruct(st, uint32_t(st.size()));
    const char *base = reinterpret_cast<const char *>(s.data());
    const uint32_t size = uint32_t(st.size());

    EXPECT_EQ(SMBIOSFindString(s.data(), size, 1), base + starts[0]);
    EXPECT_EQ(SMBIOSFindString(s.data(), size, 255), base + starts[254]);
    EXPECT_STREQ(SMBIOSFindString(s.data(), size, 255), "254");
    EXPECT_EQ(SMBIOSFindString(s.data(), size, 256), nullptr) << "exists, but not numberable";
    // 257 cut to eight bits would be 1, and 256 would be 0.
    EXPECT_EQ(SMBIOSFindString(s.data(), size, 257), nullptr) << "must not wrap to string 1";
    EXPECT_EQ(SMBIOSFindString(s.data(), size, 0xFFFFFFFFu), nullptr);
}

// A data object in an exact block at an odd address: a header with
// objSize 16, the rest of the buffer filled.  A bare header is the
// smallest objSize the appends accept, so every append from the fixture's
// start checks that boundary.
class AppendTest : public SupportCheckedTest {
protected:
    static constexpr uint32_t kBufSize = 96;
    static constexpr uint32_t kStartSize = 16;
    // The boundary rows use kStartSize - 1 as one byte short of the header, which holds only while
    // the two sizes agree.
    static_assert(kStartSize == sizeof(DataObjHeader));
    static constexpr uint32_t kOffsetUnset = 0xDEADBEEF;

    AppendTest() : buf_(kBufSize, 1, 0xCC)
    {
        // Only the header is cleared. The bytes behind it keep the 0xCC fill, so text that was not
        // written cannot pass for zeros.
        std::memset(buf_.data(), 0, kStartSize);
        setObjSize(kStartSize);
    }

    DataObjHeader *obj() { return objectAt<DataObjHeader>(buf_.data()); }
    // objSize is the first field of the header. It goes through qx::load and qx::store because the
    // object starts at an odd address, where a direct uint32_t access would be misaligned.
    uint32_t objSize() { return qx::load<uint32_t>(buf_.data()); }
    void setObjSize(uint32_t v) { qx::store<uint32_t>(buf_.data(), v); }
    std::vector<uint8_t> at(uint32_t offset, size_t n)
    {
        return std::vector<uint8_t>(buf_.data() + offset, buf_.data() + offset + n);
    }

    ExactBuffer buf_;
    uint32_t offset_ = kOffsetUnset;
};

// Follows objSize through four appends: 16, then 22 after "Ab" (6 bytes), 30 after "xyz" (8), 64
// after the table string (17 units, 34 bytes) and 66 after the empty string (2). Each offset must
// equal the objSize before its append, with no padding between strings.
TEST_F(AppendTest, ConsecutiveAppendsPackStringsBackToBack)
{
    // String 1 is "Ab", string 2 is "xyz", and number 3 falls on the closing NUL.
    std::vector<uint8_t> st = smbios("Ab\0xyz\0\0"s);
    ExactBuffer s = placeStruct(st, uint32_t(st.size()));
    const uint32_t size = uint32_t(st.size());

    // The first append starts from a bare header (objSize 16).
    ASSERT_EQ(SMBIOSToHOStr(s.data(), size, obj(), kBufSize, &offset_, 1), STATUS_OK);
    EXPECT_EQ(offset_, kStartSize);
    EXPECT_EQ(objSize(), kStartSize + 6);
    EXPECT_EQ(at(kStartSize, 6), ucs2("Ab"));

    ASSERT_EQ(SMBIOSToHOStr(s.data(), size, obj(), kBufSize, &offset_, 2), STATUS_OK);
    EXPECT_EQ(offset_, kStartSize + 6);
    EXPECT_EQ(objSize(), kStartSize + 6 + 8);
    EXPECT_EQ(at(kStartSize + 6, 8), ucs2("xyz"));

    ASSERT_EQ(UniDatToHOStr(obj(), kBufSize, &offset_, 0, 4), STATUS_OK);  // built-in string 4
    EXPECT_EQ(offset_, kStartSize + 14);
    EXPECT_EQ(objSize(), kStartSize + 14 + 34);
    EXPECT_EQ(at(kStartSize + 14, 34), ucs2("System Event Log"));

    // The empty string at the closing NUL converts to its terminator alone.
    ASSERT_EQ(SMBIOSToHOStr(s.data(), size, obj(), kBufSize, &offset_, 3), STATUS_OK);
    EXPECT_EQ(offset_, kStartSize + 48);
    EXPECT_EQ(objSize(), kStartSize + 50);
    EXPECT_EQ(at(kStartSize + 48, 2), ucs2(""));
}

TEST_F(AppendTest, SMBIOSFailuresLeaveObjectAndOffsetAlone)
{
    struct Row {
        const char *why;
        std::string set;
        uint32_t number;
        uint32_t objSizeIn;
        // The size told to the append, which may be smaller than the real block of kBufSize bytes.
        uint32_t bufSize;
        bool injectFailure;
        int32_t rc;
        // Calls that reached the converter: 0 means the append's own checks refused, 1 means the
        // status came from the conversion.
        uint32_t conversions;
    };
    // The rows fix the order of the checks: the string search first, then objSize against the
    // header size, then objSize against the buffer size, then the conversion. Missing string 3
    // with objSize 0 gives STATUS_NOT_FOUND, and objSize 8 with buffer size 4 gives
    // STATUS_INVALID_VALUE. An objSize equal to the buffer size is not refused by the append
    // itself; the converter gets 0 free bytes and reports the lack of room.
    const Row rows[] = {
        {"no such string", "Ab\0\0"s, 3, kStartSize, kBufSize, false, STATUS_NOT_FOUND, 0},
        {"string number 0", "Ab\0\0"s, 0, kStartSize, kBufSize, false, STATUS_NOT_FOUND, 0},
        {"unterminated string never reaches the converter", "Ab"s, 1, kStartSize, kBufSize, false,
         STATUS_NOT_FOUND, 0},
        {"objSize 0 would write over the header: refused", "Ab\0\0"s, 1, 0, kBufSize, false,
         STATUS_INVALID_VALUE, 0},
        {"objSize 15, one byte short of the header: refused", "Ab\0\0"s, 1, kStartSize - 1,
         kBufSize, false, STATUS_INVALID_VALUE, 0},
        {"objSize below the header refused before the buffer size", "Ab\0\0"s, 1, 8, 4, false,
         STATUS_INVALID_VALUE, 0},
        {"missing string is found missing before objSize is read", "Ab\0\0"s, 3, 0, kBufSize,
         false, STATUS_NOT_FOUND, 0},
        {"objSize above the buffer size is refused", "Ab\0\0"s, 1, kBufSize, kBufSize - 1, false,
         STATUS_BUFFER_TOO_SMALL, 0},
        {"objSize far above the buffer size", "Ab\0\0"s, 1, 0xFFFFFFF0u, kBufSize, false,
         STATUS_BUFFER_TOO_SMALL, 0},
        {"no free space: the converter's status", "Ab\0\0"s, 1, kBufSize, kBufSize, false,
         STATUS_BUFFER_TOO_SMALL, 1},
        {"one byte short: the converter's status", "Ab\0\0"s, 1, kBufSize - 5, kBufSize, false,
         STATUS_BUFFER_TOO_SMALL, 1},
        {"invalid UTF-8: the converter's status", "A\xFF\0\0"s, 1, kStartSize, kBufSize, false,
         STATUS_BAD_PARAMETER, 1},
        {"failed conversion: its status unchanged", "Ab\0\0"s, 1, kStartSize, kBufSize, true,
         QXSUPT_INJECTED_STATUS, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        QXSuptTestReset();
        std::vector<uint8_t> st = smbios(row.set);
        ExactBuffer s = placeStruct(st, uint32_t(st.size()));
        setObjSize(row.objSizeIn);
        offset_ = kOffsetUnset;
        // Taken after the row's objSize is stored, so the comparison below also proves that
        // objSize did not change.
        std::vector<uint8_t> header = at(0, kStartSize);
        if (row.injectFailure) {
            // Armed after the row's reset, for the one conversion an append makes.
            QXSuptTestFailNth(QXSUPT_FN_UTF8_TO_UCS2, 1);
        }
        EXPECT_EQ(SMBIOSToHOStr(s.data(), uint32_t(st.size()), obj(), row.bufSize, &offset_,
                                row.number),
                  row.rc);
        EXPECT_EQ(QXSuptTestCalls(QXSUPT_FN_UTF8_TO_UCS2), row.conversions);
        // Only the header is compared. The free space behind objSize is handed to the converter,
        // and the test makes no claim about it after a failure.
        EXPECT_EQ(at(0, kStartSize), header);
        EXPECT_EQ(offset_, kOffsetUnset);
    }
}

TEST_F(AppendTest, ExactFitIsAccepted)
{
    std::vector<uint8_t> st = smbios("Ab\0\0"s);
    ExactBuffer s = placeStruct(st, uint32_t(st.size()));
    // "Ab" takes 6 bytes, so it fills 90 to 95 and objSize ends equal to the buffer size. The
    // failure table has the neighbouring case with 5 bytes free.
    setObjSize(kBufSize - 6);
    ASSERT_EQ(SMBIOSToHOStr(s.data(), uint32_t(st.size()), obj(), kBufSize, &offset_, 1), STATUS_OK);
    EXPECT_EQ(offset_, kBufSize - 6);
    EXPECT_EQ(objSize(), kBufSize);
    EXPECT_EQ(at(kBufSize - 6, 6), ucs2("Ab"));
}

TEST_F(AppendTest, StringTableLookup)
{
    // Stored once ahead of the loop, although each row calls QXSuptTestReset: the rows with lookup
    // value 7 need the string to outlast that reset.
    ASSERT_EQ(QXSuptTestSetString(7, 3, "Seven"), 0);
    struct Row {
        const char *why;
        uint32_t lookup;
        uint32_t id;
        uint32_t objSizeIn;
        uint32_t bufSize;
        bool injectFailure;
        int32_t rc;
        std::string text;  // appended on STATUS_OK
        uint32_t lookups;
    };
    // A failed lookup is reported as STATUS_NOT_FOUND whatever its cause, while SMBIOSToHOStr
    // passes the converter's status on. "Seven" takes 12 bytes, so it fits at objSize 84, but at
    // 85 only 11 bytes are left and the result is the same as for a missing string. The objSize
    // checks come before the lookup, as the count of 0 shows.
    const Row rows[] = {
        {"built-in table, objSize 16 (a bare header)", 0, 3, kStartSize, kBufSize, false,
         STATUS_OK, "Main System Chassis", 1},
        {"the lookup value selects the table", 7, 3, kStartSize, kBufSize, false, STATUS_OK, "Seven", 1},
        {"exact fit", 7, 3, kBufSize - 12, kBufSize, false, STATUS_OK, "Seven", 1},
        {"no such string", 0, 999, kStartSize, kBufSize, false, STATUS_NOT_FOUND, "", 1},
        {"no such table", 8, 3, kStartSize, kBufSize, false, STATUS_NOT_FOUND, "", 1},
        {"does not fit: not found", 7, 3, kBufSize - 11, kBufSize, false, STATUS_NOT_FOUND, "", 1},
        {"failed lookup: not found", 0, 3, kStartSize, kBufSize, true, STATUS_NOT_FOUND, "", 1},
        {"objSize above the buffer size is refused", 0, 3, kBufSize + 1, kBufSize, false,
         STATUS_BUFFER_TOO_SMALL, "", 0},
        {"objSize 0 would write over the header: refused", 0, 3, 0, kBufSize, false,
         STATUS_INVALID_VALUE, "", 0},
        {"objSize 15, one byte short of the header: refused", 0, 3, kStartSize - 1, kBufSize,
         false, STATUS_INVALID_VALUE, "", 0},
        {"objSize below the header refused before the buffer size", 0, 3, 8, 4, false,
         STATUS_INVALID_VALUE, "", 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        QXSuptTestReset();
        setObjSize(row.objSizeIn);
        offset_ = kOffsetUnset;
        std::vector<uint8_t> header = at(0, kStartSize);
        if (row.injectFailure) {
            QXSuptTestFailNth(QXSUPT_FN_STRING_FROM_ID, 1);
        }
        EXPECT_EQ(UniDatToHOStr(obj(), row.bufSize, &offset_, row.lookup, row.id), row.rc);
        EXPECT_EQ(QXSuptTestCalls(QXSUPT_FN_STRING_FROM_ID), row.lookups);
        if (row.rc == STATUS_OK) {
            std::vector<uint8_t> want = ucs2(row.text);
            EXPECT_EQ(offset_, row.objSizeIn);
            EXPECT_EQ(objSize(), row.objSizeIn + want.size());
            EXPECT_EQ(at(row.objSizeIn, want.size()), want);
        } else {
            EXPECT_EQ(at(0, kStartSize), header);
            EXPECT_EQ(offset_, kOffsetUnset);
        }
    }
    // The string outlasts the per-row reset, so it is withdrawn here rather than left for later
    // tests.
    QXSuptTestSetString(7, 3, nullptr);
}

}  // namespace
}  // namespace qxtest
