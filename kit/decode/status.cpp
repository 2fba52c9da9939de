// status.cpp - qxdec_status_name, qxdec_status_meaning and qxdec_status_text:
// the library's status codes as its public header describes them
// (the kit's status table, status_table.h).
#include <stdio.h>

#include "qxdecode.h"
#include "status_table.h"

using qx::kit::findStatus;
using qx::kit::StatusInfo;

extern "C" {

const char *qxdec_status_name(int32_t status) noexcept
{
    const StatusInfo *s = findStatus(status);
    return s != nullptr ? s->name : nullptr;
}

const char *qxdec_status_meaning(int32_t status) noexcept
{
    const StatusInfo *s = findStatus(status);
    return s != nullptr ? s->meaning : nullptr;
}

size_t qxdec_status_text(int32_t status, char *buf, size_t size) noexcept
{
    if (buf == nullptr) {
        size = 0;
    }
    const StatusInfo *s = findStatus(status);
    const uint32_t word = static_cast<uint32_t>(status);
    const int n = s != nullptr
                      ? snprintf(buf, size, "%s (0x%X): %s", s->name, word, s->meaning)
                      : snprintf(buf, size, "0x%08X: not a status code of the library", word);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

}  // extern "C"
