// xml_unescape.cpp - the XML unescaper (xml_unescape.h).
#include "xml_unescape.h"

#include <stdint.h>
#include <string.h>

namespace qx::kit::decode {

namespace {

// Writes code point cp as UTF-8; returns the bytes written (1 to 4).
size_t putUtf8(uint32_t cp, char *out) noexcept
{
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// The code point of a character reference body ("#65", "#x41"), or 0 when
// it is not one that stands for a character.
uint32_t characterReference(const char *body, size_t n) noexcept
{
    if (n < 2 || body[0] != '#') {
        return 0;
    }
    const bool hex = body[1] == 'x' || body[1] == 'X';
    size_t i = hex ? 2 : 1;
    if (i == n) {
        return 0;
    }
    uint32_t cp = 0;
    for (; i < n; ++i) {
        const char c = body[i];
        uint32_t digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<uint32_t>(c - '0');
        } else if (hex && c >= 'a' && c <= 'f') {
            digit = static_cast<uint32_t>(c - 'a' + 10);
        } else if (hex && c >= 'A' && c <= 'F') {
            digit = static_cast<uint32_t>(c - 'A' + 10);
        } else {
            return 0;
        }
        cp = cp * (hex ? 16 : 10) + digit;
        if (cp > 0x10FFFF) {
            return 0;
        }
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) {
        return 0;
    }
    return cp;
}

// The longest named entity body: "quot", "apos".
constexpr size_t kLongestName = 4;

struct NamedEntity {
    const char *body;
    char c;
};
constexpr NamedEntity kNamedEntities[] = {
    {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''},
};

// The length of the body of the reference or entity starting after the
// '&' at in[0 .. n) (up to, not including, its ';'), or 0 when none ends
// where one could: a character reference is '#', an optional 'x', then
// digits (any number of them, leading zeros included), a name is short.
size_t bodyLength(const char *in, size_t n) noexcept
{
    size_t i = 0;
    if (n > 0 && in[0] == '#') {
        i = 1;
        if (i < n && (in[i] == 'x' || in[i] == 'X')) {
            ++i;
        }
        while (i < n && ((in[i] >= '0' && in[i] <= '9') || (in[i] >= 'a' && in[i] <= 'f') ||
                         (in[i] >= 'A' && in[i] <= 'F'))) {
            ++i;
        }
    } else {
        while (i < n && i <= kLongestName && in[i] != ';' && in[i] != '&') {
            ++i;
        }
    }
    return i < n && in[i] == ';' ? i : 0;
}

}  // namespace

size_t unescape(const char *in, size_t n, char *out) noexcept
{
    size_t w = 0;
    size_t i = 0;
    while (i < n) {
        if (in[i] == '&') {
            const char *body = in + i + 1;
            const size_t bodyLen = bodyLength(body, n - i - 1);
            if (bodyLen != 0) {
                bool done = false;
                for (const NamedEntity &e : kNamedEntities) {
                    if (strlen(e.body) == bodyLen && memcmp(e.body, body, bodyLen) == 0) {
                        out[w++] = e.c;
                        done = true;
                        break;
                    }
                }
                if (!done) {
                    const uint32_t cp = characterReference(body, bodyLen);
                    if (cp != 0) {
                        w += putUtf8(cp, out + w);
                        done = true;
                    }
                }
                if (done) {
                    i += bodyLen + 2;
                    continue;
                }
            }
        }
        out[w++] = in[i++];
    }
    out[w] = '\0';
    return w;
}

}  // namespace qx::kit::decode
