// text_printer.h - qxipcl-dump's text for people: one block of lines per
// event, showing its view (kit/eventlog/view.h) as the JSON does.
// The kit's conventions: kit/README.md.
#ifndef QXIPCL_KIT_DUMP_TEXT_PRINTER_H
#define QXIPCL_KIT_DUMP_TEXT_PRINTER_H

#include <string>

#include "qxdecode.h"
#include "view.h"

namespace qx::kit::dump {

// Prints the event with its Id ("event <id>") to standard output.
void printText(const qx::kit::eventlog::View &view, const std::string &id);

// Prints an argument buffer, the id-th thing printed, to standard output.
void printArgsText(const qxdec_args &args, unsigned id);

}  // namespace qx::kit::dump

#endif  // QXIPCL_KIT_DUMP_TEXT_PRINTER_H
