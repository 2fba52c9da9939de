// The simulated data manager: its tree and event log as populators and
// agents see them through the library, the operations it models and their
// refusals, set answers and injected failures, the event-log file, and
// concurrent use.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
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

// Drives the simulated data manager through its dispatch table, through the library's populator
// and agent calls, and through the QXSimDM* control functions, and compares what comes back with
// hand-computed bytes, statuses and counts. Tests on the fixture get an instance of their own that
// starts with three objects; its teardown checks that the blocks handed out were released, so the
// helpers that take a block also give it back. Populator calls reach the instance after
// PopDPDMDAttach and agent calls after QXIPCLAttach, and those bindings are dropped before the
// instance is destroyed. The suites after the fixture's tests make and end their instances
// themselves, because they test the ending, the instance limit and use from several threads.
std::vector<OID> oidsOf(const ObjList *list)
{
    std::vector<OID> v;
    // A list is a 32-bit count followed by packed 4-byte OIDs, so OID i starts at byte 4 + 4 * i:
    // the second one at byte 8. The fields are read with qx::load, as a list may lie at an odd
    // address. The count is believed as it stands, so pass only lists whose OIDs are really there.
    const uint32_t n = qx::load<uint32_t>(list);
    for (uint32_t i = 0; i < n; ++i) {
        v.push_back(qx::load<OID>(qx::bytes(list) + 4 + 4 * i));
    }
    return v;
}

// An object of size bytes (header included) with the given identity.
std::vector<uint8_t> object(OID oid, uint16_t type, uint8_t status, uint32_t size = 20)
{
    // The size must be at least 16, since the header fields written below fill bytes 0 to 15. What
    // follows is the body, left at 0x5A so that a copy which loses or shifts bytes fails a
    // comparison.
    std::vector<uint8_t> b(size, 0x5A);
    qx::store<uint32_t>(&b[0], size);
    qx::store<OID>(&b[4], oid);
    qx::store<uint16_t>(&b[8], type);
    b[10] = status;
    std::memset(&b[11], 0, 5);
    return b;
}

// The pointer looks into the vector's own storage, so it holds only as long as the vector lives
// and is not resized. A temporary passed within one call expression, as in hdr(object(...)), lasts
// until that call has returned.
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
        // The populator binding goes first, so that it does not outlive the instance it names.
        // This also runs after tests that never attached. The agent binding is not undone here: a
        // test that calls QXIPCLAttach detaches by itself.
        PopDPDMDDetach();
        // Both counts have to be read before the destroy, because an ended entry is unknown to the
        // control functions and the answers would then say nothing about the test.
        EXPECT_EQ(QXSimDMLiveBlocks(de), 0u) << "a block handed out was not released";
        EXPECT_EQ(QXSimDMForeignFrees(de), foreignExpected);
        QXSimDMDestroy(de);
    }

    // The OIDs a listing operation gives, released again; "null" for NULL.
    std::vector<OID> listed(ObjList *list)
    {
        // An empty list and NULL are different answers: a known object without a match gives an
        // empty list, an unknown object gives NULL. The odd OID 0xDEAD keeps them apart, so a
        // comparison with an empty vector fails when the operation gave NULL.
        if (list == nullptr) {
            return {0xDEADu};
        }
        // The OIDs are copied out before the block goes back, as the list must not be read after
        // FreeGeneric. Without the release the live-block check in TearDown would fail.
        std::vector<OID> v = oidsOf(list);
        t->FreeGeneric(list);
        return v;
    }

    // The parent comes by value so that a constant can be passed; the operation itself wants an
    // address and gets that of the parameter. The list's block is released in listed().
    std::vector<OID> children(OID parent)
    {
        return listed(t->ListChildOID(&parent));
    }

    std::vector<uint8_t> stored(OID oid)
    {
        uint32_t size = 0;
        // The buffer holds the largest object allowed, so a failure here does not come from lack
        // of room. Tests use the empty vector returned on failure to mean that the object is not
        // in the tree.
        std::vector<uint8_t> b(QXSIMDM_MAX_OBJ_SIZE);
        if (QXSimDMGetObject(de, oid, b.data(), static_cast<uint32_t>(b.size()), &size,
                             nullptr) != STATUS_OK) {
            return {};
        }
        // Cut to the object's own size, so that comparing two vectors compares the lengths as well
        // as the bytes.
        b.resize(size);
        return b;
    }

    int32_t create(const std::vector<uint8_t> &obj, OID parent)
    {
        return t->DataObjCreateSingle(de, hdr(obj), &parent);
    }

    DPDMDE *de = nullptr;
    const DPDMDTable *t = nullptr;
    // TearDown expects this many foreign frees. A test that hands FreeGeneric pointers that are
    // not live blocks must set it before it ends, or it fails there.
    uint32_t foreignExpected = 0;
};

// The reference for what the tree should hold is the library's own main chassis object, not bytes
// written out here. A failing call is recorded as a test failure, yet the buffer is still
// returned, so the comparison that uses it runs too.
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
    // The three are the root, the main chassis below it and the event log below the chassis. That
    // is why the root lists one child and later counts in this suite are written as 3 plus what
    // the test created.
    EXPECT_EQ(QXSimDMObjectCount(de), 3u);
    EXPECT_EQ(children(QXSIMDM_ROOT_OID), std::vector<OID>{MAIN_CHASSIS_OID});
    EXPECT_EQ(stored(MAIN_CHASSIS_OID), mainChassisBytes());
    const OID chassis = MAIN_CHASSIS_OID;
    EXPECT_EQ(listed(t->ListChildOIDByType(&chassis, OBJ_TYPE_EVENT_LOG)),
              std::vector<OID>{QXSIMDM_EVENT_LOG_OID});
    // No child has this type, and the answer is an empty list. An OID that is not in the tree,
    // such as 77 below, gives NULL instead, as does a null OID pointer.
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

    // Too short for the main chassis object on purpose. A caller can learn the size from the
    // refused call and come back with a larger buffer; the parent's OID is reported by the refused
    // call too.
    uint8_t small[16];
    uint32_t size = 0;
    OID parent = 0;
    EXPECT_EQ(QXSimDMGetObject(de, MAIN_CHASSIS_OID, small, sizeof small, &size, &parent),
              STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, MAIN_CHASSIS_OBJ_SIZE) << "the size is reported even when it does not fit";
    EXPECT_EQ(parent, QXSIMDM_ROOT_OID);
    EXPECT_EQ(QXSimDMGetObject(de, 77, small, sizeof small, &size, &parent), STATUS_NOT_FOUND);
}

// The populator's path: after the attach, the library calls carry no entry and still land in this
// instance. The chassis already exists, so creating it here replaces it with the same bytes.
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
    // 32 bytes are the 12-byte request header plus the 20-byte fixed part of the record; an event
    // without text or arguments adds nothing to that.
    EXPECT_EQ(len, 32u) << "a record without items";
    EXPECT_EQ(qx::load<OID>(req), QXSIMDM_EVENT_LOG_OID);
    EXPECT_EQ(qx::load<uint32_t>(req + 4), REQ_CODE_LOG_EVENT);
    // The record starts at byte 12 of the request and its message ID at byte 11 of the record, so
    // the ID is read from byte 23, up to its NUL.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(req + 12 + 11)), "PSU0002");
    ASSERT_EQ(QXSimDMGetEvent(de, 0, req, sizeof req, &len), STATUS_OK);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(req + 12 + 11)), "PSU0001")
        << "events are kept in the order received";

    uint8_t small[8];
    EXPECT_EQ(QXSimDMGetEvent(de, 0, small, sizeof small, &len), STATUS_BUFFER_TOO_SMALL);
    EXPECT_GT(len, 32u) << "the length is reported even when it does not fit";
    EXPECT_EQ(QXSimDMGetEvent(de, 2, req, sizeof req, &len), STATUS_NOT_FOUND);
}

