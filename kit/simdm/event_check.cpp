// event_check.cpp - what a test reads of the kept events without a decoder
// of its own: QXSimDMGetEventMessage, and QXSimDMCheckEvents, the records
// the strict reading of qxdecode.h finds odd.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "c_entry.h"
#include "copy_out.h"
#include "event_walk.h"
#include "logevent.h"
#include "qxdecode.h"
#include "qxsimdm.h"
#include "results.h"

extern "C" {

namespace {

// Fetches one kept request, decodes it, and hands the caller a view onto the decoded copy, which
// stays allocated until QXSimDMFreeMessage.
int32_t getEventMessage(const DPDMDE *pDE, uint32_t index, QXSimDMMessage *pMsg)
{
    // The message is cleared before anything can fail, so after any later error its storage_ is
    // null and freeing it does nothing.
    if (pMsg == nullptr) {
        return STATUS_BAD_PARAMETER;
    }
    *pMsg = QXSimDMMessage{};
    uint8_t buf[512];  // no request kept is longer
    uint32_t length = 0;
    const int32_t s = QXSimDMGetEvent(pDE, index, buf, sizeof buf, &length);
    if (s != STATUS_OK) {
        return s;
    }
    auto *req = static_cast<qxdec_request *>(std::calloc(1, sizeof(qxdec_request)));
    if (req == nullptr) {
        return STATUS_NO_MEMORY;
    }
    const int32_t d = qxdec_decode_request(buf, length, QXDEC_ORDER_HOST, 0, req, nullptr);
    if (d != QXDEC_OK) {
        std::free(req);
        return qx::kit::statusOfDecoder(d, STATUS_INVALID_VALUE);
    }
    static_assert(sizeof pMsg->msgID == sizeof req->event.msg_id);
    std::memcpy(pMsg->msgID, req->event.msg_id, sizeof pMsg->msgID);
    pMsg->argCount = req->event.arg_count;
    // text and args are pointers into what req holds, not copies, so req has to outlive the
    // message; storage_ carries it to the free call.
    pMsg->text = req->event.text;
    pMsg->args = req->event.args;
    pMsg->storage_ = req;
    return STATUS_OK;
}

}  // namespace

int32_t QXSimDMGetEventMessage(const DPDMDE *pDE, uint32_t index, QXSimDMMessage *pMsg) noexcept
{
    return qx::kit::cEntry(STATUS_NO_MEMORY, STATUS_FAILED,
                           [=] { return getEventMessage(pDE, index, pMsg); });
}

// Accepts null and cleared messages. The final reset makes a second call on the same message
// harmless, but a struct copy shares the storage, so free only one of them.
void QXSimDMFreeMessage(QXSimDMMessage *pMsg) noexcept
{
    qx::kit::cEntryVoid([pMsg] {
        if (pMsg == nullptr) {
            return;
        }
        auto *req = static_cast<qxdec_request *>(pMsg->storage_);
        if (req != nullptr) {
            qxdec_request_free(req);
            std::free(req);
        }
        *pMsg = QXSimDMMessage{};
    });
}

int32_t QXSimDMCheckEvents(const DPDMDE *pDE, uint32_t *pOdd, char *report,
                           size_t reportSize) noexcept
{
    // Emptied before the argument checks, so a refused call does not leave an earlier report in
    // place.
    qx::kit::copyOut(report, reportSize, "");
    if (pOdd == nullptr || (report == nullptr && reportSize != 0)) {
        return STATUS_BAD_PARAMETER;
    }
    return qx::kit::cEntry(STATUS_NO_MEMORY, STATUS_FAILED, [&] {
        std::string lines;
        uint32_t odd = 0;
        const int32_t s = qx::kit::simdm::forEachEvent(
            pDE, [&](uint32_t i, const uint8_t *bytes, uint32_t length) {
                const std::string what = qx::kit::simdm::oddness(bytes, length);
                if (!what.empty()) {
                    ++odd;
                    // Indexes count from 0 but the report counts from 1: odd events at indexes 0
                    // and 2 give "event 1: ..." and "event 3: ...", with odd at 2.
                    lines += "event " + std::to_string(i + 1) + ": " + what + "\n";
                }
                // An odd event does not end the walk; another status here would stop forEachEvent
                // early.
                return STATUS_OK;
            });
        // A failed walk leaves *pOdd untouched and drops the lines gathered so far.
        if (s != STATUS_OK) {
            return s;
        }
        qx::kit::copyOut(report, reportSize, lines);
        *pOdd = odd;
        return STATUS_OK;
    });
}

}  // extern "C"
