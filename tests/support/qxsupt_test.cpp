// The support library stand-in (its test build): memory, lists, mutexes,
// escaping, conversions, the string table, upper-casing, loading, and the
// control interface itself.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bytes.h"
#include "qxsupt.h"
#include "qxsupt_testctl.h"
#include "test_support.h"

namespace {

using SupportTest = qxtest::SupportCheckedTest;

// A request for 0 bytes must still return a distinct block that counts as live and has to be
// released, so the live count rises by two here.
TEST_F(SupportTest, AllocationsAreCountedAndSizeZeroGivesABlock)
{
    void *a = SMAllocMem(0);
    void *b = SMAllocMem(100);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    std::memset(b, 0xAB, 100);
    EXPECT_EQ(QXSuptTestLiveBlocks(), blocksBefore_ + 2);
    SMFreeMem(a);
    SMFreeMem(b);
    // Releasing NULL frees nothing, yet it is counted as a call: two allocations stand against
    // three releases below.
    SMFreeMem(nullptr);
    EXPECT_EQ(QXSuptTestCalls(QXSUPT_FN_ALLOC_MEM), 2u);
    EXPECT_EQ(QXSuptTestCalls(QXSUPT_FN_FREE_MEM), 3u);
}

TEST_F(SupportTest, FailNthFailsExactlyThatCall)
{
    // The failure strikes once. The second call returns NULL, and the third works again without
    // any disarming.
    QXSuptTestFailNth(QXSUPT_FN_ALLOC_MEM, 2);
    void *first = SMAllocMem(8);
    void *second = SMAllocMem(8);
    void *third = SMAllocMem(8);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    SMFreeMem(first);
    SMFreeMem(third);

    // Each lambda makes one call and returns true if it failed in that function's own way: NULL, a
    // status, or a length of 0. When the failure strikes nothing is handed out, so there is
    // nothing to release.
    struct Case {
        QXSuptFn fn;
        bool (*failed)();
    } cases[] = {
        {QXSUPT_FN_LIST_ALLOC, [] { return SMSLListAlloc() == nullptr; }},
        {QXSUPT_FN_LIST_ENTRY_ALLOC, [] { return SMSLListEntryAlloc(4) == nullptr; }},
        {QXSUPT_FN_MUTEX_CREATE, [] { return SMMutexCreate(0) == nullptr; }},
        {QXSUPT_FN_ESCAPE, [] {
             // Two bytes hold "a" and its terminator, so the call would succeed unless made to
             // fail. The size must come back as it went in.
             uint32_t size = 2;
             return SMXGEscapeXMLUTF8Str("a", &size, 1) == nullptr && size == 2;
         }},
        {QXSUPT_FN_UTF8_TO_UCS2, [] {
             uint16_t out[4];
             uint32_t size = sizeof out;
             return SMUTF8StrToUCS2Str(out, &size, "a") == QXSUPT_INJECTED_STATUS;
         }},
        {QXSUPT_FN_STRING_FROM_ID, [] {
             // ID 1 is in the table and the room is ample, so a result of 0 can come only from the
             // armed failure.
             uint16_t out[32];
             uint32_t size = sizeof out, lookup = 0;
             return SMGetUCS2StrFromID(1, &lookup, out, &size) == 0;
         }},
        {QXSUPT_FN_LIB_LOAD, [] { return SMLibLoad("libc.so.6", 0) == nullptr; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fn));
        // Arming one function at a time ties the failure to that function. The count of 1 then
        // shows that the lambda reached it exactly once.
        QXSuptTestFailNth(c.fn, 1);
        EXPECT_TRUE(c.failed());
        EXPECT_EQ(QXSuptTestCalls(c.fn), 1u);
    }
}

TEST_F(SupportTest, SizesAskedAreRecordedInCallOrder)
{
    void *a = SMAllocMem(512);
    // Counting starts when the failure is armed, so 1 means the next call, although one allocation
    // has already been made. The record of sizes is not restarted: the failing call is still
    // number 2 there.
    QXSuptTestFailNth(QXSUPT_FN_ALLOC_MEM, 1);
    EXPECT_EQ(SMAllocMem(7), nullptr);
    void *b = SMAllocMem(0);
    SMSLListEntry *e = SMSLListEntryAlloc(4);
    // On entry this is four characters and the terminator. On return it becomes the escaped
    // length, 8 for "a&amp;bc", so the record has to be taken before the escaper updates it.
    uint32_t size = 5;
    char *escaped = SMXGEscapeXMLUTF8Str("a&bc", &size, 1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(e, nullptr);
    ASSERT_NE(escaped, nullptr);

    struct Case {
        QXSuptFn fn;
        uint32_t n;
        uint32_t want;
        const char *why;
    } cases[] = {
        {QXSUPT_FN_ALLOC_MEM, 1, 512, "first allocation"},
        {QXSUPT_FN_ALLOC_MEM, 2, 7, "a failed call is recorded too"},
        {QXSUPT_FN_ALLOC_MEM, 3, 0, "size 0"},
        {QXSUPT_FN_ALLOC_MEM, 4, QXSUPT_NO_SIZE, "no fourth call"},
        {QXSUPT_FN_ALLOC_MEM, 0, QXSUPT_NO_SIZE, "calls count from 1"},
        {QXSUPT_FN_LIST_ENTRY_ALLOC, 1, 4, "an entry's data size"},
        {QXSUPT_FN_ESCAPE, 1, 5, "the escaper's size on entry, not the escaped length"},
        {QXSUPT_FN_FREE_MEM, 1, QXSUPT_NO_SIZE, "release takes no size"},
        {QXSUPT_FN_COUNT, 1, QXSUPT_NO_SIZE, "no such function"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(QXSuptTestSizeAsked(c.fn, c.n), c.want);
    }
    SMFreeMem(a);
    SMFreeMem(b);
    // List entries and escaped texts are released through the same function as plain blocks.
    SMFreeMem(e);
    SMFreeMem(escaped);

    QXSuptTestReset();
    EXPECT_EQ(QXSuptTestSizeAsked(QXSUPT_FN_ALLOC_MEM, 1), QXSUPT_NO_SIZE) << "reset forgets";
    // Call n asks for n - 1 bytes, and the loop makes one call more than are kept. The last
    // recorded call therefore has size QXSUPT_SIZES_KEPT - 1, and the one after it leaves no
    // record.
    for (uint32_t i = 0; i <= QXSUPT_SIZES_KEPT; ++i) {
        SMFreeMem(SMAllocMem(i));
    }
    EXPECT_EQ(QXSuptTestSizeAsked(QXSUPT_FN_ALLOC_MEM, QXSUPT_SIZES_KEPT), QXSUPT_SIZES_KEPT - 1);
    EXPECT_EQ(QXSuptTestSizeAsked(QXSUPT_FN_ALLOC_MEM, QXSUPT_SIZES_KEPT + 1), QXSUPT_NO_SIZE)
        << "only the first calls are kept";
}

TEST_F(SupportTest, ListHasTheShapeItsUsersRelyOn)
{
    SMSLList *list = SMSLListAlloc();
    ASSERT_NE(list, nullptr);
    // The links are read as raw pointer words here and below, because users walk the list by its
    // layout: the first word of the list or of an entry is the next entry, and an entry's data
    // follows directly after that word.
    EXPECT_EQ(qx::load<void *>(list), nullptr);  // first word: first entry

    SMSLListEntry *e[3];
    for (uint32_t i = 0; i < 3; ++i) {
        e[i] = SMSLListEntryAlloc(4);
        ASSERT_NE(e[i], nullptr);
        qx::store<uint32_t>(SMSLListEntryData(e[i]), 100 + i);
        EXPECT_EQ(static_cast<uint8_t *>(SMSLListEntryData(e[i])),
                  reinterpret_cast<uint8_t *>(e[i]) + sizeof(void *));
        SMSLListInsertEntryAtTail(list, e[i]);
    }
    // first word of the list -> e0 -> e1 -> e2 -> NULL
    EXPECT_EQ(qx::load<void *>(list), e[0]);
    EXPECT_EQ(qx::load<void *>(e[0]), e[1]);
    EXPECT_EQ(qx::load<void *>(e[1]), e[2]);
    EXPECT_EQ(qx::load<void *>(e[2]), nullptr);

    // Deletion takes the predecessor and the entry to remove; a null predecessor means that the
    // entry is the first.
    SMSLListDeleteEntry(list, e[0], e[1]);  // middle
    EXPECT_EQ(qx::load<void *>(e[0]), e[2]);
    // Removing the last entry must move the list's tail back to e0. If the tail still named e2,
    // the insertion below would link e3 behind a removed entry and e0 would not lead to it.
    SMSLListDeleteEntry(list, e[0], e[2]);  // last: a new tail
    SMSLListEntry *e3 = SMSLListEntryAlloc(4);
    ASSERT_NE(e3, nullptr);
    SMSLListInsertEntryAtTail(list, e3);
    EXPECT_EQ(qx::load<void *>(e[0]), e3);
    SMSLListDeleteEntry(list, nullptr, e[0]);  // first
    EXPECT_EQ(qx::load<void *>(list), e3);
    // Removing the only entry must leave the first word NULL, the same state as a new list.
    SMSLListDeleteEntry(list, nullptr, e3);
    EXPECT_EQ(qx::load<void *>(list), nullptr);
    SMFreeMem(list);
}

TEST_F(SupportTest, SizesWhoseBlockWouldWrapAreRefused)
{
    // A block and its header must be countable in 32 bits on every target;
    // on a 32-bit target these sizes would wrap the header arithmetic and
    // give a block shorter than asked for (or none at all).
    struct Case {
        const char *why;
        void *(*alloc)(uint32_t);
        // With a 16-byte header, 0xFFFFFFF0 + 16 is exactly 2^32, which wraps to 0, and 0xFFFFFFF8
        // + 16 wraps to 8. In the last row, link word and size add up to UINT32_MAX without
        // wrapping, so only the header's share overflows; checking the link word alone would miss
        // it.
        uint32_t size;
    } cases[] = {
        {"memory: the largest size", [](uint32_t n) { return SMAllocMem(n); }, UINT32_MAX},
        {"memory: header and size make exactly 4 GiB",
         [](uint32_t n) { return SMAllocMem(n); }, 0xFFFFFFF0u},
        {"memory: wraps to a few bytes", [](uint32_t n) { return SMAllocMem(n); }, 0xFFFFFFF8u},
        {"list entry: the largest size",
         [](uint32_t n) { return static_cast<void *>(SMSLListEntryAlloc(n)); }, UINT32_MAX},
        {"list entry: its link word makes the block wrap",
         [](uint32_t n) { return static_cast<void *>(SMSLListEntryAlloc(n)); }, 0xFFFFFFECu},
        {"list entry: link word and size make 4 GiB less one",
         [](uint32_t n) { return static_cast<void *>(SMSLListEntryAlloc(n)); },
         static_cast<uint32_t>(UINT32_MAX - sizeof(SMSLListEntry))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(c.alloc(c.size), nullptr);
        // The count is checked after each row, so a refusal that kept a block would show at the
        // row that caused it.
        EXPECT_EQ(QXSuptTestLiveBlocks(), blocksBefore_);
    }
    // Ordinary sizes still give blocks with every byte usable.
    for (uint32_t size : {0u, 1u, 4096u}) {
        SCOPED_TRACE(size);
        void *block = SMAllocMem(size);
        ASSERT_NE(block, nullptr);
        std::memset(block, 0x5A, size);
        SMFreeMem(block);
        SMSLListEntry *entry = SMSLListEntryAlloc(size);
        ASSERT_NE(entry, nullptr);
        // The write starts behind the link word, so the entry must have room for that word as well
        // as for the size asked for.
        std::memset(SMSLListEntryData(entry), 0x5A, size);
        SMFreeMem(entry);
    }
}

TEST_F(SupportTest, MutexLocksAndTimesOut)
{
    void *m = SMMutexCreate(0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(SMMutexLock(m, -1), 0);
    // Held by another thread: a bounded wait gives up with an error.
    int32_t other = 0;
    // The wait has to happen in another thread, since the test build stops the program when a
    // thread relocks a mutex it holds. The join comes before the result is read, so a plain
    // variable is enough.
    std::thread([&] { other = SMMutexLock(m, 10); }).join();
    EXPECT_NE(other, 0);
    EXPECT_EQ(SMMutexUnLock(m), 0);
    // The waiter that gave up must leave no trace: once the holder unlocks, even a bounded lock
    // succeeds.
    EXPECT_EQ(SMMutexLock(m, 10), 0);
    EXPECT_EQ(SMMutexUnLock(m), 0);
    EXPECT_EQ(SMMutexDestroy(m), 0);
}

// What the calling thread holds: counted on each successful lock and
// unlock, per thread, with a timed lock that gives up counted as nothing.
TEST_F(SupportTest, MutexesHeldCountsTheCallingThreadsOnly)
{
    void *m1 = SMMutexCreate(0);
    void *m2 = SMMutexCreate(0);
    ASSERT_NE(m1, nullptr);
    ASSERT_NE(m2, nullptr);
    EXPECT_EQ(QXSuptTestMutexesHeld(), 0u);
    ASSERT_EQ(SMMutexLock(m1, -1), 0);
    EXPECT_EQ(QXSuptTestMutexesHeld(), 1u);
    // A timed lock that succeeds counts just like one without a limit.
    ASSERT_EQ(SMMutexLock(m2, 10), 0);
    EXPECT_EQ(QXSuptTestMutexesHeld(), 2u);

    // 99 is a value neither reading should give, so a 0 below must have been written by the
    // thread.
    uint32_t otherBefore = 99, otherAfter = 99;
    std::thread([&] {
        otherBefore = QXSuptTestMutexesHeld();
        EXPECT_NE(SMMutexLock(m1, 10), 0);  // held here: it times out
        otherAfter = QXSuptTestMutexesHeld();
    }).join();
    EXPECT_EQ(otherBefore, 0u) << "another thread's mutexes are not counted";
    EXPECT_EQ(otherAfter, 0u) << "a lock that timed out holds nothing";

    // The mutexes are released in the order they were taken, not in reverse; the count must follow
    // either way.
    ASSERT_EQ(SMMutexUnLock(m1), 0);
    EXPECT_EQ(QXSuptTestMutexesHeld(), 1u);
    ASSERT_EQ(SMMutexUnLock(m2), 0);
    EXPECT_EQ(QXSuptTestMutexesHeld(), 0u);
    EXPECT_EQ(SMMutexLock(nullptr, -1), -1);
    EXPECT_EQ(QXSuptTestMutexesHeld(), 0u) << "a failed lock holds nothing";
    EXPECT_EQ(SMMutexDestroy(m1), 0);
    EXPECT_EQ(SMMutexDestroy(m2), 0);
}

TEST_F(SupportTest, EscapeMode1)
{
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"a&b", "a&amp;b"},
        {"<>\"'", "&lt;&gt;&quot;&apos;"},
        {"\t\xC3\xA9", "\t\xC3\xA9"},  // only the five characters change
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        // The size goes in with the terminator counted and comes back without it: "a&b" enters as
        // 4 and returns as 7, the length of "a&amp;b".
        uint32_t size = static_cast<uint32_t>(std::strlen(c.in)) + 1;
        char *e = SMXGEscapeXMLUTF8Str(c.in, &size, 1);
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e, c.out);
        EXPECT_EQ(size, std::strlen(c.out));
        SMFreeMem(e);
    }
    uint32_t size = 0;
    EXPECT_EQ(SMXGEscapeXMLUTF8Str("x", &size, 1), nullptr);  // size 0 holds no text
    // Two bytes are right for "x" and its terminator, so the refusal that follows is due to the
    // mode and not to the size.
    size = 2;
    EXPECT_EQ(SMXGEscapeXMLUTF8Str("x", &size, 7), nullptr);  // unknown mode
    EXPECT_EQ(SMXGEscapeXMLUTF8Str(nullptr, &size, 1), nullptr);
}

// Reads a buffer as 16-bit units in host order, at any address, including the odd one used below.
// The size is in bytes; a last single byte is dropped, and 0 bytes give an empty result.
std::vector<uint16_t> units(const void *p, uint32_t bytes)
{
    std::vector<uint16_t> v;
    for (uint32_t i = 0; i + 1 < bytes; i += 2) {
        v.push_back(qx::load<uint16_t>(qx::bytes(p) + i));
    }
    return v;
}

TEST_F(SupportTest, Utf8ToUcs2InHostOrder)
{
    // Odd destination offset: the conversion must not need alignment.
    uint8_t buf[32];
    std::memset(buf, 0xEE, sizeof buf);
    // The room is given in bytes: the 32 of the buffer less the one skipped at the front.
    uint32_t size = 31;
    ASSERT_EQ(SMUTF8StrToUCS2Str(reinterpret_cast<uint16_t *>(buf + 1), &size, "A\xC3\xA9\xE2\x82\xAC"), 0);
    EXPECT_EQ(size, 8u);  // three characters and the terminator
    EXPECT_EQ(units(buf + 1, size), (std::vector<uint16_t>{0x41, 0xE9, 0x20AC, 0}));
    // The output fills buf[1] to buf[8], so buf[9] is the first byte past it and must keep its
    // fill value.
    EXPECT_EQ(buf[9], 0xEE);

    struct Case {
        const char *why;
        const char *src;
        // Room is in bytes, two for each unit with the terminator included: "ab" needs 6, so 5 is
        // one short. Lack of room gives 0x10, while malformed text and characters that one unit
        // cannot hold give 0x10F.
        uint32_t room;
        int32_t status;
    } cases[] = {
        {"empty text needs its terminator", "", 2, 0},
        {"no room for the terminator", "ab", 5, 0x10},
        {"exact fit", "ab", 6, 0},
        {"truncated sequence", "\xC3", 16, 0x10F},
        {"overlong form", "\xC0\xAF", 16, 0x10F},
        {"surrogate", "\xED\xA0\x80", 16, 0x10F},
        {"beyond the basic plane", "\xF0\x9F\x98\x80", 16, 0x10F},
        {"lone continuation byte", "\x80", 16, 0x10F},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        uint16_t out[8];
        uint32_t sz = c.room;
        EXPECT_EQ(SMUTF8StrToUCS2Str(out, &sz, c.src), c.status);
        // The sources that succeed are plain ASCII, so each byte becomes one unit and strlen gives
        // the expected size. On failure the size must stay at the room passed in.
        EXPECT_EQ(sz, c.status == 0 ? 2 * (std::strlen(c.src) + 1) : c.room);
    }
}

TEST_F(SupportTest, StringTableLookup)
{
    uint16_t out[64];
    uint32_t size = sizeof out, lookup = 0;
    uint32_t n = SMGetUCS2StrFromID(1, &lookup, out, &size);
    // Both the return value and the size count bytes: eight units make 16. A return of 0 means
    // failure.
    EXPECT_EQ(n, 16u);  // "Unknown" and its terminator
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(units(out, 4), (std::vector<uint16_t>{'U', 'n'}));

    size = sizeof out;
    EXPECT_EQ(SMGetUCS2StrFromID(999, &lookup, out, &size), 0u);
    // Four bytes hold only two of the eight units. The lookup must fail as a whole and leave the
    // size alone, not return a shortened text.
    size = 4;
    EXPECT_EQ(SMGetUCS2StrFromID(1, &lookup, out, &size), 0u);  // does not fit
    EXPECT_EQ(size, 4u);

    // Strings are keyed by lookup number and ID together. The setter takes the lookup first,
    // whereas the getter takes the ID first and the lookup through a pointer.
    ASSERT_EQ(QXSuptTestSetString(5, 42, "Hi"), 0);
    size = sizeof out;
    lookup = 5;
    EXPECT_EQ(SMGetUCS2StrFromID(42, &lookup, out, &size), 6u);
    EXPECT_EQ(units(out, 6), (std::vector<uint16_t>{'H', 'i', 0}));
    // A null text removes the string, so the same lookup that succeeded above now finds nothing.
    ASSERT_EQ(QXSuptTestSetString(5, 42, nullptr), 0);
    size = sizeof out;
    EXPECT_EQ(SMGetUCS2StrFromID(42, &lookup, out, &size), 0u);
}

TEST_F(SupportTest, UpperCaseTouchesAsciiLettersOnly)
{
    // The text is changed in place and the same pointer returned, so it must be a writable array
    // and not a literal.
    char s[] = "00:1a-zz\xC3\xA9";
    EXPECT_EQ(SMUTF8StrUpperCase(s), s);
    EXPECT_STREQ(s, "00:1A-ZZ\xC3\xA9");
}

TEST_F(SupportTest, LibLoadOpensAndRecordsItsArguments)
{
    void *h = SMLibLoad("libc.so.6", 0);
    EXPECT_NE(h, nullptr);
    EXPECT_STREQ(QXSuptTestLastLibLoadPath(), "libc.so.6");
    SMLibUnLoad(h);
    // A load that fails is recorded too: the flags read next are those of this call.
    EXPECT_EQ(SMLibLoad("libqxsupt-no-such-library.so", 1), nullptr);
    EXPECT_EQ(QXSuptTestLastLibLoadFlags(), 1u);
}

TEST(SupportDeathTest, ReleasingAForeignBlockStops)
{
    // The "fast" style forks without re-executing the program, which also
    // works when the program runs under an emulator.
    GTEST_FLAG_SET(death_test_style, "fast");
    // The pointer lies 32 bytes inside an aligned static array, so a look at the bytes just before
    // it, where a real block would have its header, stays within readable memory.
    alignas(16) static uint8_t foreign[64] = {};
    EXPECT_DEATH(SMFreeMem(foreign + 32), "foreign block");
}

TEST(SupportDeathTest, MutexMisuseStopsTheTestBuild)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    // Each misuse takes a fresh, unlocked mutex and does its own locking first. The message is
    // matched as a regular expression against what the dying process writes to stderr.
    struct Case {
        const char *why;
        void (*misuse)(void *);
        const char *message;
    } cases[] = {
        {"relock without limit", [](void *m) { SMMutexLock(m, -1); SMMutexLock(m, -1); },
         "relock of a mutex this thread holds"},
        {"relock with a timeout", [](void *m) { SMMutexLock(m, -1); SMMutexLock(m, 10); },
         "relock of a mutex this thread holds"},
        {"unlock of a free mutex", [](void *m) { SMMutexUnLock(m); },
         "unlock of a mutex this thread does not hold"},
        {"second unlock", [](void *m) { SMMutexLock(m, -1); SMMutexUnLock(m); SMMutexUnLock(m); },
         "unlock of a mutex this thread does not hold"},
        {"destroy while held", [](void *m) { SMMutexLock(m, -1); SMMutexDestroy(m); },
         "destroy of a mutex that is locked"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        void *m = SMMutexCreate(0);
        ASSERT_NE(m, nullptr);
#if defined(__SANITIZE_THREAD__)
        // ThreadSanitizer reports the same misuse itself and stops first.
        const std::string message = std::string("ThreadSanitizer|") + c.message;
#else
        const std::string message = c.message;
#endif
        // The misuse runs in a forked child on the child's copy of the mutex. The parent's own
        // mutex stays unlocked and live, so it still has to be destroyed here.
        EXPECT_DEATH(c.misuse(m), message);
        EXPECT_EQ(SMMutexDestroy(m), 0);  // the parent never locked it
    }
}

}  // namespace
