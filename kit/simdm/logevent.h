// logevent.h - the check of a log-event request before the event log
// keeps it, and the strict reading a test asks for afterwards.
// The kit's conventions: kit/README.md.
#ifndef QXIPCL_KIT_SIMDM_LOGEVENT_H
#define QXIPCL_KIT_SIMDM_LOGEVENT_H

#include <cstdint>
#include <string>

namespace qx::kit::simdm {

// req: length bytes of a log-event request (12 bytes of head, then the
// SLEH), its words big-endian or little-endian; the caller has seen to
// it that length lies within 32 to 512 (formats.h).  The event log keeps every
// request the library can build, so only what the library itself fixes is
// checked: the SLEH's length field plus 12 is the length given.  What a
// caller's TLV list put into the record (a tag-3 item without its NUL, a
// tag-6 item without its closing NUL, counts that do not add up) is no
// reason to refuse it; oddness() tells.  STATUS_OK, or STATUS_INVALID_VALUE.
int32_t checkLogEvent(const uint8_t *req, uint32_t length, bool bigEndian);

// What the event-record decoder finds wrong with a kept request in host
// byte order: "" when it reads it without fault, else its sentence
// ("item 1 at offset 32: ...").  Throws std::bad_alloc when memory is short.
std::string oddness(const uint8_t *req, uint32_t length);

}  // namespace qx::kit::simdm

#endif  // QXIPCL_KIT_SIMDM_LOGEVENT_H
