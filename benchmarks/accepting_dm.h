// accepting_dm.h - the data manager the benchmarks run against: it accepts
// every request, and its ListChildOIDByType names the event-log object, so
// that what is measured is the library's own work.
#ifndef QXIPCL_BENCH_ACCEPTING_DM_H
#define QXIPCL_BENCH_ACCEPTING_DM_H

#include <cstdlib>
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

// ListChildOIDByType handing out a new list from malloc, and the
// FreeGeneric that gives it back.
inline ObjList *newEventLogList(const OID *, uint32_t)
{
    auto *p = static_cast<unsigned char *>(std::malloc(kEventLogListSize));
    if (p == nullptr) {
        return nullptr;
    }
    writeEventLogList(p);
    return reinterpret_cast<ObjList *>(p);
}
inline void freeBlock(void *p) { std::free(p); }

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
