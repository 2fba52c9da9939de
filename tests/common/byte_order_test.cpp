// The byte-order helpers of src/common/bytes.h: storeAs and loadAs in big
// and little order at every offset 0 to 7, byteSwapped, and the ordered
// cursor.  Expectations are built from the value's arithmetic bytes, so
// they do not depend on the host: big order puts the most significant byte
// first on every host, little order the least significant.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "byte_fields.h"
#include "bytes.h"

namespace qxtest {
namespace {

constexpr size_t kBufferSize = 24;

template <typename T>
class ByteOrderTest : public ::testing::Test {};

TYPED_TEST_SUITE(ByteOrderTest, FieldTypes);

template <typename T, std::endian Order>
void checkStoreAndLoad()
{
    const T v = static_cast<T>(0x8877665544332211ull);
    for (size_t off = 0; off < kOffsets; ++off) {
        SCOPED_TRACE(::testing::Message()
                     << (Order == std::endian::big ? "big" : "little") << ", offset " << off);
        uint8_t buf[kBufferSize];
        std::memset(buf, kGuard, sizeof buf);
        qx::storeAs<T, Order>(buf + off, v);
        EXPECT_EQ(std::vector<uint8_t>(buf, buf + sizeof buf),
                  guardedField(orderedBytes(v, Order), off, kBufferSize));
        EXPECT_EQ((qx::loadAs<T, Order>(buf + off)), v);

        // The cursor in that order reads the same field, and the next.
        qx::storeAs<T, Order>(buf + off + sizeof(T), static_cast<T>(~v));
        qx::OrderedByteReader<Order> r(buf + off, 2 * sizeof(T));
        T a = 0, b = 0;
        ASSERT_TRUE(r.read(&a));
        ASSERT_TRUE(r.read(&b));
        EXPECT_EQ(a, v);
        EXPECT_EQ(b, static_cast<T>(~v));
        EXPECT_FALSE(r.read(&a)) << "the cursor is bounded in either order";
    }
}

TYPED_TEST(ByteOrderTest, BigAndLittleAtEveryOffset)
{
    checkStoreAndLoad<TypeParam, std::endian::big>();
    checkStoreAndLoad<TypeParam, std::endian::little>();
}

TYPED_TEST(ByteOrderTest, SwappedReversesTheBytesAndHostOrderIsThePlainLoad)
{
    using T = TypeParam;
    const T v = static_cast<T>(0x0102030405060708ull);
    const T swapped = qx::byteSwapped(v);
    for (size_t k = 0; k < sizeof(T); ++k) {
        EXPECT_EQ(arithmeticByte(swapped, k), arithmeticByte(v, sizeof(T) - 1 - k));
    }
    EXPECT_EQ(qx::byteSwapped(swapped), v);
    uint8_t buf[sizeof(T)];
    qx::store<T>(buf, v);
    EXPECT_EQ((qx::loadAs<T, std::endian::native>(buf)), v);
    EXPECT_EQ(orderedBytes(v, std::endian::native), std::vector<uint8_t>(buf, buf + sizeof buf));
}

}  // namespace
}  // namespace qxtest
