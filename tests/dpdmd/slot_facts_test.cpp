// The dispatch table's slots stated as plain data, written apart from
// qxipcl_dpdmd_ops.def: the slot of every operation, whether the entry
// comes first, how many own arguments it takes and what it returns.  The
// table, the wrappers and the other tests all expand from the .def file,
// so a line moved or a name changed there would pass them; it does not
// pass this.
#include <gtest/gtest.h>

#include <string_view>

#include "dpdmd_ops.h"

namespace qxtest {
namespace {

// Holds one hand-written row per table slot and compares it with the arrays expanded from the
// operation list. The single test first checks that the rows themselves are complete and in order,
// then looks up each row in kOps or kReservedSlots, and last compares the totals. The lookups
// catch a row that is missing or different in the expanded list, and the totals catch entries
// there that no row accounts for. A deliberate change to the operation list therefore needs the
// same change here.
struct Slot {
    unsigned slot;
    const char *name;  // nullptr: a slot the library never calls
    bool entryFirst;
    unsigned nargs;
    ResultKind kind;
};

// nargs leaves out the entry: DataObjCreateSingle has 2 here, though its table function takes
// three parameters. Reserved rows carry false, 0 and None as fillers, which the test does not
// compare.
constexpr Slot kSlots[] = {
    {0, nullptr, false, 0, ResultKind::None},  // reserved
    {1, nullptr, false, 0, ResultKind::None},  // reserved
    {2, nullptr, false, 0, ResultKind::None},  // reserved
    {3, "FreeGeneric", false, 1, ResultKind::None},
    {4, "IsDataManagerReady", true, 0, ResultKind::Value},
    {5, "GetPopulatorID", true, 0, ResultKind::Value},
    {6, "AllocSMReq", false, 1, ResultKind::Ptr},
    {7, "AllocSMRsp", false, 1, ResultKind::Ptr},
    {8, "AllocDataObject", false, 1, ResultKind::Ptr},
    {9, "AllocDataEvent", false, 1, ResultKind::Ptr},
    {10, "AllocAndCopyRequiredObjList", false, 2, ResultKind::Ptr},
    {11, "AllocAndCopyRequiredDataObj", false, 1, ResultKind::Ptr},
    {12, "AllocAndCopyRequiredDataEvt", false, 1, ResultKind::Ptr},
    {13, "ListParentOID", false, 1, ResultKind::Ptr},
    {14, "ListChildOID", false, 1, ResultKind::Ptr},
    {15, "ListParentOIDByType", false, 2, ResultKind::Ptr},
    {16, "ListChildOIDByType", false, 2, ResultKind::Ptr},
    {17, "ListChildOIDByStatus", false, 4, ResultKind::Ptr},
    {18, "GetDataObjByOID", false, 1, ResultKind::Ptr},
    {19, "SetObjByReq", false, 2, ResultKind::Status},
    {20, "PassThruObjByReq", false, 5, ResultKind::Status},
    {21, "DataObjCreateMultiple", true, 3, ResultKind::Status},
    {22, "DataObjCreateSingle", true, 2, ResultKind::Status},
    {23, "DataObjRefreshMultiple", true, 2, ResultKind::Status},
    {24, "DataObjRefreshSingle", true, 1, ResultKind::Status},
    {25, "DataObjDestroyMultiple", true, 1, ResultKind::Status},
    {26, "DataObjDestroySingle", true, 1, ResultKind::Status},
    {27, "DOBranchCreateMultiple", true, 3, ResultKind::Status},
    {28, "DOBranchDestroyMultiple", true, 3, ResultKind::Status},
    {29, "DESubmitSingle", true, 1, ResultKind::Status},
    {30, nullptr, false, 0, ResultKind::None},  // reserved
    {31, "DOGetObjTimeUTF8Str", false, 2, ResultKind::Ptr},
    {32, "DOGetCreatorAliasNameByOID", false, 1, ResultKind::Ptr},
    {33, nullptr, false, 0, ResultKind::None},  // reserved
    {34, "DOGetObjBody", false, 2, ResultKind::Ptr},
    {35, "ObjListClear", false, 3, ResultKind::Status},
    {36, "ObjListAppendOID", false, 4, ResultKind::Status},
    {37, "DOAppendUTF8Str", false, 4, ResultKind::Status},
    {38, "DOAppendUCS2Str", false, 4, ResultKind::Status},
    {39, nullptr, false, 0, ResultKind::None},  // reserved
    {40, "ListParentOIDByKey", false, 2, ResultKind::Status},
    {41, "ListParentOIDByKeyAndType", false, 3, ResultKind::Status},
    {42, "ListParentKeysByOID", false, 2, ResultKind::Status},
    {43, "ListParentKeysByOIDAndType", false, 3, ResultKind::Status},
    {44, "ListParentKeysByKey", false, 2, ResultKind::Status},
    {45, "ListParentKeysByKeyAndType", false, 3, ResultKind::Status},
    {46, "ListChildOIDByKey", false, 2, ResultKind::Status},
    {47, "ListChildOIDByKeyAndType", false, 3, ResultKind::Status},
    {48, "ListChildKeysByOID", false, 2, ResultKind::Status},
    {49, "ListChildKeysByOIDAndType", false, 3, ResultKind::Status},
    {50, "ListChildKeysByKey", false, 2, ResultKind::Status},
    {51, "ListChildKeysByKeyAndType", false, 3, ResultKind::Status},
    {52, "GetObjByKey", false, 1, ResultKind::Ptr},
    {53, "GetObjByKeyEx", false, 2, ResultKind::Status},
    {54, "SetObjByReqUsingKey", false, 3, ResultKind::Status},
    {55, "DOGetObjKeyUTF8", false, 2, ResultKind::Status},
    {56, "DEAppendBinaryData", false, 5, ResultKind::Status},
    {57, "DEAppendUTF8Str", false, 4, ResultKind::Status},
};

TEST(SlotFactsTest, TheOperationListMatchesTheTableSlotBySlot)
{
    // The size is checked first, so a row left out at the end is reported as such. Together with
    // the order check below, it proves that each slot from 0 to the last has exactly one row.
    ASSERT_EQ(std::size(kSlots), static_cast<size_t>(QX_DPDMD_TABLE_SLOTS));
    for (unsigned i = 0; i < std::size(kSlots); ++i) {
        ASSERT_EQ(kSlots[i].slot, i) << "the data above is in slot order";
    }
    size_t ops = 0;
    size_t reserved = 0;
    for (const Slot &want : kSlots) {
        // Adds the slot number to failure messages, which the checks on reserved rows do not print
        // themselves.
        SCOPED_TRACE(want.slot);
        const OpFacts *got = nullptr;
        // The search goes by slot number, since kOps has no elements for reserved slots and its
        // indexes run behind: slot 3 is the first operation. If two operations claimed one slot,
        // the later would be taken here and the total at the end would not match.
        for (const OpFacts &op : kOps) {
            if (op.slot == want.slot) {
                got = &op;
            }
        }
        // A reserved slot has to pass both ways: absent from kOps and present in kReservedSlots.
        // Absence alone would also be true of a slot that was dropped from the list altogether.
        if (want.name == nullptr) {
            ++reserved;
            EXPECT_EQ(got, nullptr) << "a reserved slot is listed as an operation";
            bool listed = false;
            for (unsigned r : kReservedSlots) {
                listed = listed || r == want.slot;
            }
            EXPECT_TRUE(listed);
            continue;
        }
        ++ops;
        // This has to be an ASSERT, because the lines below dereference got and a null pointer
        // would crash the test instead of failing it.
        ASSERT_NE(got, nullptr) << want.name << " is missing";
        // The name is compared as text along with the slot, so two operations that traded places
        // fail here even when their argument counts and result kinds are equal, as with
        // ListParentOID and ListChildOID.
        EXPECT_EQ(got->name, std::string_view(want.name));
        EXPECT_EQ(got->entryFirst, want.entryFirst) << want.name;
        EXPECT_EQ(got->nargs, want.nargs) << want.name;
        EXPECT_EQ(got->kind, want.kind) << want.name;
    }
    // The loop walks the rows above, so it cannot notice extra entries in the expanded arrays. The
    // counts do: the rows give 52 operations and 6 reserved slots, and a duplicate or a slot past
    // 57 would make an array larger than its count.
    EXPECT_EQ(ops, kOps.size());
    EXPECT_EQ(reserved, kReservedSlots.size());
}

}  // namespace
}  // namespace qxtest
