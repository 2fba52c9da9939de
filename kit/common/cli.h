// cli.h - the command lines of the kit's programs (kit/README.md): a
// failure that names its file and the reason, the version line, and
// CLI11's parse failures told in the programs' own words with the usage
// status of program.h (no text of the parser's exceptions reaches the
// user, and never its own exit statuses).
#ifndef QXIPCL_KIT_COMMON_CLI_H
#define QXIPCL_KIT_COMMON_CLI_H

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <CLI/CLI.hpp>

#include "program.h"
#include "qxipcl_version.h"
#include "terminal.h"

namespace qx::kit {

// "program: file: what" on standard error, after what standard output
// holds so far; file "-" is standard input, any other name is written
// terminal-safe (terminal.h), as every text from outside.
inline void failure(const char *program, const std::string &file, const std::string &what)
{
    std::fflush(stdout);
    const std::string name = file == "-" ? "standard input" : terminalSafe(file);
    std::fprintf(stderr, "%s: %s: %s\n", program, name.c_str(), what.c_str());
}

// The reason of the last system call's failure, as strerror gives it.
inline std::string reason(int err = errno) { return std::strerror(err); }

// "program 9.0.0 (libqxipcl.so.9)", from the library's version macros.
inline std::string versionLine(const char *program)
{
    return std::string(program) + " " + std::to_string(QXIPCL_VERSION_MAJOR) + "." +
           std::to_string(QXIPCL_VERSION_MINOR) + "." + std::to_string(QXIPCL_VERSION_PATCH) +
           " (libqxipcl.so." + std::to_string(QXIPCL_VERSION_MAJOR) + ")";
}

// Adds --version to app, printing versionLine.
inline void addVersion(CLI::App &app, const char *program)
{
    app.set_version_flag("--version", versionLine(program), "Print the version and exit");
}

// The first required option left out, in app or the subcommand it runs;
// empty when it is a command that is missing.
inline std::string missingOption(const CLI::App &app)
{
    for (const CLI::App *sub : app.get_subcommands()) {
        const std::string m = missingOption(*sub);
        if (!m.empty()) {
            return m;
        }
    }
    for (const CLI::Option *o : app.get_options()) {
        if (o->get_required() && o->count() == 0) {
            return o->get_name();
        }
    }
    return {};
}

inline std::string joined(const std::vector<std::string> &words)
{
    std::string s;
    for (const std::string &w : words) {
        s += (s.empty() ? "" : " ") + w;
    }
    return s;
}

// Parses the command line.  Returns -1 to go on, else the exit status:
// 0 after --help or --version, kExitUsage after a usage error, told as
// "program: <what was wrong>" and a pointer to --help.
inline int parse(CLI::App &app, int argc, const char *const *argv, const char *program)
{
    try {
        app.parse(argc, argv);
        return -1;
    } catch (const CLI::CallForHelp &) {
        std::fputs(app.help().c_str(), stdout);
        return kExitDone;
    } catch (const CLI::CallForAllHelp &) {
        std::fputs(app.help("", CLI::AppFormatMode::All).c_str(), stdout);
        return kExitDone;
    } catch (const CLI::CallForVersion &) {
        std::printf("%s\n", versionLine(program).c_str());
        return kExitDone;
    } catch (const CLI::RequiredError &) {
        const std::string m = missingOption(app);
        const std::vector<std::string> extra = app.remaining(true);
        if (m.empty() && !extra.empty()) {
            std::fprintf(stderr, "%s: unknown command: %s\n", program, joined(extra).c_str());
        } else if (m.empty()) {
            std::fprintf(stderr, "%s: a command is missing\n", program);
        } else {
            std::fprintf(stderr, "%s: %s is missing\n", program, m.c_str());
        }
    } catch (const CLI::ExtrasError &) {
        std::fprintf(stderr, "%s: unexpected arguments: %s\n", program,
                     joined(app.remaining(true)).c_str());
    } catch (const CLI::ArgumentMismatch &) {
        std::fprintf(stderr, "%s: an option has too few or too many values\n", program);
    } catch (const CLI::ConversionError &) {
        std::fprintf(stderr, "%s: an option's value is not of its kind\n", program);
    } catch (const CLI::ValidationError &) {
        std::fprintf(stderr, "%s: an option's value is not one it takes\n", program);
    } catch (const CLI::ParseError &) {
        std::fprintf(stderr, "%s: the command line cannot be read\n", program);
    }
    std::fprintf(stderr, "Run '%s --help' for the commands and options.\n", program);
    return kExitUsage;
}

}  // namespace qx::kit

#endif  // QXIPCL_KIT_COMMON_CLI_H