// The agent side has an attach of its own that answers 1 on success, not STATUS_OK. It is undone
// inside the test, since TearDown detaches the populator side alone.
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
    // The event log lies below the chassis and goes with it, so of the three objects only the root
    // is left. Creating the chassis again has to bring the log back under the same OID, or
    // populators could no longer submit events.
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
    // The OIDs are created out of numeric order, 0x90, 0x20, 0x50, so a listing sorted by OID
    // would fail the test. 0x91 goes below 0x90 and must not show among the chassis's children,
    // since a listing covers direct children only.
    ASSERT_EQ(create(object(0x90, 0x16, 2), chassis), STATUS_OK);
    ASSERT_EQ(create(object(0x20, 0x17, 4), chassis), STATUS_OK);
    ASSERT_EQ(create(object(0x50, 0x16, 4), chassis), STATUS_OK);
    ASSERT_EQ(create(object(0x91, 0x16, 4), 0x90), STATUS_OK);
    EXPECT_EQ(children(chassis), (std::vector<OID>{QXSIMDM_EVENT_LOG_OID, 0x90, 0x20, 0x50}));
    EXPECT_EQ(listed(t->ListChildOIDByType(&chassis, 0x16)), (std::vector<OID>{0x90, 0x50}));
    // Type and status have to match together. Of the two objects of type 0x16, 0x50 has status 4
    // and 0x90 has status 2, so each mode picks one. 0x20 also has status 4 but is of type 0x17,
    // and appears in neither list.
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
    // The body is the object without its 16-byte header: 40 - 16 = 24 bytes. It comes as a copy in
    // a block, which the test has to release, as does the whole object read next.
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

// Several objects are passed as one run of bytes, each starting where the size of the one before
// it ends: the first takes bytes 0 to 23, the second bytes 24 to 40.
TEST_F(SimDMTest, MultipleObjectsAreCheckedBeforeAnyIsCreated)
{
    std::vector<uint8_t> two = object(0x30, 0x16, 2, 24);
    const std::vector<uint8_t> second = object(0x31, 0x16, 2, 17);
    two.insert(two.end(), second.begin(), second.end());
    std::vector<uint8_t> bad = two;
    // The OID is at byte 4 of a header, so the second object's is at 24 + 4 = 28. The first object
    // is still valid, which makes its absence from the tree show that the whole run was checked
    // before anything was created.
    qx::store<OID>(&bad[24 + 4], 0);  // the second has no OID

    const OID chassis = MAIN_CHASSIS_OID;
    EXPECT_EQ(t->DataObjCreateMultiple(de, bad.data(), 2, &chassis), STATUS_BAD_PARAMETER);
    EXPECT_EQ(stored(0x30), std::vector<uint8_t>{});
    // The block holds the first object and nothing more. The data manager knows the size of the
    // blocks it handed out, so a count of 2 is refused before a second header is read past the
    // end.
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
    // A view of the vector's bytes, not a copy: the stores into list further down change what the
    // later calls read through this pointer. The vector must therefore not be resized from here
    // on.
    const auto *oids = static_cast<const ObjList *>(static_cast<const void *>(list.data()));
    EXPECT_EQ(t->DataObjDestroyMultiple(de, oids), STATUS_NOT_FOUND);
    EXPECT_NE(stored(0x30), std::vector<uint8_t>{}) << "nothing is removed when one is missing";
    // A list in a block of this data manager is read within that block.
    ObjList *one = t->AllocAndCopyRequiredObjList(nullptr, 1);
    ASSERT_NE(one, nullptr);
    // Room for one OID means 4 + 4 = 8 bytes, while a count of 2 needs 12. The first OID, 0x30, is
    // in the tree, so the check after the call shows that it was not removed before the count was
    // found too large.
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
    // With the missing 0x99 replaced by 0x31, both OIDs are in the tree and both go, which brings
    // the count back to the three objects of a new instance.
    qx::store<OID>(&list[8], 0x31);
    EXPECT_EQ(t->DataObjDestroyMultiple(de, oids), STATUS_OK);
    EXPECT_EQ(QXSimDMObjectCount(de), 3u);
}

TEST_F(SimDMTest, CreationRefusesBadObjects)
{
    void *block = QXSimDMAllocBlock(de, 24);
    ASSERT_NE(block, nullptr);
    std::vector<uint8_t> overBlock = object(0x40, 0x16, 2, 25);
    // Copies 24 of the object's 25 bytes, so the block is full while the header in it claims one
    // byte more than there is.
    std::memcpy(block, overBlock.data(), 24);  // objSize 25 in a 24-byte block

    struct Row {
        const char *why;
        std::vector<uint8_t> obj;
        OID parent;
        int32_t status;
    };
    // The rows share one tree and run in order. Only the first creates anything, 0x40 with a bare
    // header, so the object count at the end is 3 + 1 = 4. The last row shows that a create cannot
    // move an object to another parent.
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
    // The vector behind this pointer really holds all 25 bytes, unlike the block, so what is
    // refused here is the missing parent and, in the call after it, the other entry, not the
    // object's size.
    EXPECT_EQ(t->DataObjCreateSingle(de, hdr(overBlock), nullptr), STATUS_BAD_PARAMETER);
    DPDMDE other = {t};
    EXPECT_EQ(t->DataObjCreateSingle(&other, hdr(overBlock), &chassis), STATUS_BAD_PARAMETER)
        << "an entry other than the instance's";
    const OID root = QXSIMDM_ROOT_OID, none = 0x4343;
    // The root is in the tree but may not be removed, hence a status that differs from the one for
    // an OID that is not there.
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
    // Without a place to report the size no block is handed out, so the count below stays at the
    // two blocks allocated before.
    EXPECT_EQ(t->AllocSMRsp(nullptr), nullptr);
    EXPECT_EQ(QXSimDMLiveBlocks(de), 2u);

    t->FreeGeneric(obj);
    t->FreeGeneric(obj);  // already back: foreign
    uint8_t mine[4];
    t->FreeGeneric(mine);
    t->FreeGeneric(nullptr);
    EXPECT_EQ(QXSimDMLiveBlocks(de), 1u);
    // The second release of obj and the release of the stack array count as foreign; NULL does
    // not. They are kept in order from index 0, so index 1 is the stack array.
    ASSERT_EQ(QXSimDMForeignFrees(de), 2u);
    EXPECT_EQ(QXSimDMForeignFree(de, 1), reinterpret_cast<uintptr_t>(mine));
    t->FreeGeneric(req);
    foreignExpected = 2;
}

