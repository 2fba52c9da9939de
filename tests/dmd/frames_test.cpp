// frames_test.cpp - the frame checks of kit/dmwire: a well-formed request
// of every argument kind passes in both byte orders, and a table of
// broken frames gets the refusal it deserves.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "frames.h"

namespace {

namespace dm = qx::kit::dmwire;
using Bytes = std::vector<uint8_t>;

// A frame built with the writer: op, then the parts put by fill.
Bytes build(dm::Order o, uint16_t op, const std::function<void(dm::Writer &)> &fill)
{
    // A scratch size well above what these frames need. The resize below cuts it to the length
    // finish() returns; after a refused part that is 0, so a fill that puts too many parts gives
    // an empty vector, not half a frame.
    Bytes b(4096);
    dm::Writer w(b.data(), b.size(), o);
    // Call number 7 for the frames made here: the request test finds it in Frame::seq, and
    // parseReply must be told the same number to accept a reply.
    w.begin(op, 7);
    fill(w);
    b.resize(w.finish());
    return b;
}

const uint8_t kObject[16] = {16};  // objSize 16 in little-endian; only sizes matter here

// DEAppendBinaryData: every part kind a request has (buffer, value, word, data).
Bytes appendBinary(dm::Order o, uint32_t dataSize, size_t dataBytes)
{
    const Bytes data(dataBytes, 0xAB);
    return build(o, QXSIMDM_SLOT_DEAppendBinaryData, [&](dm::Writer &w) {
        w.bytes(kObject, sizeof kObject);
        w.word(64);
        w.word(0);
        w.bytes(data.data(), data.size());
        // The size goes in as its own argument, not from data.size(), so that a caller can make
        // the two disagree: (5, 5) is well-formed, while (9, 5) states nine bytes and carries
        // five.
        w.word(dataSize);
    });
}

// nullptr from the parser means accepted; a refusal is a text saying why. The parse is an ASSERT
// because the fields of f are read after it.
TEST(DmFrames, WellFormedRequestsPassInBothOrders)
{
    for (dm::Order o : {dm::Order::Big, dm::Order::Little}) {
        SCOPED_TRACE(static_cast<char>(o));
        const Bytes b = appendBinary(o, 5, 5);
        dm::Frame f;
        ASSERT_EQ(dm::parseRequest(b.data(), b.size(), o, &f), nullptr);
        EXPECT_EQ(f.op, QXSIMDM_SLOT_DEAppendBinaryData);
        EXPECT_EQ(f.seq, 7u);
        // An ASSERT, since parts[1] and parts[3] below hold this frame's arguments only if all
        // five parts were counted.
        ASSERT_EQ(f.count, 5u);
        // Part data keeps the byte order of its frame: the parser does not turn it round, so a
        // word has to be read through loadIn with the frame's order.
        EXPECT_EQ(dm::loadIn<uint32_t>(f.parts[1].data, o), 64u);
        EXPECT_EQ(f.parts[3].size, 5u);
        // The same bytes read in the other order are not a frame.
        const dm::Order other = o == dm::Order::Big ? dm::Order::Little : dm::Order::Big;
        // The length field alone gives it away: the frame is shorter than 256 bytes, so its length
        // sits in one byte and reads as at least 0x01000000 the other way round, far above
        // b.size().
        EXPECT_NE(dm::parseRequest(b.data(), b.size(), other, &f), nullptr);
    }
}

// The loop asks only that a frame is refused, not on which ground. A new row should therefore be
// right in everything but the point it names, or another check may refuse it first and the row
// proves nothing.
TEST(DmFrames, BrokenRequestsAreRefused)
{
    const dm::Order o = dm::kHostOrder;
    // The frame comes in by value, so the rows can all start from the same good frame and none
    // sees the change of another.
    const auto mutate = [](Bytes b, const std::function<void(Bytes &)> &m) {
        m(b);
        return b;
    };
    // The arguments are those WellFormedRequestsPassInBothOrders sees accepted, so a refusal of a
    // mutated copy comes from the mutation.
    const Bytes good = appendBinary(o, 5, 5);
    struct Row {
        const char *why;
        Bytes frame;
    };
    const std::vector<Row> rows = {
        {"shorter than the head", Bytes(good.begin(), good.begin() + 8)},
        {"length field above the size",
         mutate(good, [&](Bytes &b) { dm::storeIn<uint32_t>(b.data(), uint32_t(b.size() + 1), o); })},
        {"bytes cut from the end", Bytes(good.begin(), good.end() - 1)},
        {"an operation the model does not serve (SetObjByReq)",
         mutate(good, [&](Bytes &b) { dm::storeIn<uint16_t>(b.data() + 4, 19, o); })},
        {"a reserved slot", mutate(good, [&](Bytes &b) { dm::storeIn<uint16_t>(b.data() + 4, 30, o); })},
        {"a slot past the table", mutate(good, [&](Bytes &b) { dm::storeIn<uint16_t>(b.data() + 4, 900, o); })},
        {"one part fewer than the arguments",
         build(o, QXSIMDM_SLOT_ListChildOIDByType, [](dm::Writer &w) { w.word(2); })},
        {"a value argument sent as bytes",
         build(o, QXSIMDM_SLOT_ListChildOIDByType, [](dm::Writer &w) {
             w.word(2);
             // Four bytes, just the size of a word: the size fits and only the part's type is
             // wrong.
             w.bytes("abcd", 4);
         })},
        {"a part of unknown type",
         mutate(good, [&](Bytes &b) {
             // The frame's head is 12 bytes, so offset 12 is the head of the first part: the type
             // in the top byte, the size in the low 24 bits. Only the type is replaced; kObject's
             // size of 16 stays, which makes the new head 0x7F000010.
             const uint32_t head = dm::loadIn<uint32_t>(b.data() + 12, o);
             dm::storeIn<uint32_t>(b.data() + 12, (head & 0xFFFFFFu) | 0x7F000000u, o);
         })},
        {"a string argument without its NUL",
         build(o, QXSIMDM_SLOT_DEAppendUTF8Str, [](dm::Writer &w) {
             w.bytes(kObject, sizeof kObject);
             w.word(64);
             w.word(0);
             // The length 3 leaves out the NUL that ends the literal; 4 would have taken it in and
             // made the string well-formed.
             w.bytes("abc", 3);
         })},
        {"a UCS-2 string of odd length",
         build(o, QXSIMDM_SLOT_DOAppendUCS2Str, [](dm::Writer &w) {
             w.bytes(kObject, sizeof kObject);
             w.word(64);
             w.word(0);
             // All three bytes are zero, so the string does not lack a terminator; what is wrong
             // is that 3 bytes are no whole number of 2-byte units.
             w.bytes("\0\0\0", 3);
         })},
        {"data of another length than its size argument", appendBinary(o, 9, 5)},
        {"an unused argument that is not NULL",
         build(o, QXSIMDM_SLOT_PassThruObjByReq, [](dm::Writer &w) {
             const Bytes req(32, 0);
             w.bytes(req.data(), req.size());
             w.word(32);
             // The third argument is the unused one; the row below puts a Null part in the same
             // place.
             w.word(1);
             w.word(0);
             w.null();
         })},
        {"a request longer than a log-event request",
         build(o, QXSIMDM_SLOT_PassThruObjByReq, [](dm::Writer &w) {
             const Bytes req(513, 0);
             w.bytes(req.data(), req.size());
             // The size argument agrees with the data, 513 for both, so the mismatch check has
             // nothing to object to and the length itself must be refused.
             w.word(513);
             w.null();
             w.word(0);
             w.null();
         })},
        {"a released block given as bytes",
         build(o, QXSIMDM_SLOT_FreeGeneric, [](dm::Writer &w) { w.bytes("abcd", 4); })},
        {"a Null part for a value",
         build(o, QXSIMDM_SLOT_ListChildOIDByType, [](dm::Writer &w) {
             w.word(2);
             // The part count is right, two for two arguments. A Null part may stand for a
             // pointer, but a value has no NULL.
             w.null();
         })},
        {"an oversized Word part",
         mutate(build(o, QXSIMDM_SLOT_GetDataObjByOID, [](dm::Writer &w) { w.bytes("abcde", 5); }),
                [&](Bytes &b) {
                    // word() puts four bytes, so the writer cannot make this part. It is written
                    // as five bytes and its head then relabelled: type Word in the top byte, size
                    // 5 below. The type is widened to uint32_t before the shift to keep the
                    // arithmetic unsigned.
                    dm::storeIn<uint32_t>(b.data() + 12, (uint32_t{uint8_t(dm::PartType::Word)} << 24) | 5, o);
                })},
        {"an extra part", build(o, QXSIMDM_SLOT_GetDataObjByOID, [](dm::Writer &w) {
             w.word(2);
             w.null();
         })},
        {"a Reason part for an argument", build(o, QXSIMDM_SLOT_GetDataObjByOID, [](dm::Writer &w) {
             // A Reason belongs to replies, where it explains a failing status; a request has no
             // place for one.
             w.reason("x");
         })},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        dm::Frame f;
        EXPECT_NE(dm::parseRequest(r.frame.data(), r.frame.size(), o, &f), nullptr);
    }
}

// Bytes after the last part (the length counting them), and an empty
// string part, in both orders.
TEST(DmFrames, TrailingBytesAndEmptyStringsAreRefusedInBothOrders)
{
    for (dm::Order o : {dm::Order::Big, dm::Order::Little}) {
        SCOPED_TRACE(static_cast<char>(o));
        // Up to four bytes, because four zeros are as long as a part's head and could be taken for
        // one by a parser that reads on past the counted parts.
        for (size_t extra = 1; extra <= 4; ++extra) {
            SCOPED_TRACE(extra);
            Bytes b = appendBinary(o, 5, 5);
            b.resize(b.size() + extra, 0);
            // The length is made to count the added bytes. Otherwise the frame would fail for a
            // length that differs from its size, and the text expected below would not be the one
            // returned.
            dm::storeIn<uint32_t>(b.data(), uint32_t(b.size()), o);
            dm::Frame f;
            EXPECT_STREQ(dm::parseRequest(b.data(), b.size(), o, &f), "bytes after the last part");
        }
        const Bytes empty = build(o, QXSIMDM_SLOT_DEAppendUTF8Str, [](dm::Writer &w) {
            w.bytes(kObject, sizeof kObject);
            w.word(64);
            w.word(0);
            // Size 0 leaves no room even for the NUL a string part must end with. A check that
            // looked at the last byte without asking for the size first would read before the
            // part's data.
            w.bytes("", 0);
        });
        dm::Frame f;
        EXPECT_NE(dm::parseRequest(empty.data(), empty.size(), o, &f), nullptr) << "an empty string part";
    }
}

// checkLength is given only the four bytes of the length field, so a length can be judged before
// the rest of the frame is there. Both ends of the range are inclusive: 12, a head with no parts,
// and kMaxFrame.
TEST(DmFrames, LengthHeadBounds)
{
    struct Row {
        const char *why;
        uint32_t length;
        bool ok;
    };
    // The rows sit on both sides of each bound. The last one is the largest value the field can
    // hold, which would wrap to a small number if anything were added to it in 32 bits.
    const Row rows[] = {{"below the head", 11, false},
                        {"the head alone", 12, true},
                        {"the largest frame", uint32_t(dm::kMaxFrame), true},
                        {"one past the largest frame", uint32_t(dm::kMaxFrame + 1), false},
                        {"all bits set", 0xFFFFFFFFu, false}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        uint8_t head[4];
        dm::storeIn<uint32_t>(head, r.length, dm::Order::Big);
        uint32_t n = 0;
        EXPECT_EQ(dm::checkLength(head, dm::Order::Big, &n) == nullptr, r.ok);
    }
}

TEST(DmFrames, RepliesAreCheckedAgainstTheirCall)
{
    const dm::Order o = dm::kHostOrder;
    // GetDataObjByOID: a handle, the block's bytes; no outputs.
    const Bytes good = build(o, QXSIMDM_SLOT_GetDataObjByOID, [](dm::Writer &w) {
        // A handle other than 0 must be followed by the block's bytes; noBytes below leaves them
        // out, and a handle of 0 with bytes is refused in RepliesOfTheWrongShapeAreRefused.
        w.handle(3);
        w.bytes(kObject, sizeof kObject);
    });
    dm::Frame f;
    EXPECT_EQ(dm::parseReply(good.data(), good.size(), o, QXSIMDM_SLOT_GetDataObjByOID, 7, &f),
              nullptr);
    // The same bytes as above; only the expected call number differs, 8 against the 7 that build()
    // writes. This is what keeps an answer from being matched to the wrong call.
    EXPECT_NE(dm::parseReply(good.data(), good.size(), o, QXSIMDM_SLOT_GetDataObjByOID, 8, &f),
              nullptr)
        << "a reply to another call number";
    const Bytes noBytes = build(o, QXSIMDM_SLOT_GetDataObjByOID, [](dm::Writer &w) { w.handle(3); });
    EXPECT_NE(dm::parseReply(noBytes.data(), noBytes.size(), o, QXSIMDM_SLOT_GetDataObjByOID, 7, &f),
              nullptr)
        << "a block without its bytes";
    // A patch must stay inside the buffer it patches.
    Bytes patch = build(o, QXSIMDM_SLOT_DOAppendUTF8Str, [](dm::Writer &w) {
        w.word(0);
        // The three calls make one Patch part, read back below as parts[1], between the result
        // word and the used word. Its one run covers offsets 12 to 15, which agrees with the 16
        // bytes stated as used.
        w.patchBegin();
        w.patchRun(12, "abcd", 4);
        w.patchEnd();
        w.word(16);
    });
    ASSERT_EQ(dm::parseReply(patch.data(), patch.size(), o, QXSIMDM_SLOT_DOAppendUTF8Str, 7, &f),
              nullptr);
    uint8_t buf[16] = {};
    // The run ends at 12 + 4 = 16, so a buffer of 16 just holds it and one of 15 is a byte short.
    // The parser cannot tell, as it is not given the buffer's size; that is left to applyPatch.
    EXPECT_TRUE(dm::applyPatch(f.parts[1], o, buf, 16, false));
    EXPECT_FALSE(dm::applyPatch(f.parts[1], o, buf, 15, false)) << "a run past the buffer's end";
    // The contents of buf are looked at only after this call, the one that passes true.
    ASSERT_TRUE(dm::applyPatch(f.parts[1], o, buf, 16, true));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf + 12), 4), "abcd");
}

