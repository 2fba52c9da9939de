/*
 * testctl.cpp - the test build's half of the support library stand-in
 * (built only with QXSUPT_TESTCTL): the hooks of test_hooks.h and the
 * control interface of testctl/qxsupt_testctl.h (injected failures, call
 * counters, sizes asked, live-block counts, planted strings).
 */
#ifndef QXSUPT_TESTCTL
#error "testctl.cpp belongs to the test build of the support library (QXSUPT_TESTCTL)"
#endif

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "test_hooks.h"

#define QXSUPT_CTL_API __attribute__((visibility("default")))

namespace qxsupt {

namespace {

// Live blocks and mutexes, kept in stripes of a cache line each: a thread
// adds to the stripe its identity picks, so threads allocating at the same
// time seldom write the same line, and a test reads the sum.  A block may
// be counted in one stripe and released in another; only the sum means
// anything.
constexpr unsigned kStripeBits = 6;
struct alignas(64) LiveStripe {
    int32_t blocks;
    int32_t mutexes;
};
LiveStripe g_live[1u << kStripeBits];

LiveStripe &myStripe()
{
    // Thread handles lie far apart in memory; a multiplicative hash spreads
    // them over the stripes.
    uint64_t id = (uint64_t)(uintptr_t)pthread_self();
    return g_live[(id * 0x9E3779B97F4A7C15ull) >> (64 - kStripeBits)];
}

int32_t liveSum(int32_t LiveStripe::*count)
{
    int32_t sum = 0;
    for (LiveStripe &stripe : g_live) {
        sum += __atomic_load_n(&(stripe.*count), __ATOMIC_RELAXED);
    }
    return sum;
}

uint32_t g_calls[QXSUPT_FN_COUNT];
uint32_t g_failAt[QXSUPT_FN_COUNT];  // call number (1-based) that fails; 0 none

// Sizes asked of the functions that take one, by call number.
constexpr int kSizedFns = 3;
uint32_t g_sizes[kSizedFns][QXSUPT_SIZES_KEPT];

int sizedIndex(QXSuptFn fn)
{
    switch (fn) {
    case QXSUPT_FN_ALLOC_MEM: return 0;
    case QXSUPT_FN_LIST_ENTRY_ALLOC: return 1;
    case QXSUPT_FN_ESCAPE: return 2;
    default: return -1;
    }
}

// Mutexes the calling thread holds, for QXSuptTestMutexesHeld.
thread_local uint32_t t_mutexesHeld = 0;

constexpr int kTestStrings = 32;
struct TestString {
    bool used;
    uint32_t lookup;
    uint32_t id;
    char *utf8;
};
TestString g_testStrings[kTestStrings];
pthread_mutex_t g_testStringsLock = PTHREAD_MUTEX_INITIALIZER;

const char *g_lastLibPath = nullptr;
uint32_t g_lastLibFlags = 0;

}  // namespace

bool callFails(QXSuptFn fn, uint32_t size)
{
    uint32_t n = __atomic_add_fetch(&g_calls[fn], 1, __ATOMIC_RELAXED);
    int sized = sizedIndex(fn);
    if (sized >= 0 && n <= QXSUPT_SIZES_KEPT) {
        __atomic_store_n(&g_sizes[sized][n - 1], size, __ATOMIC_RELAXED);
    }
    uint32_t failAt = __atomic_load_n(&g_failAt[fn], __ATOMIC_RELAXED);
    return failAt != 0 && n == failAt;
}

void countBlocks(int32_t delta)
{
    __atomic_add_fetch(&myStripe().blocks, delta, __ATOMIC_RELAXED);
}

void countMutexes(int32_t delta)
{
    __atomic_add_fetch(&myStripe().mutexes, delta, __ATOMIC_RELAXED);
}

void countHeld(int32_t delta)
{
    t_mutexesHeld += static_cast<uint32_t>(delta);
}

void noteLibLoad(const char *path, uint32_t flags)
{
    __atomic_store_n(&g_lastLibPath, path, __ATOMIC_RELAXED);
    __atomic_store_n(&g_lastLibFlags, flags, __ATOMIC_RELAXED);
}

TestStrings::TestStrings()
{
    pthread_mutex_lock(&g_testStringsLock);
}

TestStrings::~TestStrings()
{
    pthread_mutex_unlock(&g_testStringsLock);
}

const char *TestStrings::find(uint32_t lookup, uint32_t id) const
{
    for (const TestString &t : g_testStrings) {
        if (t.used && t.lookup == lookup && t.id == id) {
            return t.utf8;
        }
    }
    return nullptr;
}

}  // namespace qxsupt

