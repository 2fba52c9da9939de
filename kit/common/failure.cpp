// failure.cpp - the kit programs' failure reports (failure.h).
#include "failure.h"

#include <stdio.h>
#include <string.h>

#include "terminal.h"

namespace qx::kit {

std::string fileFault(const std::string &name, int errnum)
{
    return terminalSafe(name) + ": " + strerror(errnum);
}

void report(const char *program, const std::string &sentence)
{
    fflush(stdout);
    fprintf(stderr, "%s: %s\n", program, sentence.c_str());
}

}  // namespace qx::kit
