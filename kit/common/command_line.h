// command_line.h - parsing a kit program's command line with CLI11, so
// that every usage error ends the same way: "<program>: <what is wrong>",
// a pointer to --help, and exit status 2 (program.h); --help and
// --version print and end with 0 (kit/README.md).
#ifndef QXIPCL_KIT_COMMON_COMMAND_LINE_H
#define QXIPCL_KIT_COMMON_COMMAND_LINE_H

#include <CLI/CLI.hpp>
#include <string>

#include "program.h"
#include "qxipcl_version.h"
#include "terminal.h"

namespace qx::kit {

// "<program> <library version>", for --version.
inline std::string versionLine(const char *program)
{
    return std::string(program) + " " + std::to_string(QXIPCL_VERSION_MAJOR) + "." +
           std::to_string(QXIPCL_VERSION_MINOR) + "." + std::to_string(QXIPCL_VERSION_PATCH);
}

// Adds --version to app.
inline void addVersion(CLI::App &app, const char *program)
{
    app.set_version_flag("--version", versionLine(program), "Print the version and exit");
}

// Parses the command line.  Returns -1 when the program goes on, else
// the exit status to end with (help or version printed: 0; a usage
// error reported: 2).
inline int parseCommandLine(CLI::App &app, int argc, char **argv, const char *program)
{
    try {
        app.parse(argc, argv);
        return -1;
    } catch (const CLI::Success &e) {
        app.exit(e);
        return kExitDone;
    } catch (const CLI::ParseError &e) {
        return fail(program,
                    (terminalSafe(e.what()) + " (see " + program + " --help)").c_str(),
                    kExitUsage);
    }
}

}  // namespace qx::kit

#endif  // QXIPCL_KIT_COMMON_COMMAND_LINE_H
