// macaddr.cpp - MAC address text: separated texts copied, bare texts split
// into colon-joined pairs, both upper-cased.
//
// Every size test comes before the first byte is written, so a refused
// call leaves the caller's buffer as it was.
#include <string.h>

#include "qxipcl_popcmn.h"
#include "qxsupt.h"

extern "C" {

int32_t PopCmnFormatMACAddrStr(const char *pInput, char *pOutput, uint32_t outputSize) noexcept
{
    // 64-bit sizes: len + len / 2 cannot wrap on a 32-bit target.
    uint64_t len = strlen(pInput);
    if (strpbrk(pInput, "-:") != nullptr) {
        if (len + 1 > outputSize) {
            return STATUS_BUFFER_TOO_SMALL;
        }
        memcpy(pOutput, pInput, static_cast<size_t>(len) + 1);
    } else if (len == 0) {
        if (outputSize == 0) {
            return STATUS_BUFFER_TOO_SMALL;
        }
        pOutput[0] = '\0';
    } else {
        if (len % 2 != 0) {
            return STATUS_BAD_PARAMETER;
        }
        if (len + len / 2 > outputSize) {
            return STATUS_BUFFER_TOO_SMALL;
        }
        char *w = pOutput;
        for (size_t i = 0; i < len; i += 2) {
            if (i != 0) {
                *w++ = ':';
            }
            *w++ = pInput[i];
            *w++ = pInput[i + 1];
        }
        *w = '\0';
    }
    SMUTF8StrUpperCase(pOutput);
    return STATUS_OK;
}

}  // extern "C"
