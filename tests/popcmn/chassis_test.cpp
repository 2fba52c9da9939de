// The main chassis object: its bytes in a caller's buffer, its creation
// through the populator binding as the data manager sees it, and library
// loading.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "bytes.h"
#include "popcmn_test_util.h"
#include "qxipcl.h"
#include "qxsupt.h"
#include "dpdmd_ops.h"
#include "recording_dm.h"

namespace qxtest {
namespace {

// No byte of the expected object has this value, so a byte that was written, even as zero, can be
// told from one left alone.
constexpr uint8_t kFill = 0xEE;

// The 17 bytes of the object, host order.
std::vector<uint8_t> mainChassisBytes()
{
    // Starting from zeros fixes bytes 11 to 16, which are not set below, as zero in the expected
    // object. The first word, 17, equals the length of the whole object.
    std::vector<uint8_t> b(17, 0);
    qx::store<uint32_t>(b.data() + 0, 17);
    qx::store<uint32_t>(b.data() + 4, 2);
    qx::store<uint16_t>(b.data() + 8, 0x11);
    b[10] = 1;
    return b;
}

// Detaching before and after each test keeps a binding from leaking between tests. Some tests
// reach this with nothing attached, so the detach must tolerate that.
class MainChassisTest : public SupportCheckedTest {
protected:
    void SetUp() override
    {
        SupportCheckedTest::SetUp();
        PopDPDMDDetach();
    }
    void TearDown() override
    {
        PopDPDMDDetach();
        SupportCheckedTest::TearDown();
    }
};

TEST_F(MainChassisTest, BuildInCallersBuffer)
{
    struct Row {
        const char *why;
        uint32_t size;
        int32_t rc;
        // Kept apart from the reported count because the two differ in one row: a 16-byte buffer
        // receives 16 bytes, yet the call fails and reports 0.
        size_t bytesWritten;  // leading bytes of the object expected in the buffer
        uint32_t written;
    };
    const Row rows[] = {
        {"empty buffer", 0, STATUS_BUFFER_TOO_SMALL, 0, 0},
        {"no room for the header", 15, STATUS_BUFFER_TOO_SMALL, 0, 0},
        {"header only: written, but too small", 16, STATUS_BUFFER_TOO_SMALL, 16, 0},
        {"exact fit", 17, STATUS_OK, 17, 17},
        {"larger buffer: bytes from 17 on untouched", 40, STATUS_OK, 17, 17},
    };
    const std::vector<uint8_t> object = mainChassisBytes();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        for (size_t at : kPlacements) {
            SCOPED_TRACE(at);
            ExactBuffer buf(row.size, at, kFill);
            // The expected buffer is all fill with the object's leading bytes laid over it. One
            // comparison then covers both what was written and what must stay untouched: for size
            // 40, 17 object bytes and then 23 fill bytes.
            std::vector<uint8_t> want(row.size, kFill);
            std::copy(object.begin(), object.begin() + row.bytesWritten, want.begin());
            // Starts non-zero, so the 0 expected from the failing rows must have been stored by
            // the call.
            uint32_t written = 0xFFFFFFFF;

            EXPECT_EQ(GetMainChassisObj(buf.data(), row.size, &written), row.rc);
            EXPECT_EQ(buf.bytes(), want);
            EXPECT_EQ(written, row.written);
        }
    }
}

TEST_F(MainChassisTest, CreateThroughTheBinding)
{
    // Both markers are negative, so they cannot be mistaken for a real size. That is why blockSize
    // is signed and wider than the 32-bit size.
    constexpr int64_t kNoBlock = -1;
    constexpr int64_t kSizeNotReported = -2;
    struct Row {
        const char *why;
        bool bound;
        int64_t blockSize;  // size the data manager hands out and reports
        int32_t createAnswer;
        int32_t rc;
        std::vector<unsigned> slots;  // operations called, in order
    };
    // A block that was handed out is released in each row where there is one, including when
    // creation fails. With no block there is nothing to release. The creation answer is returned
    // unchanged, even 0x1234, so it is not mapped to a fixed set of codes.
    const Row rows[] = {
        {"nothing bound", false, 64, STATUS_OK, STATUS_NO_MEMORY, {}},
        {"no block handed out", true, kNoBlock, STATUS_OK, STATUS_NO_MEMORY,
         {slots::AllocDataObject}},
        {"exact block", true, 17, STATUS_OK, STATUS_OK,
         {slots::AllocDataObject, slots::DataObjCreateSingle, slots::FreeGeneric}},
        {"larger block", true, 256, STATUS_OK, STATUS_OK,
         {slots::AllocDataObject, slots::DataObjCreateSingle, slots::FreeGeneric}},
        {"block too small: released, no creation", true, 16, STATUS_OK, STATUS_BUFFER_TOO_SMALL,
         {slots::AllocDataObject, slots::FreeGeneric}},
        {"size not reported: released, no creation", true, kSizeNotReported, STATUS_OK,
         STATUS_BUFFER_TOO_SMALL, {slots::AllocDataObject, slots::FreeGeneric}},
        {"refused creation is passed on", true, 64, 0x1234, 0x1234,
         {slots::AllocDataObject, slots::DataObjCreateSingle, slots::FreeGeneric}},
        {"failed creation is passed on", true, 64, STATUS_FAILED, STATUS_FAILED,
         {slots::AllocDataObject, slots::DataObjCreateSingle, slots::FreeGeneric}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        RecordingDM dm;
        void *block = nullptr;
        std::vector<uint8_t> created;
        uint32_t parent = 0;
        dm.setHandler(slots::AllocDataObject, [&](const DMCall &c) -> uintptr_t {
            if (row.blockSize == kNoBlock) {
                return 0;
            }
            // For the unreported case the block really has 64 bytes, but the caller's size word is
            // left as it was. The caller must then treat the block as too small rather than assume
            // it fits.
            uint32_t size = row.blockSize == kSizeNotReported ? 64 : uint32_t(row.blockSize);
            block = dm.allocBlock(size);
            // Filling the block first means the object's zero bytes must be written explicitly,
            // not inherited from fresh memory.
            std::memset(block, kFill, size);
            if (row.blockSize != kSizeNotReported) {
                qx::store<uint32_t>(reinterpret_cast<void *>(c.args.at(0)), size);
            }
            return toWord(block);
        });
        dm.setHandler(slots::DataObjCreateSingle, [&](const DMCall &c) -> uintptr_t {
            // The object and the parent word live only for the call.
            const uint8_t *obj = reinterpret_cast<const uint8_t *>(c.args.at(0));
            // The bytes are copied here because the block is already freed by the time the test
            // compares them.
            created.assign(obj, obj + 17);
            parent = qx::load<uint32_t>(reinterpret_cast<const void *>(c.args.at(1)));
            return toWord(row.createAnswer);
        });
        if (row.bound) {
            PopDPDMDAttach(dm.entry());
        }

        EXPECT_EQ(CreateMainChassisObj(), row.rc);

        std::vector<DMCall> calls = dm.calls();
        // This local hides the namespace name for ordinary use, but a name before :: is looked up
        // only among namespaces and types, so slots::FreeGeneric below still resolves.
        std::vector<unsigned> slots;
        for (const DMCall &c : calls) {
            slots.push_back(c.slot);
            if (c.slot == slots::DataObjCreateSingle) {
                EXPECT_EQ(c.entry, dm.entry());
                // The object passed to creation is the allocated block itself, not a copy of it.
                EXPECT_EQ(c.args.at(0), toWord(block));
                EXPECT_EQ(created, mainChassisBytes());
                EXPECT_EQ(parent, MAIN_CHASSIS_PARENT_OID);
            }
            if (c.slot == slots::FreeGeneric) {
                EXPECT_EQ(c.args.at(0), toWord(block));
            }
        }
        EXPECT_EQ(slots, row.slots);
        // Together these show that the block was given back and that nothing was freed that this
        // data manager had not handed out.
        EXPECT_EQ(dm.liveBlocks(), 0u);
        EXPECT_TRUE(dm.foreignFrees().empty());
        // dm is destroyed at the end of this pass, so the binding to its entry has to go first. It
        // also leaves the next row unbound at its start.
        PopDPDMDDetach();
    }
}

class LibLoadTest : public SupportCheckedTest {};

TEST_F(LibLoadTest, NullPathCallsNothing)
{
    EXPECT_EQ(PopCmnHAPILibLoad(nullptr, 1), nullptr);
    // The null path is answered before the load function is reached, so its call counter stays at
    // zero.
    EXPECT_EQ(QXSuptTestCalls(QXSUPT_FN_LIB_LOAD), 0u);
}

TEST_F(LibLoadTest, ArgumentsAndResultPassUnchanged)
{
    const char *missing = "libqxipcl-test-no-such-library.so";
    EXPECT_EQ(PopCmnHAPILibLoad(missing, 1), nullptr);
    // A count of one after a failed load shows that it was not retried under another name or with
    // other flags.
    EXPECT_EQ(QXSuptTestCalls(QXSUPT_FN_LIB_LOAD), 1u);
    EXPECT_EQ(QXSuptTestLastLibLoadPath(), missing);
    EXPECT_EQ(QXSuptTestLastLibLoadFlags(), 1u);

    // Already loaded: both loads give the same handle.
    const char *present = "libqxsupt.so.9";
    void *handle = PopCmnHAPILibLoad(present, 0);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(QXSuptTestLastLibLoadPath(), present);
    EXPECT_EQ(QXSuptTestLastLibLoadFlags(), 0u);
    void *direct = SMLibLoad(present, 0);
    EXPECT_EQ(handle, direct);
    // Two successful loads were made, so two unloads are needed even though the handles are equal.
    SMLibUnLoad(direct);
    SMLibUnLoad(handle);

    // The same library loaded just above, so the null result comes from the forced failure and not
    // from a missing file.
    QXSuptTestFailNth(QXSUPT_FN_LIB_LOAD, 1);
    EXPECT_EQ(PopCmnHAPILibLoad(present, 0), nullptr);
}

}  // namespace
}  // namespace qxtest
