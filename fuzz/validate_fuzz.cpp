// validate_fuzz.cpp - the field validators and the bounded length.
//
// Input: u32 number for the numeric checks, u16 bound (minus 50, so that
// negative bounds come up), a flag byte (bit 0: NULL strings), then the
// string's bytes.
//
// Every string is handed over at the end of a buffer flush against an
// unreadable page, holding only the bytes the operation may read: up to
// and including its NUL, or, when there is none that early, exactly the
// bytes up to the bound (s[0..bound] for the bounded length, 256 for the
// printable, message and ID checks, 5 for the prefix check).  A read past
// them faults.  Each result must equal the contract's, computed by the
// reference model.
#include <string>

#include "fuzz_support.h"
#include "models.h"

namespace {

using namespace qxfuzz;

// The bytes a check bounded by bound characters may read: through the
// first NUL within s[0..bound], else exactly bound + 1 of them (a NUL
// added when the input runs out first).
std::string window(const uint8_t *p, size_t n, size_t bound)
{
    for (size_t i = 0; i <= bound; ++i) {
        if (i == n) {
            return std::string(reinterpret_cast<const char *>(p), n) + '\0';
        }
        if (p[i] == 0) {
            return std::string(reinterpret_cast<const char *>(p), i + 1);
        }
    }
    return std::string(reinterpret_cast<const char *>(p), bound + 1);
}

// The string a check sees in a window: up to its NUL, or all of it.
std::string seen(const std::string &w) { return w.substr(0, w.find('\0')); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    LiveScope live;
    Reader in(data, size);
    uint32_t number = in.u32();
    int32_t bound = static_cast<int32_t>(in.u16() % 700) - 50;
    bool nulls = (in.u8() & 1) != 0;
    const uint8_t *p = nullptr;
    size_t n = in.bytes(4096, &p);

    FUZZ_CHECK(RVLOGSUPTValidateAgentID(number) ==
               (number >= 1 && number <= 69 ? STATUS_OK : STATUS_INVALID_VALUE));
    FUZZ_CHECK(RVLOGSUPTValidateSeverity(number) ==
               (number <= 3 ? STATUS_OK : STATUS_INVALID_SEVERITY));
    FUZZ_CHECK(RVLOGSUPTValidateCategory(number) ==
               (number <= 6 ? STATUS_OK : STATUS_INVALID_CATEGORY));
    FUZZ_CHECK(RVLOGSUPTValidateTagValue(number) ==
               (number >= 1 && number <= 7 ? STATUS_OK : STATUS_INVALID_VALUE));

    if (bound < 0) {
        // Nothing may be read: the string's first byte is unreadable.
        TailBuffer none(0);
        FUZZ_CHECK(RVLOGSUPTStrlen(none.chars(), bound) == -1);
    } else {
        std::string w = window(p, n, static_cast<size_t>(bound));
        TailBuffer b(w.data(), w.size());
        int32_t want = model::strlenBounded(reinterpret_cast<const uint8_t *>(w.data()),
                                            w.size(), bound);
        FUZZ_CHECK(RVLOGSUPTStrlen(b.chars(), bound) == want);
    }

    if (nulls) {
        FUZZ_CHECK(RVLOGSUPTValidateAsciiString(nullptr) == STATUS_BAD_PARAMETER);
        FUZZ_CHECK(RVLOGSUPTValidateMessage(nullptr) == STATUS_OK);
        FUZZ_CHECK(RVLOGSUPTValidateMessagePrefix(nullptr) == STATUS_BAD_PARAMETER);
        FUZZ_CHECK(RVLOGSUPTValidateMessageID(nullptr) == STATUS_BAD_PARAMETER);
        return 0;
    }
    std::string w = window(p, n, 255);
    TailBuffer b(w.data(), w.size());
    std::string s = seen(w);
    FUZZ_CHECK(RVLOGSUPTValidateAsciiString(b.chars()) == model::asciiStatus(s));
    FUZZ_CHECK(RVLOGSUPTValidateMessage(b.chars()) == model::asciiStatus(s));
    FUZZ_CHECK(RVLOGSUPTValidateMessageID(b.chars()) == model::msgIdStatus(s));
    std::string pw = window(p, n, 4);
    TailBuffer pb(pw.data(), pw.size());
    FUZZ_CHECK(RVLOGSUPTValidateMessagePrefix(pb.chars()) == model::prefixStatus(seen(pw)));
    return 0;
}
