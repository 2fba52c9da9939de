/*
 * test_hooks.h - the points where the test build of the support library
 * stand-in watches and steers the plain code (internal to the stand-in).
 *
 * Built with QXSUPT_TESTCTL, each hook is a call into testctl.cpp, which
 * keeps the counters, the armed failures and the test strings behind the
 * control interface of testctl/qxsupt_testctl.h.  In the plain build every
 * hook is an empty inline function or a constant, so the family files read
 * the same in both builds and the plain library carries none of it.
 */
#ifndef QXSUPT_TEST_HOOKS_H
#define QXSUPT_TEST_HOOKS_H

#include <stdint.h>

#include "testctl/qxsupt_testctl.h"

namespace qxsupt {

#ifdef QXSUPT_TESTCTL

// Counts a call of fn, records the size it asks for (if fn takes one) and
// tells whether this call is the one to fail.
bool callFails(QXSuptFn fn, uint32_t size = QXSUPT_NO_SIZE);

// Live blocks and mutexes (+1 handed out, -1 given back).
void countBlocks(int32_t delta);
void countMutexes(int32_t delta);

// Mutexes the calling thread holds (+1 locked, -1 unlocked).
void countHeld(int32_t delta);

// A misuse of a mutex (relock by the holder, unlock by another thread,
// destruction while locked) stops the process in the test build, so that
// no test passes over it unseen; the plain library answers it with -1.
constexpr bool kStopOnMutexMisuse = true;

// The arguments of an SMLibLoad call, for QXSuptTestLastLibLoad*.
void noteLibLoad(const char *path, uint32_t flags);

// The strings a test planted in the string table, looked up and used while
// an instance lives (another thread may replace them meanwhile).
class TestStrings {
public:
    TestStrings();
    ~TestStrings();
    TestStrings(const TestStrings &) = delete;
    TestStrings &operator=(const TestStrings &) = delete;
    // The planted string under (lookup, id), or NULL.
    const char *find(uint32_t lookup, uint32_t id) const;
};

#else

inline bool callFails(QXSuptFn, uint32_t = QXSUPT_NO_SIZE) { return false; }
inline void countBlocks(int32_t) {}
inline void countMutexes(int32_t) {}
inline void countHeld(int32_t) {}
constexpr bool kStopOnMutexMisuse = false;
inline void noteLibLoad(const char *, uint32_t) {}

struct TestStrings {
    const char *find(uint32_t, uint32_t) const { return nullptr; }
};

#endif

}  // namespace qxsupt

#endif /* QXSUPT_TEST_HOOKS_H */
