// input.cpp - qxipcl-dump's input (input.h).
#include "input.h"

#include <ctype.h>
#include <stddef.h>

#include <iterator>

namespace qx::kit::dump {

Bytes readAll(std::istream &in, const std::string &name)
{
    Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        throw InputError(name + ": cannot be read");
    }
    return b;
}

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

Bytes fromHex(const Bytes &text, const std::string &name)
{
    Bytes out;
    size_t i = 0;
    unsigned line = 1;
    while (i < text.size()) {
        const char c = static_cast<char>(text[i]);
        if (isspace(static_cast<unsigned char>(c))) {
            line += c == '\n';
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && !isspace(text[end])) {
            ++end;
        }
        const std::string token(text.begin() + static_cast<ptrdiff_t>(i),
                                text.begin() + static_cast<ptrdiff_t>(end));
        size_t d = token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X') ? 2
                                                                                               : 0;
        if ((token.size() - d) % 2 != 0) {
            throw InputError(name + ": hex text, line " + std::to_string(line) +
                             ": odd number of digits in \"" + token + "\"");
        }
        for (; d < token.size(); d += 2) {
            const int hi = hexDigit(token[d]);
            const int lo = hexDigit(token[d + 1]);
            if (hi < 0 || lo < 0) {
                throw InputError(name + ": hex text, line " + std::to_string(line) + ": \"" +
                                 token + "\" is not hex");
            }
            out.push_back(static_cast<uint8_t>(hi * 16 + lo));
        }
        i = end;
    }
    return out;
}

}  // namespace qx::kit::dump
