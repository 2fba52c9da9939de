// model.cpp - what the simulated data manager does for each operation it
// serves: the object tree, the blocks it hands out, object lists, string
// appends and the event log.  Every function runs under its instance's
// lock; fields of objects and requests are read and written byte-exactly.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "bytes.h"
#include "formats.h"
#include "model.h"
#include "logevent.h"
#include "qxipcl_popcmn.h"

namespace qx::kit::simdm {

namespace {

constexpr uint32_t kHeader = sizeof(DataObjHeader);
namespace fmt = qx::formats;
// Stands for "no known bound". As the largest size_t it drops out of every std::min with a
// caller's size, so that size alone then counts.
constexpr size_t kUntrusted = std::numeric_limits<size_t>::max();

// Reads at a fixed offset without a length check, so it relies on stored objects holding at least
// a whole header; parseObject refuses shorter ones from callers.
uint16_t typeOf(const Object &o)
{
    return qx::load<uint16_t>(o.bytes.data() + offsetof(DataObjHeader, objType));
}

uint8_t statusOf(const Object &o)
{
    return o.bytes[offsetof(DataObjHeader, objStatus)];
}

// A header-only object.
std::vector<uint8_t> plainObject(OID oid, uint16_t type)
{
    std::vector<uint8_t> b(kHeader, 0);
    qx::store<uint32_t>(b.data() + offsetof(DataObjHeader, objSize), kHeader);
    qx::store<uint32_t>(b.data() + offsetof(DataObjHeader, objID), oid);
    qx::store<uint16_t>(b.data() + offsetof(DataObjHeader, objType), type);
    b[offsetof(DataObjHeader, objStatus)] = OBJ_STATUS_NORMAL;
    return b;
}

}  // namespace

Model::Model(unsigned index) : index_(index)
{
    plantFirstTree();
}

// Closes the live log and frees the blocks the client never gave back. The map's keys are const
// pointers, hence the cast.
Model::~Model()
{
    setLiveLog(nullptr);
    for (auto &b : blocks_) {
        std::free(const_cast<void *>(b.first));
    }
}

// Uses put directly because create demands a parent already in the tree, which the root does not
// have. The chassis must go in before ensureEventLog, which does nothing without it.
void Model::plantFirstTree()
{
    std::vector<uint8_t> root = plainObject(QXSIMDM_ROOT_OID, QXSIMDM_OBJ_TYPE_ROOT);
    put(QXSIMDM_ROOT_OID, 0, root.data(), kHeader);
    uint8_t chassis[MAIN_CHASSIS_OBJ_SIZE];
    uint32_t written = 0;
    GetMainChassisObj(chassis, sizeof chassis, &written);
    put(MAIN_CHASSIS_OID, QXSIMDM_ROOT_OID, chassis, written);
    ensureEventLog();
}

// ---- blocks ------------------------------------------------------------

void *Model::allocZeroed(size_t size)
{
    // A request for 0 bytes still allocates one, so the caller gets a distinct non-null pointer,
    // while blocks_ records the true size 0.
    void *p = std::calloc(size == 0 ? 1 : size, 1);
    if (p == nullptr) {
        return nullptr;
    }
    try {
        blocks_.emplace(p, size);
    } catch (...) {
        // Recording the block can itself run out of memory; without this free the block would
        // leak, as nobody else knows its address yet.
        std::free(p);
        throw;
    }
    return p;
}

void *Model::allocBlock(size_t size)
{
    return allocZeroed(size);
}

// Bytes from p to the end of the block of this data manager that holds
// it; kUntrusted when p lies in no such block (the caller's word is taken).
size_t Model::roomAt(const void *p) const
{
    // upper_bound finds the first block starting after p, so only the one before it can hold p.
    // With blocks of 64 bytes at 1000 and 2000, p = 1040 steps back to 1000 and has 24 bytes left,
    // while p = 1064 is past the end and yields kUntrusted.
    auto it = blocks_.upper_bound(p);
    if (it == blocks_.begin()) {
        return kUntrusted;
    }
    --it;
    const auto *b = static_cast<const uint8_t *>(it->first);
    const auto *q = static_cast<const uint8_t *>(p);
    // A block of 0 bytes has room 0 at its start, not the caller's word.
    if (q != b && q >= b + it->second) {
        return kUntrusted;
    }
    return static_cast<size_t>(b + it->second - q);
}

size_t Model::blockBytes(const void *p) const
{
    // Matches only the start of a block, unlike roomAt, which also accepts addresses inside one.
    auto it = blocks_.find(p);
    return it == blocks_.end() ? kUntrusted : it->second;
}

// Duplicates and the order of the list are kept, and no OID is looked up in the tree here. On
// false, nothing has been added to out.
bool Model::readList(const ObjList *list, std::vector<OID> *out) const
{
    qx::ByteReader reader(list, roomAt(list));
    uint32_t count = 0;
    if (!fmt::readObjListCount(reader, QXSIMDM_MAX_LIST_OIDS, &count)) {
        return false;
    }
    out->reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        OID oid = 0;
        reader.read(&oid);  // within the reader: readObjListCount saw to it
        out->push_back(oid);
    }
    return true;
}

