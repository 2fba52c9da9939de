// Allocation-failure sweep.  For every public operation that takes
// something from the support library (memory, the escaper, a list, a list
// entry, a mutex, a conversion, a string, a library), one representative
// call runs once to count its calls of each such function; then it runs
// again with the N-th of those calls failing, for every N.  Each run must
// give the documented status, leave the caller's objects as the contract
// says, and leave no block or mutex live.  One table of operations drives
// it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client_support.h"

namespace qxtest {
namespace {

// One run of a row: arms the failure just before the operation, so the
// row's own set-up is not counted, and tells the row afterwards whether
// the failure struck.
class Sweep {
public:
    Sweep(QXSuptFn fn, uint32_t nth) : fn_(fn), nth_(nth) {}

    // Runs op with the failure armed, checks its result against the
    // row's success result or, when the failure struck, the status the
    // row gives for this function, and returns the result.
    int64_t call(int64_t success, const std::function<int64_t()> &op)
    {
        QXSuptTestReset();
        QXSuptTestFailNth(fn_, nth_);
        int64_t r = op();
        calls_ = QXSuptTestCalls(fn_);
        QXSuptTestReset();
        EXPECT_EQ(r, struck() ? expected_ : success)
            << "call " << nth_ << " of support function " << fn_ << " failing";
        return r;
    }
    // The failure was armed and the operation reached it.
    bool struck() const { return nth_ != 0 && calls_ >= nth_; }
    bool struck(QXSuptFn fn) const { return fn == fn_ && struck(); }
    uint32_t nth() const { return nth_; }
    uint32_t calls() const { return calls_; }
    void expect(int64_t status) { expected_ = status; }

private:
    QXSuptFn fn_;
    uint32_t nth_;
    uint32_t calls_ = 0;
    int64_t expected_ = 0;
};

struct Failure {
    QXSuptFn fn;
    int64_t status;  // what the operation returns when a call of fn fails
};

struct Row {
    const char *name;
    std::vector<Failure> failures;
    std::function<void(Sweep &)> body;  // set-up, s.call(...), checks, release
};

constexpr uint32_t kArgsCapacity = 512;

// Packs a&b, NULL, "" and c: three escapes (a&b, "", c) and two
// single-space blocks (NULL, and "" whose escaped form is empty).  After a
// failure the buffer holds what was packed before, and the size word the
// capacity left.
void packFour(Sweep &s, int32_t (*build)(char *const *, int32_t, uint8_t *, uint32_t *))
{
    char a[] = "a&b", empty[] = "", c[] = "c";
    char *args[] = {a, nullptr, empty, c};
    uint8_t buf[kArgsCapacity];
    uint32_t size = kArgsCapacity;
    s.call(STATUS_OK, [&] { return build(args, 4, buf, &size); });
    const std::string whole("a&amp;b\0 \0 \0c\0\0", 15);
    if (!s.struck()) {
        EXPECT_EQ(size, whole.size());
        EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), size), whole);
        return;
    }
    // Bytes packed before the argument whose escape or block failed.
    static const uint32_t kBeforeEscape[] = {0, 0, 10, 12};  // by escape call
    static const uint32_t kBeforeBlock[] = {0, 8, 10};       // by block call
    uint32_t packed = s.struck(QXSUPT_FN_ESCAPE) ? kBeforeEscape[s.nth()] : kBeforeBlock[s.nth()];
    EXPECT_EQ(size, kArgsCapacity - packed);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), packed), whole.substr(0, packed));
}

// A SLEH of 20 + 6 bytes with one tag-2 item holding "abc".
std::vector<uint8_t> slehWithItem()
{
    std::vector<uint8_t> rec(64, 0);
    qx::store<uint16_t>(&rec[8], 20);
    EXPECT_EQ(RVLOGSUPTAddTLVToSLEH(rec.data(), 64, 2, 3, "abc"), STATUS_OK);
    return rec;
}

