// every_op_client.cpp - a client of qxipcl-dmd through libqxdmclient.so.1
// that makes every call of the operations the model serves, with their
// refusals and their largest arguments, and prints each answer in host
// numbers, one line per call: the same lines on every byte order when the
// daemon converts what it must.  Checks what it can tell by itself (a
// "FAIL" line and exit status 1).  Built for every target: the daemon
// tests run it natively and, given the target's build, under the emulator,
// and compare the two.
//
//   dmd_every_op SOCKET
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bytes.h"
#include "qxdmclient.h"
#include "qxipcl_common.h"
#include "qxsimdm.h"

namespace {

int g_failures = 0;

void check(bool ok, const char *what)
{
    if (!ok) {
        printf("FAIL: %s (last error: %s)\n", what, QXDMClientLastError());
        ++g_failures;
    }
}

// A data object of size bytes: header in host order, body bytes 'a', 'b', ...
std::vector<uint8_t> object(uint32_t size, OID oid, uint16_t type, uint8_t status = 0)
{
    std::vector<uint8_t> o(size, 0);
    qx::store<uint32_t>(o.data() + offsetof(DataObjHeader, objSize), size);
    qx::store<uint32_t>(o.data() + offsetof(DataObjHeader, objID), oid);
    qx::store<uint16_t>(o.data() + offsetof(DataObjHeader, objType), type);
    o[offsetof(DataObjHeader, objStatus)] = status;
    for (uint32_t i = sizeof(DataObjHeader); i < size; ++i) {
        o[i] = static_cast<uint8_t>('a' + i % 26);
    }
    return o;
}

// An object in host numbers: its header, its body's bytes; from ucs2At
// on (when not 0), UCS-2 units, which are in host order.
std::string objectText(const void *p, uint32_t ucs2At = 0)
{
    if (p == nullptr) {
        return "NULL";
    }
    const auto *b = static_cast<const uint8_t *>(p);
    const uint32_t size = qx::load<uint32_t>(b);
    char head[96];
    snprintf(head, sizeof head, "object size %u id %u type %u status %u body", size,
             qx::load<uint32_t>(b + offsetof(DataObjHeader, objID)),
             unsigned{qx::load<uint16_t>(b + offsetof(DataObjHeader, objType))},
             unsigned{b[offsetof(DataObjHeader, objStatus)]});
    std::string t = head;
    for (uint32_t i = sizeof(DataObjHeader); i < size && i < 48; ++i) {
        char x[8];
        if (ucs2At != 0 && i >= ucs2At && i + 1 < size) {
            snprintf(x, sizeof x, " u%04x", unsigned{qx::load<uint16_t>(b + i)});
            ++i;
        } else {
            snprintf(x, sizeof x, " %02x", b[i]);
        }
        t += x;
    }
    return t;
}

std::string listText(const ObjList *l)
{
    if (l == nullptr) {
        return "NULL";
    }
    const auto *b = reinterpret_cast<const uint8_t *>(l);
    const uint32_t n = qx::load<uint32_t>(b);
    std::string t = "list of " + std::to_string(n) + ":";
    for (uint32_t i = 0; i < n && i < 8; ++i) {
        t += " " + std::to_string(qx::load<uint32_t>(b + 4 + 4 * i));
    }
    return t;
}

// A log-event request of length bytes (32 to 512) to the event log: its
// record's length field says length - 12.
std::vector<uint8_t> logEvent(uint32_t length, uint32_t code = REQ_CODE_LOG_EVENT)
{
    std::vector<uint8_t> r(length < 32 ? 32 : length, 0);
    qx::store<uint32_t>(r.data(), QXSIMDM_EVENT_LOG_OID);
    qx::store<uint32_t>(r.data() + 4, code);
    qx::store<uint16_t>(r.data() + 12 + 8, static_cast<uint16_t>(length - 12));
    for (size_t i = 32; i < r.size(); ++i) {
        r[i] = static_cast<uint8_t>(i);
    }
    return r;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: dmd_every_op SOCKET\n");
        return 2;
    }
    const char *socket = argv[1];
    // Connects and disconnects more often than connections may be open.
    for (int i = 0; i < 9; ++i) {
        DPDMDE *e = QXDMClientConnect(socket);
        check(e != nullptr && e->pDPDMDTable->IsDataManagerReady(e) == 1, "connect cycle");
        QXDMClientDisconnect(e);
    }
    DPDMDE *e = QXDMClientConnect(socket);
    if (e == nullptr) {
        printf("FAIL: no connection: %s\n", QXDMClientLastError());
        return 1;
    }
    const DPDMDTable *t = e->pDPDMDTable;
#define SHOW(...) printf(__VA_ARGS__), printf("\n")

