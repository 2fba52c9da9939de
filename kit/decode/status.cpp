// status.cpp - the library's status codes by name and meaning, for
// qxdec_status_name, qxdec_status_meaning and qxdec_status_text.
#include <stdio.h>

#include "qxdecode.h"

namespace {

struct StatusInfo {
    int32_t code;
    const char *name;
    const char *meaning;
};

// Every status code of the library, by the name its header gives it.
#define QXDEC_STATUS(code, meaning) {code, #code, meaning}
constexpr StatusInfo kStatuses[] = {
    QXDEC_STATUS(STATUS_OK, "success"),
    QXDEC_STATUS(STATUS_FAILED,
                 "no current entry, no event-log object, the XML escaper failed, or the object "
                 "is not a probe"),
    QXDEC_STATUS(STATUS_BUFFER_TOO_SMALL, "the item, text or object does not fit the size given"),
    QXDEC_STATUS(STATUS_NOT_ATTACHED, "no DPDMDE bound"),
    QXDEC_STATUS(STATUS_NOT_FOUND, "no such string"),
    QXDEC_STATUS(STATUS_EMPTY_RESULT, "the converted string is empty"),
    QXDEC_STATUS(STATUS_BAD_PARAMETER,
                 "a needed pointer is NULL, a character is not printable, or a MAC text has odd "
                 "length"),
    QXDEC_STATUS(STATUS_NO_MEMORY, "an allocation failed"),
    QXDEC_STATUS(STATUS_INVALID_VALUE, "a number out of range or a string over its length limit"),
    QXDEC_STATUS(STATUS_NO_ARGS, "a message-argument count of 0 or less"),
    QXDEC_STATUS(STATUS_TLV_LIST_FULL, "the item does not fit into the TLVList"),
    QXDEC_STATUS(STATUS_TAG_NOT_FOUND, "no item with that tag"),
    QXDEC_STATUS(STATUS_ARG_TOO_LONG, "a message argument over 255 characters"),
    QXDEC_STATUS(STATUS_ARGS_BUFFER_TOO_SMALL, "the message arguments do not fit the buffer"),
    QXDEC_STATUS(STATUS_INVALID_CATEGORY, "category above 6"),
    QXDEC_STATUS(STATUS_INVALID_SEVERITY, "severity above 3"),
    QXDEC_STATUS(STATUS_MSGID_TOO_LONG, "message ID over 8 characters"),
    QXDEC_STATUS(STATUS_MSGID_MALFORMED, "message ID not letters followed by digits"),
    QXDEC_STATUS(STATUS_BAD_FORMAT_SPEC, "an unsupported conversion in a printf-style format"),
};
#undef QXDEC_STATUS

const StatusInfo *findStatus(int32_t status) noexcept
{
    for (const StatusInfo &s : kStatuses) {
        if (s.code == status) {
            return &s;
        }
    }
    return nullptr;
}

}  // namespace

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