// A PrefixedEvent with message ID EV12 and one tag-2 item holding "abc".
std::vector<uint8_t> prefixedWithItem()
{
    std::vector<uint8_t> rec(64, 0);
    qx::store<uint16_t>(&rec[12], 24);
    memcpy(&rec[15], "EV12", 4);
    EXPECT_EQ(RVLOGSUPTAddEventTLV(rec.data(), 64, 2, 3, "abc"), STATUS_OK);
    return rec;
}

void searchOne(Sweep &s, const std::vector<uint8_t> &rec, uint8_t tag, const char *want,
               uint32_t wantLen,
               int32_t (*search)(const void *, uint8_t, void **, uint32_t *))
{
    void *value = &s;
    uint32_t len = 0xDEADBEEF;
    s.call(STATUS_OK, [&] { return search(rec.data(), tag, &value, &len); });
    if (s.struck()) {
        EXPECT_EQ(value, nullptr);
        EXPECT_EQ(len, 0xDEADBEEF) << "the length place is untouched on STATUS_NO_MEMORY";
        return;
    }
    ASSERT_EQ(len, wantLen);
    EXPECT_EQ(memcmp(value, want, wantLen), 0);
    RVLOGSUPTFreeValue(value);
}

// A TLV list holding one tag-2 item of "xy".
TLVList *listWithItem()
{
    TLVList *list = nullptr;
    EXPECT_EQ(RVLOGSUPTCreateTLVList(&list), STATUS_OK);
    EXPECT_EQ(RVLOGSUPTAddTLVToList(2, 2, "xy", list), STATUS_OK);
    return list;
}

void expectListHasOnlyItsItem(TLVList *list, uint32_t items, uint32_t used)
{
    EXPECT_EQ(qx::load<uint32_t>(list->itemCount), items);
    EXPECT_EQ(qx::load<uint32_t>(list->usedBytes), used);
    EXPECT_EQ(list->items[0], 2);
    EXPECT_EQ(memcmp(list->items + 3, "xy", 2), 0);
}

// Submits through road (registry or binding) to a data manager serving an
// event log, and checks that a failed run sent nothing and a clean one
// sent one event carrying the list's item and the text.
void submitThrough(Sweep &s, bool registry)
{
    RecordingDM dm;
    serveEventLog(dm, {0x240});
    std::vector<PassThru> sent;
    capturePassThru(dm, &sent);
    if (registry) {
        ASSERT_EQ(QXIPCLAttach(dm.entry()), 1u);
    } else {
        ASSERT_EQ(PopDPDMDAttach(dm.entry()), 1u);
    }
    TLVList *list = listWithItem();
    s.call(STATUS_OK, [&] {
        return registry ? QXIPCLSubmitEvent("EV12", "t&x", list)
                        : RVLOGCMNSubmitEvent("EV12", "t&x", list);
    });
    expectListHasOnlyItsItem(list, 1, 5);
    RVLOGSUPTFreeTLVList(list);
    if (s.struck()) {
        EXPECT_TRUE(sent.empty()) << "a failed submission sends nothing";
    } else {
        ASSERT_EQ(sent.size(), 1u);
        LogEvent e = readLogEvent(sent[0].request);
        ASSERT_EQ(e.items.size(), 2u);
        EXPECT_EQ(std::string(e.items[1].value.begin(), e.items[1].value.end()),
                  std::string("t&amp;x", 8));
    }
    EXPECT_EQ(dm.liveBlocks(), 0u) << "every ObjList goes back to FreeGeneric";
    if (registry) {
        QXIPCLDetach(dm.entry());
    } else {
        PopDPDMDDetach();
    }
}

// The SMBIOS structure: a 4-byte formatted area, then "Board", NUL, NUL.
const uint8_t kSmbios[] = {2, 4, 0, 0, 'B', 'o', 'a', 'r', 'd', 0, 0};

struct Object {
    uint8_t bytes[64];
    Object()
    {
        memset(bytes, 0xEE, sizeof bytes);
        qx::store<uint32_t>(bytes, 16);
    }
    DataObjHeader *header() { return reinterpret_cast<DataObjHeader *>(bytes); }
    uint32_t objSize() const { return qx::load<uint32_t>(bytes); }
};

