// json_printer.h - qxipcl-dump's JSON: one object per line and event.
// The kit's conventions: kit/README.md.
#ifndef QXIPCL_KIT_DUMP_JSON_PRINTER_H
#define QXIPCL_KIT_DUMP_JSON_PRINTER_H

#include "event_view.h"
#include "qxdecode.h"

namespace qx::kit::dump {

// Prints the event as one JSON object on a line of standard output:
// Redfish LogEntry names where they mean the same thing, the rest under
// Oem.Qxipcl.
void printJson(const qxdec_event &ev, const Origin &at);

// Prints an argument buffer as one JSON object on a line.
void printArgsJson(const qxdec_args &args);

}  // namespace qx::kit::dump

#endif  // QXIPCL_KIT_DUMP_JSON_PRINTER_H
