// bytes.h - the one way in and out of record fields.
//
// Fields of records, requests and objects are host byte order and in
// general unaligned, so they are read and written with memcpy, never
// through a cast pointer.  ByteReader walks bytes that came from outside:
// it can only say "not enough bytes", never read past its end.
#ifndef QXIPCL_SRC_BYTES_H
#define QXIPCL_SRC_BYTES_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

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

inline const uint8_t *bytes(const void *p) noexcept
{
    return static_cast<const uint8_t *>(p);
}

inline uint8_t *bytes(void *p) noexcept
{
    return static_cast<uint8_t *>(p);
}

// A bounded cursor over [begin, begin + size).
class ByteReader {
public:
    ByteReader(const void *begin, size_t size) noexcept : p_(bytes(begin)), left_(size) {}

    size_t remaining() const noexcept { return left_; }
    const uint8_t *position() const noexcept { return p_; }

    template <typename T>
    bool read(T *out) noexcept
    {
        if (left_ < sizeof(T)) {
            return false;
        }
        *out = load<T>(p_);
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

}  // namespace qx

#endif  // QXIPCL_SRC_BYTES_H
