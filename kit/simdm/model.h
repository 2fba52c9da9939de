// model.h - the model behind one simulated data manager: the object tree,
// the blocks it handed out and the event log, and the operations that
// work on them.  The entry, the recorded calls and the answers a test has
// set are the instance's (simdm.cpp).
// The kit's conventions: kit/README.md.
#ifndef QXIPCL_KIT_SIMDM_MODEL_H
#define QXIPCL_KIT_SIMDM_MODEL_H

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <map>
#include <vector>

#include "qxsimdm.h"
#include "results.h"  // failure<R>()

namespace qx::kit::simdm {

struct Object {
    OID parent = 0;
    uint64_t seq = 0;               // creation order, for listing children
    std::vector<uint8_t> bytes;     // the whole object, header first
};

// Unmodelled operations: each answers with the failure of its kind.  The
// model below hides those it serves; QXSimDMModels tells them apart.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
struct Unmodelled {
#define QX_DPDMD_RESERVED(slot)
#define QX_DPDMD_OP(slot, Name, entry, kind, Ret, nargs, params, args) \
    Ret Name params { return failure<Ret>(); }
#include "qxipcl_dpdmd_ops.def"
#undef QX_DPDMD_OP
#undef QX_DPDMD_RESERVED
};
#pragma GCC diagnostic pop

// Called with the instance's lock held; the entry, when the operation
// takes one, has already been checked.
class Model : public Unmodelled {
public:
    explicit Model(unsigned index);
    ~Model();
    Model(const Model &) = delete;
    Model &operator=(const Model &) = delete;

    void FreeGeneric(void *pBlock);
    uint32_t IsDataManagerReady();
    uint32_t GetPopulatorID();
    void *AllocSMReq(uint32_t *pBufSize);
    void *AllocSMRsp(uint32_t *pBufSize);
    DataObjHeader *AllocDataObject(uint32_t *pBufSize);
    void *AllocDataEvent(uint32_t *pBufSize);
    ObjList *AllocAndCopyRequiredObjList(const ObjList *pSrcList, uint32_t requiredCount);
    DataObjHeader *AllocAndCopyRequiredDataObj(const DataObjHeader *pSrcObj);
    ObjList *ListParentOID(const OID *pOID);
    ObjList *ListChildOID(const OID *pOID);
    ObjList *ListParentOIDByType(const OID *pOID, uint32_t objType);
    ObjList *ListChildOIDByType(const OID *pOID, uint32_t objType);
    ObjList *ListChildOIDByStatus(const OID *pOID, uint32_t objType, uint32_t objStatus,
                                  uint32_t matchMode);
    DataObjHeader *GetDataObjByOID(const OID *pOID);
    int32_t PassThruObjByReq(void *pReqBuf, uint32_t reqBufSize, void *pRspBuf,
                             uint32_t rspBufSize, uint32_t *pRspBytes);
    int32_t DataObjCreateMultiple(const void *pDataObjs, uint32_t dataObjCount,
                                  const OID *pParentOID);
    int32_t DataObjCreateSingle(const DataObjHeader *pDataObj, const OID *pParentOID);
    int32_t DataObjRefreshMultiple(const void *pDataObjs, uint32_t dataObjCount);
    int32_t DataObjRefreshSingle(const DataObjHeader *pDataObj);
    int32_t DataObjDestroyMultiple(const ObjList *pOIDList);
    int32_t DataObjDestroySingle(const OID *pOID);
    void *DOGetObjBody(const OID *pOID, uint32_t *pBodySize);
    int32_t ObjListClear(ObjList *pList, uint32_t listBufSize, uint32_t *pBytesUsed);
    int32_t ObjListAppendOID(ObjList *pList, uint32_t listBufSize, uint32_t *pBytesUsed,
                             const OID *pOID);
    int32_t DOAppendUTF8Str(DataObjHeader *pDataObj, uint32_t bufSize, uint32_t *pStrOffset,
                            const char *pUTF8Str);
    int32_t DOAppendUCS2Str(DataObjHeader *pDataObj, uint32_t bufSize, uint32_t *pStrOffset,
                            const uint16_t *pUCS2Str);
    int32_t DEAppendBinaryData(void *pDataEvent, uint32_t bufSize, uint32_t *pOffset,
                               const void *pData, uint32_t dataSize);
    int32_t DEAppendUTF8Str(void *pDataEvent, uint32_t bufSize, uint32_t *pOffset,
                            const char *pUTF8Str);

