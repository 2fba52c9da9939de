// failure.h - ending a kit program's run from deep inside it (kit/README.md):
// Failure carries the sentence and the exit status (program.h) up to the
// program's main, which tells it with fail(); fileFault is the sentence
// of a file that cannot be used.
#ifndef QXIPCL_KIT_COMMON_FAILURE_H
#define QXIPCL_KIT_COMMON_FAILURE_H

#include <string.h>

#include <stdexcept>
#include <string>

#include "program.h"
#include "terminal.h"

namespace qx::kit {

// A failure that ends the run: what() is the sentence, already terminal
// safe (terminal.h), status the exit status.
struct Failure : std::runtime_error {
    int status;
    Failure(int exitStatus, const std::string &sentence)
        : std::runtime_error(sentence), status(exitStatus)
    {
    }
};

// "<name>: <strerror(errnum)>", the name made terminal safe: how an input
// that cannot be opened or read is told, e.g. "logs: Is a directory".
inline std::string fileFault(const std::string &name, int errnum)
{
    return terminalSafe(name) + ": " + strerror(errnum);
}

}  // namespace qx::kit

#endif  // QXIPCL_KIT_COMMON_FAILURE_H
