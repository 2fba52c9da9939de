// event_view.cpp - what both printers show of an event (event_view.h).
#include "event_view.h"

#include <stdio.h>

#include <new>

namespace qx::kit::dump {

AsMessage::AsMessage(const qxdec_event &ev, const qxcat_catalog *catalog)
{
    if (catalog == nullptr) {
        return;
    }
    const int32_t rc = qxcat_render(catalog, ev.msg_id, ev.arg_count, ev.args, rendering.out());
    if (rc == QXCAT_NO_MEMORY) {
        throw std::bad_alloc();
    }
    have = rc == QXCAT_OK;
}

// Seconds since the epoch as an ISO 8601 UTC time, computed by hand so
// that every 32-bit value prints on every host whatever its time_t.
std::string isoTime(uint32_t secs, const char *zone)
{
    const uint64_t days = secs / 86400u;
    const uint32_t rest = secs % 86400u;
    // Civil date from days since 1970-01-01 (proleptic Gregorian).
    const int64_t z = static_cast<int64_t>(days) + 719468;
    const int64_t era = z / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yoe + era * 400 + (month <= 2);
    char buf[40];
    snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02u:%02u:%02u%s",
             static_cast<long long>(year), static_cast<long long>(month),
             static_cast<long long>(day), rest / 3600, rest / 60 % 60, rest % 60, zone);
    return buf;
}

std::string hexOf(const uint8_t *p, size_t n, const char *sep)
{
    std::string out;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        snprintf(b, sizeof b, "%02x", p[i]);
        if (i != 0) {
            out += sep;
        }
        out += b;
    }
    return out;
}

const char *formName(const qxdec_event &ev)
{
    return ev.form == QXDEC_FORM_PREFIXED ? "PrefixedEvent" : "SLEH";
}

}  // namespace qx::kit::dump
