// adaptive_mutex.h - a mutex that spins briefly before it sleeps, for the
// daemon's short critical sections that every connection enters at once
// after a commit (the model's lock): a thread that finds it held usually
// gets it within the spin, with no futex call to sleep and none to wake it.
// Lockable, for std::unique_lock and std::lock_guard.
// The kit's conventions: kit/README.md.
#ifndef QXIPCL_KIT_DMD_ADAPTIVE_MUTEX_H
#define QXIPCL_KIT_DMD_ADAPTIVE_MUTEX_H

#include <pthread.h>

namespace qx::kit::dmd {

class AdaptiveMutex {
public:
    AdaptiveMutex()
    {
        pthread_mutexattr_t a;
        pthread_mutexattr_init(&a);
        pthread_mutexattr_settype(&a, PTHREAD_MUTEX_ADAPTIVE_NP);
        pthread_mutex_init(&m_, &a);
        pthread_mutexattr_destroy(&a);
    }
    ~AdaptiveMutex() { pthread_mutex_destroy(&m_); }
    AdaptiveMutex(const AdaptiveMutex &) = delete;
    AdaptiveMutex &operator=(const AdaptiveMutex &) = delete;

    void lock() { pthread_mutex_lock(&m_); }
    bool try_lock() { return pthread_mutex_trylock(&m_) == 0; }
    void unlock() { pthread_mutex_unlock(&m_); }

private:
    pthread_mutex_t m_;
};

}  // namespace qx::kit::dmd

#endif  // QXIPCL_KIT_DMD_ADAPTIVE_MUTEX_H
