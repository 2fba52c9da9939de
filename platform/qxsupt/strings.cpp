/*
 * strings.cpp - strings of the support library stand-in: UTF-8 to UCS-2
 * conversion, the string table (built-in strings, plus those a test plants
 * in the test build) and ASCII upper-casing.
 */
#include <stddef.h>
#include <string.h>

#include "qxsupt.h"
#include "test_hooks.h"

using namespace qxsupt;

namespace {

// Decodes one code point from s; returns bytes consumed, 0 when invalid.
// Overlong forms, surrogates and code points above the basic multilingual
// plane are invalid (UCS-2 cannot hold them).
unsigned decodeUtf8(const unsigned char *s, uint32_t *cp)
{
    unsigned char c = s[0];
    if (c < 0x80) {
        *cp = c;
        return 1;
    }
    if (c >= 0xC2 && c <= 0xDF) {
        if ((s[1] & 0xC0) != 0x80) {
            return 0;
        }
        *cp = ((uint32_t)(c & 0x1F) << 6) | (s[1] & 0x3F);
        return 2;
    }
    if (c >= 0xE0 && c <= 0xEF) {
        if ((s[1] & 0xC0) != 0x80 || (s[2] & 0xC0) != 0x80) {
            return 0;
        }
        uint32_t v = ((uint32_t)(c & 0x0F) << 12) | ((uint32_t)(s[1] & 0x3F) << 6) | (s[2] & 0x3F);
        if (v < 0x800 || (v >= 0xD800 && v <= 0xDFFF)) {
            return 0;
        }
        *cp = v;
        return 3;
    }
    return 0;
}

int32_t utf8ToUcs2(uint16_t *dest, uint32_t *pDestSize, const char *src)
{
    if (dest == nullptr || pDestSize == nullptr || src == nullptr) {
        return 0x10F;
    }
    // First pass: validate and measure, so nothing is written on failure
    // of the source and the size test is exact.
    const unsigned char *s = reinterpret_cast<const unsigned char *>(src);
    uint32_t units = 0;
    for (size_t i = 0; s[i] != 0;) {
        uint32_t cp = 0;
        unsigned n = decodeUtf8(s + i, &cp);
        if (n == 0) {
            return 0x10F;
        }
        i += n;
        ++units;
    }
    uint64_t need = ((uint64_t)units + 1) * 2;
    if (need > *pDestSize) {
        return 0x10;
    }
    uint32_t k = 0;
    for (size_t i = 0; s[i] != 0;) {
        uint32_t cp = 0;
        i += decodeUtf8(s + i, &cp);
        uint16_t unit = (uint16_t)cp;
        memcpy(&dest[k++], &unit, sizeof unit);  // dest may be unaligned
    }
    uint16_t nul = 0;
    memcpy(&dest[k], &nul, sizeof nul);
    *pDestSize = (uint32_t)need;
    return 0;
}

struct StringEntry {
    uint32_t lookup;
    uint32_t id;
    const char *utf8;
};

constexpr StringEntry kBuiltinStrings[] = {
    {0, 1, "Unknown"},
    {0, 2, "Other"},
    {0, 3, "Main System Chassis"},
    {0, 4, "System Event Log"},
    {0, 5, "Temperature Probe"},
    {0, 6, "Voltage Probe"},
    {0, 7, "Fan Probe"},
    {0, 8, "Current Probe"},
};

// Looks the string up and converts it while the test strings are held
// (another thread can replace them); a planted string comes first.
uint32_t stringFromId(uint32_t id, uint32_t lookup, uint16_t *dest, uint32_t *pDestSize)
{
    TestStrings planted;
    const char *found = planted.find(lookup, id);
    if (found == nullptr) {
        for (const StringEntry &e : kBuiltinStrings) {
            if (e.lookup == lookup && e.id == id) {
                found = e.utf8;
                break;
            }
        }
    }
    uint32_t result = 0;
    if (found != nullptr && utf8ToUcs2(dest, pDestSize, found) == 0) {
        result = *pDestSize;
    }
    return result;
}

}  // namespace

extern "C" {

int32_t SMUTF8StrToUCS2Str(uint16_t *pDest, uint32_t *pDestSize, const char *pSrc) noexcept
{
    if (callFails(QXSUPT_FN_UTF8_TO_UCS2)) {
        return QXSUPT_INJECTED_STATUS;
    }
    return utf8ToUcs2(pDest, pDestSize, pSrc);
}

uint32_t SMGetUCS2StrFromID(uint32_t strID, uint32_t *pLookupValue, uint16_t *pDest,
                            uint32_t *pDestSize) noexcept
{
    if (callFails(QXSUPT_FN_STRING_FROM_ID)) {
        return 0;
    }
    if (pLookupValue == nullptr || pDest == nullptr || pDestSize == nullptr) {
        return 0;
    }
    return stringFromId(strID, *pLookupValue, pDest, pDestSize);
}

char *SMUTF8StrUpperCase(char *pStr) noexcept
{
    (void)callFails(QXSUPT_FN_UPPER_CASE);
    if (pStr == nullptr) {
        return nullptr;
    }
    for (char *p = pStr; *p != '\0'; ++p) {
        if (*p >= 'a' && *p <= 'z') {
            *p = (char)(*p - 'a' + 'A');
        }
    }
    return pStr;
}

}  // extern "C"
