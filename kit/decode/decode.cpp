// decode.cpp - decoding event records, prefixed records, log-event requests
// and message-argument buffers from untrusted bytes of either byte order.
//
// Each decode runs in two passes over the caller's bytes.  The first walks
// the form with a bounded cursor in the input's byte order, checks every
// structural rule and measures what the result needs; the second copies
// into one block of exactly that size.  So a malformed input is refused
// before anything is allocated, and a result is released with one free.
// The byte order is a template argument: the input's order is chosen once
// at the entry point, and every field read below is a fixed-order load.
// A failure's offset and sentence go through the reporter (report.h);
// texts are unescaped by xml_unescape.h; the status table is status.cpp.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <bit>
#include <type_traits>

#include "bytes.h"
#include "formats.h"
#include "qxdecode.h"
#include "report.h"
#include "xml_unescape.h"

namespace {

using qx::loadAs;
using qx::kit::decode::Report;
using qx::kit::decode::unescape;

using qx::formats::kRequestCodeAt;
using qx::formats::kRequestOIDAt;
using qx::formats::kRequestRecordAt;
using qx::formats::kRequestWordAt;

// ---------------------------------------------------------------------
// The argument buffer
// ---------------------------------------------------------------------

// The shape of a MsgArgsBuffer within n bytes: its strings up to the
// first empty one.
struct ArgsShape {
    bool closed = false;   // the closing NUL lies within the n bytes
    uint32_t count = 0;    // arguments before it (or before the fault)
    size_t used = 0;       // bytes up to and including the closing NUL
    size_t faultAt = 0;    // when not closed: where the unterminated part starts
};

ArgsShape argsShape(const uint8_t *p, size_t n) noexcept
{
    ArgsShape s;
    size_t pos = 0;
    while (pos < n) {
        const void *nul = memchr(p + pos, 0, n - pos);
        if (nul == nullptr) {
            s.faultAt = pos;
            return s;
        }
        const size_t end = static_cast<size_t>(static_cast<const uint8_t *>(nul) - p);
        if (end == pos) {
            s.closed = true;
            s.used = pos + 1;
            return s;
        }
        ++s.count;
        pos = end + 1;
    }
    s.faultAt = n;
    return s;
}

// Fills args[0 .. count) with the unescaped arguments of a closed buffer,
// writing their text at *text.
void splitArgs(const uint8_t *p, uint32_t count, const char **args, char **text) noexcept
{
    size_t pos = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const char *s = reinterpret_cast<const char *>(p + pos);
        const size_t len = strlen(s);  // terminated: argsShape found its NUL
        args[i] = *text;
        *text += unescape(s, len, *text) + 1;
        pos += len + 1;
    }
}

// Reports an argument buffer that is not closed.  where names the buffer
// ("the message arguments" or "item 2 at offset 40: the message
// arguments"), base is the buffer's offset in the input.
int32_t argsFault(Report &report, const ArgsShape &s, size_t base, size_t n,
                  const char *where) noexcept
{
    if (s.faultAt == n) {
        return report.fail(QXDEC_MALFORMED, base + n,
                           "%s have no closing NUL within their %zu bytes", where, n);
    }
    return report.fail(QXDEC_MALFORMED, base + s.faultAt,
                       "%s: argument %u at offset %zu has no terminator within their %zu bytes",
                       where, s.count + 1, base + s.faultAt, n);
}

// ---------------------------------------------------------------------
// Event records
// ---------------------------------------------------------------------

constexpr size_t kNoField = SIZE_MAX;

// Added to a fault that the other byte order would not have.
constexpr const char *kOtherOrderFits = " (read in the other byte order it fits)";

// A record form as the decoder reads it: the shared layout, plus the
// fields only the decoder reads.  A PrefixedEvent holds, behind its
// prefix word, what a SLEH holds at offsets 0 to 7: the word and the time.
struct Form {
    uint32_t id;
    qx::formats::RecordForm layout;
    size_t prefixAt;
    size_t wordAt;
    size_t timeAt;
};

