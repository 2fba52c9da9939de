// eventrec_fixture.h - what the event-record tests share: a fixture that
// disarms injected failures and checks that every block handed out during
// a test was given back, and a reader for one packed TLV item.
#ifndef QXTEST_EVENTREC_FIXTURE_H
#define QXTEST_EVENTREC_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "bytes.h"
#include "qxipcl.h"
#include "qxsupt_testctl.h"

namespace qxtest {

class SupportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QXSuptTestReset();
        liveAtStart_ = QXSuptTestLiveBlocks();
    }
    void TearDown() override
    {
        QXSuptTestReset();
        EXPECT_EQ(QXSuptTestLiveBlocks(), liveAtStart_) << "a block was left live";
    }
    int32_t liveAtStart_ = 0;
};

// One item as it lies in a record or list, its length read in host order.
struct ItemView {
    uint8_t tag;
    uint16_t length;
    std::string value;
};

inline ItemView itemAt(const uint8_t *p)
{
    uint16_t len = qx::load<uint16_t>(p + 1);
    return ItemView{p[0], len, std::string(reinterpret_cast<const char *>(p + 3), len)};
}

}  // namespace qxtest

#endif  // QXTEST_EVENTREC_FIXTURE_H