    SHOW("IsDataManagerReady %u GetPopulatorID %u", t->IsDataManagerReady(e),
         t->GetPopulatorID(e) != 0 ? 1u : 0u);
    // The Alloc* blocks: zeroed, their size written.
    void *(*const allocs[])(uint32_t *) = {t->AllocSMReq, t->AllocSMRsp, t->AllocDataEvent};
    for (auto alloc : allocs) {
        uint32_t size = 0;
        void *b = alloc(&size);
        check(b != nullptr && size == QXSIMDM_BLOCK_SIZE && static_cast<uint8_t *>(b)[100] == 0,
              "an Alloc block");
        t->FreeGeneric(b);
        SHOW("Alloc %u, NULL size gives %s", size, alloc(nullptr) == nullptr ? "NULL" : "a block");
    }

    // The tree: a parent object with children, created, listed, refreshed.
    const OID chassis = MAIN_CHASSIS_OID, parent = 0x500;
    uint32_t bufSize = 0;
    auto *obj = reinterpret_cast<uint8_t *>(t->AllocDataObject(&bufSize));
    check(obj != nullptr, "AllocDataObject");
    const std::vector<uint8_t> p = object(16, parent, 0x30, 1);
    std::memcpy(obj, p.data(), p.size());
    uint32_t at = 0;
    // Each call is made before its outputs are printed (argument order is
    // not fixed, and differs between the targets).
    int32_t rc = t->DOAppendUTF8Str(reinterpret_cast<DataObjHeader *>(obj), bufSize, &at, "port-7");
    SHOW("DOAppendUTF8Str %d at %u", rc, at);
    const uint16_t ucs2[] = {'f', 'a', 'n', 0};
    rc = t->DOAppendUCS2Str(reinterpret_cast<DataObjHeader *>(obj), bufSize, &at, ucs2);
    SHOW("DOAppendUCS2Str %d at %u", rc, at);
    rc = t->DOAppendUTF8Str(reinterpret_cast<DataObjHeader *>(obj), 40, &at, "much too long");
    SHOW("DOAppendUTF8Str past the buffer %d at %u", rc, at);
    const uint32_t ucs2At = 23;  // after the header and "port-7"
    SHOW("the object %s", objectText(obj, ucs2At).c_str());
    SHOW("DataObjCreateSingle %d", t->DataObjCreateSingle(e, reinterpret_cast<DataObjHeader *>(obj), &chassis));
    t->FreeGeneric(obj);
    rc = t->DataObjCreateSingle(e, reinterpret_cast<const DataObjHeader *>(p.data()), nullptr);
    SHOW("DataObjCreateSingle without parent %d, of OID 0 %d", rc,
         t->DataObjCreateSingle(e, reinterpret_cast<const DataObjHeader *>(object(16, 0, 1).data()),
                                &chassis));
    std::vector<uint8_t> kids;
    for (OID k = 0x501; k <= 0x503; ++k) {
        const std::vector<uint8_t> o = object(16 + 4 * (k - 0x500), k, k == 0x502 ? 0x41 : 0x40,
                                              static_cast<uint8_t>(k & 1));
        kids.insert(kids.end(), o.begin(), o.end());
    }
    SHOW("DataObjCreateMultiple %d", t->DataObjCreateMultiple(e, kids.data(), 3, &parent));
    const OID missing = 0x777;
    SHOW("DataObjCreateMultiple under a missing parent %d",
         t->DataObjCreateMultiple(e, kids.data(), 3, &missing));
    ObjList *l = t->ListChildOID(&parent);
    SHOW("ListChildOID %s", listText(l).c_str());
    t->FreeGeneric(l);
    const OID kid = 0x502;
    l = t->ListParentOID(&kid);
    SHOW("ListParentOID %s", listText(l).c_str());
    t->FreeGeneric(l);
    l = t->ListParentOIDByType(&kid, 0x30);
    SHOW("ListParentOIDByType %s", listText(l).c_str());
    t->FreeGeneric(l);
    l = t->ListChildOIDByType(&parent, 0x40);
    SHOW("ListChildOIDByType %s", listText(l).c_str());
    t->FreeGeneric(l);
    l = t->ListChildOIDByStatus(&parent, 0x40, 1, QXSIMDM_MATCH_EQUAL);
    SHOW("ListChildOIDByStatus %s", listText(l).c_str());
    t->FreeGeneric(l);
    SHOW("ListChildOID of a missing OID %s, of NULL %s", listText(t->ListChildOID(&missing)).c_str(),
         listText(t->ListChildOID(nullptr)).c_str());
    std::vector<uint8_t> refreshed = object(20, 0x501, 0x40, 7);
    SHOW("DataObjRefreshSingle %d", t->DataObjRefreshSingle(e, reinterpret_cast<DataObjHeader *>(refreshed.data())));
    std::vector<uint8_t> two = object(24, 0x502, 0x41, 8);
    const std::vector<uint8_t> three = object(28, 0x503, 0x40, 9);
    two.insert(two.end(), three.begin(), three.end());
    SHOW("DataObjRefreshMultiple %d", t->DataObjRefreshMultiple(e, two.data(), 2));
    SHOW("DataObjRefreshSingle of a missing OID %d",
         t->DataObjRefreshSingle(e, reinterpret_cast<const DataObjHeader *>(object(16, missing, 1).data())));
    for (OID k : {parent, OID{0x501}, OID{0x502}, OID{0x503}}) {
        DataObjHeader *back = t->GetDataObjByOID(&k);
        SHOW("GetDataObjByOID %u: %s", k, objectText(back, k == parent ? ucs2At : 0).c_str());
        t->FreeGeneric(back);
    }
    uint32_t bodySize = 0;
    void *body = t->DOGetObjBody(&parent, &bodySize);
    SHOW("DOGetObjBody %u bytes: %.6s", bodySize, body != nullptr ? static_cast<char *>(body) : "NULL");
    t->FreeGeneric(body);
    DataObjHeader *copy = t->AllocAndCopyRequiredDataObj(reinterpret_cast<DataObjHeader *>(refreshed.data()));
    SHOW("AllocAndCopyRequiredDataObj %s", objectText(copy).c_str());
    t->FreeGeneric(copy);
    // A whole header whose objSize (12) is below the header's own size.
    std::vector<uint8_t> shortObject = object(sizeof(DataObjHeader), 1, 1);
    qx::store<uint32_t>(shortObject.data() + offsetof(DataObjHeader, objSize), 12);
    SHOW("AllocAndCopyRequiredDataObj of a short object %s",
         objectText(t->AllocAndCopyRequiredDataObj(
                        reinterpret_cast<const DataObjHeader *>(shortObject.data())))
             .c_str());

