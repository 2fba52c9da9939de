// The simulated data manager: its tree and event log as populators and
// agents see them through the library, the operations it models and their
// refusals, set answers and injected failures, the event-log file, and
// concurrent use.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bytes.h"
#include "dpdmd_ops.h"
#include "qxipcl.h"
#include "qxsimdm.h"

namespace qxtest {
namespace {

std::vector<OID> oidsOf(const ObjList *list)
{
    std::vector<OID> v;
    const uint32_t n = qx::load<uint32_t>(list);
    for (uint32_t i = 0; i < n; ++i) {
        v.push_back(qx::load<OID>(qx::bytes(list) + 4 + 4 * i));
    }
    return v;
}

// An object of size bytes (header included) with the given identity.
std::vector<uint8_t> object(OID oid, uint16_t type, uint8_t status, uint32_t size = 20)
{
    std::vector<uint8_t> b(size, 0x5A);
    qx::store<uint32_t>(&b[0], size);
    qx::store<OID>(&b[4], oid);
    qx::store<uint16_t>(&b[8], type);
    b[10] = status;
    std::memset(&b[11], 0, 5);
    return b;
}

const DataObjHeader *hdr(const std::vector<uint8_t> &b)
{
    return static_cast<const DataObjHeader *>(static_cast<const void *>(b.data()));
}

class SimDMTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        de = QXSimDMCreate();
        ASSERT_NE(de, nullptr);
        t = de->pDPDMDTable;
    }
    void TearDown() override
    {
        PopDPDMDDetach();
        EXPECT_EQ(QXSimDMLiveBlocks(de), 0u) << "a block handed out was not released";
        EXPECT_EQ(QXSimDMForeignFrees(de), foreignExpected);
        QXSimDMDestroy(de);
    }

    // The OIDs a listing operation gives, released again; "null" for NULL.
    std::vector<OID> listed(ObjList *list)
    {
        if (list == nullptr) {
            return {0xDEADu};
        }
        std::vector<OID> v = oidsOf(list);
        t->FreeGeneric(list);
        return v;
    }

    std::vector<OID> children(OID parent)
    {
        return listed(t->ListChildOID(&parent));
    }

    std::vector<uint8_t> stored(OID oid)
    {
        uint32_t size = 0;
        std::vector<uint8_t> b(QXSIMDM_MAX_OBJ_SIZE);
        if (QXSimDMGetObject(de, oid, b.data(), static_cast<uint32_t>(b.size()), &size,
                             nullptr) != STATUS_OK) {
            return {};
        }
        b.resize(size);
        return b;
    }

    int32_t create(const std::vector<uint8_t> &obj, OID parent)
    {
        return t->DataObjCreateSingle(de, hdr(obj), &parent);
    }

    DPDMDE *de = nullptr;
    const DPDMDTable *t = nullptr;
    uint32_t foreignExpected = 0;
};

std::vector<uint8_t> mainChassisBytes()
{
    std::vector<uint8_t> b(MAIN_CHASSIS_OBJ_SIZE);
    uint32_t written = 0;
    EXPECT_EQ(GetMainChassisObj(b.data(), static_cast<uint32_t>(b.size()), &written), STATUS_OK);
    return b;
}

// ---- the tree through the library ------------------------------------------

TEST_F(SimDMTest, StartsWithRootChassisAndEventLog)
{
    EXPECT_EQ(QXSimDMObjectCount(de), 3u);
    EXPECT_EQ(children(QXSIMDM_ROOT_OID), std::vector<OID>{MAIN_CHASSIS_OID});
    EXPECT_EQ(stored(MAIN_CHASSIS_OID), mainChassisBytes());
    const OID chassis = MAIN_CHASSIS_OID;
    EXPECT_EQ(listed(t->ListChildOIDByType(&chassis, OBJ_TYPE_EVENT_LOG)),
              std::vector<OID>{QXSIMDM_EVENT_LOG_OID});
    EXPECT_EQ(listed(t->ListChildOIDByType(&chassis, 0x241)), std::vector<OID>{});
    const OID log = QXSIMDM_EVENT_LOG_OID, root = QXSIMDM_ROOT_OID, none = 77;
    EXPECT_EQ(listed(t->ListParentOID(&log)), std::vector<OID>{MAIN_CHASSIS_OID});
    EXPECT_EQ(listed(t->ListParentOIDByType(&log, OBJ_TYPE_MAIN_CHASSIS)),
              std::vector<OID>{MAIN_CHASSIS_OID});
    EXPECT_EQ(listed(t->ListParentOIDByType(&log, OBJ_TYPE_EVENT_LOG)), std::vector<OID>{});
    EXPECT_EQ(listed(t->ListParentOID(&root)), std::vector<OID>{}) << "the root has no parent";
    EXPECT_EQ(t->ListChildOID(&none), nullptr);
    EXPECT_EQ(t->ListParentOID(&none), nullptr);
    EXPECT_EQ(t->ListChildOID(nullptr), nullptr);
    EXPECT_EQ(t->IsDataManagerReady(de), 1u);

    uint8_t small[16];
    uint32_t size = 0;
    OID parent = 0;
    EXPECT_EQ(QXSimDMGetObject(de, MAIN_CHASSIS_OID, small, sizeof small, &size, &parent),
              STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, MAIN_CHASSIS_OBJ_SIZE) << "the size is reported even when it does not fit";
    EXPECT_EQ(parent, QXSIMDM_ROOT_OID);
    EXPECT_EQ(QXSimDMGetObject(de, 77, small, sizeof small, &size, &parent), STATUS_NOT_FOUND);
}

