// client_support.h - fixture and helpers shared by the client tests: a
// fixture that leaves the registry and the binding as it found them and
// checks that nothing was left live, a data manager that serves an
// event-log object, and a reader for the log-event requests it receives.
#ifndef QXTEST_CLIENT_SUPPORT_H
#define QXTEST_CLIENT_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bytes.h"
#include "qxipcl.h"
#include "qxsupt.h"
#include "qxsupt_testctl.h"
#include "dpdmd_ops.h"
#include "recording_dm.h"
#include "test_support.h"

namespace qxtest {


constexpr uint32_t kRequestSize = 512;
constexpr uint32_t kRequestHeader = 12;

// The DPDMDE of the registry's first entry, read from the list itself.
inline DPDMDE *firstRegistered()
{
    auto *list = static_cast<SMSLList *>(pgDPDMDESL);
    if (list == nullptr || list->pHead == nullptr) {
        return nullptr;
    }
    return qx::load<DPDMDE *>(SMSLListEntryData(list->pHead));
}

// Detaches until the registry is absent.
inline void drainRegistry()
{
    while (pgDPDMDESL != nullptr) {
        QXIPCLDetach(firstRegistered());
    }
}

inline bool registryAbsent()
{
    return pgDPDMDESL == nullptr && pgDPDMDESLLock == nullptr && listCount == 0;
}

// Each test starts and ends with the registry absent and nothing bound.
class ClientTest : public SupportCheckedTest {
protected:
    void SetUp() override
    {
        drainRegistry();
        PopDPDMDDetach();
        SupportCheckedTest::SetUp();
    }

    void TearDown() override
    {
        EXPECT_TRUE(registryAbsent()) << "the test left the registry present";
        drainRegistry();
        PopDPDMDDetach();
        SupportCheckedTest::TearDown();
    }
};

// ---- the data manager's side of a submission ----------------------------

// Answers every ListChildOIDByType with a fresh list of these OIDs, which
// FreeGeneric releases.
inline void serveEventLog(RecordingDM &dm, std::initializer_list<OID> oids)
{
    std::vector<OID> copy(oids);
    dm.setHandler(slots::ListChildOIDByType, [&dm, copy](const DMCall &) {
        auto *p = static_cast<uint8_t *>(dm.allocBlock(4 + 4 * copy.size()));
        qx::store<uint32_t>(p, static_cast<uint32_t>(copy.size()));
        for (size_t i = 0; i < copy.size(); ++i) {
            qx::store<OID>(p + 4 + 4 * i, copy[i]);
        }
        return toWord(p);
    });
}

// What PassThruObjByReq received, copied during the call: the request is
// released as soon as the call returns.
struct PassThru {
    std::vector<uint8_t> request;  // the bytes the length covers
    uint32_t length = 0;
    uintptr_t rspBuf = 1, rspSize = 1;
    uint32_t rspWord = 1;          // the word the fifth argument points to
    bool rspWordGiven = false;
};

inline PassThru copyPassThru(const DMCall &c)
{
    PassThru p;
    p.length = static_cast<uint32_t>(c.args[1]);
    const auto *req = reinterpret_cast<const uint8_t *>(c.args[0]);
    uint32_t n = p.length <= kRequestSize ? p.length : kRequestSize;
    p.request.assign(req, req + n);
    p.rspBuf = c.args[2];
    p.rspSize = c.args[3];
    if (c.args[4] != 0) {
        p.rspWordGiven = true;
        p.rspWord = qx::load<uint32_t>(reinterpret_cast<const void *>(c.args[4]));
    }
    return p;
}

// Records every pass-through into *out and answers it with status.
inline void capturePassThru(RecordingDM &dm, std::vector<PassThru> *out, int32_t status = STATUS_OK)
{
    dm.setHandler(slots::PassThruObjByReq, [out, status](const DMCall &c) {
        out->push_back(copyPassThru(c));
        return toWord(status);
    });
}

// ---- reading a log-event request -----------------------------------------

struct Item {
    uint8_t tag;
    std::vector<uint8_t> value;
};

inline std::vector<Item> toItems(const std::vector<ItemView> &views)
{
    std::vector<Item> items;
    for (const ItemView &v : views) {
        items.push_back(Item{v.tag, std::vector<uint8_t>(v.value.begin(), v.value.end())});
    }
    return items;
}

struct LogEvent {
    OID oid = 0;
    uint32_t reqCode = 0;
    uint32_t word8 = 0;
    uint32_t slehWord0 = 0;
    uint32_t time = 0;
    uint16_t slehLength = 0;
    uint8_t itemCount = 0;
    std::vector<uint8_t> msgIDField;  // the 9 bytes at SLEH offset 11
    std::vector<Item> items;
    bool itemsConsistent = false;     // the items end exactly at the length
};

inline LogEvent readLogEvent(const std::vector<uint8_t> &req)
{
    LogEvent e;
    if (req.size() < kRequestHeader + 20) {
        return e;
    }
    const uint8_t *p = req.data();
    e.oid = qx::load<OID>(p);
    e.reqCode = qx::load<uint32_t>(p + 4);
    e.word8 = qx::load<uint32_t>(p + 8);
    const uint8_t *s = p + kRequestHeader;
    e.slehWord0 = qx::load<uint32_t>(s);
    e.time = qx::load<uint32_t>(s + 4);
    e.slehLength = qx::load<uint16_t>(s + 8);
    e.itemCount = s[10];
    e.msgIDField.assign(s + 11, s + 20);
    size_t end = 0;
    e.items = toItems(itemsIn(s + 20, req.size() - kRequestHeader - 20, e.itemCount, &end));
    e.itemsConsistent = e.items.size() == e.itemCount && 20 + end == e.slehLength;
    return e;
}

inline std::vector<uint8_t> msgIDField(const char *id)
{
    std::vector<uint8_t> f(9, 0);
    std::memcpy(f.data(), id, std::strlen(id));
    return f;
}

inline std::vector<uint8_t> bytesOf(const std::string &s, bool withNul)
{
    std::vector<uint8_t> v(s.begin(), s.end());
    if (withNul) {
        v.push_back(0);
    }
    return v;
}

}  // namespace qxtest

#endif  // QXTEST_CLIENT_SUPPORT_H
