/*
 * qxipcl_eventrec.h - event records (SLEH), TLV items, TLV lists, prefixed
 * records, field validators and the message-argument buffer.
 *
 * Layouts (host byte order, packed, in general unaligned):
 *
 *   TLV item       0 tag | 1..2 value length (u16) | 3.. value
 *
 *   SLEH           0  u32  0 when built
 *                  4  u32  creation time, whole seconds since the epoch
 *                  8  u16  total length, header included (20 when empty)
 *                 10  u8   item count
 *                 11  9    message ID, NUL-padded
 *                 20  ..   items, in the order added
 *
 *   PrefixedEvent  0  u32  prefix word (not read or written here)
 *                  4  8    not read or written here
 *                 12  u16  length from offset 0 (24 when empty)
 *                 14  u8   item count
 *                 15  9    message ID, NUL-padded
 *                 24  ..   items
 *
 *   TLVList        0  u32  item count
 *                  4  u32  bytes of items used
 *                  8  504  items
 *
 * The structures below give these layouts names and sizes.  Their
 * multi-byte fields are byte arrays because they are unaligned in general;
 * read and write them byte-exactly.
 *
 * Ownership: records and message-argument buffers are the caller's
 * buffers, written in place within the sizes given.  TLV lists,
 * stand-alone TLVs and value copies are blocks from the support library,
 * made here for the caller and released only with RVLOGSUPTFreeTLVList,
 * RVLOGSUPTFreeTLV and RVLOGSUPTFreeValue.  Nothing here keeps state;
 * a record, list or TLV is used by one thread at a time.
 */
#ifndef QXIPCL_EVENTREC_H
#define QXIPCL_EVENTREC_H

#include "qxipcl_common.h"

QX_EXTERN_C_BEGIN

#define QX_TLV_HEADER_SIZE        3u
#define QX_SLEH_HEADER_SIZE       20u
#define QX_PREFIXED_HEADER_SIZE   24u
#define QX_MSGID_FIELD_SIZE       9u
#define QX_TLVLIST_SIZE           512u
#define QX_TLVLIST_ITEMS_SIZE     504u
#define QX_MAX_STRING_CHARS       255
#define QX_MAX_MSGID_CHARS        8
#define QX_MAX_PREFIX_CHARS       4

#define QX_TAG_MESSAGE_ID   1u
#define QX_TAG_MESSAGE_TEXT 3u
#define QX_TAG_MSG_ARGS     6u

typedef struct TLV {
    uint8_t tag;
    uint8_t length[2];   /* u16, host order */
    uint8_t value[1];    /* length bytes */
} TLV;

QX_STATIC_ASSERT(offsetof(TLV, tag) == 0, TLV_tag);
QX_STATIC_ASSERT(offsetof(TLV, length) == 1, TLV_length);
QX_STATIC_ASSERT(offsetof(TLV, value) == 3, TLV_value);
QX_STATIC_ASSERT(sizeof(TLV) == 4, TLV_size);

typedef struct SLEH {
    uint8_t reserved[4];    /* u32, 0 when built */
    uint8_t timeStamp[4];   /* u32 */
    uint8_t totalLength[2]; /* u16 */
    uint8_t itemCount;
    char msgID[QX_MSGID_FIELD_SIZE];
} SLEH;

QX_STATIC_ASSERT(offsetof(SLEH, reserved) == 0, SLEH_reserved);
QX_STATIC_ASSERT(offsetof(SLEH, timeStamp) == 4, SLEH_timeStamp);
QX_STATIC_ASSERT(offsetof(SLEH, totalLength) == 8, SLEH_totalLength);
QX_STATIC_ASSERT(offsetof(SLEH, itemCount) == 10, SLEH_itemCount);
QX_STATIC_ASSERT(offsetof(SLEH, msgID) == 11, SLEH_msgID);
QX_STATIC_ASSERT(sizeof(SLEH) == 20, SLEH_size);

typedef struct PrefixedEvent {
    uint8_t prefix[4];
    uint8_t opaque[8];
    uint8_t length[2];      /* u16, counted from offset 0 */
    uint8_t itemCount;
    char msgID[QX_MSGID_FIELD_SIZE];
} PrefixedEvent;

