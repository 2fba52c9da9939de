// dbfile.cpp - the database file's lock, modes and removal (dbfile.h).
#include "dbfile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>


namespace qx::kit::dmd {

namespace {

std::string fault(const std::string &path, const std::string &what)
{
    return path + ": " + what;
}

}  // namespace

DatabaseFile::~DatabaseFile()
{
    if (fd_ >= 0) {
        close(fd_);
    }
}

bool DatabaseFile::claim(const std::string &path, bool makeFolders, int gid, std::string &error)
{
    path_ = path;
    gid_ = gid;
    if (makeFolders) {
        for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
            const std::string dir = path.substr(0, at);
            if (mkdir(dir.c_str(), 0700) == 0) {
                folders_.push_back(dir);
            } else if (errno != EEXIST) {
                error = fault(dir, std::strerror(errno));
                discard();
                return false;
            }
        }
    }
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
        created_ = true;
    } else if (errno == EEXIST) {
        fd_ = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    }
    if (fd_ < 0) {
        error = fault(path, errno == ELOOP ? "a symbolic link, not a database" : std::strerror(errno));
        discard();
        return false;
    }
    struct stat st{};
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = fault(path, "not a regular file");
        discard();
        return false;
    }
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        error = fault(path, errno == EWOULDBLOCK ? "held by another qxipcl-dmd"
                                                 : "cannot be locked: " +
                                                       std::string(std::strerror(errno)));
        discard();
        return false;
    }
    // The companions SQLite would make are made here, before it opens
    // the database, with the database's owner, group and mode: SQLite
    // makes them with its mode but, unless it runs as root, of the
    // daemon's group.  A new database gets its mode now; one that exists
    // keeps its own until seal(), so that a file the store refuses is left
    // as it was.
    for (const char *suffix : {"-wal", "-shm"}) {
        const std::string companion = path + suffix;
        const int fd = open(companion.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            0600);
        if (fd >= 0) {
            made_.push_back(companion);
            const bool ok = protect(fd, companion, error);
            close(fd);
            if (!ok) {
                discard();
                return false;
            }
        } else if (errno != EEXIST) {
            error = fault(companion, std::strerror(errno));
            discard();
            return false;
        }
    }
    if (created_ && !protect(fd_, path, error)) {
        discard();
        return false;
    }
    return true;
}

bool DatabaseFile::protect(int fd, const std::string &path, std::string &error) const
{
    if (gid_ >= 0 && fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(gid_)) != 0) {
        error = fault(path, "cannot give it to the group: " + std::string(std::strerror(errno)));
        return false;
    }
    if (fchmod(fd, gid_ >= 0 ? 0640 : 0600) != 0) {
        error = fault(path, std::strerror(errno));
        return false;
    }
    return true;
}

bool DatabaseFile::seal(std::string &error)
{
    if (!protect(fd_, path_, error)) {
        return false;
    }
    // The companions by name: a descriptor of them, once closed, would
    // drop every POSIX lock this process holds on them, SQLite's too.
    for (const char *suffix : {"-wal", "-shm"}) {
        const std::string companion = path_ + suffix;
        if ((gid_ >= 0 && fchownat(AT_FDCWD, companion.c_str(), static_cast<uid_t>(-1),
                                   static_cast<gid_t>(gid_), AT_SYMLINK_NOFOLLOW) != 0 &&
             errno != ENOENT) ||
            (fchmodat(AT_FDCWD, companion.c_str(), gid_ >= 0 ? 0640 : 0600, AT_SYMLINK_NOFOLLOW) !=
                 0 &&
             errno != ENOENT)) {
            error = fault(companion, std::strerror(errno));
            return false;
        }
    }
    return true;
}

void DatabaseFile::discard()
{
    for (const std::string &m : made_) {
        unlink(m.c_str());
    }
    made_.clear();
    if (created_) {
        for (const char *suffix : {"", "-wal", "-shm", "-journal"}) {
            unlink((path_ + suffix).c_str());
        }
        created_ = false;
    }
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) {
        rmdir(it->c_str());
    }
    folders_.clear();
}

}  // namespace qx::kit::dmd
