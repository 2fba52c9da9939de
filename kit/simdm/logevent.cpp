// logevent.cpp - a log-event request is kept only when the event-record
// decoder reads it without fault.
#include "logevent.h"

#include "owned.h"
#include "qxdecode.h"
#include "results.h"

namespace qx::kit::simdm {

int32_t checkLogEvent(const uint8_t *req, uint32_t length)
{
    DecodedRequest decoded;
    return statusOfDecoder(
        qxdec_decode_request(req, length, QXDEC_ORDER_HOST, 0, decoded.out(), nullptr),
        STATUS_INVALID_VALUE);
}

}  // namespace qx::kit::simdm
