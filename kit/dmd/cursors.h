// cursors.h - the delivered cursors of the pushed subscriptions as noted
// after each delivery: a small file beside the database, mapped into
// memory, so that noting one costs a store to memory and no system call,
// and what was noted survives the daemon's end, a SIGKILL included (the
// page is the kernel's); a power loss may take it back.  The database
// keeps the same cursors, batched (store.h); a start takes the higher of
// the two for each subscription, so that a destination is sent again at
// most the entry that was on its way when the daemon was killed.
//
// The file (<database>-cursors, mode 0600, host byte order):
//
//   0   magic    8 bytes  "QXCURS01"
//   8   order    u32      0x01020304 as the host writes it
//   12  slots    u32      kCursorSlots
//   16  slot[i]  5 x u64  id (0: free), then two copies of the cursor,
//                         each: cursor, check (id ^ cursor ^ kCursorCheck)
//
// A note writes the copy holding the lower cursor (or the one whose check
// does not hold), so that a process ended between its two stores leaves
// the other copy, one note older, whole: the cursor read is the higher of
// the copies whose check holds.  A file that does not read so (another
// magic, byte order or size) is written afresh; a subscription with no
// slot that reads resumes from the database's cursor: entries sent again,
// never entries lost.
// The kit's conventions: kit/README.md.
#ifndef QXIPCL_KIT_DMD_CURSORS_H
#define QXIPCL_KIT_DMD_CURSORS_H

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace qx::kit::dmd {

inline constexpr char kCursorMagic[8] = {'Q', 'X', 'C', 'U', 'R', 'S', '0', '1'};
inline constexpr uint32_t kCursorOrder = 0x01020304;
inline constexpr uint32_t kCursorSlots = 64;  // above kMaxSubscriptions (redfish/service_limits.h)
inline constexpr uint64_t kCursorCheck = 0x5158435552534F52ull;
inline constexpr size_t kCursorHeader = 16;
inline constexpr size_t kCursorSlotSize = 40;
inline constexpr size_t kCursorFileSize = kCursorHeader + kCursorSlots * kCursorSlotSize;

class CursorFile {
public:
    CursorFile() = default;
    ~CursorFile();
    CursorFile(const CursorFile &) = delete;
    CursorFile &operator=(const CursorFile &) = delete;

    // Maps path when it exists (one that does not read as above is
    // started afresh at the first note); a missing one is made at the
    // first note.  False with error set when it cannot be opened.
    bool open(const std::string &path, std::string &error);
    void close();

    // The cursor noted for subscription id; 0 when none is (or its slot
    // does not read whole).
    uint64_t noted(uint64_t id);
    // Notes seq as subscription id's cursor (a slot taken for it at its
    // first note; none free, or the file cannot be made: nothing noted).
    void note(uint64_t id, uint64_t seq);
    // Frees subscription id's slot.
    void forget(uint64_t id);

private:
    bool mapLocked();  // makes and maps the file when it is not yet
    uint8_t *slotLocked(uint64_t id, bool take);

    std::mutex mu_;
    std::string path_;
    uint8_t *map_ = nullptr;
    bool failed_ = false;  // the file could not be made: not tried again
};

}  // namespace qx::kit::dmd

#endif  // QXIPCL_KIT_DMD_CURSORS_H
