// decode_fuzz.cpp - the record decoder (libqxdecode), one fuzz target per
// entry point, chosen by QXFUZZ_DECODER when the target is built:
//   1 qxdec_decode_event      2 qxdec_decode_prefixed
//   3 qxdec_decode_request    4 qxdec_decode_args
//   5 qxdec_next_logged_request and the status texts
//
// Input: a mode byte (bits 0-1: byte order, 3 is no order; bit 2: an
// unknown flag; bit 3: trailing bytes allowed; bit 4: round trip), then
// the bytes.
//
// Raw bytes lie at the end of a buffer of exactly their size, flush
// against an unreadable page.  The result must be one of the decoder's
// codes; a bad order or flag gives QXDEC_BAD_ARGUMENT; anything but
// QXDEC_OK leaves the result structure all zeros, and QXDEC_MALFORMED says
// where and why.  A decoded record must agree field by field with the
// bytes read in the order given: header, items that fill the record
// exactly, copies of their values, the text and argument items found.
// The host order and the host's named order must decode alike.
//
// In round-trip mode the record is built by the library from fuzzed
// message ID, text, items or arguments, and the decoder must give back
// exactly what went in.
#include <string>
#include <vector>

#include <bit>

#include "bytes.h"
#include "fuzz_support.h"
#include "models.h"
#include "qxdecode.h"

#ifndef QXFUZZ_DECODER
#error "QXFUZZ_DECODER names the entry point"
#endif

