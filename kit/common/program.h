// program.h - what the kit's programs (qxipcl-dump, qxipcl-catalog) share:
// their exit statuses, how a failure is told, and the guard around main
// (kit/README.md).
#ifndef QXIPCL_KIT_COMMON_PROGRAM_H
#define QXIPCL_KIT_COMMON_PROGRAM_H

#include <stdio.h>

#include <new>

namespace qx::kit {

inline constexpr int kExitDone = 0;
// A malformed or unreadable input, a catalog with faults.
inline constexpr int kExitBadInput = 1;
// A usage or output error (qxipcl-dump leaves usage errors to CLI11's
// own statuses).
inline constexpr int kExitUsage = 2;

// Tells a failure as one line "program: what" on standard error, after
// everything written to standard output so far; returns status.
inline int fail(const char *program, const char *what, int status = kExitBadInput) noexcept
{
    fflush(stdout);
    fprintf(stderr, "%s: %s\n", program, what);
    return status;
}

// Runs body(argc, argv).  An exception that escapes it (memory ran out)
// is told as a failure with kExitBadInput, in the program's words (never
// a library's exception text), not left to end the program without one.
inline int guardedMain(const char *program, int (*body)(int, char **), int argc,
                       char **argv) noexcept
{
    try {
        return body(argc, argv);
    } catch (const std::bad_alloc &) {
        return fail(program, "out of memory");
    } catch (...) {
        return fail(program, "unexpected failure");
    }
}

}  // namespace qx::kit

#endif  // QXIPCL_KIT_COMMON_PROGRAM_H
