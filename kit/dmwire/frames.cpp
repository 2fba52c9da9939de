// frames.cpp - the rule of each forwarded operation, the checks of hellos,
// requests and replies, and the frame writer.
#include "frames.h"

#include <unistd.h>

#include <cstdlib>
#include <initializer_list>
#include <utility>

#include "formats.h"
#include "terminal.h"

#include "qxsimdm.h"

namespace qx::kit::dmwire {

namespace {

// The largest data a Bytes part of an argument may carry, and the least.
struct Span {
    // Both ends are inclusive, so a minimum above the maximum admits no size at all.
    size_t min, max;
};

// These bounds look at size alone. checkBytes applies them first, and then tests the terminator of
// the two string kinds.
Span bytesSpan(Arg a) noexcept
{
    switch (a) {
    case Arg::InObject: return {0, QXSIMDM_MAX_OBJ_SIZE};
    // A list is a 4-byte count followed by 4 bytes per OID, so a list of 3 OIDs takes 4 + 4 * 3 =
    // 16 bytes.
    case Arg::InObjList: return {0, 4 + 4 * size_t{QXSIMDM_MAX_LIST_OIDS}};
    // The minimum of 1 here and of 2 for UCS-2 is the terminator itself. checkBytes relies on it
    // when it indexes back from the end of the data, which would wrap on an empty part.
    case Arg::InStr: return {1, kMaxPartData};
    case Arg::InUcs2: return {2, kMaxPartData};
    case Arg::InRequest: return {0, qx::formats::kLogEventRequestMaxLength};
    case Arg::InObjects:
    case Arg::InData: return {0, kMaxPartData};
    case Arg::IoObject:
    case Arg::IoObjList:
    case Arg::IoData: return {0, kMaxIoBuffer};
    default: return {1, 0};  // no Bytes
    }
}

// Reads the parts of a frame whose head has been checked.
const char *readParts(Reader &r, unsigned count, Frame *out) noexcept
{
    // The count may come straight from a 16-bit field of the frame, and parseReply passes it on
    // untested. This bound keeps the loop inside the fixed array of parts.
    if (count > kMaxParts) {
        return "too many parts";
    }
    for (unsigned i = 0; i < count; ++i) {
        uint32_t head = 0;
        if (!r.read(&head)) {
            return "a part's head runs past the frame";
        }
        // A head of 0x03000010, for example, splits into type 3 (Bytes) and a length of 16.
        const uint32_t size = head & 0xFFFFFFu;
        const uint8_t type = static_cast<uint8_t>(head >> 24);
        // PartType leaves the value 2 unassigned, so the upper bound alone would let it through.
        if (type > static_cast<uint8_t>(PartType::Reason) || type == 2) {
            return "a part of unknown type";
        }
        Part &p = out->parts[i];
        p.type = static_cast<PartType>(type);
        p.size = size;
        // The part points into the frame and copies nothing, so the frame's buffer must outlive
        // the parsed result. The position is taken before the skip moves past the data.
        p.data = r.position();
        if (!r.skip(size)) {
            return "a part's data runs past the frame";
        }
        // Types of variable length compare their size with itself and so pass. For Word and Handle
        // the test proves that 4 bytes are present, which the callers rely on when they load the
        // value without another check.
        const size_t fixed = p.type == PartType::Word || p.type == PartType::Handle ? 4
                             : p.type == PartType::Foreign                           ? 8
                             : p.type == PartType::Null ? 0
                                 : size;
        if (size != fixed) {
            return "a part's length does not fit its type";
        }
    }
    out->count = count;
    if (r.remaining() != 0) {
        return "bytes after the last part";
    }
    return nullptr;
}

const char *readHead(const uint8_t *p, size_t n, Order o, Frame *out, unsigned *count) noexcept
{
    // Once 12 bytes are known to be there, the four reads below (4 + 2 + 2 + 4 bytes) cannot run
    // short, which is why their results are not tested.
    if (n < kFrameHeadSize) {
        return "a frame shorter than its head";
    }
    Reader r(p, n, o);
    uint32_t length = 0;
    uint16_t op = 0, parts = 0;
    uint32_t seq = 0;
    r.read(&length);
    r.read(&op);
    r.read(&parts);
    r.read(&seq);
    if (length != n) {
        return "the frame's length field differs from its size";
    }
    out->length = length;
    out->op = op;
    out->seq = seq;
    *count = parts;
    return nullptr;
}

bool checkBytes(Arg a, const Part &p) noexcept
{
    // The size test must come first: the terminator tests below read the last one or two bytes of
    // the part.
    const Span s = bytesSpan(a);
    if (p.size < s.min || p.size > s.max) {
        return false;
    }
    if (a == Arg::InStr) {
        // The last byte alone is tested, so a NUL earlier in the string does not refuse it.
        return p.data[p.size - 1] == 0;
    }
    if (a == Arg::InUcs2) {
        // The size must be a whole number of 2-byte units. A zero unit reads the same in either
        // byte order, so the frame's order is not needed here.
        return p.size % 2 == 0 && p.data[p.size - 1] == 0 && p.data[p.size - 2] == 0;
    }
    return true;
}

// Whether a request part may stand for argument a.
const char *checkArg(Arg a, const Part &p) noexcept
{
    const PartType t = p.type;
    switch (a) {
    case Arg::Val:
        return t == PartType::Word ? nullptr : "a value argument is not a word";
    case Arg::InWord:
    case Arg::OutWord:
    case Arg::InOutWord:
        return t == PartType::Null || t == PartType::Word ? nullptr
                                                          : "a word argument is neither word nor NULL";
    case Arg::Block:
        return t == PartType::Null || t == PartType::Foreign
                   ? nullptr
                   : "a released pointer is neither foreign nor NULL";
    case Arg::Unused:
        return t == PartType::Null ? nullptr : "an unused argument is not NULL";
    default:
        // NULL passes for every buffer kind before its size is looked at, so a minimum size binds
        // just the arguments that carry bytes.
        if (t == PartType::Null) {
            return nullptr;
        }
        if (t != PartType::Bytes) {
            return "a buffer argument is neither bytes nor NULL";
        }
        return checkBytes(a, p) ? nullptr : "a buffer argument's size or terminator is wrong";
    }
}

}  // namespace

namespace {
// Expands the index pack into one makeRule call per slot, so the position in the array is the slot
// number that ruleOf indexes with.
template <size_t... I>
constexpr std::array<Rule, sizeof...(I)> allRules(std::index_sequence<I...>) noexcept
{
    return {makeRule(I)...};
}
}  // namespace

const std::array<Rule, QX_DPDMD_TABLE_SLOTS> kRules =
    allRules(std::make_index_sequence<QX_DPDMD_TABLE_SLOTS>{});

// Runs on the first 4 bytes of a frame, before the rest has arrived, so that a reader knows how
// much to expect and the amount is bounded. The output is left untouched on refusal.
const char *checkLength(const uint8_t head[4], Order o, uint32_t *length) noexcept
{
    const uint32_t n = loadIn<uint32_t>(head, o);
    if (n < kFrameHeadSize || n > kMaxFrame) {
        return "a frame length outside 12 to 1 MiB";
    }
    *length = n;
    return nullptr;
}

// The checks build on one another: the head gives the operation, the operation its rule, the rule
// the part count, and the parts are then matched against the arguments one by one. On a refusal
// the output may be partly filled.
const char *parseRequest(const uint8_t *p, size_t n, Order o, Frame *out) noexcept
{
    unsigned count = 0;
    if (const char *why = readHead(p, n, o, out, &count)) {
        return why;
    }
    const Rule *rule = ruleOf(out->op);
    if (rule == nullptr) {
        return "an operation that is not forwarded";
    }
    // Equality with the rule's count, at most 5, also keeps the loops below inside the rule's
    // argument array.
    if (count != rule->nargs) {
        return "a part count other than the operation's arguments";
    }
    Reader r(p + kFrameHeadSize, n - kFrameHeadSize, o);
    if (const char *why = readParts(r, count, out)) {
        return why;
    }
    for (unsigned i = 0; i < count; ++i) {
        if (const char *why = checkArg(rule->args[i], out->parts[i])) {
            return why;
        }
    }
    // Data is copied by its size argument: the two must agree.
    for (unsigned i = 0; i < count; ++i) {
        const Part &part = out->parts[i];
        // This needs a loop of its own, because the size argument can come after the data. For
        // DEAppendBinaryData the data is argument 3 and its size argument 4: the first loop must
        // have proved part 4 to be a word before it is loaded here. With 5 bytes of data that word
        // must be 5; NULL data is not compared.
        if (rule->args[i] == Arg::InData && part.type == PartType::Bytes &&
            loadIn<uint32_t>(out->parts[rule->size[i]].data, o) != part.size) {
            return "data of another length than its size argument";
        }
    }
    return nullptr;
}

// One index moves over the parts: past the result, then one part per output argument, then an
// optional reason. It must end exactly at the part count. The runs inside a Patch are not examined
// here; applyPatch does that.
const char *parseReply(const uint8_t *p, size_t n, Order o, uint16_t op, uint32_t seq,
                       Frame *out) noexcept
{
    unsigned count = 0;
    if (const char *why = readHead(p, n, o, out, &count)) {
        return why;
    }
    if (out->op != op || out->seq != seq) {
        return "a reply to another call";
    }
    const Rule *rule = ruleOf(op);
    if (rule == nullptr) {
        return "a reply to an operation that is not forwarded";
    }
    Reader r(p + kFrameHeadSize, n - kFrameHeadSize, o);
    if (const char *why = readParts(r, count, out)) {
        return why;
    }
    unsigned i = 0;
    if (isPointerResult(rule->result)) {
        if (count < 1 || out->parts[0].type != PartType::Handle) {
            return "a pointer result without its handle";
        }
        i = 1;
        // Any value other than 0 counts as a block, so its bytes must follow. A zero handle stands
        // alone, and the outputs begin at the next part.
        if (loadIn<uint32_t>(out->parts[0].data, o) != 0) {
            if (count < 2 || out->parts[1].type != PartType::Bytes) {
                return "a block without its bytes";
            }
            i = 2;
        }
    } else {
        // This branch also covers operations without a result, such as FreeGeneric: their reply
        // still starts with a word.
        if (count < 1 || out->parts[0].type != PartType::Word) {
            return "a result that is not a word";
        }
        i = 1;
    }
    // Input arguments have no part in a reply. ObjListClear, with a list buffer, a value and an
    // output word, is thus answered by three parts: the status word, a Patch or Null, and a Word
    // or Null.
    for (unsigned a = 0; a < rule->nargs; ++a) {
        const Arg arg = rule->args[a];
        if (!isOutput(arg)) {
            continue;
        }
        if (i >= count) {
            return "an output missing from the reply";
        }
        const PartType t = out->parts[i].type;
        const bool word = arg == Arg::OutWord || arg == Arg::InOutWord;
        if (t != PartType::Null && t != (word ? PartType::Word : PartType::Patch)) {
            return "an output of the wrong type";
        }
        ++i;
    }
    // Cleared on each parse, so a Frame used again does not keep a pointer into an earlier reply.
    out->reason = nullptr;
    // A reason is taken only as the single part left over. Anything else remaining falls through
    // to the count test below and is refused.
    if (i + 1 == count && out->parts[i].type == PartType::Reason) {
        const Part &why = out->parts[i];
        if (rule->result != Res::Status || loadIn<uint32_t>(out->parts[0].data, o) == STATUS_OK) {
            return "a reason beside a result that is no failure";
        }
        // The size is tested for 0 before the last byte is indexed. The search then requires the
        // first NUL to be the last byte, so the text can be used as a C string and has no hidden
        // tail.
        if (why.size == 0 || why.size > kMaxReason || why.data[why.size - 1] != 0 ||
            std::memchr(why.data, 0, why.size) != why.data + why.size - 1) {
            return "a reason that is not one text ending in NUL";
        }
        out->reason = reinterpret_cast<const char *>(why.data);
        ++i;
    }
    if (i != count) {
        return "parts after the outputs";
    }
    return nullptr;
}

// Stops at the first bad run. With apply set, the runs before it have already been copied, so a
// caller that needs all or nothing must first make a pass with apply false.
bool applyPatch(const Part &patch, Order o, uint8_t *buf, size_t room, bool apply) noexcept
{
    Reader r(patch.data, patch.size, o);
    while (r.remaining() != 0) {
        uint32_t off = 0, len = 0;
        // The offset is compared with the room before the subtraction, which would otherwise wrap.
        // With a room of 16, offset 12 and length 4 fit, length 5 does not, and offset 20 is
        // refused before 16 - 20 is computed.
        if (!r.read(&off) || !r.read(&len) || r.remaining() < len || off > room ||
            len > room - off) {
            return false;
        }
        if (apply) {
            std::memcpy(buf + off, r.position(), len);
        }
        r.skip(len);
    }
    return true;
}

// ---- writer ----------------------------------------------------------------

bool Writer::room(size_t n) noexcept
{
    // The bytes used never exceed the capacity, so the subtraction cannot wrap, whereas adding n
    // to them could. A failure sticks until the next begin, so a series of puts needs just one
    // check at the end.
    if (!ok_ || n > cap_ - used_) {
        ok_ = false;
        return false;
    }
    return true;
}

// Must come before any part. It resets the writer, so one object can build several frames, and
// leaves the length and part count at 0 until finish knows them.
void Writer::begin(uint16_t op, uint32_t seq) noexcept
{
    used_ = 0;
    parts_ = 0;
    ok_ = cap_ >= kFrameHeadSize;
    if (!ok_) {
        return;
    }
    storeIn<uint32_t>(buf_ + kFrameLengthAt, 0, order_);
    storeIn<uint16_t>(buf_ + kFrameOpAt, op, order_);
    storeIn<uint16_t>(buf_ + kFramePartsAt, 0, order_);
    storeIn<uint32_t>(buf_ + kFrameSeqAt, seq, order_);
    used_ = kFrameHeadSize;
}

void Writer::head(PartType t, uint32_t n) noexcept
{
    // The length has 24 bits in the head; a larger one would spill into the type. Failing here
    // also makes the caller's following room() fail, which is why the put methods do not test the
    // result of head.
    if (n > 0xFFFFFFu || parts_ >= kMaxParts || !room(4)) {
        ok_ = false;
        return;
    }
    storeIn<uint32_t>(buf_ + used_, (uint32_t{static_cast<uint8_t>(t)} << 24) | n, order_);
    used_ += 4;
    ++parts_;
}

void Writer::word(uint32_t v) noexcept
{
    head(PartType::Word, 4);
    if (room(4)) {
        storeIn<uint32_t>(buf_ + used_, v, order_);
        used_ += 4;
    }
}

void Writer::handle(uint32_t h) noexcept
{
    head(PartType::Handle, 4);
    if (room(4)) {
        storeIn<uint32_t>(buf_ + used_, h, order_);
        used_ += 4;
    }
}

void Writer::foreign(uint64_t p) noexcept
{
    head(PartType::Foreign, 8);
    if (room(8)) {
        storeIn<uint64_t>(buf_ + used_, p, order_);
        used_ += 8;
    }
}

void Writer::bytes(const void *p, size_t n) noexcept
{
    // Tested before the size is narrowed to 32 bits, where an oversized value could turn into a
    // small one that looks valid.
    if (n > kMaxPartData) {
        ok_ = false;
        return;
    }
    head(PartType::Bytes, static_cast<uint32_t>(n));
    // An empty part has its head and no data; skipping the copy then allows a null pointer with
    // size 0.
    if (room(n) && n != 0) {
        std::memcpy(buf_ + used_, p, n);
        used_ += n;
    }
}

// The length is written as 0 and filled in by patchEnd. Nothing but runs may be put in between,
// since patchEnd counts every byte from here on as the patch's data.
void Writer::patchBegin() noexcept
{
    head(PartType::Patch, 0);
    patchAt_ = used_;
}

void Writer::patchRun(uint32_t offset, const void *p, uint32_t n) noexcept
{
    // Space for the run's two 4-byte fields and its data is claimed together, so a run is written
    // whole or not at all. A run of 3 bytes takes 11.
    if (room(8 + size_t{n})) {
        storeIn<uint32_t>(buf_ + used_, offset, order_);
        storeIn<uint32_t>(buf_ + used_ + 4, n, order_);
        std::memcpy(buf_ + used_ + 8, p, n);
        used_ += 8 + size_t{n};
    }
}

void Writer::patchEnd() noexcept
{
    // After a failed patchBegin no patch head stands before the remembered position, and writing
    // there would hit other bytes of the frame or fall outside the buffer.
    if (!ok_) {
        return;
    }
    const size_t n = used_ - patchAt_;
    if (n > 0xFFFFFFu) {
        ok_ = false;
        return;
    }
    // Replaces the head 4 bytes before the data. Runs of 3 and 5 bytes, for example, take 11 + 13
    // = 24 bytes, which gives the head 0x06000018.
    storeIn<uint32_t>(buf_ + patchAt_ - 4,
                      (uint32_t{static_cast<uint8_t>(PartType::Patch)} << 24) |
                          static_cast<uint32_t>(n),
                      order_);
}

void Writer::reason(const char *text) noexcept
{
    // Reads at most 255 bytes of the text, so with its NUL the part stays within the 256 that
    // parseReply accepts.
    const size_t n = strnlen(text, kMaxReason - 1);
    head(PartType::Reason, static_cast<uint32_t>(n + 1));
    if (room(n + 1)) {
        std::memcpy(buf_ + used_, text, n);
        buf_[used_ + n] = 0;
        used_ += n + 1;
    }
}

size_t Writer::finish() noexcept
{
    // The caller's buffer may be larger than a frame may be, so the limit is tested here as well.
    // A finished frame has at least its 12-byte head, so 0 cannot be mistaken for a length.
    if (!ok_ || used_ > kMaxFrame) {
        return 0;
    }
    storeIn<uint32_t>(buf_ + kFrameLengthAt, static_cast<uint32_t>(used_), order_);
    storeIn<uint16_t>(buf_ + kFramePartsAt, static_cast<uint16_t>(parts_), order_);
    return used_;
}

// ---- hello -------------------------------------------------------------------

void makeHello(uint8_t out[kHelloSize], Order o, uint32_t pid, uint32_t word,
               uint8_t nameLength) noexcept
{
    // Clearing first leaves the reserved byte at 0, which parseHello insists on.
    std::memset(out, 0, kHelloSize);
    std::memcpy(out, kMagic, sizeof kMagic);
    out[kHelloOrderAt] = static_cast<uint8_t>(o);
    out[kHelloVersionAt] = kVersion;
    out[kHelloNameAt] = nameLength;
    storeIn<uint32_t>(out + kHelloPidAt, pid, o);
    storeIn<uint32_t>(out + kHelloWordAt, word, o);
}

const char *parseHello(const uint8_t in[kHelloSize], Order *o, uint32_t *pid,
                       uint32_t *word) noexcept
{
    if (std::memcmp(in, kMagic, sizeof kMagic) != 0) {
        return "a hello without the magic";
    }
    // The order byte has to be validated before the pid and word are loaded, as it decides how
    // they are read. The three outputs are written once every check has passed.
    const uint8_t order = in[kHelloOrderAt];
    if (order != static_cast<uint8_t>(Order::Big) && order != static_cast<uint8_t>(Order::Little)) {
        return "a hello of unknown byte order";
    }
    if (in[kHelloVersionAt] != kVersion) {
        return "a hello of another version";
    }
    if (in[kHelloReservedAt] != 0) {
        return "a hello with its reserved byte set";
    }
    *o = static_cast<Order>(order);
    *pid = loadIn<uint32_t>(in + kHelloPidAt, *o);
    *word = loadIn<uint32_t>(in + kHelloWordAt, *o);
    return nullptr;
}

namespace {

// Bytes of the character of a hello's name at p[0 .. n): printable ASCII
// or well-formed UTF-8 other than a control; 0 for anything else.
size_t nameCharacter(const uint8_t *p, size_t n) noexcept
{
    // The first byte is read without a test of n, so the callers must pass at least one; their
    // loop conditions ensure it. DEL (0x7F) is outside this range and goes to utf8Printable with
    // the non-ASCII bytes.
    if (p[0] >= 0x20 && p[0] < 0x7F) {
        return 1;
    }
    return qx::kit::utf8Printable(p, n);
}

}  // namespace

const char *checkHelloName(const uint8_t *p, size_t n) noexcept
{
    if (n == 0) {
        return "an empty program name";
    }
    if (n > kMaxHelloName) {
        static_assert(kMaxHelloName == 64, "the reason below names the bound");
        return "a program name longer than 64 bytes";
    }
    for (size_t i = 0; i < n;) {
        // The bytes left are passed along, so a multi-byte character cut off by the end of the
        // name is judged by what is really there.
        const size_t k = nameCharacter(p + i, n - i);
        if (k == 0) {
            return "a program name that is not printable text";
        }
        i += k;
    }
    return nullptr;
}

// The whole name is examined, also beyond the cut, so one unprintable character anywhere gives an
// empty result.
std::string helloName(std::string_view name)
{
    const auto *p = reinterpret_cast<const uint8_t *>(name.data());
    size_t keep = 0;
    for (size_t i = 0; i < name.size();) {
        const size_t k = nameCharacter(p + i, name.size() - i);
        if (k == 0) {
            return {};  // not text: the system's own name tells more
        }
        // The cut moves forward by whole characters. After 63 ASCII bytes a 2-byte character would
        // end at 65, so the cut stays at 63.
        if (i + k <= kMaxHelloName) {
            keep = i + k;
        }
        i += k;
    }
    return std::string(name.substr(0, keep));
}

const char *refusalText(uint32_t word) noexcept
{
    // The word comes from the peer and may match no enumerator. With no default case, such a value
    // leaves the switch and gets the text after it.
    switch (static_cast<Refusal>(word)) {
    case Refusal::None: return "accepted";
    case Refusal::Full: return "it serves as many clients as it may";
    case Refusal::Stopping: return "it is stopping";
    case Refusal::NotAllowed: return "it serves only its own user and the group it allows";
    case Refusal::BadName: return "the program name in the hello is too long or not printable text";
    }
    return "a refusal of unknown kind";
}

std::string defaultSocketPath()
{
    // A variable that is set but empty counts as unset, here and below. Otherwise an empty runtime
    // directory would put the socket in the root directory.
    if (const char *s = std::getenv("QXIPCL_DMD_SOCKET"); s != nullptr && *s != '\0') {
        return s;
    }
    if (const char *d = std::getenv("XDG_RUNTIME_DIR"); d != nullptr && *d != '\0') {
        return std::string(d) + "/qxipcl-dmd.sock";
    }
    // The effective user ID in the name gives each user a separate path in the shared directory.
    return "/tmp/qxipcl-dmd-" + std::to_string(static_cast<unsigned long>(geteuid())) + ".sock";
}

}  // namespace qx::kit::dmwire
