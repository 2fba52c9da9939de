// request_check.cpp - path and query checks of the Redfish service.
#include "request_check.h"

namespace qx::redfish {

namespace {

// Gives 0 to 15 for a hex digit of either case and -1 for any other byte, so that percentDecode
// can test the sign before it combines two digits.
int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Percent-decodes s into out; false for a '%' not followed by two hex
// digits.  '+' stays '+' (a path or a value of digits has no use for it).
bool percentDecode(std::string_view s, std::string &out)
{
    out.clear();
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        // Two more bytes must follow the '%': for "%4" the size is 2, 0 + 2 >= 2 holds and the
        // text is refused, while "%41" has size 3 and passes. The test comes before the two reads,
        // which would otherwise run past the end of the view.
        if (i + 2 >= s.size()) {
            return false;
        }
        const int hi = hexValue(s[i + 1]);
        const int lo = hexValue(s[i + 2]);
        if (hi < 0 || lo < 0) {
            return false;
        }
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

// A bounded, printable excerpt of what a client sent, for a message.
std::string quoted(std::string_view s)
{
    std::string q;
    for (std::size_t i = 0; i < s.size() && i < 40; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // A quote or a backslash becomes '?' too, since the excerpt is put between single quotes:
        // a'b is shown as 'a?b'. The dots are added when the text is longer than the 40 bytes the
        // loop reads.
        q += (c >= 0x20 && c < 0x7F && c != '\'' && c != '\\') ? static_cast<char>(c) : '?';
    }
    if (s.size() > 40) {
        q += "...";
    }
    return "'" + q + "'";
}

bool refuse(Refusal &why, const char *key, std::string message,
            std::vector<std::string> args = {})
{
    why.messageKey = key;
    why.message = std::move(message);
    why.args = std::move(args);
    return false;
}

}  // namespace

void splitTarget(std::string_view target, std::string_view &path, std::string_view &query)
{
    // The first '?' splits: "/a?b?c" gives the path "/a" and the query "b?c". Without one,
    // substr(0, npos) is the whole target and the query is empty. Both views point into target,
    // which must outlive them.
    const std::size_t q = target.find('?');
    path = target.substr(0, q);
    query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
}

bool parseQuery(std::string_view raw, Query &out, Refusal &why)
{
    // Nothing of an earlier use survives. On a refusal out may still hold the parameters read
    // before the bad one, so it counts only when the function returns true.
    out = Query{};
    if (raw.size() > kMaxQueryBytes) {
        return refuse(why, "QueryNotSupported",
                      "The query is longer than " + std::to_string(kMaxQueryBytes) + " bytes.");
    }
    std::size_t at = 0;
    // The <= gives one more turn when at equals the size, where the parameter is empty, as after
    // "$top=1&" or for an empty query. It is passed over and at then lies beyond the size, which
    // ends the loop.
    while (at <= raw.size()) {
        std::size_t end = raw.find('&', at);
        if (end == std::string_view::npos) {
            end = raw.size();
        }
        const std::string_view param = raw.substr(at, end - at);
        at = end + 1;
        if (param.empty()) {
            continue;
        }
        const std::size_t eq = param.find('=');
        std::string name, value;
        // The encoded text is split first and decoded after, so that %26 or %3D stays part of a
        // name or a value instead of cutting it.
        if (!percentDecode(param.substr(0, eq), name) ||
            (eq != std::string_view::npos && !percentDecode(param.substr(eq + 1), value))) {
            return refuse(why, "QueryParameterValueFormatError",
                          "The query parameter " + quoted(param) + " has a bad percent-escape.",
                          {std::string(param.substr(eq == std::string_view::npos ? 0 : eq + 1)),
                           std::string(param.substr(0, eq))});
        }
        if (name == "$filter") {
            if (eq == std::string_view::npos || value.empty()) {
                return refuse(why, "QueryParameterValueFormatError",
                              "The query parameter $filter has no value.", {value, name});
            }
            if (out.hasFilter) {
                return refuse(why, "QueryParameterValueFormatError",
                              "The query parameter $filter is given more than once.",
                              {value, name});
            }
            // Form encoding, as curl --data-urlencode, browsers and most
            // HTTP libraries write a query: '+' is a space, %2B a '+'.
            std::string form(param.substr(eq + 1));
            // Works on the encoded text again: a plain '+' becomes a space before decoding, while
            // %2B becomes '+' by the decoding. "a+b%2Bc" gives "a b+c"; replacing after decoding
            // would turn both into spaces.
            for (char &ch : form) {
                ch = ch == '+' ? ' ' : ch;
            }
            percentDecode(form, value);  // it decoded above: it does again
            out.hasFilter = true;
            out.filter = std::move(value);
            continue;
        }
        struct Numbered {
            const char *name;
            bool *has;
            uint64_t *value;
            uint64_t max;
        };
        const Numbered numbered[] = {
            {"$top", &out.hasTop, &out.top, kMaxQueryNumber},
            {"$skip", &out.hasSkip, &out.skip, kMaxQueryNumber},
            {"$skiptoken", &out.hasSkipToken, &out.skipToken, kMaxSkipToken},
        };
        const Numbered *p = nullptr;
        for (const Numbered &row : numbered) {
            p = name == row.name ? &row : p;
        }
        if (p == nullptr) {
            if (name.empty() || name[0] != '$') {
                continue;  // not a Redfish query parameter: a service ignores it
            }
            return refuse(why, "QueryParameterUnsupported",
                          "The query parameter " + quoted(name) +
                              " is not supported; this service takes $top, $skip, $skiptoken "
                              "and $filter.",
                          {name});
        }
        if (eq == std::string_view::npos || value.empty()) {
            return refuse(why, "QueryParameterValueTypeError",
                          "The query parameter " + name + " has no value.", {value, name});
        }
        if (*p->has) {
            return refuse(why, "QueryParameterValueFormatError",
                          "The query parameter " + name + " is given more than once.", {value, name});
        }
        const std::string range = "0 to " + std::to_string(p->max);
        if (value[0] == '-') {
            return refuse(why, "QueryParameterOutOfRange",
                          "The value " + quoted(value) + " of " + name + " is negative.",
                          {value, name, range});
        }
        uint64_t n = 0;
        for (char c : value) {
            if (c < '0' || c > '9') {
                return refuse(why, "QueryParameterValueTypeError",
                              "The value " + quoted(value) + " of " + name + " is not a number.", {value, name});
            }
            const uint64_t d = static_cast<uint64_t>(c - '0');
            // Tested before multiplying, so that n * 10 + d neither passes max nor wraps. With max
            // 1000000000 and n 100000000, the digit 0 gives the limit 100000000 and is taken; the
            // digit 1 gives 99999999 and is refused.
            if (n > (p->max - d) / 10) {
                return refuse(why, "QueryParameterOutOfRange",
                              "The value " + quoted(value) + " of " + name + " is above " +
                                  std::to_string(p->max) + ".",
                              {value, name, range});
            }
            n = n * 10 + d;
        }
        *p->value = n;
        *p->has = true;
    }
    if (out.hasSkip && out.hasSkipToken) {
        return refuse(why, "QueryCombinationInvalid",
                      "$skip and $skiptoken cannot be used together: a $skiptoken already "
                      "says where the page starts.");
    }
    return true;
}

bool checkPath(std::string_view raw, std::string &out, Refusal &why)
{
    out.clear();
    if (raw.size() > kMaxPathBytes) {
        return refuse(why, "GeneralError",
                      "The path is longer than " + std::to_string(kMaxPathBytes) + " bytes.");
    }
    // The later tests run on the decoded copy, so "%2e%2e" is refused as ".." is. out stays empty
    // until the last step, and a refusal leaves it so.
    std::string path;
    if (!percentDecode(raw, path)) {
        return refuse(why, "GeneralError", "The path " + quoted(raw) + " has a bad percent-escape.");
    }
    if (path.empty() || path[0] != '/') {
        return refuse(why, "GeneralError", "The path " + quoted(raw) + " does not start with '/'.");
    }
    for (char c : path) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            return refuse(why, "GeneralError",
                          "The path " + quoted(raw) + " holds a NUL or control byte.");
        }
    }
    // Segments between slashes; "." and ".." are refused, not resolved.
    std::size_t at = 1;
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string_view seg(path.data() + at, end - at);
        if (seg == "." || seg == "..") {
            return refuse(why, "GeneralError",
                          "The path " + quoted(raw) + " holds a '.' or '..' segment.");
        }
        at = end + 1;
    }
    // Done after the segment check, whose views point into path. The size test keeps a lone '/':
    // "/a//" becomes "/a" and "//" becomes "/".
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    out = std::move(path);
    return true;
}

}  // namespace qx::redfish