constexpr Form kSLEHForm = {QXDEC_FORM_SLEH, qx::formats::kSLEHForm, kNoField,
                            offsetof(SLEH, reserved), offsetof(SLEH, timeStamp)};
constexpr Form kPrefixedForm = {QXDEC_FORM_PREFIXED, qx::formats::kPrefixedForm,
                                offsetof(PrefixedEvent, prefix),
                                offsetof(PrefixedEvent, opaque) + offsetof(SLEH, reserved),
                                offsetof(PrefixedEvent, opaque) + offsetof(SLEH, timeStamp)};

// What the first pass learns of a record.
struct Shape {
    uint32_t length = 0;
    uint32_t count = 0;
    size_t valueBytes = 0;      // sum of the value lengths
    size_t textItem = SIZE_MAX; // index of the first tag-3 item
    size_t textLen = 0;         // its text up to the first NUL
    size_t argsItem = SIZE_MAX; // index of the first tag-6 item
    ArgsShape args;
};

// The first pass over a record at rec (size bytes, at offset base of the
// caller's input).  Checks the structure, returns QXDEC_OK with the shape.
template <std::endian O>
int32_t measureRecord(const uint8_t *rec, size_t size, size_t base, const Form &form,
                      uint32_t flags, Shape *shape, Report &report) noexcept
{
    if (size < form.layout.itemsAt) {
        if (base != 0) {
            return report.fail(QXDEC_MALFORMED, base + size,
                               "the record at offset %zu has %zu bytes of the %zu given, "
                               "fewer than its %zu-byte header",
                               base, size, base + size, form.layout.itemsAt);
        }
        return report.fail(QXDEC_MALFORMED, base + size,
                           "record of %zu bytes is shorter than its %zu-byte header", size,
                           form.layout.itemsAt);
    }
    const uint32_t length = loadAs<uint16_t, O>(rec + form.layout.lengthAt);
    const size_t lengthOffset = base + form.layout.lengthAt;
    if (length < form.layout.itemsAt) {
        return report.fail(QXDEC_MALFORMED, lengthOffset,
                           "length %u at offset %zu is below the %zu-byte header", length,
                           lengthOffset, form.layout.itemsAt);
    }
    if (length > size) {
        // Counted as the caller gave them: a request's record starts
        // after the request's head.
        if (base != 0) {
            return report.fail(QXDEC_MALFORMED, lengthOffset,
                               "length %u at offset %zu runs past the %zu bytes given (the "
                               "record at offset %zu would end at %zu)",
                               length, lengthOffset, base + size, base, base + length);
        }
        return report.fail(QXDEC_MALFORMED, lengthOffset,
                           "length %u at offset %zu runs past the %zu bytes given", length,
                           lengthOffset, size);
    }
    if ((flags & QXDEC_ALLOW_TRAILING) == 0 && length != size) {
        return report.fail(QXDEC_MALFORMED, base + length,
                           "%zu bytes at offset %zu follow the record's %u bytes", size - length,
                           base + length, length);
    }
    shape->length = length;
    shape->count = rec[form.layout.countAt];

    qx::OrderedByteReader<O> items(rec + form.layout.itemsAt, length - form.layout.itemsAt);
    for (uint32_t i = 0; i < shape->count; ++i) {
        const size_t at = static_cast<size_t>(items.position() - rec);
        uint8_t tag = 0;
        uint16_t len = 0;
        if (!items.read(&tag) || !items.read(&len)) {
            return report.fail(QXDEC_MALFORMED, base + at,
                               "item %u at offset %zu: its %u-byte head runs past the record's "
                               "%u bytes",
                               i + 1, base + at, QX_TLV_HEADER_SIZE, length);
        }
        const uint8_t *value = items.position();
        if (!items.skip(len)) {
            return report.fail(QXDEC_MALFORMED, base + at,
                               "item %u at offset %zu: length %u runs past the record's %u bytes",
                               i + 1, base + at, len, length);
        }
        shape->valueBytes += len;
        if (tag == QX_TAG_MESSAGE_TEXT && shape->textItem == SIZE_MAX) {
            const void *nul = memchr(value, 0, len);
            if (nul == nullptr) {
                return report.fail(QXDEC_MALFORMED, base + at,
                                   "item %u at offset %zu: the message text has no terminator "
                                   "within its %u bytes",
                                   i + 1, base + at, len);
            }
            shape->textItem = i;
            shape->textLen = static_cast<size_t>(static_cast<const uint8_t *>(nul) - value);
        } else if (tag == QX_TAG_MSG_ARGS && shape->argsItem == SIZE_MAX) {
            shape->args = argsShape(value, len);
            if (!shape->args.closed) {
                char where[64];
                snprintf(where, sizeof where, "item %u at offset %zu: the message arguments",
                         i + 1, base + at);
                return argsFault(report, shape->args, base + at + QX_TLV_HEADER_SIZE, len,
                                 where);
            }
            shape->argsItem = i;
        }
    }
    if (items.remaining() != 0) {
        const size_t at = base + length - items.remaining();
        return report.fail(QXDEC_MALFORMED, at,
                           "%zu bytes at offset %zu follow the %u items within the record's "
                           "length %u",
                           items.remaining(), at, shape->count, length);
    }
    return QXDEC_OK;
}

