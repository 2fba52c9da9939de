// accepting_dm.h - the data manager the benchmarks run against: it accepts
// every request, and its ListChildOIDByType names the event-log object
// without allocating, so that what is measured is the library's own work.
#ifndef QXIPCL_BENCH_ACCEPTING_DM_H
#define QXIPCL_BENCH_ACCEPTING_DM_H

#include <cstring>

#include "keep.h"
#include "qxipcl.h"

namespace qxbench {

constexpr OID kEventLogOID = 0x40;
// An ObjList of one OID: the count, then the OID.
constexpr size_t kEventLogListSize = 8;

// Writes the ObjList naming the event-log object to p
// (kEventLogListSize bytes).
inline void writeEventLogList(unsigned char *p)
{
    const uint32_t one = 1;
    const OID oid = kEventLogOID;
    std::memcpy(p, &one, 4);
    std::memcpy(p + 4, &oid, 4);
}

// ListChildOIDByType handing out one list it keeps (only read), and the FreeGeneric that takes it back: the data
// manager allocates nothing per call, so that no cost of its own is
// charged to a case and its floor alike.
// The list's words in host order: its count, then its OID.
inline uint32_t g_eventLogListWords[kEventLogListSize / 4] = {1, kEventLogOID};
inline ObjList *eventLogList(const OID *, uint32_t)
{
    return reinterpret_cast<ObjList *>(g_eventLogListWords);
}
inline void takeBack(void *p) { keep(p); }

// The pass-through that accepts every request.
inline int32_t acceptRequest(void *pReq, uint32_t len, void *, uint32_t, uint32_t *)
{
    keep(pReq);
    keep(len);
    return STATUS_OK;
}

// A table of those slots, with the list's FreeGeneric and
// ListChildOIDByType given.
inline DPDMDTable acceptingTable(void (*freeGeneric)(void *),
                                 ObjList *(*listChild)(const OID *, uint32_t))
{
    DPDMDTable t = {};
    t.FreeGeneric = freeGeneric;
    t.ListChildOIDByType = listChild;
    t.PassThruObjByReq = acceptRequest;
    return t;
}

}  // namespace qxbench

#endif  // QXIPCL_BENCH_ACCEPTING_DM_H