TEST_F(SimDMTest, ObjectListsAndCopiesStayInsideTheirBuffers)
{
    // One guard byte, then 12 bytes for a list: a 4-byte count and two OIDs. Starting the list at
    // buf + 1 makes it unaligned and leaves the guard to show a write in front of it.
    uint8_t buf[12 + 1];
    std::memset(buf, 0xEE, sizeof buf);
    auto *list = static_cast<ObjList *>(static_cast<void *>(buf + 1));  // unaligned
    uint32_t used = 99;
    const OID a = 7, b = 8, c = 9;
    // 3 bytes cannot hold even the 4-byte count. The marker value 99 must survive, as a refused
    // call leaves its outputs alone.
    EXPECT_EQ(t->ObjListClear(list, 3, &used), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(used, 99u);
    ASSERT_EQ(t->ObjListClear(list, 12, &used), STATUS_OK);
    EXPECT_EQ(used, 4u);
    // The used size goes from 4 to 8 to 12 with the two OIDs. A third would need 16 of the 12
    // bytes and is refused with the list left as it was.
    EXPECT_EQ(t->ObjListAppendOID(list, 12, &used, &a), STATUS_OK);
    EXPECT_EQ(t->ObjListAppendOID(list, 12, &used, &b), STATUS_OK);
    EXPECT_EQ(t->ObjListAppendOID(list, 12, &used, &c), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(oidsOf(list), (std::vector<OID>{7, 8}));
    EXPECT_EQ(buf[0], 0xEE);
    // The list holds two OIDs, so the bytes used must be 4 + 4 * 2 = 12. A caller that passes 8
    // has lost track, and an append there would overwrite the second OID.
    uint32_t wrong = 8;
    EXPECT_EQ(t->ObjListAppendOID(list, 12, &wrong, &c), STATUS_BAD_PARAMETER)
        << "bytes used that do not match the count";

    // The second argument is the room wanted in OIDs, not how many to copy: the block takes five,
    // 4 + 4 * 5 = 24 bytes, and starts with the two from the list. The used size therefore begins
    // at 12, and three more appends fill the block exactly.
    ObjList *copy = t->AllocAndCopyRequiredObjList(list, 5);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(oidsOf(copy), (std::vector<OID>{7, 8}));
    uint32_t copyUsed = 12;
    for (OID o = 1; o <= 3; ++o) {
        EXPECT_EQ(t->ObjListAppendOID(copy, 4 + 4 * 5, &copyUsed, &o), STATUS_OK)
            << "room for the five OIDs required";
    }
    EXPECT_EQ(t->AllocAndCopyRequiredObjList(nullptr, QXSIMDM_MAX_LIST_OIDS + 1), nullptr);
    // Six OIDs would need 28 bytes where the block has 24. The source is one of the data manager's
    // own blocks, so the count is checked against its real size before the copy.
    qx::store<uint32_t>(copy, 6);  // a count past the block's end
    EXPECT_EQ(t->AllocAndCopyRequiredObjList(copy, 0), nullptr);
    t->FreeGeneric(copy);

    // An object's copy has room to grow; a copy is never read past its source block.
    const OID chassis = MAIN_CHASSIS_OID;
    DataObjHeader *obj = t->GetDataObjByOID(&chassis);
    ASSERT_NE(obj, nullptr);
    // This copy has room up to QXSIMDM_BLOCK_SIZE, while the block from GetDataObjByOID is
    // smaller. The same append with the same claimed size therefore works on the one and is
    // refused on the other.
    DataObjHeader *grown = t->AllocAndCopyRequiredDataObj(obj);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(std::memcmp(grown, mainChassisBytes().data(), MAIN_CHASSIS_OBJ_SIZE), 0);
    uint32_t offset = 0;
    EXPECT_EQ(t->DOAppendUTF8Str(grown, QXSIMDM_BLOCK_SIZE, &offset, "grown"), STATUS_OK);
    EXPECT_EQ(t->DOAppendUTF8Str(obj, QXSIMDM_BLOCK_SIZE, &offset, "x"), STATUS_BUFFER_TOO_SMALL)
        << "a size beyond the block this data manager handed out";
    // One byte more than the source block holds, then, below, one byte less than the 16-byte
    // header: both ends of the size check on the object to be copied.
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
    // The assignment gives offset itself, so the call gets its address with the value set back to
    // 0. Left at 99, the offset would already lie past the 64 bytes claimed, and the refusal would
    // say nothing about the block.
    EXPECT_EQ(t->DEAppendUTF8Str(empty, 64, &(offset = 0), "x"), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(t->PassThruObjByReq(empty, 32, nullptr, 0, nullptr), STATUS_INVALID_VALUE);
    EXPECT_EQ(t->AllocAndCopyRequiredDataObj(static_cast<DataObjHeader *>(empty)), nullptr);
    t->FreeGeneric(empty);
}

TEST_F(SimDMTest, AppendsGrowTheObjectOrWriteNothing)
{
    std::vector<uint8_t> obj = object(0x60, 0x16, 2, 16);
    // The object is a bare 16-byte header in a 26-byte buffer, which leaves 10 bytes to append
    // into. The pointer is taken only after this resize, as growing the vector may move its
    // storage.
    obj.resize(26, 0xEE);
    auto *o = static_cast<DataObjHeader *>(static_cast<void *>(obj.data()));
    uint32_t offset = 0;
    // "abcd" and its NUL take 5 bytes, so the object grows from 16 to 21. The offset reported is
    // where the string begins, 16, not where the object now ends.
    EXPECT_EQ(t->DOAppendUTF8Str(o, 26, &offset, "abcd"), STATUS_OK);
    EXPECT_EQ(offset, 16u);
    EXPECT_EQ(qx::load<uint32_t>(o), 21u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&obj[16])), "abcd");
    const uint16_t ucs2[] = {'x', 'y', 0};
    EXPECT_EQ(t->DOAppendUCS2Str(o, 26, &offset, ucs2), STATUS_BUFFER_TOO_SMALL)
        << "6 bytes into the 5 left";
    // The refused append must leave three things alone: the reported offset, the object's size and
    // the first byte after its end. "xy" needs 6 bytes with its 16-bit terminator; starting one
    // character later needs 4, which fits and gives size 25.
    EXPECT_EQ(offset, 16u);
    EXPECT_EQ(qx::load<uint32_t>(o), 21u);
    EXPECT_EQ(obj[21], 0xEE);
    EXPECT_EQ(t->DOAppendUCS2Str(o, 26, &offset, ucs2 + 1), STATUS_OK);
    EXPECT_EQ(offset, 21u);
    EXPECT_EQ(qx::load<uint32_t>(o), 25u);

    uint8_t ev[8];
    // For event data the offset is both input and output and ends up behind what was written.
    // "hello!" with its NUL would reach 2 + 7 = 9 of 8 bytes, while the three binary bytes end at
    // 5.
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
    // 20 bytes of fixed record, 3 bytes of item head (a tag and a 16-bit length), then the text
    // with its NUL. For "hi" that is 20 + 3 + 3 = 26, and the whole request is 12 + 26 = 38 bytes.
    const uint16_t slehLength = static_cast<uint16_t>(20 + 3 + text.size() + 1);
    std::vector<uint8_t> r(12 + slehLength, 0);
    qx::store<OID>(&r[0], oid);
    qx::store<uint32_t>(&r[4], code);
    uint8_t *s = &r[12];
    qx::store<uint16_t>(s + 8, slehLength);
    // One item is counted. The message ID follows at byte 11, and the zeroes the vector was filled
    // with end it. The item begins at byte 20, so its 16-bit length lies at the odd offset 21.
    s[10] = 1;
    std::memcpy(s + 11, "ABC1", 4);
    s[20] = 3;
    qx::store<uint16_t>(s + 21, static_cast<uint16_t>(text.size() + 1));
    std::memcpy(s + 23, text.c_str(), text.size() + 1);
    return r;
}

// What the library fixes in a request (its head, and the record's length
// as the length sent) is checked; what a caller's list put into the record
// is kept and reported as odd when asked.
TEST_F(SimDMTest, PassThroughKeepsEveryRequestTheLibraryCanBuild)
{
    const std::vector<uint8_t> good = logRequest(QXSIMDM_EVENT_LOG_OID, REQ_CODE_LOG_EVENT, "hi");
    struct Row {
        const char *why;
        std::vector<uint8_t> req;
        uint32_t length;  // 0: the request's size
        int32_t status;
        bool odd;         // kept, and reported by QXSimDMCheckEvents
    };
    // Offsets count from the start of the request, so the rows write 12 + n for byte n of the
    // record: 12 + 8 is the record's length, 12 + 21 the length of its first item.
    auto with = [&](size_t at, uint16_t v) {
        std::vector<uint8_t> r = good;
        qx::store<uint16_t>(&r[at], v);
        return r;
    };
    auto withCount = [&](uint8_t count) {
        std::vector<uint8_t> r = good;
        r[12 + 10] = count;
        return r;
    };
    // The rows fall into two groups: a broken request head or record length is refused and not
    // kept, while a fault among the items is accepted with STATUS_OK and kept. The rows share one
    // log, so the well-formed request becomes event 1 and the four odd ones events 2 to 5.
    const Row rows[] = {
        {"a well-formed request", good, 0, STATUS_OK, false},
        {"shorter than its header", good, 11, STATUS_INVALID_VALUE, false},
        {"an object not in the tree", logRequest(0x777, REQ_CODE_LOG_EVENT, "hi"), 0,
         STATUS_NOT_FOUND, false},
        {"an object that is no event log", logRequest(MAIN_CHASSIS_OID, REQ_CODE_LOG_EVENT, "hi"),
         0, STATUS_FAILED, false},
        {"another request code", logRequest(QXSIMDM_EVENT_LOG_OID, 0x106, "hi"), 0,
         STATUS_FAILED, false},
        {"a length that cuts the record", good, static_cast<uint32_t>(good.size() - 1),
         STATUS_INVALID_VALUE, false},
        {"a record length that is not the request's", with(12 + 8, 30), 0,
         STATUS_INVALID_VALUE, false},
        {"shorter than a record", good, 31, STATUS_INVALID_VALUE, false},
        {"an item that runs past the record (a list's counters out of step)", with(12 + 21, 200),
         0, STATUS_OK, true},
        {"an item count above the items held", withCount(2), 0, STATUS_OK, true},
        {"bytes behind the last item counted", withCount(0), 0, STATUS_OK, true},
        {"a text item without its NUL (a caller's tag-3 item)", [&] {
             std::vector<uint8_t> r = good;
             r.back() = '!';
             return r;
         }(), 0, STATUS_OK, true},
    };
    uint32_t kept = 0;
    std::vector<uint32_t> oddNumbers;  // event numbers, from 1
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        std::vector<uint8_t> req = row.req;
        // 0x55 marks the response size as untouched. An accepted request sets it to 0, as there is
        // no response, and a refused one must leave it alone.
        uint32_t rsp = 0x55;
        const uint32_t len = row.length != 0 ? row.length : static_cast<uint32_t>(req.size());
        EXPECT_EQ(t->PassThruObjByReq(req.data(), len, nullptr, 0, &rsp), row.status);
        kept += row.status == STATUS_OK;
        EXPECT_EQ(QXSimDMEventCount(de), kept);
        EXPECT_EQ(rsp, row.status == STATUS_OK ? 0u : 0x55u);
        if (row.odd) {
            // kept has just been raised for this row, so it is the event's number as the report
            // counts it, from 1.
            oddNumbers.push_back(kept);
        }
    }
    EXPECT_EQ(t->PassThruObjByReq(nullptr, 32, nullptr, 0, nullptr), STATUS_BAD_PARAMETER);

    // The report numbers events from 1; the same event's index is one less.
    uint32_t odd = 99;
    char report[1024];
    ASSERT_EQ(QXSimDMCheckEvents(de, &odd, report, sizeof report), STATUS_OK);
    EXPECT_EQ(odd, oddNumbers.size());
    std::string expectedStart;
    for (uint32_t n : oddNumbers) {
        SCOPED_TRACE("event " + std::to_string(n));
        EXPECT_NE(std::strstr(report, ("event " + std::to_string(n) + ": ").c_str()), nullptr)
            << report;
        QXSimDMMessage m;
        // An odd event cannot be taken apart into text and arguments, so this call refuses it
        // although the log holds it. The message starts out uninitialized, which makes the null
        // storage below the work of the call.
        EXPECT_EQ(QXSimDMGetEventMessage(de, n - 1, &m), STATUS_INVALID_VALUE);
        EXPECT_EQ(m.storage_, nullptr) << "cleared";
    }
    QXSimDMMessage m;
    ASSERT_EQ(QXSimDMGetEventMessage(de, 0, &m), STATUS_OK) << "event 1 is well-formed";
    EXPECT_STREQ(m.text, "hi");
    QXSimDMFreeMessage(&m);
}

