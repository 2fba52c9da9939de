/*
 * qxsupt.cpp - a working build of the platform support library
 * libqxsupt.so.9: memory, singly linked lists, mutexes, XML escaping,
 * UTF-8 to UCS-2 conversion, a string table, ASCII upper-casing and
 * library loading.
 *
 * Built twice from this file: the plain library, and with QXSUPT_TESTCTL
 * the test build, which adds the control interface of qxsupt_testctl.h
 * (injected failures, call counters, live-block counts).
 *
 * Every block handed out carries a small header with a magic word and its
 * kind, so that releasing something that did not come from here stops the
 * process at once instead of corrupting the heap.
 */
#include "qxsupt.h"

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef QXSUPT_TESTCTL
#include "qxsupt_testctl.h"
#define QXSUPT_CTL_API __attribute__((visibility("default")))
#endif

namespace {

constexpr uint32_t kBlockMagic = 0x51585342u;  // "QXSB"
constexpr uint32_t kDeadMagic = 0xDEADB10Cu;

struct alignas(16) BlockHeader {
    uint32_t magic;
    uint32_t size;
};
static_assert(sizeof(BlockHeader) == 16, "block header keeps 16-byte alignment");

#ifdef QXSUPT_TESTCTL
// Live blocks and mutexes, counted only by the test build, which is the
// one that can report them.  The counts are kept in stripes of a cache
// line each: a thread adds to the stripe its identity picks, so threads
// allocating at the same time seldom write the same line, and a test reads
// the sum.  A block may be counted in one stripe and released in another;
// only the sum means anything.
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

void countBlocks(int32_t delta)
{
    __atomic_add_fetch(&myStripe().blocks, delta, __ATOMIC_RELAXED);
}

void countMutexes(int32_t delta)
{
    __atomic_add_fetch(&myStripe().mutexes, delta, __ATOMIC_RELAXED);
}

int32_t liveSum(int32_t LiveStripe::*count)
{
    int32_t sum = 0;
    for (LiveStripe &stripe : g_live) {
        sum += __atomic_load_n(&(stripe.*count), __ATOMIC_RELAXED);
    }
    return sum;
}
#else
// The plain library keeps no counts: nothing could read them.
void countBlocks(int32_t) {}
void countMutexes(int32_t) {}
#endif

[[noreturn]] void die(const char *what, const void *p)
{
    fprintf(stderr, "libqxsupt: %s %p\n", what, p);
    abort();
}

#ifdef QXSUPT_TESTCTL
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

// Counts a call of fn, records the size it asks for (if fn takes one) and
// tells whether this call is the one to fail.
bool callFails(QXSuptFn fn, uint32_t size = QXSUPT_NO_SIZE)
{
    uint32_t n = __atomic_add_fetch(&g_calls[fn], 1, __ATOMIC_RELAXED);
    int sized = sizedIndex(fn);
    if (sized >= 0 && n <= QXSUPT_SIZES_KEPT) {
        __atomic_store_n(&g_sizes[sized][n - 1], size, __ATOMIC_RELAXED);
    }
    uint32_t failAt = __atomic_load_n(&g_failAt[fn], __ATOMIC_RELAXED);
    return failAt != 0 && n == failAt;
}
#define QXSUPT_CALL(...) callFails(__VA_ARGS__)
#else
#define QXSUPT_CALL(...) false
#endif

#ifdef QXSUPT_TESTCTL
// Mutexes the calling thread holds, for QXSuptTestMutexesHeld.
thread_local uint32_t t_mutexesHeld = 0;
#endif

// The result of a lock (delta 1) or unlock (delta -1) passed through; the
// test build counts what the calling thread holds.
int32_t noteHeld(int32_t rc, int32_t delta)
{
#ifdef QXSUPT_TESTCTL
    if (rc == 0) {
        t_mutexesHeld += static_cast<uint32_t>(delta);
    }
#else
    (void)delta;
#endif
    return rc;
}

// A block with its header must be countable in 32 bits: on a 32-bit
// target the header added to a size near 4 GiB would wrap size_t and
// give a block smaller than asked for.  The same limit holds on every
// target, so a size fault shows the same way everywhere.
constexpr uint32_t kMaxBlockSize = UINT32_MAX - (uint32_t)sizeof(BlockHeader);

void *blockAlloc(uint32_t size)
{
    if (size > kMaxBlockSize) {
        return nullptr;
    }
    // Size 0 gives a valid block of its own, like malloc(1).
    void *raw = malloc(sizeof(BlockHeader) + (size_t)size);
    if (raw == nullptr) {
        return nullptr;
    }
    BlockHeader *h = static_cast<BlockHeader *>(raw);
    h->magic = kBlockMagic;
    h->size = size;
    countBlocks(1);
    return h + 1;
}

void blockFree(void *p)
{
    if (p == nullptr) {
        return;
    }
    BlockHeader *h = static_cast<BlockHeader *>(p) - 1;
    if (h->magic != kBlockMagic) {
        die(h->magic == kDeadMagic ? "block released twice:" : "release of a foreign block:", p);
    }
    h->magic = kDeadMagic;
    countBlocks(-1);
    free(h);
}

// ---- XML escaping -----------------------------------------------------

// The entity of each character mode 1 escapes; length 0 for the others.
struct Escape {
    char text[7] = {};
    uint8_t length = 0;
};

struct EscapeTable {
    Escape e[256];
    constexpr EscapeTable() : e()
    {
        e[(unsigned char)'&'] = {"&amp;", 5};
        e[(unsigned char)'<'] = {"&lt;", 4};
        e[(unsigned char)'>'] = {"&gt;", 4};
        e[(unsigned char)'"'] = {"&quot;", 6};
        e[(unsigned char)'\''] = {"&apos;", 6};
    }
    constexpr const Escape &operator[](unsigned char c) const { return e[c]; }
};
constexpr EscapeTable kEscapes;

// Bytes that end a run of plain characters in mode 1: the characters with
// an entity (mode 0 copies the text as it is).
struct StopTable {
    uint8_t stop[256];
    constexpr StopTable() : stop()
    {
        for (int c = 0; c < 256; ++c) {
            stop[c] = kEscapes[(unsigned char)c].length != 0 ? 1 : 0;
        }
    }
};
constexpr StopTable kEscapeStopTable;
constexpr const uint8_t *kEscapeStops = kEscapeStopTable.stop;

// The index of the first byte from i on that ends a run, or limit.  Reads
// nothing at or past limit, nor past that byte.  Blocks of eight keep the
// loop's own cost small against the test of each byte.
size_t plainRun(const unsigned char *s, size_t i, size_t limit, const uint8_t *stops)
{
    for (; limit - i >= 8; i += 8) {
#if defined(__GNUC__)
#pragma GCC unroll 8
#endif
        for (size_t k = 0; k < 8; ++k) {
            if (stops[s[i + k]] != 0) {
                return i + k;
            }
        }
    }
    while (i < limit && stops[s[i]] == 0) {
        ++i;
    }
    return i;
}

// Whether the text of len bytes holds a
// character that mode 1 replaces.  Plain text is the common case; the C
// library's searches, bounded by the text's length, tell it at a small
// fraction of the cost of looking at each character here.
bool holdsEscapes(const char *pStr, size_t len)
{
    static const char kSpecials[] = "&<>\"'";
    for (const char *c = kSpecials; *c != '\0'; ++c) {
        if (memchr(pStr, *c, len) != nullptr) {
            return true;
        }
    }
    return false;
}

// The copy of a text of len bytes that needs no escape, its length
// through pSize.
char *plainCopy(const char *pStr, size_t len, uint32_t *pSize)
{
    char *out = static_cast<char *>(blockAlloc((uint32_t)len + 1));
    if (out == nullptr) {
        return nullptr;
    }
    memcpy(out, pStr, len);
    out[len] = '\0';
    *pSize = (uint32_t)len;
    return out;
}

// ---- UTF-8 decoding ----------------------------------------------------

// Decodes one code point from s; returns bytes consumed, 0 when invalid.
// Overlong forms, surrogates and code points above the basic multilingual
// plane are invalid (UCS-2 cannot hold them).
unsigned decodeUtf8(const unsigned char *s, uint32_t *cp)
{
    unsigned char c = s[0];
    if (c < 0x80) {
        *cp = c;
        return 1;
    }
    if (c >= 0xC2 && c <= 0xDF) {
        if ((s[1] & 0xC0) != 0x80) {
            return 0;
        }
        *cp = ((uint32_t)(c & 0x1F) << 6) | (s[1] & 0x3F);
        return 2;
    }
    if (c >= 0xE0 && c <= 0xEF) {
        if ((s[1] & 0xC0) != 0x80 || (s[2] & 0xC0) != 0x80) {
            return 0;
        }
        uint32_t v = ((uint32_t)(c & 0x0F) << 12) | ((uint32_t)(s[1] & 0x3F) << 6) | (s[2] & 0x3F);
        if (v < 0x800 || (v >= 0xD800 && v <= 0xDFFF)) {
            return 0;
        }
        *cp = v;
        return 3;
    }
    return 0;
}

int32_t utf8ToUcs2(uint16_t *dest, uint32_t *pDestSize, const char *src)
{
    if (dest == nullptr || pDestSize == nullptr || src == nullptr) {
        return 0x10F;
    }
    // First pass: validate and measure, so nothing is written on failure
    // of the source and the size test is exact.
    const unsigned char *s = reinterpret_cast<const unsigned char *>(src);
    uint32_t units = 0;
    for (size_t i = 0; s[i] != 0;) {
        uint32_t cp = 0;
        unsigned n = decodeUtf8(s + i, &cp);
        if (n == 0) {
            return 0x10F;
        }
        i += n;
        ++units;
    }
    uint64_t need = ((uint64_t)units + 1) * 2;
    if (need > *pDestSize) {
        return 0x10;
    }
    uint32_t k = 0;
    for (size_t i = 0; s[i] != 0;) {
        uint32_t cp = 0;
        i += decodeUtf8(s + i, &cp);
        uint16_t unit = (uint16_t)cp;
        memcpy(&dest[k++], &unit, sizeof unit);  // dest may be unaligned
    }
    uint16_t nul = 0;
    memcpy(&dest[k], &nul, sizeof nul);
    *pDestSize = (uint32_t)need;
    return 0;
}

// ---- String table ------------------------------------------------------

struct StringEntry {
    uint32_t lookup;
    uint32_t id;
    const char *utf8;
};

constexpr StringEntry kBuiltinStrings[] = {
    {0, 1, "Unknown"},
    {0, 2, "Other"},
    {0, 3, "Main System Chassis"},
    {0, 4, "System Event Log"},
    {0, 5, "Temperature Probe"},
    {0, 6, "Voltage Probe"},
    {0, 7, "Fan Probe"},
    {0, 8, "Current Probe"},
};

#ifdef QXSUPT_TESTCTL
constexpr int kTestStrings = 32;
struct TestString {
    bool used;
    uint32_t lookup;
    uint32_t id;
    char *utf8;
};
TestString g_testStrings[kTestStrings];
pthread_mutex_t g_testStringsLock = PTHREAD_MUTEX_INITIALIZER;
#endif

// Looks the string up and converts it under the table lock (test strings
// can be replaced by another thread).
uint32_t stringFromId(uint32_t id, uint32_t lookup, uint16_t *dest, uint32_t *pDestSize)
{
    const char *found = nullptr;
#ifdef QXSUPT_TESTCTL
    pthread_mutex_lock(&g_testStringsLock);
    for (const TestString &t : g_testStrings) {
        if (t.used && t.lookup == lookup && t.id == id) {
            found = t.utf8;
            break;
        }
    }
#endif
    if (found == nullptr) {
        for (const StringEntry &e : kBuiltinStrings) {
            if (e.lookup == lookup && e.id == id) {
                found = e.utf8;
                break;
            }
        }
    }
    uint32_t result = 0;
    if (found != nullptr && utf8ToUcs2(dest, pDestSize, found) == 0) {
        result = *pDestSize;
    }
#ifdef QXSUPT_TESTCTL
    pthread_mutex_unlock(&g_testStringsLock);
#endif
    return result;
}

}  // namespace

