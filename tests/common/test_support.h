// test_support.h - helpers every test program shares: a fixture that
// checks the support library's live blocks and mutexes, the current
// second, a TLV list held for one scope, and readers for packed TLV items.
#ifndef QXTEST_TEST_SUPPORT_H
#define QXTEST_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bytes.h"
#include "qxipcl.h"
#include "qxsupt_testctl.h"

namespace qxtest {

// Each test starts with the support library's injected failures and call
// counters reset, and ends with as many of its blocks and mutexes live as
// at the start.  Fixtures that set more up call these first and last.
class SupportCheckedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QXSuptTestReset();
        blocksBefore_ = QXSuptTestLiveBlocks();
        mutexesBefore_ = QXSuptTestLiveMutexes();
    }
    void TearDown() override
    {
        QXSuptTestReset();
        EXPECT_EQ(QXSuptTestLiveBlocks(), blocksBefore_) << "support library blocks left live";
        EXPECT_EQ(QXSuptTestLiveMutexes(), mutexesBefore_) << "support library mutexes left live";
    }
    int32_t blocksBefore_ = 0;
    int32_t mutexesBefore_ = 0;
};

// The whole seconds gettimeofday reports, as a record's time field holds
// them.
inline uint32_t nowSeconds()
{
    struct timeval tv = {};
    gettimeofday(&tv, nullptr);
    return static_cast<uint32_t>(tv.tv_sec);
}

// One item as it lies in a record or list, its length read in host order.
struct ItemView {
    uint8_t tag = 0;
    uint16_t length = 0;
    std::string value;
};

inline ItemView itemAt(const uint8_t *p)
{
    uint16_t len = qx::load<uint16_t>(p + offsetof(TLV, length));
    const char *value = reinterpret_cast<const char *>(p + offsetof(TLV, value));
    return ItemView{p[offsetof(TLV, tag)], len, std::string(value, len)};
}

// The first `count` items packed from p, reading nothing at or past
// p + bytes: the walk stops before the first item that would run past.
// *pEnd gets the offset after the last item read.
inline std::vector<ItemView> itemsIn(const uint8_t *p, size_t bytes, unsigned count, size_t *pEnd)
{
    std::vector<ItemView> items;
    size_t off = 0;
    for (unsigned i = 0; i < count && off + QX_TLV_HEADER_SIZE <= bytes; ++i) {
        size_t len = qx::load<uint16_t>(p + off + offsetof(TLV, length));
        if (off + QX_TLV_HEADER_SIZE + len > bytes) {
            break;
        }
        items.push_back(itemAt(p + off));
        off += QX_TLV_HEADER_SIZE + len;
    }
    *pEnd = off;
    return items;
}

// What the contract fixes of a list: its two counters and its used item
// bytes.  The rest of the item area is never cleared and never read, so it
// is not part of this.
inline std::vector<uint8_t> listSnapshot(const TLVList *pList)
{
    const auto *p = reinterpret_cast<const uint8_t *>(pList);
    uint32_t used = qx::load<uint32_t>(pList->usedBytes);
    size_t fixed = offsetof(TLVList, items) + (used <= QX_TLVLIST_ITEMS_SIZE ? used : 0);
    return std::vector<uint8_t>(p, p + fixed);
}

// A TLV list from RVLOGSUPTCreateTLVList, filled through the list add and
// released at scope exit.
class ListHolder {
public:
    ListHolder() { EXPECT_EQ(RVLOGSUPTCreateTLVList(&list_), STATUS_OK); }
    ~ListHolder() { RVLOGSUPTFreeTLVList(list_); }
    ListHolder(const ListHolder &) = delete;
    ListHolder &operator=(const ListHolder &) = delete;

    ListHolder &add(uint8_t tag, const std::string &value)
    {
        uint16_t len = static_cast<uint16_t>(value.size());
        EXPECT_EQ(RVLOGSUPTAddTLVToList(tag, len, value.data(), list_), STATUS_OK);
        return *this;
    }
    TLVList *get() const { return list_; }
    uint32_t count() const { return qx::load<uint32_t>(list_->itemCount); }
    uint32_t used() const { return qx::load<uint32_t>(list_->usedBytes); }
    std::vector<uint8_t> snapshot() const { return listSnapshot(list_); }

private:
    TLVList *list_ = nullptr;
};

}  // namespace qxtest

#endif  // QXTEST_TEST_SUPPORT_H
