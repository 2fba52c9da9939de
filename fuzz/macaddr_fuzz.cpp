// macaddr_fuzz.cpp - PopCmnFormatMACAddrStr with a fuzzed input text and
// output size.
//
// Input: u16 output size (modulo 600), then the text (up to its first NUL).
//
// The text ends flush against an unreadable page; the output holds exactly
// the output size, fenced by guard bytes.  The result must be the
// contract's: separated texts copied, bare texts paired with colons, both
// upper-cased; odd bare lengths and results that do not fit refused with
// nothing written.
#include <string>

#include "fuzz_support.h"

namespace {

std::string upper(std::string s)
{
    for (char &c : s) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace qxfuzz;
    LiveScope live;
    Reader in(data, size);
    uint32_t outSize = in.u16() % 600;
    const uint8_t *p = nullptr;
    size_t n = in.bytes(1024, &p);
    std::string text(reinterpret_cast<const char *>(p), n);
    text = text.substr(0, text.find('\0'));

    TailBuffer input(text.c_str(), text.size() + 1);
    Fenced out(outSize, 0xEE);
    int32_t st = PopCmnFormatMACAddrStr(input.chars(), out.chars(), outSize);
    FUZZ_CHECK(out.guardsIntact());

    int32_t want = STATUS_OK;
    std::string result;
    size_t len = text.size();
    if (text.find_first_of("-:") != std::string::npos) {
        if (len + 1 > outSize) {
            want = STATUS_BUFFER_TOO_SMALL;
        }
        result = text;
    } else if (len == 0) {
        if (outSize == 0) {
            want = STATUS_BUFFER_TOO_SMALL;
        }
    } else if (len % 2 != 0) {
        want = STATUS_BAD_PARAMETER;
    } else if (len + len / 2 > outSize) {
        want = STATUS_BUFFER_TOO_SMALL;
    } else {
        for (size_t i = 0; i < len; i += 2) {
            result += (i != 0 ? ":" : "") + text.substr(i, 2);
        }
    }
    FUZZ_CHECK(st == want);
    if (st != STATUS_OK) {
        FUZZ_CHECK(out.untouchedFrom(0));
        return 0;
    }
    result = upper(result);
    FUZZ_CHECK(memcmp(out.data(), result.c_str(), result.size() + 1) == 0);
    FUZZ_CHECK(out.untouchedFrom(result.size() + 1));
    return 0;
}