namespace {

using namespace qxfuzz;

uint32_t rd(const uint8_t *p, unsigned width, qxdec_order order)
{
    bool big = order == QXDEC_ORDER_BIG ||
               (order == QXDEC_ORDER_HOST && std::endian::native == std::endian::big);
    uint32_t v = 0;
    for (unsigned i = 0; i < width; ++i) {
        v |= static_cast<uint32_t>(p[i]) << (8 * (big ? width - 1 - i : i));
    }
    return v;
}

[[maybe_unused]] qxdec_order hostNamed()
{
    return std::endian::native == std::endian::big ? QXDEC_ORDER_BIG : QXDEC_ORDER_LITTLE;
}

template <typename T>
bool allZero(const T &v)
{
    const uint8_t *p = reinterpret_cast<const uint8_t *>(&v);
    for (size_t i = 0; i < sizeof v; ++i) {
        if (p[i] != 0) {
            return false;
        }
    }
    return true;
}

[[maybe_unused]] void checkCommon(int32_t rc, const qxdec_error &err, size_t size, bool badArgs)
{
    FUZZ_CHECK(rc == QXDEC_OK || rc == QXDEC_BAD_ARGUMENT || rc == QXDEC_MALFORMED ||
               rc == QXDEC_NO_MEMORY);
    FUZZ_CHECK(memchr(err.message, 0, QXDEC_MESSAGE_SIZE) != nullptr);
    if (badArgs) {
        FUZZ_CHECK(rc == QXDEC_BAD_ARGUMENT);
    }
    if (rc == QXDEC_MALFORMED) {
        FUZZ_CHECK(err.message[0] != '\0');
        FUZZ_CHECK(err.offset <= size);
    } else if (rc == QXDEC_OK) {
        FUZZ_CHECK(err.message[0] == '\0');
    }
}

// A decoded event against its bytes: b is the record's first byte, base
// the offset of b in the input (item offsets count from the input).
[[maybe_unused]] void checkEvent(const qxdec_event &e, const uint8_t *b, size_t avail, uint32_t base,
                bool prefixed, qxdec_order order, bool trailing)
{
    const unsigned hdr = prefixed ? 24 : 20, at = prefixed ? 4 : 0;
    FUZZ_CHECK(avail >= hdr);
    FUZZ_CHECK(e.form == (prefixed ? QXDEC_FORM_PREFIXED : QXDEC_FORM_SLEH));
    FUZZ_CHECK(e.prefix == (prefixed ? rd(b, 4, order) : 0));
    FUZZ_CHECK(e.word == rd(b + at, 4, order));
    FUZZ_CHECK(e.time == rd(b + at + 4, 4, order));
    FUZZ_CHECK(e.length == rd(b + at + 8, 2, order));
    FUZZ_CHECK(e.length >= hdr && e.length <= avail);
    FUZZ_CHECK(trailing || e.length == avail);
    FUZZ_CHECK(e.item_count == b[at + 10]);
    size_t idLen = 0;
    while (idLen < QX_MSGID_FIELD_SIZE && b[at + 11 + idLen] != 0) {
        ++idLen;
    }
    FUZZ_CHECK(memcmp(e.msg_id, b + at + 11, idLen) == 0 && e.msg_id[idLen] == '\0');
    FUZZ_CHECK((e.items == nullptr) == (e.item_count == 0));
    uint32_t pos = hdr;
    const uint8_t *text = nullptr, *args = nullptr;
    uint16_t argsLen = 0;
    for (uint32_t i = 0; i < e.item_count; ++i) {
        const qxdec_item &it = e.items[i];
        FUZZ_CHECK(it.offset == base + pos);
        FUZZ_CHECK(pos + 3 <= e.length);
        FUZZ_CHECK(it.tag == b[pos]);
        FUZZ_CHECK(it.length == rd(b + pos + 1, 2, order));
        FUZZ_CHECK(pos + 3 + it.length <= e.length);
        FUZZ_CHECK(it.length == 0 || memcmp(it.value, b + pos + 3, it.length) == 0);
        if (it.tag == QX_TAG_MESSAGE_TEXT && text == nullptr) {
            text = b + pos + 3;
        }
        if (it.tag == QX_TAG_MSG_ARGS && args == nullptr) {
            args = b + pos + 3;
            argsLen = it.length;
        }
        pos += 3 + it.length;
    }
    FUZZ_CHECK(pos == e.length);
    FUZZ_CHECK((e.text != nullptr) == (text != nullptr));
    FUZZ_CHECK((e.args_raw != nullptr) == (args != nullptr));
    if (args != nullptr) {
        FUZZ_CHECK(memcmp(e.args_raw, args, argsLen) == 0);
        FUZZ_CHECK((e.args == nullptr) == (e.arg_count == 0));
    }
}

struct Mode {
    qxdec_order order;
    uint32_t flags;
    bool badArgs;
    bool trailing;
    bool roundTrip;
};

Mode readMode(Reader &in)
{
    uint8_t m = in.u8();
    Mode mode;
    mode.order = static_cast<qxdec_order>(m & 3);
    mode.flags = ((m & 4) != 0 ? 0x80u : 0u) | ((m & 8) != 0 ? QXDEC_ALLOW_TRAILING : 0u);
    mode.badArgs = (m & 3) == 3 || (m & 4) != 0;
    mode.trailing = (m & 8) != 0;
    mode.roundTrip = (m & 16) != 0;
    return mode;
}

[[maybe_unused]] std::string runString(Reader &in)
{
    const uint8_t *p = nullptr;
    size_t n = in.run(&p);
    std::string s(reinterpret_cast<const char *>(p), n);
    return s.substr(0, s.find('\0'));
}

#if QXFUZZ_DECODER == 1 || QXFUZZ_DECODER == 2 || QXFUZZ_DECODER == 3

constexpr bool kPrefixed = QXFUZZ_DECODER == 2;
constexpr bool kRequest = QXFUZZ_DECODER == 3;

// The unescaping the header promises, written plainly: the five named
// entities, and &#N; / &#xH; with any number of digits whose value is a
// character (1 to 0x10FFFF, not a surrogate), as UTF-8; all else as it
// stands.
std::string modelUnescape(const std::string &in)
{
    static const std::pair<const char *, char> kNamed[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    std::string out;
    size_t i = 0;
    while (i < in.size()) {
        const size_t semi = in[i] == '&' ? in.find(';', i + 1) : std::string::npos;
        const std::string body = semi != std::string::npos ? in.substr(i + 1, semi - i - 1) : "";
        bool done = false;
        for (const auto &[name, c] : kNamed) {
            if (semi != std::string::npos && body == name) {
                out += c;
                done = true;
            }
        }
        if (!done && body.size() >= 2 && body[0] == '#') {
            const bool hex = body[1] == 'x' || body[1] == 'X';
            const std::string digits = body.substr(hex ? 2 : 1);
            bool ok = !digits.empty();
            uint64_t cp = 0;
            for (char c : digits) {
                const int d = c >= '0' && c <= '9'          ? c - '0'
                              : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                            : -1;
                ok = ok && d >= 0;
                cp = cp > 0x10FFFF ? cp : cp * (hex ? 16 : 10) + static_cast<uint64_t>(d < 0 ? 0 : d);
            }
            if (ok && cp >= 1 && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
                if (cp < 0x80) {
                    out += static_cast<char>(cp);
                } else if (cp < 0x800) {
                    out += static_cast<char>(0xC0 | (cp >> 6));
                    out += static_cast<char>(0x80 | (cp & 0x3F));
                } else if (cp < 0x10000) {
                    out += static_cast<char>(0xE0 | (cp >> 12));
                    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                    out += static_cast<char>(0x80 | (cp & 0x3F));
                } else {
                    out += static_cast<char>(0xF0 | (cp >> 18));
                    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
                    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                    out += static_cast<char>(0x80 | (cp & 0x3F));
                }
                done = true;
            }
        }
        if (done) {
            i = semi + 1;
        } else {
            out += in[i++];
        }
    }
    return out;
}

qxdec_order otherOrder(qxdec_order order)
{
    const bool big = order == QXDEC_ORDER_BIG ||
                     (order == QXDEC_ORDER_HOST && std::endian::native == std::endian::big);
    return big ? QXDEC_ORDER_LITTLE : QXDEC_ORDER_BIG;
}

// The decoder's event of whichever structure this target decodes.
struct Decoded {
    qxdec_event *event() { return kRequest ? &req.event : &ev; }
    qxdec_event ev;
    qxdec_request req;
};

int32_t decode(const uint8_t *p, size_t n, qxdec_order order, uint32_t flags, Decoded *d,
               qxdec_error *err)
{
    memset(d, 0xCC, sizeof *d);
    if constexpr (kRequest) {
        return qxdec_decode_request(p, n, order, flags, &d->req, err);
    } else if constexpr (kPrefixed) {
        return qxdec_decode_prefixed(p, n, order, flags, &d->ev, err);
    } else {
        return qxdec_decode_event(p, n, order, flags, &d->ev, err);
    }
}

void release(Decoded *d)
{
    if constexpr (kRequest) {
        qxdec_request_free(&d->req);
        qxdec_request_free(&d->req);  // twice is harmless
        FUZZ_CHECK(allZero(d->req));
    } else {
        qxdec_event_free(&d->ev);
        qxdec_event_free(&d->ev);
        FUZZ_CHECK(allZero(d->ev));
    }
}

void raw(const Mode &mode, const uint8_t *p, size_t n)
{
    TailBuffer in(p, n);
    Decoded d;
    qxdec_error err;
    int32_t rc = decode(in.data(), n, mode.order, mode.flags, &d, &err);
    checkCommon(rc, err, n, mode.badArgs);
    if (rc != QXDEC_OK) {
        FUZZ_CHECK(kRequest ? allZero(d.req) : allZero(d.ev));
        if (rc == QXDEC_MALFORMED) {
            // The byte-order hint is given exactly when the other order decodes.
            Decoded other;
            const int32_t o = decode(in.data(), n, otherOrder(mode.order), mode.flags, &other,
                                     nullptr);
            const bool hinted = strstr(err.message, "(read in the other byte order it fits)") !=
                                nullptr;
            FUZZ_CHECK(hinted == (o == QXDEC_OK));
            if (o == QXDEC_OK) {
                release(&other);
            }
        }
        return;
    }
    // The text is the stored text up to its NUL, unescaped as promised.
    {
        const qxdec_event &e = *d.event();
        for (uint32_t i = 0; i < e.item_count; ++i) {
            if (e.items[i].tag == QX_TAG_MESSAGE_TEXT) {
                const char *v = reinterpret_cast<const char *>(e.items[i].value);
                FUZZ_CHECK(e.text != nullptr &&
                           modelUnescape(std::string(v, strnlen(v, e.items[i].length))) == e.text);
                break;
            }
        }
    }
    if constexpr (kRequest) {
        FUZZ_CHECK(n >= 12);
        FUZZ_CHECK(d.req.oid == rd(in.data(), 4, mode.order));
        FUZZ_CHECK(d.req.code == REQ_CODE_LOG_EVENT && rd(in.data() + 4, 4, mode.order) == d.req.code);
        FUZZ_CHECK(d.req.word == rd(in.data() + 8, 4, mode.order));
        FUZZ_CHECK(d.req.size == 12 + d.req.event.length);
        checkEvent(d.req.event, in.data() + 12, n - 12, 12, false, mode.order, mode.trailing);
    } else {
        checkEvent(d.ev, in.data(), n, 0, kPrefixed, mode.order, mode.trailing);
    }
    // The host's order by its name decodes alike.
    if (mode.order == QXDEC_ORDER_HOST) {
        Decoded named;
        qxdec_error err2;
        FUZZ_CHECK(decode(in.data(), n, hostNamed(), mode.flags, &named, &err2) == QXDEC_OK);
        FUZZ_CHECK(named.event()->length == d.event()->length);
        FUZZ_CHECK(named.event()->item_count == d.event()->item_count);
        FUZZ_CHECK((named.event()->text == nullptr) == (d.event()->text == nullptr));
        if (d.event()->text != nullptr) {
            FUZZ_CHECK(strcmp(named.event()->text, d.event()->text) == 0);
        }
        release(&named);
    }
    release(&d);
}

// The library builds a record from fuzzed parts; the decoder gives them
// back.
void roundTrip(Reader &in)
{
    std::string id = runString(in);
    std::string text = runString(in);
    bool withText = in.flag();
    std::vector<uint8_t> buf(12 + 600, 0);
    uint8_t *rec = buf.data() + (kRequest ? 12 : 0);
    std::vector<std::pair<uint8_t, std::string>> items;
    if constexpr (kPrefixed) {
        // Callers build this form; the library appends the items.
        qx::store<uint32_t>(rec, in.u32());
        qx::store<uint16_t>(rec + 12, 24);
        memcpy(rec + 15, id.data(), id.size() < 9 ? id.size() : 9);
        for (int i = 0, n = in.u8() % 5; i < n; ++i) {
            // Tags 3 and 6 have a form of their own (text, arguments).
            uint8_t tag = in.u8();
            tag = tag == 3 || tag == 6 ? static_cast<uint8_t>(tag ^ 0x10) : tag;
            std::string v = runString(in);
            if (RVLOGSUPTAddEventTLV(rec, 600, tag, static_cast<uint16_t>(v.size()), v.data()) ==
                STATUS_OK) {
                items.emplace_back(tag, v);
            }
        }
    } else {
        TLVList *list = nullptr;
        FUZZ_CHECK(RVLOGSUPTCreateTLVList(&list) == STATUS_OK);
        for (int i = 0, n = in.u8() % 4; i < n; ++i) {
            static const uint8_t kPlainTags[] = {2, 4, 5, 7};
            uint8_t tag = kPlainTags[in.u8() % 4];
            std::string v = runString(in);
            if (RVLOGSUPTAddTLVToList(tag, static_cast<uint16_t>(v.size()), v.data(), list) ==
                STATUS_OK) {
                items.emplace_back(tag, v);
            }
        }
        int32_t st = RVLOGSUPTCreateEvent(id.c_str(), withText ? text.c_str() : nullptr, list, rec,
                                          kRequest ? 500 : 600);
        RVLOGSUPTFreeTLVList(list);
        if (st != STATUS_OK) {
            return;  // refused IDs and texts belong to the other targets
        }
        if (qx::load<uint8_t>(rec + 10) == (withText ? 1u : 0u)) {
            items.clear();  // the list was left out for want of room
        }
        if (withText) {
            std::string stored = model::escapeXml(text);
            stored.push_back('\0');
            items.emplace_back(QX_TAG_MESSAGE_TEXT, stored);
        }
    }
    uint32_t length = qx::load<uint16_t>(rec + (kPrefixed ? 12 : 8));
    size_t size = length;
    if constexpr (kRequest) {
        qx::store<OID>(buf.data(), 0x1234);
        qx::store<uint32_t>(buf.data() + 4, REQ_CODE_LOG_EVENT);
        size += 12;
    }
    TailBuffer bytes(buf.data(), size);
    Decoded d;
    qxdec_error err;
    FUZZ_CHECK(decode(bytes.data(), size, QXDEC_ORDER_HOST, 0, &d, &err) == QXDEC_OK);
    const qxdec_event &e = *d.event();
    FUZZ_CHECK(e.length == length);
    FUZZ_CHECK(e.item_count == items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        FUZZ_CHECK(e.items[i].tag == items[i].first);
        FUZZ_CHECK(std::string(reinterpret_cast<const char *>(e.items[i].value),
                               e.items[i].length) == items[i].second);
    }
    FUZZ_CHECK(std::string(e.msg_id) == id.substr(0, QX_MSGID_FIELD_SIZE));
    if constexpr (kPrefixed) {
        FUZZ_CHECK(e.prefix == qx::load<uint32_t>(rec));
    } else {
        FUZZ_CHECK((e.text != nullptr) == withText);
        if (withText) {
            FUZZ_CHECK(std::string(e.text) == text);
        }
    }
    if constexpr (kRequest) {
        FUZZ_CHECK(d.req.oid == 0x1234 && d.req.size == size);
    }
    release(&d);
}

#elif QXFUZZ_DECODER == 4

void raw(const Mode &mode, const uint8_t *p, size_t n)
{
    TailBuffer in(p, n);
    qxdec_args a;
    memset(&a, 0xCC, sizeof a);
    qxdec_error err;
    int32_t rc = qxdec_decode_args(in.data(), n, mode.order, mode.flags, &a, &err);
    checkCommon(rc, err, n, mode.badArgs);
    if (rc != QXDEC_OK) {
        FUZZ_CHECK(allZero(a));
        return;
    }
    // count strings, then the empty one, within the size.
    size_t pos = 0;
    for (uint32_t i = 0; i < a.count; ++i) {
        const void *nul = memchr(in.data() + pos, 0, n - pos);
        FUZZ_CHECK(nul != nullptr && nul != in.data() + pos);
        pos = static_cast<size_t>(static_cast<const uint8_t *>(nul) - in.data()) + 1;
        FUZZ_CHECK(a.args[i] != nullptr);
    }
    FUZZ_CHECK(pos < n && in.data()[pos] == 0);
    FUZZ_CHECK(a.size == pos + 1);
    FUZZ_CHECK(mode.trailing || a.size == n);
    qxdec_args_free(&a);
    qxdec_args_free(&a);
    FUZZ_CHECK(allZero(a));
}

// Arguments packed by the library come back unescaped, NULL and empty
// ones as a single space.
void roundTrip(Reader &in)
{
    std::string args[5];
    char *argv[5] = {};
    int count = 1 + in.u8() % 5;
    uint8_t nulls = in.u8();
    for (int i = 0; i < count; ++i) {
        args[i] = runString(in);
        argv[i] = ((nulls >> i) & 1) != 0 ? nullptr : args[i].data();
    }
    uint8_t buf[512];
    uint32_t size = sizeof buf;
    if (RVLOGSUPTBuildMsgArgsBuffer(argv, count, buf, &size) != STATUS_OK) {
        return;  // refused arguments belong to the msgargs target
    }
    TailBuffer bytes(buf, size);
    qxdec_args a;
    qxdec_error err;
    FUZZ_CHECK(qxdec_decode_args(bytes.data(), size, QXDEC_ORDER_HOST, 0, &a, &err) == QXDEC_OK);
    FUZZ_CHECK(a.size == size && a.count == static_cast<uint32_t>(count));
    for (int i = 0; i < count; ++i) {
        std::string want = argv[i] == nullptr || args[i].empty() ? " " : args[i];
        FUZZ_CHECK(want == a.args[i]);
    }
    qxdec_args_free(&a);
}

#elif QXFUZZ_DECODER == 5

void raw(const Mode &mode, const uint8_t *p, size_t n)
{
    TailBuffer log(p, n);
    size_t pos = 0;
    for (;;) {
        const uint8_t *entry = nullptr;
        size_t entrySize = 0;
        qxdec_error err;
        size_t before = pos;
        int32_t rc = qxdec_next_logged_request(log.data(), n, &pos, &entry, &entrySize, &err);
        FUZZ_CHECK(memchr(err.message, 0, QXDEC_MESSAGE_SIZE) != nullptr);
        if (rc == QXDEC_END) {
            FUZZ_CHECK(before == n && pos == n);
            break;
        }
        if (rc == QXDEC_MALFORMED) {
            FUZZ_CHECK(pos == before);
            uint32_t len = n - before >= 4 ? rd(log.data() + before, 4, QXDEC_ORDER_BIG) : 0;
            FUZZ_CHECK(n - before < 4 || len > n - before - 4);
            break;
        }
        FUZZ_CHECK(rc == QXDEC_OK);
        FUZZ_CHECK(entry == log.data() + before + 4);
        FUZZ_CHECK(entrySize == rd(log.data() + before, 4, QXDEC_ORDER_BIG));
        FUZZ_CHECK(pos == before + 4 + entrySize && pos <= n);
    }
    // Past the end is refused, with pos unchanged.
    size_t past = n + 1;
    const uint8_t *entry = nullptr;
    size_t entrySize = 0;
    FUZZ_CHECK(qxdec_next_logged_request(log.data(), n, &past, &entry, &entrySize, nullptr) ==
               QXDEC_BAD_ARGUMENT);
    FUZZ_CHECK(past == n + 1);
    (void)mode;
}

// The status texts, for a fuzzed code and buffer size.
void roundTrip(Reader &in)
{
    int32_t status = static_cast<int32_t>(in.u32());
    size_t size = in.u8();
    Fenced buf(size, 0xEE);
    size_t whole = qxdec_status_text(status, size == 0 ? nullptr : buf.chars(), size);
    FUZZ_CHECK(buf.guardsIntact());
    const char *name = qxdec_status_name(status);
    FUZZ_CHECK((name == nullptr) == (qxdec_status_meaning(status) == nullptr));
    if (size == 0) {
        FUZZ_CHECK(buf.untouchedFrom(0));
        return;
    }
    size_t written = strnlen(buf.chars(), size);
    FUZZ_CHECK(written < size);  // always terminated
    FUZZ_CHECK(written == (whole < size ? whole : size - 1));
    FUZZ_CHECK(buf.untouchedFrom(written + 1));
    if (name != nullptr) {
        size_t n = strlen(name) < written ? strlen(name) : written;
        FUZZ_CHECK(strncmp(buf.chars(), name, n) == 0);
    }
    FUZZ_CHECK(qxdec_result_text(status) != nullptr);
}

#else
#error "unknown QXFUZZ_DECODER"
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    LiveScope live;
    Reader in(data, size);
    Mode mode = readMode(in);
    if (mode.roundTrip) {
        roundTrip(in);
    } else {
        const uint8_t *p = nullptr;
        size_t n = in.bytes(1 << 20, &p);
        raw(mode, p, n);
    }
    return 0;
}