// A populator's and an agent's own items that the library sends as they
// are: the test sees STATUS_OK, as on the target, and the check tells.
TEST_F(SimDMTest, OddItemsTheLibrarySendsAreAcceptedAndReportedOnRequest)
{
    PopDPDMDAttach(de);
    ASSERT_EQ(QXIPCLAttach(de), 1u);
    TLVList *noNul = nullptr;
    ASSERT_EQ(RVLOGSUPTCreateTLVList(&noNul), STATUS_OK);
    // Three bytes of text with no NUL among them. The other list holds four bytes with a NUL in
    // second place but none at the end. The first event below has only its plain text and is the
    // well-formed one to compare with.
    ASSERT_EQ(RVLOGSUPTAddTLVToList(3, 3, "abc", noNul), STATUS_OK);
    TLVList *unclosed = nullptr;
    ASSERT_EQ(RVLOGSUPTCreateTLVList(&unclosed), STATUS_OK);
    ASSERT_EQ(RVLOGSUPTAddTLVToList(6, 4, "a\0bc", unclosed), STATUS_OK);

    EXPECT_EQ(RVLOGCMNSubmitEvent("TMP0001", "first", nullptr), STATUS_OK);
    EXPECT_EQ(RVLOGCMNSubmitEvent("TMP0002", "own text item", noNul), STATUS_OK);
    EXPECT_EQ(QXIPCLSubmitEvent("TMP0003", nullptr, unclosed), STATUS_OK);
    // The lists can go as soon as the submissions have returned, since the report is built later
    // from the requests the log has kept.
    RVLOGSUPTFreeTLVList(noNul);
    RVLOGSUPTFreeTLVList(unclosed);
    QXIPCLDetach(de);
    ASSERT_EQ(QXSimDMEventCount(de), 3u);

    uint32_t odd = 0;
    char report[512];
    ASSERT_EQ(QXSimDMCheckEvents(de, &odd, report, sizeof report), STATUS_OK);
    EXPECT_EQ(odd, 2u);
    const std::string text = report;
    EXPECT_EQ(text.find("event 1: "), std::string::npos) << text;
    // rfind with position 0 can match at the very start only, so this says that the report begins
    // with event 2. Event 3 has to follow on a line of its own.
    EXPECT_EQ(text.rfind("event 2: ", 0), 0u) << text;
    EXPECT_NE(text.find("\nevent 3: "), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << "one line per odd event";

    // Eight bytes hold the seven characters of "event 2" and the NUL. The report is cut, but the
    // call still succeeds and counts all odd events. A null report is accepted with size 0, not
    // with a size above it.
    char tiny[8];
    ASSERT_EQ(QXSimDMCheckEvents(de, &odd, tiny, sizeof tiny), STATUS_OK);
    EXPECT_STREQ(tiny, "event 2") << "cut to fit, terminated";
    EXPECT_EQ(QXSimDMCheckEvents(de, &odd, nullptr, 0), STATUS_OK);
    EXPECT_EQ(QXSimDMCheckEvents(de, nullptr, report, sizeof report), STATUS_BAD_PARAMETER);
    EXPECT_EQ(QXSimDMCheckEvents(de, &odd, nullptr, 4), STATUS_BAD_PARAMETER);
    odd = 7;
    EXPECT_EQ(QXSimDMCheckEvents(nullptr, &odd, report, sizeof report), STATUS_BAD_PARAMETER);
    EXPECT_EQ(odd, 7u) << "nothing written on failure";
    ASSERT_EQ(QXSimDMClearEvents(de), STATUS_OK);
    ASSERT_EQ(QXSimDMCheckEvents(de, &odd, report, sizeof report), STATUS_OK);
    EXPECT_EQ(odd, 0u);
    EXPECT_STREQ(report, "");
}

// One call gives what a test asserts on: message ID, text and arguments,
// unescaped, with no decoder of the test's own.
TEST_F(SimDMTest, EventMessageGivesIdTextAndArgumentsInOneCall)
{
    ASSERT_EQ(QXIPCLAttach(de), 1u);
    ASSERT_EQ(QXIPCLSubmitEventPrintfStyle("TMP0042", "Probe <%1> reads %2 & more", nullptr,
                                           "%s%d", "CPU \"1\"", -5),
              STATUS_OK);
    ASSERT_EQ(QXIPCLSubmitEvent("FANS1234", nullptr, nullptr), STATUS_OK);
    QXIPCLDetach(de);

    QXSimDMMessage m;
    ASSERT_EQ(QXSimDMGetEventMessage(de, 0, &m), STATUS_OK);
    EXPECT_STREQ(m.msgID, "TMP0042");
    EXPECT_STREQ(m.text, "Probe <%1> reads %2 & more");
    ASSERT_EQ(m.argCount, 2u);
    EXPECT_STREQ(m.args[0], "CPU \"1\"");
    EXPECT_STREQ(m.args[1], "-5");
    // The message has to be released before it is filled again for the next event, or its first
    // storage would be lost. The release sets storage_ to null, which is what makes a second
    // release do nothing.
    QXSimDMFreeMessage(&m);
    EXPECT_EQ(m.storage_, nullptr);
    QXSimDMFreeMessage(&m);  // twice: harmless
    QXSimDMFreeMessage(nullptr);

    ASSERT_EQ(QXSimDMGetEventMessage(de, 1, &m), STATUS_OK);
    EXPECT_STREQ(m.msgID, "FANS1234") << "all eight characters";
    EXPECT_EQ(m.text, nullptr);
    EXPECT_EQ(m.argCount, 0u);
    EXPECT_EQ(m.args, nullptr);
    QXSimDMFreeMessage(&m);

    // Filled with junk so that the null fields after the failed call can only come from the call
    // itself. The message was released just before, so no storage is lost by overwriting it.
    std::memset(&m, 0x5A, sizeof m);
    EXPECT_EQ(QXSimDMGetEventMessage(de, 2, &m), STATUS_NOT_FOUND);
    EXPECT_EQ(m.storage_, nullptr) << "cleared on failure";
    EXPECT_EQ(m.text, nullptr);
    EXPECT_EQ(QXSimDMGetEventMessage(de, 0, nullptr), STATUS_BAD_PARAMETER);
    DPDMDE stranger = {nullptr};
    EXPECT_EQ(QXSimDMGetEventMessage(&stranger, 0, &m), STATUS_BAD_PARAMETER);
}

// The file's bytes as they are now (the writer keeps it open).
std::vector<uint8_t> fileBytes(const std::string &path)
{
    // A new stream is opened for each call, so it sees what has reached the file by then. A file
    // that cannot be opened gives an empty vector.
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
        // The length is written out with shifts, so it is big-endian whatever the byte order of
        // the host: 32 becomes 00 00 00 20. The request after it is copied as the log holds it.
        const uint8_t be[4] = {uint8_t(len >> 24), uint8_t(len >> 16), uint8_t(len >> 8),
                               uint8_t(len)};
        log.insert(log.end(), be, be + 4);
        log.insert(log.end(), req, req + len);
    }
    return log;
}

