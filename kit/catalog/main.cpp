// qxipcl-catalog: checks message catalogs and writes what is made from them.
//
//   qxipcl-catalog check CATALOG...            every fault, one a line
//   qxipcl-catalog header CATALOG [-o FILE] [--prefix P] [--guard G]
//   qxipcl-catalog redfish CATALOG [-o FILE]
//
// CATALOG "-" is standard input.  Exit status: 0 done; 1 a catalog has
// faults, cannot be read or is empty (each fault printed to standard
// error as "FILE: KEY: PROPERTY: what"); 2 a usage or output error.
// Whatever check accepts, header and redfish accept: all three read
// through parse(), and check also holds the catalogs given together to
// the rule that no two define the same ID.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "catalog_reader.h"
#include "cli.h"
#include "generate.h"
#include "program.h"

namespace {

using namespace qx::kit::catalog;

constexpr const char *kProgram = "qxipcl-catalog";

std::string shownName(const std::string &path) { return path == "-" ? "standard input" : path; }

// Loads a catalog and prints its faults; false when there are any.
bool load(const std::string &path, Result &r)
{
    r = parseInput(path);
    std::fflush(stdout);  // faults follow what standard output holds so far
    std::fputs(describeAll(r, shownName(path) + ": ").c_str(), stderr);
    return r.ok();
}

// Writes text to path ("-" or empty: standard output).  A file is written
// whole or removed, so a build never sees half a header.
int emit(const std::string &path, const std::string &text)
{
    if (path.empty() || path == "-") {
        if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
            std::fflush(stdout) != 0) {
            qx::kit::failure(kProgram, "standard output", "cannot write: " + qx::kit::reason());
            return qx::kit::kExitUsage;
        }
        return qx::kit::kExitDone;
    }
    const std::string tmp = path + ".tmp";
    std::FILE *f = std::fopen(tmp.c_str(), "wb");
    if (f == nullptr) {
        qx::kit::failure(kProgram, tmp, "cannot create: " + qx::kit::reason());
        return qx::kit::kExitUsage;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    int err = errno;
    if (std::fclose(f) != 0 && written) {
        err = errno;
    } else if (written) {
        err = 0;
    }
    if (err != 0 || !written) {
        qx::kit::failure(kProgram, tmp, "cannot write: " + qx::kit::reason(err ? err : EIO));
        std::remove(tmp.c_str());
        return qx::kit::kExitUsage;
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        qx::kit::failure(kProgram, path, "cannot write: " + qx::kit::reason());
        std::remove(tmp.c_str());
        return qx::kit::kExitUsage;
    }
    return qx::kit::kExitDone;
}

std::string baseName(const std::string &p)
{
    if (p == "-") {
        return "standard input";
    }
    const auto slash = p.find_last_of('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

int check(const std::vector<std::string> &files)
{
    bool ok = true;
    Set together;
    for (const std::string &f : files) {
        Result r;
        if (!load(f, r)) {
            ok = false;
            continue;
        }
        // Given together, as qxipcl-dump --catalog takes them: no ID twice.
        const Result clash = together.conflicts(r.catalog);
        if (!clash.ok()) {
            std::fflush(stdout);
            std::fputs(describeAll(clash, shownName(f) + ": ").c_str(), stderr);
            ok = false;
            continue;
        }
        std::printf("%s: %zu messages, no faults\n", shownName(f).c_str(),
                    r.catalog.messages.size());
        together.add(std::move(r.catalog));
    }
    return ok ? qx::kit::kExitDone : qx::kit::kExitBadInput;
}

}  // namespace

static int run(int argc, char **argv)
{
    CLI::App app{"Checks message catalogs (Redfish message registries keyed by this system's\n"
                 "message IDs) and writes a C header of typed submission helpers or the\n"
                 "registry document a Redfish service serves.",
                 kProgram};
    app.require_subcommand(1);
    qx::kit::addVersion(app, kProgram);
    app.footer("A CATALOG of \"-\" is standard input.  Faults are printed one a line as "
               "FILE: KEY: PROPERTY: what (KEY \"registry\" for the top level).  Exit status: "
               "0 done, 1 a catalog has faults, cannot be read or is empty, 2 a usage or "
               "output error.");

    std::vector<std::string> checkFiles;
    auto *checkCmd = app.add_subcommand(
        "check", "Report every fault of each catalog, and IDs that catalogs given together share");
    checkCmd->add_option("CATALOG", checkFiles, "Catalog files")->required();

    std::string headerIn, headerOut, prefix = "qxmsg", guard;
    auto *headerCmd = app.add_subcommand("header", "Write the C header of submission helpers");
    headerCmd->add_option("CATALOG", headerIn, "Catalog file")->required();
    headerCmd->add_option("-o,--output", headerOut, "Header file to write (default: standard output)");
    headerCmd->add_option("--prefix", prefix, "Prefix of the helpers' names (default: qxmsg)");
    headerCmd->add_option("--guard", guard, "Include guard (default: <PREFIX>_CATALOG_H)");

    std::string redfishIn, redfishOut;
    auto *redfishCmd = app.add_subcommand("redfish", "Write the Redfish MessageRegistry document");
    redfishCmd->add_option("CATALOG", redfishIn, "Catalog file")->required();
    redfishCmd->add_option("-o,--output", redfishOut, "File to write (default: standard output)");

    if (const int done = qx::kit::parse(app, argc, argv, kProgram); done >= 0) {
        return done;
    }

    if (*checkCmd) {
        return check(checkFiles);
    }
    if (*headerCmd) {
        if (!isCIdentifier(prefix) || (!guard.empty() && !isCIdentifier(guard))) {
            std::fprintf(stderr, "%s: --prefix and --guard must be C identifiers\n", kProgram);
            return qx::kit::kExitUsage;
        }
        Result r;
        if (!load(headerIn, r)) {
            return qx::kit::kExitBadInput;
        }
        HeaderOptions o;
        o.prefix = prefix;
        o.guard = guard;
        o.source = baseName(headerIn);
        return emit(headerOut, qx::kit::catalog::header(r.catalog, o));
    }
    Result r;
    if (!load(redfishIn, r)) {
        return qx::kit::kExitBadInput;
    }
    std::string error;
    const std::string doc = redfish(r.catalog, error);
    if (!error.empty()) {
        qx::kit::failure(kProgram, redfishIn, error);
        return qx::kit::kExitBadInput;
    }
    return emit(redfishOut, doc);
}

int main(int argc, char **argv) { return qx::kit::guardedMain(kProgram, run, argc, argv); }