void Model::FreeGeneric(void *pBlock)
{
    if (pBlock == nullptr) {
        return;
    }
    auto it = blocks_.find(pBlock);
    // A pointer that is not the start of a live block is noted and never passed to free. That
    // covers foreign memory, addresses inside a block and a block already given back, unless its
    // address has been handed out again since.
    if (it == blocks_.end()) {
        foreignFrees_.push_back(reinterpret_cast<uintptr_t>(pBlock));
        return;
    }
    blocks_.erase(it);
    std::free(pBlock);
}

void *Model::allocSized(uint32_t *pBufSize)
{
    // Refused before allocating, since the caller could not learn the size. When memory is short,
    // *pBufSize keeps its old value.
    if (pBufSize == nullptr) {
        return nullptr;
    }
    void *p = allocZeroed(QXSIMDM_BLOCK_SIZE);
    if (p != nullptr) {
        qx::store<uint32_t>(pBufSize, QXSIMDM_BLOCK_SIZE);
    }
    return p;
}

void *Model::AllocSMReq(uint32_t *pBufSize)
{
    return allocSized(pBufSize);
}

void *Model::AllocSMRsp(uint32_t *pBufSize)
{
    return allocSized(pBufSize);
}

DataObjHeader *Model::AllocDataObject(uint32_t *pBufSize)
{
    return static_cast<DataObjHeader *>(allocSized(pBufSize));
}

void *Model::AllocDataEvent(uint32_t *pBufSize)
{
    return allocSized(pBufSize);
}

ObjList *Model::makeList(const std::vector<OID> &oids, size_t capacity)
{
    // capacity reserves slots without counting them: 2 OIDs with capacity 5 give a list sized for
    // 5 whose count is 2, the other slots being zero and ready for ObjListAppendOID.
    const size_t n = std::max(oids.size(), capacity);
    auto *p = static_cast<uint8_t *>(allocZeroed(static_cast<size_t>(fmt::objListSize(n))));
    if (p == nullptr) {
        return nullptr;
    }
    qx::store<uint32_t>(p + fmt::kObjListCountAt, static_cast<uint32_t>(oids.size()));
    for (size_t i = 0; i < oids.size(); ++i) {
        qx::store<OID>(p + fmt::objListOIDAt(i), oids[i]);
    }
    return static_cast<ObjList *>(static_cast<void *>(p));
}

ObjList *Model::AllocAndCopyRequiredObjList(const ObjList *pSrcList, uint32_t requiredCount)
{
    if (requiredCount > QXSIMDM_MAX_LIST_OIDS) {
        return nullptr;
    }
    std::vector<OID> oids;
    // A null source is allowed and gives an empty list with the required room; only an unreadable
    // one fails.
    if (pSrcList != nullptr && !readList(pSrcList, &oids)) {
        return nullptr;
    }
    return makeList(oids, requiredCount);
}

