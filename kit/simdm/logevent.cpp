// logevent.cpp - a log-event request is kept only when the event-record
// decoder reads it without fault.
#include "logevent.h"

#include "qxdecode.h"

namespace qx::kit::simdm {

int32_t checkLogEvent(const uint8_t *req, uint32_t length)
{
    qxdec_request decoded;
    const int32_t rc = qxdec_decode_request(req, length, QXDEC_ORDER_HOST, 0, &decoded, nullptr);
    qxdec_request_free(&decoded);
    switch (rc) {
    case QXDEC_OK:
        return STATUS_OK;
    case QXDEC_NO_MEMORY:
        return STATUS_NO_MEMORY;
    default:
        return STATUS_INVALID_VALUE;
    }
}

}  // namespace qx::kit::simdm