// Replies to ObjListClear (result; the list's Patch; the used word) and to
// GetDataObjByOID (handle, bytes), well-formed and not, in both orders.
TEST(DmFrames, RepliesOfTheWrongShapeAreRefused)
{
    for (dm::Order o : {dm::Order::Big, dm::Order::Little}) {
        SCOPED_TRACE(static_cast<char>(o));
        const auto clear = [&](const std::function<void(dm::Writer &)> &fill) {
            return build(o, QXSIMDM_SLOT_ObjListClear, fill);
        };
        // It takes a writer and does not build the frame itself, so that rows can call it and then
        // put one part too many after it.
        const auto good = [](dm::Writer &w) {
            w.word(STATUS_OK);
            w.patchBegin();
            w.patchRun(0, "\0\0\0\0", 4);
            w.patchEnd();
            w.word(4);
        };
        struct Row {
            const char *why;
            uint16_t op;
            Bytes frame;
            bool ok;
        };
        const std::vector<Row> rows = {
            {"well-formed", QXSIMDM_SLOT_ObjListClear, clear(good), true},
            {"outputs Null", QXSIMDM_SLOT_ObjListClear, clear([](dm::Writer &w) {
                 w.word(STATUS_OK);
                 // An output may be Null even beside STATUS_OK, but its place must be kept: the
                 // row with an output missing has one Null fewer and is refused.
                 w.null();
                 w.null();
             }), true},
            {"a failure with its reason", QXSIMDM_SLOT_ObjListClear, clear([](dm::Writer &w) {
                 w.word(static_cast<uint32_t>(STATUS_FAILED));
                 w.null();
                 w.null();
                 // The Reason comes after the outputs as a fourth part, and is accepted here
                 // because the status is a failure; the same part after STATUS_OK is refused
                 // below.
                 w.reason("database or disk is full");
             }), true},
            {"an extra part", QXSIMDM_SLOT_ObjListClear, clear([&](dm::Writer &w) {
                 good(w);
                 w.null();
             }), false},
            {"an output of the wrong type", QXSIMDM_SLOT_ObjListClear, clear([](dm::Writer &w) {
                 w.word(STATUS_OK);
                 // A Word where the list's Patch belongs. The used word after it is right, so only
                 // this part is at fault.
                 w.word(0);
                 w.word(4);
             }), false},
            {"a patch for the word output", QXSIMDM_SLOT_ObjListClear, clear([](dm::Writer &w) {
                 w.word(STATUS_OK);
                 w.null();
                 // A patch without runs, so nothing in its contents can be objected to; it is
                 // refused for its type alone.
                 w.patchBegin();
                 w.patchEnd();
             }), false},
            {"an output missing", QXSIMDM_SLOT_ObjListClear, clear([](dm::Writer &w) {
                 w.word(STATUS_OK);
                 w.null();
             }), false},
            {"a reason beside STATUS_OK", QXSIMDM_SLOT_ObjListClear, clear([&](dm::Writer &w) {
                 good(w);
                 w.reason("fine");
             }), false},
            {"a reason beside a pointer result", QXSIMDM_SLOT_GetDataObjByOID,
             build(o, QXSIMDM_SLOT_GetDataObjByOID, [](dm::Writer &w) {
                 // Even a NULL handle takes no Reason: the replies accepted with one carry a
                 // failing status word.
                 w.handle(0);
                 w.reason("none");
             }), false},
            {"a reason with a NUL inside", QXSIMDM_SLOT_ObjListClear, [&] {
                 Bytes b = clear([](dm::Writer &w) {
                     w.word(static_cast<uint32_t>(STATUS_FAILED));
                     w.null();
                     w.null();
                     w.reason("ab");
                 });
                 // The reason is the last part and ends the frame as 'a', 'b', NUL. Clearing the
                 // byte before the last leaves the end NUL in place and puts another inside the
                 // stated size.
                 b[b.size() - 2] = 0;
                 return b;
             }(), false},
            {"a reason without its NUL", QXSIMDM_SLOT_ObjListClear, [&] {
                 Bytes b = clear([](dm::Writer &w) {
                     w.word(static_cast<uint32_t>(STATUS_FAILED));
                     w.null();
                     w.null();
                     w.reason("ab");
                 });
                 // Overwrites the closing NUL, so the reason reads "abc" with no end. The sizes
                 // are untouched, and reading it as a C string would run past the frame.
                 b.back() = 'c';
                 return b;
             }(), false},
            {"a handle for a status", QXSIMDM_SLOT_ObjListClear, clear([](dm::Writer &w) {
                 w.handle(0);
                 w.null();
                 w.null();
             }), false},
            {"a NULL handle followed by bytes", QXSIMDM_SLOT_GetDataObjByOID,
             build(o, QXSIMDM_SLOT_GetDataObjByOID, [](dm::Writer &w) {
                 w.handle(0);
                 w.bytes(kObject, sizeof kObject);
             }), false},
        };
        for (const Row &r : rows) {
            SCOPED_TRACE(r.why);
            dm::Frame f;
            // Accepted frames and broken ones share the loop: the parse result is compared with
            // r.ok, so a well-formed reply that is refused fails the test as well.
            EXPECT_EQ(dm::parseReply(r.frame.data(), r.frame.size(), o, r.op, 7, &f) == nullptr, r.ok);
        }
        for (size_t extra = 1; extra <= 4; ++extra) {
            SCOPED_TRACE(extra);
            Bytes b = clear(good);
            b.resize(b.size() + extra, 0);
            // As with requests, the length counts the added bytes, so that the frame is not
            // refused merely for a wrong length.
            dm::storeIn<uint32_t>(b.data(), uint32_t(b.size()), o);
            dm::Frame f;
            EXPECT_NE(dm::parseReply(b.data(), b.size(), o, QXSIMDM_SLOT_ObjListClear, 7, &f), nullptr);
        }
    }
}