extern "C" {

void *SMAllocMem(uint32_t size) noexcept
{
    if (QXSUPT_CALL(QXSUPT_FN_ALLOC_MEM, size)) {
        return nullptr;
    }
    return blockAlloc(size);
}

void SMFreeMem(void *pBlock) noexcept
{
    (void)QXSUPT_CALL(QXSUPT_FN_FREE_MEM);
    blockFree(pBlock);
}

SMSLList *SMSLListAlloc(void) noexcept
{
    if (QXSUPT_CALL(QXSUPT_FN_LIST_ALLOC)) {
        return nullptr;
    }
    SMSLList *list = static_cast<SMSLList *>(blockAlloc(sizeof(SMSLList)));
    if (list != nullptr) {
        list->pHead = nullptr;
        list->pTail = nullptr;
    }
    return list;
}

SMSLListEntry *SMSLListEntryAlloc(uint32_t dataSize) noexcept
{
    if (QXSUPT_CALL(QXSUPT_FN_LIST_ENTRY_ALLOC, dataSize)) {
        return nullptr;
    }
    if (dataSize > kMaxBlockSize - (uint32_t)sizeof(SMSLListEntry)) {
        return nullptr;
    }
    SMSLListEntry *e =
        static_cast<SMSLListEntry *>(blockAlloc((uint32_t)sizeof(SMSLListEntry) + dataSize));
    if (e != nullptr) {
        e->pNext = nullptr;
        memset(SMSLListEntryData(e), 0, dataSize);
    }
    return e;
}

void SMSLListInsertEntryAtTail(SMSLList *pList, SMSLListEntry *pEntry) noexcept
{
    (void)QXSUPT_CALL(QXSUPT_FN_LIST_INSERT);
    if (pList == nullptr || pEntry == nullptr) {
        return;
    }
    pEntry->pNext = nullptr;
    if (pList->pHead == nullptr) {
        pList->pHead = pEntry;
    } else {
        pList->pTail->pNext = pEntry;
    }
    pList->pTail = pEntry;
}

void SMSLListDeleteEntry(SMSLList *pList, SMSLListEntry *pPrev, SMSLListEntry *pEntry) noexcept
{
    (void)QXSUPT_CALL(QXSUPT_FN_LIST_DELETE);
    if (pList == nullptr || pEntry == nullptr) {
        return;
    }
    SMSLListEntry *next = pEntry->pNext;
    if (pPrev == nullptr) {
        if (pList->pHead != pEntry) {
            die("list entry is not the first:", pEntry);
        }
        pList->pHead = next;
    } else {
        if (pPrev->pNext != pEntry) {
            die("list entry does not follow the one given:", pEntry);
        }
        pPrev->pNext = next;
    }
    if (pList->pTail == pEntry) {
        pList->pTail = pPrev;
    }
    blockFree(pEntry);
}

void *SMMutexCreate(uint32_t attributes) noexcept
{
    (void)attributes;
    if (QXSUPT_CALL(QXSUPT_FN_MUTEX_CREATE)) {
        return nullptr;
    }
    pthread_mutex_t *m = static_cast<pthread_mutex_t *>(malloc(sizeof(pthread_mutex_t)));
    if (m == nullptr) {
        return nullptr;
    }
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // An error-checking mutex turns a relock or a foreign unlock into an
    // error instead of a hang.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
    int rc = pthread_mutex_init(m, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) {
        free(m);
        return nullptr;
    }
    countMutexes(1);
    return m;
}

}  // extern "C"