DataObjHeader *Model::AllocAndCopyRequiredDataObj(const DataObjHeader *pSrcObj)
{
    // The room is checked before objSize is read, as the size field itself could lie past the end
    // of the block.
    if (pSrcObj == nullptr || roomAt(pSrcObj) < kHeader) {
        return nullptr;
    }
    const uint32_t size = qx::load<uint32_t>(pSrcObj);
    if (size < kHeader || size > QXSIMDM_MAX_OBJ_SIZE || size > roomAt(pSrcObj)) {
        return nullptr;
    }
    // The copy gets at least a standard block, which leaves space for later string appends.
    // objSize keeps the source's size, so appends start right after the copied bytes.
    void *p = allocZeroed(std::max(size, QXSIMDM_BLOCK_SIZE));
    if (p != nullptr) {
        std::memcpy(p, pSrcObj, size);
    }
    return static_cast<DataObjHeader *>(p);
}

// ---- the tree ----------------------------------------------------------

uint32_t Model::IsDataManagerReady()
{
    return 1;
}

uint32_t Model::GetPopulatorID()
{
    // Counts from 1: the instance with index 0 answers 1.
    return index_ + 1;
}

// For an OID already in the tree only the bytes change: the parent argument is ignored, and the
// object keeps its parent, its children and its place in creation order. Callers check beforehand
// that this is what they want.
void Model::put(OID oid, OID parent, const uint8_t *p, uint32_t size)
{
    auto it = objects_.find(oid);
    if (it == objects_.end()) {
        Object o;
        o.parent = parent;
        o.seq = nextSeq_++;
        o.bytes.assign(p, p + size);
        objects_.emplace(oid, std::move(o));
    } else {
        it->second.bytes.assign(p, p + size);
    }
}

// Gives the main chassis an event-log child when it has none, whatever OID an existing one bears.
// Running it again changes nothing.
void Model::ensureEventLog()
{
    if (objects_.find(MAIN_CHASSIS_OID) == objects_.end()) {
        return;
    }
    OID free = QXSIMDM_EVENT_LOG_OID;
    for (const auto &[oid, o] : objects_) {
        if (o.parent == MAIN_CHASSIS_OID && typeOf(o) == OBJ_TYPE_EVENT_LOG) {
            return;
        }
    }
    // The usual OID may already belong to some other object, and put would then overwrite that
    // object's bytes; so the next unused number is taken.
    while (objects_.count(free) != 0) {
        ++free;
    }
    std::vector<uint8_t> log = plainObject(free, OBJ_TYPE_EVENT_LOG);
    put(free, MAIN_CHASSIS_OID, log.data(), kHeader);
}

// Checks the header of one object and notes where it lies. Nothing is copied: out points into the
// caller's buffer, which must stay unchanged until put has stored the bytes.
int32_t Model::parseObject(const void *p, size_t room, Parsed *out) const
{
    if (p == nullptr) {
        return STATUS_BAD_PARAMETER;
    }
    // The smaller of the two bounds holds: what the caller of this method allows and what is left
    // of the block p lies in.
    room = std::min(room, roomAt(p));
    if (room < kHeader) {
        return STATUS_BAD_PARAMETER;
    }
    const uint32_t size = qx::load<uint32_t>(p);
    const OID oid = qx::load<OID>(qx::bytes(p) + offsetof(DataObjHeader, objID));
    // OID 0 is refused because the root carries 0 as its parent; a stored object 0 would become
    // the root's parent.
    if (size < kHeader || size > QXSIMDM_MAX_OBJ_SIZE || size > room || oid == 0) {
        return STATUS_BAD_PARAMETER;
    }
    *out = Parsed{oid, qx::bytes(p), size};
    return STATUS_OK;
}