// The result's block: the items, the argument pointers, then every byte
// of text.  Items and pointers come first so that each is aligned.
struct BlockPlan {
    size_t itemsAt = 0;
    size_t argsAt = 0;
    size_t bytesAt = 0;
    size_t total = 0;
};

BlockPlan planBlock(size_t items, size_t args, size_t bytes) noexcept
{
    BlockPlan plan;
    plan.itemsAt = 0;
    plan.argsAt = items * sizeof(qxdec_item);
    static_assert(sizeof(qxdec_item) % alignof(const char *) == 0);
    plan.bytesAt = plan.argsAt + args * sizeof(const char *);
    plan.total = plan.bytesAt + bytes;
    return plan;
}

// The second pass: copies a measured record into one block.
template <std::endian O>
int32_t fillRecord(const uint8_t *rec, size_t base, const Form &form, const Shape &shape,
                   qxdec_event *out, Report &report) noexcept
{
    // Value copies, the unescaped text with its NUL, and the unescaped
    // arguments, each with its NUL, within the buffer's used bytes.
    const size_t textBytes = shape.textItem != SIZE_MAX ? shape.textLen + 1 : 0;
    const size_t argBytes = shape.argsItem != SIZE_MAX ? shape.args.used : 0;
    const uint32_t argCount = shape.argsItem != SIZE_MAX ? shape.args.count : 0;
    const BlockPlan plan = planBlock(shape.count, argCount, shape.valueBytes + textBytes + argBytes);

    uint8_t *block = nullptr;
    if (plan.total != 0) {
        block = static_cast<uint8_t *>(malloc(plan.total));
        if (block == nullptr) {
            return report.fail(QXDEC_NO_MEMORY, 0, "no memory for the decoded record (%zu bytes)",
                               plan.total);
        }
    }
    qxdec_item *items = reinterpret_cast<qxdec_item *>(block + plan.itemsAt);
    const char **args = reinterpret_cast<const char **>(block + plan.argsAt);
    char *text = reinterpret_cast<char *>(block + plan.bytesAt);

    out->form = form.id;
    out->prefix = form.prefixAt != kNoField ? loadAs<uint32_t, O>(rec + form.prefixAt) : 0;
    out->word = loadAs<uint32_t, O>(rec + form.wordAt);
    out->time = loadAs<uint32_t, O>(rec + form.timeAt);
    out->length = shape.length;
    out->item_count = shape.count;
    const void *nul = memchr(rec + form.layout.msgIDAt, 0, QX_MSGID_FIELD_SIZE);
    const size_t idLen = nul != nullptr
                             ? static_cast<size_t>(static_cast<const uint8_t *>(nul) -
                                                   (rec + form.layout.msgIDAt))
                             : QX_MSGID_FIELD_SIZE;
    memcpy(out->msg_id, rec + form.layout.msgIDAt, idLen);
    out->msg_id[idLen] = '\0';

    // The walk was checked in the first pass; here it only copies.
    qx::OrderedByteReader<O> walk(rec + form.layout.itemsAt, shape.length - form.layout.itemsAt);
    for (uint32_t i = 0; i < shape.count; ++i) {
        qxdec_item &item = items[i];
        item.offset = static_cast<uint32_t>(base + static_cast<size_t>(walk.position() - rec));
        walk.read(&item.tag);
        walk.read(&item.length);
        memcpy(text, walk.position(), item.length);
        item.value = reinterpret_cast<const uint8_t *>(text);
        text += item.length;
        walk.skip(item.length);
    }
    if (shape.textItem != SIZE_MAX) {
        out->text = text;
        text += unescape(reinterpret_cast<const char *>(items[shape.textItem].value),
                         shape.textLen, text) + 1;
    }
    if (shape.argsItem != SIZE_MAX) {
        out->args_raw = items[shape.argsItem].value;
        out->arg_count = argCount;
        splitArgs(out->args_raw, argCount, args, &text);
        out->args = argCount != 0 ? args : nullptr;
    }
    out->items = shape.count != 0 ? items : nullptr;
    out->storage_ = block;
    return QXDEC_OK;
}

