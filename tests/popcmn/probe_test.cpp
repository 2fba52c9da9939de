// Probe objects: the default state and the status ladder, byte-exact and
// at unaligned placements.
#include <gtest/gtest.h>

#include <vector>

#include "bytes.h"
#include "popcmn_test_util.h"
#include "qxipcl.h"

namespace qxtest {
namespace {

// Checks the default state that PopCmnSetupDefaultProbeObj gives a probe object and the status
// that ComputeProbeStatus derives from its reading and thresholds. Buffers start as a byte
// pattern, and most checks build the expected bytes in a copy and compare whole buffers, so a
// write outside the intended fields fails as surely as a wrong value. The layout and ladder tests
// repeat this at each placement, aligned or not. The remaining test chains the two calls: a
// freshly set up object must evaluate as having no reading.
constexpr int32_t U = PROBE_VALUE_UNSET;
constexpr size_t kGuard = 4;  // bytes behind the object that must stay untouched

// Every byte distinct from its neighbours, so a write to the wrong place shows.
std::vector<uint8_t> pattern(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        // The step of 7 is odd, so values repeat only after 256 bytes: 0xA1, 0xA8, 0xAF and so on.
        v[i] = static_cast<uint8_t>(0xA1 + 7 * i);
    }
    return v;
}

// The order matters, because the tables fill this by position: upper limits from the outermost
// inwards, then lower limits from the innermost outwards.
struct Thresholds {
    int32_t upperNonRecoverable, upperCritical, upperNonCritical;
    int32_t lowerNonCritical, lowerCritical, lowerNonRecoverable;
};

// The unset value is the lowest int32_t. Compared as a plain number, an unset upper threshold
// would lie below any real reading and count as crossed, so it has to be skipped explicitly.
constexpr Thresholds kAllUnset = {U, U, U, U, U, U};
// Readings from 20 to 60, both included, are in range.
constexpr Thresholds kOrdered = {100, 80, 60, 20, 10, 0};

// Stores field by field at byte offsets, since p may be unaligned. Bytes that belong to no listed
// field keep the caller's pattern.
void putProbe(uint8_t *p, uint16_t type, uint8_t objStatus, uint32_t mode, int32_t reading,
              const Thresholds &t, uint8_t probeStatus)
{
    qx::store<uint16_t>(p + offsetof(DataObjHeader, objType), type);
    qx::store<uint8_t>(p + offsetof(DataObjHeader, objStatus), objStatus);
    qx::store<uint32_t>(p + offsetof(ProbeObj, absentReadingMode), mode);
    qx::store<int32_t>(p + offsetof(ProbeObj, reading), reading);
    qx::store<int32_t>(p + offsetof(ProbeObj, upperNonRecoverable), t.upperNonRecoverable);
    qx::store<int32_t>(p + offsetof(ProbeObj, upperCritical), t.upperCritical);
    qx::store<int32_t>(p + offsetof(ProbeObj, upperNonCritical), t.upperNonCritical);
    qx::store<int32_t>(p + offsetof(ProbeObj, lowerNonCritical), t.lowerNonCritical);
    qx::store<int32_t>(p + offsetof(ProbeObj, lowerCritical), t.lowerCritical);
    qx::store<int32_t>(p + offsetof(ProbeObj, lowerNonRecoverable), t.lowerNonRecoverable);
    qx::store<uint8_t>(p + offsetof(ProbeObj, probeStatus), probeStatus);
}

class ProbeTest : public SupportCheckedTest {};

TEST_F(ProbeTest, DefaultSetupWritesExactlyItsFields)
{
    for (size_t at : kPlacements) {
        SCOPED_TRACE(at);
        std::vector<uint8_t> buf = pattern(at + PROBE_OBJ_SIZE + kGuard);
        // Copied before the call, so whatever is not overwritten below is expected to stay as it
        // was.
        std::vector<uint8_t> want = buf;
        uint8_t *w = want.data() + at;
        // Bytes 0 to 19 are left as pattern in the expected copy: the setup must not touch the
        // header or the four bytes behind it.
        std::memset(w + 20, 0, 8);  // the unnamed u32 at 20, absentReadingMode
        // Seven fields of four bytes, at 28, 32 and so on up to 52.
        for (size_t off = 28; off <= 52; off += 4) {
            qx::store<int32_t>(w + off, U);  // reading and the six thresholds
        }
        std::memset(w + 56, 0, 16);  // probeStatus and the unnamed fields to 71

        PopCmnSetupDefaultProbeObj(objectAt<ProbeObj>(buf.data() + at));
        EXPECT_EQ(buf, want);
    }
}

TEST_F(ProbeTest, DefaultObjectHasNoReading)
{
    struct Row {
        const char *why;
        uint32_t mode;
        uint8_t objStatusOut;
    };
    const Row rows[] = {
        {"mode left at its default 0 sets objStatus to unknown", 0, OBJ_STATUS_UNKNOWN},
        {"mode 1 keeps objStatus", PROBE_ABSENT_READING_KEEP_STATUS, OBJ_STATUS_NORMAL},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        std::vector<uint8_t> buf = pattern(PROBE_OBJ_SIZE);
        ProbeObj *probe = objectAt<ProbeObj>(buf.data());
        PopCmnSetupDefaultProbeObj(probe);
        // The setup leaves the header alone, so objType still holds pattern bytes. Without a probe
        // type here the evaluation would return STATUS_FAILED.
        qx::store<uint16_t>(buf.data() + offsetof(DataObjHeader, objType), 22);
        qx::store<uint8_t>(buf.data() + offsetof(DataObjHeader, objStatus), OBJ_STATUS_NORMAL);
        // Has to follow the setup, which clears absentReadingMode; a mode 1 stored earlier would
        // be lost.
        qx::store<uint32_t>(buf.data() + offsetof(ProbeObj, absentReadingMode), row.mode);

        EXPECT_EQ(ComputeProbeStatus(probe), STATUS_OK);
        EXPECT_EQ(buf[offsetof(ProbeObj, probeStatus)], PROBE_STATUS_NO_READING);
        EXPECT_EQ(buf[offsetof(DataObjHeader, objStatus)], row.objStatusOut);
    }
}

struct LadderRow {
    const char *why;
    // Sixteen bits wide on purpose: 0x0116 has the low byte 0x16, which is 22, so a check of that
    // byte alone would take it for a probe.
    uint16_t type;
    uint8_t probeStatusIn;
    uint32_t mode;
    int32_t reading;
    Thresholds t;
    int32_t rc;
    uint8_t probeStatusOut;  // equal to probeStatusIn where it must stay
    uint8_t objStatusOut;    // equal to kObjStatusIn where it must stay
};

constexpr uint8_t kObjStatusIn = 0x77;  // not a value the ladder writes

// The rows fix this order: a probeStatus of 1 on entry ends the evaluation with objStatus 0, then
// the type is checked, then a missing reading, then the upper thresholds from the outermost
// inwards, then the lower ones likewise. The first threshold strictly crossed decides. Reading 81
// is not above 100 but is above 80, which gives probeStatus 4 and objStatus 4. Reading 80 is not
// above 80 but is above 60, which gives 5 and 3.
const LadderRow kLadderRows[] = {
    // Each rung of the ladder, thresholds ordered.
    {"in range", 22, 0, 0, 40, kOrdered, STATUS_OK, 2, 2},
    {"above upperNonRecoverable", 22, 0, 0, 101, kOrdered, STATUS_OK, 3, 5},
    {"above upperCritical only", 22, 0, 0, 81, kOrdered, STATUS_OK, 4, 4},
    {"above upperNonCritical only", 22, 0, 0, 61, kOrdered, STATUS_OK, 5, 3},
    {"below lowerNonCritical only", 22, 0, 0, 19, kOrdered, STATUS_OK, 6, 3},
    {"below lowerCritical only", 22, 0, 0, 9, kOrdered, STATUS_OK, 7, 4},
    {"below lowerNonRecoverable", 22, 0, 0, -1, kOrdered, STATUS_OK, 8, 5},
    // Equality never crosses.
    {"equal to upperNonRecoverable: only upperCritical crossed", 22, 0, 0, 100, kOrdered, STATUS_OK, 4, 4},
    {"equal to upperCritical: only upperNonCritical crossed", 22, 0, 0, 80, kOrdered, STATUS_OK, 5, 3},
    {"equal to upperNonCritical", 22, 0, 0, 60, kOrdered, STATUS_OK, 2, 2},
    {"equal to lowerNonCritical", 22, 0, 0, 20, kOrdered, STATUS_OK, 2, 2},
    {"equal to lowerNonRecoverable: only lowerCritical crossed", 22, 0, 0, 0, kOrdered, STATUS_OK, 7, 4},
    // Signed comparisons.
    {"negative reading is not above a positive threshold", 22, 0, 0, -5, {U, U, 10, U, U, U}, STATUS_OK, 2, 2},
    {"negative reading is below a positive threshold", 22, 0, 0, -5, {U, U, U, 3, U, U}, STATUS_OK, 6, 3},
    {"negative thresholds", 22, 0, 0, -75, {-10, -20, -30, -60, -70, -80}, STATUS_OK, 7, 4},
    {"reading just above the unset value is a real value", 22, 0, 0, INT32_MIN + 1, {U, U, U, U, U, 0}, STATUS_OK, 8, 5},
    {"highest reading", 22, 0, 0, INT32_MAX, {U, INT32_MAX - 1, U, U, U, U}, STATUS_OK, 4, 4},
    // Unset thresholds.
    {"every threshold unset", 22, 0, 0, 10, kAllUnset, STATUS_OK, 2, 2},
    {"unset upper thresholds are never crossed", 22, 0, 0, INT32_MAX, {U, U, U, 0, 0, 0}, STATUS_OK, 2, 2},
    {"unset outer threshold skipped for the next one", 22, 0, 0, 1000, {U, 80, 60, 20, 10, 0}, STATUS_OK, 4, 4},
    {"lower ladder goes on past unset outer thresholds", 22, 0, 0, -1000, {100, 80, 60, 20, U, U}, STATUS_OK, 6, 3},
    // Inconsistent thresholds: the table's order decides.
    {"upper tests win over lower ones", 22, 0, 0, 50, {U, U, 40, U, U, 60}, STATUS_OK, 5, 3},
    {"outer upper tried first even when below the inner one", 22, 0, 0, 20, {10, 50, 30, U, U, U}, STATUS_OK, 3, 5},
    {"outer lower tried first even when above the inner one", 22, 0, 0, 20, {U, U, U, 10, 15, 30}, STATUS_OK, 8, 5},
    // No reading.
    {"no reading, thresholds set", 22, 0, 0, U, kOrdered, STATUS_OK, 0, 1},
    {"no reading, mode 1 keeps objStatus", 22, 5, 1, U, kOrdered, STATUS_OK, 0, kObjStatusIn},
    {"no reading, any mode but 1 sets objStatus", 22, 5, 2, U, kOrdered, STATUS_OK, 0, 1},
    // Status found on entry.
    {"earlier result is evaluated again", 22, 5, 0, 40, kOrdered, STATUS_OK, 2, 2},
    {"not evaluated: only objStatus written", 22, 1, 0, 1000, kOrdered, STATUS_OK, 1, 0},
    {"not evaluated: type not examined", 17, 1, 0, 1000, kOrdered, STATUS_OK, 1, 0},
    {"not evaluated: type 26 not examined", 26, 1, 0, U, kOrdered, STATUS_OK, 1, 0},
    // Probe types.
    {"type 23", 23, 0, 0, 101, kOrdered, STATUS_OK, 3, 5},
    {"type 24", 24, 0, 0, 101, kOrdered, STATUS_OK, 3, 5},
    {"type 25", 25, 0, 0, 101, kOrdered, STATUS_OK, 3, 5},
    {"type 21 is not a probe", 21, 0, 0, 101, kOrdered, STATUS_FAILED, 0, kObjStatusIn},
    {"type 26 is not a probe", 26, 0, 0, 101, kOrdered, STATUS_FAILED, 0, kObjStatusIn},
    {"type 0x0116 is not a probe (both bytes read)", 0x0116, 0, 0, 101, kOrdered, STATUS_FAILED, 0, kObjStatusIn},
    {"not a probe, no reading: unchanged", 0x11, 4, 0, U, kOrdered, STATUS_FAILED, 4, kObjStatusIn},
};

TEST_F(ProbeTest, ComputeProbeStatusLadder)
{
    for (const LadderRow &row : kLadderRows) {
        SCOPED_TRACE(row.why);
        // Each row is repeated at each placement, because the object may start at an address its
        // 32-bit fields are not aligned to.
        for (size_t at : kPlacements) {
            SCOPED_TRACE(at);
            std::vector<uint8_t> buf = pattern(at + PROBE_OBJ_SIZE + kGuard);
            putProbe(buf.data() + at, row.type, kObjStatusIn, row.mode, row.reading, row.t,
                     row.probeStatusIn);
            // Taken after putProbe, so the inputs themselves are part of the expected bytes and
            // must survive the call.
            std::vector<uint8_t> want = buf;
            // These two bytes are the only ones the evaluation may change. Where a row expects no
            // change, its output value equals the input and the store has no effect.
            want[at + offsetof(ProbeObj, probeStatus)] = row.probeStatusOut;
            want[at + offsetof(DataObjHeader, objStatus)] = row.objStatusOut;

            EXPECT_EQ(ComputeProbeStatus(objectAt<ProbeObj>(buf.data() + at)), row.rc);
            // Also covers the bytes in front of the object and the guard behind it.
            EXPECT_EQ(buf, want);
        }
    }
}

}  // namespace
}  // namespace qxtest