QX_STATIC_ASSERT(offsetof(PrefixedEvent, prefix) == 0, PrefixedEvent_prefix);
QX_STATIC_ASSERT(offsetof(PrefixedEvent, opaque) == 4, PrefixedEvent_opaque);
QX_STATIC_ASSERT(offsetof(PrefixedEvent, length) == 12, PrefixedEvent_length);
QX_STATIC_ASSERT(offsetof(PrefixedEvent, itemCount) == 14, PrefixedEvent_itemCount);
QX_STATIC_ASSERT(offsetof(PrefixedEvent, msgID) == 15, PrefixedEvent_msgID);
QX_STATIC_ASSERT(sizeof(PrefixedEvent) == 24, PrefixedEvent_size);

typedef struct TLVList {
    uint8_t itemCount[4];   /* u32 */
    uint8_t usedBytes[4];   /* u32 */
    uint8_t items[QX_TLVLIST_ITEMS_SIZE];
} TLVList;

QX_STATIC_ASSERT(offsetof(TLVList, itemCount) == 0, TLVList_itemCount);
QX_STATIC_ASSERT(offsetof(TLVList, usedBytes) == 4, TLVList_usedBytes);
QX_STATIC_ASSERT(offsetof(TLVList, items) == 8, TLVList_items);
QX_STATIC_ASSERT(sizeof(TLVList) == QX_TLVLIST_SIZE, TLVList_size);

/* ------------------------------------------------------------------ */
/* Field validation                                                    */
/* ------------------------------------------------------------------ */
/*
 * Each check is a pure function of its argument: it returns STATUS_OK or
 * the first failure in the order of its steps, and changes nothing.
 * Numeric tests are unsigned (0xFFFFFFFF is too large, never negative).
 * Strings are NUL-terminated; each byte is classified as an unsigned char
 * with isprint, isalpha and isdigit in the calling thread's locale (in the
 * POSIX locale: printable 0x20 to 0x7E, space included).  No check reads
 * past a string's terminator or past its length bound.
 */

/* Agent ID: accepts 1 to 69 (0x45); otherwise STATUS_INVALID_VALUE. */
QX_API int32_t RVLOGSUPTValidateAgentID(uint32_t agentID) QX_NOEXCEPT;

/* Severity: accepts 0 to 3; otherwise STATUS_INVALID_SEVERITY. */
QX_API int32_t RVLOGSUPTValidateSeverity(uint32_t severity) QX_NOEXCEPT;

/* Category: accepts 0 to 6; otherwise STATUS_INVALID_CATEGORY. */
QX_API int32_t RVLOGSUPTValidateCategory(uint32_t category) QX_NOEXCEPT;

/* TLV tag: accepts 1 to 7; otherwise STATUS_INVALID_VALUE. */
QX_API int32_t RVLOGSUPTValidateTagValue(uint32_t tag) QX_NOEXCEPT;

/*
 * Printable string: at most 255 characters, every one printable; the empty
 * string is accepted.
 *   pStr  the string.
 * Returns STATUS_OK; STATUS_BAD_PARAMETER when pStr is NULL;
 * STATUS_INVALID_VALUE when it has more than 255 characters (tested
 * before any character, reading at most 256 bytes); STATUS_BAD_PARAMETER
 * at the first character that is not printable.
 */
QX_API int32_t RVLOGSUPTValidateAsciiString(const char *pStr) QX_NOEXCEPT;

/*
 * Message text: NULL (an event without a text) or what
 * RVLOGSUPTValidateAsciiString accepts.
 *   pMsg  the text, or NULL.
 * Returns STATUS_OK for NULL; otherwise the result of
 * RVLOGSUPTValidateAsciiString.
 */
QX_API int32_t RVLOGSUPTValidateMessage(const char *pMsg) QX_NOEXCEPT;

/*
 * Message prefix: at most 4 characters, all printable (not necessarily
 * letters); the empty prefix is accepted.
 *   pPrefix  the prefix.
 * Returns STATUS_OK; STATUS_BAD_PARAMETER when pPrefix is NULL;
 * STATUS_INVALID_VALUE for five characters or more (at most 5 bytes are
 * read for that test); STATUS_BAD_PARAMETER for a character that is not
 * printable.
 */
QX_API int32_t RVLOGSUPTValidateMessagePrefix(const char *pPrefix) QX_NOEXCEPT;