    // For the control interface.
    void *allocBlock(size_t size);
    size_t liveBlocks() const { return blocks_.size(); }
    // The size of the block handed out at p; SIZE_MAX when p starts none.
    size_t blockBytes(const void *p) const;
    // The checks PassThruObjByReq makes before it keeps a log-event
    // request, for a request whose words are big-endian or little-endian:
    // its status, nothing kept.  A host that keeps events elsewhere (the
    // daemon) calls it in place of PassThruObjByReq.
    int32_t checkLogEventRequest(const void *pReqBuf, uint32_t reqBufSize, bool bigEndian) const;
    const std::vector<uintptr_t> &foreignFrees() const { return foreignFrees_; }
    const std::map<OID, Object> &objects() const { return objects_; }
    const std::vector<std::vector<uint8_t>> &events() const { return events_; }
    void clearEvents()
    {
        events_.clear();
        droppedEvents_ = 0;
    }
    // At most max requests are kept; those accepted beyond are counted.
    void capEvents(uint32_t max) { maxEvents_ = max; }
    uint32_t droppedEvents() const { return droppedEvents_; }
    // The file each accepted request is appended to as it lands (taken
    // over: closed when replaced, on a write failure and with the model),
    // or NULL for none.
    void setLiveLog(std::FILE *f);

private:
    struct Parsed {
        OID oid;
        const uint8_t *p;
        uint32_t size;
    };
    int32_t parseObject(const void *p, size_t room, Parsed *out) const;
    int32_t parseObjects(const void *p, uint32_t count, std::vector<Parsed> *out) const;
    size_t roomAt(const void *p) const;
    // The OIDs of a caller's list, read within the block it lies in; false
    // when its count exceeds QXSIMDM_MAX_LIST_OIDS or its OIDs that block.
    bool readList(const ObjList *list, std::vector<OID> *out) const;
    void *allocZeroed(size_t size);
    void *allocSized(uint32_t *pBufSize);
    ObjList *makeList(const std::vector<OID> &oids, size_t capacity);
    ObjList *listParent(const OID *pOID, bool byType, uint32_t objType);
    ObjList *listChildren(const OID *pOID, bool byType, uint32_t objType, bool byStatus,
                          uint32_t objStatus, bool equal);
    int32_t create(const std::vector<Parsed> &objs, OID parent);
    void put(OID oid, OID parent, const uint8_t *p, uint32_t size);
    void ensureEventLog();
    // Plants the first tree: the root, the main chassis under it and the
    // event-log object.
    void plantFirstTree();
    int32_t acceptLogEvent(const uint8_t *req, uint32_t length);

    unsigned index_;
    uint64_t nextSeq_ = 0;
    std::map<OID, Object> objects_;
    std::map<const void *, size_t> blocks_;   // block -> size
    std::vector<uintptr_t> foreignFrees_;
    std::vector<std::vector<uint8_t>> events_;
    uint32_t maxEvents_ = QXSIMDM_DEFAULT_MAX_EVENTS;
    uint32_t droppedEvents_ = 0;
    std::FILE *liveLog_ = nullptr;
};

// Appends one entry of a request log (its big-endian length, then the
// request) to f; false when it could not be written whole.
bool appendLogEntry(std::FILE *f, const std::vector<uint8_t> &request);

}  // namespace qx::kit::simdm

#endif  // QXIPCL_KIT_SIMDM_MODEL_H
