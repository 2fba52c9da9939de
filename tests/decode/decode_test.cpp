// The record decoder: records built by the library decoded in the host's
// order and, swapped, in the other one; malformed inputs refused with the
// offset and sentence of their first fault, placed flush against a guard
// page so that a read past their end stops the test; the argument buffer,
// the request log and the status texts.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bytes.h"
#include "decode_fixtures.h"
#include "guarded_bytes.h"
#include "qxdecode.h"
#include "qxipcl.h"

namespace qxtest {
namespace {

// Decoding tests build records with the library, byte-swap or spoil a copy where the case calls
// for it, and compare the decoded fields, or the refusal's offset and exact sentence, with what
// the record layout predicts. orderOf and kOther express byte orders relative to the running host,
// so the same expectations hold on big-endian and little-endian machines. A successful decode is
// paired with the matching free call, while a refused one must leave no storage behind. The tests
// share only constants, so they can run in any order. The status text tests at the end decode
// nothing.
constexpr qxdec_order orderOf(std::endian e)
{
    return e == std::endian::big ? QXDEC_ORDER_BIG : QXDEC_ORDER_LITTLE;
}

// Builds the string from pointer and length because item values are raw bytes: kBinary has a NUL
// in the middle, and the argument buffer has several, so a C-string read would stop early.
std::string valueOf(const qxdec_item &item)
{
    return std::string(reinterpret_cast<const char *>(item.value), item.length);
}

// Copies the strings out, so the vector stays usable after the decoded result is freed. With a
// count of 0 the range is empty and args is not dereferenced.
std::vector<std::string> argsOf(const char *const *args, uint32_t count)
{
    return std::vector<std::string>(args, args + count);
}

// Copies bytes flush against a guard page and decodes them there.
template <typename Out, typename Fn>
int32_t decodeGuarded(const Bytes &b, Fn decode, Out *out, qxdec_error *err)
{
    // The copy has exactly b.size() bytes, so the guard page starts right where the input ends. g
    // is destroyed when this helper returns, yet callers go on to read item values, texts and
    // arguments through out. Those must therefore not depend on the input bytes still being there.
    GuardedBytes g(b.size(), 0);
    // EXPECT is used because gtest's ASSERT macros return without a value and so cannot stand in a
    // function that returns a result.
    EXPECT_TRUE(g.ok());
    // An empty vector's data() may be null, and memcpy must not be given a null pointer even for
    // zero bytes. The decoder is still called then, with a size of 0.
    if (!b.empty()) {
        memcpy(g.data(), b.data(), b.size());
    }
    return decode(g.data(), b.size(), out, err);
}

// ---------------------------------------------------------------------
// Well-formed records in both byte orders
// ---------------------------------------------------------------------

// The host record with the host order and with the host's named order,
// and the swapped record with the other order, all decode alike.
struct OrderCase {
    // Passed to SCOPED_TRACE, so a failure inside the loop names the row it came from.
    const char *why;
    // When true, the test swaps its copy of the host-order bytes before decoding, so order must
    // then name kOther.
    bool swapped;
    qxdec_order order;
};
// On a little-endian host the rows decode unswapped bytes as HOST, unswapped bytes as LITTLE, and
// swapped bytes as BIG. The event, prefixed and request tests all loop over this table and expect
// identical fields from each row.
const OrderCase kOrderCases[] = {
    {"host bytes, host order", false, QXDEC_ORDER_HOST},
    {"host bytes, the host's order named", false, orderOf(std::endian::native)},
    {"bytes of a host of the other order, that order named", true, orderOf(kOther)},
};

// The expectations are written once, outside any branch on c.swapped, so a field the decoder
// forgot to convert fails in the third row only. That points to the conversion rather than to the
// parsing.
TEST(DecodeEvent, LibraryRecordInEitherByteOrder)
{
    const Bytes host = libraryRecord();
    ASSERT_FALSE(host.empty());
    for (const OrderCase &c : kOrderCases) {
        SCOPED_TRACE(c.why);
        Bytes b = host;
        if (c.swapped) {
            // swapSLEH returns false when the items do not end exactly at the record's length.
            // Stopping here keeps a broken fixture from showing up as a decoder fault.
            ASSERT_TRUE(swapSLEH(b));
            // Proves the swap changed the bytes; otherwise the third row would merely repeat the
            // first ones under another name.
            ASSERT_NE(b, host);
        }
        qxdec_event ev;
        qxdec_error err;
        ASSERT_EQ(decodeGuarded(b,
                                [&](const void *p, size_t n, qxdec_event *o, qxdec_error *e) {
                                    return qxdec_decode_event(p, n, c.order, 0, o, e);
                                },
                                &ev, &err),
                  QXDEC_OK)
            << err.message;
        // err was never initialised here, so this also requires the decoder to write an empty
        // message on success instead of leaving the struct untouched.
        EXPECT_STREQ(err.message, "");
        EXPECT_EQ(ev.form, QXDEC_FORM_SLEH);
        EXPECT_EQ(ev.prefix, 0u);
        EXPECT_EQ(ev.word, 0u);
        EXPECT_EQ(ev.time, kTime);
        EXPECT_EQ(ev.length, host.size());
        EXPECT_STREQ(ev.msg_id, kMsgID);
        ASSERT_EQ(ev.item_count, 3u);
        // The list's items in list order, then the text; each offset is
        // that of the item's tag byte.
        EXPECT_EQ(ev.items[0].tag, 2);
        EXPECT_EQ(ev.items[0].offset, 20u);
        EXPECT_EQ(valueOf(ev.items[0]), kBinary);
        EXPECT_EQ(ev.items[1].tag, QX_TAG_MSG_ARGS);
        EXPECT_EQ(ev.items[1].offset, 20u + 3 + kBinary.size());
        // The length is given because the literal holds NULs. The 18 bytes are 7 for the escaped
        // "a<b" with its NUL, 2 for the blank that stands for the NULL argument, 8 for the escaped
        // "c&d" with its NUL, and 1 closing NUL.
        EXPECT_EQ(valueOf(ev.items[1]), std::string("a&lt;b\0 \0c&amp;d\0\0", 18));
        EXPECT_EQ(ev.items[2].tag, QX_TAG_MESSAGE_TEXT);
        EXPECT_EQ(ev.items[2].offset, ev.items[1].offset + 3 + ev.items[1].length);
        EXPECT_EQ(valueOf(ev.items[2]),
                  std::string("Fan &quot;2&quot; &lt;hot&gt; &amp; &apos;loud&apos;") + '\0');
        ASSERT_NE(ev.text, nullptr);
        EXPECT_STREQ(ev.text, kText);
        ASSERT_EQ(ev.arg_count, kArgs.size());
        EXPECT_EQ(argsOf(ev.args, ev.arg_count), kArgs);
        // Pointer equality, not content: args_raw must be the argument item's own value, still
        // escaped, while args holds the unescaped strings.
        EXPECT_EQ(ev.args_raw, ev.items[1].value);
        qxdec_event_free(&ev);
        EXPECT_EQ(ev.storage_, nullptr);
        qxdec_event_free(&ev);  // a released result is cleared: harmless again
    }
}

TEST(DecodeEvent, WrongByteOrderIsRefusedNotMisread)
{
    // The length field read in the wrong order is at least 256 times too
    // large for any record of a few dozen bytes.
    const Bytes b = libraryRecord();
    qxdec_event ev;
    qxdec_error err;
    EXPECT_EQ(qxdec_decode_event(b.data(), b.size(), orderOf(kOther), 0, &ev, &err),
              QXDEC_MALFORMED);
    EXPECT_EQ(err.offset, offsetof(SLEH, totalLength));
    // The library record has 103 bytes: a 20-byte header, items of 6 and 21 bytes, and a text item
    // of 56. 103 is 0x0067, so the misread length is 0x6700, or 26368, far past the 103 bytes
    // given.
    const uint16_t misread = qx::byteSwapped(static_cast<uint16_t>(b.size()));
    EXPECT_EQ(std::string(err.message),
              "length " + std::to_string(misread) + " at offset 8 runs past the " +
                  std::to_string(b.size()) + " bytes given (read in the other byte order it fits)");
    // The refusal must clear the result as well as report the fault, since ev was uninitialised.
    // That is why no free call is needed here.
    EXPECT_EQ(ev.storage_, nullptr);
    EXPECT_EQ(ev.items, nullptr);

    // A request's code says the same.
    const Bytes req = libraryRequest(5, 0);
    // The request code lies before the record, so it is the first fault found and the record's own
    // length is not what gets reported. 0x00000105 with its four bytes reversed is 0x05010000,
    // printed without the leading zero.
    qxdec_request r;
    EXPECT_EQ(qxdec_decode_request(req.data(), req.size(), orderOf(kOther), 0, &r, &err),
              QXDEC_MALFORMED);
    EXPECT_EQ(err.offset, 4u);
    EXPECT_EQ(std::string(err.message), "request code 0x5010000 at offset 4 is not the log-event "
                                        "code 0x105 (read in the other byte order it fits)");
}

TEST(DecodeEvent, EmptyRecordNeedsNoBlock)
{
    // 20 bytes is exactly the header size, so the record has room for no item. The decode also
    // passes a null error pointer, which the decoder has to accept.
    Bytes b(20);
    ASSERT_EQ(RVLOGSUPTCreateEvent("A1", nullptr, nullptr, b.data(), 20), STATUS_OK);
    qxdec_event ev;
    ASSERT_EQ(qxdec_decode_event(b.data(), b.size(), QXDEC_ORDER_HOST, 0, &ev, nullptr), QXDEC_OK);
    EXPECT_STREQ(ev.msg_id, "A1");
    EXPECT_EQ(ev.item_count, 0u);
    // With no items, no text and no arguments, these pointers must be null rather than point at
    // empty arrays. Callers have to go by the counts before indexing.
    EXPECT_EQ(ev.items, nullptr);
    EXPECT_EQ(ev.text, nullptr);
    EXPECT_EQ(ev.args_raw, nullptr);
    EXPECT_EQ(ev.arg_count, 0u);
    qxdec_event_free(&ev);
}

TEST(DecodeEvent, OnlyTheFirstTextAndArgumentItemsAreReadButAllAreListed)
{
    Bytes b(200);
    ASSERT_EQ(RVLOGSUPTCreateEvent("A1", "first", nullptr, b.data(), 200), STATUS_OK);
    // The 7 counts the terminator of "second", which the decoder needs to find inside the item.
    // This call appends a raw item after the text that RVLOGSUPTCreateEvent already wrote, which
    // gives the record two items with the same tag.
    ASSERT_EQ(RVLOGSUPTAddTLVToSLEH(b.data(), 200, QX_TAG_MESSAGE_TEXT, 7, "second"), STATUS_OK);
    // The literal "x\0" occupies three bytes, x and two NULs: one terminated argument followed by
    // the buffer's closing NUL.
    ASSERT_EQ(RVLOGSUPTAddTLVToSLEH(b.data(), 200, QX_TAG_MSG_ARGS, 3, "x\0"), STATUS_OK);
    ASSERT_EQ(RVLOGSUPTAddTLVToSLEH(b.data(), 200, QX_TAG_MSG_ARGS, 3, "y\0"), STATUS_OK);
    // totalLength grows with every added item. Shrinking the buffer to it matters because spare
    // bytes after the record would be refused as trailing ones.
    b.resize(qx::load<uint16_t>(&b[offsetof(SLEH, totalLength)]));
    qxdec_event ev;
    ASSERT_EQ(qxdec_decode_event(b.data(), b.size(), QXDEC_ORDER_HOST, 0, &ev, nullptr), QXDEC_OK);
    ASSERT_EQ(ev.item_count, 4u);
    EXPECT_STREQ(ev.text, "first");
    EXPECT_EQ(argsOf(ev.args, ev.arg_count), std::vector<std::string>{"x"});
    // The second argument item does not feed args, but its bytes must still be reachable through
    // the item list.
    EXPECT_EQ(valueOf(ev.items[3]), std::string("y\0\0", 3));
    qxdec_event_free(&ev);
}

TEST(DecodeEvent, LargestRecordsOfBothLimits)
{
    // 65535 bytes, the length field's limit, in one item; and 255 items,
    // the count's limit.  Both decode in both byte orders, every offset
    // and length intact.
    struct Row {
        const char *why;
        unsigned items;
        // In the first row 65535 - 20 - 3 leaves 65512 value bytes after the header and the item
        // head. In the second, 255 items of 3 + 7 bytes make a record of 20 + 2550 = 2570 bytes.
        uint16_t valueLength;
    };
    const Row rows[] = {
        {"one item filling 65535 bytes", 1, 65535 - 20 - 3},
        {"255 items", 255, 7},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        Bytes b(65535);
        ASSERT_EQ(RVLOGSUPTCreateEvent("BIG1", nullptr, nullptr, b.data(), 65535), STATUS_OK);
        Bytes value(row.valueLength);
        for (size_t i = 0; i < value.size(); ++i) {
            // A pattern that changes from byte to byte, so a value copied from a shifted offset
            // does not compare equal as a constant fill would.
            value[i] = static_cast<uint8_t>(i * 7);
        }
        for (unsigned i = 0; i < row.items; ++i) {
            ASSERT_EQ(RVLOGSUPTAddTLVToSLEH(b.data(), 65535, 4, row.valueLength, value.data()),
                      STATUS_OK);
        }
        b.resize(qx::load<uint16_t>(&b[offsetof(SLEH, totalLength)]));
        // The copy is taken after the resize, because swapping rewrites the length field that the
        // resize reads in host order.
        Bytes other = b;
        ASSERT_TRUE(swapSLEH(other));
        for (const auto &[bytes, order] : {std::pair{&b, QXDEC_ORDER_HOST},
                                           std::pair{&other, orderOf(kOther)}}) {
            qxdec_event ev;
            qxdec_error err;
            ASSERT_EQ(qxdec_decode_event(bytes->data(), bytes->size(), order, 0, &ev, &err),
                      QXDEC_OK)
                << err.message;
            EXPECT_EQ(ev.length, b.size());
            ASSERT_EQ(ev.item_count, row.items);
            const qxdec_item &last = ev.items[row.items - 1];
            // Only the last item is checked, since its offset is the sum of everything before it.
            // An error in any earlier length would move it. For 255 items it must be 2570 - 3 - 7
            // = 2560.
            EXPECT_EQ(last.offset, b.size() - 3 - row.valueLength);
            EXPECT_EQ(last.length, row.valueLength);
            EXPECT_EQ(Bytes(last.value, last.value + last.length), value);
            qxdec_event_free(&ev);
        }
    }
}

TEST(DecodeEvent, TrailingBytesOnlyWhenAllowed)
{
    Bytes b = libraryRecord();
    const size_t length = b.size();
    Bytes two = b;
    // Two whole records back to back, 206 bytes. Without the flag, the 103 bytes of the second are
    // a fault placed at offset 103, where the first record ends.
    two.insert(two.end(), b.begin(), b.end());
    qxdec_event ev;
    qxdec_error err;
    EXPECT_EQ(qxdec_decode_event(two.data(), two.size(), QXDEC_ORDER_HOST, 0, &ev, &err),
              QXDEC_MALFORMED);
    EXPECT_EQ(err.offset, length);
    EXPECT_EQ(std::string(err.message), std::to_string(length) + " bytes at offset " +
                                            std::to_string(length) + " follow the record's " +
                                            std::to_string(length) + " bytes");
    // Allowed, the first record decodes and its length says where the
    // next one starts.
    ASSERT_EQ(qxdec_decode_event(two.data(), two.size(), QXDEC_ORDER_HOST, QXDEC_ALLOW_TRAILING,
                                 &ev, &err),
              QXDEC_OK);
    EXPECT_EQ(ev.length, length);
    qxdec_event_free(&ev);
    // Steps to the second record by the first one's length and decodes it without the flag, which
    // shows that the length leaves neither a gap nor a leftover byte.
    ASSERT_EQ(qxdec_decode_event(two.data() + length, two.size() - length, QXDEC_ORDER_HOST, 0,
                                 &ev, &err),
              QXDEC_OK);
    EXPECT_STREQ(ev.msg_id, kMsgID);
    qxdec_event_free(&ev);
}

// ---------------------------------------------------------------------
// Text unescaping
// ---------------------------------------------------------------------

TEST(DecodeEvent, TextIsUnescapedFromItsXMLForm)
{
    struct Row {
        const char *why;
        // Added as a raw item and not passed to RVLOGSUPTCreateEvent, which would escape the
        // ampersands again so that the decoder would only give the stored form back.
        std::string stored;  // the tag-3 value before its terminator
        // What the decoder must return. References that name no allowed character, or that are not
        // well formed, come back exactly as stored, so nothing of the message is lost. For
        // example, &#xE9; becomes the two bytes C3 A9, while &#xD800;, a surrogate, stays seven
        // characters of text.
        std::string text;
    };
    const Row rows[] = {
        {"the five entities the escaper writes", "&amp;&lt;&gt;&quot;&apos;", "&<>\"'"},
        {"decimal and hex references", "&#65;&#x42;&#X43;", "ABC"},
        {"a reference beyond ASCII becomes UTF-8", "&#xE9;&#x20AC;&#x1F600;",
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"the largest code point", "&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
        {"an unknown entity stays as it stands", "&nbsp;x", "&nbsp;x"},
        {"NUL, surrogates and too large are no characters", "&#0;&#xD800;&#x110000;",
         "&#0;&#xD800;&#x110000;"},
        {"no semicolon", "&amp &#65 &#x41", "&amp &#65 &#x41"},
        {"leading zeros, however many, as XML allows", "&#00000065;&#x0000000041;&#0000010;",
         "AA\n"},
        {"a long run of zeros with no digit after is no character", "&#x00000000000000;",
         "&#x00000000000000;"},
        {"the largest character, padded", "&#x00010FFFF;&#0001114111;",
         "\xF4\x8F\xBF\xBF\xF4\x8F\xBF\xBF"},
        {"a lone ampersand at the end", "a&", "a&"},
        {"digits that are not digits", "&#12a;&#x;", "&#12a;&#x;"},
        {"text after the first NUL is not text", std::string("ab\0cd", 5), "ab"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        Bytes b(300);
        ASSERT_EQ(RVLOGSUPTCreateEvent("A1", nullptr, nullptr, b.data(), 300), STATUS_OK);
        // The terminator is appended and counted in the item's length, as a text item without one
        // is refused. For the row with an embedded NUL the item has 6 bytes, of which only "ab" is
        // text.
        const std::string value = row.stored + '\0';
        ASSERT_EQ(RVLOGSUPTAddTLVToSLEH(b.data(), 300, QX_TAG_MESSAGE_TEXT,
                                        static_cast<uint16_t>(value.size()), value.data()),
                  STATUS_OK);
        b.resize(qx::load<uint16_t>(&b[offsetof(SLEH, totalLength)]));
        qxdec_event ev;
        // The guard page matters most here: a scan for a semicolon or for more digits that ran
        // past the value would leave the record, because the text is its last item.
        ASSERT_EQ(decodeGuarded(b,
                                [](const void *p, size_t n, qxdec_event *o, qxdec_error *e) {
                                    return qxdec_decode_event(p, n, QXDEC_ORDER_HOST, 0, o, e);
                                },
                                &ev, static_cast<qxdec_error *>(nullptr)),
                  QXDEC_OK);
        ASSERT_NE(ev.text, nullptr);
        EXPECT_EQ(std::string(ev.text), row.text);
        qxdec_event_free(&ev);
    }
}

// ---------------------------------------------------------------------
// Prefixed records and requests
// ---------------------------------------------------------------------

TEST(DecodePrefixed, EitherByteOrder)
{
    // The 45 bytes are a 24-byte header, a text item of 3 + 13 bytes and the tag-5 item of 3 + 2.
    // The text item therefore starts at 24, unlike the 20 of a plain record.
    const Bytes host = libraryPrefixed();
    ASSERT_FALSE(host.empty());
    for (const OrderCase &c : kOrderCases) {
        SCOPED_TRACE(c.why);
        Bytes b = host;
        if (c.swapped) {
            ASSERT_TRUE(swapPrefixed(b));
        }
        qxdec_event ev;
        qxdec_error err;
        ASSERT_EQ(qxdec_decode_prefixed(b.data(), b.size(), c.order, 0, &ev, &err), QXDEC_OK)
            << err.message;
        EXPECT_EQ(ev.form, QXDEC_FORM_PREFIXED);
        EXPECT_EQ(ev.prefix, 0xCAFE0001u);
        EXPECT_EQ(ev.word, 7u);
        EXPECT_EQ(ev.time, kTime);
        EXPECT_EQ(ev.length, host.size());
        EXPECT_STREQ(ev.msg_id, "PSU1");
        ASSERT_EQ(ev.item_count, 2u);
        EXPECT_EQ(ev.items[0].offset, 24u);
        EXPECT_STREQ(ev.text, "on & off");
        EXPECT_EQ(ev.items[1].tag, 5);
        EXPECT_EQ(valueOf(ev.items[1]), "xy");
        qxdec_event_free(&ev);
    }
}

TEST(DecodePrefixed, NineCharacterIDWithoutTerminator)
{
    Bytes b = libraryPrefixed();
    // Copies the nine characters without the literal's NUL, filling the ID field completely. The
    // byte after the field is no terminator, so the decoder must add one of its own for msg_id to
    // work as a C string.
    memcpy(&b[offsetof(PrefixedEvent, msgID)], "ABCDEFGHI", QX_MSGID_FIELD_SIZE);
    qxdec_event ev;
    ASSERT_EQ(qxdec_decode_prefixed(b.data(), b.size(), QXDEC_ORDER_HOST, 0, &ev, nullptr),
              QXDEC_OK);
    EXPECT_STREQ(ev.msg_id, "ABCDEFGHI");
    qxdec_event_free(&ev);
}

// Wraps the 103-byte record in a 12-byte head, 115 bytes in all. The event's length still counts
// the record alone, 115 - 12, while item offsets count from the start of the request, so the first
// item is at 12 + 20 = 32.
TEST(DecodeRequest, EitherByteOrder)
{
    const Bytes host = libraryRequest(0x12345678u, 0);
    ASSERT_FALSE(host.empty());
    for (const OrderCase &c : kOrderCases) {
        SCOPED_TRACE(c.why);
        Bytes b = host;
        if (c.swapped) {
            ASSERT_TRUE(swapRequest(b));
        }
        qxdec_request req;
        qxdec_error err;
        ASSERT_EQ(decodeGuarded(b,
                                [&](const void *p, size_t n, qxdec_request *o, qxdec_error *e) {
                                    return qxdec_decode_request(p, n, c.order, 0, o, e);
                                },
                                &req, &err),
                  QXDEC_OK)
            << err.message;
        EXPECT_EQ(req.oid, 0x12345678u);
        EXPECT_EQ(req.code, REQ_CODE_LOG_EVENT);
        EXPECT_EQ(req.word, 0u);
        EXPECT_EQ(req.size, host.size());
        EXPECT_EQ(req.event.length, host.size() - 12);
        EXPECT_EQ(req.event.time, kTime);
        EXPECT_STREQ(req.event.msg_id, kMsgID);
        ASSERT_EQ(req.event.item_count, 3u);
        EXPECT_EQ(req.event.items[0].offset, 32u) << "offsets count from the request";
        EXPECT_STREQ(req.event.text, kText);
        EXPECT_EQ(argsOf(req.event.args, req.event.arg_count), kArgs);
        qxdec_request_free(&req);
        // The second release must find a cleared result, the same rule the event test checks for
        // qxdec_event_free.
        qxdec_request_free(&req);
    }
}

// ---------------------------------------------------------------------
// Malformed input
// ---------------------------------------------------------------------

enum class Kind { Event, Prefixed, Request };

// One way to break a good input. The test builds a fresh input of the given kind, applies spoil
// and expects exactly this offset and sentence, so changing a message's wording in the decoder
// means changing the row here.
struct Malformed {
    const char *why;
    Kind kind;
    // Takes the vector by reference, so a row may patch a field, cut or extend the input, or
    // replace it altogether as the withArgsItem rows do.
    std::function<void(Bytes &)> spoil;  // applied to a well-formed input in host order
    // Counted from the first byte handed to the decoder, so request rows add 12 to the record's
    // own offsets.
    size_t offset;
    std::string message;
};

// Offsets in the library record: header 20, item 1 (tag 2, 3 bytes) at 20,
// item 2 (arguments, 18 bytes) at 26, item 3 (text) at 47.
constexpr size_t kItem2 = 26;
// Follows from item 2: 26 + 3 head bytes + 18 argument bytes. The test asserts the tags at both
// places before using them, because a change to the fixture's items would otherwise spoil the
// wrong bytes.
constexpr size_t kItem3 = 47;

void putLength(Bytes &b, size_t at, uint16_t v) { qx::store<uint16_t>(&b[at], v); }

// Builds a record whose only item is the given argument buffer, malformed or not. The item starts
// at 20 and its value at 23, so in "ab\0cd" the unterminated second argument lies at 23 + 3 = 26.
Bytes withArgsItem(const std::string &value)
{
    Bytes b(100);
    EXPECT_EQ(RVLOGSUPTCreateEvent("A1", nullptr, nullptr, b.data(), 100), STATUS_OK);
    EXPECT_EQ(RVLOGSUPTAddTLVToSLEH(b.data(), 100, QX_TAG_MSG_ARGS,
                                    static_cast<uint16_t>(value.size()), value.data()),
              STATUS_OK);
    b.resize(qx::load<uint16_t>(&b[offsetof(SLEH, totalLength)]));
    return b;
}

TEST(DecodeMalformed, FirstFaultWithOffsetAndSentence)
{
    const Bytes record = libraryRecord();
    ASSERT_FALSE(record.empty());
    const size_t n = record.size();
    ASSERT_EQ(record[kItem2], QX_TAG_MSG_ARGS) << "the offsets above no longer hold";
    ASSERT_EQ(record[kItem3], QX_TAG_MESSAGE_TEXT) << "the offsets above no longer hold";
    // Messages are assembled from the real record size, so a change in the text's length does not
    // require editing every row.
    const std::string N = std::to_string(n);
    const std::vector<Malformed> rows = {
        {"shorter than the header", Kind::Event, [](Bytes &b) { b.resize(19); }, 19,
         "record of 19 bytes is shorter than its 20-byte header"},
        {"nothing at all", Kind::Event, [](Bytes &b) { b.clear(); }, 0,
         "record of 0 bytes is shorter than its 20-byte header"},
        {"length field below the header", Kind::Event, [](Bytes &b) { putLength(b, 8, 19); }, 8,
         "length 19 at offset 8 is below the 20-byte header"},
        {"length field past the bytes given (a capture cut short)", Kind::Event,
         [](Bytes &b) { b.pop_back(); }, 8,
         "length " + N + " at offset 8 runs past the " + std::to_string(n - 1) + " bytes given"},
        {"an item's length runs past the record", Kind::Event,
         [](Bytes &b) { putLength(b, kItem3 + 1, 900); }, kItem3,
         "item 3 at offset 47: length 900 runs past the record's " + N + " bytes"},
        {"the count names an item the length leaves no room for", Kind::Event,
         [](Bytes &b) { b[10] = 4; }, n,
         "item 4 at offset " + N + ": its 3-byte head runs past the record's " + N + " bytes"},
        {"the count is smaller than the items", Kind::Event, [](Bytes &b) { b[10] = 2; }, kItem3,
         std::to_string(n - kItem3) + " bytes at offset 47 follow the 2 items within the "
                                      "record's length " + N},
        {"the text has no terminator", Kind::Event, [](Bytes &b) { b.back() = 'x'; }, kItem3,
         "item 3 at offset 47: the message text has no terminator within its " +
             std::to_string(n - kItem3 - 3) + " bytes"},
        {"one byte left after the items, within the length", Kind::Event,
         [](Bytes &b) {
             b.push_back(0);
             // The length field has to grow together with the bytes. With only the extra byte, the
             // fault would be data after the record; with both, it is a record whose items stop
             // one byte short of its own length.
             putLength(b, 8, static_cast<uint16_t>(b.size()));
         },
         n, "1 bytes at offset " + N + " follow the 3 items within the record's length " +
                std::to_string(n + 1)},
        {"the count is 0 but the length holds items", Kind::Event, [](Bytes &b) { b[10] = 0; },
         20, std::to_string(n - 20) + " bytes at offset 20 follow the 0 items within the record's length " + N},
        {"the arguments lack their closing NUL", Kind::Event,
         [](Bytes &b) { b = withArgsItem(std::string("ab\0", 3)); }, 26,
         "item 1 at offset 20: the message arguments have no closing NUL within their 3 bytes"},
        {"an argument lacks its terminator", Kind::Event,
         [](Bytes &b) { b = withArgsItem(std::string("ab\0cd", 5)); }, 26,
         "item 1 at offset 20: the message arguments: argument 2 at offset 26 has no "
         "terminator within their 5 bytes"},
        {"an empty argument item", Kind::Event, [](Bytes &b) { b = withArgsItem(""); }, 23,
         "item 1 at offset 20: the message arguments have no closing NUL within their 0 bytes"},
        {"prefixed: shorter than its header", Kind::Prefixed, [](Bytes &b) { b.resize(23); }, 23,
         "record of 23 bytes is shorter than its 24-byte header"},
        {"prefixed: length below its header", Kind::Prefixed,
         [](Bytes &b) { putLength(b, 12, 20); }, 12,
         "length 20 at offset 12 is below the 24-byte header"},
        {"request: shorter than its head", Kind::Request, [](Bytes &b) { b.resize(11); }, 11,
         "request of 11 bytes is shorter than its 12-byte head"},
        {"request: not a log-event request", Kind::Request,
         [](Bytes &b) { qx::store<uint32_t>(&b[4], 0x106); }, 4,
         "request code 0x106 at offset 4 is not the log-event code 0x105"},
        {"request: only its head", Kind::Request, [](Bytes &b) { b.resize(12); }, 12,
         "the record at offset 12 has 0 bytes of the 12 given, fewer than its 20-byte header"},
        {"request: longer than its record", Kind::Request, [](Bytes &b) { b.push_back(0); },
         12 + n, "1 bytes at offset " + std::to_string(12 + n) + " follow the record's " + N +
                     " bytes"},
        {"request: its record's length runs past what was given, counted whole", Kind::Request,
         [](Bytes &b) { b.pop_back(); }, 20,
         "length " + N + " at offset 20 runs past the " + std::to_string(12 + n - 1) +
             " bytes given (the record at offset 12 would end at " + std::to_string(12 + n) + ")"},
        {"request: item offsets count from the request", Kind::Request,
         [](Bytes &b) { putLength(b, 12 + kItem3 + 1, 900); }, 12 + kItem3,
         "item 3 at offset 59: length 900 runs past the record's " + N + " bytes"},
    };
    for (const Malformed &row : rows) {
        SCOPED_TRACE(row.why);
        Bytes b = row.kind == Kind::Request    ? libraryRequest(9, 0)
                  : row.kind == Kind::Prefixed ? libraryPrefixed()
                                               : record;
        // b is a new copy for each row, so one row's damage cannot reach the next. The copy is
        // spoiled before decodeGuarded moves it, which places a shortened input flush against the
        // guard page too.
        row.spoil(b);
        qxdec_error err;
        int32_t result;
        // Carries the storage pointer out of the two branches, whose result structs have different
        // types, so the checks below can be shared.
        void *storage;
        if (row.kind == Kind::Request) {
            qxdec_request req;
            result = decodeGuarded(b,
                                   [](const void *p, size_t sz, qxdec_request *o, qxdec_error *e) {
                                       return qxdec_decode_request(p, sz, QXDEC_ORDER_HOST, 0, o,
                                                                   e);
                                   },
                                   &req, &err);
            // The request keeps its memory in the nested event, so that is the pointer that must
            // be null after a refusal.
            storage = req.event.storage_;
        } else {
            qxdec_event ev;
            const bool prefixed = row.kind == Kind::Prefixed;
            result = decodeGuarded(b,
                                   [prefixed](const void *p, size_t sz, qxdec_event *o,
                                              qxdec_error *e) {
                                       return prefixed ? qxdec_decode_prefixed(
                                                             p, sz, QXDEC_ORDER_HOST, 0, o, e)
                                                       : qxdec_decode_event(p, sz,
                                                                            QXDEC_ORDER_HOST, 0,
                                                                            o, e);
                                   },
                                   &ev, &err);
            storage = ev.storage_;
        }
        EXPECT_EQ(result, QXDEC_MALFORMED);
        EXPECT_EQ(err.offset, row.offset);
        EXPECT_EQ(std::string(err.message), row.message);
        EXPECT_EQ(storage, nullptr) << "a refused input leaves nothing to release";
    }
}

// A record of the other order read in this host's: whatever the misread
// length gives (past the input, below the header, inside the input), the
// sentence says the other order fits whenever it does.
TEST(DecodeMalformed, OtherOrderHintWheneverItWouldDecode)
{
    struct Row {
        const char *why;
        // 80 gives 103 bytes, 0x0067 read as 0x6700. 233 gives 256, 0x0100 read as 1. 8194 gives
        // 8217, 0x2019 read as 0x1920, which is 6432 and lies inside the input, so the length
        // field alone does not give the wrong order away.
        size_t valueBytes;  // of the record's one item (the record: 23 more)
        // With 30000 bytes behind a 103-byte record, the misread length of 26368 fits inside the
        // input, so the length check passes and the fault has to show later, among the items.
        size_t trailing;    // bytes after the record (QXDEC_ALLOW_TRAILING when any)
        // The 102 bytes left fit neither reading, 103 or 26368, so a hint would send the reader
        // the wrong way.
        bool cut;           // the record's last byte left out
        bool hint;
    };
    const Row rows[] = {
        {"misread length past the input (103 bytes read as 26,368)", 80, 0, false, true},
        {"misread length below the header (256 bytes read as 1)", 233, 0, false, true},
        {"misread length inside the input (8,217 bytes read as 6,432)", 8194, 0, false, true},
        {"misread length inside a stream of records", 80, 30000, false, true},
        {"a record cut short fits neither order", 80, 0, true, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        Bytes b(row.valueBytes + 100);
        ASSERT_EQ(RVLOGSUPTCreateEvent("A1", nullptr, nullptr, b.data(), b.size()), STATUS_OK);
        const std::string value(row.valueBytes, '\x5a');
        ASSERT_EQ(RVLOGSUPTAddTLVToSLEH(b.data(), static_cast<uint32_t>(b.size()), 2,
                                        static_cast<uint16_t>(value.size()), value.data()),
                  STATUS_OK);
        b.resize(qx::load<uint16_t>(&b[offsetof(SLEH, totalLength)]));
        ASSERT_EQ(b.size(), row.valueBytes + 23);
        ASSERT_TRUE(swapSLEH(b));
        // The cut comes after the swap, because swapSLEH walks the items by their lengths and
        // needs the complete record.
        if (row.cut) {
            b.pop_back();
        }
        b.insert(b.end(), row.trailing, 0);
        const uint32_t flags = row.trailing != 0 ? QXDEC_ALLOW_TRAILING : 0;
        qxdec_event ev;
        qxdec_error err;
        ASSERT_EQ(qxdec_decode_event(b.data(), b.size(), QXDEC_ORDER_HOST, flags, &ev, &err),
                  QXDEC_MALFORMED);
        const std::string message = err.message;
        const std::string hint = " (read in the other byte order it fits)";
        // Compares only the end of the message, since the sentence before the hint depends on
        // which check the misread length fails. The size test comes first because the subtraction
        // would wrap around for a shorter message.
        const bool hinted = message.size() > hint.size() &&
                            message.compare(message.size() - hint.size(), hint.size(), hint) == 0;
        EXPECT_EQ(hinted, row.hint) << message;
        // The hint is true: the other order decodes.
        const int32_t other = qxdec_decode_event(b.data(), b.size(), orderOf(kOther), flags, &ev,
                                                 nullptr);
        EXPECT_EQ(other == QXDEC_OK, row.hint);
        // Runs after successful and refused decodes alike. In the refused row it relies on the
        // decoder having cleared ev.
        qxdec_event_free(&ev);
    }
}

TEST(DecodeMalformed, SwappedInputGivesTheSameFaults)
{
    // The item-length fault of the table, in the other byte order.
    Bytes b = libraryRecord();
    const size_t n = b.size();
    ASSERT_TRUE(swapSLEH(b));
    // Written in the other order, so that the decoder, told to read that order, sees 900 again.
    // The item would end at 47 + 3 + 900 = 950, past the record's 103 bytes, and the sentence must
    // match the host-order one.
    qx::storeAs<uint16_t, kOther>(&b[kItem3 + 1], 900);
    qxdec_event ev;
    qxdec_error err;
    EXPECT_EQ(qxdec_decode_event(b.data(), b.size(), orderOf(kOther), 0, &ev, &err),
              QXDEC_MALFORMED);
    EXPECT_EQ(err.offset, kItem3);
    EXPECT_EQ(std::string(err.message),
              "item 3 at offset 47: length 900 runs past the record's " + std::to_string(n) +
                  " bytes");
}

TEST(DecodeBadArguments, RefusedBeforeTheBytesAreRead)
{
    const Bytes b = libraryRecord();
    qxdec_event ev;
    qxdec_request req;
    qxdec_args args;
    qxdec_error err;
    // A value outside the named orders, cast because an enum does not convert from an integer by
    // itself.
    const auto badOrder = static_cast<qxdec_order>(3);
    EXPECT_EQ(qxdec_decode_event(b.data(), b.size(), QXDEC_ORDER_HOST, 0, nullptr, &err),
              QXDEC_BAD_ARGUMENT);
    EXPECT_STREQ(err.message, "a needed pointer is NULL");
    EXPECT_EQ(qxdec_decode_event(nullptr, 20, QXDEC_ORDER_HOST, 0, &ev, &err), QXDEC_BAD_ARGUMENT);
    EXPECT_EQ(qxdec_decode_event(b.data(), b.size(), badOrder, 0, &ev, &err), QXDEC_BAD_ARGUMENT);
    EXPECT_STREQ(err.message, "unknown byte order 3");
    EXPECT_EQ(qxdec_decode_prefixed(b.data(), b.size(), QXDEC_ORDER_HOST, 2, &ev, &err),
              QXDEC_BAD_ARGUMENT);
    EXPECT_STREQ(err.message, "unknown flags 0x2");
    // The calls without an error struct check that the refusal is still reported through the
    // return value when there is nowhere to write a sentence.
    EXPECT_EQ(qxdec_decode_request(b.data(), b.size(), badOrder, 0, &req, nullptr),
              QXDEC_BAD_ARGUMENT);
    EXPECT_EQ(qxdec_decode_args(b.data(), b.size(), badOrder, 0, &args, nullptr),
              QXDEC_BAD_ARGUMENT);
    // NULL with size 0 is an empty input, not a bad argument.
    EXPECT_EQ(qxdec_decode_event(nullptr, 0, QXDEC_ORDER_HOST, 0, &ev, &err), QXDEC_MALFORMED);
    EXPECT_EQ(qxdec_decode_args(nullptr, 0, QXDEC_ORDER_HOST, 0, &args, &err), QXDEC_MALFORMED);
    // Freeing a null pointer must do nothing, as with free(), so cleanup code needs no test of its
    // own.
    qxdec_event_free(nullptr);
    qxdec_request_free(nullptr);
    qxdec_args_free(nullptr);
}

// ---------------------------------------------------------------------
// The argument buffer on its own
// ---------------------------------------------------------------------

TEST(DecodeArgs, BufferBuiltByTheLibrary)
{
    char a1[] = "x > y";
    char a3[] = "";
    char a4[] = "it's";
    // A NULL argument and an empty one are both stored as a single blank, so the two can no longer
    // be told apart after decoding, as the expected list below shows.
    char *const in[] = {a1, nullptr, a3, a4};
    uint8_t buf[128];
    // Goes in as the buffer's capacity and comes back as the bytes used: here 9 + 2 + 2 + 10 for
    // the escaped, terminated arguments and 1 for the closing NUL, 24 in all.
    uint32_t size = sizeof buf;
    ASSERT_EQ(RVLOGSUPTBuildMsgArgsBuffer(in, 4, buf, &size), STATUS_OK);
    const Bytes b(buf, buf + size);
    // The buffer is made of single bytes without any multi-byte number, so all three orders must
    // give the same arguments.
    for (qxdec_order order : {QXDEC_ORDER_HOST, QXDEC_ORDER_BIG, QXDEC_ORDER_LITTLE}) {
        SCOPED_TRACE(order);
        qxdec_args args;
        ASSERT_EQ(decodeGuarded(b,
                                [order](const void *p, size_t n, qxdec_args *o, qxdec_error *e) {
                                    return qxdec_decode_args(p, n, order, 0, o, e);
                                },
                                &args, static_cast<qxdec_error *>(nullptr)),
                  QXDEC_OK);
        EXPECT_EQ(args.size, size);
        // The extra parentheses keep the commas inside the braces from being taken as separators
        // of the macro's arguments.
        EXPECT_EQ(argsOf(args.args, args.count),
                  (std::vector<std::string>{"x > y", " ", " ", "it's"}));
        qxdec_args_free(&args);
    }
}

TEST(DecodeArgs, Malformed)
{
    struct Row {
        const char *why;
        std::string bytes;
        uint32_t flags;
        int32_t result;
        // Here offsets count from the start of the buffer. In "a\0bc" the first argument takes
        // bytes 0 and 1, so the unterminated second one is reported at 2. Accepted rows expect 0
        // and an empty message.
        size_t offset;
        const char *message;
    };
    const Row rows[] = {
        {"only the closing NUL: no arguments", std::string("\0", 1), 0, QXDEC_OK, 0, ""},
        {"bytes after the closing NUL", std::string("a\0\0zz", 5), 0, QXDEC_MALFORMED, 3,
         "2 bytes at offset 3 follow the closing NUL of the message arguments"},
        {"bytes after the closing NUL, allowed", std::string("a\0\0zz", 5), QXDEC_ALLOW_TRAILING,
         QXDEC_OK, 0, ""},
        {"no closing NUL", std::string("a\0b\0", 4), 0, QXDEC_MALFORMED, 4,
         "the message arguments have no closing NUL within their 4 bytes"},
        {"an argument cut short", std::string("a\0bc", 4), 0, QXDEC_MALFORMED, 2,
         "the message arguments: argument 2 at offset 2 has no terminator within their 4 bytes"},
        {"nothing", "", 0, QXDEC_MALFORMED, 0,
         "the message arguments have no closing NUL within their 0 bytes"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        qxdec_args args;
        qxdec_error err;
        const Bytes b(row.bytes.begin(), row.bytes.end());
        const uint32_t flags = row.flags;
        ASSERT_EQ(decodeGuarded(b,
                                [flags](const void *p, size_t n, qxdec_args *o, qxdec_error *e) {
                                    return qxdec_decode_args(p, n, QXDEC_ORDER_HOST, flags, o, e);
                                },
                                &args, &err),
                  row.result);
        EXPECT_EQ(err.offset, row.offset);
        EXPECT_STREQ(err.message, row.message);
        // Called whatever the row's result, so a refused decode must leave args in a state that
        // can be released.
        qxdec_args_free(&args);
    }
}

// ---------------------------------------------------------------------
// Request log
// ---------------------------------------------------------------------

TEST(RequestLog, SplitsEntriesAndRefusesACutLog)
{
    const Bytes r1 = libraryRequest(10, 0);
    // Differs from the first request in OID and word; the OIDs collected below show that both
    // entries came out once and in order.
    const Bytes r2 = libraryRequest(11, 1);
    Bytes log;
    appendLogEntry(log, r1);
    appendLogEntry(log, r2);

    size_t pos = 0;
    const uint8_t *entry = nullptr;
    size_t entrySize = 0;
    qxdec_error err;
    std::vector<OID> oids;
    int32_t rc;
    // Each successful call moves pos past one entry's length and request. The loop ends on any
    // other result, so rc is checked afterwards to tell a proper end from a damaged log.
    while ((rc = qxdec_next_logged_request(log.data(), log.size(), &pos, &entry, &entrySize,
                                           &err)) == QXDEC_OK) {
        qxdec_request req;
        ASSERT_EQ(qxdec_decode_request(entry, entrySize, QXDEC_ORDER_HOST, 0, &req, &err),
                  QXDEC_OK)
            << err.message;
        oids.push_back(req.oid);
        qxdec_request_free(&req);
    }
    EXPECT_EQ(rc, QXDEC_END);
    EXPECT_EQ(oids, (std::vector<OID>{10, 11}));
    EXPECT_EQ(pos, log.size());

    struct Row {
        const char *why;
        size_t cut;  // bytes of the log kept
        size_t pos;
        int32_t result;
        std::string message;
    };
    // The first entry takes 4 length bytes and a 115-byte request, so the second starts at 119 and
    // the whole log has 238 bytes. Keeping 122 leaves 3 bytes of the second length; keeping 237
    // leaves its request one byte short.
    const size_t second = 4 + r1.size();
    const Row rows[] = {
        {"the second entry's length cut", second + 3, second, QXDEC_MALFORMED,
         "entry at offset " + std::to_string(second) +
             ": 3 bytes left, too few for its 4-byte length"},
        {"the second entry's request cut", log.size() - 1, second, QXDEC_MALFORMED,
         "entry at offset " + std::to_string(second) + ": length " + std::to_string(r2.size()) +
             " runs past the log's " + std::to_string(log.size() - 1) + " bytes"},
        {"a position past the end", second, second + 1, QXDEC_BAD_ARGUMENT,
         "position " + std::to_string(second + 1) + " is past the log's " +
             std::to_string(second) + " bytes"},
        {"an empty log", 0, 0, QXDEC_END, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        const Bytes cut(log.begin(), log.begin() + static_cast<ptrdiff_t>(row.cut));
        GuardedBytes g(cut.size(), 0);
        ASSERT_TRUE(g.ok());
        if (!cut.empty()) {
            memcpy(g.data(), cut.data(), cut.size());
        }
        // A copy of the row's position, because the function takes it by pointer and the check
        // below needs the value it started from.
        size_t p = row.pos;
        EXPECT_EQ(qxdec_next_logged_request(g.data(), cut.size(), &p, &entry, &entrySize, &err),
                  row.result);
        EXPECT_EQ(p, row.pos) << "a failed step keeps the position";
        EXPECT_EQ(std::string(err.message), row.message);
    }
    EXPECT_EQ(qxdec_next_logged_request(log.data(), log.size(), nullptr, &entry, &entrySize, &err),
              QXDEC_BAD_ARGUMENT);
}

// ---------------------------------------------------------------------
// Status texts
// ---------------------------------------------------------------------

TEST(StatusText, EveryCodeOfTheLibraryHasANameAndMeaning)
{
    const int32_t codes[] = {
        STATUS_OK,           STATUS_FAILED,         STATUS_BUFFER_TOO_SMALL,
        STATUS_NOT_ATTACHED, STATUS_NOT_FOUND,      STATUS_EMPTY_RESULT,
        STATUS_INVALID_VALUE, STATUS_BAD_PARAMETER, STATUS_NO_MEMORY,
        STATUS_NO_ARGS,      STATUS_TLV_LIST_FULL,  STATUS_TAG_NOT_FOUND,
        STATUS_ARG_TOO_LONG, STATUS_ARGS_BUFFER_TOO_SMALL, STATUS_INVALID_CATEGORY,
        STATUS_INVALID_SEVERITY, STATUS_MSGID_TOO_LONG, STATUS_MSGID_MALFORMED,
        STATUS_BAD_FORMAT_SPEC,
    };
    std::vector<std::string> names;
    for (int32_t code : codes) {
        SCOPED_TRACE(code);
        const char *name = qxdec_status_name(code);
        const char *meaning = qxdec_status_meaning(code);
        ASSERT_NE(name, nullptr);
        ASSERT_NE(meaning, nullptr);
        // rfind with position 0 can match only at the very start, which makes it a prefix test.
        EXPECT_EQ(std::string(name).rfind("STATUS_", 0), 0u);
        EXPECT_GT(strlen(meaning), 5u);
        // Compares with every name seen so far, which catches an entry copied in the decoder's
        // table without its name being changed.
        for (const std::string &seen : names) {
            EXPECT_NE(seen, name) << "two codes share a name";
        }
        names.push_back(name);
        char line[256];
        const size_t n = qxdec_status_text(code, line, sizeof line);
        char hex[16];
        // The cast gives negative codes their full 32-bit form, so -1 prints as 0xFFFFFFFF. No
        // padding is used for known codes, unlike the eight digits shown for an unknown one.
        snprintf(hex, sizeof hex, "0x%X", static_cast<uint32_t>(code));
        EXPECT_EQ(std::string(line), std::string(name) + " (" + hex + "): " + meaning);
        EXPECT_EQ(n, strlen(line));
    }
}

TEST(StatusText, LooksUpAndFormats)
{
    EXPECT_STREQ(qxdec_status_name(0x2C14), "STATUS_MSGID_MALFORMED");
    // The wording is compared exactly, so editing a status comment in the public header can
    // require a change here.
    EXPECT_STREQ(qxdec_status_meaning(0x2C14), "message ID not letters followed by digits");
    // Meanings are the public header's own words (a hand copy once lost
    // the "(the PopDPDMD* wrappers)" of this one).
    EXPECT_STREQ(qxdec_status_meaning(STATUS_NOT_ATTACHED),
                 "no DPDMDE bound (the PopDPDMD* wrappers)");
    EXPECT_STREQ(qxdec_status_name(STATUS_BUFFER_TOO_SMALL), "STATUS_BUFFER_TOO_SMALL");
    EXPECT_STREQ(qxdec_status_name(-1), "STATUS_FAILED");
    // An unknown code gives null and not a placeholder name, so callers must check before
    // printing. qxdec_status_text takes care of that case itself, as the next check shows.
    EXPECT_EQ(qxdec_status_name(0x1234), nullptr);
    EXPECT_EQ(qxdec_status_meaning(0x1234), nullptr);

    char line[64];
    const size_t n = qxdec_status_text(0x1234, line, sizeof line);
    EXPECT_STREQ(line, "0x00001234: not a status code of the library");
    EXPECT_EQ(n, strlen(line));
    const std::string failed = "STATUS_FAILED (0xFFFFFFFF): ";
    qxdec_status_text(-1, line, sizeof line);
    EXPECT_EQ(std::string(line).substr(0, failed.size()), failed);
    // Truncated to fit, always terminated, the full length returned.
    char small[8];
    // Fills the buffer with non-NUL bytes, so the terminator found later must have been written by
    // the call.
    memset(small, 'x', sizeof small);
    // Null with size 0 only asks for the length, as snprintf allows. The same number must come
    // back from the truncating call, which lets a caller size its buffer first.
    const size_t full = qxdec_status_text(STATUS_NO_ARGS, nullptr, 0);
    EXPECT_EQ(qxdec_status_text(STATUS_NO_ARGS, small, sizeof small), full);
    // Eight bytes hold the seven characters of "STATUS_" and the terminator.
    EXPECT_STREQ(small, "STATUS_");
    EXPECT_GT(full, 20u);

    EXPECT_STREQ(qxdec_result_text(QXDEC_MALFORMED), "malformed input");
    // Result codes have a fallback sentence instead of null, so this text can be printed without a
    // check, unlike the status names above.
    EXPECT_STREQ(qxdec_result_text(99), "unknown decoder result");
}

}  // namespace
}  // namespace qxtest
