// http_query_fuzz.cpp - the checks the Redfish service runs on every
// request target before routing (kit/redfish/request_check.h), on the
// input as a whole request target: split at the first '?', the path to
// checkPath, the query to parseQuery, and the whole to the Basic
// credentials decoder.
//
// Properties: an accepted query holds only $top, $skip and $skiptoken
// within their bounds (never $skip with $skiptoken) and a non-empty
// $filter, and its numbers read back the same when written out again; an accepted path
// starts with '/', holds no NUL, control byte, "." or ".." segment and no
// trailing '/' (but "/"); a refusal names a message and says why in
// bounded, printable text; decoded credentials are at most 1024 bytes.
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "request_check.h"

using namespace qx::redfish;

namespace {

void checkRefusal(const Refusal &why)
{
    FUZZ_CHECK(!why.messageKey.empty());
    FUZZ_CHECK(!why.message.empty() && why.message.size() < 400);
    for (char c : why.message) {
        FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view target(reinterpret_cast<const char *>(data), size);
    std::string_view rawPath, rawQuery;
    splitTarget(target, rawPath, rawQuery);
    const bool hasQuery = target.find('?') != std::string_view::npos;
    FUZZ_CHECK(rawPath.size() + (hasQuery ? rawQuery.size() + 1 : 0) == size);

    Query q;
    Refusal why;
    if (parseQuery(rawQuery, q, why)) {
        FUZZ_CHECK(rawQuery.size() <= kMaxQueryBytes);
        FUZZ_CHECK(!q.hasTop || q.top <= kMaxQueryNumber);
        FUZZ_CHECK(!q.hasSkip || q.skip <= kMaxQueryNumber);
        FUZZ_CHECK(q.hasTop || q.top == 0);
        FUZZ_CHECK(q.hasSkip || q.skip == 0);
        FUZZ_CHECK(!q.hasSkipToken || q.skipToken <= kMaxSkipToken);
        FUZZ_CHECK(!(q.hasSkip && q.hasSkipToken));
        FUZZ_CHECK(q.hasFilter != q.filter.empty());
        std::string again;
        if (q.hasTop) {
            again += "$top=" + std::to_string(q.top);
        }
        if (q.hasSkip) {
            again += (again.empty() ? "$skip=" : "&$skip=") + std::to_string(q.skip);
        }
        Query q2;
        Refusal why2;
        FUZZ_CHECK(parseQuery(again, q2, why2));
        FUZZ_CHECK(q2.hasTop == q.hasTop && q2.hasSkip == q.hasSkip && q2.top == q.top &&
                     q2.skip == q.skip);
        if (q.hasSkipToken) {
            Query q3;
            FUZZ_CHECK(parseQuery("$skiptoken=" + std::to_string(q.skipToken), q3, why2));
            FUZZ_CHECK(q3.hasSkipToken && q3.skipToken == q.skipToken);
        }
    } else {
        checkRefusal(why);
    }

    std::string path;
    if (checkPath(rawPath, path, why)) {
        FUZZ_CHECK(rawPath.size() <= kMaxPathBytes && path.size() <= rawPath.size());
        FUZZ_CHECK(!path.empty() && path[0] == '/');
        FUZZ_CHECK(path == "/" || path.back() != '/');
        for (char c : path) {
            FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
        }
        const std::string wrapped = path + "/";
        FUZZ_CHECK(wrapped.find("/../") == std::string::npos);
        FUZZ_CHECK(wrapped.find("/./") == std::string::npos);
    } else {
        checkRefusal(why);
    }

    std::string secret;
    if (decodeBase64(target, secret)) {
        size_t pads = 0;
        while (pads < size && target[size - 1 - pads] == '=') {
            ++pads;
        }
        FUZZ_CHECK(secret.size() <= 1024 && secret.size() == size / 4 * 3 - pads);
        FUZZ_CHECK(sameSecret(secret, secret));
        FUZZ_CHECK(!sameSecret(secret, secret + "x"));
    }
    return 0;
}
