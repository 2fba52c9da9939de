// database.cpp - the data manager's event database read (database.h).
#include "database.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "failure.h"
#include "input.h"
#include "program.h"
#include "schema.h"
#include "terminal.h"

#ifdef QXDUMP_DATABASE
#include "reader.h"
#endif

namespace qx::kit::dump {

// Recognises an SQLite file by its first bytes and hands its entries on page by page. The read
// keeps one cursor, the seq of the last entry handed over, and asks for the next page from there.
// A full page is followed at once by another; a short one ends the read or, when following, leads
// to a 200 ms wait. Without QXDUMP_DATABASE, readDatabase() only throws.
bool looksLikeDatabase(const std::string &path)
{
    if (path == "-") {
        return false;
    }
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    char head[sizeof qx::kit::eventlog::kSqliteMagic];
    const ssize_t got = read(fd, head, sizeof head);
    close(fd);
    // The count is compared first, so a file shorter than the magic never has the unfilled part of
    // head compared.
    return got == static_cast<ssize_t>(sizeof head) &&
           memcmp(head, qx::kit::eventlog::kSqliteMagic, sizeof head) == 0;
}

#ifdef QXDUMP_DATABASE

void readDatabase(const std::string &path, bool follow,
                  const std::function<void(const qx::kit::eventlog::StoredEvent &)> &each)
{
    // A page holds this many entries: one short read each.
    constexpr uint64_t kPage = 256;
    qx::kit::eventlog::Reader reader;
    std::string error;
    if (!reader.open(path, error)) {
        throw Failure(kExitBadInput, terminalSafe(error));
    }
    std::vector<qx::kit::eventlog::StoredEvent> page;
    uint64_t last = 0;
    for (;;) {
        if (!reader.after(last, kPage, page)) {
            throw Failure(kExitBadInput, terminalSafe(reader.error()));
        }
        for (const qx::kit::eventlog::StoredEvent &e : page) {
            each(e);
            last = e.seq;
        }
        // With 300 entries the pages hold 256 and 44; only the short one shows that the reader has
        // caught up.
        if (page.size() == kPage) {
            continue;
        }
        if (!follow || followingStopped()) {
            return;
        }
        // What was printed is shown before the wait; a signal ends it early.
        fflush(stdout);
        const struct timespec wait = {0, 200 * 1000 * 1000};
        nanosleep(&wait, nullptr);
        if (followingStopped()) {
            return;
        }
    }
}

#else

void readDatabase(const std::string &path, bool,
                  const std::function<void(const qx::kit::eventlog::StoredEvent &)> &)
{
    throw Failure(kExitBadInput, terminalSafe(path) +
                                     ": an SQLite database (the data manager's event log?); "
                                     "this qxipcl-dump was built without SQLite and cannot read it");
}

#endif

}  // namespace qx::kit::dump
