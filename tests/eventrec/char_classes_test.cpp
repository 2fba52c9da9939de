// The string checks classify characters in the calling thread's locale.
// They read the classes once per string and scan in blocks, so these tests
// hold their answers against the <ctype.h> classifiers for every byte value,
// at every place in a block, in every locale at hand (C, POSIX, C.UTF-8 and
// a Latin-1 locale, in which bytes above 0x7F are printable letters, when
// the build could make one), and check that a scan never reads a byte past
// the terminator or the bound.
#include <gtest/gtest.h>

#include <locale.h>
#include <stdlib.h>

#include <ctype.h>
#include <string>
#include <vector>

#include "guarded_bytes.h"
#include "qxipcl.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace qxtest {
namespace {

// The C library keeps the LOCPATH search list it builds when it loads a
// locale from there, which the leak checker would report.
locale_t openLocale(const char *name)
{
#if defined(__SANITIZE_ADDRESS__)
    __lsan_disable();
#endif
    locale_t loc = newlocale(LC_ALL_MASK, name, nullptr);
#if defined(__SANITIZE_ADDRESS__)
    __lsan_enable();
#endif
    return loc;
}

// The thread uses the locale for its lifetime; the process locale is left
// alone.
class ThreadLocale {
public:
    explicit ThreadLocale(const char *name) : loc_(openLocale(name))
    {
        if (loc_ != nullptr) {
            old_ = uselocale(loc_);
        }
    }
    ~ThreadLocale()
    {
        if (loc_ != nullptr) {
            uselocale(old_);
            freelocale(loc_);
        }
    }
    ThreadLocale(const ThreadLocale &) = delete;
    ThreadLocale &operator=(const ThreadLocale &) = delete;
    bool ok() const { return loc_ != nullptr; }

private:
    locale_t loc_;
    locale_t old_ = nullptr;
};

struct LocaleCase {
    const char *name;
    bool required;  // must exist here; a missing optional one is noted and passed over
    const char *why;
};

std::vector<LocaleCase> localeCases()
{
    std::vector<LocaleCase> cases = {
        {"C", true, "the default locale"},
        {"POSIX", true, "the default locale under its other name"},
        {"C.UTF-8", false, "UTF-8: bytes above 0x7F are not characters by themselves"},
    };
#ifdef QX_TEST_LATIN1_NAME
    // Made by the build for these tests; newlocale looks in LOCPATH first.
    setenv("LOCPATH", QX_TEST_LOCPATH, 1);
    cases.push_back({QX_TEST_LATIN1_NAME, true, "Latin-1: high bytes printable, some letters"});
#endif
    return cases;
}

int32_t expectPrintable(unsigned char c) { return isprint(c) ? STATUS_OK : STATUS_BAD_PARAMETER; }

// What the message-ID grammar gives for a printable ID, by the classifiers.
int32_t expectMsgID(const std::string &id)
{
    size_t pos = 0;
    while (pos < id.size() && pos < 4 && isalpha(static_cast<unsigned char>(id[pos]))) {
        ++pos;
    }
    if (pos == 0) {
        return STATUS_MSGID_MALFORMED;
    }
    for (size_t d = 0; pos < id.size() && d < 4; ++d, ++pos) {
        if (!isdigit(static_cast<unsigned char>(id[pos]))) {
            return STATUS_MSGID_MALFORMED;
        }
    }
    return pos == id.size() ? STATUS_OK : STATUS_MSGID_MALFORMED;
}

TEST(CharClasses, EveryByteInEveryLocale)
{
    int highPrintableSeen = 0;
    for (const LocaleCase &lc : localeCases()) {
        SCOPED_TRACE(std::string(lc.name) + ": " + lc.why);
        ThreadLocale loc(lc.name);
        if (!loc.ok()) {
            ASSERT_FALSE(lc.required) << "locale missing";
            printf("note: locale %s not available here, passed over\n", lc.name);
            continue;
        }
        for (int b = 1; b < 256; ++b) {
            const unsigned char c = static_cast<unsigned char>(b);
            SCOPED_TRACE("byte " + std::to_string(b));
            const int32_t want = expectPrintable(c);
            highPrintableSeen += b >= 0x80 && want == STATUS_OK;
            // The byte at each place of a scan block, and at the last
            // places before the 255-character bound.
            for (size_t at : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 247, 248, 253, 254}) {
                std::string text(at, 'x');
                text += static_cast<char>(c);
                EXPECT_EQ(RVLOGSUPTValidateAsciiString(text.c_str()), want) << "at " << at;
                if (text.size() + 2 <= 255) {  // the byte followed by more text
                    text += "yz";
                    EXPECT_EQ(RVLOGSUPTValidateMessage(text.c_str()), want) << "at " << at;
                }
            }
            std::string one(1, static_cast<char>(c));
            EXPECT_EQ(RVLOGSUPTValidateMessagePrefix(one.c_str()), want);
            EXPECT_EQ(RVLOGSUPTValidateMessagePrefix(("ab" + one).c_str()), want);
            // Past the bound the length decides, whatever the byte.
            std::string tooLong = std::string(255, 'x') + one;
            EXPECT_EQ(RVLOGSUPTValidateAsciiString(tooLong.c_str()), STATUS_INVALID_VALUE);
            EXPECT_EQ(RVLOGSUPTValidateMessagePrefix(("abcd" + one).c_str()),
                      STATUS_INVALID_VALUE);
            // Message IDs with the byte as a letter, a digit or neither.
            for (const std::string &id : {one, "A" + one, "ABC" + one, "AB1" + one, one + "12"}) {
                const int32_t wantID = want != STATUS_OK ? want : expectMsgID(id);
                EXPECT_EQ(RVLOGSUPTValidateMessageID(id.c_str()), wantID) << "ID of length "
                                                                           << id.size();
            }
        }
    }
#ifdef QX_TEST_LATIN1_NAME
    EXPECT_GT(highPrintableSeen, 0) << "the Latin-1 locale classed no high byte printable";
#else
    (void)highPrintableSeen;
#endif
}

