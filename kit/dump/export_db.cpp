// export_db.cpp - reads the events table of a qxipcl-dmd database
// (kit/dmd/store.h) read-only and writes it as a request log.
#include "export_db.h"

#include <sqlite3.h>

#include <cstdint>

namespace qx::kit::dump {

// Copies the requests of one byte order from the events table to out in seq order, each behind its
// length, and only counts the others. A failed write ends the loop through ok, the end of the rows
// or a failed step through rc. Both SQLite handles are released before the flush, which can still
// turn success into status 1.
int exportEventDatabase(const std::string &path, bool bigEndian, std::FILE *out)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "qxipcl-dump: %s: %s\n", path.c_str(),
                     db != nullptr ? sqlite3_errmsg(db) : "cannot be opened");
        // A failed open may still leave a handle that holds the message, so it is closed here;
        // closing a null one does nothing.
        sqlite3_close(db);
        return 1;
    }
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT big_endian, request FROM events ORDER BY seq", -1, &s,
                           nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "qxipcl-dump: %s: not an event database: %s\n", path.c_str(),
                     sqlite3_errmsg(db));
        sqlite3_close(db);
        return 1;
    }
    unsigned long long other = 0;
    bool ok = true;
    int rc;
    while (ok && (rc = sqlite3_step(s)) == SQLITE_ROW) {
        if ((sqlite3_column_int(s, 0) != 0) != bigEndian) {
            ++other;
            continue;
        }
        const void *b = sqlite3_column_blob(s, 1);
        const auto n = static_cast<uint32_t>(sqlite3_column_bytes(s, 1));
        // Shifts give the same bytes on any host, whatever bigEndian says: n = 300 becomes 00 00
        // 01 2c.
        const unsigned char len[4] = {static_cast<unsigned char>(n >> 24),
                                      static_cast<unsigned char>(n >> 16),
                                      static_cast<unsigned char>(n >> 8),
                                      static_cast<unsigned char>(n)};
        // An empty request is its length alone; its blob pointer may be null and is not used.
        ok = std::fwrite(len, 1, 4, out) == 4 && (n == 0 || std::fwrite(b, 1, n, out) == n);
    }
    // After a failed write rc is still SQLITE_ROW, so ok is tested first.
    if (ok && rc != SQLITE_DONE) {
        std::fprintf(stderr, "qxipcl-dump: %s: %s\n", path.c_str(), sqlite3_errmsg(db));
        ok = false;
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    if (std::fflush(out) != 0) {
        std::fprintf(stderr, "qxipcl-dump: the request log cannot be written\n");
        ok = false;
    }
    if (other != 0) {
        std::fprintf(stderr, "qxipcl-dump: %llu event(s) of the other byte order left out\n",
                     other);
    }
    return ok ? 0 : 1;
}

}  // namespace qx::kit::dump
