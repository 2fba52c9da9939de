// keep.h - keeping the compiler from dropping measured work, for code that
// runs both under Google Benchmark (natively) and in the counting driver
// built for the target, where Google Benchmark is not available.
//
// keep(v) makes v count as used, clobber() makes every store count as
// seen: the same effect as benchmark::DoNotOptimize and
// benchmark::ClobberMemory, with no library behind them.  opaque(p) hands
// back p as a value the compiler cannot see through, so that work on a
// constant (the check of a literal message ID) is done when it runs, as the
// library, which gets the pointer from its caller, does it.
#ifndef QXIPCL_BENCH_KEEP_H
#define QXIPCL_BENCH_KEEP_H

namespace qxbench {

template <typename T>
inline void keep(T const &value)
{
    asm volatile("" : : "r,m"(value) : "memory");
}

inline void clobber() { asm volatile("" : : : "memory"); }

template <typename T>
inline T *opaque(T *p)
{
    asm volatile("" : "+r"(p));
    return p;
}

}  // namespace qxbench

#endif  // QXIPCL_BENCH_KEEP_H
