// qxcatalog.cpp - libqxcatalog.so.1: the C interface of qxcatalog.h over
// the catalog reader.  Every entry point runs through cEntry (c_entry.h):
// std::bad_alloc answers QXCAT_NO_MEMORY, anything else (which the reader
// is not written to throw) QXCAT_FAILED.
#include "qxcatalog.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "catalog_reader.h"
#include "c_entry.h"
#include "copy_out.h"

// Lets C callers gather checked message catalogs in one set and render messages from it by ID.
// Both add calls parse their input and hand the result to one helper, which takes a catalog in
// only when it has no faults and no conflict with those already held. Rendering looks the ID up
// and returns C strings backed by a heap block that belongs to the rendering, so set and rendering
// are each released with their own free call.
struct qxcat_catalog {
    qx::kit::catalog::Set set;
};

using qx::kit::copyOut;

namespace {

// Backs the pointers of one rendering. The strings are copies, so a rendering stays readable after
// its set is freed.
struct Storage {
    std::string id, message, severity, resolution, mark;
};

int32_t add(qxcat_catalog *set, qx::kit::catalog::Result &&r, char *report, std::size_t size)
{
    if (!r.ok()) {
        copyOut(report, size, qx::kit::catalog::describeAll(r, ""));
        return QXCAT_FAULTY;
    }
    const qx::kit::catalog::Result clash = set->set.conflicts(r.catalog);
    if (!clash.ok()) {
        copyOut(report, size, qx::kit::catalog::describeAll(clash, ""));
        return QXCAT_CONFLICT;
    }
    // Comes after the conflict check, since the move gives r.catalog away.
    set->set.add(std::move(r.catalog));
    copyOut(report, size, "");
    return QXCAT_OK;
}

// Takes an optional minus and at least one digit: "-12" passes, while "-", "+5", "1.5", empty text
// and null do not. Nothing is converted, so length is not limited.
bool isDecimal(const char *s)
{
    if (s == nullptr) {
        return false;
    }
    if (*s == '-') {
        ++s;
    }
    if (*s == '\0') {
        return false;
    }
    for (; *s != '\0'; ++s) {
        if (*s < '0' || *s > '9') {
            return false;
        }
    }
    return true;
}

// The body of a result-returning entry point: QXCAT_NO_MEMORY for want of
// memory, QXCAT_FAILED for anything else thrown.
template <typename Fn>
int32_t entry(Fn &&fn) noexcept
{
    return qx::kit::cEntry<int32_t>(QXCAT_NO_MEMORY, QXCAT_FAILED, std::forward<Fn>(fn));
}

}  // namespace

