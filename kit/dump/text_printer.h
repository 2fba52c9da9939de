// text_printer.h - qxipcl-dump's text for people: one block of lines per event.
// The kit's conventions: kit/README.md.
#ifndef QXIPCL_KIT_DUMP_TEXT_PRINTER_H
#define QXIPCL_KIT_DUMP_TEXT_PRINTER_H

#include "event_view.h"
#include "qxdecode.h"

namespace qx::kit::dump {

// Prints the event to standard output.
void printText(const qxdec_event &ev, const Origin &at);

// Prints an argument buffer, the id-th thing printed, to standard output.
void printArgsText(const qxdec_args &args, unsigned id);

}  // namespace qx::kit::dump

#endif  // QXIPCL_KIT_DUMP_TEXT_PRINTER_H