constexpr std::endian otherThan(std::endian o)
{
    return o == std::endian::big ? std::endian::little : std::endian::big;
}

// Whether the record would pass the first pass read in order O.
template <std::endian O>
bool recordFits(const uint8_t *rec, size_t size, const Form &form, uint32_t flags) noexcept
{
    Shape shape;
    Report quiet(nullptr);
    return measureRecord<O>(rec, size, 0, form, flags, &shape, quiet) == QXDEC_OK;
}

template <std::endian O>
int32_t decodeRecord(const uint8_t *rec, size_t size, size_t base, const Form &form,
                     uint32_t flags, qxdec_event *out, Report &report, bool hint = true) noexcept
{
    Shape shape;
    const int32_t result = measureRecord<O>(rec, size, base, form, flags, &shape, report);
    if (result != QXDEC_OK) {
        // Whatever the fault, a record that reads well the other way round
        // is a capture read in the wrong order: say so.
        if (hint && recordFits<otherThan(O)>(rec, size, form, flags)) {
            report.append(kOtherOrderFits);
        }
        return result;
    }
    return fillRecord<O>(rec, base, form, shape, out, report);
}

// ---------------------------------------------------------------------
// Entry points
// ---------------------------------------------------------------------

// Runs fn with the input's byte order as a compile-time constant.
template <typename Fn>
int32_t withOrder(qxdec_order order, Fn &&fn) noexcept
{
    switch (order) {
    case QXDEC_ORDER_HOST:
        return fn(std::integral_constant<std::endian, std::endian::native>{});
    case QXDEC_ORDER_BIG:
        return fn(std::integral_constant<std::endian, std::endian::big>{});
    case QXDEC_ORDER_LITTLE:
        return fn(std::integral_constant<std::endian, std::endian::little>{});
    }
    return QXDEC_BAD_ARGUMENT;
}