/*
 * Message ID: one to four letters of either case followed by zero to four
 * decimal digits and nothing else ("A", "abcd", "ABCD1234").
 *   pMsgID  the message ID.
 * Steps, the first failure returned:
 *   1. RVLOGSUPTValidateAsciiString, its failure unchanged: NULL gives
 *      STATUS_BAD_PARAMETER, more than 255 characters STATUS_INVALID_VALUE,
 *      a character that is not printable STATUS_BAD_PARAMETER;
 *   2. more than 8 characters: STATUS_MSGID_TOO_LONG;
 *   3. no letter at the start: STATUS_MSGID_MALFORMED (at most four
 *      letters are counted; a fifth character is never tested as one);
 *   4. the next at most four characters are not all digits, or characters
 *      remain after them: STATUS_MSGID_MALFORMED.
 * Returns STATUS_OK when all steps pass.
 */
QX_API int32_t RVLOGSUPTValidateMessageID(const char *pMsgID) QX_NOEXCEPT;

/*
 * Bounded length: looks at pStr[0] .. pStr[bound] (at most bound + 1
 * bytes) and stops at the first NUL.
 *   pStr   the string; need not be terminated when longer than bound.
 *   bound  the longest length accepted.
 * Returns the string's length, 0 to bound; -1 when none of those bytes is
 * NUL, when bound is negative, or when pStr is NULL (nothing is read then).
 */
QX_API int32_t RVLOGSUPTStrlen(const char *pStr, int32_t bound) QX_NOEXCEPT;

/* ------------------------------------------------------------------ */
/* Records                                                             */
/* ------------------------------------------------------------------ */
/*
 * Records live in their callers' buffers; nothing here is written past the
 * maximum size given.  Records handed in are untrusted: the searches walk
 * at most as many items as the count says, never past the record's own
 * length field, and an item that would run past it ends the walk; the adds
 * refuse a record whose length field is below its header size.
 */

/*
 * Builds a SLEH in pRecord: the header with the current time (the low 32
 * bits of the whole seconds gettimeofday reports), the list's used item
 * bytes if any, the message ID, then the text XML-escaped as a tag-3 item
 * with its terminator.  The list's items come before the text item.
 *   pMsgID    the message ID, checked with RVLOGSUPTValidateMessageID.
 *   pMsgText  the text or NULL, checked with RVLOGSUPTValidateAsciiString.
 *   pList     the items to copy, or NULL; only read.  A list whose count is
 *             0 is ignored.  A list that does not fit (20 + used bytes
 *             above maxSize), or whose counters no list add could have
 *             produced (more than 504 used bytes or 255 items, or items
 *             whose own length fields do not walk through exactly the used
 *             bytes in exactly the count of items), is left out without
 *             error.
 *   pRecord   OUT: the record buffer, at least maxSize bytes.
 *   maxSize   the record's maximum size.
 * Returns STATUS_OK; STATUS_BAD_PARAMETER when pMsgID or pRecord is NULL;
 * the failure of either check; STATUS_BUFFER_TOO_SMALL when maxSize is
 * below 20, the size of the header (after the checks, with nothing
 * written); STATUS_FAILED when the escaper fails; STATUS_BUFFER_TOO_SMALL
 * when the text item does not fit.  After the last two the header, the
 * list's items and the ID are written but no text item: discard the
 * record.  Before them the buffer is untouched.
 */
QX_API int32_t RVLOGSUPTCreateEvent(const char *pMsgID, const char *pMsgText,
                                    const TLVList *pList, void *pRecord,
                                    uint32_t maxSize) QX_NOEXCEPT;

/*
 * Appends an item to a SLEH at the offset its total length gives, then
 * counts it.  The tag is not checked: any byte is stored.
 *   pRecord      the record.
 *   maxSize      the record's maximum size; a new total equal to it fits.
 *   tag          stored as given.
 *   valueLength  bytes of value; counted in the totals even without a value.
 *   pValue       the value, or NULL to leave the value bytes as they are
 *                in the buffer.
 * Returns STATUS_OK; STATUS_NO_MEMORY when pRecord is NULL (answered as a
 * failed allocation, not a bad parameter); STATUS_INVALID_VALUE, with the
 * record unchanged, when its total length is below 20, the size of its
 * header (the item would land on the header's own fields: such a record
 * was not built here and is refused); STATUS_BUFFER_TOO_SMALL, with the
 * record unchanged, when the new total would exceed maxSize or 65535, or
 * when the record already holds 255 items (the count never wraps).
 */
