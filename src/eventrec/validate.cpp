// validate.cpp - the checks on event fields: numeric codes (agent ID,
// severity, category, TLV tag), strings (printable text, message text,
// message prefix, message ID) and the bounded length they share.
//
// Each check is a pure function of its argument.  Strings are read one
// byte at a time and never past their terminator or the length bound, and
// each byte goes to the <ctype.h> classifiers as an unsigned char, so the
// caller's locale decides what is printable, a letter or a digit.
#include <ctype.h>

#include "qxipcl_eventrec.h"

namespace {

constexpr uint32_t kMaxAgentID = 0x45;
constexpr uint32_t kMaxSeverity = 3;
constexpr uint32_t kMaxCategory = 6;
constexpr uint32_t kMinTag = 1;
constexpr uint32_t kMaxTag = 7;
constexpr int32_t kMsgIDLetters = 4;
constexpr int32_t kMsgIDDigits = 4;

unsigned char byteAt(const char *s, int32_t i) noexcept
{
    return static_cast<unsigned char>(s[i]);
}

// The first len bytes of s are all printable.
bool allPrintable(const char *s, int32_t len) noexcept
{
    for (int32_t i = 0; i < len; ++i) {
        if (isprint(byteAt(s, i)) == 0) {
            return false;
        }
    }
    return true;
}

// The printable check on a string that is not NULL: at most
// QX_MAX_STRING_CHARS characters, all printable.  The length is tested
// first, so a long string is refused as long whatever it holds.
int32_t printableCheck(const char *s) noexcept
{
    int32_t len = RVLOGSUPTStrlen(s, QX_MAX_STRING_CHARS);
    if (len < 0) {
        return STATUS_INVALID_VALUE;
    }
    return allPrintable(s, len) ? STATUS_OK : STATUS_BAD_PARAMETER;
}

}  // namespace

extern "C" {

int32_t RVLOGSUPTValidateAgentID(uint32_t agentID) noexcept
{
    return agentID >= 1 && agentID <= kMaxAgentID ? STATUS_OK : STATUS_INVALID_VALUE;
}

int32_t RVLOGSUPTValidateSeverity(uint32_t severity) noexcept
{
    return severity <= kMaxSeverity ? STATUS_OK : STATUS_INVALID_SEVERITY;
}

int32_t RVLOGSUPTValidateCategory(uint32_t category) noexcept
{
    return category <= kMaxCategory ? STATUS_OK : STATUS_INVALID_CATEGORY;
}

int32_t RVLOGSUPTValidateTagValue(uint32_t tag) noexcept
{
    return tag >= kMinTag && tag <= kMaxTag ? STATUS_OK : STATUS_INVALID_VALUE;
}

int32_t RVLOGSUPTStrlen(const char *pStr, int32_t bound) noexcept
{
    if (pStr == nullptr || bound < 0) {
        return -1;
    }
    // Counting up to bound inclusive, stopping there: bound + 1 could
    // overflow for a bound of INT32_MAX.
    for (int32_t i = 0;; ++i) {
        if (pStr[i] == '\0') {
            return i;
        }
        if (i == bound) {
            return -1;
        }
    }
}

int32_t RVLOGSUPTValidateAsciiString(const char *pStr) noexcept
{
    if (pStr == nullptr) {
        return STATUS_BAD_PARAMETER;
    }
    return printableCheck(pStr);
}

int32_t RVLOGSUPTValidateMessage(const char *pMsg) noexcept
{
    // An event may be built without a text.
    if (pMsg == nullptr) {
        return STATUS_OK;
    }
    return printableCheck(pMsg);
}

int32_t RVLOGSUPTValidateMessagePrefix(const char *pPrefix) noexcept
{
    if (pPrefix == nullptr) {
        return STATUS_BAD_PARAMETER;
    }
    if (RVLOGSUPTStrlen(pPrefix, QX_MAX_PREFIX_CHARS) < 0) {
        return STATUS_INVALID_VALUE;
    }
    return printableCheck(pPrefix);
}

int32_t RVLOGSUPTValidateMessageID(const char *pMsgID) noexcept
{
    int32_t status = RVLOGSUPTValidateAsciiString(pMsgID);
    if (status != STATUS_OK) {
        return status;
    }
    int32_t len = RVLOGSUPTStrlen(pMsgID, QX_MAX_MSGID_CHARS);
    if (len < 0) {
        return STATUS_MSGID_TOO_LONG;
    }
    int32_t pos = 0;
    while (pos < len && pos < kMsgIDLetters && isalpha(byteAt(pMsgID, pos)) != 0) {
        ++pos;
    }
    if (pos == 0) {
        return STATUS_MSGID_MALFORMED;
    }
    for (int32_t digits = 0; pos < len && digits < kMsgIDDigits; ++digits, ++pos) {
        if (isdigit(byteAt(pMsgID, pos)) == 0) {
            return STATUS_MSGID_MALFORMED;
        }
    }
    return pos == len ? STATUS_OK : STATUS_MSGID_MALFORMED;
}

}  // extern "C"
