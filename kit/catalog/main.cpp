// qxipcl-catalog: checks a message catalog and writes what is made from it.
//
//   qxipcl-catalog check CATALOG...            every fault, one a line
//   qxipcl-catalog header CATALOG [-o FILE] [--prefix P] [--guard G]
//   qxipcl-catalog redfish CATALOG [-o FILE]
//
// Exit status: 0 done; 1 the catalog has faults (each printed to standard
// error as "FILE: KEY: PROPERTY: what"); 2 a usage or output error.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "catalog_reader.h"
#include "generate.h"
#include "program.h"

namespace {

using namespace qx::kit::catalog;
using qx::kit::fail;
using qx::kit::kExitBadInput;
using qx::kit::kExitDone;
using qx::kit::kExitUsage;

constexpr const char *kProgram = "qxipcl-catalog";

// Loads a catalog and prints its faults; false when there are any.
bool load(const std::string &path, Result &r)
{
    r = parseFile(path);
    for (const Fault &f : r.faults) {
        std::cerr << path << ": " << describe(f) << "\n";
    }
    return r.ok();
}

// Writes text to path ("-" or empty: standard output).  A file is written
// whole or removed, so a build never sees half a header.
int emit(const std::string &path, const std::string &text)
{
    if (path.empty() || path == "-") {
        std::cout << text;
        std::cout.flush();
        return std::cout ? kExitDone : kExitUsage;
    }
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) {
            std::remove(tmp.c_str());
            return fail(kProgram, ("cannot write " + tmp).c_str(), kExitUsage);
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return fail(kProgram, ("cannot write " + path).c_str(), kExitUsage);
    }
    return kExitDone;
}

std::string baseName(const std::string &p)
{
    const auto slash = p.find_last_of('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

int run(int argc, char **argv)
{
    CLI::App app{"Checks a message catalog (a Redfish message registry of this system's\n"
                 "message IDs) and writes a C99 header of typed submission helpers or the\n"
                 "registry document a Redfish service serves.",
                 "qxipcl-catalog"};
    app.require_subcommand(1);
    app.footer("Faults are printed one a line as FILE: KEY: PROPERTY: what (KEY \"registry\" for "
               "the top level).  Exit status: 0 done, 1 the catalog has faults, 2 a usage or "
               "output error.");

    std::vector<std::string> checkFiles;
    auto *check = app.add_subcommand("check", "Report every fault of each catalog");
    check->add_option("CATALOG", checkFiles, "Catalog files")->required()->check(CLI::ExistingFile);

    std::string headerIn, headerOut, prefix = "qxmsg", guard;
    auto *header = app.add_subcommand("header", "Write the C99 header of submission helpers");
    header->add_option("CATALOG", headerIn, "Catalog file")->required()->check(CLI::ExistingFile);
    header->add_option("-o,--output", headerOut, "Header file to write (default: standard output)");
    header->add_option("--prefix", prefix, "Prefix of the helpers' names (default: qxmsg)");
    header->add_option("--guard", guard, "Include guard (default: <PREFIX>_CATALOG_H)");

    std::string redfishIn, redfishOut;
    auto *redfishCmd = app.add_subcommand("redfish", "Write the Redfish MessageRegistry document");
    redfishCmd->add_option("CATALOG", redfishIn, "Catalog file")->required()->check(CLI::ExistingFile);
    redfishCmd->add_option("-o,--output", redfishOut, "File to write (default: standard output)");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        return app.exit(e) == 0 ? kExitDone : kExitUsage;
    }

    if (*check) {
        bool ok = true;
        for (const std::string &f : checkFiles) {
            Result r;
            if (load(f, r)) {
                std::cout << f << ": " << r.catalog.messages.size() << " messages, no faults\n";
            } else {
                ok = false;
            }
        }
        return ok ? kExitDone : kExitBadInput;
    }
    if (*header) {
        if (!isCIdentifier(prefix) || (!guard.empty() && !isCIdentifier(guard))) {
            return fail(kProgram, "--prefix and --guard must be C identifiers", kExitUsage);
        }
        Result r;
        if (!load(headerIn, r)) {
            return kExitBadInput;
        }
        HeaderOptions o;
        o.prefix = prefix;
        o.guard = guard;
        o.source = baseName(headerIn);
        return emit(headerOut, qx::kit::catalog::header(r.catalog, o));
    }
    Result r;
    if (!load(redfishIn, r)) {
        return kExitBadInput;
    }
    std::string error;
    const std::string doc = redfish(r.catalog, error);
    if (!error.empty()) {
        std::cerr << redfishIn << ": " << error << "\n";
        return kExitBadInput;
    }
    return emit(redfishOut, doc);
}

}  // namespace

int main(int argc, char **argv)
{
    return qx::kit::guardedMain(kProgram, run, argc, argv);
}