// What every decoder does before it looks at the bytes: clear the result
// (when there is one), then check the arguments.
template <typename Out>
int32_t checkArguments(const void *bytes, size_t size, qxdec_order order, uint32_t flags,
                       Out *out, Report &report) noexcept
{
    if (out != nullptr) {
        *out = Out{};
    }
    if (out == nullptr || (bytes == nullptr && size != 0)) {
        return report.fail(QXDEC_BAD_ARGUMENT, 0, "a needed pointer is NULL");
    }
    if (order != QXDEC_ORDER_HOST && order != QXDEC_ORDER_BIG && order != QXDEC_ORDER_LITTLE) {
        return report.fail(QXDEC_BAD_ARGUMENT, 0, "unknown byte order %d", static_cast<int>(order));
    }
    if ((flags & ~QXDEC_ALLOW_TRAILING) != 0) {
        return report.fail(QXDEC_BAD_ARGUMENT, 0, "unknown flags 0x%X", flags);
    }
    return QXDEC_OK;
}

int32_t decodeEventForm(const void *bytes, size_t size, qxdec_order order, uint32_t flags,
                        qxdec_event *out, qxdec_error *err, const Form &form) noexcept
{
    Report report(err);
    int32_t result = checkArguments(bytes, size, order, flags, out, report);
    if (result != QXDEC_OK) {
        return result;
    }
    return withOrder(order, [&](auto o) {
        return decodeRecord<decltype(o)::value>(qx::bytes(bytes), size, 0, form, flags, out,
                                                report);
    });
}

}  // namespace

