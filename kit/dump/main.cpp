// qxipcl-dump: prints event records, prefixed records, log-event requests,
// message-argument buffers or request logs from files or standard input,
// as text for a person or as one JSON object per event.
//
// Every byte goes through libqxdecode; this program only reads input,
// turns hex text into bytes, walks the records back to back and prints.
// A malformed input ends the run with the decoder's sentence and exit
// status 1 after the events before it have been printed.
//
// The printers are text_printer.h and json_printer.h; input.h reads files
// and hex text.  This file is the command line and the walk over inputs.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <CLI/CLI.hpp>
#include <climits>
#include <exception>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "event_view.h"
#include "input.h"
#include "json_printer.h"
#include "owned.h"
#include "program.h"
#include "qxcatalog.h"
#include "qxdecode.h"
#include "text_printer.h"

namespace {

using namespace qx::kit::dump;
using qx::kit::CatalogSet;
using qx::kit::DecodedArgs;
using qx::kit::DecodedEvent;
using qx::kit::DecodedRequest;
using qx::kit::fail;
using qx::kit::guardedMain;
using qx::kit::kExitDone;

constexpr const char *kProgram = "qxipcl-dump";

enum class Kind { Event, Prefixed, Request, Args, Requests };

struct Options {
    Kind kind = Kind::Event;
    qxdec_order order = QXDEC_ORDER_HOST;
    bool hex = false;
    bool asJson = false;
};

// ---------------------------------------------------------------------
// Walking an input
// ---------------------------------------------------------------------

class Dumper {
public:
    Dumper(const Options &o, const qxcat_catalog *catalog) : opt_(o), catalog_(catalog) {}

    // Prints every form in b; throws InputError at the first malformed one.
    void run(const Bytes &b, const std::string &name)
    {
        if (opt_.kind == Kind::Requests) {
            runLog(b, name);
            return;
        }
        size_t pos = 0;
        unsigned n = 0;
        while (pos < b.size()) {
            ++n;
            qxdec_error err;
            const size_t used = one(b.data() + pos, b.size() - pos, QXDEC_ALLOW_TRAILING, &err);
            if (used == 0) {
                throw InputError(name + ": " + what() + " " + std::to_string(n) + " at offset " +
                                 std::to_string(pos) + ": " + err.message);
            }
            pos += used;
        }
    }

private:
    const char *what() const
    {
        switch (opt_.kind) {
        case Kind::Prefixed: return "record";
        case Kind::Request: return "request";
        case Kind::Args: return "argument buffer";
        default: return "record";
        }
    }

    void runLog(const Bytes &b, const std::string &name)
    {
        size_t pos = 0;
        unsigned n = 0;
        for (;;) {
            const size_t at = pos;
            const uint8_t *entry = nullptr;
            size_t size = 0;
            qxdec_error err;
            const int32_t rc = qxdec_next_logged_request(b.data(), b.size(), &pos, &entry, &size,
                                                         &err);
            if (rc == QXDEC_END) {
                return;
            }
            ++n;
            if (rc != QXDEC_OK) {
                throw InputError(name + ": " + err.message);
            }
            DecodedRequest req;
            if (qxdec_decode_request(entry, size, opt_.order, 0, req.out(), &err) != QXDEC_OK) {
                throw InputError(name + ": entry " + std::to_string(n) + " at offset " +
                                 std::to_string(at) + ": " + err.message);
            }
            show(req->event, req.get());
        }
    }

    // Decodes and prints one form at p; returns the bytes it took, or 0
    // with err filled when it is malformed.
    size_t one(const uint8_t *p, size_t size, uint32_t flags, qxdec_error *err)
    {
        switch (opt_.kind) {
        case Kind::Event:
        case Kind::Prefixed: {
            DecodedEvent ev;
            const int32_t rc =
                opt_.kind == Kind::Event
                    ? qxdec_decode_event(p, size, opt_.order, flags, ev.out(), err)
                    : qxdec_decode_prefixed(p, size, opt_.order, flags, ev.out(), err);
            if (rc != QXDEC_OK) {
                return 0;
            }
            show(*ev, nullptr);
            return ev->length;
        }
        case Kind::Request: {
            DecodedRequest req;
            if (qxdec_decode_request(p, size, opt_.order, flags, req.out(), err) != QXDEC_OK) {
                return 0;
            }
            show(req->event, req.get());
            return req->size;
        }
        case Kind::Args: {
            DecodedArgs args;
            if (qxdec_decode_args(p, size, opt_.order, flags, args.out(), err) != QXDEC_OK) {
                return 0;
            }
            showArgs(*args);
            return args->size;
        }
        case Kind::Requests: break;
        }
        return 0;
    }

    void show(const qxdec_event &ev, const qxdec_request *req)
    {
        const Origin at{++events_, req, catalog_};
        if (opt_.asJson) {
            printJson(ev, at);
        } else {
            printText(ev, at);
        }
    }

