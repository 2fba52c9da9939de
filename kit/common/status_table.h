// status_table.h - the library's status codes by name and meaning, for the
// kit's readers of logs and results (kit/README.md).
//
// The rows are generated at configure time from the public header that
// defines the codes (include/qxipcl_common.h, by status_table.cmake), so a
// code's meaning is written once, there.
#ifndef QXIPCL_KIT_COMMON_STATUS_TABLE_H
#define QXIPCL_KIT_COMMON_STATUS_TABLE_H

#include <stdint.h>

#include "qxipcl_common.h"

namespace qx::kit {

struct StatusInfo {
    int32_t code;
    const char *name;     // "STATUS_MSGID_MALFORMED"
    const char *meaning;  // the header's description of the code
};

inline constexpr StatusInfo kStatuses[] = {
#define QX_STATUS_ROW(code, meaning) {code, #code, meaning},
#include "status_table.inc"
#undef QX_STATUS_ROW
};

// The row of a status code, or NULL when it is none of the library's.
inline const StatusInfo *findStatus(int32_t status) noexcept
{
    for (const StatusInfo &s : kStatuses) {
        if (s.code == status) {
            return &s;
        }
    }
    return nullptr;
}

}  // namespace qx::kit

#endif  // QXIPCL_KIT_COMMON_STATUS_TABLE_H