namespace qx::redfish {

bool decodeBase64(std::string_view in, std::string &out)
{
    out.clear();
    // Four characters give at most three bytes. 1368 characters are 342 groups, at most 1026
    // bytes, so this bounds the work before the exact limit of 1024 is tested on the result.
    if (in.size() % 4 != 0 || in.size() > 1368) {
        return false;
    }
    uint32_t acc = 0;
    int bits = 0;
    std::size_t pad = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const char c = in[i];
        int v;
        if (c >= 'A' && c <= 'Z') {
            v = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            v = c - 'a' + 26;
        } else if (c >= '0' && c <= '9') {
            v = c - '0' + 52;
        } else if (c == '+') {
            v = 62;
        } else if (c == '/') {
            v = 63;
        } else if (c == '=' && i + 2 >= in.size()) {
            // Reached for the last two characters only: "QQ==" passes, while the first '=' of
            // "Q===" falls to the refusal below. The count then makes a character after padding,
            // as in "QQ=Q", fail.
            ++pad;
            continue;
        } else {
            return false;
        }
        if (pad != 0) {
            return false;  // data after padding
        }
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        // acc gathers 6 bits a character and a byte is taken out once 8 or more wait. "QQ==" is 16
        // and 16, 12 bits: the upper 8 are 65 ('A') and the 4 left over are zero, as the last test
        // wants.
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    // The bits left over must be zero padding of a final partial group.
    return (acc & ((1u << bits) - 1)) == 0 && out.size() <= 1024;
}

bool sameSecret(std::string_view a, std::string_view b)
{
    const std::size_t n = a.size() > b.size() ? a.size() : b.size();
    // A difference in length is noted here, and the loop still runs to the longer size with 0 for
    // the bytes one text lacks. The differences are gathered with OR and looked at after the loop,
    // so there is no early return.
    unsigned diff = a.size() == b.size() ? 0u : 1u;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned>(x ^ y);
    }
    return diff == 0;
}

bool isLoopback(const std::string &address)
{
    if (address == "localhost" || address == "::1") {
        return true;
    }
    // Dotted IPv4 with a first part of 127.
    unsigned parts[4];
    int n = 0;
    std::size_t at = 0;
    while (n < 4 && at <= address.size()) {
        std::size_t end = address.find('.', at);
        if (end == std::string::npos) {
            end = address.size();
        }
        if (end == at || end - at > 3) {
            return false;
        }
        unsigned v = 0;
        for (std::size_t i = at; i < end; ++i) {
            if (address[i] < '0' || address[i] > '9') {
                return false;
            }
            v = v * 10 + static_cast<unsigned>(address[i] - '0');
        }
        if (v > 255) {
            return false;
        }
        parts[n++] = v;
        at = end + 1;
    }
    return n == 4 && at == address.size() + 1 && parts[0] == 127;
}

}  // namespace qx::redfish