// count objects laid end to end from p.
int32_t Model::parseObjects(const void *p, uint32_t count, std::vector<Parsed> *out) const
{
    if (p == nullptr || count > QXSIMDM_MAX_LIST_OIDS) {
        return STATUS_BAD_PARAMETER;
    }
    // Within a block of this data manager every object must lie inside it,
    // also those past the first.
    const size_t total = roomAt(p);
    size_t used = 0;
    for (uint32_t i = 0; i < count; ++i) {
        Parsed o;
        // The remainder of the first object's block is passed on because roomAt alone would not
        // do: if object one fills a 100-byte block, the next address lies in no block and would
        // count as kUntrusted. total - used is 0 there, so a second object is refused.
        int32_t rc = parseObject(qx::bytes(p) + used,
                                 total == kUntrusted ? kUntrusted : total - used, &o);
        if (rc != STATUS_OK) {
            return rc;
        }
        out->push_back(o);
        used += o.size;
    }
    return STATUS_OK;
}

// All checks come before the first put, so a refused call leaves the tree as it was. An existing
// OID is accepted only under the same parent, where create acts as a refresh; moving an object to
// another parent is refused. An OID given twice ends with the later bytes.
int32_t Model::create(const std::vector<Parsed> &objs, OID parent)
{
    if (objects_.find(parent) == objects_.end()) {
        return STATUS_NOT_FOUND;
    }
    for (const Parsed &o : objs) {
        if (o.oid == parent) {
            return STATUS_BAD_PARAMETER;
        }
        auto it = objects_.find(o.oid);
        if (it != objects_.end() && it->second.parent != parent) {
            return STATUS_INVALID_VALUE;
        }
    }
    for (const Parsed &o : objs) {
        put(o.oid, parent, o.p, o.size);
    }
    // The objects just stored may include the main chassis, which then needs its event log.
    ensureEventLog();
    return STATUS_OK;
}

int32_t Model::DataObjCreateSingle(const DataObjHeader *pDataObj, const OID *pParentOID)
{
    if (pParentOID == nullptr) {
        return STATUS_BAD_PARAMETER;
    }
    Parsed o;
    // The caller states no buffer size here, so only the block the object lies in, if any, limits
    // it.
    int32_t rc = parseObject(pDataObj, kUntrusted, &o);
    if (rc != STATUS_OK) {
        return rc;
    }
    return create({o}, qx::load<OID>(pParentOID));
}

int32_t Model::DataObjCreateMultiple(const void *pDataObjs, uint32_t dataObjCount,
                                     const OID *pParentOID)
{
    if (pParentOID == nullptr) {
        return STATUS_BAD_PARAMETER;
    }
    std::vector<Parsed> objs;
    int32_t rc = parseObjects(pDataObjs, dataObjCount, &objs);
    if (rc != STATUS_OK) {
        return rc;
    }
    return create(objs, qx::load<OID>(pParentOID));
}

int32_t Model::DataObjRefreshSingle(const DataObjHeader *pDataObj)
{
    return DataObjRefreshMultiple(pDataObj, 1);
}

int32_t Model::DataObjRefreshMultiple(const void *pDataObjs, uint32_t dataObjCount)
{
    std::vector<Parsed> objs;
    int32_t rc = parseObjects(pDataObjs, dataObjCount, &objs);
    if (rc != STATUS_OK) {
        return rc;
    }
    // Every OID is looked up before any object is changed, so one unknown OID leaves all of them
    // as they were.
    for (const Parsed &o : objs) {
        if (objects_.find(o.oid) == objects_.end()) {
            return STATUS_NOT_FOUND;
        }
    }
    for (const Parsed &o : objs) {
        // The parent 0 is never stored: the loop above made sure each object exists, and put then
        // replaces only its bytes.
        put(o.oid, 0, o.p, o.size);
    }
    return STATUS_OK;
}

int32_t Model::DataObjDestroySingle(const OID *pOID)
{
    if (pOID == nullptr) {
        return STATUS_BAD_PARAMETER;
    }
    const OID oid = qx::load<OID>(pOID);
    // Builds a list of one on the stack so that both destroy operations share the same checks. The
    // stack lies in no block, so readList takes the count as given.
    uint8_t list[fmt::objListSize(1)];
    qx::store<uint32_t>(list + fmt::kObjListCountAt, 1);
    qx::store<OID>(list + fmt::objListOIDAt(0), oid);
    return DataObjDestroyMultiple(static_cast<const ObjList *>(static_cast<void *>(list)));
}

