// results.h - a kit library's result as a status of the library, for the
// simulated data manager, which speaks the library's dialect
// (kit/README.md).
#ifndef QXIPCL_KIT_COMMON_RESULTS_H
#define QXIPCL_KIT_COMMON_RESULTS_H

#include <stdint.h>

#include "qxcatalog.h"
#include "qxdecode.h"
#include "qxipcl_common.h"

namespace qx::kit {

// STATUS_OK for success, STATUS_NO_MEMORY for want of memory, and failure
// for every other result: what the failure means depends on the caller.
inline int32_t statusOfDecoder(int32_t result, int32_t failure) noexcept
{
    return result == QXDEC_OK ? STATUS_OK : result == QXDEC_NO_MEMORY ? STATUS_NO_MEMORY : failure;
}

inline int32_t statusOfCatalog(int32_t result, int32_t failure) noexcept
{
    return result == QXCAT_OK ? STATUS_OK : result == QXCAT_NO_MEMORY ? STATUS_NO_MEMORY : failure;
}

}  // namespace qx::kit

#endif  // QXIPCL_KIT_COMMON_RESULTS_H
