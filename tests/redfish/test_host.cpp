// test_host.cpp - the Redfish service over an event log held in memory,
// for the checks with outside clients (sushy, redfishtool, chromium,
// jsonschema).  Options:
//   --address A  --port N  --credentials FILE  --catalog FILE (repeatable)
//   --system ID  --capacity N  --certificate PEM --key PEM (then HTTPS)
// It prints "port N" once serving (or "error: ..." and exits 1), then
// reads commands from standard input, one a line, answering each with
// "ok <seq>" (or "error: ..."):
//   add ID|TEXT|ARG|ARG...   an event built by the library (TEXT may be
//                            empty: no text), stored as this host sent it
//   addswapped ID|TEXT|...   the same as a host of the other byte order sends it
//   garbage                  bytes that are no request
//   process NAME|PID         the client the entries added from now on come
//                            from (at first qxtest-agent, pid 4242)
// End of input, or "quit", stops the service and ends the program.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "events.h"
#include "memory_source.h"
#include "server.h"

using namespace qx::redfish;

namespace {

std::vector<std::string> split(const std::string &s)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, '|')) {
        parts.push_back(part);
    }
    if (!s.empty() && s.back() == '|') {
        parts.push_back("");
    }
    return parts;
}

}  // namespace

int main(int argc, char **argv)
{
    ServerOptions opt;
    uint64_t capacity = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i], v = argv[i + 1];
        if (k == "--address") {
            opt.address = v;
        } else if (k == "--port") {
            opt.port = static_cast<uint16_t>(std::stoul(v));
        } else if (k == "--credentials") {
            opt.credentialsFile = v;
        } else if (k == "--certificate") {
            opt.tlsCertificate = v;
        } else if (k == "--key") {
            opt.tlsKey = v;
        } else if (k == "--catalog") {
            opt.catalogs.push_back(v);
        } else if (k == "--system") {
            opt.systemId = v;
        } else if (k == "--capacity") {
            capacity = std::stoull(v);
        } else {
            std::printf("error: unknown option %s\n", k.c_str());
            return 2;
        }
    }
    test::MemorySource source(capacity);
    Server server(source, opt);
    std::string error;
    const uint16_t port = server.start(error);
    if (port == 0) {
        std::printf("error: %s\n", error.c_str());
        return 1;
    }
    std::printf("port %u\n", port);
    std::fflush(stdout);

    std::string process = "qxtest-agent";
    int32_t pid = 4242;
    std::string line;
    while (std::getline(std::cin, line) && line != "quit") {
        const size_t sp = line.find(' ');
        const std::string cmd = line.substr(0, sp);
        uint64_t seq = 0;
        if (cmd == "garbage") {
            seq = source.append({0xde, 0xad, 0xbe, 0xef, 1, 2, 3}, false, 77);
        } else if (cmd == "process" && sp != std::string::npos) {
            const std::vector<std::string> f = split(line.substr(sp + 1));
            process = f.empty() ? "" : f[0];
            pid = f.size() > 1 ? static_cast<int32_t>(std::stol(f[1])) : 0;
        } else if ((cmd == "add" || cmd == "addswapped") && sp != std::string::npos) {
            std::vector<std::string> f = split(line.substr(sp + 1));
            if (f.empty()) {
                f.push_back("");
            }
            const std::string text = f.size() > 1 ? f[1] : "";
            const std::vector<std::string> args(f.begin() + std::min<size_t>(2, f.size()), f.end());
            test::Bytes b = test::request(f[0].c_str(), text.empty() ? nullptr : text.c_str(), args,
                                          static_cast<uint32_t>(std::time(nullptr)));
            const bool swapped = cmd == "addswapped";
            if (b.empty() || (swapped && !qxtest::swapRequest(b))) {
                std::printf("error: the library refuses that event\n");
                std::fflush(stdout);
                continue;
            }
            const bool big = (std::endian::native == std::endian::big) != swapped;
            const auto now = std::chrono::system_clock::now().time_since_epoch();
            seq = source.append(std::move(b), big, pid,
                                std::chrono::duration_cast<std::chrono::microseconds>(now).count(),
                                process);
        } else {
            std::printf("error: unknown command\n");
            std::fflush(stdout);
            continue;
        }
        std::printf("ok %llu\n", static_cast<unsigned long long>(seq));
        std::fflush(stdout);
    }
    server.stop();
    return 0;
}
