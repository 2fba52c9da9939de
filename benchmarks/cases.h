// cases.h - the measured cases, shared by the timing binary (Google
// Benchmark) and the counting driver (callgrind instruction and allocation
// counts), so that both measure exactly the same calls.
//
// Every case is one call, made again and again: `run` makes it once.
// Each library case names its floor: a case in the same list that makes
// only the primitives the library call cannot avoid under its contract
// (table and slot loads, the message-ID and text checks, gettimeofday, the
// escape, the copies, the 512-byte block, the two current-entry look-ups
// under pgDPDMDESLLock, the printf-style steps), written out by hand, the
// cheapest way.  Alternatives a caller could pick instead (snprintf and a
// datagram) are listed the same way.
#ifndef QXIPCL_BENCH_CASES_H
#define QXIPCL_BENCH_CASES_H

#include <stdint.h>

namespace qxbench {

struct Case {
    const char *name;
    const char *floor;    // name of the floor case, or nullptr
    const char *note;     // what the case or floor is made of
    void (*setup)();      // before the first run (may be nullptr)
    void (*run)();        // one call
    void (*teardown)();   // after the last run (may be nullptr)
    bool countable;       // meaningful under callgrind (no blocking system calls)
};

// Every case, in report order; ends with a case whose name is nullptr.
const Case *cases();

// The case with that name, or nullptr.
const Case *findCase(const char *name);

}  // namespace qxbench

#endif  // QXIPCL_BENCH_CASES_H
