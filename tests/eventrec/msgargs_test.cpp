// The message-argument buffer: packing, the single-space form, the strict
// capacity test, partial output on failure, and every block released on
// every path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "guarded_bytes.h"

namespace qxtest {
namespace {

// Packs argument arrays with RVLOGSUPTBuildMsgArgsBuffer and compares the status, the bytes and
// the size with what the tables expect. SetUp fills the output buffer with kFill, build() makes
// the call, and written() reads the output back up to the first byte that still holds the fill, so
// expected output must not contain 0xAA. Size goes in as the capacity; it comes out as the bytes
// used on success and as the capacity left on failure. The table tests refill the buffer for each
// row and compare the live-block count after the call.
constexpr uint8_t kFill = 0xAA;
const std::string k255(255, 'x');
const std::string k256(256, 'x');
const std::string kEscapesTo300(60, '&');  // 60 x "&amp;"

class MsgArgsTest : public SupportCheckedTest {
protected:
    void SetUp() override
    {
        SupportCheckedTest::SetUp();
        buf_.assign(1024, kFill);
    }
    // The cases hold const char * strings, so they pass their array with
    // the cast such a caller writes: the strings are only read.
    int32_t build(const std::vector<const char *> &args, uint32_t *size)
    {
        return RVLOGSUPTBuildMsgArgsBuffer(const_cast<char *const *>(args.data()),
                                           static_cast<int32_t>(args.size()), buf_.data(), size);
    }
    // The bytes written, up to the first byte still holding the fill.
    std::string written() const
    {
        size_t n = 0;
        while (n < buf_.size() && buf_[n] != kFill) {
            ++n;
        }
        return std::string(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(n));
    }
    std::vector<uint8_t> buf_;
};

struct PackCase {
    std::vector<const char *> args;
    uint32_t capacity;
    int32_t want;
    std::string bytes;  // what the buffer holds afterwards
    uint32_t size;      // the value at size afterwards
    const char *why;
};

// The length is passed because the expected bytes hold NULs, at which a string made from the
// pointer alone would stop: "a\0 \0" with 4 keeps all four bytes.
std::string B(const char *s, size_t n) { return std::string(s, n); }

TEST_F(MsgArgsTest, PackingAndCapacity)
{
    // An argument takes its escaped length plus a NUL, and that must be less than the room left,
    // so that a byte remains for the closing NUL. For "a", NULL, "bc" and a capacity of 8, the
    // first two take 4, the third's 3 is less than the 4 left, and the total is 8. With a capacity
    // of 7, 3 is not less than 3, so the third is refused and size stays at 3.
    const PackCase cases[] = {
        {{nullptr}, 3, STATUS_OK, B(" \0\0", 3), 3, "NULL is a single space"},
        {{nullptr}, 2, STATUS_ARGS_BUFFER_TOO_SMALL, "", 2, "no room left for the final NUL"},
        {{""}, 3, STATUS_OK, B(" \0\0", 3), 3, "empty escapes to empty: a single space"},
        {{"abc"}, 5, STATUS_OK, B("abc\0\0", 5), 5, "exactly enough"},
        {{"abc"}, 4, STATUS_ARGS_BUFFER_TOO_SMALL, "", 4, "one byte short"},
        {{"abc"}, 0, STATUS_ARGS_BUFFER_TOO_SMALL, "", 0, "no capacity"},
        {{k255.c_str()}, 257, STATUS_OK, k255 + B("\0\0", 2), 257, "255 characters fit in 257"},
        {{k255.c_str()}, 256, STATUS_ARGS_BUFFER_TOO_SMALL, "", 256, "and not in 256"},
        {{k256.c_str()}, 1024, STATUS_ARG_TOO_LONG, "", 1024, "256 characters"},
        {{"a<b&"}, 100, STATUS_OK, B("a&lt;b&amp;\0\0", 13), 13, "stored escaped"},
        {{"\"'"}, 100, STATUS_OK, B("&quot;&apos;\0\0", 14), 14, "quotes escaped"},
        {{kEscapesTo300.c_str()}, 1024, STATUS_INVALID_VALUE, "", 1024, "escaped over 255"},
        {{"a\tb"}, 100, STATUS_BAD_PARAMETER, "", 100, "a tab"},
        {{"line\n"}, 100, STATUS_BAD_PARAMETER, "", 100, "a newline"},
        {{"caf\xC3\xA9"}, 100, STATUS_BAD_PARAMETER, "", 100, "bytes above 0x7F (POSIX)"},
        {{"a", nullptr, "bc"}, 512, STATUS_OK, B("a\0 \0bc\0\0", 8), 8, "three arguments"},
        {{"a", nullptr, "bc"}, 8, STATUS_OK, B("a\0 \0bc\0\0", 8), 8, "three, exactly enough"},
        {{"a", nullptr, "bc"}, 7, STATUS_ARGS_BUFFER_TOO_SMALL, B("a\0 \0", 4), 3,
         "third does not fit: the first two stay, size is what is left"},
        {{"ab", k256.c_str(), "c"}, 100, STATUS_ARG_TOO_LONG, B("ab\0", 3), 97,
         "failure on the second: later ones not looked at"},
        {{"ab", "x\x01"}, 100, STATUS_BAD_PARAMETER, B("ab\0", 3), 97, "second not printable"},
    };
    for (const PackCase &c : cases) {
        SCOPED_TRACE(c.why);
        // Bytes left by the row before would otherwise be read as output of this one.
        buf_.assign(1024, kFill);
        uint32_t size = c.capacity;
        EXPECT_EQ(build(c.args, &size), c.want);
        EXPECT_EQ(written(), c.bytes);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(QXSuptTestLiveBlocks(), blocksBefore_);
    }
}

TEST_F(MsgArgsTest, NoArgumentsTouchesNothing)
{
    char a[] = "a";
    char *arg[] = {a};
    for (int32_t count : {0, -1, INT32_MIN}) {
        SCOPED_TRACE(count);
        uint32_t size = 77;
        EXPECT_EQ(RVLOGSUPTBuildMsgArgsBuffer(arg, count, buf_.data(), &size), STATUS_NO_ARGS);
        // The count is judged before the pointers: with no arguments, null pointers give
        // STATUS_NO_ARGS and not STATUS_BAD_PARAMETER.
        EXPECT_EQ(RVLOGSUPTBuildMsgArgsBuffer(nullptr, count, nullptr, nullptr), STATUS_NO_ARGS);
        EXPECT_EQ(size, 77u);
        EXPECT_EQ(written(), "");
    }
}

TEST_F(MsgArgsTest, NullPointersAreBadParameters)
{
    char a[] = "a";
    char *arg[] = {a};
    uint32_t size = 77;
    EXPECT_EQ(RVLOGSUPTBuildMsgArgsBuffer(nullptr, 1, buf_.data(), &size), STATUS_BAD_PARAMETER);
    EXPECT_EQ(RVLOGSUPTBuildMsgArgsBuffer(arg, 1, nullptr, &size), STATUS_BAD_PARAMETER);
    EXPECT_EQ(RVLOGSUPTBuildMsgArgsBuffer(arg, 1, buf_.data(), nullptr), STATUS_BAD_PARAMETER);
    EXPECT_EQ(size, 77u);
    EXPECT_EQ(written(), "");
}

// The length bound reads no further than 256 bytes: an argument that has
// no terminator within them ends at an unreadable page here.
TEST_F(MsgArgsTest, LongArgumentIsNotReadPastTheBound)
{
    GuardedBytes arg(256, 'y');
    ASSERT_TRUE(arg.ok());
    // The capacity is ample, so the status has to come from the length bound and not from a lack
    // of room.
    uint32_t size = 1024;
    EXPECT_EQ(build({arg.chars()}, &size), STATUS_ARG_TOO_LONG);
}

struct SupportFailureCase {
    std::vector<const char *> args;
    QXSuptFn fn;
    uint32_t nth;
    int32_t want;
    std::string bytes;
    const char *why;
};

TEST_F(MsgArgsTest, SupportFailuresReleaseEveryBlock)
{
    // The status tells the two sources apart: a failing escaper gives STATUS_FAILED, a failing
    // block for the single space gives STATUS_NO_MEMORY. For "" the escaper runs first, yet the
    // first ALLOC_MEM call is still the one for the space.
    const SupportFailureCase cases[] = {
        {{"a"}, QXSUPT_FN_ESCAPE, 1, STATUS_FAILED, "", "escaper fails"},
        {{"a", "b", "c"}, QXSUPT_FN_ESCAPE, 2, STATUS_FAILED, B("a\0", 2),
         "escaper fails on the second"},
        {{nullptr}, QXSUPT_FN_ALLOC_MEM, 1, STATUS_NO_MEMORY, "", "no block for the space"},
        {{""}, QXSUPT_FN_ALLOC_MEM, 1, STATUS_NO_MEMORY, "",
         "no block for the space after an empty escaped copy"},
        {{"a", nullptr}, QXSUPT_FN_ALLOC_MEM, 1, STATUS_NO_MEMORY, B("a\0", 2),
         "no block for the second argument's space"},
    };
    for (const SupportFailureCase &c : cases) {
        SCOPED_TRACE(c.why);
        buf_.assign(1024, kFill);
        // Disarms what the row before injected, so that nth refers to calls made for this row.
        QXSuptTestReset();
        QXSuptTestFailNth(c.fn, c.nth);
        uint32_t size = 100;
        EXPECT_EQ(build(c.args, &size), c.want);
        EXPECT_EQ(written(), c.bytes);
        // Arguments stored before the failure stay charged: with "a" and its NUL packed, 100 - 2
        // leaves 98. No closing NUL is counted on failure.
        EXPECT_EQ(size, 100u - c.bytes.size());
        EXPECT_EQ(QXSuptTestLiveBlocks(), blocksBefore_);
    }
}

}  // namespace
}  // namespace qxtest
