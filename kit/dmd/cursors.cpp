// cursors.cpp - the noted delivered cursors, a mapped file (cursors.h).
#include "cursors.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "bytes.h"  // src/common

namespace qx::kit::dmd {

namespace {

// Whether the mapped bytes read as a cursor file of this host.
bool readsAsOurs(const uint8_t *m)
{
    return std::memcmp(m, kCursorMagic, sizeof kCursorMagic) == 0 &&
           qx::load<uint32_t>(m + 8) == kCursorOrder && qx::load<uint32_t>(m + 12) == kCursorSlots;
}

// A mapping that does not read as ours becomes an empty file of this host.
void writeAfreshIfForeign(uint8_t *m)
{
    if (!readsAsOurs(m)) {
        std::memset(m, 0, kCursorFileSize);
        std::memcpy(m, kCursorMagic, sizeof kCursorMagic);
        qx::store<uint32_t>(m + 8, kCursorOrder);
        qx::store<uint32_t>(m + 12, kCursorSlots);
    }
}

uint8_t *mapFile(int fd)
{
    void *m = mmap(nullptr, kCursorFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return m == MAP_FAILED ? nullptr : static_cast<uint8_t *>(m);
}

}  // namespace

CursorFile::~CursorFile() { close(); }

bool CursorFile::open(const std::string &path, std::string &error)
{
    std::lock_guard<std::mutex> hold(mu_);
    path_ = path;
    failed_ = false;
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            return true;  // made at the first note
        }
        error = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st{};
    const bool whole = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                       static_cast<size_t>(st.st_size) == kCursorFileSize;
    if (!whole) {
        // Not one this build wrote: written afresh, as a file that does not read.
        const bool regular = S_ISREG(st.st_mode);
        const bool ok = regular && ftruncate(fd, 0) == 0 &&
                        ftruncate(fd, static_cast<off_t>(kCursorFileSize)) == 0;
        if (!ok) {
            error = path + ": " + (regular ? std::strerror(errno) : "not a regular file");
            ::close(fd);
            return false;
        }
    }
    map_ = mapFile(fd);
    ::close(fd);
    if (map_ == nullptr) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    writeAfreshIfForeign(map_);
    return true;
}

void CursorFile::close()
{
    std::lock_guard<std::mutex> hold(mu_);
    if (map_ != nullptr) {
        munmap(map_, kCursorFileSize);
        map_ = nullptr;
    }
    path_.clear();  // a note after the close makes nothing
}

bool CursorFile::mapLocked()
{
    if (map_ != nullptr) {
        return true;
    }
    if (failed_ || path_.empty()) {
        return false;
    }
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(kCursorFileSize)) != 0) {
        failed_ = true;
        if (fd >= 0) {
            ::close(fd);
        }
        return false;
    }
    map_ = mapFile(fd);
    ::close(fd);
    if (map_ == nullptr) {
        failed_ = true;
        return false;
    }
    writeAfreshIfForeign(map_);
    return true;
}

uint8_t *CursorFile::slotLocked(uint64_t id, bool take)
{
    if (id == 0 || (take ? !mapLocked() : map_ == nullptr)) {
        return nullptr;
    }
    uint8_t *free = nullptr;
    for (uint32_t i = 0; i < kCursorSlots; ++i) {
        uint8_t *s = map_ + kCursorHeader + i * kCursorSlotSize;
        const uint64_t held = qx::load<uint64_t>(s);
        if (held == id) {
            return s;
        }
        if (held == 0 && free == nullptr) {
            free = s;
        }
    }
    if (!take || free == nullptr) {
        return nullptr;
    }
    // Copies of an Id not yet checked in: passed over until noted.
    std::memset(free + 8, 0, kCursorSlotSize - 8);
    qx::store<uint64_t>(free, id);
    return free;
}

namespace {

// Copy k (0 or 1) of slot s: whether its check holds, and its cursor.
bool copyOf(const uint8_t *s, int k, uint64_t &cursor)
{
    const uint64_t id = qx::load<uint64_t>(s);
    cursor = qx::load<uint64_t>(s + 8 + 16 * k);
    return qx::load<uint64_t>(s + 16 + 16 * k) == (id ^ cursor ^ kCursorCheck);
}

}  // namespace

uint64_t CursorFile::noted(uint64_t id)
{
    std::lock_guard<std::mutex> hold(mu_);
    const uint8_t *s = slotLocked(id, false);
    uint64_t best = 0;
    for (int k = 0; s != nullptr && k < 2; ++k) {
        uint64_t c = 0;
        if (copyOf(s, k, c)) {
            best = std::max(best, c);
        }
    }
    return best;
}

void CursorFile::note(uint64_t id, uint64_t seq)
{
    std::lock_guard<std::mutex> hold(mu_);
    uint8_t *s = slotLocked(id, true);
    if (s == nullptr) {
        return;
    }
    uint64_t c0 = 0, c1 = 0;
    const bool ok0 = copyOf(s, 0, c0), ok1 = copyOf(s, 1, c1);
    // The copy to write: the one that does not read, else the lower.
    const int k = !ok0 ? 0 : !ok1 ? 1 : c0 <= c1 ? 0 : 1;
    qx::store<uint64_t>(s + 8 + 16 * k, seq);
    qx::store<uint64_t>(s + 16 + 16 * k, id ^ seq ^ kCursorCheck);
}

void CursorFile::forget(uint64_t id)
{
    std::lock_guard<std::mutex> hold(mu_);
    uint8_t *s = slotLocked(id, false);
    if (s != nullptr) {
        qx::store<uint64_t>(s, 0);
    }
}

}  // namespace qx::kit::dmd
