// checks.h - the message-ID and printable-string checks, inline, shared by
// the exported validators (validate.cpp) and the event builder
// (records.cpp), which takes the lengths they measure instead of measuring
// the strings again.
//
// Character classes are those of the calling thread's locale, as the
// <ctype.h> classifiers give them for a byte taken as unsigned char; with
// the GNU C library they are read from its class table of the thread's
// locale (the table isprint, isalpha and isdigit read), looked up once per
// string.  No check reads past a string's terminator or its length bound.
#ifndef QXIPCL_SRC_EVENTREC_CHECKS_H
#define QXIPCL_SRC_EVENTREC_CHECKS_H

#include <ctype.h>
#include <locale.h>
#include <stdint.h>
#include <string.h>

#include "qxipcl_eventrec.h"

namespace qx::eventrec {

struct Scan {
    int32_t status;  // STATUS_OK, STATUS_INVALID_VALUE or STATUS_BAD_PARAMETER
    int32_t length;  // characters before the terminator; -1 when over the bound
};

#if defined(__GLIBC__)
// The class table of the C (POSIX) locale: every thread in that locale
// reads this one table.  Found on first use by findPosixClassTable
// (validate.cpp), kept in g_posixClassTable.
extern const unsigned short *g_posixClassTable;
const unsigned short *findPosixClassTable() noexcept;

inline const unsigned short *posixClassTable() noexcept
{
    const unsigned short *table = __atomic_load_n(&g_posixClassTable, __ATOMIC_RELAXED);
    return table != nullptr ? table : findPosixClassTable();
}

// The C library's classification table of the thread's current locale:
// one entry of class bits per byte value.
class CharClasses {
public:
    CharClasses() noexcept : table_(*__ctype_b_loc()) {}
    // The thread's locale is C (POSIX): printable is exactly 0x20 to 0x7E.
    bool posix() const noexcept { return table_ == posixClassTable(); }
    bool printable(unsigned char c) const noexcept { return (table_[c] & _ISprint) != 0; }
    bool letter(unsigned char c) const noexcept { return (table_[c] & _ISalpha) != 0; }
    bool digit(unsigned char c) const noexcept { return (table_[c] & _ISdigit) != 0; }
    // A NUL byte is never printable in a real locale, which lets the scan
    // find the terminator with the printable test alone; a locale that
    // says otherwise takes the byte-at-a-time scan throughout.
    bool nulStopsScan() const noexcept { return !printable(0); }

private:
    const unsigned short *table_;
};
#else
// Elsewhere the classifiers themselves, one call per character.
class CharClasses {
public:
    bool posix() const noexcept { return false; }
    bool printable(unsigned char c) const noexcept { return isprint(c) != 0; }
    bool letter(unsigned char c) const noexcept { return isalpha(c) != 0; }
    bool digit(unsigned char c) const noexcept { return isdigit(c) != 0; }
    bool nulStopsScan() const noexcept { return false; }
};
#endif

// The rest of the printable check from s[i] on, every character before it
// being printable and not NUL, a byte at a time in any locale: the
// terminator and the bound tested apart from the class, so that a string
// over the bound is refused as too long whatever its characters.  Out of
// line (validate.cpp), so that the common path keeps nothing alive for it.
Scan scanEachByte(const unsigned char *s, int32_t i, int32_t bound,
                  const CharClasses &classes) noexcept;

// The rest of the printable check in the C (POSIX) locale, where printable
// is exactly 0x20 to 0x7E, from s[start] on, every character before it
// being printable and not NUL, start at least 16: the C library's bounded
// search finds the terminator, then the characters are tested sixteen at
// a time as machine words, read from within the string only (the last
// sixteen before the terminator as one block, which may take some tested
// already).
//
// Per word v, with a byte b of it: the top bit of each byte of v + 0x60..60
// stays set while b is at least 0x20 (b + 0x60 is then 0x80 to 0xDE), and
// the top bit of v + 0x01..01 gets set where b is 0x7F or more; b = 0xFF
// wraps to 0 there but leaves 0x5F in the first sum.  A byte carries into
// the next one only when it is 0xA0 or more (first sum) or 0xFF (second),
// and is then caught itself, so a carry can hide a byte only in a word
// that fails already.  The first sums are ANDed, the second ORed.
inline Scan scanPosix(const char *pStr, int32_t start, int32_t bound) noexcept
{
    const size_t len =
        static_cast<size_t>(start) + strnlen(pStr + start, static_cast<size_t>(bound - start) + 1);
    if (len > static_cast<size_t>(bound)) {
        return {STATUS_INVALID_VALUE, -1};
    }
    using Word = uintptr_t;
    constexpr Word kOnes = ~Word{0} / 0xFF;
    constexpr Word kHigh = kOnes * 0x80;
    constexpr size_t kBlock = 16;
    const unsigned char *s = reinterpret_cast<const unsigned char *>(pStr);
    // The addends are held in registers: a 32-bit target would otherwise
    // rebuild each in every word with two immediate adds.
    Word add60 = kOnes * 0x60;
    Word add01 = kOnes;
    asm("" : "+r"(add60), "+r"(add01));
    Word atLeast20 = ~Word{0};
    Word atLeast7F = 0;
    const auto testBlock = [&](const unsigned char *b) noexcept {
        for (size_t k = 0; k < kBlock; k += sizeof(Word)) {
            Word v;
            memcpy(&v, b + k, sizeof v);
            atLeast20 &= v + add60;
            atLeast7F |= v + add01;
        }
    };
    size_t i = static_cast<size_t>(start);
    for (; len - i >= kBlock; i += kBlock) {
        testBlock(s + i);
    }
    if (i != len) {
        testBlock(s + len - kBlock);
    }
    const bool bad = ((~atLeast20 | atLeast7F) & kHigh) != 0;
    return {bad ? STATUS_BAD_PARAMETER : STATUS_OK, static_cast<int32_t>(len)};
}

// The printable check of a string that is not NULL, and its length: at
// most bound characters (longer: STATUS_INVALID_VALUE, whatever the
// characters), all printable (else STATUS_BAD_PARAMETER).  Reads at most
// s[0..bound] and nothing past the terminator.  The first block of
// characters is tested a byte at a time against the locale's table, which
// ends at the terminator by itself (NUL is not printable); a string that
// outlasts it in the C locale is measured once by the C library and its
// characters tested a word at a time (scanPosix).
inline Scan scanPrintable(const char *pStr, int32_t bound, const CharClasses &classes) noexcept
{
    const unsigned char *s = reinterpret_cast<const unsigned char *>(pStr);
    if (!classes.nulStopsScan()) {
        return scanEachByte(s, 0, bound, classes);
    }
    constexpr int32_t kBlock = 16;
    int32_t i = 0;
    for (; i + kBlock <= bound + 1; i += kBlock) {
#if defined(__GNUC__)
#pragma GCC unroll 16
#endif
        for (int32_t k = 0; k < kBlock; ++k) {
            if (!classes.printable(s[i + k])) {
                return scanEachByte(s, i + k, bound, classes);
            }
        }
        if (i == 0 && classes.posix()) {
            return scanPosix(pStr, kBlock, bound);
        }
    }
    for (; i <= bound; ++i) {
        if (!classes.printable(s[i])) {
            return scanEachByte(s, i, bound, classes);
        }
    }
    return {STATUS_INVALID_VALUE, -1};  // bound + 1 printable characters
}

// The message-ID check in full, step by step, in the thread's locale, for
// every ID the common path below does not accept; the length is stored
// through pLength unless it is NULL (validate.cpp).
int32_t checkMessageIDSteps(const char *pMsgID, uint32_t *pLength) noexcept;

// The message-ID check of an ID that is not NULL, and its length.  The
// common path is one pass with no call: one to four ASCII letters, then up
// to four digits, then the terminator.  Such an ID is accepted in every
// locale: A to Z and a to z are letters of every locale the C library
// defines, 0 to 9 are the digits of every locale (isdigit does not depend
// on it), letters and digits are printable, and an ID of at most eight
// characters passes the length steps.  Anything else (a letter outside
// ASCII, which only the locale can tell, or an ID to refuse) goes through
// the steps in their order, with the locale's classes, for its exact
// status.
inline bool asciiLetter(unsigned char c) noexcept
{
    return (static_cast<uint32_t>(c) | 0x20u) - 'a' < 26u;
}

// The length is stored through pLength unless it is NULL.
inline int32_t checkMessageID(const char *pMsgID, uint32_t *pLength) noexcept
{
    const unsigned char *s = reinterpret_cast<const unsigned char *>(pMsgID);
    if (asciiLetter(s[0])) {
        uint32_t i = 1;
        if (asciiLetter(s[1])) {
            ++i;
            if (asciiLetter(s[2])) {
                ++i;
                if (asciiLetter(s[3])) {
                    ++i;
                }
            }
        }
        const unsigned char *d = s + i;
        uint32_t n = 0;
        while (n < 4 && static_cast<uint32_t>(d[n]) - '0' < 10u) {
            ++n;
        }
        if (d[n] == '\0') {
            if (pLength != nullptr) {
                *pLength = i + n;
            }
            return STATUS_OK;
        }
    }
    return checkMessageIDSteps(pMsgID, pLength);
}

// The text check of a text that is not NULL, and its length.
inline int32_t checkText(const char *pText, uint32_t *pLength) noexcept
{
    const Scan scan = scanPrintable(pText, QX_MAX_STRING_CHARS, CharClasses());
    *pLength = static_cast<uint32_t>(scan.length);
    return scan.status;
}

}  // namespace qx::eventrec

#endif  // QXIPCL_SRC_EVENTREC_CHECKS_H