    // ObjLists in a caller's buffer, and copies of them.
    uint8_t list[16] = {};
    uint32_t used = 99;
    rc = t->ObjListClear(reinterpret_cast<ObjList *>(list), sizeof list, &used);
    SHOW("ObjListClear %d used %u", rc, used);
    for (OID k : {OID{0x501}, OID{0x502}, OID{0x503}, OID{0x504}}) {
        rc = t->ObjListAppendOID(reinterpret_cast<ObjList *>(list), sizeof list, &used, &k);
        SHOW("ObjListAppendOID %u: %d used %u", k, rc, used);
    }
    SHOW("the list %s", listText(reinterpret_cast<ObjList *>(list)).c_str());
    SHOW("ObjListClear of 3 bytes %d", t->ObjListClear(reinterpret_cast<ObjList *>(list), 3, &used));
    ObjList *dup = t->AllocAndCopyRequiredObjList(reinterpret_cast<ObjList *>(list), 5);
    SHOW("AllocAndCopyRequiredObjList %s", listText(dup).c_str());
    t->FreeGeneric(dup);
    SHOW("AllocAndCopyRequiredObjList past the largest %s",
         listText(t->AllocAndCopyRequiredObjList(nullptr, QXSIMDM_MAX_LIST_OIDS + 1)).c_str());
    // The largest list: every OID of it is sent and comes back.
    std::vector<uint8_t> big(4 + 4 * size_t{QXSIMDM_MAX_LIST_OIDS});
    qx::store<uint32_t>(big.data(), QXSIMDM_MAX_LIST_OIDS);
    for (uint32_t i = 0; i < QXSIMDM_MAX_LIST_OIDS; ++i) {
        qx::store<uint32_t>(big.data() + 4 + 4 * i, 0x10000 + i);
    }
    dup = t->AllocAndCopyRequiredObjList(reinterpret_cast<ObjList *>(big.data()), QXSIMDM_MAX_LIST_OIDS);
    check(dup != nullptr && std::memcmp(dup, big.data(), big.size()) == 0, "the largest ObjList");
    SHOW("AllocAndCopyRequiredObjList of the largest %s last %u", listText(dup).c_str(),
         dup != nullptr ? qx::load<uint32_t>(reinterpret_cast<uint8_t *>(dup) + big.size() - 4) : 0);
    t->FreeGeneric(dup);

