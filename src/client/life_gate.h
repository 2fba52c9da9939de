// life_gate.h - a reader-writer gate for state that is read often and
// created or torn down rarely, whose shared side costs one full barrier
// and no write to a cache line that other threads use.
//
// The shared side is taken by many threads at once and never waits for
// another shared holder; the exclusive side waits until no shared holder
// is left and keeps new ones out until it is given back.  Shared holders
// are counted in kStripes counters, each on a cache line of its own; a
// thread's stripe follows from its identity (pthread_self), so that
// threads seldom share a counter, and the exclusive side reads them all.
// The library keeps no thread-local storage for it.
//
// The protocol, with S the single total order of all sequentially
// consistent fences:
//
//   shared, in:   count[s] += 1 (relaxed); fence X (seq_cst);
//                 load flag (acquire): 0 -> in; otherwise count[s] -= 1
//                 (relaxed), wait for the mutex, try again
//   shared, out:  count[s] -= 1 (release)
//   exclusive, in:  lock the mutex; flag = 1 (relaxed); fence Y (seq_cst);
//                   until every count[i] loads 0 (acquire): pause
//   exclusive, out: flag = 0 (release); unlock the mutex
//
// Why a shared holder and an exclusive holder never overlap: suppose the
// holder's load of the flag read a value before the exclusive holder's
// store of 1 (so it went in) and the exclusive holder's load of count[s]
// read a value before the holder's increment (so it went on).  The first
// makes the load coherence-ordered before the store, with X sequenced
// before the load and the store before Y, so X precedes Y in S; the second
// gives in the same way that Y precedes X.  Both cannot hold.  So either
// the holder reads the flag's 1 (or the clear that ends that exclusive
// section, or a later value) or the exclusive holder reads the increment
// (or a later value of the counter, which keeps counting the holder until
// its own decrement).
//
// Happens-before, both ways: everything a shared holder did happens
// before the exclusive side goes on, since its release decrement heads a
// release sequence (every later change of a counter is a read-modify-
// write) that the exclusive side's acquire load of 0 reads from.
// Everything an exclusive holder did happens before a later shared holder
// goes in, since the holder's acquire load reads the release clear (by the
// argument above it cannot read an older clear or the initial 0 once the
// exclusive holder's fence precedes its own).
//
// Built for x86 or for ThreadSanitizer, the gate makes the four
// operations around the fences (the increment and the flag's load, the
// flag's store and the counters' loads) sequentially consistent instead
// and leaves the fences out: on x86 a sequentially consistent
// read-modify-write or store is a locked instruction, itself a full
// barrier, and a sequentially consistent load a plain one, so that form
// costs one locked instruction less there; ThreadSanitizer models no
// fences.  The argument is the same with those operations in S: the
// increment precedes the flag's load there, the flag's store the counters'
// loads, and each load that reads an older value precedes the store it
// missed, which closes a cycle.
//
// Costs on PowerPC: a shared in is one read-modify-write, one full
// barrier (the fence, `sync`) and one acquire load (`isync`); a shared out
// is one release read-modify-write (`lwsync`) and nothing more: it reads
// no flag and wakes nobody.  On x86: two locked instructions in all.  An exclusive holder that finds a
// counter not yet 0 yields a few times and then sleeps for growing
// periods (from 50 microseconds up to 0.8 milliseconds) until it is, since
// creation and teardown are rare.  A shared holder that met the flag
// waits in pthread_mutex_lock of the gate's mutex, which the exclusive
// holder holds from its way in to its way out; it then tries again.  The
// exclusive side prefers itself: once its flag is set no new shared holder
// gets in, so a stream of shared holders cannot keep it out.
//
// Cancellation: the gate contains no cancellation point.  The shared side
// waits only in pthread_mutex_lock; the exclusive side runs from its way
// in to its way out with cancellation disabled (the caller's state is
// restored on the way out), so that its sleeps, and whatever the exclusive
// section calls, cannot end the thread while it holds the gate.  A
// cancellation requested meanwhile takes effect at the thread's next
// cancellation point after the gate.  A shared section must contain no
// cancellation point of its own, and neither side may be held by a thread
// with asynchronous cancellation enabled.
//
// fork(): forkPrepare, forkParent and forkChild are made for
// pthread_atfork: the prepare handler takes the exclusive side, so that no
// other thread is inside at the moment of the fork, and the parent's and
// the child's handlers give it back; the child's also clears the counters
// of the copy, whose other threads are gone.
//
// Shared sections must be short and must never wait for an exclusive
// holder.  Neither side may be taken twice by one thread.
//
// Constant-initialised: nothing runs at load or exit.
#ifndef QXIPCL_SRC_CLIENT_LIFE_GATE_H
#define QXIPCL_SRC_CLIENT_LIFE_GATE_H

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <cstdint>

