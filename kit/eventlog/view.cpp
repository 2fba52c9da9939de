// view.cpp - one event as every reader shows it (view.h).
#include "view.h"

#include <strings.h>

#include <cstdio>
#include <new>

#include "catalog_reader.h"

namespace qx::kit::eventlog {

std::optional<Severity> severityNamed(const std::string &word)
{
    struct Name {
        const char *word;
        Severity severity;
    };
    static constexpr Name kNames[] = {
        {"OK", Severity::Ok}, {"Warning", Severity::Warning}, {"Critical", Severity::Critical}};
    // The whole word is compared, ignoring case: "critical" gives Critical, while "Crit" matches
    // nothing and gives none.
    for (const Name &n : kNames) {
        if (strcasecmp(word.c_str(), n.word) == 0) {
            return n.severity;
        }
    }
    return std::nullopt;
}

View::View(const StoredEvent &stored, const qxcat_catalog *catalog) : stored_(&stored)
{
    qxdec_error err{};
    const int32_t rc = qxdec_decode_request(stored.request.data(), stored.request.size(),
                                            stored.bigEndian ? QXDEC_ORDER_BIG : QXDEC_ORDER_LITTLE,
                                            0, decoded_.out(), &err);
    // Running out of memory says nothing about the request, so it is thrown and not shown as a
    // fault of the entry.
    if (rc == QXDEC_NO_MEMORY) {
        throw std::bad_alloc();
    }
    if (rc != QXDEC_OK) {
        // The decoder's own sentence is used for a malformed request only; other failures get the
        // general text of their result code.
        fault_ = rc == QXDEC_MALFORMED ? err.message : qxdec_result_text(rc);
        faultOffset_ = static_cast<uint32_t>(err.offset);
        message_ = "The request stored for this entry does not decode: " + fault_;
        // event_ and request_ stay NULL from here on, which is why the accessors test event_
        // before they use it.
        return;
    }
    // Both pointers lead into decoded_, which this view owns, so they last as long as the view.
    request_ = decoded_.get();
    event_ = &request_->event;
    readAsMessage(catalog);
}

View::View(const qxdec_event &ev, const qxdec_request *request, const qxcat_catalog *catalog)
    : event_(&ev), request_(request)
{
    readAsMessage(catalog);
}

void View::readAsMessage(const qxcat_catalog *catalog)
{
    const qxdec_event &ev = *event_;
    args_.reserve(ev.arg_count);
    for (uint32_t i = 0; i < ev.arg_count; ++i) {
        // A NULL argument becomes "" and is not skipped, so that args_[0] stays the value of %1,
        // args_[1] that of %2.
        args_.emplace_back(ev.args[i] != nullptr ? ev.args[i] : "");
    }
    if (catalog != nullptr) {
        const int32_t rc =
            qxcat_render(catalog, ev.msg_id, ev.arg_count, ev.args, rendering_.out());
        if (rc == QXCAT_NO_MEMORY) {
            throw std::bad_alloc();
        }
        // Any other failure of the catalog leaves read_ false; the event then counts as unknown
        // and its own text is tried below.
        read_ = rc == QXCAT_OK;
    }
    // A known event short of arguments gets no message at all: it does not fall through to the
    // record's text.
    if (known()) {
        // The catalog's checks tie NumberOfArgs to the template's highest
        // placeholder, so fewer arguments leave a placeholder unfilled.
        if (ev.arg_count >= rendering_->expected_args && rendering_->message != nullptr) {
            message_ = rendering_->message;
        }
    } else if (ev.text != nullptr &&
               qx::kit::catalog::highestPlaceholder(ev.text) <= static_cast<int>(ev.arg_count)) {
        // Reached only when every placeholder has its argument: "%1 in %3" with two arguments
        // stops at 3 > 2 and leaves no message.
        message_ = qx::kit::catalog::render(ev.text, args_);
    }
}

std::string View::messageId() const
{
    if (known()) {
        return rendering_->message_id;
    }
    return event_ != nullptr ? event_->msg_id : "";
}

const char *View::text() const
{
    if (event_ == nullptr || event_->text == nullptr) {
        return nullptr;
    }
    return known() || !message_ || *message_ != event_->text ? event_->text : nullptr;
}

std::optional<Severity> View::severity() const
{
    // known() comes first because rendering_ may be read only once the catalog gave a reading.
    if (!known() || rendering_->severity == nullptr) {
        return std::nullopt;
    }
    return severityNamed(rendering_->severity);
}

int64_t View::created() const
{
    if (event_ != nullptr) {
        return event_->time;
    }
    const int64_t us = stored_ != nullptr ? stored_->arrivalUs : 0;
    // Rounds down before the epoch too, where plain division would round towards zero: -1 gives
    // -1, -1000000 gives -1, -1000001 gives -2.
    return us >= 0 ? us / 1000000 : -((-us + 999999) / 1000000);
}

std::string isoTime(int64_t secs)
{
    // Civil date from days since 1970-01-01 (proleptic Gregorian).
    int64_t days = secs / 86400;
    int64_t rest = secs % 86400;
    // Division truncates towards zero, so a time before 1970 leaves a negative rest: -1 becomes
    // day -1, second 86399, which is 1969-12-31T23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Counts days from 0000-03-01. With years starting in March the leap day falls last, so month
    // lengths need no leap case. Day 0 gives z 719468, era 4, doe 135080, yoe 369, doy 306, mp 10:
    // 1970-01-01.
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close a March-based year, so they belong to the next calendar year: 369
    // + 1600 + 1 = 1970.
    const int64_t year = yoe + era * 400 + (month <= 2);
    char buf[128];
    snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld+00:00",
             static_cast<long long>(year), static_cast<long long>(month),
             static_cast<long long>(day), static_cast<long long>(rest / 3600),
             static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
    return buf;
}

std::string microTime(int64_t us)
{
    int64_t secs = us / 1000000, frac = us % 1000000;
    // Keeps the fraction within 0 to 999999: -1 becomes second -1 and fraction 999999, shown as
    // 23:59:59.999999.
    if (frac < 0) {
        frac += 1000000;
        --secs;
    }
    std::string iso = isoTime(secs);
    char f[16];
    snprintf(f, sizeof f, ".%06lld", static_cast<long long>(frac));
    return iso.insert(19, f);  // after "YYYY-MM-DDTHH:MM:SS"
}

}  // namespace qx::kit::eventlog
