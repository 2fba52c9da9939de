/*
 * qxsupt_testctl.h - control interface of the test build of the support
 * library (libqxsupt.so.9 built with QXSUPT_TESTCTL).
 *
 * A test makes the N-th next call of a support function fail, counts the
 * calls made, and checks that every block and mutex handed out was given
 * back.  Counters are process-wide and safe to use from any thread; the
 * live counts are summed over per-thread stripes when asked, so they are
 * exact whenever no other thread is allocating or releasing meanwhile.
 *
 * The test build also stops the process (with a message on stderr) when a
 * thread locks a mutex it already holds, unlocks one it does not hold, or
 * destroys one that is still locked, where the plain library returns -1:
 * such a misuse fails the test that made it instead of passing unseen.
 */
#ifndef QXSUPT_TESTCTL_H
#define QXSUPT_TESTCTL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum QXSuptFn {
    QXSUPT_FN_ALLOC_MEM = 0,      /* SMAllocMem fails with NULL           */
    QXSUPT_FN_FREE_MEM,           /* counted only                         */
    QXSUPT_FN_LIST_ALLOC,         /* SMSLListAlloc fails with NULL        */
    QXSUPT_FN_LIST_ENTRY_ALLOC,   /* SMSLListEntryAlloc fails with NULL   */
    QXSUPT_FN_LIST_INSERT,        /* counted only                         */
    QXSUPT_FN_LIST_DELETE,        /* counted only                         */
    QXSUPT_FN_MUTEX_CREATE,       /* SMMutexCreate fails with NULL        */
    QXSUPT_FN_MUTEX_LOCK,         /* counted only                         */
    QXSUPT_FN_MUTEX_UNLOCK,       /* counted only                         */
    QXSUPT_FN_MUTEX_DESTROY,      /* counted only                         */
    QXSUPT_FN_ESCAPE,             /* SMXGEscapeXMLUTF8Str fails with NULL */
    QXSUPT_FN_UTF8_TO_UCS2,       /* SMUTF8StrToUCS2Str fails with 0x110  */
    QXSUPT_FN_STRING_FROM_ID,     /* SMGetUCS2StrFromID fails with 0      */
    QXSUPT_FN_UPPER_CASE,         /* counted only                         */
    QXSUPT_FN_LIB_LOAD,           /* SMLibLoad fails with NULL            */
    QXSUPT_FN_COUNT
} QXSuptFn;

/* Status SMUTF8StrToUCS2Str returns for an injected failure. */
#define QXSUPT_INJECTED_STATUS ((int32_t)0x110)

/* Disarms every failure and sets every call counter to 0.  Live counts
 * are not reset: they describe what is still held. */
void QXSuptTestReset(void);

/* The n-th call of fn from now on fails (1: the next call); 0 disarms.
 * Only that one call fails. */
void QXSuptTestFailNth(QXSuptFn fn, uint32_t n);

/* Calls of fn since the last reset, failed ones included. */
uint32_t QXSuptTestCalls(QXSuptFn fn);

/* Sizes asked of the sized functions, in call order since the last reset:
 * the size argument of SMAllocMem and of SMSLListEntryAlloc, and for
 * SMXGEscapeXMLUTF8Str the value at its size pointer on entry (the text's
 * length + 1).  Returns the size of the n-th call of fn (1: the first),
 * failed calls included, or QXSUPT_NO_SIZE for a function without a size,
 * for a call not yet made, and for calls after the first
 * QXSUPT_SIZES_KEPT. */
#define QXSUPT_NO_SIZE ((uint32_t)0xFFFFFFFFu)
#define QXSUPT_SIZES_KEPT 64u
uint32_t QXSuptTestSizeAsked(QXSuptFn fn, uint32_t n);

/* Blocks from SMAllocMem, SMXGEscapeXMLUTF8Str, SMSLListAlloc and
 * SMSLListEntryAlloc that are not yet released. */
int32_t QXSuptTestLiveBlocks(void);

/* Mutexes created and not yet destroyed. */
int32_t QXSuptTestLiveMutexes(void);

/* Mutexes the calling thread holds now: locked through SMMutexLock and
 * not yet unlocked.  Asked from inside a call that another library makes,
 * it tells whether that library holds a support mutex across the call. */
uint32_t QXSuptTestMutexesHeld(void);

/* Stores utf8 under (lookupValue, strID) in the string table, replacing an
 * earlier entry; a NULL utf8 removes it.  Returns 0, or -1 when the test
 * table (32 entries) is full. */
int32_t QXSuptTestSetString(uint32_t lookupValue, uint32_t strID, const char *utf8);

/* Arguments of the last SMLibLoad call (NULL path before any call). */
const char *QXSuptTestLastLibLoadPath(void);
uint32_t QXSuptTestLastLibLoadFlags(void);

#ifdef __cplusplus
}
#endif

#endif /* QXSUPT_TESTCTL_H */