namespace {

// A relock by the holder, an unlock by a thread that does not hold the
// mutex, or the destruction of a mutex that some thread holds is a fault
// of the caller.  The plain library answers it with an error; the test
// build stops the process, so that no test passes over a double lock or a
// lock left behind unseen.
int32_t mutexResult(int rc, const char *misuse, const void *hMutex)
{
#ifdef QXSUPT_TESTCTL
    if (rc == EDEADLK || rc == EPERM || rc == EBUSY) {
        die(misuse, hMutex);
    }
#else
    (void)misuse;
    (void)hMutex;
#endif
    return rc == 0 ? 0 : -1;
}

}  // namespace

extern "C" {

int32_t SMMutexLock(void *hMutex, int32_t timeoutMs) noexcept
{
    (void)QXSUPT_CALL(QXSUPT_FN_MUTEX_LOCK);
    if (hMutex == nullptr) {
        return -1;
    }
    pthread_mutex_t *m = static_cast<pthread_mutex_t *>(hMutex);
    const char *relock = "relock of a mutex this thread holds:";
    if (timeoutMs < 0) {
        return noteHeld(mutexResult(pthread_mutex_lock(m), relock, hMutex), 1);
    }
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += timeoutMs / 1000;
    until.tv_nsec += (long)(timeoutMs % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    return noteHeld(mutexResult(pthread_mutex_timedlock(m, &until), relock, hMutex), 1);
}

int32_t SMMutexUnLock(void *hMutex) noexcept
{
    (void)QXSUPT_CALL(QXSUPT_FN_MUTEX_UNLOCK);
    if (hMutex == nullptr) {
        return -1;
    }
    return noteHeld(mutexResult(pthread_mutex_unlock(static_cast<pthread_mutex_t *>(hMutex)),
                                "unlock of a mutex this thread does not hold:", hMutex),
                    -1);
}

int32_t SMMutexDestroy(void *hMutex) noexcept
{
    (void)QXSUPT_CALL(QXSUPT_FN_MUTEX_DESTROY);
    if (hMutex == nullptr) {
        return -1;
    }
    pthread_mutex_t *m = static_cast<pthread_mutex_t *>(hMutex);
    if (mutexResult(pthread_mutex_destroy(m), "destroy of a mutex that is locked:", hMutex) != 0) {
        return -1;
    }
    free(m);
    countMutexes(-1);
    return 0;
}

char *SMXGEscapeXMLUTF8Str(const char *pStr, uint32_t *pSize, uint32_t mode) noexcept
{
    if (QXSUPT_CALL(QXSUPT_FN_ESCAPE, pSize != nullptr ? *pSize : QXSUPT_NO_SIZE)) {
        return nullptr;
    }
    if (pStr == nullptr || pSize == nullptr || *pSize == 0 || mode > 1) {
        return nullptr;
    }
    const unsigned char *s = reinterpret_cast<const unsigned char *>(pStr);
    const uint8_t *stops = kEscapeStops;
    // *pSize bounds the input: the text ends at its NUL or after
    // *pSize - 1 bytes, whichever comes first.
    const size_t limit = (size_t)*pSize - 1;
    const size_t inLen = strnlen(pStr, limit);
    // A longer text is searched for the five characters by the C library
    // (each search costs about as much as a short text takes here).
    constexpr size_t kSearchFrom = 32;
    if (mode == 0 || (inLen >= kSearchFrom && !holdsEscapes(pStr, inLen))) {
        return plainCopy(pStr, inLen, pSize);
    }
    // One pass measures what the escape adds.
    uint64_t added = 0;
    for (size_t i = plainRun(s, 0, inLen, stops); i < inLen; i = plainRun(s, i + 1, inLen, stops)) {
        added += kEscapes[s[i]].length - 1;
    }
    if (added == 0) {
        return plainCopy(pStr, inLen, pSize);
    }
    const uint64_t outLen = inLen + added;
    if (outLen >= UINT32_MAX) {
        return nullptr;
    }
    char *out = static_cast<char *>(blockAlloc((uint32_t)outLen + 1));
    if (out == nullptr) {
        return nullptr;
    }
    // Each character copied or replaced by its entity; an entity takes a
    // fixed copy of its padded text wherever that fits before the
    // terminator's byte, which is written last.
    char *w = out;
    char *const last = out + outLen;
    for (size_t i = 0; i < inLen; ++i) {
        const unsigned char c = s[i];
        if (stops[c] == 0) {
            *w++ = (char)c;
            continue;
        }
        const Escape &e = kEscapes[c];
        if (last - w >= (ptrdiff_t)sizeof e.text) {
            memcpy(w, e.text, sizeof e.text);
        } else {
            memcpy(w, e.text, e.length);
        }
        w += e.length;
    }
    out[outLen] = '\0';
    *pSize = (uint32_t)outLen;
    return out;
}

int32_t SMUTF8StrToUCS2Str(uint16_t *pDest, uint32_t *pDestSize, const char *pSrc) noexcept
{
#ifdef QXSUPT_TESTCTL
    if (QXSUPT_CALL(QXSUPT_FN_UTF8_TO_UCS2)) {
        return QXSUPT_INJECTED_STATUS;
    }
#endif
    return utf8ToUcs2(pDest, pDestSize, pSrc);
}

uint32_t SMGetUCS2StrFromID(uint32_t strID, uint32_t *pLookupValue, uint16_t *pDest,
                            uint32_t *pDestSize) noexcept
{
    if (QXSUPT_CALL(QXSUPT_FN_STRING_FROM_ID)) {
        return 0;
    }
    if (pLookupValue == nullptr || pDest == nullptr || pDestSize == nullptr) {
        return 0;
    }
    return stringFromId(strID, *pLookupValue, pDest, pDestSize);
}

char *SMUTF8StrUpperCase(char *pStr) noexcept
{
    (void)QXSUPT_CALL(QXSUPT_FN_UPPER_CASE);
    if (pStr == nullptr) {
        return nullptr;
    }
    for (char *p = pStr; *p != '\0'; ++p) {
        if (*p >= 'a' && *p <= 'z') {
            *p = (char)(*p - 'a' + 'A');
        }
    }
    return pStr;
}

#ifdef QXSUPT_TESTCTL
namespace {
const char *g_lastLibPath = nullptr;
uint32_t g_lastLibFlags = 0;
}  // namespace
#endif

void *SMLibLoad(const char *pLibPath, uint32_t flags) noexcept
{
#ifdef QXSUPT_TESTCTL
    __atomic_store_n(&g_lastLibPath, pLibPath, __ATOMIC_RELAXED);
    __atomic_store_n(&g_lastLibFlags, flags, __ATOMIC_RELAXED);
#endif
    if (QXSUPT_CALL(QXSUPT_FN_LIB_LOAD)) {
        return nullptr;
    }
    if (pLibPath == nullptr) {
        return nullptr;
    }
    int mode = RTLD_NOW | ((flags & 1u) != 0 ? RTLD_GLOBAL : RTLD_LOCAL);
    return dlopen(pLibPath, mode);
}

void SMLibUnLoad(void *hLib) noexcept
{
    if (hLib != nullptr) {
        dlclose(hLib);
    }
}

#ifdef QXSUPT_TESTCTL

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

#endif  // QXSUPT_TESTCTL

}  // extern "C"
