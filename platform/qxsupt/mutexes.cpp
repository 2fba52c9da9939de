/*
 * mutexes.cpp - mutexes of the support library stand-in: error-checking
 * POSIX mutexes, so that a relock or a foreign unlock is an error instead
 * of a hang.
 */
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <time.h>

#include "blocks.h"
#include "qxsupt.h"
#include "test_hooks.h"

using namespace qxsupt;

namespace {

// A relock by the holder, an unlock by a thread that does not hold the
// mutex, or the destruction of a mutex that some thread holds is a fault
// of the caller: -1 from the plain library, a stop in the test build
// (test_hooks.h).
int32_t mutexResult(int rc, const char *misuse, const void *hMutex)
{
    if (kStopOnMutexMisuse && (rc == EDEADLK || rc == EPERM || rc == EBUSY)) {
        die(misuse, hMutex);
    }
    return rc == 0 ? 0 : -1;
}

// The result of a lock (delta 1) or unlock (delta -1) passed through,
// counted for the calling thread when it succeeded.
int32_t noteHeld(int32_t rc, int32_t delta)
{
    if (rc == 0) {
        countHeld(delta);
    }
    return rc;
}

}  // namespace

extern "C" {

void *SMMutexCreate(uint32_t attributes) noexcept
{
    (void)attributes;
    if (callFails(QXSUPT_FN_MUTEX_CREATE)) {
        return nullptr;
    }
    pthread_mutex_t *m = static_cast<pthread_mutex_t *>(malloc(sizeof(pthread_mutex_t)));
    if (m == nullptr) {
        return nullptr;
    }
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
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

int32_t SMMutexLock(void *hMutex, int32_t timeoutMs) noexcept
{
    (void)callFails(QXSUPT_FN_MUTEX_LOCK);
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
    (void)callFails(QXSUPT_FN_MUTEX_UNLOCK);
    if (hMutex == nullptr) {
        return -1;
    }
    return noteHeld(mutexResult(pthread_mutex_unlock(static_cast<pthread_mutex_t *>(hMutex)),
                                "unlock of a mutex this thread does not hold:", hMutex),
                    -1);
}

int32_t SMMutexDestroy(void *hMutex) noexcept
{
    (void)callFails(QXSUPT_FN_MUTEX_DESTROY);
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

}  // extern "C"