namespace qx::client {

namespace gate_order {
#if defined(__SANITIZE_THREAD__) || defined(__x86_64__) || defined(__i386__)
inline constexpr int kAnnounce = __ATOMIC_SEQ_CST;  // the increment, the flag's store
inline constexpr int kLook = __ATOMIC_SEQ_CST;      // the flag's load, the counters' loads
inline void fullFence() noexcept {}
#else
inline constexpr int kAnnounce = __ATOMIC_RELAXED;
inline constexpr int kLook = __ATOMIC_ACQUIRE;
inline void fullFence() noexcept { __atomic_thread_fence(__ATOMIC_SEQ_CST); }
#endif
}  // namespace gate_order

class LifeGate {
public:
    static constexpr unsigned kStripeBits = 6;
    static constexpr unsigned kStripes = 1u << kStripeBits;

    constexpr LifeGate() noexcept = default;
    LifeGate(const LifeGate &) = delete;
    LifeGate &operator=(const LifeGate &) = delete;

    // Returns the stripe to hand back to unlockShared.
    unsigned lockShared() noexcept
    {
        const unsigned s = stripeOf(pthread_self());
        uint32_t *count = &stripes_[s].count;
        for (;;) {
            __atomic_add_fetch(count, 1, gate_order::kAnnounce);
            gate_order::fullFence();
            if (__atomic_load_n(&exclusive_, gate_order::kLook) == 0) {
                return s;
            }
            // An exclusive holder is in or on its way: step back out of
            // its way (nothing was read under the gate), and wait until it
            // gives the mutex back.
            __atomic_sub_fetch(count, 1, __ATOMIC_RELAXED);
            pthread_mutex_lock(&mutex_);
            pthread_mutex_unlock(&mutex_);
        }
    }

    void unlockShared(unsigned stripe) noexcept
    {
        __atomic_sub_fetch(&stripes_[stripe].count, 1, __ATOMIC_RELEASE);
    }

    void lockExclusive() noexcept
    {
        int cancelState = PTHREAD_CANCEL_ENABLE;
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
        pthread_mutex_lock(&mutex_);  // waits for an exclusive holder before it
        cancelState_ = cancelState;
        __atomic_store_n(&exclusive_, 1, gate_order::kAnnounce);
        gate_order::fullFence();
        for (unsigned round = 0; !drained(); ++round) {
            pause(round);
        }
    }

    void unlockExclusive() noexcept
    {
        const int cancelState = cancelState_;
        __atomic_store_n(&exclusive_, 0, __ATOMIC_RELEASE);
        pthread_mutex_unlock(&mutex_);
        pthread_setcancelstate(cancelState, nullptr);
    }

    // Whether an exclusive holder is in or waiting to get in.
    bool exclusivePending() const noexcept
    {
        return __atomic_load_n(&exclusive_, __ATOMIC_ACQUIRE) != 0;
    }

    // The handlers for pthread_atfork, on this gate.
    void forkPrepare() noexcept { lockExclusive(); }
    void forkParent() noexcept { unlockExclusive(); }
    void forkChild() noexcept
    {
        // The child's one thread is the one that forked, holding the gate
        // exclusively: nobody else is inside, whatever the counters of
        // holders that were backing out still say.
        for (Stripe &stripe : stripes_) {
            stripe.count = 0;
        }
        unlockExclusive();
    }

    // The stripe of the thread whose identity is self: Fibonacci hashing of
    // the identity folded to 32 bits, its top kStripeBits bits.  Thread
    // identities differ by a stack's size and a guard, and consecutive
    // multiples of any such stride fall into well-spread stripes.
    static unsigned stripeOf(pthread_t self) noexcept
    {
        const uint64_t id = static_cast<uint64_t>(self);
        const uint32_t folded = static_cast<uint32_t>(id) ^ static_cast<uint32_t>(id >> 32);
        return (folded * 0x9E3779B9u) >> (32 - kStripeBits);
    }

private:
    // 64 bytes: a cache line on the common hosts, two on the target.
    struct alignas(64) Stripe {
        uint32_t count = 0;
    };

    bool drained() const noexcept
    {
        for (const Stripe &stripe : stripes_) {
            if (__atomic_load_n(&stripe.count, gate_order::kLook) != 0) {
                return false;
            }
        }
        return true;
    }

    // Waits a little before the next look at the counters (cancellation is
    // disabled here): a shared section is short, so the first rounds only
    // yield; a holder that was preempted inside is waited for by sleeping,
    // which also lets it run when it has a lower priority.
    static void pause(unsigned round) noexcept
    {
        constexpr unsigned kYields = 4;
        if (round < kYields) {
            sched_yield();
            return;
        }
        const unsigned shift = round - kYields < 4 ? round - kYields : 4;
        const struct timespec nap = {0, (50 * 1000L) << shift};  // 50 us .. 0.8 ms
        nanosleep(&nap, nullptr);
    }

    Stripe stripes_[kStripes] = {};
    uint32_t exclusive_ = 0;  // 1 while an exclusive holder is in or waiting; set under mutex_
    int cancelState_ = PTHREAD_CANCEL_ENABLE;  // the exclusive holder's, restored on its way out
    pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;  // held by the exclusive holder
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
