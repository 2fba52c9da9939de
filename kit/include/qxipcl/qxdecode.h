/**
 * @file qxdecode.h
 * @brief libqxdecode.so.1: reads the library's records from bytes
 * that came from anywhere (a capture from the target, a file, a data
 * manager's request) in either byte order.
 *
 * Four forms are decoded, each from (bytes, size, byte order, flags):
 *
 * @verbatim
 *   SLEH             qxdec_decode_event      header, items, text, arguments
 *   PrefixedEvent    qxdec_decode_prefixed   the same, behind a prefix word
 *   log-event req.   qxdec_decode_request    OID, code 0x105, word, SLEH
 *   MsgArgsBuffer    qxdec_decode_args       the arguments, split
   @endverbatim
 *
 * and a file of logged requests is split with qxdec_next_logged_request.
 * The layouts are those of qxipcl_eventrec.h; the log-event request is
 *
 * @verbatim
 *   0 u32 OID of the event-log object | 4 u32 request code 0x105 |
 *   8 u32 word | 12 the SLEH, as many bytes as its length field says
   @endverbatim
 *
 * Conventions of every function here:
 *  - Nothing is read outside [bytes, bytes + size): every length and count
 *    in the input is checked against the size before it is followed.
 *  - Byte order: QXDEC_ORDER_HOST reads the fields as this host stores
 *    them (what the library itself writes); QXDEC_ORDER_BIG and
 *    QXDEC_ORDER_LITTLE read bytes written by a host of that order, such
 *    as a capture from the big-endian target on a little-endian
 *    workstation.
 *  - Input is untrusted.  A malformed input gives QXDEC_MALFORMED and, when
 *    an error place is given, the byte offset of the fault (from the first
 *    byte given) and a sentence saying what is wrong, e.g.
 *    "item 3 at offset 47: length 900 runs past the record's 120 bytes".
 *    Items are numbered from 1 in record order.  Whenever the input is
 *    malformed in this byte order and its form would decode read the other
 *    way round (whatever the fault: a length past the input, below the
 *    header or inside it, an item, a request code), the sentence ends in
 *    " (read in the other byte order it fits)": the usual sign of a
 *    capture read with the wrong order.  Sizes in a sentence count the
 *    bytes as given: a request's record "runs past the 40 bytes given".
 *  - Strictness: every structural rule of the format is checked (the
 *    header fits, the length field is at least the header and within the
 *    size, every item lies within the record's length, the items fill the
 *    record exactly, the message text has its terminator, the message
 *    arguments have their closing NUL within their item).  Content is not
 *    judged: any tag, any message ID bytes, any text characters are handed
 *    back as they are.  The message-ID field is read as at most nine
 *    characters up to its first NUL; a field without a NUL gives all nine.
 *  - By default the form must fill the size exactly; with
 *    QXDEC_ALLOW_TRAILING it may be followed by more bytes, which are not
 *    read (the result's size says where the next form would start).
 *  - Ownership: the caller provides the result structure; on QXDEC_OK the
 *    decoder fills it with pointers into ONE block of its own (allocated
 *    with malloc), which the matching qxdec_*_free releases.  Nothing in
 *    a result points into the caller's bytes.  On any other result the
 *    structure is cleared to zeros and holds nothing to release; calling
 *    the free function on it, or twice, is harmless.
 *  - Every function is reentrant and keeps no state: any thread may call
 *    any of them at any time.
 *  - Results are the qxdec_result codes below; texts for them come from
 *    qxdec_result_text, texts for the library's own status codes from
 *    qxdec_status_name, qxdec_status_meaning and qxdec_status_text.
 *
 * The kit's conventions (its two dialects, failure texts, threading)
 * are set out in kit/README.md of the source tree.
 */
#ifndef QXIPCL_QXDECODE_H
#define QXIPCL_QXDECODE_H

#include <stddef.h>
#include <stdint.h>

#include "qxipcl_common.h"
#include "qxipcl_eventrec.h"

/** @cond QX_INTERNAL */
#if defined(QXDEC_BUILDING)
#define QXDEC_API QX_VISIBLE
#else
#define QXDEC_API
#endif
/** @endcond */

QX_EXTERN_C_BEGIN

/** Results of the decoder's functions. */
typedef enum qxdec_result {
    QXDEC_OK = 0,           /**< decoded; the result structure is filled      */
    QXDEC_END = 1,          /**< qxdec_next_logged_request: no entry left     */
    QXDEC_BAD_ARGUMENT = 2, /**< a needed pointer is NULL, an order or flag
                               is unknown, or a log position is past the end */
    QXDEC_MALFORMED = 3,    /**< the bytes break the format: see qxdec_error  */
    QXDEC_NO_MEMORY = 4     /**< the result's block could not be allocated    */
} qxdec_result;

