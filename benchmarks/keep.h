// keep.h - keeping the compiler from dropping measured work, for code that
// runs both under Google Benchmark (natively) and in the counting driver
// built for the target, where Google Benchmark is not available.
//
// keep(v) makes v count as used, clobber() makes every store count as
// seen: the same effect as benchmark::DoNotOptimize and
// benchmark::ClobberMemory, with no library behind them.
#ifndef QXIPCL_BENCH_KEEP_H
#define QXIPCL_BENCH_KEEP_H

namespace qxbench {

template <typename T>
inline void keep(T const &value)
{
    asm volatile("" : : "r,m"(value) : "memory");
}

inline void clobber() { asm volatile("" : : : "memory"); }

}  // namespace qxbench

#endif  // QXIPCL_BENCH_KEEP_H