// A reply may claim any part count: the parts past Frame::parts are
// refused before any is written, and nothing past the frame is touched.
TEST(DmFrames, NoPartIsWrittenPastTheFrame)
{
    for (dm::Order o : {dm::Order::Big, dm::Order::Little}) {
        SCOPED_TRACE(static_cast<char>(o));
        Bytes b = build(o, QXSIMDM_SLOT_ObjListClear, [](dm::Writer &w) {
            w.word(STATUS_OK);
            // Starts at 1 because the status is already the first part; the frame then holds
            // exactly kMaxParts of them.
            for (unsigned i = 1; i < dm::kMaxParts; ++i) {
                w.word(i);
            }
        });
        // A ninth part, appended by hand (the writer refuses it).
        const size_t at = b.size();
        // Eight bytes: four for the part's head and four for the word it carries.
        b.resize(at + 8);
        dm::storeIn<uint32_t>(b.data() + at, (uint32_t{uint8_t(dm::PartType::Word)} << 24) | 4, o);
        dm::storeIn<uint32_t>(b.data() + at + 4, 9, o);
        // Both the length and the part count must take in the ninth part. With either left as it
        // was, the frame could be refused for its length or for trailing bytes, and the limit on
        // parts would not be tried.
        dm::storeIn<uint32_t>(b.data(), uint32_t(b.size()), o);
        dm::storeIn<uint16_t>(b.data() + dm::kFramePartsAt, dm::kMaxParts + 1, o);
        // The canary lies directly behind the frame in one object, so a write running off the
        // frame's end changes bytes the test owns and can look at.
        struct Guarded {
            dm::Frame frame;
            uint8_t canary[64];
        } g;
        std::memset(g.canary, 0xA5, sizeof g.canary);
        // Kept to compare the reason member afterwards: a part written past the array could land
        // on another member of Frame and never reach the canary.
        const dm::Frame before = g.frame;
        EXPECT_NE(dm::parseReply(b.data(), b.size(), o, QXSIMDM_SLOT_ObjListClear, 7, &g.frame), nullptr);
        EXPECT_EQ(g.frame.reason, before.reason);
        for (uint8_t c : g.canary) {
            ASSERT_EQ(c, 0xA5) << "written past Frame::parts";
        }
        // The writer puts no ninth part either.
        Bytes out(256);
        // 256 bytes are ample for a 12-byte head and nine Null parts, so the writer must refuse
        // for the count and not for want of room.
        dm::Writer w(out.data(), out.size(), o);
        w.begin(QXSIMDM_SLOT_ObjListClear, 1);
        for (unsigned i = 0; i <= dm::kMaxParts; ++i) {
            w.null();
        }
        // The refusal sticks: ok() stays false after the loop, and finish() gives 0, so there is
        // no length with which to send the frame.
        EXPECT_FALSE(w.ok());
        EXPECT_EQ(w.finish(), 0u);
    }
}