/** Byte order of the input's multi-byte fields. */
typedef enum qxdec_order {
    QXDEC_ORDER_HOST = 0,   /**< as this host stores them */
    QXDEC_ORDER_BIG = 1,    /**< big-endian, as the target stores them */
    QXDEC_ORDER_LITTLE = 2  /**< little-endian */
} qxdec_order;

/** Flag: the form may be followed by more bytes. */
#define QXDEC_ALLOW_TRAILING 0x1u

/** Bytes of qxdec_error's message, its terminator included. */
#define QXDEC_MESSAGE_SIZE 192
/** Where and why an input is malformed. */
typedef struct qxdec_error {
    size_t offset;                    /**< of the fault, from the first byte given */
    char message[QXDEC_MESSAGE_SIZE]; /**< NUL-terminated sentence; "" when none    */
} qxdec_error;

/** One TLV item, as it lies in the record. */
typedef struct qxdec_item {
    uint32_t offset;      /**< of the item's tag byte, from the first byte given */
    uint8_t tag;          /**< any byte value */
    uint16_t length;      /**< bytes of value */
    const uint8_t *value; /**< a copy of the length value bytes (owned by the result) */
} qxdec_item;

#define QXDEC_FORM_SLEH 0u      /**< record form: SLEH */
#define QXDEC_FORM_PREFIXED 1u  /**< record form: PrefixedEvent */

/**
 * A decoded event record.
 *
 *            SLEH   PrefixedEvent
 *   prefix   -      0   (0 for a SLEH)
 *   word     0      4   the 32-bit word before the time
 *   time     4      8   creation time, whole seconds since the epoch, UTC
 *   length   8      12  the length field: bytes of the record from its
 *                       first byte, header included
 *   count    10     14
 *   msg ID   11     15
 *   items    20     24
 */
typedef struct qxdec_event {
    uint32_t form;           /**< QXDEC_FORM_SLEH or QXDEC_FORM_PREFIXED          */
    uint32_t prefix;         /**< the prefix word; 0 for a SLEH                   */
    uint32_t word;           /**< the 32-bit word before the time               */
    uint32_t time;           /**< creation time, whole seconds since the epoch  */
    uint32_t length;         /**< also the bytes the record takes in the input   */
    uint32_t item_count;     /**< the header's count, which the items matched    */
    char msg_id[QX_MSGID_FIELD_SIZE + 1]; /**< the ID field, NUL-terminated here    */
    const qxdec_item *items; /**< item_count items in record order; NULL when 0  */
    const char *text;        /**< the first tag-3 item's text, unescaped from its
                                XML form; NULL when the record has none         */
    const uint8_t *args_raw; /**< the first tag-6 item's value, as stored; NULL
                                when the record has none                        */
    uint32_t arg_count;      /**< arguments in that item (0 when none)           */
    const char *const *args; /**< arg_count strings, each unescaped; NULL when 0 */
    void *storage_;          /**< the block behind every pointer above           */
} qxdec_event;

/** A decoded log-event request. */
typedef struct qxdec_request {
    OID oid;           /**< at 0: the event-log object                      */
    uint32_t code;     /**< at 4: always REQ_CODE_LOG_EVENT when decoded    */
    uint32_t word;     /**< at 8                                            */
    uint32_t size;     /**< bytes the request takes: 12 + event.length      */
    qxdec_event event; /**< the SLEH at 12; item offsets count from the request */
} qxdec_request;

/** A decoded MsgArgsBuffer. */
typedef struct qxdec_args {
    uint32_t size;           /**< bytes the buffer takes, closing NUL included */
    uint32_t count;          /**< arguments before the closing NUL             */
    const char *const *args; /**< count strings, unescaped; NULL when 0        */
    void *storage_;          /**< the block behind args                        */
} qxdec_args;

/**
 * Decodes one SLEH at the start of bytes.
 * @param bytes the input; may be NULL only when size is 0.
 * @param size bytes of input.
 * @param order a qxdec_order.
 * @param flags 0 or QXDEC_ALLOW_TRAILING.
 * @param[out] out the event (release with qxdec_event_free).
 * @param[out] err may be NULL: on QXDEC_MALFORMED the offset and
 *                sentence; otherwise an empty message.
 *
 * The first tag-3 item is the message text: XML-escaped text, then a NUL
 * (the item must hold one; bytes after the first NUL are not text).  The
 * first tag-6 item is a MsgArgsBuffer, split as qxdec_decode_args does
 * within the item's value.  Other items are only listed; every item,
 * these two included, is in items.  The entities `&amp;` `&lt;` `&gt;`
 * `&quot;` `&apos;` and character references `&#N;` and `&#xH;` (any
 * number of digits, leading zeros included, as XML allows: `&#00000065;`
 * is "A"; 1 to 0x10FFFF, not a surrogate, written as UTF-8) are
 * unescaped; anything else that starts with '&' is kept as it stands.
 * @return QXDEC_OK, QXDEC_BAD_ARGUMENT, QXDEC_MALFORMED or QXDEC_NO_MEMORY.
 */
