// request_check.h - the checks every request to the Redfish service passes
// before it is routed: its path and its query, bounded and well formed.
// Kept apart from the HTTP server (no Boost here) so that every
// build, the fuzz targets' included, can test it.
// The kit's conventions: kit/README.md.
#ifndef QXIPCL_KIT_REDFISH_REQUEST_CHECK_H
#define QXIPCL_KIT_REDFISH_REQUEST_CHECK_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qx::redfish {

inline constexpr std::size_t kMaxPathBytes = 512;   // of the path, encoded
// Of the query, encoded: room for a $filter of kMaxFilterBytes (filter.h)
// written with a percent-escape for every third byte, beside the others.
inline constexpr std::size_t kMaxQueryBytes = 2048;
inline constexpr uint64_t kMaxQueryNumber = 1000000000;  // largest $top or $skip
// Largest $skiptoken: an entry's sequence number, which the store keeps
// as a signed 64-bit integer.
inline constexpr uint64_t kMaxSkipToken = INT64_MAX;

// A request refused before routing: the Base registry message and a sentence.
struct Refusal {
    std::string messageKey;  // e.g. "QueryParameterValueTypeError"
    std::string message;     // e.g. "The value 'x' of $top is not a number."
    std::vector<std::string> args;  // the message's arguments, as the registry orders them
};

struct Query {
    bool hasTop = false, hasSkip = false, hasSkipToken = false, hasFilter = false;
    uint64_t top = 0, skip = 0;
    uint64_t skipToken = 0;  // the page starts after the entry of this sequence number
    std::string filter;      // decoded; read by filter.h where a resource takes it
};

// Reads the query (the part of the request target after '?', without it):
// parameters joined by '&', each name=value, percent-encoded.  Accepted:
// $top and $skip, each at most once, with a value of decimal digits only
// (no sign, at most kMaxQueryNumber).  Empty parameters ("a&&b", a trailing
// '&') and parameters whose name does not start with '$' ("only",
// "excerpt": not Redfish query parameters, which a service ignores) are
// passed over.  Also accepted: $skiptoken, digits up to kMaxSkipToken (not
// with $skip), and $filter, any non-empty text, at most once (its grammar
// is filter.h's, read by the resource that takes it).  Returns false with
// why set for anything else: another parameter starting with '$'
// (QueryParameterUnsupported), a name without '=', a value that is empty,
// negative, not a number or too large, a bad percent-escape, a NUL, $skip
// with $skiptoken (QueryCombinationInvalid), more than kMaxQueryBytes.
// In the value of $filter a '+' is a space (form encoding, as most
// clients write a query); a '+' of the filter itself is sent as %2B.
bool parseQuery(std::string_view raw, Query &out, Refusal &why);

// Checks the path as it arrived (percent-encoded, before '?') and returns
// it decoded in out: at most kMaxPathBytes, starting with '/', no NUL,
// no bad percent-escape, no "." or ".." segment (raw or encoded), no
// control byte.  Trailing '/'s are taken off ("/" stays "/").
bool checkPath(std::string_view raw, std::string &out, Refusal &why);

// Splits a request target into its path and query (after the first '?').
void splitTarget(std::string_view target, std::string_view &path, std::string_view &query);

}  // namespace qx::redfish

namespace qx::redfish {

// Decodes standard base64 (RFC 4648, with padding) into out; false for
// anything else (bad characters, length, padding, more than 1024 bytes).
bool decodeBase64(std::string_view in, std::string &out);

// a == b, in a time that depends only on the lengths, not on where the
// two first differ.
bool sameSecret(std::string_view a, std::string_view b);

// True for an address that only this machine reaches: 127.0.0.0/8, ::1,
// "localhost".
bool isLoopback(const std::string &address);

}  // namespace qx::redfish

#endif  // QXIPCL_KIT_REDFISH_REQUEST_CHECK_H
