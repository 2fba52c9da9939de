// catalog_check.cpp - QXSimDMCheckCatalog: the kept events held against a
// set of message catalogs, through the same interfaces a test would use
// (the event log of qxsimdm.h, the decoder, libqxcatalog).
#include <new>
#include <string>

#include "c_entry.h"
#include "copy_out.h"
#include "event_walk.h"
#include "logevent.h"
#include "owned.h"
#include "qxcatalog.h"
#include "qxdecode.h"
#include "qxsimdm.h"
#include "results.h"

using qx::kit::copyOut;
using qx::kit::DecodedRequest;
using qx::kit::Rendering;
using qx::kit::statusOfCatalog;
using qx::kit::statusOfDecoder;

int32_t QXSimDMCheckCatalog(const DPDMDE *pDE, const struct qxcat_catalog *set,
                            uint32_t *pDisagree, char *report, size_t reportSize) noexcept
{
    copyOut(report, reportSize, "");
    if (set == nullptr || pDisagree == nullptr || (report == nullptr && reportSize != 0)) {
        return STATUS_BAD_PARAMETER;
    }
    return qx::kit::cEntry(STATUS_NO_MEMORY, STATUS_FAILED, [&] {
        std::string lines;
        uint32_t disagree = 0;
        const int32_t s = qx::kit::simdm::forEachEvent(
            pDE, [&](uint32_t i, const uint8_t *bytes, uint32_t length) {
                const std::string number = "event " + std::to_string(i + 1) + ": ";
                DecodedRequest req;
                qxdec_error err;
                const int32_t d =
                    qxdec_decode_request(bytes, length, QXDEC_ORDER_HOST, 0, req.out(), &err);
                if (d == QXDEC_MALFORMED) {
                    // An odd record (QXSimDMCheckEvents): no message to hold.
                    ++disagree;
                    lines += number + err.message + "\n";
                    return STATUS_OK;
                }
                if (d != QXDEC_OK) {
                    return statusOfDecoder(d, STATUS_FAILED);
                }
                const qxdec_event &ev = req->event;
                Rendering m;
                const int32_t c = qxcat_render(set, ev.msg_id, ev.arg_count, ev.args, m.out());
                if (c != QXCAT_OK) {
                    return statusOfCatalog(c, STATUS_FAILED);  // a failure inside the catalog reader
                }
                if (m->match != QXCAT_MATCH) {
                    ++disagree;
                    lines += number + ev.msg_id + ": " + m->mark + "\n";
                }
                return STATUS_OK;
            });
        if (s != STATUS_OK) {
            return s;  // an unknown entry (STATUS_BAD_PARAMETER), or want of memory
        }
        copyOut(report, reportSize, lines);
        *pDisagree = disagree;
        return STATUS_OK;
    });
}
