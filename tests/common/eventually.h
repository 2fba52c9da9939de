// eventually.h - a test waits on a condition, never on a sleep: the
// condition is polled every 10 ms up to a bound generous enough for a busy
// two-core machine, a sanitizer or valgrind.
#ifndef QXTEST_EVENTUALLY_H
#define QXTEST_EVENTUALLY_H

#include <chrono>
#include <thread>

namespace qxtest {

// Whether ready() held within bound.
template <typename F>
bool eventually(F ready, std::chrono::seconds bound = std::chrono::seconds(60))
{
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace qxtest

#endif  // QXTEST_EVENTUALLY_H
