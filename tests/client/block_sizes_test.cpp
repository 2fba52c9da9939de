// The exact size of every block each operation asks of the support
// library, in the order asked: the request, the list, the value copies,
// the stand-alone TLV, the single-space block, the registry entry, and the
// size each text is handed to the escaper with.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "client_support.h"

namespace qxtest {
namespace {

using Sizes = std::vector<uint32_t>;

// Checks the sizes recorded by the support library's test hooks against a table. Each row sets up
// what it needs, resets the record, runs one operation and cleans up; the loop then reads the
// record for three functions through this helper, which numbers calls from 1 and keeps their
// order. An empty list therefore means that the function was not called at all, while a 0 in a
// list is a call that asked for 0 bytes. The rows share one RecordingDM, so each must detach and
// free what it made, and the fixture checks at the end that no block is left.
Sizes sizesAsked(QXSuptFn fn)
{
    Sizes sizes;
    for (uint32_t n = 1; n <= QXSuptTestCalls(fn); ++n) {
        sizes.push_back(QXSuptTestSizeAsked(fn, n));
    }
    return sizes;
}

// A SLEH of ID "AB12" holding one item of tag 2 with this value.
std::vector<uint8_t> recordWith(const std::string &value)
{
    std::vector<uint8_t> rec(64, 0);
    EXPECT_EQ(RVLOGSUPTCreateEvent("AB12", nullptr, nullptr, rec.data(), 64), STATUS_OK);
    EXPECT_EQ(RVLOGSUPTAddTLVToSLEH(rec.data(), 64, 2, static_cast<uint16_t>(value.size()),
                                    value.data()),
              STATUS_OK);
    return rec;
}

// A PrefixedEvent with this message-ID field (9 bytes) and no items.
std::vector<uint8_t> prefixedWith(const char (&id)[10])
{
    std::vector<uint8_t> rec(24, 0);
    // The record's length, 24, goes at offset 12. The ID fills offsets 15 to 23, right up to the
    // end, which leaves no room for items.
    qx::store<uint16_t>(&rec[12], 24);
    std::memcpy(&rec[15], id, 9);
    return rec;
}

class BlockSizesTest : public ClientTest {
protected:
    void TearDown() override
    {
        // Checked before the base class tears down, so that its clean-up cannot hide a block that
        // a row left behind.
        EXPECT_EQ(dm.liveBlocks(), 0u);
        ClientTest::TearDown();
    }
    RecordingDM dm;
};

TEST_F(BlockSizesTest, EachOperationAsksForExactlyWhatItNeeds)
{
    struct Row {
        const char *why;
        // Sets up, calls QXSuptTestReset(), then runs the operation and
        // releases what it made.
        std::function<void(RecordingDM &)> run;
        // The order counts as well as the sizes, since whole vectors are compared.
        Sizes alloc;    // SMAllocMem
        Sizes escape;   // SMXGEscapeXMLUTF8Str, the size on entry
        Sizes entries;  // SMSLListEntryAlloc
    };
    const Row rows[] = {
        {"a TLV list is one block of 512",
         [](RecordingDM &) {
             TLVList *list = nullptr;
             QXSuptTestReset();
             EXPECT_EQ(RVLOGSUPTCreateTLVList(&list), STATUS_OK);
             RVLOGSUPTFreeTLVList(list);
         },
         {512}, {}, {}},
        {"a stand-alone TLV is 3 + its value",
         [](RecordingDM &) {
             TLV *tlv = nullptr;
             QXSuptTestReset();
             // Three bytes of header and the five of "hello" make 8; the text's terminator is not
             // part of the value.
             EXPECT_EQ(RVLOGSUPTCreateTLV(4, 5, "hello", &tlv), STATUS_OK);
             RVLOGSUPTFreeTLV(tlv);
         },
         {8}, {}, {}},
        {"a stand-alone TLV of the longest value",
         [](RecordingDM &) {
             // 65535 is the longest length that 16 bits can hold. With the header the block is
             // 65538 bytes, which no longer fits in 16 bits, so the sum has to be made in a wider
             // type.
             std::vector<uint8_t> value(65535, 'v');
             TLV *tlv = nullptr;
             QXSuptTestReset();
             EXPECT_EQ(RVLOGSUPTCreateTLV(4, 65535, value.data(), &tlv), STATUS_OK);
             RVLOGSUPTFreeTLV(tlv);
         },
         {65538}, {}, {}},
        {"a SLEH value copy is the value's length",
         [](RecordingDM &) {
             // Built before the reset, because making the record calls the support functions too
             // and must not be counted.
             std::vector<uint8_t> rec = recordWith("value");
             void *copy = nullptr;
             uint32_t len = 0;
             QXSuptTestReset();
             EXPECT_EQ(RVLOGSUPTGetTagValueFromSLEH(rec.data(), 2, &copy, &len), STATUS_OK);
             RVLOGSUPTFreeValue(copy);
         },
         {5}, {}, {}},
        {"an empty value asks for 0 bytes",
         [](RecordingDM &) {
             // The copy of an empty value still goes through the allocator, so the expected list
             // is {0} and not an empty one.
             std::vector<uint8_t> rec = recordWith("");
             void *copy = nullptr;
             uint32_t len = 0;
             QXSuptTestReset();
             EXPECT_EQ(RVLOGSUPTGetTagValueFromSLEH(rec.data(), 2, &copy, &len), STATUS_OK);
             RVLOGSUPTFreeValue(copy);
         },
         {0}, {}, {}},
        {"a prefixed ID copy is the ID and its terminator",
         [](RecordingDM &) {
             // The literal is four letters and five nulls, which with its own terminator fits the
             // char[10] parameter. The copy stops at the first null: 4 + 1 = 5.
             std::vector<uint8_t> rec = prefixedWith("ABCD\0\0\0\0\0");
             void *copy = nullptr;
             uint32_t len = 0;
             QXSuptTestReset();
             EXPECT_EQ(RVLOGSUPTGetValueFromTag(rec.data(), 1, &copy, &len), STATUS_OK);
             RVLOGSUPTFreeValue(copy);
         },
         {5}, {}, {}},
        {"an unterminated prefixed ID copy is its nine bytes and a terminator",
         [](RecordingDM &) {
             // All nine bytes of the field are letters, so the length must be bounded by the field
             // and not found by looking for a null; 9 + 1 = 10.
             std::vector<uint8_t> rec = prefixedWith("ABCDEFGHI");
             void *copy = nullptr;
             uint32_t len = 0;
             QXSuptTestReset();
             EXPECT_EQ(RVLOGSUPTGetValueFromTag(rec.data(), 1, &copy, &len), STATUS_OK);
             RVLOGSUPTFreeValue(copy);
         },
         {10}, {}, {}},
        {"an event's text goes to the escaper with its terminator, nothing allocated",
         [](RecordingDM &) {
             uint8_t rec[64];
             QXSuptTestReset();
             // "a<b" and its terminator are 4 bytes. This is the size on entry, before escaping
             // makes the text longer.
             EXPECT_EQ(RVLOGSUPTCreateEvent("AB12", "a<b", nullptr, rec, sizeof rec), STATUS_OK);
         },
         {}, {4}, {}},
        {"message arguments: escaped texts, and a 4-byte block per single space",
         [](RecordingDM &) {
             char ab[] = "ab", empty[] = "";
             // The null and the empty argument each end up as a single space, hence two blocks of
             // 4. Only "ab" (3 with its terminator) and the empty text (1) reach the escaper; null
             // has no text to hand over.
             char *args[] = {ab, nullptr, empty};
             uint8_t buf[32];
             uint32_t size = sizeof buf;
             QXSuptTestReset();
             EXPECT_EQ(RVLOGSUPTBuildMsgArgsBuffer(args, 3, buf, &size), STATUS_OK);
         },
         {4, 4}, {3, 1}, {}},
        {"an agent's submission: one request of 512",
         [](RecordingDM &d) {
             // Attached before the reset, so the list entry that an attach allocates stays out of
             // this row. A failed assertion leaves only the lambda, and the loop still compares
             // the sizes.
             ASSERT_EQ(QXIPCLAttach(d.entry()), 1u);
             serveEventLog(d, {7});
             QXSuptTestReset();
             EXPECT_EQ(QXIPCLSubmitEvent("AB12", "text", nullptr), STATUS_OK);
             QXIPCLDetach(d.entry());
         },
         {512}, {5}, {}},
        {"a populator's submission: one request of 512",
         [](RecordingDM &d) {
             PopDPDMDAttach(d.entry());
             serveEventLog(d, {7});
             QXSuptTestReset();
             // There is no text here, so the escaper is not called and only the request is
             // allocated.
             EXPECT_EQ(RVLOGCMNSubmitEvent("AB12", nullptr, nullptr), STATUS_OK);
             PopDPDMDDetach();
         },
         {512}, {}, {}},
        {"printf-style without a list: the argument, the list, then the request",
         [](RecordingDM &d) {
             ASSERT_EQ(QXIPCLAttach(d.entry()), 1u);
             serveEventLog(d, {7});
             QXSuptTestReset();
             // The argument "-12" and the text "hi!" are both three characters and a terminator,
             // so both escaper sizes are 4. The two blocks of 512 are the list made for the
             // argument and the request.
             EXPECT_EQ(QXIPCLSubmitEventPrintfStyle("AB12", "hi!", nullptr, "%d", -12), STATUS_OK);
             QXIPCLDetach(d.entry());
         },
         {512, 512}, {4, 4}, {}},
        {"an attach: one entry holding one pointer",
         [](RecordingDM &d) {
             // Here the reset comes before the attach, because the attach itself is what is
             // measured. The entry holds a pointer, so its expected size follows the platform, for
             // example 8 bytes on a 64-bit one.
             QXSuptTestReset();
             ASSERT_EQ(QXIPCLAttach(d.entry()), 1u);
             QXIPCLDetach(d.entry());
         },
         {}, {}, {static_cast<uint32_t>(sizeof(void *))}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        // The record is read after the row has cleaned up. Releasing does not disturb it, because
        // the three functions compared below allocate or escape and none of them frees.
        row.run(dm);
        EXPECT_EQ(sizesAsked(QXSUPT_FN_ALLOC_MEM), row.alloc);
        EXPECT_EQ(sizesAsked(QXSUPT_FN_ESCAPE), row.escape);
        EXPECT_EQ(sizesAsked(QXSUPT_FN_LIST_ENTRY_ALLOC), row.entries);
    }
}

}  // namespace
}  // namespace qxtest
