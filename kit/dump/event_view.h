// event_view.h - what both printers of qxipcl-dump show of an event: where it came from,
// its reading as a catalog message, its time and its bytes.
// The kit's conventions: kit/README.md.
#ifndef QXIPCL_KIT_DUMP_EVENT_VIEW_H
#define QXIPCL_KIT_DUMP_EVENT_VIEW_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "owned.h"
#include "qxcatalog.h"
#include "qxdecode.h"

namespace qx::kit::dump {

// Where an event came from, for the header lines of both outputs.
struct Origin {
    unsigned id;                       // position among all events printed
    const qxdec_request *request;      // the request around the event, if any
    const qxcat_catalog *catalog;      // --catalog: the messages, or NULL
};

// The event read as a message of the catalogs given, when there are any;
// an event that disagrees with them is still shown, with a mark.
struct AsMessage {
    Rendering rendering;
    const qxcat_rendering &r = *rendering;
    bool have = false;
    // Throws std::bad_alloc when the catalog could not render for want
    // of memory.
    AsMessage(const qxdec_event &ev, const qxcat_catalog *catalog);
    bool known() const { return have && r.match != QXCAT_UNKNOWN_ID; }
};

// The n bytes at p as two hex digits each, sep between them.
std::string hexOf(const uint8_t *p, size_t n, const char *sep);

// "SLEH" or "PrefixedEvent".
const char *formName(const qxdec_event &ev);

}  // namespace qx::kit::dump

#endif  // QXIPCL_KIT_DUMP_EVENT_VIEW_H
