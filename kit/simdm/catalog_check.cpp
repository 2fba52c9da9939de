// catalog_check.cpp - QXSimDMCheckCatalog: the accepted events held
// against a set of message catalogs, through the same interfaces a test
// would use (the event log of qxsimdm.h, the decoder, libqxcatalog).
#include <new>
#include <string>
#include <vector>

#include "copy_out.h"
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
    try {
        std::string lines;
        uint32_t disagree = 0;
        std::vector<uint8_t> buf(512);
        for (uint32_t i = 0;; ++i) {
            uint32_t length = 0;
            int32_t s = QXSimDMGetEvent(pDE, i, buf.data(), static_cast<uint32_t>(buf.size()),
                                        &length);
            if (s == STATUS_BUFFER_TOO_SMALL) {
                buf.resize(length);
                s = QXSimDMGetEvent(pDE, i, buf.data(), length, &length);
            }
            if (s == STATUS_NOT_FOUND) {
                break;
            }
            if (s != STATUS_OK) {
                return s;  // an unknown entry (STATUS_BAD_PARAMETER)
            }
            // Accepted requests are those the decoder read without fault.
            DecodedRequest req;
            const int32_t d = qxdec_decode_request(buf.data(), length, QXDEC_ORDER_HOST, 0,
                                                   req.out(), nullptr);
            if (d != QXDEC_OK) {
                return statusOfDecoder(d, STATUS_FAILED);
            }
            const qxdec_event &ev = req->event;
            Rendering m;
            const int32_t c = qxcat_render(set, ev.msg_id, ev.arg_count, ev.args, m.out());
            if (c != QXCAT_OK) {
                return statusOfCatalog(c, STATUS_BAD_PARAMETER);
            }
            if (m->match != QXCAT_MATCH) {
                ++disagree;
                lines += "event " + std::to_string(i + 1) + ": " + ev.msg_id + ": " + m->mark +
                         "\n";
            }
        }
        copyOut(report, reportSize, lines);
        *pDisagree = disagree;
        return STATUS_OK;
    } catch (const std::bad_alloc &) {
        return STATUS_NO_MEMORY;
    }
}