TEST_F(SimDMTest, PopulatorCreatesChassisAndLogsThroughTheBinding)
{
    PopDPDMDAttach(de);
    EXPECT_EQ(CreateMainChassisObj(), STATUS_OK);
    EXPECT_EQ(stored(MAIN_CHASSIS_OID), mainChassisBytes());
    ASSERT_EQ(RVLOGCMNSubmitEvent("PSU0001", "Power <ok>", nullptr), STATUS_OK);
    ASSERT_EQ(RVLOGCMNSubmitEvent("PSU0002", nullptr, nullptr), STATUS_OK);

    ASSERT_EQ(QXSimDMEventCount(de), 2u);
    uint8_t req[512];
    uint32_t len = 0;
    ASSERT_EQ(QXSimDMGetEvent(de, 1, req, sizeof req, &len), STATUS_OK);
    EXPECT_EQ(len, 32u) << "a record without items";
    EXPECT_EQ(qx::load<OID>(req), QXSIMDM_EVENT_LOG_OID);
    EXPECT_EQ(qx::load<uint32_t>(req + 4), REQ_CODE_LOG_EVENT);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(req + 12 + 11)), "PSU0002");
    ASSERT_EQ(QXSimDMGetEvent(de, 0, req, sizeof req, &len), STATUS_OK);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(req + 12 + 11)), "PSU0001")
        << "events are kept in the order received";

    uint8_t small[8];
    EXPECT_EQ(QXSimDMGetEvent(de, 0, small, sizeof small, &len), STATUS_BUFFER_TOO_SMALL);
    EXPECT_GT(len, 32u) << "the length is reported even when it does not fit";
    EXPECT_EQ(QXSimDMGetEvent(de, 2, req, sizeof req, &len), STATUS_NOT_FOUND);
}

TEST_F(SimDMTest, AgentLogsThroughTheRegistry)
{
    ASSERT_EQ(QXIPCLAttach(de), 1u);
    EXPECT_EQ(QXIPCLSubmitEventPrintfStyle("TMP0042", "Temperature", nullptr, "%s reads %d",
                                           "CPU1", -5),
              STATUS_OK);
    QXIPCLDetach(de);
    EXPECT_EQ(QXSimDMEventCount(de), 1u);
}

TEST_F(SimDMTest, EventLogComesBackWithTheMainChassisObject)
{
    const OID chassis = MAIN_CHASSIS_OID;
    EXPECT_EQ(t->DataObjDestroySingle(de, &chassis), STATUS_OK);
    EXPECT_EQ(QXSimDMObjectCount(de), 1u) << "the chassis goes with everything below it";
    PopDPDMDAttach(de);
    OID oid = 0;
    EXPECT_EQ(RVLOGCMNGetRVLObjOID(&oid), STATUS_FAILED) << "no event log without the chassis";
    EXPECT_EQ(CreateMainChassisObj(), STATUS_OK);
    EXPECT_EQ(RVLOGCMNGetRVLObjOID(&oid), STATUS_OK);
    EXPECT_EQ(oid, QXSIMDM_EVENT_LOG_OID);

    // A second creation replaces the object and keeps its children.
    EXPECT_EQ(CreateMainChassisObj(), STATUS_OK);
    EXPECT_EQ(children(MAIN_CHASSIS_OID), std::vector<OID>{QXSIMDM_EVENT_LOG_OID});
}

TEST_F(SimDMTest, CreatedObjectsAreListedInCreationOrder)
{
    const OID chassis = MAIN_CHASSIS_OID;
    ASSERT_EQ(create(object(0x90, 0x16, 2), chassis), STATUS_OK);
    ASSERT_EQ(create(object(0x20, 0x17, 4), chassis), STATUS_OK);
    ASSERT_EQ(create(object(0x50, 0x16, 4), chassis), STATUS_OK);
    ASSERT_EQ(create(object(0x91, 0x16, 4), 0x90), STATUS_OK);
    EXPECT_EQ(children(chassis), (std::vector<OID>{QXSIMDM_EVENT_LOG_OID, 0x90, 0x20, 0x50}));
    EXPECT_EQ(listed(t->ListChildOIDByType(&chassis, 0x16)), (std::vector<OID>{0x90, 0x50}));
    EXPECT_EQ(listed(t->ListChildOIDByStatus(&chassis, 0x16, 4, QXSIMDM_MATCH_EQUAL)),
              std::vector<OID>{0x50});
    EXPECT_EQ(listed(t->ListChildOIDByStatus(&chassis, 0x16, 4, QXSIMDM_MATCH_NOT_EQUAL)),
              std::vector<OID>{0x90});
    EXPECT_EQ(t->ListChildOIDByStatus(&chassis, 0x16, 4, 2), nullptr) << "unknown match mode";

    // A refresh replaces the bytes and keeps the place in the tree.
    const std::vector<uint8_t> bigger = object(0x20, 0x17, 5, 40);
    EXPECT_EQ(t->DataObjRefreshSingle(de, hdr(bigger)), STATUS_OK);
    EXPECT_EQ(stored(0x20), bigger);
    EXPECT_EQ(children(chassis), (std::vector<OID>{QXSIMDM_EVENT_LOG_OID, 0x90, 0x20, 0x50}));

    const OID oid = 0x20;
    uint32_t bodySize = 0;
    void *body = t->DOGetObjBody(&oid, &bodySize);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(bodySize, 24u);
    EXPECT_EQ(std::memcmp(body, bigger.data() + 16, 24), 0);
    t->FreeGeneric(body);
    DataObjHeader *copy = t->GetDataObjByOID(&oid);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::memcmp(copy, bigger.data(), bigger.size()), 0);
    t->FreeGeneric(copy);

    const OID branch = 0x90;
    EXPECT_EQ(t->DataObjDestroySingle(de, &branch), STATUS_OK);
    EXPECT_EQ(stored(0x91), std::vector<uint8_t>{}) << "children go with their parent";
    EXPECT_EQ(children(chassis), (std::vector<OID>{QXSIMDM_EVENT_LOG_OID, 0x20, 0x50}));
}

