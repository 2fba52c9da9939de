// The byte helpers of src/common/bytes.h at every offset 0 to 7 of a
// buffer: store writes exactly the field's bytes in host order and nothing
// around them, load reads them back, and ByteReader reads and skips only
// within its bytes.  Expectations are built from the value's arithmetic
// bytes and std::endian::native, so the same test checks the little-endian
// host and the big-endian target.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "byte_fields.h"
#include "bytes.h"

namespace qxtest {
namespace {

constexpr size_t kBufferSize = 32;

// The bytes v occupies in memory in host order.
template <typename T>
std::vector<uint8_t> hostBytes(T v)
{
    return orderedBytes(v, std::endian::native);
}

// The value whose host-order bytes are p[0..sizeof(T)).
template <typename T>
T fromHostBytes(const uint8_t *p)
{
    using U = std::make_unsigned_t<T>;
    U v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
        size_t k = std::endian::native == std::endian::little ? i : sizeof(T) - 1 - i;
        v = static_cast<U>(v | static_cast<U>(static_cast<U>(p[i]) << (8 * k)));
    }
    return static_cast<T>(v);
}

template <typename T>
class BytesTest : public ::testing::Test {};

TYPED_TEST_SUITE(BytesTest, FieldTypes);

// Values whose bytes all differ, and a negative one.
template <typename T>
std::vector<T> samples()
{
    std::vector<T> v = {static_cast<T>(0x8877665544332211ull), static_cast<T>(0)};
    if constexpr (std::is_signed_v<T>) {
        v.push_back(static_cast<T>(-2));
    }
    return v;
}

TYPED_TEST(BytesTest, StoreWritesExactlyTheFieldInHostOrder)
{
    using T = TypeParam;
    for (size_t off = 0; off < kOffsets; ++off) {
        for (T v : samples<T>()) {
            SCOPED_TRACE(::testing::Message() << "offset " << off << ", value " << +v);
            uint8_t buf[kBufferSize];
            std::memset(buf, kGuard, sizeof buf);
            qx::store<T>(buf + off, v);
            EXPECT_EQ(std::vector<uint8_t>(buf, buf + sizeof buf),
                      guardedField(hostBytes(v), off, kBufferSize));
            EXPECT_EQ(qx::load<T>(buf + off), v);
        }
    }
}

TYPED_TEST(BytesTest, LoadReadsTheFieldInHostOrder)
{
    using T = TypeParam;
    uint8_t buf[kBufferSize];
    for (size_t i = 0; i < sizeof buf; ++i) {
        buf[i] = static_cast<uint8_t>(0x10 + i);
    }
    for (size_t off = 0; off < kOffsets; ++off) {
        SCOPED_TRACE(off);
        EXPECT_EQ(qx::load<T>(buf + off), fromHostBytes<T>(buf + off));
    }
}

TYPED_TEST(BytesTest, ReaderReadsAndSkipsWithinItsBytes)
{
    using T = TypeParam;
    uint8_t buf[kBufferSize];
    for (size_t i = 0; i < sizeof buf; ++i) {
        buf[i] = static_cast<uint8_t>(0x40 + i);
    }
    for (size_t off = 0; off < kOffsets; ++off) {
        SCOPED_TRACE(off);
        // Two fields and one byte more.
        qx::ByteReader r(buf + off, 2 * sizeof(T) + 1);
        T a = 0, b = 0;
        ASSERT_TRUE(r.read(&a));
        ASSERT_TRUE(r.read(&b));
        EXPECT_EQ(a, fromHostBytes<T>(buf + off));
        EXPECT_EQ(b, fromHostBytes<T>(buf + off + sizeof(T)));
        EXPECT_EQ(r.position(), buf + off + 2 * sizeof(T));
        EXPECT_EQ(r.remaining(), 1u);

        T untouched = static_cast<T>(0x5A);
        if (sizeof(T) > 1) {
            EXPECT_FALSE(r.read(&untouched)) << "only one byte is left";
            EXPECT_EQ(untouched, static_cast<T>(0x5A));
            EXPECT_EQ(r.remaining(), 1u) << "a failed read consumes nothing";
        }
        EXPECT_FALSE(r.skip(2));
        EXPECT_EQ(r.position(), buf + off + 2 * sizeof(T));
        EXPECT_TRUE(r.skip(1));
        EXPECT_EQ(r.remaining(), 0u);
        uint8_t last = 0x77;
        EXPECT_FALSE(r.read(&last));
        EXPECT_EQ(last, 0x77);
        EXPECT_TRUE(r.skip(0));
    }
}

TEST(ByteReaderTest, EmptyReaderRefusesEverything)
{
    uint8_t byte = 1;
    qx::ByteReader r(&byte, 0);
    uint8_t out = 9;
    EXPECT_FALSE(r.read(&out));
    EXPECT_EQ(out, 9);
    EXPECT_FALSE(r.skip(1));
    EXPECT_FALSE(r.skip(SIZE_MAX)) << "a huge skip must not wrap the position";
    EXPECT_EQ(r.remaining(), 0u);
}

}  // namespace
}  // namespace qxtest
