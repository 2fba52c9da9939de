// busy_wait.h - what the daemon's busy waits share: the connections at
// work on a frame (or waiting for its commit), the threads waiting busily,
// and how many may (half the processors the daemon may run on, none on
// one: there the thread waited for cannot run while another spins); the
// pause between two looks.  Where they wait: connections.cpp (a client's
// next frame), store.cpp (an append's answer where commits are short);
// how long: kSpinWaitNs (daemon_limits.h).
// The kit's conventions: kit/README.md.
#ifndef QXIPCL_KIT_DMD_BUSY_WAIT_H
#define QXIPCL_KIT_DMD_BUSY_WAIT_H

#include <sched.h>

#include <atomic>

namespace qx::kit::dmd {

struct BusyWaits {
    std::atomic<unsigned> atWork{0};
    std::atomic<unsigned> spinning{0};
    const unsigned allowed = halfTheProcessors();

    static unsigned halfTheProcessors()
    {
        cpu_set_t set;
        CPU_ZERO(&set);
        const int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
        return static_cast<unsigned>(cpus / 2);
    }
};

// The daemon's one count.
inline BusyWaits &busyWaits()
{
    static BusyWaits counts;
    return counts;
}

// Counts one in n for its life.
class Counted {
public:
    explicit Counted(std::atomic<unsigned> &n) : n_(n) { n_.fetch_add(1, std::memory_order_relaxed); }
    ~Counted() { n_.fetch_sub(1, std::memory_order_relaxed); }
    Counted(const Counted &) = delete;
    Counted &operator=(const Counted &) = delete;

private:
    std::atomic<unsigned> &n_;
};

inline void cpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace qx::kit::dmd

#endif  // QXIPCL_KIT_DMD_BUSY_WAIT_H
