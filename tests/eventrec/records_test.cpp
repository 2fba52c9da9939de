// Event records: the SLEH built by RVLOGSUPTCreateEvent, the record adds,
// the searches of both record forms, and records handed in from outside
// whose counts and lengths do not hold together.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"
#include "guarded_bytes.h"

namespace qxtest {
namespace {

// Filler laid over the buffer before a call. A byte that still reads 0xAA afterwards counts as not
// written, which is how the tests see writes outside a record.
constexpr uint8_t kFill = 0xAA;

// The offsets are spelled out here instead of taken from a library type, so the tests check the
// byte layout itself: for a SLEH the total length is at 8, the count at 10, the ID at 11 to 19 and
// the first item at 20.
uint32_t totalOf(const uint8_t *rec) { return qx::load<uint16_t>(rec + 8); }
uint32_t countOf(const uint8_t *rec) { return rec[10]; }
// In the prefixed form the same fields sit four bytes further on: length at 12, count at 14, ID at
// 15 to 23 and the first item at 24.
uint32_t prefixedLengthOf(const uint8_t *rec) { return qx::load<uint16_t>(rec + 12); }
uint32_t prefixedCountOf(const uint8_t *rec) { return rec[14]; }

// Gives each test a filled buffer larger than most of the maximum sizes passed to the library. A
// write beyond the maximum then lands in filler, where untouchedFrom sees it.
class RecordTest : public SupportCheckedTest {
protected:
    // Runs before each test. Tests that loop over a case table must refill the buffer themselves,
    // or one case's record would be taken for a stray write of the next.
    void SetUp() override
    {
        SupportCheckedTest::SetUp();
        buf_.assign(1024, kFill);
    }
    // Fetched anew at each use, because assigning to buf_ may move its storage. A pointer kept
    // from before a larger assign, such as the one to 70000 bytes, would dangle.
    uint8_t *rec() { return buf_.data(); }
    // Checks up to the end of buf_, not up to the maximum given to the call. With a maximum of 500
    // in a buffer of 1024, the last 524 bytes are checked as well.
    bool untouchedFrom(size_t from) const
    {
        for (size_t i = from; i < buf_.size(); ++i) {
            if (buf_[i] != kFill) {
                return false;
            }
        }
        return true;
    }
    // A SLEH holding only its header, ID "AB12".
    void emptyRecord(uint32_t maxSize = 1024)
    {
        // A failed ASSERT leaves this helper but not the test that called it, so the test's later
        // expectations still run and may fail too.
        ASSERT_EQ(RVLOGSUPTCreateEvent("AB12", nullptr, nullptr, rec(), maxSize), STATUS_OK);
    }
    std::vector<uint8_t> buf_;
};

// ---- RVLOGSUPTCreateEvent ---------------------------------------------

TEST_F(RecordTest, HeaderOnlyRecord)
{
    // The clock is read on both sides of the call, so the stamp is held to a range and a second
    // that ticks over during the call does no harm.
    uint32_t before = nowSeconds();
    ASSERT_EQ(RVLOGSUPTCreateEvent("ABC12", nullptr, nullptr, rec(), 500), STATUS_OK);
    uint32_t after = nowSeconds();

    EXPECT_EQ(qx::load<uint32_t>(rec()), 0u);
    uint32_t stamp = qx::load<uint32_t>(rec() + 4);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    EXPECT_EQ(totalOf(rec()), 20u);
    EXPECT_EQ(countOf(rec()), 0u);
    // Five characters and four zeros. The zeros matter: they show that the rest of the nine-byte
    // field is cleared and does not keep the 0xAA filler.
    const uint8_t id[9] = {'A', 'B', 'C', '1', '2', 0, 0, 0, 0};
    EXPECT_EQ(memcmp(rec() + 11, id, sizeof id), 0);
    EXPECT_TRUE(untouchedFrom(20));
}

TEST_F(RecordTest, EightCharacterIdFillsTheFieldWithItsTerminator)
{
    // Eight characters and the terminator take bytes 11 to 19, so the record is exactly 20 bytes.
    // The maximum of 20 also shows that a header with no room to spare is accepted.
    ASSERT_EQ(RVLOGSUPTCreateEvent("ABCD1234", nullptr, nullptr, rec(), 20), STATUS_OK);
    EXPECT_EQ(memcmp(rec() + 11, "ABCD1234", 9), 0);
    EXPECT_TRUE(untouchedFrom(20));
}

TEST_F(RecordTest, RefusalsLeaveTheBufferUntouched)
{
    struct Case {
        const char *id;
        std::string text;
        // Keeps a null text apart from an empty one. False passes a null pointer, and the text
        // column is then ignored.
        bool hasText;
        bool hasRecord;
        uint32_t maxSize;
        int32_t want;
        const char *why;
    } cases[] = {
        {nullptr, "", false, true, 500, STATUS_BAD_PARAMETER, "no message ID"},
        {"AB12", "", false, false, 500, STATUS_BAD_PARAMETER, "no record"},
        {"1AB", "", false, true, 500, STATUS_MSGID_MALFORMED, "malformed ID"},
        {"ABCDEFGHI", "", false, true, 500, STATUS_MSGID_TOO_LONG, "ID of nine letters"},
        {"AB\t1", "", false, true, 500, STATUS_BAD_PARAMETER, "ID not printable"},
        {"AB12", std::string(256, 't'), true, true, 500, STATUS_INVALID_VALUE, "text of 256"},
        {"AB12", "tab\there", true, true, 500, STATUS_BAD_PARAMETER, "text not printable"},
        {"AB12", "", false, true, 19, STATUS_BUFFER_TOO_SMALL, "maximum below the header"},
        {"AB12", "x", true, true, 0, STATUS_BUFFER_TOO_SMALL, "maximum of 0"},
        {"1AB", "", false, true, 0, STATUS_MSGID_MALFORMED, "the checks come before the size"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // A row with two things wrong fixes the order of the checks: "1AB" with a maximum of 0
        // must report the malformed ID, not the small buffer.
        EXPECT_EQ(RVLOGSUPTCreateEvent(c.id, c.hasText ? c.text.c_str() : nullptr, nullptr,
                                       c.hasRecord ? rec() : nullptr, c.maxSize),
                  c.want);
        // Counted from byte 0, so a refused call may not write even part of the header.
        EXPECT_TRUE(untouchedFrom(0));
    }
    // Covers the whole table. The row with text "x" and a maximum of 0 has a good ID and good
    // text, so the size of the header must be checked before any escaping starts.
    EXPECT_EQ(QXSuptTestCalls(QXSUPT_FN_ESCAPE), 0u);
}

TEST_F(RecordTest, ListCopiedOnlyWhenItFits)
{
    // An item takes 3 bytes beyond its value, so 477 value bytes use 480 and the record comes to
    // 500. With 478 it would be 501, and the list is dropped whole while the call still returns
    // STATUS_OK.
    struct Case {
        size_t valueLength;
        bool copied;
        const char *why;
    } cases[] = {
        {477, true, "480 used bytes: 20 + 480 is the maximum of 500"},
        {478, false, "481 used bytes: left out without error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        buf_.assign(1024, kFill);
        ListHolder list;
        list.add(4, std::string(c.valueLength, 'v'));
        ASSERT_EQ(RVLOGSUPTCreateEvent("AB12", nullptr, list.get(), rec(), 500), STATUS_OK);
        if (c.copied) {
            EXPECT_EQ(totalOf(rec()), 500u);
            EXPECT_EQ(countOf(rec()), 1u);
            // The list already holds its items in the record's packed form, so the 480 bytes must
            // appear unchanged right after the header.
            EXPECT_EQ(memcmp(rec() + 20, list.get()->items, 480), 0);
            EXPECT_TRUE(untouchedFrom(500));
        } else {
            EXPECT_EQ(totalOf(rec()), 20u);
            EXPECT_EQ(countOf(rec()), 0u);
            EXPECT_TRUE(untouchedFrom(20));
        }
    }
}

// Lists whose counters the list add cannot produce are left out, and the
// copy never reads past the list's 512 bytes (they end at an unreadable
// page here).  The bytes after the items laid out below hold 0x03, which
// reads as an item of tag 3 and 771 value bytes.
TEST_F(RecordTest, ListWithUnusableCountersIsLeftOut)
{
    struct Case {
        // The record keeps its count in one byte, so 256 could not be stored and would read back
        // as 0.
        uint32_t count;
        // 0xFFFFFFF0 plus the header's 20 is 4 in 32-bit arithmetic. A check on that sum alone
        // would find it well below the maximum of 1024, so the used bytes have to be bounded
        // before they are added.
        uint32_t used;
        std::vector<uint16_t> valueLengths;  // items laid out from the start
        bool copied;
        const char *why;
    } cases[] = {
        {0, 10, {7}, false, "count 0: ignored whatever its used bytes"},
        {1, 505, {}, false, "more used bytes than the item area"},
        {1, 0xFFFFFFF0u, {}, false, "used bytes that wrap a 32-bit sum"},
        {256, 10, {}, false, "more items than a record counts"},
        {1, 10, {7}, true, "one item filling the used bytes: copied"},
        {2, 10, {7}, false, "a count of 2 with one item in the used bytes"},
        {1, 10, {3}, false, "bytes left over after the counted items"},
        {1, 10, {8}, false, "an item running past the used bytes"},
        {1, 2, {}, false, "used bytes shorter than one item's header"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        buf_.assign(1024, kFill);
        GuardedBytes block(sizeof(TLVList), 0x03);
        ASSERT_TRUE(block.ok());
        TLVList *list = reinterpret_cast<TLVList *>(block.data());
        qx::store<uint32_t>(list->itemCount, c.count);
        qx::store<uint32_t>(list->usedBytes, c.used);
        size_t at = 0;
        // Each entry lays down a tag, a two-byte length and a value that keeps the 0x03 filler. A
        // value length of 7 ends at 10, matching used bytes of 10; 3 ends at 6 and leaves 4 over;
        // 8 ends at 11, one past.
        for (uint16_t len : c.valueLengths) {
            list->items[at] = 2;
            qx::store<uint16_t>(list->items + at + 1, len);
            at += 3u + len;
        }
        // Success is expected in the refused rows too. The caller learns that a list was left out
        // from the record's count and length, not from the status.
        ASSERT_EQ(RVLOGSUPTCreateEvent("AB12", nullptr, list, rec(), 1024), STATUS_OK);
        if (c.copied) {
            EXPECT_EQ(totalOf(rec()), 20u + c.used);
            EXPECT_EQ(countOf(rec()), c.count);
            EXPECT_EQ(memcmp(rec() + 20, list->items, c.used), 0);
            EXPECT_TRUE(untouchedFrom(20 + c.used));
        } else {
            EXPECT_EQ(totalOf(rec()), 20u);
            EXPECT_EQ(countOf(rec()), 0u);
            EXPECT_TRUE(untouchedFrom(20));
        }
    }
}

// A list whose used bytes run past its 504-byte item area, with items that
// fill them exactly (the list's block is larger here, so a copy would read
// only bytes that exist): no list add makes such a list, and it is left
// out rather than copied with the bytes past its item area.
TEST_F(RecordTest, ListUsingMoreThanItsItemAreaIsLeftOut)
{
    // 505 is the first size past the item area. Even 512 would make a record of 532 bytes, far
    // below the maximum of 1024, so the record's size cannot be the reason the list is left out.
    for (uint32_t used : {505u, 512u}) {
        SCOPED_TRACE(used);
        buf_.assign(1024, kFill);
        std::vector<uint8_t> block(sizeof(TLVList) + 16, 0x41);
        TLVList *list = reinterpret_cast<TLVList *>(block.data());
        qx::store<uint32_t>(list->itemCount, 1);
        qx::store<uint32_t>(list->usedBytes, used);
        list->items[0] = 2;
        // Makes the single item end exactly at the used bytes, for example 3 + 502 = 505. The
        // count and the item lengths then agree, and the item area's size is the one thing
        // exceeded.
        qx::store<uint16_t>(list->items + 1, static_cast<uint16_t>(used - 3));
        ASSERT_EQ(RVLOGSUPTCreateEvent("AB12", nullptr, list, rec(), 1024), STATUS_OK);
        EXPECT_EQ(totalOf(rec()), 20u);
        EXPECT_EQ(countOf(rec()), 0u);
        EXPECT_TRUE(untouchedFrom(20));
    }
}

TEST_F(RecordTest, ListItemsThenEscapedTextItem)
{
    ListHolder list;
    list.add(2, "one").add(5, "xy");
    // The text item follows the list's items. "a<b" becomes the six characters a&lt;b and keeps
    // its terminator, so its value is 7 bytes and the item 10.
    ASSERT_EQ(RVLOGSUPTCreateEvent("AB12", "a<b", list.get(), rec(), 500), STATUS_OK);
    EXPECT_EQ(countOf(rec()), 3u);
    EXPECT_EQ(totalOf(rec()), 20u + 6u + 5u + 3u + 7u);
    // The starts follow from the sizes: 20, then 20 + 6 = 26, then 26 + 5 = 31, and the text
    // item's 10 bytes end the record at 41.
    ItemView a = itemAt(rec() + 20), b = itemAt(rec() + 26), text = itemAt(rec() + 31);
    EXPECT_EQ(a.tag, 2);
    EXPECT_EQ(a.value, "one");
    EXPECT_EQ(b.tag, 5);
    EXPECT_EQ(b.value, "xy");
    EXPECT_EQ(text.tag, 3);
    EXPECT_EQ(text.length, 7u);
    // The length of 7 takes in the literal's own terminator, which belongs to the stored value.
    // Without it the string would stop at six characters and not match.
    EXPECT_EQ(text.value, std::string("a&lt;b", 7));
    EXPECT_TRUE(untouchedFrom(41));
}

TEST_F(RecordTest, EmptyTextIsATerminatorOnly)
{
    // An empty text still yields an item, while a null text yields none. Its value is the
    // terminator alone, so the record is 20 + 3 + 1 = 24 bytes.
    ASSERT_EQ(RVLOGSUPTCreateEvent("AB12", "", nullptr, rec(), 500), STATUS_OK);
    ItemView text = itemAt(rec() + 20);
    EXPECT_EQ(text.tag, 3);
    EXPECT_EQ(text.length, 1u);
    EXPECT_EQ(text.value, std::string(1, '\0'));
    EXPECT_EQ(totalOf(rec()), 24u);
}

TEST_F(RecordTest, TextItemAtAndOverTheMaximum)
{
    ListHolder list;
    list.add(2, "one");  // 6 bytes
    // "abc" needs 20 + 6 + 3 + 4 = 33 bytes.
    ASSERT_EQ(RVLOGSUPTCreateEvent("AB12", "abc", list.get(), rec(), 32), STATUS_BUFFER_TOO_SMALL);
    // The header and list are written before the text item's size is tested, so a refusal still
    // leaves a record whose length and count agree. Unlike a list that does not fit, a text that
    // does not fit is reported as an error.
    EXPECT_EQ(totalOf(rec()), 26u) << "header and list items stay, no text item";
    EXPECT_EQ(countOf(rec()), 1u);
    EXPECT_EQ(memcmp(rec() + 11, "AB12", 5), 0);
    EXPECT_TRUE(untouchedFrom(26));

    // The refused call left 26 bytes of record behind, so the buffer is refilled before the same
    // text is tried with one byte more.
    buf_.assign(1024, kFill);
    ASSERT_EQ(RVLOGSUPTCreateEvent("AB12", "abc", list.get(), rec(), 33), STATUS_OK);
    EXPECT_EQ(totalOf(rec()), 33u);
    EXPECT_TRUE(untouchedFrom(33));
}

TEST_F(RecordTest, EscaperFailureKeepsHeaderAndList)
{
    ListHolder list;
    list.add(2, "one");
    // Makes the first escape call fail. By then the header and list are in place, so the caller
    // gets an error status together with a readable record of 20 + 6 bytes.
    QXSuptTestFailNth(QXSUPT_FN_ESCAPE, 1);
    EXPECT_EQ(RVLOGSUPTCreateEvent("AB12", "abc", list.get(), rec(), 500), STATUS_FAILED);
    EXPECT_EQ(totalOf(rec()), 26u);
    EXPECT_EQ(countOf(rec()), 1u);
    EXPECT_TRUE(untouchedFrom(26));
}

// ---- RVLOGSUPTAddTLVToSLEH and RVLOGSUPTAddEventTLV -----------------

TEST_F(RecordTest, AddPacksItemsInHostOrder)
{
    emptyRecord();
    // 0x0102 is 258, a length whose two bytes differ, so a swapped byte order would show in the
    // record.
    std::string big(0x0102, 'b');
    ASSERT_EQ(RVLOGSUPTAddTLVToSLEH(rec(), 1024, 4, 1, "z"), STATUS_OK);
    ASSERT_EQ(RVLOGSUPTAddTLVToSLEH(rec(), 1024, 6, 0x0102, big.data()), STATUS_OK);
    EXPECT_EQ(countOf(rec()), 2u);
    EXPECT_EQ(totalOf(rec()), 20u + 4u + 3u + 0x0102u);
    // The second item's length field is at offset 25: unaligned.
    const uint8_t hi = 0x01, lo = 0x02;
    // The first item takes bytes 20 to 23 and the second one's tag is at 24, so its length lies at
    // 25 and 26. The bytes are compared one by one, because reading them back with a host-order
    // load would not show how they are laid out.
    if constexpr (std::endian::native == std::endian::big) {
        EXPECT_EQ(rec()[25], hi);
        EXPECT_EQ(rec()[26], lo);
    } else {
        EXPECT_EQ(rec()[25], lo);
        EXPECT_EQ(rec()[26], hi);
    }
    EXPECT_EQ(itemAt(rec() + 20).value, "z");
    EXPECT_EQ(itemAt(rec() + 24).value, big);
    EXPECT_TRUE(untouchedFrom(totalOf(rec())));
}

// An item's value is copied whatever its length and whatever the
// alignment of the record and of the value: a record at each offset of a
// word and a value at each other, lengths from 0 past several blocks of
// words, every byte of the value in place and nothing written after it.
TEST_F(RecordTest, AddCopiesEveryLengthAtEveryAlignment)
{
    // The longest read starts at offset 3 and takes 64 bytes, ending at 67, inside the 72 held
    // here.
    std::vector<uint8_t> source(64 + 8);
    for (size_t i = 0; i < source.size(); ++i) {
        // The step of 7 is odd, so no value repeats within 256 bytes. A copy that is shifted or
        // takes a block twice therefore cannot match the source.
        source[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    for (size_t recAt = 0; recAt < 8; ++recAt) {
        for (size_t valueAt = 0; valueAt < 4; ++valueAt) {
            for (uint16_t len = 0; len <= 64; ++len) {
                SCOPED_TRACE("record at " + std::to_string(recAt) + ", value at " +
                             std::to_string(valueAt) + ", length " + std::to_string(len));
                buf_.assign(1024, kFill);
                // Moves the whole record within the buffer, so its header fields and the value's
                // target take every offset modulo 8. The furthest start plus the maximum of 512
                // still ends well inside the 1024 bytes.
                uint8_t *r = rec() + recAt;
                ASSERT_EQ(RVLOGSUPTCreateEvent("AB12", nullptr, nullptr, r, 512), STATUS_OK);
                ASSERT_EQ(RVLOGSUPTAddTLVToSLEH(r, 512, 5, len, source.data() + valueAt),
                          STATUS_OK);
                ASSERT_EQ(totalOf(r), 23u + len);
                // A value starts 23 bytes into the record: 20 of header and 3 of item header. For
                // length 0 nothing is compared, and the total above is the check.
                EXPECT_EQ(0, memcmp(r + 23, source.data() + valueAt, len));
                // untouchedFrom counts from the start of the buffer, not of the record, so the
                // record's own offset has to be added.
                ASSERT_TRUE(untouchedFrom(recAt + 23 + len));
            }
        }
    }
}

TEST_F(RecordTest, AddAcceptsAnyTagAndCountsAMissingValue)
{
    emptyRecord();
    // The add puts no limit on tags. The searches refuse tags 0 and 8, so these items can be
    // stored but not looked up.
    ASSERT_EQ(RVLOGSUPTAddTLVToSLEH(rec(), 1024, 0, 1, "a"), STATUS_OK);
    ASSERT_EQ(RVLOGSUPTAddTLVToSLEH(rec(), 1024, 8, 1, "b"), STATUS_OK);
    // With a null value the add still writes the tag and length and counts the 4 bytes, but copies
    // nothing. A caller who does this has to fill the value bytes afterwards.
    ASSERT_EQ(RVLOGSUPTAddTLVToSLEH(rec(), 1024, 0xFF, 4, nullptr), STATUS_OK);
    EXPECT_EQ(rec()[20], 0);
    EXPECT_EQ(rec()[24], 8);
    ItemView noValue = itemAt(rec() + 28);
    EXPECT_EQ(noValue.tag, 0xFF);
    EXPECT_EQ(noValue.length, 4u);
    EXPECT_EQ(noValue.value, std::string(4, static_cast<char>(kFill)))
        << "value bytes left as they were";
    // 20 for the header, 4 for each one-byte item, and 3 + 4 for the item without a value.
    EXPECT_EQ(totalOf(rec()), 35u);
    EXPECT_EQ(countOf(rec()), 3u);
}

TEST_F(RecordTest, AddAtTheMaximumAndOneByteOver)
{
    emptyRecord(100);
    // Serves twice: as the picture of the record that a refused add must leave alone, and as a
    // source long enough for the 78 value bytes.
    std::vector<uint8_t> before(buf_);
    // 20 + 3 + 78 = 101.
    EXPECT_EQ(RVLOGSUPTAddTLVToSLEH(rec(), 100, 2, 78, before.data()), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(buf_, before);
    // 20 + 3 + 77 is exactly 100, so the maximum itself is allowed.
    EXPECT_EQ(RVLOGSUPTAddTLVToSLEH(rec(), 100, 2, 77, before.data()), STATUS_OK);
    EXPECT_EQ(totalOf(rec()), 100u);
    EXPECT_TRUE(untouchedFrom(100));
    // A null record gives STATUS_NO_MEMORY here, whereas RVLOGSUPTCreateEvent answers
    // STATUS_BAD_PARAMETER for one.
    EXPECT_EQ(RVLOGSUPTAddTLVToSLEH(nullptr, 100, 2, 1, "x"), STATUS_NO_MEMORY);
}

TEST_F(RecordTest, RecordNeverExceeds65535Bytes)
{
    // Both the buffer and the maximum lie above 65535, so the 16-bit length field becomes the
    // limit instead of the caller's maximum.
    buf_.assign(70000, kFill);
    emptyRecord(70000);
    // 20 + 3 + 65513 is 65536, which a 16-bit field would store as 0. One byte less gives 65535,
    // the largest total it can hold.
    std::vector<uint8_t> value(65513, 'v');
    std::vector<uint8_t> before(buf_);
    EXPECT_EQ(RVLOGSUPTAddTLVToSLEH(rec(), 70000, 2, 65513, value.data()), STATUS_BUFFER_TOO_SMALL)
        << "a total of 65536 does not fit the length field";
    EXPECT_EQ(buf_, before);
    ASSERT_EQ(RVLOGSUPTAddTLVToSLEH(rec(), 70000, 2, 65512, value.data()), STATUS_OK);
    EXPECT_EQ(totalOf(rec()), 65535u);
    before = buf_;
    // Even an empty item needs 3 bytes, so a record that is already at 65535 takes nothing more.
    EXPECT_EQ(RVLOGSUPTAddTLVToSLEH(rec(), 70000, 2, 0, value.data()), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(buf_, before);
}

TEST_F(RecordTest, PrefixedAddUsesItsOwnFields)
{
    // Builds the prefixed record by hand, with a different value in each of its first 12 bytes. A
    // SLEH's length and count would lie at 8 and 10, inside this stretch, so an add that used the
    // wrong form's offsets would change it.
    for (size_t i = 0; i < 12; ++i) {
        rec()[i] = static_cast<uint8_t>(0x10 + i);
    }
    // A length of 24 means a header with no items yet, so the first add must write at offset 24.
    qx::store<uint16_t>(rec() + 12, 24);
    rec()[14] = 0;
    memcpy(rec() + 15, "XY9\0\0\0\0\0\0", 9);
    std::vector<uint8_t> head(rec(), rec() + 12);

    ASSERT_EQ(RVLOGSUPTAddEventTLV(rec(), 100, 2, 3, "abc"), STATUS_OK);
    ASSERT_EQ(RVLOGSUPTAddEventTLV(rec(), 100, 9, 1, "d"), STATUS_OK);
    // 24 + 6 + 4: a three-byte and a one-byte value, each with its item header.
    EXPECT_EQ(prefixedLengthOf(rec()), 34u);
    EXPECT_EQ(prefixedCountOf(rec()), 2u);
    EXPECT_EQ(itemAt(rec() + 24).value, "abc");
    EXPECT_EQ(itemAt(rec() + 30).tag, 9);
    EXPECT_EQ(std::vector<uint8_t>(rec(), rec() + 12), head) << "prefix and opaque bytes untouched";
    EXPECT_EQ(memcmp(rec() + 15, "XY9", 4), 0);

    std::vector<uint8_t> before(buf_);
    // The record stands at 34 and the item needs 4 bytes, so 37 is one too few and 38 just enough.
    EXPECT_EQ(RVLOGSUPTAddEventTLV(rec(), 37, 2, 1, "e"), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(buf_, before);
    EXPECT_EQ(RVLOGSUPTAddEventTLV(rec(), 38, 2, 1, "e"), STATUS_OK);
    EXPECT_EQ(RVLOGSUPTAddEventTLV(nullptr, 100, 2, 1, "x"), STATUS_NO_MEMORY);
}

TEST_F(RecordTest, CountNeverWrapsPast255)
{
    // Both adds share one signature, so a single loop can drive them. The table holds what
    // differs: where the length and count lie and where the items begin.
    struct Case {
        int32_t (*add)(void *, uint32_t, uint8_t, uint16_t, const void *);
        uint32_t countAt;
        uint32_t lengthAt;
        uint16_t headerSize;
        const char *why;
    } cases[] = {
        {RVLOGSUPTAddTLVToSLEH, 10, 8, 20, "SLEH"},
        {RVLOGSUPTAddEventTLV, 14, 12, 24, "PrefixedEvent"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        buf_.assign(1024, kFill);
        qx::store<uint16_t>(rec() + c.lengthAt, c.headerSize);
        rec()[c.countAt] = 0;
        // Empty items keep the record small: 255 of them take 765 bytes, giving 785 for a SLEH and
        // 789 for the prefixed form. The next would still fit in 1024, so the full count byte
        // alone makes the add refuse.
        for (int i = 0; i < 255; ++i) {
            ASSERT_EQ(c.add(rec(), 1024, 2, 0, "x"), STATUS_OK);
        }
        EXPECT_EQ(rec()[c.countAt], 255);
        std::vector<uint8_t> before(buf_);
        EXPECT_EQ(c.add(rec(), 1024, 2, 0, "x"), STATUS_BUFFER_TOO_SMALL);
        EXPECT_EQ(buf_, before);
    }
}

// Both record adds refuse what would not leave a sound record, and leave
// the record as it was.  Each record holds only its header and the length
// field given; the adds' own arguments are otherwise ordinary.
TEST_F(RecordTest, AddRefusalsLeaveTheRecordUnchanged)
{
    using AddFn = int32_t (*)(void *, uint32_t, uint8_t, uint16_t, const void *);
    // Describes one record form by its add, the offsets of its length and count fields, and its
    // header size, which is also the smallest length the add accepts.
    struct Form {
        AddFn add;
        uint32_t lengthAt;
        uint32_t countAt;
        uint16_t header;
    };
    const Form sleh{RVLOGSUPTAddTLVToSLEH, 8, 10, 20};
    const Form prefixed{RVLOGSUPTAddEventTLV, 12, 14, 24};
    struct Case {
        const Form &form;
        // Lengths below the header are refused even when the item would fit: 19 with an empty
        // value would end at 22, well within 100, but would start inside the ID field.
        uint16_t length;  // the record's length field
        uint8_t count;
        // The row with length 65533 gives a maximum of 70000 although the buffer has 1024 bytes.
        // The add must refuse on the sum 65533 + 3 = 65536 before it writes anything.
        uint32_t maxSize;
        uint16_t valueLength;
        int32_t want;
        const char *why;
    } cases[] = {
        {sleh, 0, 0, 100, 1, STATUS_INVALID_VALUE, "SLEH: length 0 would overwrite the prefix word"},
        {sleh, 4, 0, 100, 1, STATUS_INVALID_VALUE, "SLEH: length 4 would overwrite the time"},
        {sleh, 11, 0, 100, 1, STATUS_INVALID_VALUE, "SLEH: length 11 would overwrite the ID"},
        {sleh, 19, 3, 100, 1, STATUS_INVALID_VALUE, "SLEH: one byte below the header"},
        {sleh, 19, 0, 100, 0, STATUS_INVALID_VALUE, "SLEH: below the header, empty value"},
        {sleh, 20, 0, 23, 1, STATUS_BUFFER_TOO_SMALL, "SLEH: one byte over the maximum"},
        {sleh, 65533, 0, 70000, 0, STATUS_BUFFER_TOO_SMALL, "SLEH: over 65535"},
        {sleh, 21, 255, 100, 1, STATUS_BUFFER_TOO_SMALL, "SLEH: the count is full"},
        {sleh, 30, 0, 20, 1, STATUS_BUFFER_TOO_SMALL, "SLEH: length already past the maximum"},
        {prefixed, 0, 0, 100, 1, STATUS_INVALID_VALUE,
         "prefixed: length 0 would overwrite the prefix"},
        {prefixed, 12, 0, 100, 1, STATUS_INVALID_VALUE,
         "prefixed: length 12 would overwrite the length field"},
        {prefixed, 20, 0, 100, 1, STATUS_INVALID_VALUE,
         "prefixed: a SLEH's header size is still inside this header"},
        {prefixed, 23, 0, 100, 0, STATUS_INVALID_VALUE, "prefixed: one byte below the header"},
        {prefixed, 24, 0, 27, 1, STATUS_BUFFER_TOO_SMALL, "prefixed: one byte over the maximum"},
        {prefixed, 25, 255, 100, 1, STATUS_BUFFER_TOO_SMALL, "prefixed: the count is full"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        buf_.assign(1024, kFill);
        // The other header bytes keep the filler. The outcome expected here rests on the length,
        // the count and the arguments, not on the ID or the time.
        qx::store<uint16_t>(rec() + c.form.lengthAt, c.length);
        rec()[c.form.countAt] = c.count;
        std::vector<uint8_t> before(buf_);
        EXPECT_EQ(c.form.add(rec(), c.maxSize, 2, c.valueLength, "v"), c.want);
        EXPECT_EQ(buf_, before);
    }
    // The smallest sound length of each form takes an item.
    for (const Form *f : {&sleh, &prefixed}) {
        SCOPED_TRACE(f->header);
        buf_.assign(1024, kFill);
        qx::store<uint16_t>(rec() + f->lengthAt, f->header);
        rec()[f->countAt] = 0;
        ASSERT_EQ(f->add(rec(), 100, 2, 1, "v"), STATUS_OK);
        // One item with a one-byte value adds 4, so the lengths become 24 for the SLEH and 28 for
        // the prefixed form.
        EXPECT_EQ(qx::load<uint16_t>(rec() + f->lengthAt), f->header + 4);
        EXPECT_EQ(itemAt(rec() + f->header).value, "v");
    }
}

// ---- Searches ----------------------------------------------------------

using SearchFn = int32_t (*)(const void *, uint8_t, void **, uint32_t *);

// Adds the two outcomes a search is held to: a copy that the caller owns and must release, or a
// status with both outputs left as they were.
class SearchTest : public RecordTest {
protected:
    // Expects a value copy equal to want, then releases it.
    void expectValue(SearchFn search, const void *record, uint8_t tag, const std::string &want)
    {
        void *value = nullptr;
        // A value that no expected length equals, so a search that returned success without
        // storing a length would be caught.
        uint32_t len = 0xDEAD;
        ASSERT_EQ(search(record, tag, &value, &len), STATUS_OK);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(len, want.size());
        // Built from the pointer and the length, because a value may hold zero bytes or have no
        // terminator.
        EXPECT_EQ(std::string(static_cast<const char *>(value), len), want);
        // The copy is a block of its own, to be released by the caller. A failed ASSERT above
        // returns early and skips this.
        RVLOGSUPTFreeValue(value);
    }
    // Expects status with nothing stored.
    void expectRefused(SearchFn search, const void *record, uint8_t tag, int32_t status)
    {
        // The address of a member is neither null nor a block a search could return, so a stored
        // null can be told from an output left alone.
        void *value = &sentinel_;
        uint32_t len = 0xDEAD;
        EXPECT_EQ(search(record, tag, &value, &len), status);
        EXPECT_EQ(value, &sentinel_);
        EXPECT_EQ(len, 0xDEADu);
    }
    int sentinel_ = 0;
};

TEST_F(SearchTest, FirstItemWithTheTag)
{
    ListHolder list;
    // Two items share tag 2 with an unlike item between them. The search has to stop at the first
    // match and cannot be used to reach the second.
    list.add(2, "first").add(5, "x").add(2, "second");
    ASSERT_EQ(RVLOGSUPTCreateEvent("AB12", "t&t", list.get(), rec(), 500), STATUS_OK);
    expectValue(RVLOGSUPTGetTagValueFromSLEH, rec(), 2, "first");
    expectValue(RVLOGSUPTGetTagValueFromSLEH, rec(), 5, "x");
    // The search returns the text as it is stored: t&amp;t is seven characters, and the terminator
    // makes eight.
    expectValue(RVLOGSUPTGetTagValueFromSLEH, rec(), 3, std::string("t&amp;t", 8));
    expectRefused(RVLOGSUPTGetTagValueFromSLEH, rec(), 4, STATUS_TAG_NOT_FOUND);
}

TEST_F(SearchTest, SLEHTagOneIsAnItemLikeAnyOther)
{
    emptyRecord();
    // The record has the ID "AB12" in its header, yet tag 1 is not found. In a SLEH the search
    // looks at the items alone, while the prefixed form answers tag 1 from its header.
    expectRefused(RVLOGSUPTGetTagValueFromSLEH, rec(), 1, STATUS_TAG_NOT_FOUND);
    ASSERT_EQ(RVLOGSUPTAddTLVToSLEH(rec(), 1024, 1, 3, "ZZ9"), STATUS_OK);
    expectValue(RVLOGSUPTGetTagValueFromSLEH, rec(), 1, "ZZ9");
}

TEST_F(SearchTest, ZeroLengthValueFollowsTheAllocator)
{
    emptyRecord();
    ASSERT_EQ(RVLOGSUPTAddTLVToSLEH(rec(), 1024, 7, 0, nullptr), STATUS_OK);
    // expectValue insists on a non-null pointer, so even an empty value comes back as a block that
    // the caller has to release.
    expectValue(RVLOGSUPTGetTagValueFromSLEH, rec(), 7, "");
}

TEST_F(SearchTest, RefusalsStoreNothing)
{
    emptyRecord();
    ASSERT_EQ(RVLOGSUPTAddTLVToSLEH(rec(), 1024, 2, 1, "v"), STATUS_OK);
    struct Case {
        SearchFn search;
        const char *why;
    } searches[] = {
        {RVLOGSUPTGetTagValueFromSLEH, "SLEH"},
        {RVLOGSUPTGetValueFromTag, "PrefixedEvent"},
    };
    for (const Case &c : searches) {
        SCOPED_TRACE(c.why);
        // Both searches are given the same SLEH. These refusals depend on the arguments, so the
        // record's form does not matter.
        void *value = nullptr;
        uint32_t len = 0;
        EXPECT_EQ(c.search(nullptr, 2, &value, &len), STATUS_BAD_PARAMETER);
        EXPECT_EQ(c.search(rec(), 2, nullptr, &len), STATUS_BAD_PARAMETER);
        EXPECT_EQ(c.search(rec(), 2, &value, nullptr), STATUS_BAD_PARAMETER);
        // Tags 0 and 8 lie just outside 1 to 7 and are refused as invalid, which differs from a
        // tag in that range that no item carries.
        expectRefused(c.search, rec(), 0, STATUS_INVALID_VALUE);
        expectRefused(c.search, rec(), 8, STATUS_INVALID_VALUE);
    }
}

TEST_F(SearchTest, FailedCopyStoresNullAndKeepsTheLength)
{
    emptyRecord();
    ASSERT_EQ(RVLOGSUPTAddTLVToSLEH(rec(), 1024, 2, 1, "v"), STATUS_OK);
    // The SLEH ends at byte 24, so a prefixed record can be built at 100 in the same buffer
    // without touching it.
    memcpy(rec() + 100, "\0\0\0\0\0\0\0\0\0\0\0\0", 12);
    qx::store<uint16_t>(rec() + 112, 24);  // a PrefixedEvent at 100
    rec()[114] = 0;
    memcpy(rec() + 115, "ABCD\0\0\0\0\0", 9);

    struct Case {
        SearchFn search;
        const uint8_t *record;
        uint8_t tag;
        const char *why;
    } cases[] = {
        {RVLOGSUPTGetTagValueFromSLEH, rec(), 2, "SLEH item"},
        {RVLOGSUPTGetValueFromTag, rec() + 100, 1, "prefixed message ID"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        void *value = &sentinel_;
        uint32_t len = 0xDEAD;
        // Armed inside the loop so that each search meets the failure at its own first allocation.
        // The prefixed message ID is copied out as well, so it can fail in the same way as an
        // item.
        QXSuptTestFailNth(QXSUPT_FN_ALLOC_MEM, 1);
        EXPECT_EQ(c.search(c.record, c.tag, &value, &len), STATUS_NO_MEMORY);
        // This differs from a refusal, where the pointer keeps its old value. After
        // STATUS_NO_MEMORY the pointer is null and the length must not be relied on.
        EXPECT_EQ(value, nullptr);
        EXPECT_EQ(len, 0xDEADu);
    }
}

class PrefixedSearchTest : public SearchTest {
protected:
    // A PrefixedEvent at the start of the buffer with the ID given.
    void prefixed(const char (&id)[10])
    {
        // The first 12 bytes are set to a non-zero pattern, so the searches are tried with a
        // prefix that is not blank.
        memset(rec(), 0x77, 12);
        qx::store<uint16_t>(rec() + 12, 24);
        rec()[14] = 0;
        // The array of 10 takes a literal of nine characters, so each ID spells out its zero
        // padding. The literal's own terminator is left behind, since it would land on the first
        // item at offset 24.
        memcpy(rec() + 15, id, 9);
    }
};

TEST_F(PrefixedSearchTest, TagOneIsTheHeaderIdWithItsTerminator)
{
    prefixed("ABCD\0\0\0\0\0");
    expectValue(RVLOGSUPTGetValueFromTag, rec(), 1, std::string("ABCD", 5));
    // An item may carry tag 1 here too, but the header ID still answers the search, so such an
    // item cannot be reached by its tag.
    ASSERT_EQ(RVLOGSUPTAddEventTLV(rec(), 1024, 1, 2, "it"), STATUS_OK);
    expectValue(RVLOGSUPTGetValueFromTag, rec(), 1, std::string("ABCD", 5));
}

TEST_F(PrefixedSearchTest, ItemsWalkedFromOffset24)
{
    prefixed("AB\0\0\0\0\0\0\0");
    expectRefused(RVLOGSUPTGetValueFromTag, rec(), 2, STATUS_TAG_NOT_FOUND);
    // The items begin at 24, 31 and 37. Finding tag 6 takes one step of 3 + 4 bytes over the first
    // item.
    ASSERT_EQ(RVLOGSUPTAddEventTLV(rec(), 1024, 2, 4, "frst"), STATUS_OK);
    ASSERT_EQ(RVLOGSUPTAddEventTLV(rec(), 1024, 6, 3, "arg"), STATUS_OK);
    ASSERT_EQ(RVLOGSUPTAddEventTLV(rec(), 1024, 2, 4, "scnd"), STATUS_OK);
    expectValue(RVLOGSUPTGetValueFromTag, rec(), 2, "frst");
    expectValue(RVLOGSUPTGetValueFromTag, rec(), 6, "arg");
    expectRefused(RVLOGSUPTGetValueFromTag, rec(), 3, STATUS_TAG_NOT_FOUND);
}

TEST_F(PrefixedSearchTest, UnterminatedIdReadsOnlyItsNineBytes)
{
    // The record's 24 bytes end at an unreadable page.
    GuardedBytes record(24, 0);
    ASSERT_TRUE(record.ok());
    qx::store<uint16_t>(record.data() + 12, 24);
    // The letters fill bytes 15 to 23 and leave no room for a zero, so a search that looked for
    // the terminator would run onto the unreadable page at 24.
    memcpy(record.data() + 15, "ABCDEFGHI", 9);
    // Ten bytes are expected, nine letters and a zero. The zero is not in the record, so the
    // search has to supply it.
    expectValue(RVLOGSUPTGetValueFromTag, record.data(), 1, std::string("ABCDEFGHI", 10));
}

// ---- Records handed in from outside ------------------------------------

// Each record's bytes end at an unreadable page, so a walk past its length
// field would fault.
struct UntrustedCase {
    bool prefixedForm;
    std::vector<uint8_t> tags;  // zero-length items, placed at the header's end
    // The count as the record claims it. It is set apart from the number of tags, so the two can
    // disagree.
    uint32_t count;
    int32_t lengthDelta;  // length field = header + 3 * tags.size() + lengthDelta
    uint8_t tag;
    int32_t want;
    const char *value;
    const char *why;
};

TEST_F(SearchTest, WalksStayInsideTheRecord)
{
    const UntrustedCase cases[] = {
        {false, {2}, 5, 0, 4, STATUS_TAG_NOT_FOUND, nullptr,
         "count of 5, one item within the length"},
        {false, {2}, 200, 0, 2, STATUS_OK, "", "an item before the lie is still found"},
        {false, {2, 4}, 2, -1, 4, STATUS_TAG_NOT_FOUND, nullptr,
         "second item header cut by the length"},
        {false, {4, 4}, 1, -20, 4, STATUS_TAG_NOT_FOUND, nullptr,
         "length field below the header"},
        {true, {2}, 3, 0, 5, STATUS_TAG_NOT_FOUND, nullptr,
         "prefixed: count of 3, one item within the length"},
        {true, {5, 5}, 2, -3, 5, STATUS_OK, "", "prefixed: the first item is inside"},
        {false, {2, 4}, 1, 0, 4, STATUS_TAG_NOT_FOUND, nullptr,
         "count of 1: the second item, inside the length, is not looked at"},
        {true, {2, 4}, 1, 0, 4, STATUS_TAG_NOT_FOUND, nullptr,
         "prefixed: count of 1, the second item is not looked at"},
    };
    for (const UntrustedCase &c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<uint8_t> items(3 * c.tags.size());
        for (size_t i = 0; i < c.tags.size(); ++i) {
            items[3 * i] = c.tags[i];
            qx::store<uint16_t>(&items[3 * i + 1], 0);
        }
        size_t header = c.prefixedForm ? 24 : 20;
        // A negative delta shrinks the block too, so the unreadable page begins where the length
        // field says the record ends. Two items in a SLEH with a delta of -1 give 26 - 1 = 25
        // bytes.
        size_t size = header + items.size() + (c.lengthDelta < 0 ? c.lengthDelta : 0);
        // A delta of -20 would leave 6 bytes, less than the fixed header that a search may read,
        // so the block is kept at the header's size.
        GuardedBytes record(size < header ? header : size, 0);
        ASSERT_TRUE(record.ok());
        uint8_t *r = record.data();
        // Copies just the item bytes that fit: 5 of 6 for a delta of -1, which cuts the second
        // item's length field in half, and none when the block is a bare header.
        memcpy(r + header, items.data(), record.size() - header);
        int32_t length = static_cast<int32_t>(header + items.size()) + c.lengthDelta;
        qx::store<uint16_t>(r + (c.prefixedForm ? 12 : 8), static_cast<uint16_t>(length));
        r[c.prefixedForm ? 14 : 10] = static_cast<uint8_t>(c.count);
        SearchFn search = c.prefixedForm ? RVLOGSUPTGetValueFromTag : RVLOGSUPTGetTagValueFromSLEH;
        if (c.want == STATUS_OK) {
            expectValue(search, r, c.tag, c.value);
        } else {
            expectRefused(search, r, c.tag, c.want);
        }
    }
}

TEST_F(SearchTest, ItemRunningPastTheLengthEndsTheWalk)
{
    // The item claims 10 value bytes; only 2 lie within the record.
    GuardedBytes record(20 + 5, 0);
    ASSERT_TRUE(record.ok());
    uint8_t *r = record.data();
    r[20] = 3;
    // The value would end at 20 + 3 + 10 = 33, while the length field says 25.
    qx::store<uint16_t>(r + 21, 10);
    qx::store<uint16_t>(r + 8, 25);
    r[10] = 1;
    // The tag matches, but an item that does not lie wholly inside the record is not returned, not
    // even cut short.
    expectRefused(RVLOGSUPTGetTagValueFromSLEH, r, 3, STATUS_TAG_NOT_FOUND);
}

}  // namespace
}  // namespace qxtest
