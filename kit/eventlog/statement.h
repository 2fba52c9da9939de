// statement.h - an SQLite statement owned: finalized when it goes, for
// the writers of the event database (schema.cpp, kit/dmd/store.cpp).
// The kit's conventions: kit/README.md.
#ifndef QXIPCL_KIT_EVENTLOG_STATEMENT_H
#define QXIPCL_KIT_EVENTLOG_STATEMENT_H

#include <sqlite3.h>

#include <memory>

namespace qx::kit::eventlog {

struct StatementDeleter {
    void operator()(sqlite3_stmt *s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// sql prepared on db; empty when SQLite refuses it (sqlite3_errmsg says why).
inline Statement prepareStatement(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) {
        sqlite3_finalize(s);
        return Statement(nullptr);
    }
    return Statement(s);
}

}  // namespace qx::kit::eventlog

#endif  // QXIPCL_KIT_EVENTLOG_STATEMENT_H
