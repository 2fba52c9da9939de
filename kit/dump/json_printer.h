// json_printer.h - qxipcl-dump's JSON: each event a Redfish LogEntry
// (kit/logentry), one a line, or all of them in one LogEntryCollection.
// The kit's conventions: kit/README.md.
#ifndef QXIPCL_KIT_DUMP_JSON_PRINTER_H
#define QXIPCL_KIT_DUMP_JSON_PRINTER_H

#include <stdint.h>

#include <string>

#include "qxdecode.h"
#include "view.h"

namespace qx::kit::dump {

// Where the LogEntry objects live and how they are written.
struct JsonForm {
    std::string base;        // the entries' collection, for @odata.id
    bool collection = false; // one LogEntryCollection document
};

class JsonPrinter {
public:
    explicit JsonPrinter(const JsonForm &form) : form_(form) {}
    // The event as a LogEntry with Id id: a line of its own, or the
    // collection's next member (the collection's head is written before
    // the first).
    void event(const qx::kit::eventlog::View &view, const std::string &id);
    // An argument buffer: {"MessageArgs": [...], "Oem": {"Qxipcl": {"Size": n}}}.
    void args(const qxdec_args &args);
    // Closes the collection (its count after its members); nothing
    // without --collection.
    void finish();

private:
    void member(const std::string &json);
    JsonForm form_;
    uint64_t members_ = 0;
    bool opened_ = false;
};

// j's text as the builder dumps it, with DEL and the C1 controls (U+0080
// to U+009F) also written as \u escapes, so that no control byte of a
// record reaches a terminal raw.
std::string terminalSafeJson(const std::string &dumped);

}  // namespace qx::kit::dump

#endif  // QXIPCL_KIT_DUMP_JSON_PRINTER_H