QXDEC_API int32_t qxdec_decode_event(const void *bytes, size_t size, qxdec_order order,
                                     uint32_t flags, qxdec_event *out,
                                     qxdec_error *err) QX_NOEXCEPT;

/** qxdec_decode_event for a PrefixedEvent (header of 24 bytes). */
QXDEC_API int32_t qxdec_decode_prefixed(const void *bytes, size_t size, qxdec_order order,
                                        uint32_t flags, qxdec_event *out,
                                        qxdec_error *err) QX_NOEXCEPT;

/**
 * Decodes one log-event request: the 12-byte head, then the SLEH as
 * qxdec_decode_event does.  A request code other than REQ_CODE_LOG_EVENT
 * is malformed.  Without QXDEC_ALLOW_TRAILING the size must be exactly
 * 12 + the SLEH's length, the length the library hands to
 * PassThruObjByReq.  Arguments and results as for qxdec_decode_event;
 * release with qxdec_request_free.
 */
QXDEC_API int32_t qxdec_decode_request(const void *bytes, size_t size, qxdec_order order,
                                       uint32_t flags, qxdec_request *out,
                                       qxdec_error *err) QX_NOEXCEPT;

/**
 * Decodes one MsgArgsBuffer: NUL-terminated strings back to back, closed
 * by an empty string.  Each argument is unescaped as the message text is.
 * The byte order is checked but changes nothing: the buffer has no
 * multi-byte field.  A buffer without its closing NUL within size is
 * malformed.  Arguments and results as for qxdec_decode_event; release
 * with qxdec_args_free.
 */
QXDEC_API int32_t qxdec_decode_args(const void *bytes, size_t size, qxdec_order order,
                                    uint32_t flags, qxdec_args *out,
                                    qxdec_error *err) QX_NOEXCEPT;

/** @name Releasing results
 * @{ */
/** Release what a successful decode handed out, and clear the structure.
 * NULL, a cleared structure or one released before are accepted. */
QXDEC_API void qxdec_event_free(qxdec_event *event) QX_NOEXCEPT;
QXDEC_API void qxdec_request_free(qxdec_request *request) QX_NOEXCEPT;
QXDEC_API void qxdec_args_free(qxdec_args *args) QX_NOEXCEPT;
/** @} */

/**
 * Splits a request log: entries back to back, each a 4-byte length in
 * BIG-endian order (whatever the host) followed by that many bytes of one
 * log-event request as the data manager received it (decode those with
 * qxdec_decode_request and the order of the host that wrote them).
 * @param log the whole log (or as much of it as has been read).
 * @param size bytes of log.
 * @param[in,out] pos IN: offset of the next entry (0 at first).  OUT on
 *              QXDEC_OK: the offset after this entry.
 * @param[out] entry where the entry's request bytes start, inside log.
 * @param[out] entry_size how many there are.
 * @param[out] err may be NULL, as for the decoders.
 * @return QXDEC_OK; QXDEC_END when *pos equals size; QXDEC_BAD_ARGUMENT for
 * a NULL pointer (log may be NULL with size 0) or *pos past size;
 * QXDEC_MALFORMED, with *pos unchanged, when fewer than 4 bytes remain or
 * the length runs past size (a log cut short).  Nothing is allocated.
 */
QXDEC_API int32_t qxdec_next_logged_request(const void *log, size_t size, size_t *pos,
                                            const uint8_t **entry, size_t *entry_size,
                                            qxdec_error *err) QX_NOEXCEPT;

/** A sentence for a qxdec_result, e.g. "malformed input"; never NULL. */
QXDEC_API const char *qxdec_result_text(int32_t result) QX_NOEXCEPT;

/** @name Status texts
 * @{ */
/**
 * The library's status codes (qxipcl_common.h).
 * qxdec_status_name: the code's name, e.g. "STATUS_MSGID_MALFORMED" for
 *   0x2C14; NULL for a value that is not one of the library's codes (the
 *   data manager's and the support library's results pass through the
 *   library unchanged and may be such values).
 * qxdec_status_meaning: what it means, e.g. "message ID not letters
 *   followed by digits"; NULL likewise.
 * qxdec_status_text: writes one line, snprintf-style (always terminated
 *   when size > 0, truncated to fit), and returns the length the whole
 *   line has:
 *     "STATUS_MSGID_MALFORMED (0x2C14): message ID not letters followed by digits"
 *     "0x00001234: not a status code of the library"
 *   Negative codes are shown as 32-bit words ("STATUS_FAILED (0xFFFFFFFF)").
 *   buf may be NULL when size is 0.
 */
QXDEC_API const char *qxdec_status_name(int32_t status) QX_NOEXCEPT;
QXDEC_API const char *qxdec_status_meaning(int32_t status) QX_NOEXCEPT;
QXDEC_API size_t qxdec_status_text(int32_t status, char *buf, size_t size) QX_NOEXCEPT;
/** @} */

QX_EXTERN_C_END

#endif /* QXIPCL_QXDECODE_H */
