// printf_submit.cpp - event submission with printf-style substitution
// values.
//
// The format only says how many variable arguments to take and how to turn
// each into text; its literal characters never reach the event.  The
// conversions are exactly %d, %u, %x and %s, at most five of them, with no
// flags, widths, precisions or length modifiers.  The texts are packed into
// a message-argument buffer that travels as a tag-6 item of the event's TLV
// list.  Everything but a TLV list created for the call lives in this
// call's frame.
//
// Only what a conversion writes is ever read: text i is read only once
// conversion i has filled and terminated it, and only the first count
// pointers are handed on.  So the texts are not cleared beforehand (that
// would be a 1280-byte pass nothing can observe); the pointers are.
#include <stdarg.h>
#include <stdio.h>

#include "qxipcl_client.h"

namespace {

constexpr int32_t kMaxConversions = 5;
constexpr size_t kSubstitutionSize = 256;  // 255 characters and a terminator
constexpr uint32_t kMsgArgsSize = 512;

struct Substitutions {
    char text[kMaxConversions][kSubstitutionSize];  // written by the conversions only
    char *args[kMaxConversions];  // args[i] is text[i], or NULL for a NULL %s
    int32_t count;
};

// Makes one conversion into the next text, taking its variable argument
// from ap.  Returns false for a character that is not a conversion.
bool convert(char conversion, va_list &ap, Substitutions *pSubst) noexcept
{
    char *pText = pSubst->text[pSubst->count];
    char *pArg = pText;
    switch (conversion) {
    case 'd':
        snprintf(pText, kSubstitutionSize, "%d", va_arg(ap, int32_t));
        break;
    case 'u':
        snprintf(pText, kSubstitutionSize, "%u", va_arg(ap, uint32_t));
        break;
    case 'x':
        snprintf(pText, kSubstitutionSize, "%x", va_arg(ap, uint32_t));
        break;
    case 's': {
        const char *pStr = va_arg(ap, const char *);
        if (pStr == nullptr) {
            pArg = nullptr;  // an absent value, packed as a single space
        } else {
            snprintf(pText, kSubstitutionSize, "%s", pStr);
        }
        break;
    }
    default:
        return false;
    }
    pSubst->args[pSubst->count++] = pArg;
    return true;
}

// Scans the format until its end or the fifth conversion, whichever comes
// first: nothing after the fifth conversion is looked at.  A '%' at the
// very end is ignored.
int32_t scanFormat(const char *pFormat, va_list &ap, Substitutions *pSubst) noexcept
{
    for (const char *p = pFormat; *p != '\0' && pSubst->count < kMaxConversions; ++p) {
        if (*p != '%') {
            continue;
        }
        if (p[1] == '\0') {
            break;
        }
        ++p;
        if (!convert(*p, ap, pSubst)) {
            return STATUS_BAD_FORMAT_SPEC;
        }
    }
    return STATUS_OK;
}

// Packs the texts, appends them as a tag-6 item to the caller's list or to
// a list made for this call, and submits.  A list made here is released on
// every path after its creation; the caller's list keeps the item.
int32_t submitWithArgs(const char *pMsgID, const char *pMsgText, TLVList *pList,
                       const Substitutions &subst) noexcept
{
    uint8_t msgArgs[kMsgArgsSize];
    uint32_t size = kMsgArgsSize;
    int32_t rc = RVLOGSUPTBuildMsgArgsBuffer(subst.args, subst.count, msgArgs, &size);
    if (rc != STATUS_OK) {
        return rc;
    }
    TLVList *pOwned = nullptr;
    if (pList == nullptr) {
        rc = RVLOGSUPTCreateTLVList(&pOwned);
        if (rc != STATUS_OK) {
            return rc;
        }
        pList = pOwned;
    }
    // size is at most kMsgArgsSize, so it fits the item's 16-bit length.
    rc = RVLOGSUPTAddTLVToList(QX_TAG_MSG_ARGS, static_cast<uint16_t>(size), msgArgs, pList);
    if (rc == STATUS_OK) {
        rc = QXIPCLSubmitEvent(pMsgID, pMsgText, pList);
    }
    if (pOwned != nullptr) {
        RVLOGSUPTFreeTLVList(pOwned);
    }
    return rc;
}

}  // namespace

extern "C" {

int32_t QXIPCLSubmitEventPrintfStyle(const char *pMsgID, const char *pMsgText, TLVList *pList,
                                     const char *pFormat, ...) noexcept
{
    if (pFormat == nullptr) {
        return QXIPCLSubmitEvent(pMsgID, pMsgText, pList);
    }
    Substitutions subst;  // the texts are left as they are (see above)
    for (char *&pArg : subst.args) {
        pArg = nullptr;
    }
    subst.count = 0;
    va_list ap;
    va_start(ap, pFormat);
    const int32_t rc = scanFormat(pFormat, ap, &subst);
    va_end(ap);
    if (rc != STATUS_OK) {
        return rc;
    }
    if (subst.count == 0) {
        return QXIPCLSubmitEvent(pMsgID, pMsgText, pList);
    }
    return submitWithArgs(pMsgID, pMsgText, pList, subst);
}

}  // extern "C"
