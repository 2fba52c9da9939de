// guarded_bytes.h - bytes placed flush against a page that cannot be read,
// so that a read of even one byte past them stops the test with a fault,
// in every build and under the emulator.
#ifndef QXTEST_GUARDED_BYTES_H
#define QXTEST_GUARDED_BYTES_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qxtest {

class GuardedBytes {
public:
    // size bytes, each set to fill, ending where the guard page begins.
    GuardedBytes(size_t size, uint8_t fill) : size_(size)
    {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        span_ = (size + page_ - 1) / page_ * page_ + page_;
        void *m = mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = m == MAP_FAILED ? nullptr : static_cast<uint8_t *>(m);
        if (base_ != nullptr && mprotect(base_ + span_ - page_, page_, PROT_NONE) != 0) {
            munmap(base_, span_);
            base_ = nullptr;
        }
        if (base_ != nullptr) {
            memset(data(), fill, size_);
        }
    }
    ~GuardedBytes()
    {
        if (base_ != nullptr) {
            munmap(base_, span_);
        }
    }
    GuardedBytes(const GuardedBytes &) = delete;
    GuardedBytes &operator=(const GuardedBytes &) = delete;

    bool ok() const { return base_ != nullptr; }
    uint8_t *data() { return base_ + span_ - page_ - size_; }
    char *chars() { return reinterpret_cast<char *>(data()); }
    size_t size() const { return size_; }

private:
    uint8_t *base_ = nullptr;
    size_t size_;
    size_t page_ = 0;
    size_t span_ = 0;
};

}  // namespace qxtest

#endif  // QXTEST_GUARDED_BYTES_H
