// busy_wait.h - what the daemon's busy waits share: how many threads may
// wait busily at once (half the processors the daemon may run on, none on
// one: there the thread waited for cannot run while another spins), and
// the pause between two looks.  Where they wait: connections.cpp (a
// client's next frame), store.cpp (an append's answer where commits are
// short); how long: kSpinWaitNs (daemon_limits.h).
// The kit's conventions: kit/README.md.
#ifndef QXIPCL_KIT_DMD_BUSY_WAIT_H
#define QXIPCL_KIT_DMD_BUSY_WAIT_H

#include <sched.h>

namespace qx::kit::dmd {

inline unsigned busyWaitersAllowed()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return static_cast<unsigned>(cpus / 2);
}

inline void cpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace qx::kit::dmd

#endif  // QXIPCL_KIT_DMD_BUSY_WAIT_H
