// Stand-alone TLVs and TLV lists: layout in host byte order, capacity,
// refusals that leave things unchanged, failed allocations.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"

namespace qxtest {
namespace {

// The counters are read through qx::load, as the 16-bit lengths in the item area are, so the tests
// do not depend on how the fields are aligned.
uint32_t listCount(const TLVList *l) { return qx::load<uint32_t>(l->itemCount); }
uint32_t listUsed(const TLVList *l) { return qx::load<uint32_t>(l->usedBytes); }

// Each test gets its own empty list. The base SetUp runs before the list is created and the base
// TearDown after it is freed, so the list's block is allocated and released between the two and
// counts as the one block above blocksBefore_.
class TLVListTest : public SupportCheckedTest {
protected:
    void SetUp() override
    {
        SupportCheckedTest::SetUp();
        ASSERT_EQ(RVLOGSUPTCreateTLVList(&list_), STATUS_OK);
        // A fatal failure here skips the test body, but gtest still runs TearDown. It may then
        // pass a null list_ to the free function, which has to accept it.
        ASSERT_NE(list_, nullptr);
    }
    void TearDown() override
    {
        RVLOGSUPTFreeTLVList(list_);
        SupportCheckedTest::TearDown();
    }
    std::vector<uint8_t> snapshot() const { return listSnapshot(list_); }
    TLVList *list_ = nullptr;
};

TEST_F(TLVListTest, NewListIsEmpty)
{
    EXPECT_EQ(listCount(list_), 0u);
    EXPECT_EQ(listUsed(list_), 0u);
    EXPECT_EQ(QXSuptTestLiveBlocks(), blocksBefore_ + 1);
}

TEST_F(TLVListTest, ItemsPackedBackToBackAtUnalignedOffsets)
{
    ASSERT_EQ(RVLOGSUPTAddTLVToList(2, 1, "x", list_), STATUS_OK);
    ASSERT_EQ(RVLOGSUPTAddTLVToList(7, 2, "yz", list_), STATUS_OK);
    // An empty item still needs a non-null value pointer, since the list add refuses null whatever
    // the length.
    const uint8_t none = 0;
    ASSERT_EQ(RVLOGSUPTAddTLVToList(1, 0, &none, list_), STATUS_OK);
    // A length of 300 needs both bytes of the length field. Cut to its low byte it would read back
    // as 44.
    std::vector<uint8_t> big(300, 'q');
    ASSERT_EQ(RVLOGSUPTAddTLVToList(6, 300, big.data(), list_), STATUS_OK);

    EXPECT_EQ(listCount(list_), 4u);
    // An item costs three bytes of header, one for the tag and two for the length, plus its value:
    // 1+3, 2+3, 0+3 and 300+3, which is 315 in total.
    EXPECT_EQ(listUsed(list_), 4u + 5u + 3u + 303u);
    const uint8_t *items = list_->items;
    // The second item's length field starts at offset 5 of the item area.
    EXPECT_EQ(items[4], 7);
    EXPECT_EQ(qx::load<uint16_t>(items + 5), 2u);
    // Start offsets are running sums of the item sizes with no padding between: 0, 0+4=4, 4+5=9,
    // 9+3=12.
    ItemView a = itemAt(items), b = itemAt(items + 4), c = itemAt(items + 9),
             d = itemAt(items + 12);
    EXPECT_EQ(a.tag, 2);
    EXPECT_EQ(a.value, "x");
    EXPECT_EQ(b.value, "yz");
    EXPECT_EQ(c.tag, 1);
    EXPECT_EQ(c.length, 0u);
    EXPECT_EQ(d.tag, 6);
    EXPECT_EQ(d.length, 300u);
    EXPECT_EQ(d.value, std::string(300, 'q'));
}

TEST_F(TLVListTest, CapacityIs504BytesOfItems)
{
    std::vector<uint8_t> value(502, 'v');
    std::vector<uint8_t> before = snapshot();
    // 502 value bytes plus the 3-byte header make 505, one more than the item area holds. 501
    // below gives exactly 504.
    EXPECT_EQ(RVLOGSUPTAddTLVToList(2, 502, value.data(), list_), STATUS_TLV_LIST_FULL);
    EXPECT_EQ(snapshot(), before);

    ASSERT_EQ(RVLOGSUPTAddTLVToList(2, 501, value.data(), list_), STATUS_OK);
    EXPECT_EQ(listUsed(list_), 504u);
    EXPECT_EQ(listCount(list_), 1u);
    before = snapshot();
    // Even a zero-length item needs three header bytes, and none are left. The pointer is valid
    // here, so the refusal can come only from the capacity.
    EXPECT_EQ(RVLOGSUPTAddTLVToList(3, 0, value.data(), list_), STATUS_TLV_LIST_FULL);
    EXPECT_EQ(snapshot(), before);
}

TEST_F(TLVListTest, FillsExactlyAfterEarlierItems)
{
    std::vector<uint8_t> value(500, 'v');
    ASSERT_EQ(RVLOGSUPTAddTLVToList(4, 10, value.data(), list_), STATUS_OK);  // 13 used
    // With 13 bytes used, 491 remain. 489+3=492 is refused and 488+3=491 fits. The second add also
    // shows that the refused one consumed nothing.
    EXPECT_EQ(RVLOGSUPTAddTLVToList(4, 489, value.data(), list_), STATUS_TLV_LIST_FULL);
    EXPECT_EQ(RVLOGSUPTAddTLVToList(4, 488, value.data(), list_), STATUS_OK);
    EXPECT_EQ(listUsed(list_), 504u);
    EXPECT_EQ(listCount(list_), 2u);
}

TEST_F(TLVListTest, DamagedUsedCountIsFullNotAWrite)
{
    // A used count that cannot come from the adds must not move the write
    // position out of the block, even where 32 bits would wrap.
    qx::store<uint32_t>(list_->usedBytes, 0xFFFFFFFEu);
    std::vector<uint8_t> before = snapshot();
    EXPECT_EQ(RVLOGSUPTAddTLVToList(2, 1, "x", list_), STATUS_TLV_LIST_FULL);
    EXPECT_EQ(snapshot(), before);
}

TEST_F(TLVListTest, RefusalsLeaveTheListUnchanged)
{
    // The list starts with one item, so a refusal that cleared or overwrote existing content would
    // show in the snapshot.
    ASSERT_EQ(RVLOGSUPTAddTLVToList(5, 3, "abc", list_), STATUS_OK);
    struct Case {
        uint8_t tag;
        const void *value;
        TLVList *list;
        int32_t want;
        const char *why;
    } cases[] = {
        {2, nullptr, list_, STATUS_BAD_PARAMETER, "the list add needs a value"},
        {2, "x", nullptr, STATUS_BAD_PARAMETER, "no list"},
        {0, "x", list_, STATUS_INVALID_VALUE, "tag 0"},
        {8, "x", list_, STATUS_INVALID_VALUE, "tag 8"},
        {0xFF, "x", list_, STATUS_INVALID_VALUE, "tag 255"},
    };
    std::vector<uint8_t> before = snapshot();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(RVLOGSUPTAddTLVToList(c.tag, 1, c.value, c.list), c.want);
        EXPECT_EQ(snapshot(), before);
    }
}

class TLVCreateTest : public SupportCheckedTest {};

TEST_F(TLVCreateTest, CreateListFailures)
{
    EXPECT_EQ(RVLOGSUPTCreateTLVList(nullptr), STATUS_BAD_PARAMETER);
    TLVList sentinel;
    // The pointer starts non-null, so the null seen after the failed allocation must have been
    // stored by the call.
    TLVList *list = &sentinel;
    QXSuptTestFailNth(QXSUPT_FN_ALLOC_MEM, 1);
    EXPECT_EQ(RVLOGSUPTCreateTLVList(&list), STATUS_NO_MEMORY);
    EXPECT_EQ(list, nullptr);
}

TEST_F(TLVCreateTest, StandAloneTLVHoldsOneItem)
{
    TLV *tlv = nullptr;
    ASSERT_EQ(RVLOGSUPTCreateTLV(4, 5, "hello", &tlv), STATUS_OK);
    ASSERT_NE(tlv, nullptr);
    // A stand-alone TLV has the same packed layout as an item in a list, so the same reader works
    // on both.
    ItemView item = itemAt(reinterpret_cast<const uint8_t *>(tlv));
    EXPECT_EQ(item.tag, 4);
    EXPECT_EQ(item.length, 5u);
    EXPECT_EQ(item.value, "hello");
    EXPECT_EQ(tlv->tag, 4);
    EXPECT_EQ(qx::load<uint16_t>(tlv->length), 5u);
    RVLOGSUPTFreeTLV(tlv);

    const uint8_t none = 0;
    ASSERT_EQ(RVLOGSUPTCreateTLV(7, 0, &none, &tlv), STATUS_OK);
    EXPECT_EQ(itemAt(reinterpret_cast<const uint8_t *>(tlv)).length, 0u);
    RVLOGSUPTFreeTLV(tlv);
    // Both free functions must accept null. There is no result to compare, so the check is that
    // the calls return.
    RVLOGSUPTFreeTLV(nullptr);
    RVLOGSUPTFreeTLVList(nullptr);
}

TEST_F(TLVCreateTest, StandAloneTLVFailures)
{
    TLV sentinel = {};
    struct Case {
        uint8_t tag;
        const void *value;
        // Tells whether the call gets an address to store the result in. The table cannot hold
        // that address itself, because the loop makes a new pointer for each row.
        bool place;
        int32_t want;
        const char *why;
    } cases[] = {
        {2, nullptr, true, STATUS_BAD_PARAMETER, "no value"},
        {2, "x", false, STATUS_BAD_PARAMETER, "no place to store"},
        {0, "x", true, STATUS_INVALID_VALUE, "tag 0"},
        {8, "x", true, STATUS_INVALID_VALUE, "tag 8"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // Refused arguments leave the caller's pointer alone, unlike a failed allocation, which
        // sets it to null as the end of this test shows.
        TLV *tlv = &sentinel;
        EXPECT_EQ(RVLOGSUPTCreateTLV(c.tag, 1, c.value, c.place ? &tlv : nullptr), c.want);
        EXPECT_EQ(tlv, &sentinel) << "the place is left untouched";
    }

    TLV *tlv = &sentinel;
    QXSuptTestFailNth(QXSUPT_FN_ALLOC_MEM, 1);
    EXPECT_EQ(RVLOGSUPTCreateTLV(2, 1, "x", &tlv), STATUS_NO_MEMORY);
    EXPECT_EQ(tlv, nullptr);
}

}  // namespace
}  // namespace qxtest
