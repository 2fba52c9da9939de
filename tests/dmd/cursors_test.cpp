// cursors_test.cpp - the noted delivered cursors (kit/dmd/cursors.h): what
// a process noted before it was killed outright is read by the next; a
// slot cut short between its stores gives the note before it; a file of
// the other byte order, another magic or size is written afresh; a slot
// for each subscription up to kCursorSlots; a path that is no regular file
// refused.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "bytes.h"
#include "cursors.h"
#include "temp_dir.h"

namespace {

using qx::kit::dmd::CursorFile;
namespace dmd = qx::kit::dmd;

// Each test gets its own fixture object, and with it a fresh directory. bytes() and write() go to
// the file without CursorFile, so a test can inspect or damage what a closed CursorFile left
// behind.
class Cursors : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }

    std::string bytes()
    {
        std::ifstream in(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
    // before a following open() reads it.
    void write(const std::string &b) { std::ofstream(path_, std::ios::binary | std::ios::trunc) << b; }
    // Reads through a new CursorFile, so the answer comes from the file and not from an earlier
    // object's state; 0 means nothing is noted for id.
    uint64_t notedAfterReopen(uint64_t id)
    {
        CursorFile f;
        std::string error;
        EXPECT_TRUE(f.open(path_, error)) << error;
        return f.noted(id);
    }

    qxtest::TempDir dir_{"qxdmd-cursors"};
    // Built from dir_, so it must stay declared after it: members are initialised in declaration
    // order.
    const std::string path_ = dir_ / "events.db-cursors";
};

TEST_F(Cursors, WhatAKilledProcessNotedIsReadByTheNext)
{
    const pid_t kid = fork();
    if (kid == 0) {
        CursorFile f;
        std::string error;
        if (!f.open(path_, error)) {
            // _exit() skips destructors and exit handlers, which in the forked child would act on
            // the parent's test state and directory. Codes 2 and 3 both fail the WIFSIGNALED check
            // below.
            _exit(2);
        }
        for (uint64_t seq = 1; seq <= 1000; ++seq) {
            f.note(7, seq);
        }
        f.note(9, 3);
        raise(SIGKILL);  // no close, no unmapping: as the daemon killed outright
        _exit(3);
    }
    int st = 0;
    ASSERT_EQ(waitpid(kid, &st, 0), kid);
    ASSERT_TRUE(WIFSIGNALED(st)) << st;
    struct stat s{};
    ASSERT_EQ(stat(path_.c_str(), &s), 0);
    EXPECT_EQ(s.st_mode & 0777, 0600u);
    EXPECT_EQ(static_cast<size_t>(s.st_size), dmd::kCursorFileSize);

    CursorFile f;
    std::string error;
    ASSERT_TRUE(f.open(path_, error)) << error;
    EXPECT_EQ(f.noted(7), 1000u);
    EXPECT_EQ(f.noted(9), 3u);
    EXPECT_EQ(f.noted(8), 0u) << "never noted";
    f.forget(7);
    f.close();
    EXPECT_EQ(notedAfterReopen(7), 0u) << "forgotten";
    EXPECT_EQ(notedAfterReopen(9), 3u);
}

TEST_F(Cursors, ASlotCutShortGivesTheNoteBeforeIt)
{
    {
        CursorFile f;
        std::string error;
        ASSERT_TRUE(f.open(path_, error)) << error;
        // Two notes are needed to fill both copies of the slot: one then holds 10, the other 11.
        f.note(5, 10);
        f.note(5, 11);
    }
    std::string b = bytes();
    ASSERT_EQ(b.size(), dmd::kCursorFileSize);
    const size_t slot = dmd::kCursorHeader;
    ASSERT_EQ(qx::load<uint64_t>(b.data() + slot), 5u);
    // The copy holding 11 as a process ended between its two stores
    // leaves it: the new cursor, the old check.
    const size_t at = qx::load<uint64_t>(b.data() + slot + 8) == 11 ? slot + 8 : slot + 24;
    // 12 is above both real notes, so a reader that picked the highest cursor without its check
    // would give 12, not 10.
    qx::store<uint64_t>(b.data() + at, 12);
    write(b);
    EXPECT_EQ(notedAfterReopen(5), 10u) << "the other copy, one note older";
    qx::store<uint64_t>(b.data() + (at == slot + 8 ? slot + 24 : slot + 8), 99);
    write(b);
    EXPECT_EQ(notedAfterReopen(5), 0u) << "neither reads: none (the database's cursor then)";
}

TEST_F(Cursors, AFileThatDoesNotReadIsWrittenAfreshAndAPathNoFileRefused)
{
    {
        CursorFile f;
        std::string error;
        ASSERT_TRUE(f.open(path_, error)) << error;
        f.note(5, 10);
    }
    const std::string good = bytes();
    std::string otherOrder = good, otherMagic = good;
    // The branch picks whichever order is not this machine's, so the test holds on either kind.
    if (std::endian::native == std::endian::little) {
        qx::storeAs<uint32_t, std::endian::big>(otherOrder.data() + 8, dmd::kCursorOrder);
        qx::storeAs<uint64_t, std::endian::big>(otherOrder.data() + 16, 5);
    } else {
        qx::storeAs<uint32_t, std::endian::little>(otherOrder.data() + 8, dmd::kCursorOrder);
        qx::storeAs<uint64_t, std::endian::little>(otherOrder.data() + 16, 5);
    }
    otherMagic[7] = '9';
    const struct {
        const char *why;
        std::string bytes;
    } rows[] = {
        {"the other byte order", otherOrder},
        {"another magic", otherMagic},
        {"cut short", good.substr(0, 100)},
        {"longer", good + std::string(8, '\0')},
        {"empty", ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        write(row.bytes);
        CursorFile f;
        std::string error;
        ASSERT_TRUE(f.open(path_, error)) << error;
        // Rows made from the whole good file still carry the note of 10 for 5, so 0 here shows the
        // old slots were dropped, not merely that none were there.
        EXPECT_EQ(f.noted(5), 0u);
        f.note(6, 4);
        f.close();
        EXPECT_EQ(notedAfterReopen(6), 4u) << "written afresh";
        EXPECT_EQ(bytes().size(), dmd::kCursorFileSize);
    }

    // A slot per subscription, up to kCursorSlots; the next is not noted.
    std::remove(path_.c_str());
    {
        CursorFile f;
        std::string error;
        ASSERT_TRUE(f.open(path_, error)) << error;
        // Runs one id past the limit; the last note() finds no slot and leaves the others as they
        // were.
        for (uint64_t id = 1; id <= dmd::kCursorSlots + 1; ++id) {
            f.note(id, id * 10);
        }
        EXPECT_EQ(f.noted(dmd::kCursorSlots), dmd::kCursorSlots * 10);
        EXPECT_EQ(f.noted(dmd::kCursorSlots + 1), 0u) << "no slot left";
        f.forget(1);
        // Notes 5 rather than id * 10, so the value read back can only come from this call and not
        // from the one that found no slot.
        f.note(dmd::kCursorSlots + 1, 5);
        EXPECT_EQ(f.noted(dmd::kCursorSlots + 1), 5u) << "a forgotten one's slot taken";
    }

    std::remove(path_.c_str());
    // The link's target does not exist, so an open that followed the link and created files would
    // succeed here.
    ASSERT_EQ(symlink((dir_ / "elsewhere").c_str(), path_.c_str()), 0);
    std::string error;
    CursorFile link;
    EXPECT_FALSE(link.open(path_, error)) << "a symbolic link";
    EXPECT_NE(error.find(path_), std::string::npos) << error;
    // Removes the link itself, not its target; mkdir() would fail while the name is taken.
    std::remove(path_.c_str());
    ASSERT_EQ(mkdir(path_.c_str(), 0700), 0);
    CursorFile folder;
    EXPECT_FALSE(folder.open(path_, error)) << "a folder";
}

}  // namespace
