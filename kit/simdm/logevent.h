// logevent.h - whether a log-event request carries a well-formed event
// record, as the event-record decoder reads it.
#ifndef QXSIMDM_LOGEVENT_H
#define QXSIMDM_LOGEVENT_H

#include <cstdint>

namespace qxsim {

// req: length bytes of a log-event request in host byte order (12 bytes of
// header, then the SLEH).  True when the record decodes without error and
// its length field accounts for exactly the bytes behind the header.
bool logEventAcceptable(const uint8_t *req, uint32_t length);

}  // namespace qxsim

#endif  // QXSIMDM_LOGEVENT_H
