// life_gate.h - a reader-writer gate for state that is read often and
// created or torn down rarely, whose shared side costs no write to a cache
// line that other threads use.
//
// The shared side is taken by many threads at once and never waits for
// another shared holder; the exclusive side waits until no shared holder
// is left and keeps new ones out until it is given back.  Shared holders
// are counted in kStripes counters, each on a cache line of its own, and a
// thread always uses the same one, so that threads do not bounce one
// counter between them; the exclusive side reads them all.
//
// Why a shared holder and an exclusive holder never overlap: a shared
// holder first adds itself to its counter, then reads the exclusive flag;
// the exclusive side first sets the flag, then reads every counter.  All
// four are sequentially consistent, so in their single total order either
// the flag was set before the holder's count (the holder then sees the
// flag, takes itself back out and waits) or after it (the exclusive side
// then sees the count and waits until the holder leaves).  Everything a
// shared holder did happens before the exclusive side proceeds (the
// holder's decrement, read by the exclusive side's load of the counter),
// and everything the exclusive side did happens before a later shared
// holder proceeds (the flag's clear, read by the holder's load; every
// store of the flag is sequentially consistent too, so a holder that
// counted itself after a later set of the flag cannot read an older
// clear).
//
// Nobody spins: all waiting is done on condition variables under one
// plain mutex, which only the slow paths take.  An exclusive holder waits
// there for the shared holders to leave, each of which, leaving or backing
// out while the flag is set, wakes it (the same argument as above shows
// that a leaving holder either sees the flag or is seen as gone, so no
// wake-up is lost); a shared holder that met the flag waits there until
// the exclusive holder is done.  The exclusive side prefers itself: once
// its flag is set no new shared holder gets in, so a stream of shared
// holders cannot keep it out.  Shared sections must be short and must
// never wait for an exclusive holder.  Neither side may be taken twice by
// one thread.
//
// Constant-initialised: nothing runs at load or exit.
#ifndef QXIPCL_SRC_CLIENT_LIFE_GATE_H
#define QXIPCL_SRC_CLIENT_LIFE_GATE_H

#include <pthread.h>

#include <cstdint>

namespace qx::client {

class LifeGate {
public:
    static constexpr unsigned kStripes = 16;

    constexpr LifeGate() noexcept = default;
    LifeGate(const LifeGate &) = delete;
    LifeGate &operator=(const LifeGate &) = delete;

    // Returns the stripe to hand back to unlockShared.
    unsigned lockShared() noexcept
    {
        const unsigned s = stripeOfThisThread();
        uint32_t *count = &stripes_[s].count;
        for (;;) {
            __atomic_add_fetch(count, 1, __ATOMIC_SEQ_CST);
            if (__atomic_load_n(&exclusive_, __ATOMIC_SEQ_CST) == 0) {
                return s;
            }
            // An exclusive holder is in or on its way: step back out of
            // its way, and wait until it is done.
            leave(count);
            pthread_mutex_lock(&mutex_);
            while (__atomic_load_n(&exclusive_, __ATOMIC_RELAXED) != 0) {
                pthread_cond_wait(&exclusiveDone_, &mutex_);
            }
            pthread_mutex_unlock(&mutex_);
        }
    }

    void unlockShared(unsigned stripe) noexcept { leave(&stripes_[stripe].count); }

    void lockExclusive() noexcept
    {
        pthread_mutex_lock(&mutex_);
        while (__atomic_load_n(&exclusive_, __ATOMIC_RELAXED) != 0) {
            pthread_cond_wait(&exclusiveDone_, &mutex_);  // another exclusive holder
        }
        __atomic_store_n(&exclusive_, 1, __ATOMIC_SEQ_CST);
        while (!drained()) {
            pthread_cond_wait(&sharedGone_, &mutex_);
        }
        pthread_mutex_unlock(&mutex_);
    }

    void unlockExclusive() noexcept
    {
        pthread_mutex_lock(&mutex_);
        __atomic_store_n(&exclusive_, 0, __ATOMIC_SEQ_CST);
        pthread_cond_broadcast(&exclusiveDone_);
        pthread_mutex_unlock(&mutex_);
    }

    // Whether an exclusive holder is in or waiting to get in.
    bool exclusivePending() const noexcept
    {
        return __atomic_load_n(&exclusive_, __ATOMIC_ACQUIRE) != 0;
    }

private:
    // 64 bytes: a cache line on the common hosts, two on the target.
    struct alignas(64) Stripe {
        uint32_t count = 0;
    };

    // A shared holder leaves (or backs out): it wakes an exclusive holder
    // that may be waiting for it.
    void leave(uint32_t *count) noexcept
    {
        __atomic_sub_fetch(count, 1, __ATOMIC_SEQ_CST);
        if (__atomic_load_n(&exclusive_, __ATOMIC_SEQ_CST) != 0) {
            pthread_mutex_lock(&mutex_);
            pthread_cond_broadcast(&sharedGone_);
            pthread_mutex_unlock(&mutex_);
        }
    }

    bool drained() const noexcept
    {
        for (const Stripe &stripe : stripes_) {
            if (__atomic_load_n(&stripe.count, __ATOMIC_SEQ_CST) != 0) {
                return false;
            }
        }
        return true;
    }

    // Threads get the stripes in turn, on their first shared lock of any
    // gate.  The thread's word lives in the static TLS block, reached
    // without a call into the dynamic loader (4 bytes of the surplus that
    // the C library keeps for libraries loaded later).
    static unsigned stripeOfThisThread() noexcept
    {
        static unsigned s_next = 0;
        __attribute__((tls_model("initial-exec"))) static thread_local unsigned t_stripe = 0;
        // t_stripe: 1 + the stripe; 0 none yet
        if (t_stripe == 0) {
            t_stripe = __atomic_fetch_add(&s_next, 1, __ATOMIC_RELAXED) % kStripes + 1;
        }
        return t_stripe - 1;
    }

    Stripe stripes_[kStripes] = {};
    uint32_t exclusive_ = 0;  // 1 while an exclusive holder is in or waiting; set under mutex_
    pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t exclusiveDone_ = PTHREAD_COND_INITIALIZER;  // exclusive_ went to 0
    pthread_cond_t sharedGone_ = PTHREAD_COND_INITIALIZER;     // a shared holder left
};

// Scoped holders.
class SharedLife {
public:
    explicit SharedLife(LifeGate &gate) noexcept : gate_(gate), stripe_(gate.lockShared()) {}
    ~SharedLife() { gate_.unlockShared(stripe_); }
    SharedLife(const SharedLife &) = delete;
    SharedLife &operator=(const SharedLife &) = delete;

private:
    LifeGate &gate_;
    unsigned stripe_;
};

class ExclusiveLife {
public:
    explicit ExclusiveLife(LifeGate &gate) noexcept : gate_(gate) { gate_.lockExclusive(); }
    ~ExclusiveLife() { gate_.unlockExclusive(); }
    ExclusiveLife(const ExclusiveLife &) = delete;
    ExclusiveLife &operator=(const ExclusiveLife &) = delete;

private:
    LifeGate &gate_;
};

}  // namespace qx::client

#endif  // QXIPCL_SRC_CLIENT_LIFE_GATE_H
