// results.h - a kit library's result as a status of the library, and the
// failure answer of a dispatch table operation's result type, for the
// simulated data manager and the data manager's client, which speak the
// library's dialect (kit/README.md).
#ifndef QXIPCL_KIT_COMMON_RESULTS_H
#define QXIPCL_KIT_COMMON_RESULTS_H

#include <stdint.h>

#include <type_traits>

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

// The failure answer of an operation's result type: nothing, NULL,
// STATUS_FAILED for a status (signed), 0 for a value (unsigned).
template <typename R>
R failure() noexcept
{
    if constexpr (std::is_void_v<R>) {
        return;
    } else if constexpr (std::is_pointer_v<R>) {
        return nullptr;
    } else if constexpr (std::is_signed_v<R>) {
        return STATUS_FAILED;
    } else {
        return 0;
    }
}

// status for a status result (signed), failure<R>() for any other.
template <typename R>
R failure(int32_t status) noexcept
{
    if constexpr (std::is_signed_v<R>) {
        return status;
    } else {
        return failure<R>();
    }
}

}  // namespace qx::kit

#endif  // QXIPCL_KIT_COMMON_RESULTS_H