extern "C" {

int32_t qxdec_decode_event(const void *bytes, size_t size, qxdec_order order, uint32_t flags,
                           qxdec_event *out, qxdec_error *err) noexcept
{
    return decodeEventForm(bytes, size, order, flags, out, err, kSLEHForm);
}

int32_t qxdec_decode_prefixed(const void *bytes, size_t size, qxdec_order order, uint32_t flags,
                              qxdec_event *out, qxdec_error *err) noexcept
{
    return decodeEventForm(bytes, size, order, flags, out, err, kPrefixedForm);
}

int32_t qxdec_decode_request(const void *bytes, size_t size, qxdec_order order, uint32_t flags,
                             qxdec_request *out, qxdec_error *err) noexcept
{
    Report report(err);
    int32_t result = checkArguments(bytes, size, order, flags, out, report);
    if (result != QXDEC_OK) {
        return result;
    }
    return withOrder(order, [&](auto o) -> int32_t {
        constexpr std::endian O = decltype(o)::value;
        const uint8_t *req = qx::bytes(bytes);
        if (size < kRequestRecordAt) {
            return report.fail(QXDEC_MALFORMED, size,
                               "request of %zu bytes is shorter than its %u-byte head", size,
                               kRequestRecordAt);
        }
        const uint32_t code = loadAs<uint32_t, O>(req + kRequestCodeAt);
        if (code != REQ_CODE_LOG_EVENT) {
            constexpr std::endian other = otherThan(O);
            const bool hint = loadAs<uint32_t, other>(req + kRequestCodeAt) == REQ_CODE_LOG_EVENT &&
                              recordFits<other>(req + kRequestRecordAt, size - kRequestRecordAt,
                                                kSLEHForm, flags);
            return report.fail(QXDEC_MALFORMED, kRequestCodeAt,
                               "request code 0x%X at offset %u is not the log-event code 0x%X%s",
                               code, kRequestCodeAt, REQ_CODE_LOG_EVENT,
                               hint ? kOtherOrderFits : "");
        }
        // The code fitted this order, so it cannot fit the other: no hint.
        const int32_t rc = decodeRecord<O>(req + kRequestRecordAt,
                                           size - kRequestRecordAt,
                                           kRequestRecordAt, kSLEHForm, flags,
                                           &out->event, report, false);
        if (rc != QXDEC_OK) {
            return rc;
        }
        out->oid = loadAs<OID, O>(req + kRequestOIDAt);
        out->code = code;
        out->word = loadAs<uint32_t, O>(req + kRequestWordAt);
        out->size = kRequestRecordAt + out->event.length;
        return QXDEC_OK;
    });
}

int32_t qxdec_decode_args(const void *bytes, size_t size, qxdec_order order, uint32_t flags,
                          qxdec_args *out, qxdec_error *err) noexcept
{
    Report report(err);
    int32_t result = checkArguments(bytes, size, order, flags, out, report);
    if (result != QXDEC_OK) {
        return result;
    }
    const uint8_t *p = qx::bytes(bytes);
    const ArgsShape shape = argsShape(p, size);
    if (!shape.closed) {
        return argsFault(report, shape, 0, size, "the message arguments");
    }
    if ((flags & QXDEC_ALLOW_TRAILING) == 0 && shape.used != size) {
        return report.fail(QXDEC_MALFORMED, shape.used,
                           "%zu bytes at offset %zu follow the closing NUL of the message "
                           "arguments",
                           size - shape.used, shape.used);
    }
    out->size = static_cast<uint32_t>(shape.used);
    out->count = shape.count;
    if (shape.count == 0) {
        return QXDEC_OK;
    }
    const BlockPlan plan = planBlock(0, shape.count, shape.used);
    uint8_t *block = static_cast<uint8_t *>(malloc(plan.total));
    if (block == nullptr) {
        *out = qxdec_args{};
        return report.fail(QXDEC_NO_MEMORY, 0,
                           "no memory for the decoded arguments (%zu bytes)", plan.total);
    }
    const char **args = reinterpret_cast<const char **>(block + plan.argsAt);
    char *text = reinterpret_cast<char *>(block + plan.bytesAt);
    splitArgs(p, shape.count, args, &text);
    out->args = args;
    out->storage_ = block;
    return QXDEC_OK;
}

void qxdec_event_free(qxdec_event *event) noexcept
{
    if (event != nullptr) {
        free(event->storage_);
        *event = qxdec_event{};
    }
}

void qxdec_request_free(qxdec_request *request) noexcept
{
    if (request != nullptr) {
        free(request->event.storage_);
        *request = qxdec_request{};
    }
}

void qxdec_args_free(qxdec_args *args) noexcept
{
    if (args != nullptr) {
        free(args->storage_);
        *args = qxdec_args{};
    }
}

int32_t qxdec_next_logged_request(const void *log, size_t size, size_t *pos,
                                  const uint8_t **entry, size_t *entry_size,
                                  qxdec_error *err) noexcept
{
    Report report(err);
    if (pos == nullptr || entry == nullptr || entry_size == nullptr ||
        (log == nullptr && size != 0)) {
        return report.fail(QXDEC_BAD_ARGUMENT, 0, "a needed pointer is NULL");
    }
    const size_t at = *pos;
    if (at > size) {
        return report.fail(QXDEC_BAD_ARGUMENT, at, "position %zu is past the log's %zu bytes", at,
                           size);
    }
    if (at == size) {
        return QXDEC_END;
    }
    qx::formats::RequestLogReader reader(qx::bytes(log) + at, size - at);
    const uint8_t *start = nullptr;
    uint32_t length = 0;
    switch (qx::formats::readRequestLogEntry(reader, &start, &length)) {
    case qx::formats::RequestLogEntry::ShortHead:
        return report.fail(QXDEC_MALFORMED, at,
                           "entry at offset %zu: %zu bytes left, too few for its %zu-byte length",
                           at, size - at, qx::formats::kRequestLogHeadSize);
    case qx::formats::RequestLogEntry::ShortRequest:
        return report.fail(QXDEC_MALFORMED, at,
                           "entry at offset %zu: length %u runs past the log's %zu bytes", at,
                           length, size);
    case qx::formats::RequestLogEntry::Read:
        break;
    }
    *entry = start;
    *entry_size = length;
    *pos = size - reader.remaining();
    return QXDEC_OK;
}

const char *qxdec_result_text(int32_t result) noexcept
{
    switch (result) {
    case QXDEC_OK: return "decoded";
    case QXDEC_END: return "no entry left";
    case QXDEC_BAD_ARGUMENT: return "bad argument";
    case QXDEC_MALFORMED: return "malformed input";
    case QXDEC_NO_MEMORY: return "out of memory";
    default: return "unknown decoder result";
    }
}

}  // extern "C"
