// log_source.h - what the forwarder reads when it forwards the data
// manager's own log: the event database (kit/eventlog/schema.h) read with
// the one reader, each entry shown through the one View (the catalogs'
// message ID, Message and severity, the record's arguments and time, the
// client's process name and pid), and the cursor kept in the database's
// forward_cursor table under the collector's URL.
// The kit's conventions: kit/README.md.
#ifndef QXIPCL_KIT_FORWARD_LOG_SOURCE_H
#define QXIPCL_KIT_FORWARD_LOG_SOURCE_H

#include <string>
#include <vector>

#include "event_source.h"
#include "forwarder.h"
#include "owned.h"
#include "qxcatalog.h"
#include "reader.h"

struct sqlite3;

namespace qx::kit::forward {

// The entry a stored event is forwarded as, read with catalog (NULL: none).
Entry entryOf(const qx::kit::eventlog::StoredEvent &stored, const qxcat_catalog *catalog);

class DatabaseSource {
public:
    DatabaseSource() = default;
    ~DatabaseSource();
    DatabaseSource(const DatabaseSource &) = delete;
    DatabaseSource &operator=(const DatabaseSource &) = delete;

    // Opens the database at path (written by the daemon's store, which made
    // it ready) to read entries and keep collector's cursor, with the
    // catalogs in catalogPaths.  False with error set when it cannot.
    bool open(const std::string &path, const std::string &collector,
              const std::vector<std::string> &catalogPaths, std::string &error);

    // The Source over it, for one forwarder's thread; valid while this
    // object lives.
    Source source();

private:
    qx::kit::eventlog::Reader reader_;
    sqlite3 *db_ = nullptr;  // the cursor's connection
    qx::kit::CatalogSet catalogs_;
    std::string collector_;
};

}  // namespace qx::kit::forward

#endif  // QXIPCL_KIT_FORWARD_LOG_SOURCE_H
