// logevent.h - the check of a log-event request before the event log
// keeps it.
// The kit's conventions: kit/README.md.
#ifndef QXIPCL_KIT_SIMDM_LOGEVENT_H
#define QXIPCL_KIT_SIMDM_LOGEVENT_H

#include <cstdint>

namespace qx::kit::simdm {

// req: length bytes of a log-event request in host byte order (12 bytes of
// head, then the SLEH).  STATUS_OK when the event-record decoder reads it
// as exactly one well-formed request, STATUS_INVALID_VALUE when it finds
// the request malformed, STATUS_NO_MEMORY when it could not work.
int32_t checkLogEvent(const uint8_t *req, uint32_t length);

}  // namespace qx::kit::simdm

#endif  // QXIPCL_KIT_SIMDM_LOGEVENT_H