TEST_F(SimDMTest, MultipleObjectsAreCheckedBeforeAnyIsCreated)
{
    std::vector<uint8_t> two = object(0x30, 0x16, 2, 24);
    const std::vector<uint8_t> second = object(0x31, 0x16, 2, 17);
    two.insert(two.end(), second.begin(), second.end());
    std::vector<uint8_t> bad = two;
    qx::store<OID>(&bad[24 + 4], 0);  // the second has no OID

    const OID chassis = MAIN_CHASSIS_OID;
    EXPECT_EQ(t->DataObjCreateMultiple(de, bad.data(), 2, &chassis), STATUS_BAD_PARAMETER);
    EXPECT_EQ(stored(0x30), std::vector<uint8_t>{});
    void *block = QXSimDMAllocBlock(de, 24);
    ASSERT_NE(block, nullptr);
    std::memcpy(block, two.data(), 24);
    EXPECT_EQ(t->DataObjCreateMultiple(de, block, 2, &chassis), STATUS_BAD_PARAMETER)
        << "a second object past the end of a block this data manager handed out";
    t->FreeGeneric(block);
    EXPECT_EQ(stored(0x30), std::vector<uint8_t>{});
    EXPECT_EQ(t->DataObjCreateMultiple(de, two.data(), 2, &chassis), STATUS_OK);
    EXPECT_EQ(stored(0x31), second);

    std::vector<uint8_t> list(12);
    qx::store<uint32_t>(&list[0], 2);
    qx::store<OID>(&list[4], 0x30);
    qx::store<OID>(&list[8], 0x99);
    const auto *oids = static_cast<const ObjList *>(static_cast<const void *>(list.data()));
    EXPECT_EQ(t->DataObjDestroyMultiple(de, oids), STATUS_NOT_FOUND);
    EXPECT_NE(stored(0x30), std::vector<uint8_t>{}) << "nothing is removed when one is missing";
    // A list in a block of this data manager is read within that block.
    ObjList *one = t->AllocAndCopyRequiredObjList(nullptr, 1);
    ASSERT_NE(one, nullptr);
    qx::store<uint32_t>(one, 2);
    qx::store<OID>(qx::bytes(one) + 4, 0x30);
    EXPECT_EQ(t->DataObjDestroyMultiple(de, one), STATUS_BAD_PARAMETER)
        << "a count whose OIDs run past the block";
    EXPECT_NE(stored(0x30), std::vector<uint8_t>{});
    t->FreeGeneric(one);
    qx::store<uint32_t>(&list[0], QXSIMDM_MAX_LIST_OIDS + 1);
    EXPECT_EQ(t->DataObjDestroyMultiple(de, oids), STATUS_BAD_PARAMETER)
        << "a count above the most OIDs a list holds";
    qx::store<uint32_t>(&list[0], 2);
    qx::store<OID>(&list[8], 0x31);
    EXPECT_EQ(t->DataObjDestroyMultiple(de, oids), STATUS_OK);
    EXPECT_EQ(QXSimDMObjectCount(de), 3u);
}

