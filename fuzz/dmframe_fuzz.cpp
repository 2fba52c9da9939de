// dmframe_fuzz.cpp - the frame checks between libqxdmclient.so.1 and
// qxipcl-dmd (kit/dmwire/frames.h) on fuzzed frames.
//
// Input: one control byte (bit 0: big-endian; bit 1: a reply, whose
// operation is the next byte), then the frame.  The frame ends flush
// against an unreadable page, so a read past it faults.
//
// Properties: a frame the checks accept has every part inside it, each of
// the length its type fixes, and written again part by part with the
// writer it gives back exactly its own bytes (one encoding per frame);
// a reply's patches that pass the check stay inside the buffer they patch.
#include <vector>

#include "frames.h"
#include "fuzz_support.h"

namespace {

namespace dm = qx::kit::dmwire;

void rewriteEquals(const dm::Frame &f, const uint8_t *p, size_t n, dm::Order o)
{
    std::vector<uint8_t> again(n + 16);
    dm::Writer w(again.data(), again.size(), o);
    w.begin(f.op, f.seq);
    for (unsigned i = 0; i < f.count; ++i) {
        const dm::Part &part = f.parts[i];
        FUZZ_CHECK(part.data >= p + dm::kFrameHeadSize && part.data + part.size <= p + n);
        switch (part.type) {
        case dm::PartType::Null: w.null(); break;
        case dm::PartType::Word: FUZZ_CHECK(part.size == 4); w.word(dm::loadIn<uint32_t>(part.data, o)); break;
        case dm::PartType::Handle: FUZZ_CHECK(part.size == 4); w.handle(dm::loadIn<uint32_t>(part.data, o)); break;
        case dm::PartType::Foreign: FUZZ_CHECK(part.size == 8); w.foreign(dm::loadIn<uint64_t>(part.data, o)); break;
        case dm::PartType::Bytes: w.bytes(part.data, part.size); break;
        case dm::PartType::Reason:
            FUZZ_CHECK(part.size >= 1 && part.size <= dm::kMaxReason && part.data[part.size - 1] == 0);
            w.reason(reinterpret_cast<const char *>(part.data));
            break;
        case dm::PartType::Patch: {
            // Re-emitted as one run of its raw bytes: the same encoding.
            w.bytes(part.data, part.size);
            const uint32_t head = (uint32_t{static_cast<uint8_t>(dm::PartType::Patch)} << 24) | part.size;
            dm::storeIn<uint32_t>(again.data() + (part.data - p) - 4, head, o);
            break;
        }
        }
    }
    const size_t m = w.finish();
    FUZZ_CHECK(m == n);
    FUZZ_CHECK(memcmp(again.data(), p, n) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    const dm::Order o = (data[0] & 1) != 0 ? dm::Order::Big : dm::Order::Little;
    const bool reply = (data[0] & 2) != 0;
    const uint16_t op = data[1];
    const size_t skip = reply ? 2 : 1;
    qxfuzz::TailBuffer frame(data + skip, size - skip);
    dm::Frame f;
    const char *why = reply ? dm::parseReply(frame.data(), frame.size(), o, op,
                                             frame.size() >= 12 ? dm::loadIn<uint32_t>(frame.data() + 8, o) : 0, &f)
                            : dm::parseRequest(frame.data(), frame.size(), o, &f);
    if (frame.size() >= 4) {
        uint32_t n = 0;
        if (dm::checkLength(frame.data(), o, &n) == nullptr) {
            FUZZ_CHECK(n >= dm::kFrameHeadSize && n <= dm::kMaxFrame);
        }
    }
    if (why != nullptr) {
        return 0;
    }
    FUZZ_CHECK(dm::ruleOf(f.op) != nullptr);
    rewriteEquals(f, frame.data(), frame.size(), o);
    for (unsigned i = 0; i < f.count; ++i) {
        if (f.parts[i].type != dm::PartType::Patch) {
            continue;
        }
        qxfuzz::TailBuffer buf(64);
        if (dm::applyPatch(f.parts[i], o, buf.data(), buf.size(), false)) {
            FUZZ_CHECK(dm::applyPatch(f.parts[i], o, buf.data(), buf.size(), true));
        }
    }
    if (!reply) {
        std::vector<uint8_t> hello(frame.data(), frame.data() + std::min<size_t>(frame.size(), 16));
        hello.resize(dm::kHelloSize);
        dm::Order ho;
        uint32_t pid, word;
        if (dm::parseHello(hello.data(), &ho, &pid, &word) == nullptr) {
            FUZZ_CHECK(ho == dm::Order::Big || ho == dm::Order::Little);
        }
    }
    return 0;
}