TEST_F(SimDMTest, EventLogFileHoldsEachRequestBehindABigEndianLength)
{
    PopDPDMDAttach(de);
    ASSERT_EQ(RVLOGCMNSubmitEvent("FAN1", "first", nullptr), STATUS_OK);
    ASSERT_EQ(RVLOGCMNSubmitEvent("FAN2", nullptr, nullptr), STATUS_OK);
    // The process ID in the name keeps test processes running at the same time from writing to
    // each other's file.
    const std::string path =
        ::testing::TempDir() + "simdm_log_" + std::to_string(::getpid()) + ".bin";
    ASSERT_EQ(QXSimDMWriteEventLog(de, path.c_str()), STATUS_OK);

    const std::vector<uint8_t> file = fileBytes(path);
    std::remove(path.c_str());
    EXPECT_EQ(file, logOf(de, 2));

    EXPECT_EQ(QXSimDMWriteEventLog(de, nullptr), STATUS_BAD_PARAMETER);
    EXPECT_EQ(QXSimDMWriteEventLog(de, "/nonexistent-dir/log.bin"), STATUS_FAILED);
    EXPECT_EQ(QXSimDMClearEvents(de), STATUS_OK);
    EXPECT_EQ(QXSimDMEventCount(de), 0u);
}

TEST_F(SimDMTest, StreamedEventLogGrowsAsEachEventLands)
{
    PopDPDMDAttach(de);
    ASSERT_EQ(RVLOGCMNSubmitEvent("FAN1", "before", nullptr), STATUS_OK);
    const std::string path =
        ::testing::TempDir() + "simdm_stream_" + std::to_string(::getpid()) + ".bin";
    // From here on the file stays open and follows the log. It begins with the events accepted
    // earlier, so its whole content can be compared with the log at each step.
    ASSERT_EQ(QXSimDMStreamEventLog(de, path.c_str()), STATUS_OK);
    EXPECT_EQ(fileBytes(path), logOf(de, 1)) << "what was accepted before is written at once";
    ASSERT_EQ(RVLOGCMNSubmitEvent("FAN2", "after", nullptr), STATUS_OK);
    EXPECT_EQ(fileBytes(path), logOf(de, 2)) << "the next event is in the file as it lands";
    // A null path ends the streaming. FAN3 is accepted by the log all the same, so the file keeps
    // two events while the log goes on growing.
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
    // What a hook returns is the operation's answer. For PassThruObjByReq the second argument is
    // the request size, so a call with size 77 is answered 77, which proves that the arguments
    // reached the hook.
    return call->args[1];
}

