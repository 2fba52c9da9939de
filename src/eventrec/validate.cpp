// validate.cpp - the checks on event fields: numeric codes (agent ID,
// severity, category, TLV tag), strings (printable text, message text,
// message prefix, message ID) and the bounded length they share.
//
// Each check is a pure function of its argument.  A string is scanned in
// one pass, never past its terminator or its length bound.  The character
// classes are those of the calling thread's locale, as the <ctype.h>
// classifiers give them for a byte taken as unsigned char; they are looked
// up once per string (see CharClasses), not by a call per character.
#include <ctype.h>
#include <locale.h>
#include <string.h>

#include "qxipcl_eventrec.h"

namespace {

constexpr uint32_t kMaxAgentID = 0x45;
constexpr uint32_t kMaxSeverity = 3;
constexpr uint32_t kMaxCategory = 6;
constexpr uint32_t kMinTag = 1;
constexpr uint32_t kMaxTag = 7;
constexpr int32_t kMsgIDLetters = 4;
constexpr int32_t kMsgIDDigits = 4;

#if defined(__GLIBC__)
// The class table of the C (POSIX) locale, found on first use: every thread
// in that locale reads this one table.  A locale object made for "C" only
// refers to it, so the object is given back at once.
const unsigned short *g_posixTable = nullptr;

const unsigned short *posixTable() noexcept
{
    const unsigned short *table = __atomic_load_n(&g_posixTable, __ATOMIC_RELAXED);
    if (table == nullptr) {
        locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
        if (c == static_cast<locale_t>(nullptr)) {
            return nullptr;
        }
        table = c->__ctype_b;
        freelocale(c);
        __atomic_store_n(&g_posixTable, table, __ATOMIC_RELAXED);
    }
    return table;
}

// The C library's own classification table of the thread's current locale,
// the one its isprint, isalpha and isdigit read: one entry of class bits
// per byte value.  Taken once per string, so a string is classified with
// one table load per character instead of one call.
class CharClasses {
public:
    CharClasses() noexcept : table_(*__ctype_b_loc()) {}
    // The thread's locale is C (POSIX): printable is exactly 0x20 to 0x7E.
    bool posix() const noexcept { return table_ == posixTable(); }
    bool printable(unsigned char c) const noexcept { return (table_[c] & _ISprint) != 0; }
    bool letter(unsigned char c) const noexcept { return (table_[c] & _ISalpha) != 0; }
    bool digit(unsigned char c) const noexcept { return (table_[c] & _ISdigit) != 0; }
    // A NUL byte is never printable in a real locale, which lets the scan
    // below find the terminator with the printable test alone; a locale
    // that says otherwise takes the scan's careful path throughout.
    bool nulStopsScan() const noexcept { return !printable(0); }

private:
    const unsigned short *table_;
};
#else
// Elsewhere the classifiers themselves, one call per character.
class CharClasses {
public:
    bool printable(unsigned char c) const noexcept { return isprint(c) != 0; }
    bool letter(unsigned char c) const noexcept { return isalpha(c) != 0; }
    bool digit(unsigned char c) const noexcept { return isdigit(c) != 0; }
    bool nulStopsScan() const noexcept { return false; }
    bool posix() const noexcept { return false; }
};
#endif

struct Scan {
    int32_t status;  // STATUS_OK, STATUS_INVALID_VALUE or STATUS_BAD_PARAMETER
    int32_t length;  // characters before the terminator; -1 when over the bound
};

// The rest of the printable check from s[i] on, every character before it
// being printable and not NUL: a byte at a time, the terminator and the
// bound tested apart from the class.  Kept out of line, so that the fast
// scan below keeps nothing alive for it.
__attribute__((noinline)) Scan scanCarefully(const unsigned char *s, int32_t i, int32_t bound,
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

// The rest of the printable check in the C (POSIX) locale, where printable
// is exactly 0x20 to 0x7E, from s[start] on, every character before it
// being printable and not NUL: the C library's bounded search finds the
// terminator, then the characters are tested eight at a time as one 64-bit
// word, read from within the string only.
Scan scanPosix(const char *pStr, int32_t start, int32_t bound) noexcept
{
    const size_t len =
        static_cast<size_t>(start) + strnlen(pStr + start, static_cast<size_t>(bound - start) + 1);
    if (len > static_cast<size_t>(bound)) {
        return {STATUS_INVALID_VALUE, -1};
    }
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    const unsigned char *s = reinterpret_cast<const unsigned char *>(pStr);
    uint64_t bad = 0;
    size_t i = static_cast<size_t>(start);
    for (; i + 8 <= len; i += 8) {
        uint64_t v;
        memcpy(&v, s + i, sizeof v);
        // A byte below 0x20 borrows into its top bit; one above 0x7E
        // carries into it or has it set already.  No byte in range ever
        // borrows or carries, so a set top bit means a byte out of range.
        bad |= ((v - kOnes * 0x20) & ~v) | ((v + kOnes) | v);
    }
    bad &= kHigh;
    for (; i < len; ++i) {
        bad |= s[i] < 0x20 || s[i] > 0x7E;
    }
    return {bad != 0 ? STATUS_BAD_PARAMETER : STATUS_OK, static_cast<int32_t>(len)};
}

// The printable check of a string that is not NULL, in one pass: at most
// bound characters (longer: STATUS_INVALID_VALUE, whatever the characters),
// all printable (else STATUS_BAD_PARAMETER).  Reads at most s[0..bound] and
// nothing past the terminator.
Scan scanPrintable(const char *pStr, int32_t bound, const CharClasses &classes) noexcept
{
    const unsigned char *s = reinterpret_cast<const unsigned char *>(pStr);
    if (!classes.nulStopsScan()) {
        return scanCarefully(s, 0, bound, classes);
    }
    // Fast path: run while the characters are printable, in blocks of
    // kBlock; the first byte that is not (the terminator, or a character to
    // refuse) ends it.  A block never reaches past s[bound].  A string that
    // outlasts the first block in the C locale is handed to the word-wise
    // scan.
    constexpr int32_t kBlock = 16;
    int32_t i = 0;
    for (; i + kBlock <= bound + 1; i += kBlock) {
#if defined(__GNUC__)
#pragma GCC unroll 16
#endif
        for (int32_t k = 0; k < kBlock; ++k) {
            if (!classes.printable(s[i + k])) {
                return scanCarefully(s, i + k, bound, classes);
            }
        }
        if (i == 0 && classes.posix()) {
            return scanPosix(pStr, kBlock, bound);
        }
    }
    for (; i <= bound; ++i) {
        if (!classes.printable(s[i])) {
            return scanCarefully(s, i, bound, classes);
        }
    }
    return {STATUS_INVALID_VALUE, -1};  // bound + 1 printable characters
}

int32_t printableCheck(const char *s) noexcept
{
    return scanPrintable(s, QX_MAX_STRING_CHARS, CharClasses()).status;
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
    // Five characters or more are refused as too long whatever they are,
    // and the scan reads no further than the fifth.
    return scanPrintable(pPrefix, QX_MAX_PREFIX_CHARS, CharClasses()).status;
}

int32_t RVLOGSUPTValidateMessageID(const char *pMsgID) noexcept
{
    if (pMsgID == nullptr) {
        return STATUS_BAD_PARAMETER;
    }
    const CharClasses classes;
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
    while (pos < len && pos < kMsgIDLetters && classes.letter(s[pos])) {
        ++pos;
    }
    if (pos == 0) {
        return STATUS_MSGID_MALFORMED;
    }
    for (int32_t digits = 0; pos < len && digits < kMsgIDDigits; ++digits, ++pos) {
        if (!classes.digit(s[pos])) {
            return STATUS_MSGID_MALFORMED;
        }
    }
    return pos == len ? STATUS_OK : STATUS_MSGID_MALFORMED;
}

}  // extern "C"
