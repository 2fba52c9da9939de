// probe.cpp - probe objects: the default state and the status ladder.
//
// A probe object may sit at any address in its caller's buffer, so its
// fields are read and written at their offsets with qx::load/qx::store,
// never through the ProbeObj pointer.  The ladder is one table, in the
// order in which the thresholds are tried.
#include <string.h>

#include "bytes.h"
#include "qxipcl_popcmn.h"

namespace {

// Prepares a probe object whose values are all unset, and later derives its two status bytes from
// the reading and thresholds stored in it. Both steps share one marker, PROBE_VALUE_UNSET: setup
// writes it, and evaluation takes it as an absent reading or a threshold to skip. All state lives
// in the caller's object, so evaluation can be repeated after a value changes.
constexpr size_t kObjType = offsetof(DataObjHeader, objType);
constexpr size_t kObjStatus = offsetof(DataObjHeader, objStatus);

enum class Crossed { Above, Below };

struct Rung {
    size_t threshold;  // offset of the threshold in the object
    Crossed test;
    uint8_t probeStatus;
    uint8_t objStatus;
};

// The first rung crossed decides, so each side runs from its severest limit to its mildest. With
// upperCritical 90, upperNonCritical 80 and upperNonRecoverable unset, a reading of 95 skips the
// first rung and stops at critical; with the order reversed it would stop at non-critical.
constexpr Rung kLadder[] = {
    {offsetof(ProbeObj, upperNonRecoverable), Crossed::Above, PROBE_STATUS_UPPER_NON_RECOVERABLE,
     OBJ_STATUS_NON_RECOVERABLE},
    {offsetof(ProbeObj, upperCritical), Crossed::Above, PROBE_STATUS_UPPER_CRITICAL,
     OBJ_STATUS_CRITICAL},
    {offsetof(ProbeObj, upperNonCritical), Crossed::Above, PROBE_STATUS_UPPER_NON_CRITICAL,
     OBJ_STATUS_NON_CRITICAL},
    {offsetof(ProbeObj, lowerNonRecoverable), Crossed::Below, PROBE_STATUS_LOWER_NON_RECOVERABLE,
     OBJ_STATUS_NON_RECOVERABLE},
    {offsetof(ProbeObj, lowerCritical), Crossed::Below, PROBE_STATUS_LOWER_CRITICAL,
     OBJ_STATUS_CRITICAL},
    {offsetof(ProbeObj, lowerNonCritical), Crossed::Below, PROBE_STATUS_LOWER_NON_CRITICAL,
     OBJ_STATUS_NON_CRITICAL},
};

bool isProbeType(uint16_t objType)
{
    return objType >= PROBE_OBJ_TYPE_FIRST && objType <= PROBE_OBJ_TYPE_LAST;
}

bool crosses(int32_t reading, int32_t threshold, Crossed test)
{
    if (threshold == PROBE_VALUE_UNSET) {
        return false;
    }
    // Both comparisons are strict: with a threshold of 80, a reading of 80 does not cross in
    // either direction.
    return test == Crossed::Above ? reading > threshold : reading < threshold;
}

void setStatus(uint8_t *p, uint8_t probeStatus, uint8_t objStatus)
{
    qx::store<uint8_t>(p + offsetof(ProbeObj, probeStatus), probeStatus);
    qx::store<uint8_t>(p + kObjStatus, objStatus);
}

}  // namespace

extern "C" {

void PopCmnSetupDefaultProbeObj(ProbeObj *pProbeObj) noexcept
{
    uint8_t *p = qx::bytes(pProbeObj);
    // Bytes before reserved20 are not written, so whatever the caller put there survives.
    memset(p + offsetof(ProbeObj, reserved20), 0,
           offsetof(ProbeObj, reading) - offsetof(ProbeObj, reserved20));
    // Steps in four-byte words, so everything between reading and probeStatus must remain int32_t
    // fields.
    for (size_t off = offsetof(ProbeObj, reading); off < offsetof(ProbeObj, probeStatus);
         off += sizeof(int32_t)) {
        qx::store<int32_t>(p + off, PROBE_VALUE_UNSET);
    }
    memset(p + offsetof(ProbeObj, probeStatus), 0, PROBE_OBJ_SIZE - offsetof(ProbeObj, probeStatus));
}

int32_t ComputeProbeStatus(ProbeObj *pProbeObj) noexcept
{
    uint8_t *p = qx::bytes(pProbeObj);
    // Tested before the object type, so an object marked this way gets STATUS_OK whatever its
    // type.
    if (qx::load<uint8_t>(p + offsetof(ProbeObj, probeStatus)) == PROBE_STATUS_NOT_EVALUATED) {
        qx::store<uint8_t>(p + kObjStatus, OBJ_STATUS_NOT_EVALUATED);
        return STATUS_OK;
    }
    if (!isProbeType(qx::load<uint16_t>(p + kObjType))) {
        return STATUS_FAILED;
    }
    int32_t reading = qx::load<int32_t>(p + offsetof(ProbeObj, reading));
    if (reading == PROBE_VALUE_UNSET) {
        qx::store<uint8_t>(p + offsetof(ProbeObj, probeStatus), PROBE_STATUS_NO_READING);
        // In the keep mode objStatus retains its earlier value, although probeStatus already says
        // that there is no reading.
        if (qx::load<uint32_t>(p + offsetof(ProbeObj, absentReadingMode)) !=
            PROBE_ABSENT_READING_KEEP_STATUS) {
            qx::store<uint8_t>(p + kObjStatus, OBJ_STATUS_UNKNOWN);
        }
        return STATUS_OK;
    }
    for (const Rung &rung : kLadder) {
        if (crosses(reading, qx::load<int32_t>(p + rung.threshold), rung.test)) {
            setStatus(p, rung.probeStatus, rung.objStatus);
            return STATUS_OK;
        }
    }
    setStatus(p, PROBE_STATUS_NORMAL, OBJ_STATUS_NORMAL);
    return STATUS_OK;
}

}  // extern "C"
