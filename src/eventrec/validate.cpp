// validate.cpp - the checks on event fields: numeric codes (agent ID,
// severity, category, TLV tag), strings (printable text, message text,
// message prefix, message ID) and the bounded length they share.
//
// Each check is a pure function of its argument.  The string checks are
// those of checks.h, shared with the event builder; the parts kept out of
// line (the byte-at-a-time scan of the careful path, the step-by-step
// message-ID check of IDs the common path does not accept) are here.
#include <ctype.h>
#include <locale.h>
#include <string.h>

#include "eventrec/checks.h"
#include "qxipcl_eventrec.h"

namespace qx::eventrec {

#if defined(__GLIBC__)
const unsigned short *g_posixClassTable = nullptr;

// A locale object made for "C" only refers to the C locale's table, so the
// object is given back at once.
const unsigned short *findPosixClassTable() noexcept
{
    locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (c == static_cast<locale_t>(nullptr)) {
        return nullptr;
    }
    const unsigned short *table = c->__ctype_b;
    freelocale(c);
    __atomic_store_n(&g_posixClassTable, table, __ATOMIC_RELAXED);
    return table;
}
#endif

Scan scanEachByte(const unsigned char *s, int32_t i, int32_t bound,
                  const CharClasses &classes) noexcept
{
    for (bool printable = true;; ++i) {
        const unsigned char c = s[i];
        if (c == '\0') {
            return {printable ? STATUS_OK : STATUS_BAD_PARAMETER, i};
        }
        if (i == bound) {
            return {STATUS_INVALID_VALUE, -1};
        }
        printable = printable && classes.printable(c);
    }
}

int32_t checkMessageIDSteps(const char *pMsgID, uint32_t *pLength) noexcept
{
    const CharClasses classes;
    constexpr int32_t kLetters = 4;
    constexpr int32_t kDigits = 4;
    const Scan scan = scanPrintable(pMsgID, QX_MAX_STRING_CHARS, classes);
    if (scan.status != STATUS_OK) {
        return scan.status;
    }
    const int32_t len = scan.length;
    if (len > QX_MAX_MSGID_CHARS) {
        return STATUS_MSGID_TOO_LONG;
    }
    const unsigned char *s = reinterpret_cast<const unsigned char *>(pMsgID);
    int32_t pos = 0;
    while (pos < len && pos < kLetters && classes.letter(s[pos])) {
        ++pos;
    }
    if (pos == 0) {
        return STATUS_MSGID_MALFORMED;
    }
    for (int32_t digits = 0; pos < len && digits < kDigits; ++digits, ++pos) {
        if (!classes.digit(s[pos])) {
            return STATUS_MSGID_MALFORMED;
        }
    }
    if (pos != len) {
        return STATUS_MSGID_MALFORMED;
    }
    if (pLength != nullptr) {
        *pLength = static_cast<uint32_t>(len);
    }
    return STATUS_OK;
}

}  // namespace qx::eventrec

namespace {

constexpr uint32_t kMaxAgentID = 0x45;
constexpr uint32_t kMaxSeverity = 3;
constexpr uint32_t kMaxCategory = 6;
constexpr uint32_t kMinTag = 1;
constexpr uint32_t kMaxTag = 7;

using qx::eventrec::CharClasses;
using qx::eventrec::scanPrintable;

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
    return scanPrintable(pStr, QX_MAX_STRING_CHARS, CharClasses()).status;
}

int32_t RVLOGSUPTValidateMessage(const char *pMsg) noexcept
{
    // An event may be built without a text.
    if (pMsg == nullptr) {
        return STATUS_OK;
    }
    return scanPrintable(pMsg, QX_MAX_STRING_CHARS, CharClasses()).status;
}

int32_t RVLOGSUPTValidateMessagePrefix(const char *pPrefix) noexcept
{
    if (pPrefix == nullptr) {
        return STATUS_BAD_PARAMETER;
    }
    // Five characters or more are refused as too long whatever they are,
    // and the scan reads no further than the fifth.
    return scanPrintable(pPrefix, QX_MAX_PREFIX_CHARS, CharClasses()).status;
}

int32_t RVLOGSUPTValidateMessageID(const char *pMsgID) noexcept
{
    if (pMsgID == nullptr) {
        return STATUS_BAD_PARAMETER;
    }
    return qx::eventrec::checkMessageID(pMsgID, nullptr);
}

}  // extern "C"