TEST_F(SimDMTest, CreationRefusesBadObjects)
{
    void *block = QXSimDMAllocBlock(de, 24);
    ASSERT_NE(block, nullptr);
    std::vector<uint8_t> overBlock = object(0x40, 0x16, 2, 25);
    std::memcpy(block, overBlock.data(), 24);  // objSize 25 in a 24-byte block

    struct Row {
        const char *why;
        std::vector<uint8_t> obj;
        OID parent;
        int32_t status;
    };
    const Row rows[] = {
        {"a header-only object", object(0x40, 0x16, 2, 16), MAIN_CHASSIS_OID, STATUS_OK},
        {"objSize 15", [] {
             auto b = object(0x41, 0x16, 2);
             qx::store<uint32_t>(&b[0], 15);
             return b;
         }(), MAIN_CHASSIS_OID, STATUS_BAD_PARAMETER},
        {"objSize over the largest object", [] {
             auto b = object(0x41, 0x16, 2);
             qx::store<uint32_t>(&b[0], QXSIMDM_MAX_OBJ_SIZE + 1);
             return b;
         }(), MAIN_CHASSIS_OID, STATUS_BAD_PARAMETER},
        {"OID 0", object(0, 0x16, 2), MAIN_CHASSIS_OID, STATUS_BAD_PARAMETER},
        {"a parent not in the tree", object(0x42, 0x16, 2), 0x4242, STATUS_NOT_FOUND},
        {"the object as its own parent", object(MAIN_CHASSIS_OID, 0x11, 1), MAIN_CHASSIS_OID,
         STATUS_BAD_PARAMETER},
        {"an OID that lives under another parent", object(QXSIMDM_EVENT_LOG_OID, 0x240, 2),
         QXSIMDM_ROOT_OID, STATUS_INVALID_VALUE},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        EXPECT_EQ(create(row.obj, row.parent), row.status);
    }
    const OID chassis = MAIN_CHASSIS_OID;
    EXPECT_EQ(t->DataObjCreateSingle(de, static_cast<DataObjHeader *>(block), &chassis),
              STATUS_BAD_PARAMETER)
        << "objSize past the end of a block this data manager handed out";
    EXPECT_EQ(t->DataObjCreateSingle(de, nullptr, &chassis), STATUS_BAD_PARAMETER);
    EXPECT_EQ(t->DataObjCreateSingle(de, hdr(overBlock), nullptr), STATUS_BAD_PARAMETER);
    DPDMDE other = {t};
    EXPECT_EQ(t->DataObjCreateSingle(&other, hdr(overBlock), &chassis), STATUS_BAD_PARAMETER)
        << "an entry other than the instance's";
    const OID root = QXSIMDM_ROOT_OID, none = 0x4343;
    EXPECT_EQ(t->DataObjDestroySingle(de, &root), STATUS_INVALID_VALUE);
    EXPECT_EQ(t->DataObjDestroySingle(de, &none), STATUS_NOT_FOUND);
    EXPECT_EQ(t->DataObjRefreshSingle(de, hdr(object(0x4343, 1, 1))), STATUS_NOT_FOUND);
    EXPECT_EQ(QXSimDMObjectCount(de), 4u) << "only the header-only object was created";
    t->FreeGeneric(block);
}

// ---- blocks and buffers ------------------------------------------------------

TEST_F(SimDMTest, BlocksAreCountedAndForeignPointersLeftAlone)
{
    uint32_t size = 0;
    DataObjHeader *obj = t->AllocDataObject(&size);
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(size, QXSIMDM_BLOCK_SIZE);
    void *req = t->AllocSMReq(&size);
    EXPECT_NE(req, nullptr);
    EXPECT_EQ(t->AllocSMRsp(nullptr), nullptr);
    EXPECT_EQ(QXSimDMLiveBlocks(de), 2u);

    t->FreeGeneric(obj);
    t->FreeGeneric(obj);  // already back: foreign
    uint8_t mine[4];
    t->FreeGeneric(mine);
    t->FreeGeneric(nullptr);
    EXPECT_EQ(QXSimDMLiveBlocks(de), 1u);
    ASSERT_EQ(QXSimDMForeignFrees(de), 2u);
    EXPECT_EQ(QXSimDMForeignFree(de, 1), reinterpret_cast<uintptr_t>(mine));
    t->FreeGeneric(req);
    foreignExpected = 2;
}

