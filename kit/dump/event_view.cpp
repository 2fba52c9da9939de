// event_view.cpp - what both printers show of an event (event_view.h).
#include "event_view.h"

#include <stdio.h>

#include <new>

namespace qx::kit::dump {

// Reads an event through the catalog and formats its bytes and form for the printers. Without a
// catalog, or on a result other than QXCAT_OK, have stays false and so does known(); only lack of
// memory throws.
AsMessage::AsMessage(const qxdec_event &ev, const qxcat_catalog *catalog)
{
    if (catalog == nullptr) {
        return;
    }
    const int32_t rc = qxcat_render(catalog, ev.msg_id, ev.arg_count, ev.args, rendering.out());
    if (rc == QXCAT_NO_MEMORY) {
        throw std::bad_alloc();
    }
    have = rc == QXCAT_OK;
}

std::string hexOf(const uint8_t *p, size_t n, const char *sep)
{
    std::string out;
    // Two digits and the closing zero fit.
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        snprintf(b, sizeof b, "%02x", p[i]);
        if (i != 0) {
            out += sep;
        }
        out += b;
    }
    return out;
}

const char *formName(const qxdec_event &ev)
{
    return ev.form == QXDEC_FORM_PREFIXED ? "PrefixedEvent" : "SLEH";
}

}  // namespace qx::kit::dump
