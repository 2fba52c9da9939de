// export_db.h - qxipcl-dump --export-db: the events of a qxipcl-dmd
// database as a request log.
#ifndef QX_KIT_DUMP_EXPORT_DB_H
#define QX_KIT_DUMP_EXPORT_DB_H

#include <cstdio>
#include <string>

namespace qx::kit::dump {

// Writes to out, oldest first, every event of the database at path whose
// client's byte order is big-endian (bigEndian) or little-endian: each as
// its length in 4 big-endian bytes, then the request as received (the
// request-log file --kind requests reads, in that byte order).  Events of
// the other order are left out and counted on standard error.  Returns the
// exit status: 0, or 1 when the database cannot be read (its message on
// standard error) or out cannot be written.
int exportEventDatabase(const std::string &path, bool bigEndian, std::FILE *out);

}  // namespace qx::kit::dump

#endif  // QX_KIT_DUMP_EXPORT_DB_H
