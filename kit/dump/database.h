// database.h - qxipcl-dump over the data manager's event database
// (kit/eventlog/schema.h): recognised by content, read through the one
// reader (kit/eventlog/reader.h), page by page, and followed.
// The kit's conventions: kit/README.md.
#ifndef QXIPCL_KIT_DUMP_DATABASE_H
#define QXIPCL_KIT_DUMP_DATABASE_H

#include <functional>
#include <string>

#include "event_source.h"

namespace qx::kit::dump {

// Whether the file at path begins as every SQLite database does.  False
// for standard input ("-") and for what cannot be read (which its reader
// then reports).
bool looksLikeDatabase(const std::string &path);

// Calls each for every entry of the database at path, oldest first; with
// follow, then for every entry as it is committed, until stopFollowing()
// (input.h) is called.  The reader never holds the data manager's writer
// up: each page is one short read.  Throws qx::kit::Failure (status 1)
// when the file cannot be read, is not the data manager's log or is of a
// newer schema, or when this program was built without SQLite.
void readDatabase(const std::string &path, bool follow,
                  const std::function<void(const qx::kit::eventlog::StoredEvent &)> &each);

}  // namespace qx::kit::dump

#endif  // QXIPCL_KIT_DUMP_DATABASE_H