TEST_F(SimDMTest, SetAnswersHooksAndFailuresReplaceTheModel)
{
    PopDPDMDAttach(de);
    // The count starts when the failure is armed. Creating the chassis allocates one data object
    // each time, so the first creation works, the second meets the failure, and the third works
    // again because the failure is used up.
    QXSimDMFailNth(de, QXSIMDM_SLOT_AllocDataObject, 2);
    EXPECT_EQ(CreateMainChassisObj(), STATUS_OK);
    EXPECT_EQ(CreateMainChassisObj(), STATUS_NO_MEMORY) << "the second allocation fails";
    EXPECT_EQ(CreateMainChassisObj(), STATUS_OK) << "only the second";

    // A set answer does not read the arguments.
    ASSERT_EQ(QXSimDMSetResult(de, QXSIMDM_SLOT_PassThruObjByReq, 0x2C14), STATUS_OK);
    // Address 0x10 cannot be read, so the call would crash if the set answer looked at the request
    // before returning.
    EXPECT_EQ(t->PassThruObjByReq(reinterpret_cast<void *>(uintptr_t{0x10}), 32, nullptr, 0,
                                  nullptr),
              0x2C14);
    QXSimDMCall seen{};
    ASSERT_EQ(QXSimDMSetHook(de, QXSIMDM_SLOT_PassThruObjByReq, echoSecondArg, &seen), STATUS_OK);
    EXPECT_EQ(t->PassThruObjByReq(nullptr, 77, nullptr, 0, nullptr), 77);
    EXPECT_EQ(seen.slot, unsigned{QXSIMDM_SLOT_PassThruObjByReq});
    EXPECT_EQ(seen.nargs, 5u);
    // The slot goes back to the model, which ends the hook that had itself replaced the set
    // answer. The submission after it reaches the event log again and is the only event there.
    ASSERT_EQ(QXSimDMUseModel(de, QXSIMDM_SLOT_PassThruObjByReq), STATUS_OK);
    EXPECT_EQ(RVLOGCMNSubmitEvent("ABC1", nullptr, nullptr), STATUS_OK);
    EXPECT_EQ(QXSimDMEventCount(de), 1u);

    EXPECT_EQ(QXSimDMSetResult(de, 0, 1), STATUS_BAD_PARAMETER) << "a reserved slot";
    EXPECT_EQ(QXSimDMSetResult(de, QX_DPDMD_TABLE_SLOTS, 1), STATUS_BAD_PARAMETER);
    EXPECT_EQ(QXSimDMSetHook(de, 3, nullptr, nullptr), STATUS_BAD_PARAMETER);

    // Every call is recorded, answered as set or not.
    const uint32_t n = QXSimDMCallCount(de);
    QXSimDMCall last{};
    // Indexes run from 0 in the order of the calls, so the newest is n - 1 and n is past the end.
    // The first two come from the first chassis creation: an allocation, which takes no entry and
    // records a null one, then the create with the instance's entry.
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

// An injected failure can carry the data manager's own answer, which the
// library hands on unchanged, so a test tells it from the library's.
TEST_F(SimDMTest, InjectedFailureCarriesTheAnswerGiven)
{
    PopDPDMDAttach(de);
    constexpr int32_t kDmAnswer = 0x2C99;  // no status of the library's
    struct Row {
        const char *why;
        // A plain function pointer is enough, as the lambdas capture nothing and get the instance
        // as a parameter.
        int32_t (*arm)(DPDMDE *de);
        int32_t second;  // what the second submission returns
    };
    // Arming again replaces what was armed before, with its answer: the third row ends with the
    // plain STATUS_FAILED, not 0x2C99. With n = 0 nothing is armed, so all three submissions
    // succeed.
    const Row rows[] = {
        {"a plain failure", [](DPDMDE *d) {
             return QXSimDMFailNth(d, QXSIMDM_SLOT_PassThruObjByReq, 2);
         }, STATUS_FAILED},
        {"a failure with the data manager's status", [](DPDMDE *d) {
             return QXSimDMFailNthWith(d, QXSIMDM_SLOT_PassThruObjByReq, 2, uintptr_t(kDmAnswer));
         }, kDmAnswer},
        {"a failure with a status, replaced by a plain one", [](DPDMDE *d) {
             QXSimDMFailNthWith(d, QXSIMDM_SLOT_PassThruObjByReq, 2, uintptr_t(kDmAnswer));
             return QXSimDMFailNth(d, QXSIMDM_SLOT_PassThruObjByReq, 2);
         }, STATUS_FAILED},
        {"disarmed with n = 0", [](DPDMDE *d) {
             return QXSimDMFailNthWith(d, QXSIMDM_SLOT_PassThruObjByReq, 0, uintptr_t(kDmAnswer));
         }, STATUS_OK},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        // The log is emptied for each row, so the count at the end is the row's own: three events
        // when nothing failed, two when the second submission was answered by the failure and
        // never reached the log.
        ASSERT_EQ(QXSimDMClearEvents(de), STATUS_OK);
        ASSERT_EQ(row.arm(de), STATUS_OK);
        EXPECT_EQ(RVLOGCMNSubmitEvent("ABC1", nullptr, nullptr), STATUS_OK);
        EXPECT_EQ(RVLOGCMNSubmitEvent("ABC2", nullptr, nullptr), row.second);
        EXPECT_EQ(RVLOGCMNSubmitEvent("ABC3", nullptr, nullptr), STATUS_OK) << "only the second";
        EXPECT_EQ(QXSimDMEventCount(de), row.second == STATUS_OK ? 3u : 2u);
    }
    // A pointer operation answers the word given as its pointer.
    void *block = QXSimDMAllocBlock(de, 8);
    // The answer is a real block, so the release that follows is an ordinary one and TearDown
    // finds neither a live block nor a foreign free. The size stays 0, as the operation itself did
    // not run.
    ASSERT_EQ(QXSimDMFailNthWith(de, QXSIMDM_SLOT_AllocSMReq, 1, reinterpret_cast<uintptr_t>(block)),
              STATUS_OK);
    uint32_t size = 0;
    EXPECT_EQ(t->AllocSMReq(&size), block);
    EXPECT_EQ(size, 0u) << "not performed";
    t->FreeGeneric(block);
    EXPECT_EQ(QXSimDMFailNthWith(de, 0, 1, 0), STATUS_BAD_PARAMETER) << "a reserved slot";
    EXPECT_EQ(QXSimDMFailNthWith(nullptr, 3, 1, 0), STATUS_BAD_PARAMETER);
}

// Counts its runs and answers success without doing the operation, so the object that the call
// names stays in the tree.
uintptr_t countingHook(void *ctx, const QXSimDMCall *)
{
    ++*static_cast<int *>(ctx);
    return STATUS_OK;
}

// The wrong entry is refused first, whatever a test has set for the slot,
// and the call does not use up an armed failure.
TEST_F(SimDMTest, WrongEntryIsRefusedBeforeSetAnswersHooksAndFailures)
{
    DPDMDE other = {t};  // the same table, another entry
    const OID oid = MAIN_CHASSIS_OID;
    int hooked = 0;
    struct Row {
        const char *why;
        std::function<void()> set;
        int32_t rightEntry;  // the answer through the instance's own entry
    };
    // Each row sets the slot up anew and is then tried through both entries. The last row sets an
    // answer as well as a failure: if the refused call used up the failure, the right entry would
    // get STATUS_OK and not 0x77.
    const Row rows[] = {
        {"the model", [&] { QXSimDMUseModel(de, QXSIMDM_SLOT_DataObjDestroySingle); },
         STATUS_INVALID_VALUE /* the root's parent is kept */},
        {"a set answer", [&] {
             QXSimDMSetResult(de, QXSIMDM_SLOT_DataObjDestroySingle, STATUS_OK);
         }, STATUS_OK},
        {"a hook", [&] {
             QXSimDMSetHook(de, QXSIMDM_SLOT_DataObjDestroySingle, countingHook, &hooked);
         }, STATUS_OK},
        {"an armed failure", [&] {
             QXSimDMSetResult(de, QXSIMDM_SLOT_DataObjDestroySingle, STATUS_OK);
             QXSimDMFailNthWith(de, QXSIMDM_SLOT_DataObjDestroySingle, 1, 0x77);
         }, 0x77},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        row.set();
        ASSERT_EQ(QXSimDMClearCalls(de), STATUS_OK);
        const int hooksBefore = hooked;
        EXPECT_EQ(t->DataObjDestroySingle(&other, &oid), STATUS_BAD_PARAMETER);
        EXPECT_EQ(hooked, hooksBefore) << "the hook is not run";
        EXPECT_EQ(QXSimDMCallCount(de), 1u) << "the call is recorded";
        const OID root = QXSIMDM_ROOT_OID;
        // The model would really remove the chassis, so in its row the root is named, which it
        // refuses. In the other rows a set answer, a hook or a failure replies and the tree is not
        // touched. All three objects are thus still there at the end.
        EXPECT_EQ(t->DataObjDestroySingle(de, row.rightEntry == STATUS_INVALID_VALUE ? &root : &oid),
                  row.rightEntry);
    }
    EXPECT_EQ(QXSimDMObjectCount(de), 3u) << "nothing destroyed through the other entry";
    // This operation gives a yes or no, not a status, so its refusal of another entry is 0 even
    // though the answer set is 1.
    ASSERT_EQ(QXSimDMSetResult(de, QXSIMDM_SLOT_IsDataManagerReady, 1), STATUS_OK);
    EXPECT_EQ(t->IsDataManagerReady(&other), 0u);
    EXPECT_EQ(t->IsDataManagerReady(de), 1u);
}

// In a long run the calls and events kept stop at a cap: the first ones
// stay at their indexes, the rest are counted.
TEST_F(SimDMTest, CapsKeepTheFirstCallsAndEventsAndCountTheRest)
{
    EXPECT_EQ(QXSimDMDroppedCalls(de), 0u);
    EXPECT_EQ(QXSimDMDroppedEvents(de), 0u);
    // The first number caps the calls kept, the second the events. Six calls leave four kept and
    // two counted as dropped; three events leave two kept and one dropped.
    ASSERT_EQ(QXSimDMSetCaps(de, 4, 2), STATUS_OK);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(t->GetPopulatorID(de), 1u) << "answered past the cap";
    }
    EXPECT_EQ(QXSimDMCallCount(de), 4u);
    EXPECT_EQ(QXSimDMDroppedCalls(de), 2u);
    QXSimDMCall c{};
    EXPECT_EQ(QXSimDMGetCall(de, 3, &c), STATUS_OK);
    EXPECT_EQ(QXSimDMGetCall(de, 4, &c), STATUS_NOT_FOUND);

    ASSERT_EQ(QXIPCLAttach(de), 1u);
    for (const char *id : {"EVT1", "EVT2", "EVT3"}) {
        EXPECT_EQ(QXIPCLSubmitEvent(id, nullptr, nullptr), STATUS_OK) << "accepted past the cap";
    }
    QXIPCLDetach(de);
    EXPECT_EQ(QXSimDMEventCount(de), 2u);
    EXPECT_EQ(QXSimDMDroppedEvents(de), 1u);
    QXSimDMMessage m;
    ASSERT_EQ(QXSimDMGetEventMessage(de, 1, &m), STATUS_OK);
    EXPECT_STREQ(m.msgID, "EVT2") << "the first ones are kept";
    QXSimDMFreeMessage(&m);
    EXPECT_GT(QXSimDMDroppedCalls(de), 2u) << "the submissions' calls are counted too";

    // A streamed log gets every accepted event, kept or not: a file, not memory.
    const std::string path =
        ::testing::TempDir() + "simdm_capped_" + std::to_string(::getpid()) + ".bin";
    ASSERT_EQ(QXSimDMStreamEventLog(de, path.c_str()), STATUS_OK);
    ASSERT_EQ(QXIPCLAttach(de), 1u);
    EXPECT_EQ(QXIPCLSubmitEvent("EVT4", nullptr, nullptr), STATUS_OK);
    QXIPCLDetach(de);
    ASSERT_EQ(QXSimDMStreamEventLog(de, nullptr), STATUS_OK);
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    std::remove(path.c_str());
    // Each entry is a 4-byte length and a 32-byte request, 108 bytes for three. They are EVT1,
    // EVT2 and EVT4: EVT3 was dropped before the streaming began, so it could not be written when
    // the file was started.
    EXPECT_EQ(file.size(), 3 * (4 + 32u)) << "the two kept, then the one past the cap";
    EXPECT_EQ(QXSimDMDroppedEvents(de), 2u);

    // Clearing resets the dropped counts together with what was kept, so the single dropped call
    // at the end belongs to the cap of 0 alone.
    ASSERT_EQ(QXSimDMClearCalls(de), STATUS_OK);
    ASSERT_EQ(QXSimDMClearEvents(de), STATUS_OK);
    EXPECT_EQ(QXSimDMDroppedCalls(de), 0u);
    EXPECT_EQ(QXSimDMDroppedEvents(de), 0u);
    ASSERT_EQ(QXSimDMSetCaps(de, 0, 0), STATUS_OK);
    t->GetPopulatorID(de);
    EXPECT_EQ(QXSimDMCallCount(de), 0u) << "a cap of 0 keeps none";
    EXPECT_EQ(QXSimDMDroppedCalls(de), 1u);
    EXPECT_EQ(QXSimDMSetCaps(nullptr, 1, 1), STATUS_BAD_PARAMETER);
}