int32_t Model::DataObjDestroyMultiple(const ObjList *pOIDList)
{
    std::vector<OID> listed;
    if (pOIDList == nullptr || !readList(pOIDList, &listed)) {
        return STATUS_BAD_PARAMETER;
    }
    std::vector<OID> doomed;
    // The whole list is checked before anything is erased. The root cannot be destroyed, and one
    // bad OID refuses the entire call.
    for (const OID oid : listed) {
        if (oid == QXSIMDM_ROOT_OID) {
            return STATUS_INVALID_VALUE;
        }
        if (objects_.find(oid) == objects_.end()) {
            return STATUS_NOT_FOUND;
        }
        doomed.push_back(oid);
    }
    // Each object with everything below it: a parent's children join the
    // list until no object below a removed one is left.
    for (size_t i = 0; i < doomed.size(); ++i) {
        for (const auto &[oid, o] : objects_) {
            if (o.parent == doomed[i] &&
                std::find(doomed.begin(), doomed.end(), oid) == doomed.end()) {
                doomed.push_back(oid);
            }
        }
    }
    // An OID listed twice is simply not found the second time. No event log is planted here; if it
    // was removed and the chassis remains, the next successful create plants one.
    for (OID oid : doomed) {
        objects_.erase(oid);
    }
    return STATUS_OK;
}

// Null means an unknown or missing OID, or no memory; an object without matching children gives a
// list with count 0. The caller frees either list with FreeGeneric.
ObjList *Model::listChildren(const OID *pOID, bool byType, uint32_t objType, bool byStatus,
                             uint32_t objStatus, bool equal)
{
    if (pOID == nullptr) {
        return nullptr;
    }
    const OID parent = qx::load<OID>(pOID);
    if (objects_.find(parent) == objects_.end()) {
        return nullptr;
    }
    std::vector<std::pair<uint64_t, OID>> found;
    for (const auto &[oid, o] : objects_) {
        if (o.parent != parent || (byType && typeOf(o) != objType)) {
            continue;
        }
        // equal picks the sense of the test: true keeps children whose status is objStatus, false
        // keeps those with any other.
        if (byStatus && (statusOf(o) == objStatus) != equal) {
            continue;
        }
        found.emplace_back(o.seq, oid);
    }
    // The map yields children by OID, but the list is in creation order. If 9 was created before
    // 5, the map gives 5, 9 and sorting by seq gives 9, 5. Each seq is used once, so the OID never
    // decides.
    std::sort(found.begin(), found.end());
    std::vector<OID> oids;
    for (const auto &f : found) {
        oids.push_back(f.second);
    }
    return makeList(oids, 0);
}

ObjList *Model::ListChildOID(const OID *pOID)
{
    return listChildren(pOID, false, 0, false, 0, true);
}

ObjList *Model::ListChildOIDByType(const OID *pOID, uint32_t objType)
{
    return listChildren(pOID, true, objType, false, 0, true);
}

ObjList *Model::ListChildOIDByStatus(const OID *pOID, uint32_t objType, uint32_t objStatus,
                                     uint32_t matchMode)
{
    // An unknown mode is refused here, as the comparison below would quietly treat it as "not
    // equal".
    if (matchMode != QXSIMDM_MATCH_EQUAL && matchMode != QXSIMDM_MATCH_NOT_EQUAL) {
        return nullptr;
    }
    return listChildren(pOID, true, objType, true, objStatus, matchMode == QXSIMDM_MATCH_EQUAL);
}

ObjList *Model::ListParentOID(const OID *pOID)
{
    return listParent(pOID, false, 0);
}

ObjList *Model::ListParentOIDByType(const OID *pOID, uint32_t objType)
{
    return listParent(pOID, true, objType);
}