const std::vector<Row> &rows()
{
    static const std::vector<Row> kRows = {
        {"RVLOGSUPTCreateTLVList", {{QXSUPT_FN_ALLOC_MEM, STATUS_NO_MEMORY}},
         [](Sweep &s) {
             TLVList *list = reinterpret_cast<TLVList *>(&s);
             s.call(STATUS_OK, [&] { return RVLOGSUPTCreateTLVList(&list); });
             EXPECT_EQ(list == nullptr, s.struck()) << "NULL is stored when the block fails";
             RVLOGSUPTFreeTLVList(list);
         }},
        {"QXIPCLCreateTLVList", {{QXSUPT_FN_ALLOC_MEM, STATUS_NO_MEMORY}},
         [](Sweep &s) {
             TLVList *list = reinterpret_cast<TLVList *>(&s);
             s.call(STATUS_OK, [&] { return QXIPCLCreateTLVList(&list); });
             EXPECT_EQ(list == nullptr, s.struck());
             QXIPCLFreeTLVList(list);
         }},
        {"RVLOGSUPTCreateTLV", {{QXSUPT_FN_ALLOC_MEM, STATUS_NO_MEMORY}},
         [](Sweep &s) {
             TLV *tlv = reinterpret_cast<TLV *>(&s);
             s.call(STATUS_OK, [&] { return RVLOGSUPTCreateTLV(2, 3, "abc", &tlv); });
             EXPECT_EQ(tlv == nullptr, s.struck());
             RVLOGSUPTFreeTLV(tlv);
         }},
        {"RVLOGSUPTGetTagValueFromSLEH", {{QXSUPT_FN_ALLOC_MEM, STATUS_NO_MEMORY}},
         [](Sweep &s) { searchOne(s, slehWithItem(), 2, "abc", 3, RVLOGSUPTGetTagValueFromSLEH); }},
        {"RVLOGSUPTGetValueFromTag, an item", {{QXSUPT_FN_ALLOC_MEM, STATUS_NO_MEMORY}},
         [](Sweep &s) { searchOne(s, prefixedWithItem(), 2, "abc", 3, RVLOGSUPTGetValueFromTag); }},
        {"RVLOGSUPTGetValueFromTag, the message ID", {{QXSUPT_FN_ALLOC_MEM, STATUS_NO_MEMORY}},
         [](Sweep &s) { searchOne(s, prefixedWithItem(), 1, "EV12", 5, RVLOGSUPTGetValueFromTag); }},
        {"RVLOGSUPTCreateEvent with a text", {{QXSUPT_FN_ESCAPE, STATUS_FAILED}},
         [](Sweep &s) {
             uint8_t rec[100];
             s.call(STATUS_OK, [&] { return RVLOGSUPTCreateEvent("EV12", "a<b", nullptr, rec, 100); });
             // After a failed escape: header and ID written, no text item.
             EXPECT_EQ(qx::load<uint16_t>(rec + 8), s.struck() ? 20u : 20u + 3u + 7u);
             EXPECT_EQ(rec[10], s.struck() ? 0u : 1u);
             EXPECT_EQ(memcmp(rec + 11, "EV12\0\0\0\0\0", 9), 0);
         }},
        {"RVLOGSUPTBuildMsgArgsBuffer",
         {{QXSUPT_FN_ESCAPE, STATUS_FAILED}, {QXSUPT_FN_ALLOC_MEM, STATUS_NO_MEMORY}},
         [](Sweep &s) { packFour(s, RVLOGSUPTBuildMsgArgsBuffer); }},
        {"QXIPCLBuildMsgArgsBuffer",
         {{QXSUPT_FN_ESCAPE, STATUS_FAILED}, {QXSUPT_FN_ALLOC_MEM, STATUS_NO_MEMORY}},
         [](Sweep &s) { packFour(s, QXIPCLBuildMsgArgsBuffer); }},
        {"QXIPCLAttach creating the registry",
         {{QXSUPT_FN_LIST_ALLOC, 0}, {QXSUPT_FN_MUTEX_CREATE, 0}, {QXSUPT_FN_LIST_ENTRY_ALLOC, 0},
          {QXSUPT_FN_ALLOC_MEM, 0}},
         [](Sweep &s) {
             DPDMDE a = {nullptr};
             s.call(1, [&] { return QXIPCLAttach(&a); });
             if (!s.struck()) {
                 EXPECT_EQ(listCount, 1u);
                 EXPECT_EQ(firstRegistered(), &a);
             } else if (s.struck(QXSUPT_FN_LIST_ENTRY_ALLOC)) {
                 // The registry stays, present and empty.
                 EXPECT_NE(pgDPDMDESL, nullptr);
                 EXPECT_NE(pgDPDMDESLLock, nullptr);
                 EXPECT_EQ(listCount, 0u);
             } else {
                 EXPECT_TRUE(registryAbsent()) << "a failed creation undoes itself";
             }
             QXIPCLDetach(&a);
             EXPECT_TRUE(registryAbsent());
         }},
        {"QXIPCLAttach to a present registry",
         {{QXSUPT_FN_LIST_ENTRY_ALLOC, 0}, {QXSUPT_FN_ALLOC_MEM, 0}},
         [](Sweep &s) {
             DPDMDE a = {nullptr}, b = {nullptr};
             ASSERT_EQ(QXIPCLAttach(&a), 1u);
             s.call(1, [&] { return QXIPCLAttach(&b); });
             EXPECT_EQ(listCount, s.struck() ? 1u : 2u);
             EXPECT_EQ(firstRegistered(), &a) << "the current entry stays";
             QXIPCLDetach(&b);
             QXIPCLDetach(&a);
         }},
        {"QXIPCLSubmitEvent",
         {{QXSUPT_FN_ALLOC_MEM, STATUS_NO_MEMORY}, {QXSUPT_FN_ESCAPE, STATUS_FAILED}},
         [](Sweep &s) { submitThrough(s, true); }},
        {"RVLOGCMNSubmitEvent",
         {{QXSUPT_FN_ALLOC_MEM, STATUS_NO_MEMORY}, {QXSUPT_FN_ESCAPE, STATUS_FAILED}},
         [](Sweep &s) { submitThrough(s, false); }},
        {"QXIPCLSubmitEventPrintfStyle, list made for the call",
         {{QXSUPT_FN_ALLOC_MEM, STATUS_NO_MEMORY}, {QXSUPT_FN_ESCAPE, STATUS_FAILED}},
         [](Sweep &s) {
             // "" needs a single-space block; then the list and the request.
             RecordingDM dm;
             serveEventLog(dm, {0x240});
             std::vector<PassThru> sent;
             capturePassThru(dm, &sent);
             ASSERT_EQ(QXIPCLAttach(dm.entry()), 1u);
             s.call(STATUS_OK, [&] {
                 return QXIPCLSubmitEventPrintfStyle("EV12", "t", nullptr, "%s %d %s", "", 5,
                                                     "x<y");
             });
             EXPECT_EQ(sent.size(), s.struck() ? 0u : 1u);
             QXIPCLDetach(dm.entry());
         }},
        {"QXIPCLSubmitEventPrintfStyle, the caller's list",
         {{QXSUPT_FN_ALLOC_MEM, STATUS_NO_MEMORY}, {QXSUPT_FN_ESCAPE, STATUS_FAILED}},
         [](Sweep &s) {
             RecordingDM dm;
             serveEventLog(dm, {0x240});
             ASSERT_EQ(QXIPCLAttach(dm.entry()), 1u);
             TLVList *list = listWithItem();
             s.call(STATUS_OK, [&] {
                 return QXIPCLSubmitEventPrintfStyle("EV12", nullptr, list, "%d", 7);
             });
             // The tag-6 item stays in the caller's list once it was
             // added, even when the submission then fails.
             bool added = !s.struck(QXSUPT_FN_ESCAPE);
             expectListHasOnlyItsItem(list, added ? 2 : 1, added ? 5 + 3 + 3 : 5);
             RVLOGSUPTFreeTLVList(list);
             QXIPCLDetach(dm.entry());
         }},
        {"SMBIOSToHOStr", {{QXSUPT_FN_UTF8_TO_UCS2, QXSUPT_INJECTED_STATUS}},
         [](Sweep &s) {
             Object obj;
             uint32_t offset = 0xDEADBEEF;
             s.call(STATUS_OK, [&] {
                 return SMBIOSToHOStr(kSmbios, sizeof kSmbios, obj.header(), sizeof obj.bytes,
                                      &offset, 1);
             });
             EXPECT_EQ(obj.objSize(), s.struck() ? 16u : 16u + 12u);
             EXPECT_EQ(offset, s.struck() ? 0xDEADBEEF : 16u);
         }},
        {"UniDatToHOStr", {{QXSUPT_FN_STRING_FROM_ID, STATUS_NOT_FOUND}},
         [](Sweep &s) {
             Object obj;
             uint32_t offset = 0xDEADBEEF;
             ASSERT_EQ(QXSuptTestSetString(5, 9, "Fan"), 0);
             s.call(STATUS_OK, [&] {
                 return UniDatToHOStr(obj.header(), sizeof obj.bytes, &offset, 5, 9);
             });
             EXPECT_EQ(obj.objSize(), s.struck() ? 16u : 16u + 8u);
             EXPECT_EQ(offset, s.struck() ? 0xDEADBEEF : 16u);
             QXSuptTestSetString(5, 9, nullptr);
         }},
        {"PopCmnHAPILibLoad", {{QXSUPT_FN_LIB_LOAD, 0}},
         [](Sweep &s) {
             // The support library itself is loaded already; a failed load
             // comes back as NULL.
             void *lib = nullptr;
             s.call(1, [&] {
                 lib = PopCmnHAPILibLoad("libqxsupt.so.9", 0);
                 return lib != nullptr ? 1 : 0;
             });
             if (lib != nullptr) {
                 SMLibUnLoad(lib);
             }
         }},
    };
    return kRows;
}

