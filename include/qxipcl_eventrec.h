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

/* ---- Field validation ---- */
QX_API int32_t RVLOGSUPTValidateAgentID(uint32_t agentID) QX_NOEXCEPT;
QX_API int32_t RVLOGSUPTValidateSeverity(uint32_t severity) QX_NOEXCEPT;
QX_API int32_t RVLOGSUPTValidateCategory(uint32_t category) QX_NOEXCEPT;
QX_API int32_t RVLOGSUPTValidateTagValue(uint32_t tag) QX_NOEXCEPT;
QX_API int32_t RVLOGSUPTValidateAsciiString(const char *pStr) QX_NOEXCEPT;
QX_API int32_t RVLOGSUPTValidateMessage(const char *pMsg) QX_NOEXCEPT;
QX_API int32_t RVLOGSUPTValidateMessagePrefix(const char *pPrefix) QX_NOEXCEPT;
QX_API int32_t RVLOGSUPTValidateMessageID(const char *pMsgID) QX_NOEXCEPT;
QX_API int32_t RVLOGSUPTStrlen(const char *pStr, int32_t bound) QX_NOEXCEPT;

/* ---- Records ---- */
QX_API int32_t RVLOGSUPTCreateEvent(const char *pMsgID, const char *pMsgText,
                                    const TLVList *pList, void *pRecord,
                                    uint32_t maxSize) QX_NOEXCEPT;
QX_API int32_t RVLOGSUPTAddTLVToSLEH(void *pRecord, uint32_t maxSize, uint8_t tag,
                                     uint16_t valueLength, const void *pValue) QX_NOEXCEPT;
QX_API int32_t RVLOGSUPTAddEventTLV(void *pPrefixedRecord, uint32_t maxSize, uint8_t tag,
                                    uint16_t valueLength, const void *pValue) QX_NOEXCEPT;
QX_API int32_t RVLOGSUPTGetTagValueFromSLEH(const void *pRecord, uint8_t tag,
                                            void **ppValue, uint32_t *pValueLength) QX_NOEXCEPT;
QX_API int32_t RVLOGSUPTGetValueFromTag(const void *pPrefixedRecord, uint8_t tag,
                                        void **ppValue, uint32_t *pValueLength) QX_NOEXCEPT;
QX_API void RVLOGSUPTFreeValue(void *pValue) QX_NOEXCEPT;

/* ---- Stand-alone TLV and TLV list ---- */
QX_API int32_t RVLOGSUPTCreateTLV(uint8_t tag, uint16_t valueLength, const void *pValue,
                                  TLV **ppTLV) QX_NOEXCEPT;
QX_API void RVLOGSUPTFreeTLV(TLV *pTLV) QX_NOEXCEPT;
QX_API int32_t RVLOGSUPTCreateTLVList(TLVList **ppList) QX_NOEXCEPT;
QX_API int32_t RVLOGSUPTAddTLVToList(uint8_t tag, uint16_t valueLength, const void *pValue,
                                     TLVList *pList) QX_NOEXCEPT;
QX_API void RVLOGSUPTFreeTLVList(TLVList *pList) QX_NOEXCEPT;

/* ---- Message-argument buffer ---- */
QX_API int32_t RVLOGSUPTBuildMsgArgsBuffer(const char *const *ppArgs, int32_t argCount,
                                           uint8_t *pBuffer, uint32_t *pSize) QX_NOEXCEPT;

QX_EXTERN_C_END

#endif /* QXIPCL_EVENTREC_H */
