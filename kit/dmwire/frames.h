// frames.h - the frames between libqxdmclient.so.1 and qxipcl-dmd, each
// layout named once, and the marshalling rule of every operation the
// simulated data manager's model serves.
//
// A connection is a Unix-domain stream socket.  The client opens it with a
// hello, then sends one request frame per table call and reads its reply
// before the next.  Every field is in the byte order the client stated in
// its hello (the daemon answers in that order too), unaligned, read with
// the bounded reader of this file.
//
// Hello (client -> daemon) and its answer (daemon -> client), 16 bytes,
// a hello then followed by its program's name (name bytes, no NUL):
//
//   0      4     5       6    7   8        12       16
//   +------+-----+-------+----+---+--------+--------+----------+
//   | QXDM |order|version|name| 0 |  pid   |  word  | name ... |
//   +------+-----+-------+----+---+--------+--------+----------+
//
//   order    'B' big-endian, 'L' little-endian: the client's fields
//   version  kVersion
//   name     hello: the length of the name that follows, 0 (none: the
//            daemon names the peer by what the system tells of it) to
//            kMaxHelloName; answer: 0
//   0        a reserved byte, 0 (a hello with it set is refused)
//   pid      hello: the client's process ID, as it sees it (informative;
//            the daemon takes the peer's credentials from the socket)
//   word     hello: 0; answer: 0 accepted, else a Refusal (the daemon
//            then closes the connection)
//
// The name is the client program's own (under an emulator, the emulated
// program's, where the system would name the emulator): printable text,
// well-formed UTF-8 without controls (checkHelloName).  The daemon takes
// a hello whole, its name too, before it answers; a name too long or
// malformed is answered Refusal::BadName.
//
// Request and reply frames:
//
//   0        4     6       8       12
//   +--------+-----+-------+-------+---------------------------+
//   | length | op  | parts |  seq  | parts, back to back        |
//   +--------+-----+-------+-------+---------------------------+
//
//   length  u32  the whole frame, 12 to kMaxFrame
//   op      u16  the operation's slot in the dispatch table; a reply
//                echoes it
//   parts   u16  number of parts
//   seq     u32  the client's call number; a reply echoes it
//
// A part is a u32 head, its type in the top 8 bits and the length of its
// data in the low 24, then the data:
//
//   Null     0 bytes  a NULL pointer argument, or an output not written
//   Word     4        a 32-bit value, or the word a pointer points to
//   Bytes    n        the bytes a pointer argument points to, or of a block
//   Handle   4        a pointer result: 0 NULL, else 1 and the block follows
//   Foreign  8        FreeGeneric of a pointer that is no copy of a block
//   Patch    n        runs (u32 offset, u32 length, bytes) written into a
//                     caller's buffer, inside the buffer the request sent
//   Reason   n        why a call failed: text ending in NUL, at most
//                     kMaxReason bytes
//
// A request carries one part per own argument of the operation, in order,
// each of a type its rule (kRules) allows.  A reply carries the result
// (a Word; for a pointer result a Handle, 0 for NULL, and then the block's
// Bytes), then one part per output argument of the rule (Word or Null,
// Patch or Null), in argument order; a status other than STATUS_OK may be
// followed by one Reason, the daemon's words for it (a database failure).
//
// Blocks: the daemon copies a block it hands out into the reply and
// releases its own at once; the client's copy is the block.  FreeGeneric
// of a copy is therefore answered in the client, without a frame; only a
// pointer that is no copy travels (Foreign), for the daemon to count.
#ifndef QXIPCL_KIT_DMWIRE_FRAMES_H
#define QXIPCL_KIT_DMWIRE_FRAMES_H

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <initializer_list>
#include <utility>

#include "bytes.h"
#include "qxipcl_dpdmd.h"
#include "qxsimdm.h"

