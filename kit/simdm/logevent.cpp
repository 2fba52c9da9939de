// logevent.cpp - the check of a log-event request's record.
#include "logevent.h"

#include "bytes.h"

namespace qxsim {

bool logEventAcceptable(const uint8_t *req, uint32_t length)
{
    if (length < 32) {
        return false;
    }
    const uint8_t *s = req + 12;
    const uint32_t n = length - 12;
    if (qx::load<uint16_t>(s + 8) != n) {
        return false;
    }
    uint32_t off = 20;
    const unsigned items = s[10];
    for (unsigned i = 0; i < items; ++i) {
        if (n - off < 3) {
            return false;
        }
        const uint32_t len = qx::load<uint16_t>(s + off + 1);
        if (len > n - off - 3) {
            return false;
        }
        off += 3 + len;
    }
    return off == n;
}

}  // namespace qxsim
