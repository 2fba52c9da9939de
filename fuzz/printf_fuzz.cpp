// printf_fuzz.cpp - the printf-style format scanner of
// QXIPCLSubmitEventPrintfStyle, with a fuzzed format and, for every
// conversion the contract says is taken, an argument of exactly that
// conversion's type (never one more), so the call is always well-defined.
//
// Input: flags (bit 0: NULL format, bit 1: the caller's own list, bit 2:
// NULL for every %s), u16 bytes of an item already in the caller's list,
// then the format's run, five u32 numbers and five string runs.
//
// A small data manager serving one event-log object receives the event.
// The result must be the contract's: STATUS_BAD_FORMAT_SPEC with nothing
// submitted, a packing or list failure with nothing submitted, or one
// pass-through whose record carries the message-argument buffer built
// from the reference texts (or none when there is no conversion, and none
// when the list no longer fits the record).  A caller's list must keep
// the new tag-6 item; nothing may stay live.
#include <string>
#include <vector>

#include "bytes.h"
#include "fuzz_support.h"
#include "models.h"

namespace {

using namespace qxfuzz;

constexpr OID kEventLog = 0x4242;
constexpr char kMsgID[] = "QXF1";

struct Seen {
    int lookups = 0;
    int passes = 0;
    int lists = 0;  // ObjLists handed out and not yet released
    std::vector<uint8_t> request;
} g_seen;

ObjList *listChild(const OID *pOID, uint32_t type)
{
    FUZZ_CHECK(qx::load<OID>(pOID) == MAIN_CHASSIS_OID && type == OBJ_TYPE_EVENT_LOG);
    ++g_seen.lookups;
    ++g_seen.lists;
    auto *p = static_cast<uint8_t *>(malloc(8));
    FUZZ_CHECK(p != nullptr);
    qx::store<uint32_t>(p, 1);
    qx::store<OID>(p + 4, kEventLog);
    return reinterpret_cast<ObjList *>(p);
}

void freeGeneric(void *p)
{
    --g_seen.lists;
    free(p);
}

int32_t passThru(void *req, uint32_t len, void *, uint32_t, uint32_t *)
{
    ++g_seen.passes;
    const uint8_t *b = static_cast<const uint8_t *>(req);
    g_seen.request.assign(b, b + len);
    return STATUS_OK;
}

DPDMDTable makeTable()
{
    DPDMDTable t;
    memset(&t, 0, sizeof t);
    t.ListChildOIDByType = listChild;
    t.FreeGeneric = freeGeneric;
    t.PassThruObjByReq = passThru;
    return t;
}

const DPDMDTable g_table = makeTable();
DPDMDE g_entry = {&g_table};

struct Arg {
    char conv;
    uint32_t num;
    const char *str;
};

struct Call {
    const char *fmt;
    TLVList *list;
    const Arg *args;
    int count;
};

// Calls the operation with one argument of the right type per conversion.
template <typename... A>
int32_t invoke(const Call &c, int i, A... a)
{
    if constexpr (sizeof...(A) < 5) {
        if (i < c.count) {
            const Arg &g = c.args[i];
            switch (g.conv) {
            case 'd': return invoke(c, i + 1, a..., static_cast<int32_t>(g.num));
            case 's': return invoke(c, i + 1, a..., g.str);
            default: return invoke(c, i + 1, a..., g.num);
            }
        }
    }
    return QXIPCLSubmitEventPrintfStyle(kMsgID, nullptr, c.list, c.fmt, a...);
}

// The conversions the scan makes, or false for an unsupported one.
bool scan(const std::string &fmt, std::string *convs)
{
    for (size_t i = 0; i < fmt.size() && convs->size() < 5; ++i) {
        if (fmt[i] != '%') {
            continue;
        }
        if (i + 1 == fmt.size()) {
            break;
        }
        char c = fmt[++i];
        if (c != 'd' && c != 'u' && c != 'x' && c != 's') {
            return false;
        }
        *convs += c;
    }
    return true;
}

std::string runString(Reader &in)
{
    const uint8_t *p = nullptr;
    size_t n = in.run(&p);
    std::string s(reinterpret_cast<const char *>(p), n);
    return s.substr(0, s.find('\0'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    LiveScope live;
    Reader in(data, size);
    uint8_t flags = in.u8();
    uint32_t preBytes = in.u16() % 502;
    std::string fmt = runString(in);
    uint32_t nums[5];
    std::string strs[5];
    for (uint32_t &v : nums) {
        v = in.u32();
    }
    for (std::string &s : strs) {
        s = runString(in);
    }
    bool nullFormat = (flags & 1) != 0;
    bool callerList = (flags & 2) != 0;
    bool nullStrings = (flags & 4) != 0;

    std::string convs;
    bool good = nullFormat || scan(fmt, &convs);
    Arg args[5];
    std::string texts[5];
    bool present[5];
    for (size_t i = 0; i < convs.size(); ++i) {
        char c = convs[i];
        args[i] = {c, nums[i], nullStrings ? nullptr : strs[i].c_str()};
        present[i] = !(c == 's' && nullStrings);
        char buf[16];
        if (c == 'd') {
            snprintf(buf, sizeof buf, "%d", static_cast<int32_t>(nums[i]));
        } else {
            snprintf(buf, sizeof buf, c == 'u' ? "%u" : "%x", nums[i]);
        }
        texts[i] = c == 's' ? strs[i].substr(0, 255) : buf;
    }

    FUZZ_CHECK(QXIPCLAttach(&g_entry) == 1);
    TLVList *list = nullptr;
    if (callerList) {
        FUZZ_CHECK(RVLOGSUPTCreateTLVList(&list) == STATUS_OK);
        std::vector<uint8_t> pre(preBytes + 1, 0x61);
        FUZZ_CHECK(RVLOGSUPTAddTLVToList(2, static_cast<uint16_t>(preBytes), pre.data(), list) ==
                   STATUS_OK);
    }
    uint32_t usedBefore = list != nullptr ? qx::load<uint32_t>(list->usedBytes) : 0;
    g_seen = Seen{};
    TailBuffer fmtBuf(fmt.c_str(), fmt.size() + 1);
    Call call = {nullFormat ? nullptr : fmtBuf.chars(), list, args,
                 static_cast<int>(convs.size())};
    int32_t st = invoke(call, 0);
    FUZZ_CHECK(QXIPCLDetach(&g_entry) == 1);
    FUZZ_CHECK(g_seen.lists == 0);

    model::MsgArgsResult packed;
    bool withArgs = good && !convs.empty();
    int32_t want = STATUS_OK;
    if (!good) {
        want = STATUS_BAD_FORMAT_SPEC;
    } else if (withArgs) {
        packed = model::packMsgArgs(texts, present, static_cast<int32_t>(convs.size()), 512, 0, 0);
        want = packed.status;
        if (want == STATUS_OK && usedBefore + 3 + packed.bytes.size() > QX_TLVLIST_ITEMS_SIZE) {
            want = STATUS_TLV_LIST_FULL;
        }
    }
    FUZZ_CHECK(st == want);
    if (list != nullptr) {
        uint32_t used = qx::load<uint32_t>(list->usedBytes);
        uint32_t count = qx::load<uint32_t>(list->itemCount);
        bool added = want == STATUS_OK && withArgs;
        FUZZ_CHECK(count == (added ? 2u : 1u));
        FUZZ_CHECK(used == usedBefore + (added ? 3 + packed.bytes.size() : 0));
        if (added) {
            const uint8_t *item = list->items + usedBefore;
            FUZZ_CHECK(item[0] == QX_TAG_MSG_ARGS);
            FUZZ_CHECK(memcmp(item + 3, packed.bytes.data(), packed.bytes.size()) == 0);
        }
        RVLOGSUPTFreeTLVList(list);
    }
    if (want != STATUS_OK) {
        FUZZ_CHECK(g_seen.lookups == 0 && g_seen.passes == 0);
        return 0;
    }

    // One event, which parses back to the texts.
    FUZZ_CHECK(g_seen.lookups == 1 && g_seen.passes == 1);
    const std::vector<uint8_t> &r = g_seen.request;
    FUZZ_CHECK(r.size() >= 32);
    FUZZ_CHECK(qx::load<OID>(r.data()) == kEventLog);
    FUZZ_CHECK(qx::load<uint32_t>(r.data() + 4) == REQ_CODE_LOG_EVENT);
    FUZZ_CHECK(qx::load<uint32_t>(r.data() + 8) == 0);
    const uint8_t *sleh = r.data() + 12;
    FUZZ_CHECK(qx::load<uint16_t>(sleh + 8) + 12u == r.size());
    FUZZ_CHECK(memcmp(sleh + 11, kMsgID, sizeof kMsgID) == 0);
    uint32_t listUsed = usedBefore + (withArgs ? 3 + static_cast<uint32_t>(packed.bytes.size()) : 0);
    bool listIn = listUsed != 0 && listUsed <= 480;
    FUZZ_CHECK(r.size() == 32 + (listIn ? listUsed : 0));
    FUZZ_CHECK(sleh[10] == (listIn ? (withArgs ? 1 : 0) + (callerList ? 1 : 0) : 0));
    if (listIn && withArgs) {
        const uint8_t *item = sleh + 20 + usedBefore;
        FUZZ_CHECK(item[0] == QX_TAG_MSG_ARGS);
        FUZZ_CHECK(qx::load<uint16_t>(item + 1) == packed.bytes.size());
        FUZZ_CHECK(memcmp(item + 3, packed.bytes.data(), packed.bytes.size()) == 0);
    }
    return 0;
}
