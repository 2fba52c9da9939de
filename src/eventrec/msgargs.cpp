// msgargs.cpp - the message-argument buffer: argument strings escaped,
// checked and packed back to back, each with its terminator, closed by
// one more NUL.
//
//   "a" NUL " " NUL "b" "c" NUL NUL     for the arguments "a", NULL, "bc"
//
// No argument is stored empty (NULL and empty ones become a single
// space), so the buffer ends at its first empty string.  Each argument's
// text lives in one block from the support library, released before the
// next argument is looked at: at most one block is held at any time.
#include <string.h>

#include "qxipcl_eventrec.h"
#include "qxsupt.h"

namespace {

constexpr uint32_t kEscapeXML = 1;
// The stand-in text is kept in a block of its own, like an escaped copy,
// so that every text is released the same way.
constexpr uint32_t kSpaceBlockSize = 4;
constexpr uint8_t kSpaceBlock[kSpaceBlockSize] = {0x20, 0x00, 0x00, 0x00};
constexpr uint32_t kSpaceBytes = 2;  // the space and its terminator

// The text to store for one argument, in a block the caller releases with
// SMFreeMem, and its size with the terminator.
int32_t argumentText(const char *pArg, char **ppText, uint32_t *pBytes) noexcept
{
    if (pArg != nullptr) {
        int32_t len = RVLOGSUPTStrlen(pArg, QX_MAX_STRING_CHARS);
        if (len < 0) {
            return STATUS_ARG_TOO_LONG;
        }
        uint32_t size = static_cast<uint32_t>(len) + 1;
        char *escaped = SMXGEscapeXMLUTF8Str(pArg, &size, kEscapeXML);
        if (escaped == nullptr) {
            return STATUS_FAILED;
        }
        if (size != 0) {
            *ppText = escaped;
            *pBytes = size + 1;
            return STATUS_OK;
        }
        SMFreeMem(escaped);
    }
    void *space = SMAllocMem(kSpaceBlockSize);
    if (space == nullptr) {
        return STATUS_NO_MEMORY;
    }
    memcpy(space, kSpaceBlock, kSpaceBlockSize);
    *ppText = static_cast<char *>(space);
    *pBytes = kSpaceBytes;
    return STATUS_OK;
}

}  // namespace

extern "C" {

int32_t RVLOGSUPTBuildMsgArgsBuffer(char *const ppArgs[], int32_t argCount, uint8_t *pBuffer,
                                    uint32_t *pSize) noexcept
{
    if (argCount <= 0) {
        return STATUS_NO_ARGS;
    }
    if (ppArgs == nullptr || pBuffer == nullptr || pSize == nullptr) {
        return STATUS_BAD_PARAMETER;
    }
    uint32_t written = 0;
    for (int32_t i = 0; i < argCount; ++i) {
        char *text = nullptr;
        uint32_t bytes = 0;
        int32_t status = argumentText(ppArgs[i], &text, &bytes);
        if (status != STATUS_OK) {
            return status;
        }
        status = RVLOGSUPTValidateAsciiString(text);
        if (status == STATUS_OK) {
            // Strictly more than the text: one byte must stay free after
            // it, so the closing NUL always fits.
            uint32_t remaining = *pSize;
            if (remaining <= bytes) {
                status = STATUS_ARGS_BUFFER_TOO_SMALL;
            } else {
                memcpy(pBuffer + written, text, bytes);
                written += bytes;
                *pSize = remaining - bytes;
            }
        }
        SMFreeMem(text);
        if (status != STATUS_OK) {
            return status;
        }
    }
    pBuffer[written] = 0;
    *pSize = written + 1;
    return STATUS_OK;
}

}  // extern "C"