using SweepTest = ClientTest;

TEST_F(SweepTest, EveryFailingCallGivesItsStatusAndLeavesNothingLive)
{
    uint32_t pairs = 0;
    for (const Row &row : rows()) {
        for (const Failure &f : row.failures) {
            SCOPED_TRACE(std::string(row.name) + ", support function " + std::to_string(f.fn));
            Sweep count(f.fn, 0);
            count.expect(f.status);
            row.body(count);
            uint32_t calls = count.calls();
            for (uint32_t n = 1; n <= calls; ++n) {
                SCOPED_TRACE("failing call " + std::to_string(n) + " of " + std::to_string(calls));
                int32_t blocks = QXSuptTestLiveBlocks();
                int32_t mutexes = QXSuptTestLiveMutexes();
                Sweep s(f.fn, n);
                s.expect(f.status);
                row.body(s);
                EXPECT_TRUE(s.struck()) << "the same call reaches the same support calls";
                EXPECT_EQ(QXSuptTestLiveBlocks(), blocks);
                EXPECT_EQ(QXSuptTestLiveMutexes(), mutexes);
                EXPECT_TRUE(registryAbsent());
                ++pairs;
            }
        }
    }
    // Every row reaches the functions it names: a row whose call makes no
    // such call would sweep nothing and prove nothing.
    for (const Row &row : rows()) {
        for (const Failure &f : row.failures) {
            if (f.fn == QXSUPT_FN_ALLOC_MEM && std::string(row.name).rfind("QXIPCLAttach", 0) == 0) {
                continue;  // the registry may or may not use plain blocks
            }
            Sweep count(f.fn, 0);
            count.expect(f.status);
            row.body(count);
            EXPECT_GT(count.calls(), 0u) << row.name << " never calls support function " << f.fn;
        }
    }
    printf("allocation-failure sweep: %u (operation, failing call) pairs\n", pairs);
}

}  // namespace
}  // namespace qxtest