ObjList *Model::listParent(const OID *pOID, bool byType, uint32_t objType)
{
    if (pOID == nullptr) {
        return nullptr;
    }
    auto it = objects_.find(qx::load<OID>(pOID));
    if (it == objects_.end()) {
        return nullptr;
    }
    std::vector<OID> oids;
    // The root's parent 0 is in no entry, so asking for it gives an empty list, not null. A parent
    // of another type than the one asked for gives the same.
    auto parent = objects_.find(it->second.parent);
    if (parent != objects_.end() && (!byType || typeOf(parent->second) == objType)) {
        oids.push_back(parent->first);
    }
    return makeList(oids, 0);
}

DataObjHeader *Model::GetDataObjByOID(const OID *pOID)
{
    if (pOID == nullptr) {
        return nullptr;
    }
    auto it = objects_.find(qx::load<OID>(pOID));
    if (it == objects_.end()) {
        return nullptr;
    }
    const std::vector<uint8_t> &b = it->second.bytes;
    // The caller gets a copy, so changes to it reach the tree only through a refresh. The block is
    // exactly as long as the object, with no room for appends.
    void *p = allocZeroed(b.size());
    if (p != nullptr) {
        std::memcpy(p, b.data(), b.size());
    }
    return static_cast<DataObjHeader *>(p);
}

void *Model::DOGetObjBody(const OID *pOID, uint32_t *pBodySize)
{
    if (pOID == nullptr || pBodySize == nullptr) {
        return nullptr;
    }
    auto it = objects_.find(qx::load<OID>(pOID));
    if (it == objects_.end()) {
        return nullptr;
    }
    const std::vector<uint8_t> &b = it->second.bytes;
    // For an object that is only a header n is 0: the caller still gets a non-null block to free,
    // and a body size of 0.
    const size_t n = b.size() - kHeader;
    void *p = allocZeroed(n);
    if (p != nullptr) {
        std::memcpy(p, b.data() + kHeader, n);
        qx::store<uint32_t>(pBodySize, static_cast<uint32_t>(n));
    }
    return p;
}

// ---- buffers of the caller -----------------------------------------------

int32_t Model::ObjListClear(ObjList *pList, uint32_t listBufSize, uint32_t *pBytesUsed)
{
    if (pList == nullptr || pBytesUsed == nullptr) {
        return STATUS_BAD_PARAMETER;
    }
    // Only the count has to fit. The old OIDs stay in the buffer but no longer belong to the list.
    if (std::min<size_t>(listBufSize, roomAt(pList)) < fmt::objListSize(0)) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    qx::store<uint32_t>(qx::bytes(pList) + fmt::kObjListCountAt, 0);
    qx::store<uint32_t>(pBytesUsed, static_cast<uint32_t>(fmt::objListSize(0)));
    return STATUS_OK;
}

int32_t Model::ObjListAppendOID(ObjList *pList, uint32_t listBufSize, uint32_t *pBytesUsed,
                                const OID *pOID)
{
    if (pList == nullptr || pBytesUsed == nullptr || pOID == nullptr) {
        return STATUS_BAD_PARAMETER;
    }
    const size_t room = std::min<size_t>(listBufSize, roomAt(pList));
    if (room < fmt::objListSize(0)) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    const uint64_t used = qx::load<uint32_t>(pBytesUsed);
    const uint64_t count = qx::load<uint32_t>(qx::bytes(pList) + fmt::kObjListCountAt);
    // The caller's running size must agree with the count in the list; otherwise the new OID would
    // land somewhere the caller does not expect. A list must therefore be cleared or built
    // properly before the first append.
    if (used != fmt::objListSize(count)) {
        return STATUS_BAD_PARAMETER;
    }
    // count is held in 64 bits, so count + 1 cannot wrap to 0 even for the largest 32-bit count.
    if (fmt::objListSize(count + 1) > room) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    qx::store<OID>(qx::bytes(pList) + fmt::objListOIDAt(count), qx::load<OID>(pOID));
    qx::store<uint32_t>(qx::bytes(pList) + fmt::kObjListCountAt, static_cast<uint32_t>(count + 1));
    qx::store<uint32_t>(pBytesUsed, static_cast<uint32_t>(fmt::objListSize(count + 1)));
    return STATUS_OK;
}

