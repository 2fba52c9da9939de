// failure.h - how the kit's programs end: one rule for qxipcl-dump and
// qxipcl-catalog.
//
//   0  done
//   1  bad input: a file that cannot be read or is not what it should be
//      (standard error names the file and the reason, e.g.
//      "events.log: No such file or directory", "logs: Is a directory")
//   2  a usage error: an unknown option, a missing or malformed argument
//
// Every message is one line "<program>: <what>", written after standard
// output has been flushed, with every byte that came from outside
// (file names, input text) made safe for a terminal (terminal.h).
#ifndef QXIPCL_KIT_COMMON_FAILURE_H
#define QXIPCL_KIT_COMMON_FAILURE_H

#include <stdexcept>
#include <string>

namespace qx::kit {

constexpr int kExitOk = 0;
constexpr int kExitBadInput = 1;
constexpr int kExitUsage = 2;

// A failure that ends the run: what() is the sentence (already terminal
// safe), status the exit status.
struct Failure : std::runtime_error {
    int status;
    Failure(int exitStatus, const std::string &sentence)
        : std::runtime_error(sentence), status(exitStatus)
    {
    }
};

// "<name>: <strerror(errnum)>", name made terminal safe.
std::string fileFault(const std::string &name, int errnum);

// Flushes standard output, then writes "<program>: <sentence>\n" on
// standard error.  sentence must already be terminal safe.
void report(const char *program, const std::string &sentence);

}  // namespace qx::kit

#endif  // QXIPCL_KIT_COMMON_FAILURE_H