extern "C" {

QXCAT_API qxcat_catalog *qxcat_new(void) noexcept
{
    // There is no status to return here, so any failure shows as a null set.
    return qx::kit::cEntry<qxcat_catalog *>(nullptr, [] { return new qxcat_catalog; });
}

QXCAT_API void qxcat_free(qxcat_catalog *set) noexcept { delete set; }

QXCAT_API int32_t qxcat_add_document(qxcat_catalog *set, const char *json, size_t size,
                                     char *report, size_t report_size) noexcept
{
    // Emptied before the checks, so a rejected call or a thrown exception leaves no old text in
    // the report.
    copyOut(report, report_size, "");
    // A null json is accepted with size 0 and parsed as an empty document.
    if (set == nullptr || (json == nullptr && size != 0) ||
        (report == nullptr && report_size != 0)) {
        return QXCAT_BAD_ARGUMENT;
    }
    return entry([&] {
        return add(set, qx::kit::catalog::parse(std::string_view(json ? json : "", size)), report,
                   report_size);
    });
}

QXCAT_API int32_t qxcat_add_file(qxcat_catalog *set, const char *path, char *report,
                                 size_t report_size) noexcept
{
    copyOut(report, report_size, "");
    if (set == nullptr || path == nullptr || (report == nullptr && report_size != 0)) {
        return QXCAT_BAD_ARGUMENT;
    }
    return entry([&] { return add(set, qx::kit::catalog::parseFile(path), report, report_size); });
}

QXCAT_API size_t qxcat_message_count(const qxcat_catalog *set) noexcept
{
    return set == nullptr ? 0 : set->set.messageCount();
}

QXCAT_API int32_t qxcat_render(const qxcat_catalog *set, const char *msg_id, uint32_t arg_count,
                               const char *const *args, qxcat_rendering *out) noexcept
{
    // Cleared first, so freeing is harmless after any failure. This overwrites storage_ without
    // releasing it: a rendering in use must be freed before it is passed again.
    if (out != nullptr) {
        *out = qxcat_rendering{};
    }
    if (set == nullptr || msg_id == nullptr || out == nullptr ||
        (args == nullptr && arg_count != 0) || arg_count > QXCAT_MAX_ARGS) {
        return QXCAT_BAD_ARGUMENT;
    }
    return entry([&] {
        auto s = std::make_unique<Storage>();
        qxcat_rendering r{};
        const qx::kit::catalog::Set::Found found = set->set.find(msg_id);
        if (found.message == nullptr) {
            // An unknown ID still answers QXCAT_OK; match tells the difference, and message,
            // severity and resolution stay null.
            r.match = QXCAT_UNKNOWN_ID;
            s->id = msg_id;
            s->mark = "not in the catalog";
        } else {
            const qx::kit::catalog::Catalog &c = *found.catalog;
            const qx::kit::catalog::Message &m = *found.message;
            std::vector<std::string> values;
            values.reserve(arg_count);
            for (uint32_t i = 0; i < arg_count; ++i) {
                // A null argument renders as empty text, yet the number check below reads args
                // itself and rejects it.
                values.emplace_back(args[i] ? args[i] : "");
            }
            s->id = c.messageId(m);
            s->message = qx::kit::catalog::render(m.text, values);
            s->severity = m.severity;
            s->resolution = m.resolution;
            r.expected_args = static_cast<uint32_t>(m.numberOfArgs);
            // A wrong count still yields the rendered text: one argument where three are due is
            // marked "1 argument, the catalog wants 3". Kinds are then not checked, which keeps
            // the index into m.params within the expected count.
            if (arg_count != r.expected_args) {
                r.match = QXCAT_ARG_COUNT;
                s->mark = std::to_string(arg_count) + (arg_count == 1 ? " argument" : " arguments") +
                          ", the catalog wants " + std::to_string(m.numberOfArgs);
            } else {
                for (uint32_t i = 0; i < arg_count; ++i) {
                    if (m.params[i] == qx::kit::catalog::ParamType::Number && !isDecimal(args[i])) {
                        r.match = QXCAT_ARG_KIND;
                        // Counted from 1, so 0 means no bad argument; the search stops at the
                        // first.
                        r.bad_arg = i + 1;
                        s->mark = "argument " + std::to_string(i + 1) + " " +
                                  qx::kit::catalog::quote(values[i]) + " is not a number";
                        break;
                    }
                }
            }
            r.message = s->message.c_str();
            r.severity = s->severity.c_str();
            r.resolution = s->resolution.c_str();
        }
        // Pointers are taken only once the strings have their final values, as a later change
        // could move their text.
        r.message_id = s->id.c_str();
        r.mark = s->mark.c_str();
        // Ownership passes on after the last step that can throw; until then the unique_ptr frees
        // the strings.
        r.storage_ = s.release();
        *out = r;
        return int32_t{QXCAT_OK};
    });
}

QXCAT_API void qxcat_rendering_free(qxcat_rendering *r) noexcept
{
    if (r == nullptr) {
        return;
    }
    // The cast back to Storage makes delete run the strings' destructors. Clearing the structure
    // afterwards makes a second free harmless.
    delete static_cast<Storage *>(r->storage_);
    *r = qxcat_rendering{};
}

}  // extern "C"
