// msgargs_fuzz.cpp - RVLOGSUPTBuildMsgArgsBuffer with fuzzed arguments
// (NULL, empty, long, needing escapes, not printable), count and
// capacity, and an escaper or allocation that may fail.
//
// Input: count (signed byte, taken modulo 9 and shifted so that -2..6
// come up), u16 capacity, the call of the escaper that fails and the call
// of SMAllocMem that fails (0 none), a byte of NULL-argument bits, then one
// run per argument (a run's length byte of 255 and above stretches it to
// 255 + the next byte, so that 256 characters and more come up).
//
// Each argument is a NUL-terminated string at the end of a buffer of its
// exact size; the output has exactly the capacity, fenced by guard bytes.
// The status, the packed bytes and the size word must be what the
// contract gives for every argument in order, nothing may be written
// past the capacity, and no block may stay live.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "models.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace qxfuzz;
    LiveScope live;
    Reader in(data, size);
    int32_t count = static_cast<int32_t>(in.u8() % 9) - 2;
    uint32_t capacity = in.u16() % 1024;
    uint32_t failEscape = in.u8() % 8;
    uint32_t failAlloc = in.u8() % 8;
    uint8_t nulls = in.u8();

    constexpr int kMax = 6;
    std::string args[kMax];
    bool present[kMax] = {};
    std::vector<TailBuffer *> bufs;
    char *argv[kMax] = {};
    for (int i = 0; i < kMax && i < count; ++i) {
        present[i] = ((nulls >> i) & 1) == 0;
        const uint8_t *p = nullptr;
        size_t want = in.u8();
        if (want == 255) {
            want += in.u8();
        }
        size_t n = in.bytes(want, &p);
        args[i].assign(reinterpret_cast<const char *>(p), n);
        if (present[i]) {
            bufs.push_back(new TailBuffer(args[i].c_str(), args[i].size() + 1));
            argv[i] = bufs.back()->chars();
        }
    }

    Fenced out(capacity, 0xEE);
    uint32_t sizeWord = capacity;
    if (failEscape != 0) {
        QXSuptTestFailNth(QXSUPT_FN_ESCAPE, failEscape);
    }
    if (failAlloc != 0) {
        QXSuptTestFailNth(QXSUPT_FN_ALLOC_MEM, failAlloc);
    }
    int32_t st = RVLOGSUPTBuildMsgArgsBuffer(argv, count, out.data(), &sizeWord);
    model::MsgArgsResult want =
        model::packMsgArgs(args, present, count, capacity, failEscape, failAlloc);
    for (TailBuffer *b : bufs) {
        delete b;
    }

    FUZZ_CHECK(out.guardsIntact());
    FUZZ_CHECK(st == want.status);
    if (st == STATUS_NO_ARGS) {
        FUZZ_CHECK(sizeWord == capacity);
        FUZZ_CHECK(out.untouchedFrom(0));
        return 0;
    }
    FUZZ_CHECK(sizeWord == want.sizeAfter);
    FUZZ_CHECK(memcmp(out.data(), want.bytes.data(), want.bytes.size()) == 0);
    FUZZ_CHECK(out.untouchedFrom(want.bytes.size()));
    if (st == STATUS_OK) {
        // The buffer parses back: one stored text per argument, then the
        // empty string that closes it.
        const char *p = out.chars();
        for (int32_t i = 0; i < count; ++i) {
            std::string stored(p);
            FUZZ_CHECK(!stored.empty());
            p += stored.size() + 1;
        }
        FUZZ_CHECK(*p == '\0');
        FUZZ_CHECK(static_cast<uint32_t>(p + 1 - out.chars()) == sizeWord);
    }
    return 0;
}
