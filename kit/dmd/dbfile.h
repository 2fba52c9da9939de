// dbfile.h - the event database's file as qxipcl-dmd holds it, beside
// what SQLite does with it (store.h).
//
//  - One daemon per database: the file is locked (flock, exclusive) for
//    the daemon's life; a second daemon on it is refused at its start.
//  - Owner-only: the database and its -wal and -shm files are 0600, or
//    0640 and of the allowed group with --allow-group (readers of that
//    group then read the log, none writes it).
//  - A failed start leaves nothing behind: what claim() created (the
//    file, its SQLite companions, folders) is removed by discard().
// The kit's conventions: kit/README.md.
#ifndef QXIPCL_KIT_DMD_DBFILE_H
#define QXIPCL_KIT_DMD_DBFILE_H

#include <string>
#include <vector>

namespace qx::kit::dmd {

class DatabaseFile {
public:
    DatabaseFile() = default;
    ~DatabaseFile();  // gives up the lock; removes nothing
    DatabaseFile(const DatabaseFile &) = delete;
    DatabaseFile &operator=(const DatabaseFile &) = delete;

    // Before SQLite opens it: opens or creates the database file at path
    // (its missing folders too, 0700, when makeFolders), refusing anything
    // but a regular file (a symbolic link included), locks it, and makes
    // its missing -wal and -shm files with the mode; a new database gets
    // the mode too.  gid >= 0: group-readable by gid.  False with error set.
    bool claim(const std::string &path, bool makeFolders, int gid, std::string &error);

    // Once the store has taken the database: the mode of the database and
    // its -wal and -shm files, which may be older.  False with error set.
    bool seal(std::string &error);

    // Removes what claim() created, for a start that failed after it.
    void discard();

private:
    bool protect(int fd, const std::string &path, std::string &error) const;

    std::string path_;
    int fd_ = -1;
    int gid_ = -1;
    bool created_ = false;
    std::vector<std::string> made_;     // companions made by claim()
    std::vector<std::string> folders_;  // made by claim(), deepest last
};

}  // namespace qx::kit::dmd

#endif  // QXIPCL_KIT_DMD_DBFILE_H