// Recorded calls print with the operation's and the parameters' names of
// the dispatch table.
TEST(SimDMCallText, CallsPrintWithTheTablesNames)
{
    for (const OpFacts &op : kOps) {
        EXPECT_EQ(std::string(QXSimDMSlotName(op.slot)), op.name);
    }
    EXPECT_EQ(QXSimDMSlotName(0), nullptr) << "a reserved slot";
    EXPECT_EQ(QXSimDMSlotName(QX_DPDMD_TABLE_SLOTS), nullptr);

    auto call = [](uint32_t slot, DPDMDE *entry, std::vector<uintptr_t> args) {
        // The braces zero the record, so arguments not given stay 0. The copy below does not check
        // for room, so a row must not pass more arguments than args holds.
        QXSimDMCall c{};
        c.slot = slot;
        c.nargs = static_cast<uint32_t>(args.size());
        c.pEntry = entry;
        std::copy(args.begin(), args.end(), c.args);
        return c;
    };
    DPDMDE *entry = reinterpret_cast<DPDMDE *>(uintptr_t{0xE0});
    struct Row {
        const char *why;
        QXSimDMCall c;
        const char *text;
    };
    // How a number prints follows from its parameter in the table, not from its value: 32 is
    // decimal as a size, and 0 prints as NULL for a pointer but as 0 for a size. A slot without an
    // operation has no names, so its arguments print as bare hex.
    const Row rows[] = {
        {"pointers in hex, numbers in decimal, NULL by name",
         call(QXSIMDM_SLOT_PassThruObjByReq, nullptr, {0x1000, 32, 0, 0, 0xBEEF}),
         "PassThruObjByReq(pReqBuf=0x1000, reqBufSize=32, pRspBuf=NULL, rspBufSize=0, "
         "pRspBytes=0xbeef)"},
        {"the entry first", call(QXSIMDM_SLOT_DataObjDestroySingle, entry, {0x2C}),
         "DataObjDestroySingle(pDPDMDE=0xe0, pOID=0x2c)"},
        {"the entry alone", call(QXSIMDM_SLOT_IsDataManagerReady, entry, {}),
         "IsDataManagerReady(pDPDMDE=0xe0)"},
        {"a 32-bit value with every bit set", call(QXSIMDM_SLOT_ListChildOIDByType, nullptr,
                                                   {0x10, 0xFFFFFFFFu}),
         "ListChildOIDByType(pOID=0x10, objType=4294967295)"},
        {"a slot with no operation", call(30, nullptr, {1, 0x20}), "slot 30(0x1, 0x20)"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        char buf[160];
        // The length returned is that of the full text, whatever the buffer, so a caller can ask
        // with no buffer first and then allocate. Six bytes get five characters and the NUL.
        EXPECT_EQ(QXSimDMFormatCall(&row.c, buf, sizeof buf), std::strlen(row.text));
        EXPECT_STREQ(buf, row.text);
        char tiny[6];
        EXPECT_EQ(QXSimDMFormatCall(&row.c, tiny, sizeof tiny), std::strlen(row.text));
        EXPECT_EQ(std::string(tiny), std::string(row.text, 5)) << "cut to fit, terminated";
        EXPECT_EQ(QXSimDMFormatCall(&row.c, nullptr, 0), std::strlen(row.text));
    }
    char buf[8] = "x";
    EXPECT_EQ(QXSimDMFormatCall(nullptr, buf, sizeof buf), 0u);
    EXPECT_STREQ(buf, "");
}

// The note is taken in the thread that calls, at the call, and a hook sees it.
TEST_F(SimDMTest, CallNotesAreTakenInTheCallingThread)
{
    // Each thread has its own copy, so the value the note function reads tells which thread it ran
    // in. Being static, it can be used in the lambda without a capture. The context is
    // foreignExpected, which is 0 in this test and adds nothing.
    static thread_local uint32_t t_mark = 0;
    ASSERT_EQ(QXSimDMSetCallNote(de, [](void *ctx) -> uint32_t {
                  return t_mark + *static_cast<uint32_t *>(ctx);
              }, &foreignExpected), STATUS_OK);
    QXSimDMCall seen{};
    ASSERT_EQ(QXSimDMSetHook(de, QXSIMDM_SLOT_GetPopulatorID, echoSecondArg, &seen), STATUS_OK);
    t_mark = 7;
    t->IsDataManagerReady(de);
    // The thread is joined at once, so its call is finished before seen is read, and the order of
    // the recorded calls is fixed: 7 from this thread, 40 from the other, then 0 with no note
    // function set.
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
    // The test holds both ways: an operation in kOps that is named here must be reported as not
    // modelled, and one that is not named must be modelled. Modelling another operation therefore
    // means taking its name out of this list.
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
    // 1 is no address the operation would give, so finding it unchanged after the call shows that
    // the output was not written.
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
    // Creates instances until the limit answers NULL. The size check that follows holds only if no
    // other instance is alive in the process, so a test that forgets to destroy its own would fail
    // here.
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
        // This operation takes no entry, so the table it is called through must lead to the right
        // instance. Only instance 5 was given object 0x70; the others answer NULL, and releasing
        // NULL does nothing.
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

// Ending an instance while a call runs through it: the call finishes on a
// live instance, which goes away when it returns; new calls find the
// entry unknown at once.
struct Rendezvous {
    std::atomic<int> stage{0};  // 1: inside the call, 2: ended meanwhile

    // Waits for the stage to reach at least want, but for no more than ten seconds, so a broken
    // order of steps ends in failed checks and not in a test that hangs. It returns in both cases
    // without saying which.
    void await(int want)
    {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (stage.load() < want && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::yield();
        }
    }
};

TEST(SimDMInstances, EndingAnInstanceWhileACallRunsIsSafe)
{
    DPDMDE *de = QXSimDMCreate();
    ASSERT_NE(de, nullptr);
    const DPDMDTable *t = de->pDPDMDTable;
    Rendezvous r;
    // The call-note function runs inside the call, with the instance's lock held.
    ASSERT_EQ(QXSimDMSetCallNote(de, [](void *ctx) -> uint32_t {
                  // Stage 1 tells the main thread that the call is under way. The call is then
                  // held here until stage 2, which is set only once the destroy has returned, so
                  // the instance is certain to be ended in the middle of the call.
                  auto *rv = static_cast<Rendezvous *>(ctx);
                  rv->stage = 1;
                  rv->await(2);
                  return 5;
              }, &r), STATUS_OK);
    ASSERT_NE(QXSimDMAllocBlock(de, 64), nullptr) << "a block left for the end to release";
    uint32_t answer = 0;
    std::thread caller([&] { answer = t->GetPopulatorID(de); });
    // Without this wait the destroy could come before the other thread has entered the call, and
    // the test would no longer show a call outliving its instance's end.
    r.await(1);
    // This has to return while the call is still running. If it waited for the call, the note
    // function would sit in await(2) until its time limit, as stage 2 is set only further down.
    QXSimDMDestroy(de);
    EXPECT_EQ(QXSimDMCallCount(de), 0u) << "the entry is unknown from the end on";
    EXPECT_EQ(QXSimDMSetResult(de, QXSIMDM_SLOT_GetPopulatorID, 9), STATUS_BAD_PARAMETER);
    r.stage = 2;
    // The join comes before the answer is read, and also keeps r alive for as long as the note
    // function uses it.
    caller.join();
    EXPECT_EQ(answer, 1u) << "the running call is answered by its instance";

    // A hook may end its own instance.
    de = QXSimDMCreate();
    ASSERT_NE(de, nullptr);
    t = de->pDPDMDTable;
    ASSERT_EQ(QXSimDMSetHook(de, QXSIMDM_SLOT_IsDataManagerReady, [](void *ctx, const QXSimDMCall *) {
                  // The instance is ended from inside its own call, and the value the hook returns
                  // afterwards must still reach the caller.
                  QXSimDMDestroy(static_cast<DPDMDE *>(ctx));
                  return uintptr_t{7};
              }, de), STATUS_OK);
    EXPECT_EQ(t->IsDataManagerReady(de), 7u);
    EXPECT_EQ(QXSimDMObjectCount(de), 0u) << "ended";
}

// Control functions racing the end of their instance (run under the
// sanitizers, where a freed instance read is reported).
TEST(SimDMInstances, ControlCallsRacingTheEndReadNoFreedInstance)
{
    for (int round = 0; round < 50; ++round) {
        DPDMDE *de = QXSimDMCreate();
        ASSERT_NE(de, nullptr);
        std::atomic<bool> go{false};
        std::vector<std::thread> readers;
        for (int i = 0; i < 3; ++i) {
            // The entry is copied while the flag is shared, which is fine because the readers are
            // joined before the round's variables go away. They spin on the flag so that they
            // start reading close to the moment of the destroy.
            readers.emplace_back([&go, de] {
                while (!go.load()) {
                    std::this_thread::yield();
                }
                // Until the entry is unknown: then every answer is the fallback.
                for (int n = 0; n < 100000 && QXSimDMObjectCount(de) == 3u; ++n) {
                    // The results are not checked, since either answer is right depending on who
                    // wins the race. A live instance has three objects and an unknown entry gives
                    // 0, which ends the loop; the bound on n ends it in any case.
                    QXSimDMCall c;
                    QXSimDMGetCall(de, 0, &c);
                    QXSimDMEventCount(de);
                }
            });
        }
        go = true;
        QXSimDMDestroy(de);
        for (std::thread &th : readers) {
            th.join();
        }
    }
}

TEST(SimDMThreads, ConcurrentPopulatorsAndAgentsLoseNothing)
{
    DPDMDE *de = QXSimDMCreate();
    ASSERT_NE(de, nullptr);
    // Both bindings are made once, before the threads start, and all threads share them. They are
    // dropped again only after the joins, when no call can still be using them.
    PopDPDMDAttach(de);
    ASSERT_EQ(QXIPCLAttach(de), 1u);
    constexpr int kThreads = 4, kRounds = 50;
    std::vector<std::thread> threads;
    for (int th = 0; th < kThreads; ++th) {
        threads.emplace_back([th] {
            for (int i = 0; i < kRounds; ++i) {
                const OID chassis = MAIN_CHASSIS_OID;
                // Each thread has its own range of 50 OIDs, starting at 0x1000 + th * 50, so no
                // create replaces another's object: thread 0 ends at 0x1031 and thread 1 starts at
                // 0x1032. A lost update then shows as a count that is too low.
                const std::vector<uint8_t> obj = object(OID(0x1000 + th * kRounds + i), 0x16, 2);
                EXPECT_EQ(PopDPDMDDataObjCreateSingle(hdr(obj), &chassis), STATUS_OK);
                // Odd threads submit as agents and even ones as populators, so both paths write to
                // the same log at once.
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
    // Four threads with 50 rounds give 200 events, and 203 objects with the three the instance
    // starts with. The library's own blocks must all be back as well, which the live-block count
    // of 0 shows.
    EXPECT_EQ(QXSimDMEventCount(de), unsigned{kThreads * kRounds});
    EXPECT_EQ(QXSimDMObjectCount(de), unsigned{3 + kThreads * kRounds});
    EXPECT_EQ(QXSimDMLiveBlocks(de), 0u);
    QXSimDMDestroy(de);
}

}  // namespace
}  // namespace qxtest