using namespace qxsupt;

extern "C" {

QXSUPT_CTL_API void QXSuptTestReset(void)
{
    for (int i = 0; i < QXSUPT_FN_COUNT; ++i) {
        __atomic_store_n(&g_failAt[i], 0, __ATOMIC_RELAXED);
        __atomic_store_n(&g_calls[i], 0, __ATOMIC_RELAXED);
    }
}

QXSUPT_CTL_API void QXSuptTestFailNth(QXSuptFn fn, uint32_t n)
{
    if ((unsigned)fn >= QXSUPT_FN_COUNT) {
        return;
    }
    uint32_t base = __atomic_load_n(&g_calls[fn], __ATOMIC_RELAXED);
    __atomic_store_n(&g_failAt[fn], n == 0 ? 0 : base + n, __ATOMIC_RELAXED);
}

QXSUPT_CTL_API uint32_t QXSuptTestCalls(QXSuptFn fn)
{
    if ((unsigned)fn >= QXSUPT_FN_COUNT) {
        return 0;
    }
    return __atomic_load_n(&g_calls[fn], __ATOMIC_RELAXED);
}

QXSUPT_CTL_API uint32_t QXSuptTestSizeAsked(QXSuptFn fn, uint32_t n)
{
    int sized = (unsigned)fn < QXSUPT_FN_COUNT ? sizedIndex(fn) : -1;
    if (sized < 0 || n == 0 || n > QXSUPT_SIZES_KEPT ||
        n > __atomic_load_n(&g_calls[fn], __ATOMIC_RELAXED)) {
        return QXSUPT_NO_SIZE;
    }
    return __atomic_load_n(&g_sizes[sized][n - 1], __ATOMIC_RELAXED);
}

QXSUPT_CTL_API int32_t QXSuptTestLiveBlocks(void)
{
    return liveSum(&LiveStripe::blocks);
}

QXSUPT_CTL_API int32_t QXSuptTestLiveMutexes(void)
{
    return liveSum(&LiveStripe::mutexes);
}

QXSUPT_CTL_API uint32_t QXSuptTestMutexesHeld(void)
{
    return t_mutexesHeld;
}

QXSUPT_CTL_API int32_t QXSuptTestSetString(uint32_t lookupValue, uint32_t strID, const char *utf8)
{
    int32_t rc = 0;
    pthread_mutex_lock(&g_testStringsLock);
    TestString *slot = nullptr;
    for (TestString &t : g_testStrings) {
        if (t.used && t.lookup == lookupValue && t.id == strID) {
            slot = &t;
            break;
        }
    }
    if (utf8 == nullptr) {
        if (slot != nullptr) {
            free(slot->utf8);
            *slot = TestString{};
        }
    } else {
        if (slot == nullptr) {
            for (TestString &t : g_testStrings) {
                if (!t.used) {
                    slot = &t;
                    break;
                }
            }
        }
        char *copy = slot != nullptr ? strdup(utf8) : nullptr;
        if (copy == nullptr) {
            rc = -1;
        } else {
            free(slot->utf8);
            *slot = TestString{true, lookupValue, strID, copy};
        }
    }
    pthread_mutex_unlock(&g_testStringsLock);
    return rc;
}

QXSUPT_CTL_API const char *QXSuptTestLastLibLoadPath(void)
{
    return __atomic_load_n(&g_lastLibPath, __ATOMIC_RELAXED);
}

QXSUPT_CTL_API uint32_t QXSuptTestLastLibLoadFlags(void)
{
    return __atomic_load_n(&g_lastLibFlags, __ATOMIC_RELAXED);
}

}  // extern "C"