// Every length of a scan, ending at a page that cannot be read: a
// terminator as the last readable byte, or, past the bound, the bound's
// byte as the last readable one.
TEST(CharClasses, ScanStopsAtTerminatorAndBound)
{
    for (size_t len = 0; len <= 255; ++len) {
        SCOPED_TRACE("length " + std::to_string(len));
        GuardedBytes text(len + 1, 'q');
        ASSERT_TRUE(text.ok());
        text.data()[len] = 0;
        EXPECT_EQ(RVLOGSUPTValidateAsciiString(text.chars()), STATUS_OK);
        if (len > 0) {
            text.data()[len - 1] = '\t';
            EXPECT_EQ(RVLOGSUPTValidateAsciiString(text.chars()), STATUS_BAD_PARAMETER);
        }
    }
    GuardedBytes bound(256, 'q');  // s[0..255], no terminator
    ASSERT_TRUE(bound.ok());
    EXPECT_EQ(RVLOGSUPTValidateAsciiString(bound.chars()), STATUS_INVALID_VALUE);
    bound.data()[3] = '\n';
    EXPECT_EQ(RVLOGSUPTValidateAsciiString(bound.chars()), STATUS_INVALID_VALUE);
    EXPECT_EQ(RVLOGSUPTValidateMessageID(bound.chars()), STATUS_INVALID_VALUE);
    GuardedBytes prefix(5, 'q');  // s[0..4], no terminator
    ASSERT_TRUE(prefix.ok());
    EXPECT_EQ(RVLOGSUPTValidateMessagePrefix(prefix.chars()), STATUS_INVALID_VALUE);
    prefix.data()[0] = '\x01';
    EXPECT_EQ(RVLOGSUPTValidateMessagePrefix(prefix.chars()), STATUS_INVALID_VALUE);
}

}  // namespace
}  // namespace qxtest
