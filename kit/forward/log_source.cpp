// log_source.cpp - the forwarder's Source over the event database.
#include "log_source.h"

#include <sqlite3.h>

#include <new>
#include <stdexcept>

#include "schema.h"
#include "view.h"

namespace qx::kit::forward {

namespace ev = qx::kit::eventlog;

// The severity words written here are the exact strings severityCode and formatMessage work with.
// With no severity known the field stays "", which gives code 5 and no severity parameter.
Entry entryOf(const ev::StoredEvent &stored, const qxcat_catalog *catalog)
{
    const ev::View view(stored, catalog);
    Entry e;
    e.seq = stored.seq;
    e.created = view.created();
    e.messageId = view.messageId();
    if (const auto s = view.severity()) {
        e.severity = *s == ev::Severity::Critical ? "Critical"
                     : *s == ev::Severity::Warning ? "Warning"
                                                   : "OK";
    }
    e.args = view.args();
    // An event without a rendered sentence gets "", and formatMessage then leaves out MSG together
    // with its BOM.
    e.message = view.message().value_or("");
    e.processName = stored.process;
    // A pid of 0 or less counts as not known; the -1 stored for it is written as "-" in PROCID.
    e.pid = stored.pid > 0 ? stored.pid : -1;
    return e;
}

DatabaseSource::~DatabaseSource()
{
    reader_.close();
    // sqlite3_close accepts NULL, so this also holds when open was never called or stopped before
    // the cursor's connection was made.
    sqlite3_close(db_);
}

// The steps stop at the first failure, and what was opened by then stays in the members until the
// destructor releases it. One catalog that cannot be added fails the whole call.
bool DatabaseSource::open(const std::string &path, const std::string &collector,
                          const std::vector<std::string> &catalogPaths, std::string &error)
{
    catalogs_.reset(qxcat_new());
    if (!catalogs_) {
        throw std::bad_alloc();
    }
    for (const std::string &p : catalogPaths) {
        char report[512];
        if (qxcat_add_file(catalogs_.get(), p.c_str(), report, sizeof report) != QXCAT_OK) {
            error = p + ": " + report;
            return false;
        }
    }
    if (!reader_.open(path, error)) {
        return false;
    }
    // A cursor kept with synchronous=NORMAL may be lost with the power,
    // which costs entries sent twice, never entries lost.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        sqlite3_busy_timeout(db_, 5000) != SQLITE_OK ||
        sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr) != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, and its message is read from
        // there; db_ is NULL only when no handle could be allocated.
        error = path + ": " + (db_ != nullptr ? sqlite3_errmsg(db_) : "cannot be opened");
        return false;
    }
    // The value read here is dropped: the load is a trial, so that an unreadable cursor is
    // reported now, while there is an error text to return it in.
    uint64_t seq = 0;
    if (!ev::loadForwardCursor(db_, collector, seq, error)) {
        error = path + ": " + error;
        return false;
    }
    // Set only once everything else succeeded. The functions made by source() use it as the
    // cursor's key, so open must have returned true before they run.
    collector_ = collector;
    return true;
}

Source DatabaseSource::source()
{
    return Source{
        [this](uint64_t after, std::size_t max) {
            std::vector<ev::StoredEvent> rows;
            if (!reader_.after(after, max, rows)) {
                // A failed read must not look like an empty result, which would mean that no newer
                // entries exist; Source::read allows throwing for this.
                throw std::runtime_error(reader_.error());
            }
            std::vector<Entry> out;
            out.reserve(rows.size());
            for (const ev::StoredEvent &s : rows) {
                out.push_back(entryOf(s, catalogs_.get()));
            }
            return out;
        },
        [this] {
            uint64_t seq = 0;
            std::string error;
            ev::loadForwardCursor(db_, collector_, seq, error);
            return seq;
        },
        [this](uint64_t seq) {
            // A cursor that could not be kept now is kept with the next batch.
            std::string error;
            ev::storeForwardCursor(db_, collector_, seq, error);
        },
    };
}

}  // namespace qx::kit::forward
