// The appends' handling of what the support library answers, with the
// conversion and the string table replaced by programmable fakes.
//
// This program defines SMUTF8StrToUCS2Str and SMGetUCS2StrFromID itself.
// The library's references to them bind to these definitions (the program
// comes first in symbol lookup), so a test can make the support library
// report counts and results the working support library never produces.
#include <gtest/gtest.h>


#include "bytes.h"
#include "popcmn_test_util.h"
#include "qxipcl.h"
#include "qxsupt.h"

namespace {

struct Fake {
    // Programmed answers.
    int32_t convertResult = 0;
    uint32_t lookupResult = 0;
    uint32_t reportedSize = 0;  // written back through the size argument
    // Recorded arguments of the last call.
    int calls = 0;
    const void *dest = nullptr;
    uint32_t sizeIn = 0;
    const char *src = nullptr;
    uint32_t strID = 0;
    uint32_t lookupIn = 0;
};

Fake g_fake;

}  // namespace

extern "C" int32_t SMUTF8StrToUCS2Str(uint16_t *pDest, uint32_t *pDestSize,
                                      const char *pSrc) noexcept
{
    ++g_fake.calls;
    g_fake.dest = pDest;
    g_fake.sizeIn = *pDestSize;
    g_fake.src = pSrc;
    *pDestSize = g_fake.reportedSize;
    return g_fake.convertResult;
}

extern "C" uint32_t SMGetUCS2StrFromID(uint32_t strID, uint32_t *pLookupValue, uint16_t *pDest,
                                       uint32_t *pDestSize) noexcept
{
    ++g_fake.calls;
    g_fake.strID = strID;
    g_fake.lookupIn = *pLookupValue;
    g_fake.dest = pDest;
    g_fake.sizeIn = *pDestSize;
    *pDestSize = g_fake.reportedSize;
    return g_fake.lookupResult;
}

namespace qxtest {
namespace {

constexpr uint32_t kBufSize = 64;
constexpr uint32_t kObjSize = 21;
constexpr uint32_t kOffsetUnset = 0xDEADBEEF;

class FakeSupportTest : public SupportCheckedTest {
protected:
    FakeSupportTest() : buf_(kBufSize, 3, 0xCC)
    {
        std::memset(buf_.data(), 0, kObjSize);
        qx::store<uint32_t>(buf_.data(), kObjSize);
        g_fake = Fake{};
    }

    DataObjHeader *obj() { return objectAt<DataObjHeader>(buf_.data()); }
    uint32_t objSize() { return qx::load<uint32_t>(buf_.data()); }

    ExactBuffer buf_;
    uint32_t offset_ = kOffsetUnset;
};

TEST_F(FakeSupportTest, ConversionAnswers)
{
    // "x" is string 1 of the structure, at offset 5.
    const uint8_t st[] = {0x01, 5, 0, 0, 0, 'x', 0, 0};
    struct Row {
        const char *why;
        int32_t convertResult;
        uint32_t reported;
        int32_t rc;
    };
    const Row rows[] = {
        {"0 bytes placed is an empty result", 0, 0, STATUS_EMPTY_RESULT},
        {"1 byte placed is an empty result", 0, 1, STATUS_EMPTY_RESULT},
        {"2 bytes placed is a string", 0, 2, STATUS_OK},
        {"the reported count is used", 0, 10, STATUS_OK},
        {"a failure status of the stack passes unchanged", 0x2C01, 10, 0x2C01},
        {"a negative failure status passes unchanged", -7, 10, -7},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        qx::store<uint32_t>(buf_.data(), kObjSize);
        offset_ = kOffsetUnset;
        g_fake = Fake{};
        g_fake.convertResult = row.convertResult;
        g_fake.reportedSize = row.reported;

        EXPECT_EQ(SMBIOSToHOStr(st, sizeof st, obj(), kBufSize, &offset_, 1), row.rc);
        EXPECT_EQ(g_fake.calls, 1);
        EXPECT_EQ(g_fake.dest, buf_.data() + kObjSize);
        EXPECT_EQ(g_fake.sizeIn, kBufSize - kObjSize);
        EXPECT_EQ(g_fake.src, reinterpret_cast<const char *>(st + 5));
        if (row.rc == STATUS_OK) {
            EXPECT_EQ(offset_, kObjSize);
            EXPECT_EQ(objSize(), kObjSize + row.reported);
        } else {
            EXPECT_EQ(offset_, kOffsetUnset);
            EXPECT_EQ(objSize(), kObjSize);
        }
    }
}

TEST_F(FakeSupportTest, LookupAnswers)
{
    struct Row {
        const char *why;
        uint32_t lookupResult;
        int32_t rc;
    };
    const Row rows[] = {
        {"0: not found", 0, STATUS_NOT_FOUND},
        {"1: not found", 1, STATUS_NOT_FOUND},
        {"2: found", 2, STATUS_OK},
        {"results compare unsigned: 0x80000000 is found", 0x80000000u, STATUS_OK},
        {"results compare unsigned: 0xFFFFFFFF is found", 0xFFFFFFFFu, STATUS_OK},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        qx::store<uint32_t>(buf_.data(), kObjSize);
        offset_ = kOffsetUnset;
        g_fake = Fake{};
        g_fake.lookupResult = row.lookupResult;
        g_fake.reportedSize = 12;  // the count appended, whatever the result says

        EXPECT_EQ(UniDatToHOStr(obj(), kBufSize, &offset_, 0x0A0B0C0Du, 0x01020304u), row.rc);
        EXPECT_EQ(g_fake.calls, 1);
        EXPECT_EQ(g_fake.strID, 0x01020304u);
        EXPECT_EQ(g_fake.lookupIn, 0x0A0B0C0Du);
        EXPECT_EQ(g_fake.dest, buf_.data() + kObjSize);
        EXPECT_EQ(g_fake.sizeIn, kBufSize - kObjSize);
        if (row.rc == STATUS_OK) {
            EXPECT_EQ(offset_, kObjSize);
            EXPECT_EQ(objSize(), kObjSize + 12);
        } else {
            EXPECT_EQ(offset_, kOffsetUnset);
            EXPECT_EQ(objSize(), kObjSize);
        }
    }
}

}  // namespace
}  // namespace qxtest
