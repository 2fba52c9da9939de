// logevent.cpp - a log-event request is kept when its framing is the
// library's; the decoder's strict reading is asked for by a test.
#include "logevent.h"

#include <bit>
#include <new>

#include "bytes.h"
#include "formats.h"
#include "owned.h"
#include "qxdecode.h"
#include "qxipcl_common.h"

namespace qx::kit::simdm {

namespace fmt = qx::formats;

int32_t checkLogEvent(const uint8_t *req, uint32_t length, bool bigEndian)
{
    const uint16_t recordLength =
        bigEndian ? qx::loadAs<uint16_t, std::endian::big>(req + fmt::kRequestRecordLengthAt)
                  : qx::loadAs<uint16_t, std::endian::little>(req + fmt::kRequestRecordLengthAt);
    return uint32_t{recordLength} + fmt::kRequestRecordAt == length ? STATUS_OK
                                                                   : STATUS_INVALID_VALUE;
}

std::string oddness(const uint8_t *req, uint32_t length)
{
    DecodedRequest decoded;
    qxdec_error err;
    const int32_t rc = qxdec_decode_request(req, length, QXDEC_ORDER_HOST, 0, decoded.out(), &err);
    if (rc == QXDEC_NO_MEMORY) {
        throw std::bad_alloc();
    }
    return rc == QXDEC_OK ? std::string() : std::string(err.message);
}

}  // namespace qx::kit::simdm