// The hello names its byte order in a byte of its own, so the reader needs no order beforehand:
// parseHello returns it along with the pid and the word already turned round.
TEST(DmFrames, HelloStatesTheOrder)
{
    uint8_t h[dm::kHelloSize];
    dm::makeHello(h, dm::Order::Big, 1234, 0);
    // The outputs start at values other than the expected ones (Little, 0 and 9 against Big, 1234
    // and 0), so a parse that left one unset would show.
    dm::Order o = dm::Order::Little;
    uint32_t pid = 0, word = 9;
    ASSERT_EQ(dm::parseHello(h, &o, &pid, &word), nullptr);
    EXPECT_EQ(o, dm::Order::Big);
    EXPECT_EQ(pid, 1234u);
    EXPECT_EQ(word, 0u);
    h[dm::kHelloOrderAt] = 'X';
    EXPECT_NE(dm::parseHello(h, &o, &pid, &word), nullptr) << "an unknown order";
    // Made afresh, since the order byte was spoilt just above and would be refused before the
    // version could matter.
    dm::makeHello(h, dm::Order::Big, 1, 0);
    h[dm::kHelloVersionAt] = dm::kVersion + 1;
    EXPECT_NE(dm::parseHello(h, &o, &pid, &word), nullptr) << "another version";
    h[0] = 'X';
    EXPECT_NE(dm::parseHello(h, &o, &pid, &word), nullptr) << "no magic";
    for (size_t at = dm::kHelloReservedAt; at < dm::kHelloReservedAt + dm::kHelloReservedSize; ++at) {
        // A fresh hello for each position, so that exactly one reserved byte is set and none of
        // them can go unchecked behind another.
        dm::makeHello(h, dm::Order::Big, 1, 0);
        h[at] = 1;
        EXPECT_STREQ(dm::parseHello(h, &o, &pid, &word), "a hello with its reserved byte set") << at;
    }
    // The name's length is one byte, the same in either order, beside
    // the fields that are turned round.
    for (dm::Order order : {dm::Order::Big, dm::Order::Little}) {
        // Four different bytes make a pid in the wrong order visible, 0x04030201 in place of
        // 0x01020304. The name length 200 is above the 64 allowed and still parses, so whoever
        // reads the name must check its length separately.
        dm::makeHello(h, order, 0x01020304, 0, 200);
        ASSERT_EQ(dm::parseHello(h, &o, &pid, &word), nullptr) << "any length parses; checked apart";
        EXPECT_EQ(o, order);
        EXPECT_EQ(pid, 0x01020304u);
        EXPECT_EQ(dm::helloNameLength(h), 200u);
    }
    // A refusal travels in the answer's word and has its words.
    dm::makeHello(h, dm::Order::Little, 1, uint32_t(dm::Refusal::Full));
    ASSERT_EQ(dm::parseHello(h, &o, &pid, &word), nullptr);
    EXPECT_EQ(word, uint32_t(dm::Refusal::Full));
}

