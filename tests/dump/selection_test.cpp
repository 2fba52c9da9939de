// The times qxipcl-dump's --since and --until take: ISO 8601 with and
// without an offset, times relative to now, the named days, and what is
// none of them.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "selection.h"

namespace {

using qx::kit::dump::parseTime;

constexpr int64_t kNow = 1600000000;  // 2020-09-13T12:26:40Z
constexpr int64_t kMidnight = 1599955200;  // 2020-09-13T00:00:00Z

TEST(DumpTimes, AcceptedAndRefused)
{
    struct Row {
        const char *text;
        std::optional<int64_t> want;
    };
    const Row rows[] = {
        {"2020-09-13T12:26:40Z", kNow},
        {"2020-09-13T12:26:40", kNow},  // UTC without an offset
        {"2020-09-13 12:26:40", kNow},
        {"2020-09-13t12:26:40z", kNow},
        {"2020-09-13T12:26:40.999Z", kNow},  // the fraction dropped
        {"2020-09-13T14:26:40+02:00", kNow},
        {"2020-09-13T10:56:40-0130", kNow},
        {"2020-09-13T12:26", kNow - 40},
        {"2020-09-13", kMidnight},
        {"1970-01-01T00:00:00Z", 0},
        {"2000-02-29", 951782400},  // a leap day
        {"now", kNow},
        {"today", kMidnight},
        {"yesterday", kMidnight - 86400},
        {"-10min", kNow - 600},
        {"+1h", kNow + 3600},
        {"-1h30min", kNow - 5400},
        {"-1h 30m", kNow - 5400},
        {"-2d", kNow - 2 * 86400},
        {"-1w", kNow - 7 * 86400},
        {"-45s", kNow - 45},
        {"2 days ago", kNow - 2 * 86400},
        {"10 minutes ago", kNow - 600},
        // Refused.
        {"", std::nullopt},
        {"10min", std::nullopt},  // no sign: not a time
        {"-10", std::nullopt},    // no unit
        {"-10parsecs", std::nullopt},
        {"-min", std::nullopt},
        {"2021-02-29", std::nullopt},  // not a leap year
        {"2020-13-01", std::nullopt},
        {"2020-09-13T24:00:00Z", std::nullopt},
        {"2020-09-13T12:60", std::nullopt},
        {"2020-09-13T12:26:40+25:00", std::nullopt},
        {"2020-09-13T12:26:40 junk", std::nullopt},
        {"2020-9-13", std::nullopt},
        {"tomorrow", std::nullopt},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(parseTime(row.text, kNow), row.want);
    }
}

}  // namespace