namespace {

// Appends n bytes at offset objSize of an object in a buffer of room bytes.
int32_t appendToObject(DataObjHeader *pDataObj, size_t room, uint32_t *pStrOffset,
                       const void *src, size_t n)
{
    if (room < kHeader) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    const uint32_t size = qx::load<uint32_t>(pDataObj);
    if (size < kHeader) {
        return STATUS_BAD_PARAMETER;
    }
    // size is compared first so that room - size cannot wrap. With room 64 and size 40, 24 bytes
    // just fit, giving offset 40 and a new size of 64; 25 bytes are refused with the object
    // unchanged.
    if (size > room || n > room - size) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    std::memcpy(qx::bytes(pDataObj) + size, src, n);
    qx::store<uint32_t>(pDataObj, static_cast<uint32_t>(size + n));
    qx::store<uint32_t>(pStrOffset, size);
    return STATUS_OK;
}

}  // namespace

int32_t Model::DOAppendUTF8Str(DataObjHeader *pDataObj, uint32_t bufSize, uint32_t *pStrOffset,
                               const char *pUTF8Str)
{
    if (pDataObj == nullptr || pStrOffset == nullptr || pUTF8Str == nullptr) {
        return STATUS_BAD_PARAMETER;
    }
    // The + 1 stores the terminating zero as well, so a reader can find the string's end from its
    // offset alone.
    return appendToObject(pDataObj, std::min<size_t>(bufSize, roomAt(pDataObj)), pStrOffset,
                          pUTF8Str, std::strlen(pUTF8Str) + 1);
}

int32_t Model::DOAppendUCS2Str(DataObjHeader *pDataObj, uint32_t bufSize, uint32_t *pStrOffset,
                               const uint16_t *pUCS2Str)
{
    if (pDataObj == nullptr || pStrOffset == nullptr || pUCS2Str == nullptr) {
        return STATUS_BAD_PARAMETER;
    }
    size_t units = 0;
    // Units are loaded bytewise because the string need not be aligned. Two characters give units
    // = 2 and 6 bytes to append, terminator included.
    while (qx::load<uint16_t>(qx::bytes(pUCS2Str) + 2 * units) != 0) {
        ++units;
    }
    return appendToObject(pDataObj, std::min<size_t>(bufSize, roomAt(pDataObj)), pStrOffset,
                          pUCS2Str, 2 * (units + 1));
}

// *pOffset is both input and output: the place to write, then the first byte after the data.
// Unlike the object appends, no size inside the buffer is updated, so the caller's offset is the
// only record of the length. With room 16 and offset 10, 6 bytes fit and the offset becomes 16.
int32_t Model::DEAppendBinaryData(void *pDataEvent, uint32_t bufSize, uint32_t *pOffset,
                                  const void *pData, uint32_t dataSize)
{
    if (pDataEvent == nullptr || pOffset == nullptr || (pData == nullptr && dataSize != 0)) {
        return STATUS_BAD_PARAMETER;
    }
    const size_t room = std::min<size_t>(bufSize, roomAt(pDataEvent));
    const uint32_t off = qx::load<uint32_t>(pOffset);
    if (off > room || dataSize > room - off) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    // pData may be null when there is nothing to copy, and memcpy must not be given a null pointer
    // even for 0 bytes.
    if (dataSize != 0) {
        std::memcpy(qx::bytes(pDataEvent) + off, pData, dataSize);
    }
    qx::store<uint32_t>(pOffset, off + dataSize);
    return STATUS_OK;
}

int32_t Model::DEAppendUTF8Str(void *pDataEvent, uint32_t bufSize, uint32_t *pOffset,
                               const char *pUTF8Str)
{
    if (pUTF8Str == nullptr) {
        return STATUS_BAD_PARAMETER;
    }
    const size_t n = std::strlen(pUTF8Str) + 1;
    // Checked before the cast, which would cut a length of 2^32 + 4 down to 4 and store a string
    // without its end.
    if (n > std::numeric_limits<uint32_t>::max()) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    return DEAppendBinaryData(pDataEvent, bufSize, pOffset, pUTF8Str, static_cast<uint32_t>(n));
}

