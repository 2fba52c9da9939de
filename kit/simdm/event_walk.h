// event_walk.h - the kept events of an instance, one by one, through the
// control interface of qxsimdm.h, for the checks that read them all.
// The kit's conventions: kit/README.md.
#ifndef QXIPCL_KIT_SIMDM_EVENT_WALK_H
#define QXIPCL_KIT_SIMDM_EVENT_WALK_H

#include <cstdint>
#include <vector>

#include "qxsimdm.h"

namespace qx::kit::simdm {

// Calls fn(index, bytes, length) for each kept event in order while it
// returns STATUS_OK.  Returns STATUS_OK after the last one, fn's first
// other result, or STATUS_BAD_PARAMETER for an unknown entry.  Throws
// std::bad_alloc when memory is short.
template <typename Fn>
int32_t forEachEvent(const DPDMDE *pDE, Fn &&fn)
{
    std::vector<uint8_t> buf(512);
    for (uint32_t i = 0;; ++i) {
        uint32_t length = 0;
        int32_t s = QXSimDMGetEvent(pDE, i, buf.data(), static_cast<uint32_t>(buf.size()), &length);
        if (s == STATUS_BUFFER_TOO_SMALL) {
            buf.resize(length);
            s = QXSimDMGetEvent(pDE, i, buf.data(), length, &length);
        }
        if (s == STATUS_NOT_FOUND) {
            return STATUS_OK;
        }
        if (s == STATUS_OK) {
            s = fn(i, buf.data(), length);
        }
        if (s != STATUS_OK) {
            return s;
        }
    }
}

}  // namespace qx::kit::simdm

#endif  // QXIPCL_KIT_SIMDM_EVENT_WALK_H