    void showArgs(const qxdec_args &args)
    {
        ++events_;
        if (opt_.asJson) {
            printArgsJson(args);
        } else {
            printArgsText(args, events_);
        }
    }

    const Options &opt_;
    const qxcat_catalog *catalog_;
    unsigned events_ = 0;
};

// Prints the name and meaning of a library status code given as text.
int printStatus(const std::string &text)
{
    char *end = nullptr;
    errno = 0;
    const long long v = strtoll(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0' || errno != 0 || v < INT32_MIN || v > UINT32_MAX) {
        return fail(kProgram, ("\"" + text + "\" is not a 32-bit status code").c_str());
    }
    const int32_t code = static_cast<int32_t>(static_cast<uint32_t>(v));
    char line[256];
    qxdec_status_text(code, line, sizeof line);
    printf("%s\n", line);
    return kExitDone;
}

int run(int argc, char **argv)
{
    CLI::App app{"Prints the library's event records, log-event requests, message-argument "
                 "buffers and request logs, from files or standard input, as text or JSON.",
                 "qxipcl-dump"};
    Options opt;
    std::vector<std::string> files;
    std::vector<std::string> statuses;
    const std::map<std::string, Kind> kinds = {{"event", Kind::Event},
                                               {"prefixed", Kind::Prefixed},
                                               {"request", Kind::Request},
                                               {"args", Kind::Args},
                                               {"requests", Kind::Requests}};
    app.add_option("files", files, "Input files; none or \"-\" reads standard input");
    app.add_option("-k,--kind", opt.kind,
                   "What the input holds: event (SLEH records), prefixed (PrefixedEvent "
                   "records), request (log-event requests), args (MsgArgsBuffer), requests (a "
                   "request log: 4-byte big-endian lengths, each followed by one request)")
        ->transform(CLI::CheckedTransformer(kinds, CLI::ignore_case))
        ->default_str("event");
    bool big = false;
    bool little = false;
    app.add_flag("-b,--big-endian", big, "Fields are big-endian (as on the target)")
        ->excludes(app.add_flag("-l,--little-endian", little, "Fields are little-endian"));
    app.add_flag("-x,--hex", opt.hex,
                 "Input is hex text: white space between bytes allowed, \"0x\" before a token "
                 "allowed");
    app.add_flag("-j,--json", opt.asJson,
                 "One JSON object per event: Created, MessageId, Message, MessageArgs as in a "
                 "Redfish LogEntry; the raw record under Oem.Qxipcl");
    std::vector<std::string> catalogs;
    app.add_option("-c,--catalog", catalogs,
                   "Read each event as a message of this catalog (a Redfish message registry "
                   "of the events' message IDs; repeatable): its Message rendered from the "
                   "arguments, Severity, Resolution and the Prefix.Major.Minor.Key MessageId.  An "
                   "event not in the catalogs, or with other arguments, is marked with !!")
        ->check(CLI::ExistingFile)
        ->allow_extra_args(false);
    app.add_option("-s,--status", statuses,
                   "Print the name and meaning of these status codes of the library (e.g. "
                   "0x2C14) and exit");
    app.footer("Records lie back to back in an input; records of several inputs are numbered "
               "on.  Exit status: 0 all decoded, 1 malformed or unreadable input, other values "
               "a usage error.");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        return app.exit(e);
    }
    if (!statuses.empty()) {
        int rc = 0;
        for (const std::string &s : statuses) {
            rc |= printStatus(s);
        }
        return rc;
    }
    opt.order = big ? QXDEC_ORDER_BIG : little ? QXDEC_ORDER_LITTLE : QXDEC_ORDER_HOST;
    if (files.empty()) {
        files.push_back("-");
    }
    CatalogSet set;
    if (!catalogs.empty()) {
        set.reset(qxcat_new());
        if (!set) {
            throw std::bad_alloc();
        }
        for (const std::string &c : catalogs) {
            char report[4096];
            if (qxcat_add_file(set.get(), c.c_str(), report, sizeof report) != QXCAT_OK) {
                std::string told = "catalog " + c + ":\n" + report;
                if (!told.empty() && told.back() == '\n') {
                    told.pop_back();  // fail ends the line
                }
                return fail(kProgram, told.c_str());
            }
        }
    }
    Dumper dumper(opt, set.get());
    try {
        for (const std::string &f : files) {
            Bytes b;
            if (f == "-") {
                b = readAll(std::cin, "standard input");
            } else {
                std::ifstream in(f, std::ios::binary);
                if (!in) {
                    throw InputError(f + ": cannot be opened");
                }
                b = readAll(in, f);
            }
            const std::string name = f == "-" ? "standard input" : f;
            dumper.run(opt.hex ? fromHex(b, name) : b, name);
        }
    } catch (const InputError &e) {
        return fail(kProgram, e.what());
    }
    return kExitDone;
}

}  // namespace

int main(int argc, char **argv)
{
    return guardedMain(kProgram, run, argc, argv);
}