// ---- the event log -------------------------------------------------------

bool appendLogEntry(std::FILE *f, const std::vector<uint8_t> &request)
{
    const uint32_t n = static_cast<uint32_t>(request.size());
    uint8_t head[fmt::kRequestLogHeadSize];
    fmt::putRequestLogHead(head, n);
    // The request is written only after its head went out whole. A failure can still leave part of
    // an entry at the end of the file.
    return std::fwrite(head, 1, sizeof head, f) == sizeof head &&
           std::fwrite(request.data(), 1, n, f) == n;
}

// Takes ownership of f and closes the file held before. Do not pass the file already held: it
// would be closed and then kept.
void Model::setLiveLog(std::FILE *f)
{
    if (liveLog_ != nullptr) {
        std::fclose(liveLog_);
    }
    liveLog_ = f;
}

int32_t Model::checkLogEventRequest(const void *pReqBuf, uint32_t reqBufSize,
                                   bool bigEndian) const
{
    if (pReqBuf == nullptr) {
        return STATUS_BAD_PARAMETER;
    }
    // The head must be complete before word() reads from it, so this comes first; the full length
    // limits of a log-event request are applied only once the target and the code are known to
    // fit.
    if (reqBufSize < fmt::kRequestRecordAt || reqBufSize > roomAt(pReqBuf)) {
        return STATUS_INVALID_VALUE;
    }
    const uint8_t *req = qx::bytes(pReqBuf);
    const auto word = [&](size_t at) {
        const uint32_t v = qx::load<uint32_t>(req + at);
        // Swaps only when the request's order differs from the host's. On a little-endian host,
        // bigEndian = false compares false == false and keeps v, while bigEndian = true swaps it.
        return bigEndian == (std::endian::native == std::endian::big) ? v : qx::byteSwapped(v);
    };
    auto it = objects_.find(word(fmt::kRequestOIDAt));
    if (it == objects_.end()) {
        return STATUS_NOT_FOUND;
    }
    // An object that exists but is no event log, or a request with another code, gets
    // STATUS_FAILED, which callers can tell from STATUS_NOT_FOUND for an unknown OID.
    if (typeOf(it->second) != OBJ_TYPE_EVENT_LOG || word(fmt::kRequestCodeAt) != REQ_CODE_LOG_EVENT) {
        return STATUS_FAILED;
    }
    if (reqBufSize < fmt::kLogEventRequestMinLength ||
        reqBufSize > fmt::kLogEventRequestMaxLength) {
        return STATUS_INVALID_VALUE;
    }
    return checkLogEvent(req, reqBufSize, bigEndian);
}

int32_t Model::PassThruObjByReq(void *pReqBuf, uint32_t reqBufSize, void *pRspBuf,
                                uint32_t rspBufSize, uint32_t *pRspBytes)
{
    (void)pRspBuf;
    (void)rspBufSize;
    const int32_t rc =
        checkLogEventRequest(pReqBuf, reqBufSize, std::endian::native == std::endian::big);
    if (rc != STATUS_OK) {
        return rc;
    }
    const uint8_t *req = qx::bytes(pReqBuf);
    // A copy is kept, so the caller may reuse its buffer at once. It is stored before the file is
    // written, so a failing live log neither loses the event nor changes the result.
    events_.emplace_back(req, req + reqBufSize);
    // Each event as it lands, for a reader following the file; a file
    // that cannot be written stops the appending, not the data manager.
    if (liveLog_ != nullptr &&
        (!appendLogEntry(liveLog_, events_.back()) || std::fflush(liveLog_) != 0)) {
        setLiveLog(nullptr);
    }
    if (pRspBytes != nullptr) {
        // A log event has no response: the response buffer is left alone and its length reported
        // as 0.
        qx::store<uint32_t>(pRspBytes, 0);
    }
    return STATUS_OK;
}

}  // namespace qx::kit::simdm
