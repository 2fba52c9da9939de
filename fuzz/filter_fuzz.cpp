// filter_fuzz.cpp - the $filter parser and evaluator (kit/redfish/filter.h).
// The first byte picks the property table (even: a log entry's, odd: an
// event stream's); the rest is the filter's text.
//
// Properties: an accepted filter is within the length limit, its written
// form parses again to the same written form and keeps exactly the same
// subjects (a few fixed entries or events, one lacking properties); a
// refusal names a message and says why in bounded, printable text; a
// date-time that reads writes out and reads back as the same instant.
#include <string>
#include <string_view>

#include "filter.h"
#include "fuzz_support.h"

using namespace qx::kit::redfish;
using qx::redfish::Refusal;

namespace {

void checkRefusal(const Refusal &why)
{
    FUZZ_CHECK(!why.messageKey.empty());
    FUZZ_CHECK(!why.message.empty() && why.message.size() < 400);
    for (char c : why.message) {
        FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F);
    }
}

struct Subjects {
    Value entries[3][kEntryFieldCount];
    Value events[2][kEventFieldCount];
    Subjects()
    {
        const Instant t{1799028917, 500000000};
        const Value e0[kEntryFieldCount] = {
            Value::ofNumber(42),      Value::ofText("Warning"), Value::ofText("Qx.1.0.DiskFull"),
            Value::ofTime(t),         Value::ofText("Event"),   Value::ofText("agent"),
            Value::ofNumber(1234)};
        const Value e1[kEntryFieldCount] = {
            Value::ofNumber(0),       Value::ofText("Critical"), Value::ofText("a'b"),
            Value::ofTime({-1, 0}),   Value::ofText("Oem"),      Value::ofText(""),
            Value::ofNumber(-7)};
        for (std::size_t i = 0; i < kEntryFieldCount; ++i) {
            entries[0][i] = e0[i];
            entries[1][i] = e1[i];
        }
        entries[2][kEntryId] = Value::ofNumber(9);  // the rest absent
        events[0][kEventMessageId] = Value::ofText("Qx.1.0.DiskFull");
        events[0][kEventRegistryPrefix] = Value::ofText("Qx");
        events[0][kEventOriginResource] = Value::ofText("/redfish/v1/x");
        events[0][kEventFormatType] = Value::ofText("Event");
        events[1][kEventFormatType] = Value::ofText("MetricReport");
    }
};

const Subjects kSubjects;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const bool entries = data[0] % 2 == 0;
    const std::span<const Property> props = entries ? logEntryProperties() : eventProperties();
    const std::string_view text(reinterpret_cast<const char *>(data + 1), size - 1);

    Filter f;
    Refusal why;
    if (Filter::parse(text, props, f, why)) {
        FUZZ_CHECK(text.size() <= kMaxFilterBytes);
        FUZZ_CHECK(!f.empty());
        // The written form may add a space at a parenthesis, never depth.
        const std::string once = f.text();
        Filter g;
        Refusal why2;
        FUZZ_CHECK(Filter::parse(once, props, g, why2, {.bytes = 2 * text.size() + 2}));
        FUZZ_CHECK(g.text() == once);
        if (entries) {
            for (const auto &s : kSubjects.entries) {
                FUZZ_CHECK(f.matches(s) == g.matches(s));
            }
        } else {
            for (const auto &s : kSubjects.events) {
                FUZZ_CHECK(f.matches(s) == g.matches(s));
            }
        }
    } else {
        checkRefusal(why);
        FUZZ_CHECK(f.empty());
    }

    Instant t;
    if (parseDateTime(text, t)) {
        Instant back;
        FUZZ_CHECK(parseDateTime(formatDateTime(t), back) && back == t);
        FUZZ_CHECK(t.nanos < 1000000000);
    }
    return 0;
}