// A hello's program name: printable text of 1 to 64 bytes; and the name a
// client sends for its own, cut at a character's end or none at all.
TEST(DmFrames, HelloNamesArePrintableTextOfBoundedLength)
{
    struct Row {
        const char *why;
        std::string name;
        bool taken;
    };
    // The first UTF-8 literal is split because the 'f' after \xbc is a hex digit and would be read
    // into the escape. The name with a NUL is given its length, 5, or the string would stop at
    // "fa". The overlong pair C0 AF would decode to 0x2F, a slash, and ED A0 80 to the surrogate
    // U+D800.
    const Row rows[] = {
        {"a plain name", "fand", true},
        {"UTF-8 letters", "l\xc3\xbc" "fter-\xe2\x82\xac", true},
        {"64 bytes", std::string(64, 'a'), true},
        {"65 bytes", std::string(65, 'a'), false},
        {"empty", "", false},
        {"a NUL inside", std::string("fa\0nd", 5), false},
        {"an escape", "fa\x1b[2Jnd", false},
        {"DEL", "fand\x7f", false},
        {"a C1 control as UTF-8", "fa\xc2\x9bnd", false},
        {"a stray continuation byte", "fa\x80nd", false},
        {"an overlong slash", "fa\xc0\xafnd", false},
        {"a character cut short at the end", "fand\xe2\x82", false},
        {"a surrogate", "fa\xed\xa0\x80nd", false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        const char *why = dm::checkHelloName(reinterpret_cast<const uint8_t *>(r.name.data()),
                                             r.name.size());
        EXPECT_EQ(why == nullptr, r.taken) << (why ? why : "");
        // A client sends a name it may send as it is, and none for one
        // that is no text; only length makes it cut.
        const std::string sent = dm::helloName(r.name);
        // The row of 65 bytes goes through neither branch: it is refused as it stands, yet a
        // client cuts it and does not drop it, which the checks after the loop cover for longer
        // names.
        if (r.taken) {
            EXPECT_EQ(sent, r.name);
        } else if (r.name.size() <= dm::kMaxHelloName) {
            EXPECT_EQ(sent, "");
        }
    }
    EXPECT_EQ(dm::helloName(std::string(100, 'b')), std::string(64, 'b'));
    // 63 bytes and a 2-byte letter: the letter does not fit and goes whole.
    const std::string letter = std::string(63, 'c') + "\xc3\xa4" + "d";
    // A cut at 64 bytes would keep \xc3 without its second byte, which checkHelloName refuses as a
    // character cut short; so the result is 63 bytes long.
    EXPECT_EQ(dm::helloName(letter), std::string(63, 'c'));
    // The escape is byte 71, beyond the cut. The whole name is judged before it is shortened, so
    // the 64 clean bytes in front do not save it.
    EXPECT_EQ(dm::helloName(std::string(70, 'e') + "\x1b"), "") << "no text past the cut either";
    const std::string cut = dm::helloName(letter);
    // Ties the two functions together: what helloName produces after a cut must pass the check
    // made on a received name.
    EXPECT_EQ(dm::checkHelloName(reinterpret_cast<const uint8_t *>(cut.data()), cut.size()), nullptr);
}

}  // namespace
