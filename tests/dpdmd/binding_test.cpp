// The populator binding: attach, replace, detach, and which entry the
// wrappers reach.
#include <gtest/gtest.h>

#include "qxipcl_dpdmd.h"
#include "dpdmd_ops.h"
#include "recording_dm.h"

namespace qxtest {
namespace {


// Checks which entry the library reaches as the process-wide binding changes, using recording data
// managers to see where each call lands. The binding is a global that outlives a test, so the
// fixture detaches both before and after each one. Without that, a test could start with a pointer
// to a destroyed RecordingDM.
class BindingTest : public ::testing::Test {
protected:
    void SetUp() override { PopDPDMDDetach(); }
    void TearDown() override { PopDPDMDDetach(); }
};

TEST_F(BindingTest, UnboundAtStartAndAfterDetach)
{
    EXPECT_EQ(PopDPDMDGetDPDMDE(), nullptr);
    RecordingDM a;
    PopDPDMDAttach(a.entry());
    PopDPDMDAttach(a.entry());
    PopDPDMDDetach();  // bindings are not counted
    EXPECT_EQ(PopDPDMDGetDPDMDE(), nullptr);
    EXPECT_EQ(pPopDPDMDE, nullptr);
    EXPECT_EQ(PopDPDMDIsDataManagerReady(), 0u);
    EXPECT_EQ(a.callCount(), 0u);
}

TEST_F(BindingTest, AttachNullReturnsOneAndLeavesUnbound)
{
    RecordingDM a;
    PopDPDMDAttach(a.entry());
    // The return value is 1 for a null entry too, so it does not tell whether anything is bound;
    // the checks below do.
    EXPECT_EQ(PopDPDMDAttach(nullptr), 1u);
    EXPECT_EQ(PopDPDMDGetDPDMDE(), nullptr);
    EXPECT_EQ(PopDPDMDDataObjRefreshSingle(nullptr), STATUS_NOT_ATTACHED);
    EXPECT_EQ(a.callCount(), 0u);
}

TEST_F(BindingTest, SecondAttachReplacesTheFirst)
{
    RecordingDM a, b;
    EXPECT_EQ(PopDPDMDAttach(a.entry()), 1u);
    EXPECT_EQ(PopDPDMDAttach(b.entry()), 1u);
    EXPECT_EQ(PopDPDMDGetDPDMDE(), b.entry());

    // The result is set to 1 because 0 is also what the unbound wrapper returns, and would not
    // show that b was reached.
    b.setResult(slots::IsDataManagerReady, 1);
    EXPECT_EQ(PopDPDMDIsDataManagerReady(), 1u);
    OID parent = 1;
    DataObjHeader obj = {};
    PopDPDMDDataObjCreateSingle(&obj, &parent);

    EXPECT_EQ(a.callCount(), 0u);
    std::vector<DMCall> calls = b.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].slot, slots::IsDataManagerReady);
    EXPECT_EQ(calls[0].entry, b.entry());
    EXPECT_TRUE(calls[0].args.empty());
    EXPECT_EQ(calls[1].slot, slots::DataObjCreateSingle);
    EXPECT_EQ(calls[1].entry, b.entry());
    EXPECT_EQ(calls[1].args, (std::vector<uintptr_t>{toWord(&obj), toWord(&parent)}));
}

TEST_F(BindingTest, DirectStoreIntoTheGlobalIsABinding)
{
    RecordingDM a;
    pPopDPDMDE = a.entry();
    EXPECT_EQ(PopDPDMDGetDPDMDE(), a.entry());
    OID parent = MAIN_CHASSIS_OID;
    ObjList *list = a.makeObjList({7});
    // The list must come from a's own blocks: FreeGeneric then takes it out of the live set, and a
    // pointer a did not hand out would show up in foreignFrees.
    a.setResult(slots::ListChildOIDByType, toWord(list));
    EXPECT_EQ(PopDPDMDListChildOIDByType(&parent, OBJ_TYPE_EVENT_LOG), list);
    PopDPDMDFreeGeneric(list);
    EXPECT_EQ(a.liveBlocks(), 0u);
    EXPECT_TRUE(a.foreignFrees().empty());
}

TEST_F(BindingTest, FreeGenericUnboundReleasesNothing)
{
    RecordingDM a;
    void *block = a.allocBlock(16);
    PopDPDMDFreeGeneric(block);
    // The block must survive the unbound call. The same pointer is then released through the
    // binding, which shows that only the missing binding held it back.
    EXPECT_EQ(a.liveBlocks(), 1u);
    PopDPDMDAttach(a.entry());
    PopDPDMDFreeGeneric(block);
    EXPECT_EQ(a.liveBlocks(), 0u);
}

}  // namespace
}  // namespace qxtest
