// bytes.h - the one way in and out of record fields.
//
// Fields of records, requests and objects are host byte order and in
// general unaligned, so they are read and written with memcpy, never
// through a cast pointer.  ByteReader walks bytes that came from outside:
// it can only say "not enough bytes", never read past its end.
//
// The library itself only ever meets host order.  Tools that read records
// captured on another host name the bytes' order as a template argument
// (OrderedByteReader<std::endian::big>, loadAs<T, Order>): the order is
// fixed at compile time, so the host-order reader is the plain memcpy
// load and costs nothing for the choice.
#ifndef QXIPCL_SRC_BYTES_H
#define QXIPCL_SRC_BYTES_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <bit>
#include <type_traits>

namespace qx {

template <typename T>
inline T load(const void *p) noexcept
{
    static_assert(std::is_trivially_copyable_v<T>);
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
inline void store(void *p, T v) noexcept
{
    static_assert(std::is_trivially_copyable_v<T>);
    memcpy(p, &v, sizeof v);
}

// v with its bytes in the opposite order; integers only.
template <typename T>
constexpr T byteSwapped(T v) noexcept
{
    static_assert(std::is_integral_v<T>);
    if constexpr (sizeof(T) == 1) {
        return v;
    } else if constexpr (sizeof(T) == 2) {
        return static_cast<T>(__builtin_bswap16(static_cast<uint16_t>(v)));
    } else if constexpr (sizeof(T) == 4) {
        return static_cast<T>(__builtin_bswap32(static_cast<uint32_t>(v)));
    } else {
        static_assert(sizeof(T) == 8);
        return static_cast<T>(__builtin_bswap64(static_cast<uint64_t>(v)));
    }
}

// A field stored in byte order Order; with the host's order, load<T>.
template <typename T, std::endian Order>
inline T loadAs(const void *p) noexcept
{
    if constexpr (Order == std::endian::native) {
        return load<T>(p);
    } else {
        return byteSwapped(load<T>(p));
    }
}

// Stores v in byte order Order; with the host's order, store<T>.
template <typename T, std::endian Order>
inline void storeAs(void *p, T v) noexcept
{
    if constexpr (Order == std::endian::native) {
        store<T>(p, v);
    } else {
        store<T>(p, byteSwapped(v));
    }
}

inline const uint8_t *bytes(const void *p) noexcept
{
    return static_cast<const uint8_t *>(p);
}

inline uint8_t *bytes(void *p) noexcept
{
    return static_cast<uint8_t *>(p);
}

// Copies n bytes between buffers that do not overlap.  On 32-bit PowerPC
// the C library's memcpy copies two buffers whose addresses differ in
// alignment (an item's value at an odd offset of a record, its source in
// a block of the allocator) by shifting and merging words, about two
// instructions a byte, while the processor loads and stores unaligned
// words itself: there the bytes go over a word at a time, four words a
// step, the last word overlapping the one before.  Elsewhere memcpy.
inline void copyBytes(void *dst, const void *src, size_t n) noexcept
{
#if defined(__PPC__) && !defined(__PPC64__)
    uint8_t *d = bytes(dst);
    const uint8_t *s = bytes(src);
    if (n < sizeof(uint32_t)) {
        for (size_t i = 0; i < n; ++i) {
            d[i] = s[i];
        }
        return;
    }
    size_t i = 0;
    for (; n - i >= 4 * sizeof(uint32_t); i += 4 * sizeof(uint32_t)) {
        const uint32_t w0 = load<uint32_t>(s + i);
        const uint32_t w1 = load<uint32_t>(s + i + 4);
        const uint32_t w2 = load<uint32_t>(s + i + 8);
        const uint32_t w3 = load<uint32_t>(s + i + 12);
        store<uint32_t>(d + i, w0);
        store<uint32_t>(d + i + 4, w1);
        store<uint32_t>(d + i + 8, w2);
        store<uint32_t>(d + i + 12, w3);
    }
    for (; n - i >= sizeof(uint32_t); i += sizeof(uint32_t)) {
        store<uint32_t>(d + i, load<uint32_t>(s + i));
    }
    if (i != n) {
        store<uint32_t>(d + n - 4, load<uint32_t>(s + n - 4));
    }
#else
    memcpy(dst, src, n);
#endif
}

// A bounded cursor over [begin, begin + size) whose multi-byte fields are
// in byte order Order.
template <std::endian Order>
class OrderedByteReader {
public:
    OrderedByteReader(const void *begin, size_t size) noexcept : p_(bytes(begin)), left_(size) {}

    size_t remaining() const noexcept { return left_; }
    const uint8_t *position() const noexcept { return p_; }

    template <typename T>
    bool read(T *out) noexcept
    {
        if (left_ < sizeof(T)) {
            return false;
        }
        *out = loadAs<T, Order>(p_);
        p_ += sizeof(T);
        left_ -= sizeof(T);
        return true;
    }

    bool skip(size_t n) noexcept
    {
        if (left_ < n) {
            return false;
        }
        p_ += n;
        left_ -= n;
        return true;
    }

private:
    const uint8_t *p_;
    size_t left_;
};

// The library's cursor: host order.
using ByteReader = OrderedByteReader<std::endian::native>;

}  // namespace qx

#endif  // QXIPCL_SRC_BYTES_H
