// popcmn_test_util.h - shared pieces of the populator common function tests.
#ifndef QXTEST_POPCMN_TEST_UTIL_H
#define QXTEST_POPCMN_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "test_support.h"

namespace qxtest {

// Objects may sit anywhere in a caller's buffer: every layout test runs at
// these offsets from an allocation's start.
inline constexpr size_t kPlacements[] = {0, 1, 2, 3};

// A heap block of exactly size bytes, offset bytes into its allocation:
// AddressSanitizer reports any access past its end, and the block may
// start unaligned.
class ExactBuffer {
public:
    ExactBuffer(size_t size, size_t offset, uint8_t fill)
        : storage_(new uint8_t[offset + size]), data_(storage_.get() + offset), size_(size)
    {
        std::memset(storage_.get(), fill, offset + size);
    }

    uint8_t *data() { return data_; }
    size_t size() const { return size_; }
    std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(data_, data_ + size_); }

private:
    std::unique_ptr<uint8_t[]> storage_;
    uint8_t *data_;
    size_t size_;
};

// The address of an object of type T at p, without dereferencing it.
template <typename T>
T *objectAt(uint8_t *p)
{
    return static_cast<T *>(static_cast<void *>(p));
}

}  // namespace qxtest

#endif  // QXTEST_POPCMN_TEST_UTIL_H
