// program.h - what the kit's programs (qxipcl-dump, qxipcl-catalog) share:
// their exit statuses, how a failure is told, and the guard around main
// (kit/README.md).
#ifndef QXIPCL_KIT_COMMON_PROGRAM_H
#define QXIPCL_KIT_COMMON_PROGRAM_H

#include <stdio.h>
#include <string.h>

#include <exception>
#include <new>
#include <stdexcept>
#include <string>

#include "terminal.h"

namespace qx::kit {

inline constexpr int kExitDone = 0;
// A malformed or unreadable input, a catalog with faults.
inline constexpr int kExitBadInput = 1;
// A usage or output error: an unknown option, a missing or malformed
// argument (command_line.h turns CLI11's into this).
inline constexpr int kExitUsage = 2;

// A failure that ends the run: what() is the sentence, already terminal
// safe (terminal.h), status the exit status.
struct Failure : std::runtime_error {
    int status;
    Failure(int exitStatus, const std::string &sentence)
        : std::runtime_error(sentence), status(exitStatus)
    {
    }
};

// "<name>: <strerror(errnum)>", name made terminal safe: how every input
// that cannot be opened or read is told, e.g. "logs: Is a directory".
inline std::string fileFault(const std::string &name, int errnum)
{
    return terminalSafe(name) + ": " + strerror(errnum);
}

// Tells a failure as one line "program: what" on standard error, after
// everything written to standard output so far; returns status.
inline int fail(const char *program, const char *what, int status = kExitBadInput) noexcept
{
    fflush(stdout);
    fprintf(stderr, "%s: %s\n", program, what);
    return status;
}

// Runs body(argc, argv).  An exception that escapes it (memory ran out)
// is told as a failure with kExitBadInput, not left to end the program
// without a word.
inline int guardedMain(const char *program, int (*body)(int, char **), int argc,
                       char **argv) noexcept
{
    try {
        return body(argc, argv);
    } catch (const Failure &e) {
        return fail(program, e.what(), e.status);
    } catch (const std::bad_alloc &) {
        return fail(program, "out of memory");
    } catch (const std::exception &e) {
        return fail(program, terminalSafe(e.what()).c_str());
    } catch (...) {
        return fail(program, "unexpected failure");
    }
}

}  // namespace qx::kit

#endif  // QXIPCL_KIT_COMMON_PROGRAM_H