    // Data events: appended in a caller's buffer, the largest one included.
    std::vector<uint8_t> ev(64, 0xEE);
    uint32_t off = 4;
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    rc = t->DEAppendBinaryData(ev.data(), 64, &off, data, 5);
    SHOW("DEAppendBinaryData %d off %u", rc, off);
    rc = t->DEAppendUTF8Str(ev.data(), 64, &off, "ev");
    SHOW("DEAppendUTF8Str %d off %u", rc, off);
    rc = t->DEAppendUTF8Str(ev.data(), 64, &off, std::string(80, 'x').c_str());
    SHOW("DEAppendUTF8Str past the buffer %d off %u", rc, off);
    SHOW("the event %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x", ev[3], ev[4], ev[5], ev[6],
         ev[7], ev[8], ev[9], ev[10], ev[11], ev[12], ev[13]);
    const uint32_t largest = 1u << 18;  // the largest caller's buffer a call may change
    std::vector<uint8_t> wide(largest + 1, 0);
    const std::vector<uint8_t> filler(1000, 0x5A);
    off = largest - 1000;
    rc = t->DEAppendBinaryData(wide.data(), largest, &off, filler.data(), 1000);
    SHOW("DEAppendBinaryData at the end of the largest buffer %d off %u", rc, off);
    check(wide[largest - 1] == 0x5A && wide[largest - 1001] == 0, "the largest buffer's end");
    off = 0;
    rc = t->DEAppendBinaryData(wide.data(), largest + 1, &off, data, 5);
    SHOW("DEAppendBinaryData in a buffer past the largest %d off %u", rc, off);

    // Log-event requests: stored, or refused and not stored; pRspBytes.
    const auto padded = [](std::vector<uint8_t> bytes, size_t size) {
        bytes.resize(size, 0);
        return bytes;
    };
    struct Req {
        const char *what;
        std::vector<uint8_t> bytes;
        uint32_t length;
    };
    const Req reqs[] = {
        {"the shortest", logEvent(32), 32},
        {"the largest", logEvent(512), 512},
        {"a length below 32", logEvent(31), 31},
        {"a record length that is not the length less 12", padded(logEvent(40), 41), 41},
        {"another request code", logEvent(32, 0x104), 32},
    };
    for (const Req &r : reqs) {
        uint32_t rsp = 77;
        rc = t->PassThruObjByReq(const_cast<uint8_t *>(r.bytes.data()), r.length, nullptr, 0, &rsp);
        SHOW("PassThruObjByReq %s: %d pRspBytes %u", r.what, rc, rsp);
        check((rc == STATUS_OK) == (rsp == 0), "pRspBytes 0 after STATUS_OK only");
    }
    std::vector<uint8_t> over = logEvent(512);
    over.resize(513);
    SHOW("PassThruObjByReq of 513 bytes (refused here) %d",
         t->PassThruObjByReq(over.data(), 513, nullptr, 0, nullptr));
    check(std::string(QXDMClientLastError()).find("cannot travel") != std::string::npos,
          "a refusal here is told");

    // Destroyed: one, then the rest through a list; then nothing is left.
    const OID one = 0x503;
    rc = t->DataObjDestroySingle(e, &one);
    SHOW("DataObjDestroySingle %d, again %d", rc, t->DataObjDestroySingle(e, &one));
    uint8_t gone[12];
    qx::store<uint32_t>(gone, 2);
    qx::store<uint32_t>(gone + 4, 0x501);
    qx::store<uint32_t>(gone + 8, parent);
    SHOW("DataObjDestroyMultiple %d", t->DataObjDestroyMultiple(e, reinterpret_cast<ObjList *>(gone)));
    SHOW("DataObjDestroyMultiple again %d", t->DataObjDestroyMultiple(e, reinterpret_cast<ObjList *>(gone)));
    const OID root = 1;
    SHOW("DataObjDestroySingle of the root %d", t->DataObjDestroySingle(e, &root));
    SHOW("not served: SetObjByReq %d", t->SetObjByReq(gone, 12));
    t->FreeGeneric(gone);  // no copy: counted by the daemon
    SHOW("copies held %u", QXDMClientLiveCopies());
    check(QXDMClientLiveCopies() == 0, "every copy released");
    QXDMClientDisconnect(e);
    return g_failures == 0 ? 0 : 1;
}
