// The checks every request to the Redfish service passes before routing:
// the query ($top, $skip), the path, Basic credentials, the loopback test.
#include <gtest/gtest.h>

#include "request_check.h"

namespace {

using namespace qx::redfish;

TEST(RequestCheckQuery, AcceptedAndRefused)
{
    // The numbers alone cannot tell "$top=0" from no $top, since both leave top at 0, so hasTop
    // and hasSkip are expected separately. For refused rows the flags and numbers are placeholders
    // that are not compared.
    const struct {
        const char *why;
        const char *raw;
        bool ok;
        bool hasTop, hasSkip;
        uint64_t top, skip;
        const char *refusal;  // messageKey when refused
    } rows[] = {
        {"no query at all", "", true, false, false, 0, 0, nullptr},
        {"both, either order", "$skip=4&$top=2", true, true, true, 2, 4, nullptr},
        {"percent-encoded name, as clients send it", "%24top=3", true, true, false, 3, 0, nullptr},
        {"zero is a count like any other", "$top=0", true, true, false, 0, 0, nullptr},
        {"empty parameters are passed over", "&$top=1&&", true, true, false, 1, 0, nullptr},
        {"leading zeros are still decimal", "$skip=007", true, false, true, 0, 7, nullptr},
        {"the largest value taken", "$top=1000000000", true, true, false, 1000000000, 0, nullptr},
        {"$top not a number", "$top=abc", false, false, false, 0, 0, "QueryParameterValueTypeError"},
        {"a sign is not a digit", "$top=+1", false, false, false, 0, 0, "QueryParameterValueTypeError"},
        {"a fraction", "$top=1.5", false, false, false, 0, 0, "QueryParameterValueTypeError"},
        {"negative $skip", "$skip=-1", false, false, false, 0, 0, "QueryParameterOutOfRange"},
        {"too large, and no wrap-around", "$skip=99999999999999999999999", false, false, false, 0, 0,
         "QueryParameterOutOfRange"},
        {"one past the largest", "$top=1000000001", false, false, false, 0, 0,
         "QueryParameterOutOfRange"},
        {"no value", "$top=", false, false, false, 0, 0, "QueryParameterValueTypeError"},
        {"no '='", "$top", false, false, false, 0, 0, "QueryParameterValueTypeError"},
        {"given twice", "$top=1&$top=2", false, false, false, 0, 0, "QueryParameterValueFormatError"},
        {"unknown parameter", "$expand=.", false, false, false, 0, 0, "QueryParameterUnsupported"},
        {"name case matters", "$TOP=1", false, false, false, 0, 0, "QueryParameterUnsupported"},
        {"$orderby is not served", "$orderby=Id", false, false, false, 0, 0,
         "QueryParameterUnsupported"},
        {"a name without '$' is ignored", "only&$top=2&excerpt=1", true, true, false, 2, 0, nullptr},
        {"bad percent-escape", "$top=%zz", false, false, false, 0, 0, "QueryParameterValueFormatError"},
        {"percent-escape cut short", "$top=1%2", false, false, false, 0, 0,
         "QueryParameterValueFormatError"},
        {"an encoded NUL in a value", "$top=1%00", false, false, false, 0, 0,
         "QueryParameterValueTypeError"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        // Both are new for each row, so a flag or message left by one query cannot satisfy the
        // next.
        Query q;
        Refusal why;
        // The key tells the kinds of failure apart: "%zz" cannot be decoded and is a format error,
        // "1%00" decodes but is not all digits and is a type error, and "-1" is a number, so it is
        // out of range rather than of the wrong type.
        ASSERT_EQ(parseQuery(row.raw, q, why), row.ok) << why.message;
        if (row.ok) {
            EXPECT_EQ(q.hasTop, row.hasTop);
            EXPECT_EQ(q.hasSkip, row.hasSkip);
            EXPECT_EQ(q.top, row.top);
            EXPECT_EQ(q.skip, row.skip);
        } else {
            EXPECT_EQ(why.messageKey, row.refusal);
            EXPECT_FALSE(why.message.empty());
        }
    }
    Query q;
    Refusal why;
    // A run of '&' is nothing but empty parameters, which are passed over, so the length alone
    // decides: kMaxQueryBytes + 1 bytes are refused and kMaxQueryBytes are taken.
    EXPECT_FALSE(parseQuery(std::string(kMaxQueryBytes + 1, '&'), q, why)) << "over the bound";
    EXPECT_TRUE(parseQuery(std::string(kMaxQueryBytes, '&'), q, why)) << "at the bound";
}

TEST(RequestCheckQuery, SkipTokenAndFilter)
{
    // token and filter are compared for accepted rows only. The largest token is 2^63 - 1, the top
    // of a signed 64-bit integer, although the field compared is unsigned.
    const struct {
        const char *why;
        const char *raw;
        const char *refusal;  // nullptr: taken
        uint64_t token;
        const char *filter;
    } rows[] = {
        {"a token", "$skiptoken=42&$top=2", nullptr, 42, ""},
        {"the largest sequence number", "$skiptoken=9223372036854775807", nullptr,
         9223372036854775807u, ""},
        {"one past it", "$skiptoken=9223372036854775808", "QueryParameterOutOfRange", 0, ""},
        {"not a number", "$skiptoken=abc", "QueryParameterValueTypeError", 0, ""},
        {"with $skip", "$skip=1&$skiptoken=3", "QueryCombinationInvalid", 0, ""},
        {"a filter, decoded", "$filter=Id%20eq%20'1'", nullptr, 0, "Id eq '1'"},
        {"'+' is a space, %2B a '+'", "$filter=Created+gt+2027-01-04T03:00:00%2B01:00", nullptr, 0,
         "Created gt 2027-01-04T03:00:00+01:00"},
        {"an empty filter", "$filter=", "QueryParameterValueFormatError", 0, ""},
        {"two filters", "$filter=a&$filter=b", "QueryParameterValueFormatError", 0, ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        Query q;
        Refusal why;
        ASSERT_EQ(parseQuery(row.raw, q, why), row.refusal == nullptr) << why.message;
        if (row.refusal == nullptr) {
            EXPECT_EQ(q.skipToken, row.token);
            // The expected flag is derived from the value, so a row here cannot state a $skiptoken
            // given as 0. The filter below works the same way: an empty string in the row means
            // that no filter was given.
            EXPECT_EQ(q.hasSkipToken, row.token != 0);
            EXPECT_EQ(q.filter, row.filter);
            EXPECT_EQ(q.hasFilter, *row.filter != '\0');
        } else {
            EXPECT_EQ(why.messageKey, row.refusal);
        }
    }
}

TEST(RequestCheckQuery, RefusalQuotesABoundedPrintableExcerpt)
{
    Query q;
    Refusal why;
    // "%1b" decodes to the ESC byte, which with "[31m" would switch a terminal to red if the
    // refusal were printed with the value as it came.
    ASSERT_FALSE(parseQuery("$top=%1b[31m" + std::string(200, 'x'), q, why));
    EXPECT_EQ(why.message.find('\x1b'), std::string::npos);
    // The value holds 200 'x', so a message under 120 bytes cannot be quoting all of it.
    EXPECT_LT(why.message.size(), 120u);
}

TEST(RequestCheckPath, AcceptedAndRefused)
{
    // raw is a std::string, not a C string, because one row carries a NUL in the middle: its
    // length of 14 counts the 11 bytes of "/redfish/v1", the NUL and "/x". The row over the bound
    // is kMaxPathBytes + 1 bytes long, its leading '/' included.
    const struct {
        const char *why;
        std::string raw;
        const char *decoded;  // nullptr: refused
    } rows[] = {
        {"the root", "/", "/"},
        {"a plain path", "/redfish/v1/Systems", "/redfish/v1/Systems"},
        {"a trailing slash is taken off", "/redfish/v1/", "/redfish/v1"},
        {"and more than one (found by fuzzing)", "/'x//", "/'x"},
        {"the root stays the root", "//", "/"},
        {"percent-escapes are decoded", "/redfish/v1/Sys%74ems", "/redfish/v1/Systems"},
        {"dots inside a name are fine", "/redfish/v1/Registries/QxTest.1.2",
         "/redfish/v1/Registries/QxTest.1.2"},
        {"'..' segment", "/redfish/v1/../etc/passwd", nullptr},
        {"'..' as the last segment", "/redfish/v1/..", nullptr},
        {"encoded '..'", "/redfish/v1/%2e%2E/x", nullptr},
        {"'.' segment", "/redfish/./v1", nullptr},
        {"raw NUL", std::string("/redfish/v1\0/x", 14), nullptr},
        {"encoded NUL", "/redfish/v1/%00", nullptr},
        {"a control byte", "/redfish/v1/\x1b[2J", nullptr},
        {"bad percent-escape", "/redfish/v1/%g0", nullptr},
        {"does not start with '/'", "redfish/v1", nullptr},
        {"empty", "", nullptr},
        {"over the bound", "/" + std::string(kMaxPathBytes, 'a'), nullptr},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        std::string out;
        Refusal why;
        // The segments have to be judged after decoding: "%2e%2E" holds no literal dot, yet it is
        // refused as "..". Trailing slashes are dropped until one byte is left, so "//" ends as
        // "/" and not as an empty path.
        const bool ok = checkPath(row.raw, out, why);
        ASSERT_EQ(ok, row.decoded != nullptr) << why.message;
        if (ok) {
            EXPECT_EQ(out, row.decoded);
        } else {
            // Path refusals share one key, so why.message is what tells them apart; it must not
            // carry a NUL over from the path.
            EXPECT_EQ(why.messageKey, "GeneralError");
            EXPECT_EQ(why.message.find('\0'), std::string::npos);
        }
    }
}

TEST(RequestCheckCredentials, Base64AsRfc4648Says)
{
    const struct {
        const char *why;
        const char *in;
        const char *out;  // nullptr: refused
    } rows[] = {
        {"two bytes of padding", "dTpw", "u:p"},
        {"one pad", "YWxpY2U6czNjcmV0", "alice:s3cret"},
        {"two pads", "YTpiYw==", "a:bc"},
        {"empty", "", ""},
        {"length not a multiple of 4", "YTpi", "a:b"},
        {"missing padding", "YTpiYw", nullptr},
        {"a character outside the alphabet", "YTp*Yw==", nullptr},
        {"padding in the middle", "YQ==YQ==", nullptr},
        {"padding first", "=YTp", nullptr},
        {"leftover bits not zero", "YTpiYx==", nullptr},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        std::string out;
        // The last row shows why leftover bits matter. In "Yw==" the two characters stand for 24
        // and 48, bits 011000 110000: the first eight are 'c' and the last four are zero. In
        // "Yx==" the second is 49, bits 110001, which gives the same 'c' but leaves 0001. Taking
        // both would let two texts stand for the same bytes.
        ASSERT_EQ(decodeBase64(row.in, out), row.out != nullptr);
        if (row.out != nullptr) {
            EXPECT_EQ(out, row.out);
        }
    }
}

TEST(RequestCheckCredentials, SameSecretComparesWhole)
{
    EXPECT_TRUE(sameSecret("alice:s3cret", "alice:s3cret"));
    EXPECT_FALSE(sameSecret("alice:s3cret", "alice:s3creT")) << "last byte differs";
    EXPECT_FALSE(sameSecret("alice:s3cret", "alice:s3cre")) << "a prefix is not the secret";
    // The length is given because a string_view built from the literal alone would stop at the
    // NUL: 12 characters and the NUL make 13. The lengths have to be compared too, not just the
    // bytes the two have in common.
    EXPECT_FALSE(sameSecret("alice:s3cret", std::string_view("alice:s3cret\0", 13)))
        << "nor the secret with a NUL after it";
    // A comparison that ran over the shorter length only would find no difference here and accept
    // "x" for an empty secret.
    EXPECT_FALSE(sameSecret("", "x"));
    EXPECT_TRUE(sameSecret("", ""));
}

TEST(RequestCheckAddress, LoopbackOnlyWhatOnlyThisMachineReaches)
{
    const struct {
        const char *address;
        bool loopback;
    } rows[] = {
        {"127.0.0.1", true}, {"127.1.2.3", true}, {"::1", true}, {"localhost", true},
        {"0.0.0.0", false}, {"::", false}, {"10.0.0.1", false}, {"128.0.0.1", false},
        {"127.0.0.256", false}, {"127.0.0", false}, {"127.0.0.1.5", false}, {"127..0.1", false},
        {"127.0.0.1 ", false}, {"", false},
    };
    for (const auto &row : rows) {
        // The quotes in the failure message make the trailing space and the empty address visible.
        EXPECT_EQ(isLoopback(row.address), row.loopback) << "'" << row.address << "'";
    }
}

}  // namespace
