// byte_fields.h - what the byte helper tests share: the field types they
// run over, and the bytes a field must occupy, built from the value's
// arithmetic bytes so that they hold on either host byte order.
#ifndef QXTEST_BYTE_FIELDS_H
#define QXTEST_BYTE_FIELDS_H

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace qxtest {

// The byte around a field that must stay as it is, and how many offsets a
// field is tried at (every alignment of an 8-byte field).
constexpr uint8_t kGuard = 0xA5;
constexpr size_t kOffsets = 8;

using FieldTypes = ::testing::Types<uint8_t, uint16_t, uint32_t, uint64_t, int16_t, int32_t>;

// Byte k of v counted from the least significant one.
template <typename T>
uint8_t arithmeticByte(T v, size_t k)
{
    using U = std::make_unsigned_t<T>;
    return static_cast<uint8_t>(static_cast<U>(v) >> (8 * k));
}

// The bytes of v in memory in order `order`.
template <typename T>
std::vector<uint8_t> orderedBytes(T v, std::endian order)
{
    std::vector<uint8_t> out(sizeof(T));
    for (size_t i = 0; i < sizeof(T); ++i) {
        out[i] = arithmeticByte(v, order == std::endian::little ? i : sizeof(T) - 1 - i);
    }
    return out;
}

// A buffer of `size` guard bytes with `field` at offset `off`.
inline std::vector<uint8_t> guardedField(const std::vector<uint8_t> &field, size_t off, size_t size)
{
    std::vector<uint8_t> out(size, kGuard);
    std::copy(field.begin(), field.end(), out.begin() + static_cast<ptrdiff_t>(off));
    return out;
}

}  // namespace qxtest

#endif
