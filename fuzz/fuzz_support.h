// fuzz_support.h - what every fuzz target shares: a check that stops the
// run, a reader that takes typed fields from the fuzz bytes, inputs placed
// flush against an unreadable page, outputs fenced by guard bytes, and the
// live-block check of the test build of the support library.
//
// Each target defines LLVMFuzzerTestOneInput.  Built with libFuzzer it is
// driven by the fuzzer; built as a plain program (replay_main.cpp) it
// replays the files of its corpus, so the same properties are checked by
// GCC builds, natively and under the emulator.
#ifndef QXFUZZ_FUZZ_SUPPORT_H
#define QXFUZZ_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "guarded_bytes.h"
#include "qxipcl.h"
#include "qxsupt_testctl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace qxfuzz {

[[noreturn]] inline void fail(const char *what, const char *file, int line)
{
    fprintf(stderr, "%s:%d: property failed: %s\n", file, line, what);
    abort();
}

#define FUZZ_CHECK(cond) ((cond) ? (void)0 : ::qxfuzz::fail(#cond, __FILE__, __LINE__))

// Typed fields taken from the front of the fuzz bytes; once they run out
// every field reads as 0 and every byte run as empty.
class Reader {
public:
    Reader(const uint8_t *data, size_t size) : p_(data), n_(size) {}

    uint8_t u8()
    {
        uint8_t v = 0;
        take(&v, 1);
        return v;
    }
    uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
    uint32_t u32() { return static_cast<uint32_t>(u16() | (static_cast<uint32_t>(u16()) << 16)); }
    bool flag() { return (u8() & 1) != 0; }

    // Up to max bytes of the input, as a pointer into it and a count.
    size_t bytes(size_t max, const uint8_t **pOut)
    {
        size_t n = max < n_ ? max : n_;
        *pOut = p_;
        p_ += n;
        n_ -= n;
        return n;
    }
    // A run whose length comes first, as one byte.
    size_t run(const uint8_t **pOut) { return bytes(u8(), pOut); }
    size_t left() const { return n_; }
    const uint8_t *rest() const { return p_; }

private:
    void take(void *dst, size_t k)
    {
        if (n_ >= k) {
            memcpy(dst, p_, k);
            p_ += k;
            n_ -= k;
        }
    }
    const uint8_t *p_;
    size_t n_;
};

// A buffer of exactly size bytes, zero-filled or a copy of src, that ends
// where a page without access begins (the tests' GuardedBytes): a read or
// write of even one byte past it faults, in every build and under the
// emulator.
class TailBuffer {
public:
    explicit TailBuffer(size_t size) : bytes_(size, 0) { FUZZ_CHECK(bytes_.ok()); }
    TailBuffer(const void *src, size_t size) : TailBuffer(size)
    {
        if (size != 0) {
            memcpy(data(), src, size);
        }
    }

    uint8_t *data() { return bytes_.data(); }
    char *chars() { return bytes_.chars(); }
    size_t size() const { return bytes_.size(); }

private:
    qxtest::GuardedBytes bytes_;
};

// An output buffer of size bytes with guard bytes on both sides, all
// filled with known values, so that a test can check that nothing was
// written outside the buffer (and, where the contract says so, nothing
// inside it either).
class Fenced {
public:
    static constexpr size_t kGuard = 32;
    static constexpr uint8_t kGuardByte = 0xA5;

    Fenced(size_t size, uint8_t fill) : size_(size), fill_(fill)
    {
        mem_ = static_cast<uint8_t *>(malloc(size + 2 * kGuard));
        FUZZ_CHECK(mem_ != nullptr);
        memset(mem_, kGuardByte, kGuard);
        memset(mem_ + kGuard, fill, size);
        memset(mem_ + kGuard + size, kGuardByte, kGuard);
    }
    ~Fenced() { free(mem_); }
    Fenced(const Fenced &) = delete;
    Fenced &operator=(const Fenced &) = delete;

    uint8_t *data() { return mem_ + kGuard; }
    char *chars() { return reinterpret_cast<char *>(data()); }
    size_t size() const { return size_; }

    bool guardsIntact() const
    {
        for (size_t i = 0; i < kGuard; ++i) {
            if (mem_[i] != kGuardByte || mem_[kGuard + size_ + i] != kGuardByte) {
                return false;
            }
        }
        return true;
    }
    // Bytes [from, size) still hold the fill.
    bool untouchedFrom(size_t from) const
    {
        for (size_t i = from; i < size_; ++i) {
            if (mem_[kGuard + i] != fill_) {
                return false;
            }
        }
        return true;
    }

private:
    uint8_t *mem_;
    size_t size_;
    uint8_t fill_;
};

// Checks on leaving a scope that every block and mutex of the support
// library handed out in it went back, and disarms injected failures.
class LiveScope {
public:
    LiveScope()
    {
        QXSuptTestReset();
        blocks_ = QXSuptTestLiveBlocks();
        mutexes_ = QXSuptTestLiveMutexes();
    }
    ~LiveScope()
    {
        QXSuptTestReset();
        FUZZ_CHECK(QXSuptTestLiveBlocks() == blocks_);
        FUZZ_CHECK(QXSuptTestLiveMutexes() == mutexes_);
    }
    LiveScope(const LiveScope &) = delete;
    LiveScope &operator=(const LiveScope &) = delete;

private:
    int32_t blocks_;
    int32_t mutexes_;
};

// Characters in the POSIX locale, which the targets never change.
inline bool printable(uint8_t c) { return c >= 0x20 && c <= 0x7E; }

}  // namespace qxfuzz

#endif  // QXFUZZ_FUZZ_SUPPORT_H