QX_API int32_t RVLOGSUPTAddTLVToSLEH(void *pRecord, uint32_t maxSize, uint8_t tag,
                                     uint16_t valueLength, const void *pValue) QX_NOEXCEPT;

/*
 * RVLOGSUPTAddTLVToSLEH on a PrefixedEvent: the item goes at the offset
 * its length field (at 12, counted from the record's first byte) holds,
 * and the count at 14 is raised.  Arguments, results and the 255-item
 * limit as for RVLOGSUPTAddTLVToSLEH; a length field below 24, the size
 * of this form's header, gives STATUS_INVALID_VALUE.
 */
QX_API int32_t RVLOGSUPTAddEventTLV(void *pPrefixedRecord, uint32_t maxSize, uint8_t tag,
                                    uint16_t valueLength, const void *pValue) QX_NOEXCEPT;

/*
 * Finds the first item of a SLEH with the tag and hands back a copy of its
 * value.  Tag 1 is looked for among the items like any other tag.
 *   pRecord       the record.
 *   tag           1 to 7.
 *   ppValue       OUT: a new block of exactly the value's length; the
 *                 caller releases it with RVLOGSUPTFreeValue.  A value of
 *                 length 0 gives whatever the allocator gives for a size of
 *                 0 (the platform's gives a valid block).
 *   pValueLength  OUT: the value's length.
 * Returns STATUS_OK; STATUS_BAD_PARAMETER when a pointer is NULL;
 * STATUS_INVALID_VALUE for a tag outside 1 to 7; STATUS_TAG_NOT_FOUND when
 * no item within the record's total length has the tag (nothing stored on
 * these three); STATUS_NO_MEMORY when the copy cannot be allocated, with
 * *ppValue NULL and *pValueLength untouched.
 */
QX_API int32_t RVLOGSUPTGetTagValueFromSLEH(const void *pRecord, uint8_t tag,
                                            void **ppValue, uint32_t *pValueLength) QX_NOEXCEPT;

/*
 * RVLOGSUPTGetTagValueFromSLEH on a PrefixedEvent (items from offset 24,
 * bounded by its length field), except for tag 1, which is answered from
 * the header: a copy of the message ID with its terminator, length + 1
 * bytes (5 for a four-character ID).  Only the field's nine bytes are
 * read: a field of nine characters without a terminator comes back as
 * those nine characters and an added terminator, 10 bytes.  Arguments and
 * results as for RVLOGSUPTGetTagValueFromSLEH.
 */
QX_API int32_t RVLOGSUPTGetValueFromTag(const void *pPrefixedRecord, uint8_t tag,
                                        void **ppValue, uint32_t *pValueLength) QX_NOEXCEPT;

/* Releases a value copy from either search; NULL releases nothing. */
QX_API void RVLOGSUPTFreeValue(void *pValue) QX_NOEXCEPT;

/* ------------------------------------------------------------------ */
/* Stand-alone TLV and TLV list                                        */
/* ------------------------------------------------------------------ */

/*
 * Makes a stand-alone TLV: one block of exactly 3 + valueLength bytes
 * holding the tag, the length and a copy of the value.
 *   tag          1 to 7.
 *   valueLength  bytes of value.
 *   pValue       the value; needed even when valueLength is 0.
 *   ppTLV        OUT: the new TLV; the caller releases it with
 *                RVLOGSUPTFreeTLV.
 * Returns STATUS_OK; STATUS_BAD_PARAMETER when pValue or ppTLV is NULL;
 * STATUS_INVALID_VALUE for a tag outside 1 to 7 (*ppTLV untouched on
 * both); STATUS_NO_MEMORY when the allocation fails, with *ppTLV NULL.
 */
QX_API int32_t RVLOGSUPTCreateTLV(uint8_t tag, uint16_t valueLength, const void *pValue,
                                  TLV **ppTLV) QX_NOEXCEPT;