namespace qx::kit::dmwire {

inline constexpr char kMagic[4] = {'Q', 'X', 'D', 'M'};
inline constexpr uint8_t kVersion = 1;
inline constexpr size_t kHelloSize = 16;
inline constexpr size_t kHelloOrderAt = 4;
inline constexpr size_t kHelloVersionAt = 5;
inline constexpr size_t kHelloNameAt = 6;
inline constexpr size_t kHelloReservedAt = 7;
inline constexpr size_t kHelloReservedSize = 1;
inline constexpr size_t kHelloPidAt = 8;
inline constexpr size_t kHelloWordAt = 12;
// The longest program name a hello carries: a program's name with room to
// spare (the system's own record of it keeps 15 bytes), short enough to
// show in a column.  The client cuts a longer one at a character's end.
inline constexpr size_t kMaxHelloName = 64;
// The most a hello may hold, its name byte at its largest: what a reader
// takes to have a refused hello whole.
inline constexpr size_t kHelloMaxSize = kHelloSize + 255;
static_assert(kMaxHelloName <= 255, "a hello's name length is one byte");

inline constexpr size_t kFrameHeadSize = 12;
inline constexpr size_t kFrameLengthAt = 0;
inline constexpr size_t kFrameOpAt = 4;
inline constexpr size_t kFramePartsAt = 6;
inline constexpr size_t kFrameSeqAt = 8;
// The longest frame either side sends or accepts: room for the largest
// object (QXSIMDM_MAX_OBJ_SIZE) several times over.  Arguments that would
// not fit are refused by the client before anything is sent.
inline constexpr size_t kMaxFrame = 1u << 20;
inline constexpr size_t kMaxPartData = kMaxFrame - kFrameHeadSize - 4;
inline constexpr unsigned kMaxParts = 8;
// The largest caller's buffer an operation may change: its reply's patch
// (at most twice the buffer) fits one frame.
inline constexpr size_t kMaxIoBuffer = 1u << 18;

enum class Order : uint8_t { Little = 'L', Big = 'B' };
inline constexpr Order kHostOrder =
    std::endian::native == std::endian::big ? Order::Big : Order::Little;

enum class PartType : uint8_t { Null = 0, Word = 1, Bytes = 3, Handle = 4, Foreign = 5,
                                Patch = 6, Reason = 7 };
// The longest Reason part, its NUL included.
inline constexpr size_t kMaxReason = 256;

// The word of a hello's answer: why the daemon turns a client away.
enum class Refusal : uint32_t {
    None = 0,       // accepted
    Full = 1,       // it serves as many clients as it may (--max-clients)
    Stopping = 2,   // it is stopping
    NotAllowed = 3, // the peer is neither its user nor of the group it allows
    BadName = 4,    // the hello's program name is too long or not printable text
};
// The refusal in words, for the client's report ("... refused the
// connection: <text>"); a word of no known refusal has a text too.
const char *refusalText(uint32_t word) noexcept;

// What an own argument of an operation is, and so how it travels.
enum class Arg : uint8_t {
    Val,        // a 32-bit value: Word
    InWord,     // const uint32_t *: Null or Word
    OutWord,    // uint32_t * written: Null or Word (its value before the call);
                // reply Word (its value after) or Null
    InOutWord,  // uint32_t * read and written: Null or Word; reply Word or Null
    InObject,   // one data object (objSize bytes): Null or Bytes
    InObjects,  // objects end to end, their count the argument `size`: Null or Bytes
    InObjList,  // an ObjList (count, OIDs): Null or Bytes
    InStr,      // a NUL-terminated string: Null or Bytes ending in NUL
    InUcs2,     // a UCS-2 string ending in a 0 unit: Null or Bytes
    InData,     // `size` bytes (the argument `size`): Null or Bytes
    InRequest,  // a request of `size` bytes, at most the log-event request's
    IoObject,   // a caller's buffer of `size` bytes holding a data object
    IoObjList,  // a caller's buffer of `size` bytes holding an ObjList
    IoData,     // a caller's buffer of `size` bytes of opaque data
    Block,      // a pointer released that is no copy of a block: Null or Foreign
    Unused,     // not read by the model: Null
};

// What the result is: how the reply's first part (and second) reads.
enum class Res : uint8_t { None, Value, Status, PtrRaw, PtrObject, PtrObjList };

struct Rule {
    bool modelled = false;   // forwarded; the others are answered by the client
    Res result = Res::None;
    uint8_t nargs = 0;
    Arg args[5] = {};
    int8_t size[5] = {-1, -1, -1, -1, -1};  // index of the argument giving a size/count
};

namespace detail {
constexpr Rule rule(Res r, std::initializer_list<Arg> args,
                    std::initializer_list<int> sizes = {}) noexcept
{
    Rule x{};
    x.modelled = true;
    x.result = r;
    x.nargs = static_cast<uint8_t>(args.size());
    unsigned i = 0;
    for (Arg a : args) {
        x.args[i++] = a;
    }
    i = 0;
    for (int s : sizes) {
        x.size[i++] = static_cast<int8_t>(s);
    }
    return x;
}

inline constexpr Rule kNone{};

// Sizes: for argument i, the index of the argument that gives its size or
// count (-1: none).
constexpr Rule makeRule(unsigned slot) noexcept
{
    using A = Arg;
    switch (slot) {
    case QXSIMDM_SLOT_FreeGeneric: return rule(Res::None, {A::Block});
    case QXSIMDM_SLOT_IsDataManagerReady: return rule(Res::Value, {});
    case QXSIMDM_SLOT_GetPopulatorID: return rule(Res::Value, {});
    case QXSIMDM_SLOT_AllocSMReq:
    case QXSIMDM_SLOT_AllocSMRsp:
    case QXSIMDM_SLOT_AllocDataObject:
    case QXSIMDM_SLOT_AllocDataEvent: return rule(Res::PtrRaw, {A::OutWord});
    case QXSIMDM_SLOT_AllocAndCopyRequiredObjList:
        return rule(Res::PtrObjList, {A::InObjList, A::Val});
    case QXSIMDM_SLOT_AllocAndCopyRequiredDataObj: return rule(Res::PtrObject, {A::InObject});
    case QXSIMDM_SLOT_ListParentOID:
    case QXSIMDM_SLOT_ListChildOID: return rule(Res::PtrObjList, {A::InWord});
    case QXSIMDM_SLOT_ListParentOIDByType:
    case QXSIMDM_SLOT_ListChildOIDByType: return rule(Res::PtrObjList, {A::InWord, A::Val});
    case QXSIMDM_SLOT_ListChildOIDByStatus:
        return rule(Res::PtrObjList, {A::InWord, A::Val, A::Val, A::Val});
    case QXSIMDM_SLOT_GetDataObjByOID: return rule(Res::PtrObject, {A::InWord});
    case QXSIMDM_SLOT_PassThruObjByReq:
        return rule(Res::Status, {A::InRequest, A::Val, A::Unused, A::Val, A::OutWord},
                    {1, -1, -1, -1, -1});
    case QXSIMDM_SLOT_DataObjCreateMultiple:
        return rule(Res::Status, {A::InObjects, A::Val, A::InWord}, {1, -1, -1});
    case QXSIMDM_SLOT_DataObjCreateSingle: return rule(Res::Status, {A::InObject, A::InWord});
    case QXSIMDM_SLOT_DataObjRefreshMultiple:
        return rule(Res::Status, {A::InObjects, A::Val}, {1, -1});
    case QXSIMDM_SLOT_DataObjRefreshSingle: return rule(Res::Status, {A::InObject});
    case QXSIMDM_SLOT_DataObjDestroyMultiple: return rule(Res::Status, {A::InObjList});
    case QXSIMDM_SLOT_DataObjDestroySingle: return rule(Res::Status, {A::InWord});
    case QXSIMDM_SLOT_DOGetObjBody: return rule(Res::PtrRaw, {A::InWord, A::OutWord});
    case QXSIMDM_SLOT_ObjListClear:
        return rule(Res::Status, {A::IoObjList, A::Val, A::OutWord}, {1, -1, -1});
    case QXSIMDM_SLOT_ObjListAppendOID:
        return rule(Res::Status, {A::IoObjList, A::Val, A::InOutWord, A::InWord},
                    {1, -1, -1, -1});
    case QXSIMDM_SLOT_DOAppendUTF8Str:
        return rule(Res::Status, {A::IoObject, A::Val, A::OutWord, A::InStr}, {1, -1, -1, -1});
    case QXSIMDM_SLOT_DOAppendUCS2Str:
        return rule(Res::Status, {A::IoObject, A::Val, A::OutWord, A::InUcs2}, {1, -1, -1, -1});
    case QXSIMDM_SLOT_DEAppendBinaryData:
        return rule(Res::Status, {A::IoData, A::Val, A::InOutWord, A::InData, A::Val},
                    {1, -1, -1, 4, -1});
    case QXSIMDM_SLOT_DEAppendUTF8Str:
        return rule(Res::Status, {A::IoData, A::Val, A::InOutWord, A::InStr}, {1, -1, -1, -1});
    default: return kNone;
    }
}



}  // namespace detail

// The rule of slot: how its arguments and result travel.  Slots without an
// operation the model serves have modelled == false; the daemon checks
// this set against the model's own at compile time.
constexpr Rule makeRule(unsigned slot) noexcept
{
    return detail::makeRule(slot);
}

// makeRule of every slot, indexed by slot.
extern const std::array<Rule, QX_DPDMD_TABLE_SLOTS> kRules;

inline const Rule *ruleOf(uint32_t op) noexcept
{
    return op < QX_DPDMD_TABLE_SLOTS && kRules[op].modelled ? &kRules[op] : nullptr;
}

inline bool isOutput(Arg a) noexcept
{
    return a == Arg::OutWord || a == Arg::InOutWord || a == Arg::IoObject ||
           a == Arg::IoObjList || a == Arg::IoData;
}

inline bool isPointerResult(Res r) noexcept
{
    return r == Res::PtrRaw || r == Res::PtrObject || r == Res::PtrObjList;
}

// The answer word of status for a status result (the word toWord<int32_t>
// gives, common/words.h), 0 for any other (nothing, NULL, a value).
inline uintptr_t statusAnswer(Res r, int32_t status) noexcept
{
    return r == Res::Status ? static_cast<uintptr_t>(static_cast<uint32_t>(status)) : 0;
}

// ---- fields in a stated order --------------------------------------------

template <typename T>
inline T loadIn(const void *p, Order o) noexcept
{
    T v = qx::load<T>(p);
    return o == kHostOrder ? v : qx::byteSwapped(v);
}

template <typename T>
inline void storeIn(void *p, T v, Order o) noexcept
{
    qx::store<T>(p, o == kHostOrder ? v : qx::byteSwapped(v));
}

// A bounded cursor whose fields are in a byte order known at run time:
// the library's bounded reader, each field turned round when the order is
// not the host's.
class Reader {
public:
    Reader(const uint8_t *p, size_t n, Order o) noexcept : r_(p, n), swap_(o != kHostOrder) {}
    size_t remaining() const noexcept { return r_.remaining(); }
    const uint8_t *position() const noexcept { return r_.position(); }
    template <typename T>
    bool read(T *out) noexcept
    {
        if (!r_.read(out)) {
            return false;
        }
        if (swap_) {
            *out = qx::byteSwapped(*out);
        }
        return true;
    }
    bool skip(size_t n) noexcept { return r_.skip(n); }

private:
    qx::ByteReader r_;
    bool swap_;
};

// ---- parsed frames -------------------------------------------------------

struct Part {
    PartType type = PartType::Null;
    uint32_t size = 0;
    const uint8_t *data = nullptr;  // inside the frame
};

struct Frame {
    uint32_t length = 0;
    uint16_t op = 0;
    uint32_t seq = 0;
    unsigned count = 0;
    Part parts[kMaxParts];
    const char *reason = nullptr;  // a reply's Reason text, inside the frame
};

// The frame length from its first 4 bytes; the reader of a stream takes
// it before reading the rest.  Null when it lies outside 12..kMaxFrame.
const char *checkLength(const uint8_t head[4], Order o, uint32_t *length) noexcept;

// Checks a whole request frame of n bytes against its operation's rule:
// the length field equals n, the operation is forwarded, there is one part
// per argument, each of a type the argument allows and of a size it
// allows, the parts fill the frame exactly.  Returns nullptr and fills out,
// or the reason of the refusal (a static text).
const char *parseRequest(const uint8_t *p, size_t n, Order o, Frame *out) noexcept;

// Checks a reply of n bytes to a request of operation op and number seq
// against the rule; nullptr and out, or the reason.  out->reason points
// at the text of a Reason part (nullptr without one).
const char *parseReply(const uint8_t *p, size_t n, Order o, uint16_t op, uint32_t seq,
                       Frame *out) noexcept;

// Walks the runs of a Patch part into a buffer of room bytes: each run
// must lie inside it.  apply == false only checks.
bool applyPatch(const Part &patch, Order o, uint8_t *buf, size_t room, bool apply) noexcept;

// ---- building frames -------------------------------------------------------

// Builds a frame into a caller's buffer of cap bytes; every put can fail,
// which the frame remembers (ok() then false, nothing past cap written).
class Writer {
public:
    Writer(uint8_t *buf, size_t cap, Order o) noexcept : buf_(buf), cap_(cap), order_(o) {}
    void begin(uint16_t op, uint32_t seq) noexcept;
    void null() noexcept { head(PartType::Null, 0); }
    void word(uint32_t v) noexcept;
    void handle(uint32_t h) noexcept;
    void foreign(uint64_t p) noexcept;
    void bytes(const void *p, size_t n) noexcept;
    // A Patch: begin it, add runs, end it.
    void patchBegin() noexcept;
    void patchRun(uint32_t offset, const void *p, uint32_t n) noexcept;
    void patchEnd() noexcept;
    // A Reason: text cut to kMaxReason - 1 bytes, then its NUL.
    void reason(const char *text) noexcept;
    // Finishes the frame: its length.  0 when it did not fit.
    size_t finish() noexcept;
    bool ok() const noexcept { return ok_; }
    size_t size() const noexcept { return used_; }  // bytes written so far

private:
    void head(PartType t, uint32_t n) noexcept;
    bool room(size_t n) noexcept;
    uint8_t *buf_;
    size_t cap_;
    size_t used_ = 0;
    size_t patchAt_ = 0;
    unsigned parts_ = 0;
    bool ok_ = true;
    Order order_;
};

// Hello of a client of process pid whose name of nameLength bytes follows
// (the caller puts it there); answer with word (nameLength 0).
void makeHello(uint8_t out[kHelloSize], Order o, uint32_t pid, uint32_t word,
               uint8_t nameLength = 0) noexcept;
// Checks a hello: magic, order, version, reserved byte 0.  nullptr and
// the order, pid and word, or the reason.  The name is checked apart
// (checkHelloName): a hello whose name is refused is still answered.
const char *parseHello(const uint8_t in[kHelloSize], Order *o, uint32_t *pid,
                       uint32_t *word) noexcept;
// The length of the name that follows a hello, as its byte states it
// (unchecked: at most kHelloMaxSize - kHelloSize).
inline size_t helloNameLength(const uint8_t in[kHelloSize]) noexcept
{
    return in[kHelloNameAt];
}
// Checks the name of n bytes at p that a hello carries: 1 to
// kMaxHelloName bytes of printable ASCII or well-formed UTF-8 of a
// character other than a control.  nullptr, or the reason.
const char *checkHelloName(const uint8_t *p, size_t n) noexcept;
// The name a client's hello carries for a program called name: name cut
// to kMaxHelloName bytes at the end of a character; "" (no name: the
// daemon falls back to what the system tells) when what is left is not
// a name checkHelloName takes.
std::string helloName(std::string_view name);

// The socket path used when none is given: $QXIPCL_DMD_SOCKET when set,
// else $XDG_RUNTIME_DIR/qxipcl-dmd.sock, else /tmp/qxipcl-dmd-<uid>.sock.
std::string defaultSocketPath();

}  // namespace qx::kit::dmwire

#endif  // QXIPCL_KIT_DMWIRE_FRAMES_H