TEST_F(SimDMTest, ObjectListsAndCopiesStayInsideTheirBuffers)
{
    uint8_t buf[12 + 1];
    std::memset(buf, 0xEE, sizeof buf);
    auto *list = static_cast<ObjList *>(static_cast<void *>(buf + 1));  // unaligned
    uint32_t used = 99;
    const OID a = 7, b = 8, c = 9;
    EXPECT_EQ(t->ObjListClear(list, 3, &used), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(used, 99u);
    ASSERT_EQ(t->ObjListClear(list, 12, &used), STATUS_OK);
    EXPECT_EQ(used, 4u);
    EXPECT_EQ(t->ObjListAppendOID(list, 12, &used, &a), STATUS_OK);
    EXPECT_EQ(t->ObjListAppendOID(list, 12, &used, &b), STATUS_OK);
    EXPECT_EQ(t->ObjListAppendOID(list, 12, &used, &c), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(oidsOf(list), (std::vector<OID>{7, 8}));
    EXPECT_EQ(buf[0], 0xEE);
    uint32_t wrong = 8;
    EXPECT_EQ(t->ObjListAppendOID(list, 12, &wrong, &c), STATUS_BAD_PARAMETER)
        << "bytes used that do not match the count";

    ObjList *copy = t->AllocAndCopyRequiredObjList(list, 5);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(oidsOf(copy), (std::vector<OID>{7, 8}));
    uint32_t copyUsed = 12;
    for (OID o = 1; o <= 3; ++o) {
        EXPECT_EQ(t->ObjListAppendOID(copy, 4 + 4 * 5, &copyUsed, &o), STATUS_OK)
            << "room for the five OIDs required";
    }
    EXPECT_EQ(t->AllocAndCopyRequiredObjList(nullptr, QXSIMDM_MAX_LIST_OIDS + 1), nullptr);
    qx::store<uint32_t>(copy, 6);  // a count past the block's end
    EXPECT_EQ(t->AllocAndCopyRequiredObjList(copy, 0), nullptr);
    t->FreeGeneric(copy);

    // An object's copy has room to grow; a copy is never read past its source block.
    const OID chassis = MAIN_CHASSIS_OID;
    DataObjHeader *obj = t->GetDataObjByOID(&chassis);
    ASSERT_NE(obj, nullptr);
    DataObjHeader *grown = t->AllocAndCopyRequiredDataObj(obj);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(std::memcmp(grown, mainChassisBytes().data(), MAIN_CHASSIS_OBJ_SIZE), 0);
    uint32_t offset = 0;
    EXPECT_EQ(t->DOAppendUTF8Str(grown, QXSIMDM_BLOCK_SIZE, &offset, "grown"), STATUS_OK);
    EXPECT_EQ(t->DOAppendUTF8Str(obj, QXSIMDM_BLOCK_SIZE, &offset, "x"), STATUS_BUFFER_TOO_SMALL)
        << "a size beyond the block this data manager handed out";
    qx::store<uint32_t>(obj, MAIN_CHASSIS_OBJ_SIZE + 1);
    EXPECT_EQ(t->AllocAndCopyRequiredDataObj(obj), nullptr);
    qx::store<uint32_t>(obj, 15);
    EXPECT_EQ(t->AllocAndCopyRequiredDataObj(obj), nullptr);
    t->FreeGeneric(grown);
    t->FreeGeneric(obj);
}

// A block of 0 bytes holds nothing: the operations that bound a caller's
// buffer by the block it lies in must not take the caller's size for it.
TEST_F(SimDMTest, AnEmptyBlockHasNoRoom)
{
    void *empty = QXSimDMAllocBlock(de, 0);
    ASSERT_NE(empty, nullptr);
    uint32_t used = 99, offset = 99;
    EXPECT_EQ(t->ObjListClear(static_cast<ObjList *>(empty), 64, &used), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(used, 99u);
    EXPECT_EQ(t->DEAppendUTF8Str(empty, 64, &(offset = 0), "x"), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(t->PassThruObjByReq(empty, 32, nullptr, 0, nullptr), STATUS_INVALID_VALUE);
    EXPECT_EQ(t->AllocAndCopyRequiredDataObj(static_cast<DataObjHeader *>(empty)), nullptr);
    t->FreeGeneric(empty);
}

TEST_F(SimDMTest, AppendsGrowTheObjectOrWriteNothing)
{
    std::vector<uint8_t> obj = object(0x60, 0x16, 2, 16);
    obj.resize(26, 0xEE);
    auto *o = static_cast<DataObjHeader *>(static_cast<void *>(obj.data()));
    uint32_t offset = 0;
    EXPECT_EQ(t->DOAppendUTF8Str(o, 26, &offset, "abcd"), STATUS_OK);
    EXPECT_EQ(offset, 16u);
    EXPECT_EQ(qx::load<uint32_t>(o), 21u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&obj[16])), "abcd");
    const uint16_t ucs2[] = {'x', 'y', 0};
    EXPECT_EQ(t->DOAppendUCS2Str(o, 26, &offset, ucs2), STATUS_BUFFER_TOO_SMALL)
        << "6 bytes into the 5 left";
    EXPECT_EQ(offset, 16u);
    EXPECT_EQ(qx::load<uint32_t>(o), 21u);
    EXPECT_EQ(obj[21], 0xEE);
    EXPECT_EQ(t->DOAppendUCS2Str(o, 26, &offset, ucs2 + 1), STATUS_OK);
    EXPECT_EQ(offset, 21u);
    EXPECT_EQ(qx::load<uint32_t>(o), 25u);

    uint8_t ev[8];
    uint32_t at = 2;
    EXPECT_EQ(t->DEAppendUTF8Str(ev, sizeof ev, &at, "hello!"), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(at, 2u);
    EXPECT_EQ(t->DEAppendBinaryData(ev, sizeof ev, &at, "\1\2\3", 3), STATUS_OK);
    EXPECT_EQ(at, 5u);
}

// ---- the event log -----------------------------------------------------------

// A log-event request as the library builds it: header, SLEH, one item.
std::vector<uint8_t> logRequest(OID oid, uint32_t code, const std::string &text)
{
    const uint16_t slehLength = static_cast<uint16_t>(20 + 3 + text.size() + 1);
    std::vector<uint8_t> r(12 + slehLength, 0);
    qx::store<OID>(&r[0], oid);
    qx::store<uint32_t>(&r[4], code);
    uint8_t *s = &r[12];
    qx::store<uint16_t>(s + 8, slehLength);
    s[10] = 1;
    std::memcpy(s + 11, "ABC1", 4);
    s[20] = 3;
    qx::store<uint16_t>(s + 21, static_cast<uint16_t>(text.size() + 1));
    std::memcpy(s + 23, text.c_str(), text.size() + 1);
    return r;
}

TEST_F(SimDMTest, PassThroughKeepsWellFormedLogEventsOnly)
{
    const std::vector<uint8_t> good = logRequest(QXSIMDM_EVENT_LOG_OID, REQ_CODE_LOG_EVENT, "hi");
    struct Row {
        const char *why;
        std::vector<uint8_t> req;
        uint32_t length;  // 0: the request's size
        int32_t status;
    };
    auto with = [&](size_t at, uint16_t v) {
        std::vector<uint8_t> r = good;
        qx::store<uint16_t>(&r[at], v);
        return r;
    };
    const Row rows[] = {
        {"a well-formed request", good, 0, STATUS_OK},
        {"shorter than its header", good, 11, STATUS_INVALID_VALUE},
        {"an object not in the tree", logRequest(0x777, REQ_CODE_LOG_EVENT, "hi"), 0,
         STATUS_NOT_FOUND},
        {"an object that is no event log", logRequest(MAIN_CHASSIS_OID, REQ_CODE_LOG_EVENT, "hi"),
         0, STATUS_FAILED},
        {"another request code", logRequest(QXSIMDM_EVENT_LOG_OID, 0x106, "hi"), 0,
         STATUS_FAILED},
        {"a length that cuts the record", good, static_cast<uint32_t>(good.size() - 1),
         STATUS_INVALID_VALUE},
        {"a record length that is not the request's", with(12 + 8, 30), 0,
         STATUS_INVALID_VALUE},
        {"an item that runs past the record", with(12 + 21, 200), 0, STATUS_INVALID_VALUE},
        {"shorter than a record", good, 31, STATUS_INVALID_VALUE},
        {"an item count above the items held", [&] {
             std::vector<uint8_t> r = good;
             r[12 + 10] = 2;
             return r;
         }(), 0, STATUS_INVALID_VALUE},
        {"bytes behind the last item counted", [&] {
             std::vector<uint8_t> r = good;
             r[12 + 10] = 0;
             return r;
         }(), 0, STATUS_INVALID_VALUE},
    };
    uint32_t kept = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        std::vector<uint8_t> req = row.req;
        uint32_t rsp = 0x55;
        const uint32_t len = row.length != 0 ? row.length : static_cast<uint32_t>(req.size());
        EXPECT_EQ(t->PassThruObjByReq(req.data(), len, nullptr, 0, &rsp), row.status);
        kept += row.status == STATUS_OK;
        EXPECT_EQ(QXSimDMEventCount(de), kept);
        EXPECT_EQ(rsp, row.status == STATUS_OK ? 0u : 0x55u);
    }
    EXPECT_EQ(t->PassThruObjByReq(nullptr, 32, nullptr, 0, nullptr), STATUS_BAD_PARAMETER);
}

TEST_F(SimDMTest, EventLogFileHoldsEachRequestBehindABigEndianLength)
{
    PopDPDMDAttach(de);
    ASSERT_EQ(RVLOGCMNSubmitEvent("FAN1", "first", nullptr), STATUS_OK);
    ASSERT_EQ(RVLOGCMNSubmitEvent("FAN2", nullptr, nullptr), STATUS_OK);
    const std::string path =
        ::testing::TempDir() + "simdm_log_" + std::to_string(::getpid()) + ".bin";
    ASSERT_EQ(QXSimDMWriteEventLog(de, path.c_str()), STATUS_OK);

    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    std::remove(path.c_str());
    std::vector<uint8_t> expected;
    for (uint32_t i = 0; i < 2; ++i) {
        uint8_t req[512];
        uint32_t len = 0;
        ASSERT_EQ(QXSimDMGetEvent(de, i, req, sizeof req, &len), STATUS_OK);
        const uint8_t be[4] = {uint8_t(len >> 24), uint8_t(len >> 16), uint8_t(len >> 8),
                               uint8_t(len)};
        expected.insert(expected.end(), be, be + 4);
        expected.insert(expected.end(), req, req + len);
    }
    EXPECT_EQ(file, expected);

    EXPECT_EQ(QXSimDMWriteEventLog(de, nullptr), STATUS_BAD_PARAMETER);
    EXPECT_EQ(QXSimDMWriteEventLog(de, "/nonexistent-dir/log.bin"), STATUS_FAILED);
    EXPECT_EQ(QXSimDMClearEvents(de), STATUS_OK);
    EXPECT_EQ(QXSimDMEventCount(de), 0u);
}

// The file's bytes as they are now (the writer keeps it open).
std::vector<uint8_t> fileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// The request log of the first n accepted requests, as the file holds it.
std::vector<uint8_t> logOf(const DPDMDE *de, uint32_t n)
{
    std::vector<uint8_t> log;
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t req[512];
        uint32_t len = 0;
        EXPECT_EQ(QXSimDMGetEvent(de, i, req, sizeof req, &len), STATUS_OK);
        const uint8_t be[4] = {uint8_t(len >> 24), uint8_t(len >> 16), uint8_t(len >> 8),
                               uint8_t(len)};
        log.insert(log.end(), be, be + 4);
        log.insert(log.end(), req, req + len);
    }
    return log;
}

TEST_F(SimDMTest, StreamedEventLogGrowsAsEachEventLands)
{
    PopDPDMDAttach(de);
    ASSERT_EQ(RVLOGCMNSubmitEvent("FAN1", "before", nullptr), STATUS_OK);
    const std::string path =
        ::testing::TempDir() + "simdm_stream_" + std::to_string(::getpid()) + ".bin";
    ASSERT_EQ(QXSimDMStreamEventLog(de, path.c_str()), STATUS_OK);
    EXPECT_EQ(fileBytes(path), logOf(de, 1)) << "what was accepted before is written at once";
    ASSERT_EQ(RVLOGCMNSubmitEvent("FAN2", "after", nullptr), STATUS_OK);
    EXPECT_EQ(fileBytes(path), logOf(de, 2)) << "the next event is in the file as it lands";
    ASSERT_EQ(QXSimDMStreamEventLog(de, nullptr), STATUS_OK);
    ASSERT_EQ(RVLOGCMNSubmitEvent("FAN3", "stopped", nullptr), STATUS_OK);
    EXPECT_EQ(fileBytes(path), logOf(de, 2)) << "stopped: the file stays as it was";
    std::remove(path.c_str());

    EXPECT_EQ(QXSimDMStreamEventLog(de, "/nonexistent-dir/log.bin"), STATUS_FAILED);
    EXPECT_EQ(QXSimDMStreamEventLog(nullptr, path.c_str()), STATUS_BAD_PARAMETER);
    EXPECT_EQ(RVLOGCMNSubmitEvent("FAN4", "kept", nullptr), STATUS_OK);
    EXPECT_EQ(QXSimDMEventCount(de), 4u) << "a failed log changes nothing the test sees";
}

// ---- answers set by a test ---------------------------------------------------

uintptr_t echoSecondArg(void *ctx, const QXSimDMCall *call)
{
    *static_cast<QXSimDMCall *>(ctx) = *call;
    return call->args[1];
}

TEST_F(SimDMTest, SetAnswersHooksAndFailuresReplaceTheModel)
{
    PopDPDMDAttach(de);
    QXSimDMFailNth(de, QXSIMDM_SLOT_AllocDataObject, 2);
    EXPECT_EQ(CreateMainChassisObj(), STATUS_OK);
    EXPECT_EQ(CreateMainChassisObj(), STATUS_NO_MEMORY) << "the second allocation fails";
    EXPECT_EQ(CreateMainChassisObj(), STATUS_OK) << "only the second";

    // A set answer does not read the arguments.
    ASSERT_EQ(QXSimDMSetResult(de, QXSIMDM_SLOT_PassThruObjByReq, 0x2C14), STATUS_OK);
    EXPECT_EQ(t->PassThruObjByReq(reinterpret_cast<void *>(uintptr_t{0x10}), 32, nullptr, 0,
                                  nullptr),
              0x2C14);
    QXSimDMCall seen{};
    ASSERT_EQ(QXSimDMSetHook(de, QXSIMDM_SLOT_PassThruObjByReq, echoSecondArg, &seen), STATUS_OK);
    EXPECT_EQ(t->PassThruObjByReq(nullptr, 77, nullptr, 0, nullptr), 77);
    EXPECT_EQ(seen.slot, unsigned{QXSIMDM_SLOT_PassThruObjByReq});
    EXPECT_EQ(seen.nargs, 5u);
    ASSERT_EQ(QXSimDMUseModel(de, QXSIMDM_SLOT_PassThruObjByReq), STATUS_OK);
    EXPECT_EQ(RVLOGCMNSubmitEvent("ABC1", nullptr, nullptr), STATUS_OK);
    EXPECT_EQ(QXSimDMEventCount(de), 1u);

    EXPECT_EQ(QXSimDMSetResult(de, 0, 1), STATUS_BAD_PARAMETER) << "a reserved slot";
    EXPECT_EQ(QXSimDMSetResult(de, QX_DPDMD_TABLE_SLOTS, 1), STATUS_BAD_PARAMETER);
    EXPECT_EQ(QXSimDMSetHook(de, 3, nullptr, nullptr), STATUS_BAD_PARAMETER);

    // Every call is recorded, answered as set or not.
    const uint32_t n = QXSimDMCallCount(de);
    QXSimDMCall last{};
    ASSERT_EQ(QXSimDMGetCall(de, n - 1, &last), STATUS_OK);
    EXPECT_EQ(last.slot, unsigned{QXSIMDM_SLOT_PassThruObjByReq});
    EXPECT_EQ(QXSimDMGetCall(de, n, &last), STATUS_NOT_FOUND);
    QXSimDMCall first{};
    ASSERT_EQ(QXSimDMGetCall(de, 0, &first), STATUS_OK);
    EXPECT_EQ(first.slot, unsigned{QXSIMDM_SLOT_AllocDataObject});
    EXPECT_EQ(first.pEntry, nullptr);
    ASSERT_EQ(QXSimDMGetCall(de, 1, &first), STATUS_OK);
    EXPECT_EQ(first.slot, unsigned{QXSIMDM_SLOT_DataObjCreateSingle});
    EXPECT_EQ(first.pEntry, de);
}

// The note is taken in the thread that calls, at the call, and a hook sees it.
TEST_F(SimDMTest, CallNotesAreTakenInTheCallingThread)
{
    static thread_local uint32_t t_mark = 0;
    ASSERT_EQ(QXSimDMSetCallNote(de, [](void *ctx) -> uint32_t {
                  return t_mark + *static_cast<uint32_t *>(ctx);
              }, &foreignExpected), STATUS_OK);
    QXSimDMCall seen{};
    ASSERT_EQ(QXSimDMSetHook(de, QXSIMDM_SLOT_GetPopulatorID, echoSecondArg, &seen), STATUS_OK);
    t_mark = 7;
    t->IsDataManagerReady(de);
    std::thread([&] {
        t_mark = 40;
        t->GetPopulatorID(de);
    }).join();
    EXPECT_EQ(seen.note, 40u) << "the hook gets the recorded call";
    ASSERT_EQ(QXSimDMSetCallNote(de, nullptr, nullptr), STATUS_OK);
    t->IsDataManagerReady(de);
    EXPECT_EQ(QXSimDMSetCallNote(nullptr, nullptr, nullptr), STATUS_BAD_PARAMETER);

    std::vector<uint32_t> notes;
    QXSimDMCall c{};
    for (uint32_t i = 0; QXSimDMGetCall(de, i, &c) == STATUS_OK; ++i) {
        notes.push_back(c.note);
    }
    EXPECT_EQ(notes, (std::vector<uint32_t>{7, 40, 0}));
}

TEST_F(SimDMTest, UnmodelledOperationsAnswerFailure)
{
    const char *const kUnmodelled[] = {
        "AllocAndCopyRequiredDataEvt", "SetObjByReq", "DOBranchCreateMultiple",
        "DOBranchDestroyMultiple", "DESubmitSingle", "DOGetObjTimeUTF8Str",
        "DOGetCreatorAliasNameByOID", "ListParentOIDByKey", "ListParentOIDByKeyAndType",
        "ListParentKeysByOID", "ListParentKeysByOIDAndType", "ListParentKeysByKey",
        "ListParentKeysByKeyAndType", "ListChildOIDByKey", "ListChildOIDByKeyAndType",
        "ListChildKeysByOID", "ListChildKeysByOIDAndType", "ListChildKeysByKey",
        "ListChildKeysByKeyAndType", "GetObjByKey", "GetObjByKeyEx", "SetObjByReqUsingKey",
        "DOGetObjKeyUTF8"};
    for (const OpFacts &op : kOps) {
        SCOPED_TRACE(std::string(op.name));
        bool unmodelled = false;
        for (const char *name : kUnmodelled) {
            unmodelled = unmodelled || op.name == name;
        }
        EXPECT_EQ(QXSimDMModels(op.slot), unmodelled ? 0u : 1u);
    }
    EXPECT_EQ(QXSimDMModels(0), 0u);

    const OID chassis = MAIN_CHASSIS_OID;
    ObjList *keys = reinterpret_cast<ObjList *>(uintptr_t{1});
    EXPECT_EQ(t->ListChildOIDByKey("chassis", &keys), STATUS_FAILED);
    EXPECT_EQ(keys, reinterpret_cast<ObjList *>(uintptr_t{1})) << "no output written";
    EXPECT_EQ(t->GetObjByKey("chassis"), nullptr);
    EXPECT_EQ(t->DOBranchDestroyMultiple(de, &chassis, OBJ_TYPE_EVENT_LOG, 0), STATUS_FAILED);
    EXPECT_EQ(QXSimDMObjectCount(de), 3u);
}

// ---- instances -----------------------------------------------------------------

TEST(SimDMInstances, UnknownEntriesAndTheInstanceLimit)
{
    DPDMDE stranger = {nullptr};
    EXPECT_EQ(QXSimDMSetResult(&stranger, 3, 0), STATUS_BAD_PARAMETER);
    EXPECT_EQ(QXSimDMClearCalls(nullptr), STATUS_BAD_PARAMETER);
    EXPECT_EQ(QXSimDMAllocBlock(&stranger, 4), nullptr);
    EXPECT_EQ(QXSimDMCallCount(&stranger), 0u);
    QXSimDMDestroy(&stranger);  // ignored

    std::vector<DPDMDE *> live;
    for (DPDMDE *d; (d = QXSimDMCreate()) != nullptr;) {
        live.push_back(d);
    }
    ASSERT_EQ(live.size(), QXSIMDM_MAX_INSTANCES);
    // Each instance's operations without the entry reach its own tree.
    const OID chassis = MAIN_CHASSIS_OID;
    const std::vector<uint8_t> probe = object(0x70, 0x16, 2);
    EXPECT_EQ(live[5]->pDPDMDTable->DataObjCreateSingle(live[5], hdr(probe), &chassis), STATUS_OK);
    for (size_t i = 0; i < live.size(); ++i) {
        const OID oid = 0x70;
        DataObjHeader *o = live[i]->pDPDMDTable->GetDataObjByOID(&oid);
        EXPECT_EQ(o != nullptr, i == 5) << "instance " << i;
        live[i]->pDPDMDTable->FreeGeneric(o);
        EXPECT_EQ(live[i]->pDPDMDTable->GetPopulatorID(live[i]), i + 1);
    }
    QXSimDMDestroy(live[3]);
    live[3] = QXSimDMCreate();
    EXPECT_NE(live[3], nullptr) << "an ended instance's table is free again";
    for (DPDMDE *d : live) {
        QXSimDMDestroy(d);
    }
}

TEST(SimDMThreads, ConcurrentPopulatorsAndAgentsLoseNothing)
{
    DPDMDE *de = QXSimDMCreate();
    ASSERT_NE(de, nullptr);
    PopDPDMDAttach(de);
    ASSERT_EQ(QXIPCLAttach(de), 1u);
    constexpr int kThreads = 4, kRounds = 50;
    std::vector<std::thread> threads;
    for (int th = 0; th < kThreads; ++th) {
        threads.emplace_back([th] {
            for (int i = 0; i < kRounds; ++i) {
                const OID chassis = MAIN_CHASSIS_OID;
                const std::vector<uint8_t> obj = object(OID(0x1000 + th * kRounds + i), 0x16, 2);
                EXPECT_EQ(PopDPDMDDataObjCreateSingle(hdr(obj), &chassis), STATUS_OK);
                EXPECT_EQ(th % 2 ? QXIPCLSubmitEvent("THR1", "x", nullptr)
                                 : RVLOGCMNSubmitEvent("THR2", nullptr, nullptr),
                          STATUS_OK);
            }
        });
    }
    for (std::thread &th : threads) {
        th.join();
    }
    QXIPCLDetach(de);
    PopDPDMDDetach();
    EXPECT_EQ(QXSimDMEventCount(de), unsigned{kThreads * kRounds});
    EXPECT_EQ(QXSimDMObjectCount(de), unsigned{3 + kThreads * kRounds});
    EXPECT_EQ(QXSimDMLiveBlocks(de), 0u);
    QXSimDMDestroy(de);
}

}  // namespace
}  // namespace qxtest