/* Releases a TLV made by RVLOGSUPTCreateTLV; NULL releases nothing. */
QX_API void RVLOGSUPTFreeTLV(TLV *pTLV) QX_NOEXCEPT;

/*
 * Makes an empty TLV list: a 512-byte block with both counters 0.  The
 * item area is not cleared; only its used bytes are ever read.
 *   ppList  OUT: the new list; the caller releases it with
 *           RVLOGSUPTFreeTLVList.
 * Returns STATUS_OK; STATUS_BAD_PARAMETER when ppList is NULL;
 * STATUS_NO_MEMORY when the allocation fails, with *ppList NULL.
 */
QX_API int32_t RVLOGSUPTCreateTLVList(TLVList **ppList) QX_NOEXCEPT;

/*
 * Appends an item to a TLV list.  An item fits when used bytes + 3 +
 * valueLength is at most 504 (a first item of 501 value bytes fills the
 * list exactly).  The list is named last, unlike the record adds.
 *   tag          1 to 7.
 *   valueLength  bytes of value.
 *   pValue       the value; needed, unlike the record adds.
 *   pList        the list, changed only on success.
 * Returns STATUS_OK; STATUS_BAD_PARAMETER when pValue or pList is NULL;
 * STATUS_INVALID_VALUE for a tag outside 1 to 7; STATUS_TLV_LIST_FULL
 * when the item does not fit.
 */
QX_API int32_t RVLOGSUPTAddTLVToList(uint8_t tag, uint16_t valueLength, const void *pValue,
                                     TLVList *pList) QX_NOEXCEPT;

/* Releases a list made by RVLOGSUPTCreateTLVList; NULL releases nothing. */
QX_API void RVLOGSUPTFreeTLVList(TLVList *pList) QX_NOEXCEPT;

/* ------------------------------------------------------------------ */
/* Message-argument buffer                                             */
/* ------------------------------------------------------------------ */

/*
 * Packs message arguments into a MsgArgsBuffer: each argument's stored
 * text with its terminator, back to back in the order given, then one more
 * NUL.  The stored text is the argument XML-escaped; a NULL argument, or
 * one whose escaped form is empty, is stored as a single space, so the
 * buffer ends at its first empty string:
 *
 *   "a" NUL " " NUL "b" "c" NUL NUL     for "a", NULL, "bc" (8 bytes)
 *
 *   ppArgs    argCount pointers to NUL-terminated strings; an entry may be
 *             NULL.  The strings are only read.  The array takes the form
 *             execv takes, so that a C caller's natural char *args[]
 *             passes as it is; a caller holding const char * strings
 *             passes its array with a cast, (char *const *)args in C or
 *             const_cast<char *const *>(args) in C++, which is safe
 *             because nothing is written through it.
 *   argCount  number of entries.
 *   pBuffer   OUT: where the buffer is written.
 *   pSize     IN: the capacity of pBuffer in bytes.  OUT on success: the
 *             bytes used, final NUL included.  An argument is packed only
 *             when capacity remains after it, so the final NUL always fits
 *             ("abc" needs a capacity of 5 and uses 5).
 * Returns STATUS_OK; STATUS_NO_ARGS for argCount 0 or less (nothing read
 * or written); STATUS_BAD_PARAMETER when ppArgs, pBuffer or pSize is NULL;
 * then, for the first argument that fails: STATUS_ARG_TOO_LONG above 255
 * characters before escaping, STATUS_FAILED when the escaper fails,
 * STATUS_NO_MEMORY when the block for a single space cannot be allocated,
 * STATUS_INVALID_VALUE when the escaped text exceeds 255 characters,
 * STATUS_BAD_PARAMETER when it holds a character that is not printable,
 * STATUS_ARGS_BUFFER_TOO_SMALL when it does not fit.  After a failure on
 * an argument, pBuffer holds the arguments before it without the final
 * NUL and *pSize the capacity left after them; neither is meaningful.
 * Each argument's text is held in one block, released before the next
 * argument is looked at and on every failure: at most one block at a time,
 * none after the call.
 */
QX_API int32_t RVLOGSUPTBuildMsgArgsBuffer(char *const ppArgs[], int32_t argCount,
                                           uint8_t *pBuffer, uint32_t *pSize) QX_NOEXCEPT;

QX_EXTERN_C_END

#endif /* QXIPCL_EVENTREC_H */
