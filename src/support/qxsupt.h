/*
 * qxsupt.h - the functions of the platform support library libqxsupt.so.9
 * that libqxipcl uses, with what the library relies on of each.
 *
 * The support library is a separate shared library of the platform; any
 * build of it with this interface and SONAME can stand in.
 */
#ifndef QXSUPT_H
#define QXSUPT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define QXSUPT_NOEXCEPT noexcept
#else
#define QXSUPT_NOEXCEPT
#endif

#if defined(QXSUPT_BUILDING) && defined(__GNUC__)
#define QXSUPT_API __attribute__((visibility("default")))
#else
#define QXSUPT_API
#endif

/*
 * Singly linked list.  The list header's first word points to the first
 * entry (NULL when empty); an entry's first word points to the next entry
 * (NULL at the end) and its data area follows that word.
 */
typedef struct SMSLListEntry {
    struct SMSLListEntry *pNext;
    /* data area follows */
} SMSLListEntry;

typedef struct SMSLList {
    SMSLListEntry *pHead;
    SMSLListEntry *pTail;
} SMSLList;

/* The data area of an entry: directly behind its first word. */
static inline void *SMSLListEntryData(SMSLListEntry *pEntry)
{
    return (void *)(pEntry + 1);
}

/* Memory: a block of at least size bytes (size 0 gives a valid block), or
 * NULL.  SMFreeMem releases blocks from SMAllocMem, SMXGEscapeXMLUTF8Str
 * and SMSLListAlloc; NULL releases nothing. */
QXSUPT_API void *SMAllocMem(uint32_t size) QXSUPT_NOEXCEPT;
QXSUPT_API void SMFreeMem(void *pBlock) QXSUPT_NOEXCEPT;

/* Lists.  SMSLListAlloc gives an empty list (release with SMFreeMem) or
 * NULL; SMSLListEntryAlloc an entry with a data area of dataSize bytes, or
 * NULL.  SMSLListDeleteEntry unlinks the entry (pPrev is the entry before
 * it, NULL for the first) and releases it. */
QXSUPT_API SMSLList *SMSLListAlloc(void) QXSUPT_NOEXCEPT;
QXSUPT_API SMSLListEntry *SMSLListEntryAlloc(uint32_t dataSize) QXSUPT_NOEXCEPT;
QXSUPT_API void SMSLListInsertEntryAtTail(SMSLList *pList, SMSLListEntry *pEntry) QXSUPT_NOEXCEPT;
QXSUPT_API void SMSLListDeleteEntry(SMSLList *pList, SMSLListEntry *pPrev,
                                    SMSLListEntry *pEntry) QXSUPT_NOEXCEPT;

/* Mutexes.  SMMutexCreate(0) gives a handle or NULL; SMMutexLock with a
 * timeout of -1 waits without limit.  Lock, unlock and destroy return 0 on
 * success. */
QXSUPT_API void *SMMutexCreate(uint32_t attributes) QXSUPT_NOEXCEPT;
QXSUPT_API int32_t SMMutexLock(void *hMutex, int32_t timeoutMs) QXSUPT_NOEXCEPT;
QXSUPT_API int32_t SMMutexUnLock(void *hMutex) QXSUPT_NOEXCEPT;
QXSUPT_API int32_t SMMutexDestroy(void *hMutex) QXSUPT_NOEXCEPT;

/* XML escaping.  *pSize holds the text's length + 1 on entry.  Mode 1
 * escapes & < > " ' as &amp; &lt; &gt; &quot; &apos;; mode 0 copies.
 * Returns a new NUL-terminated copy (release with SMFreeMem) and stores its
 * length without terminator in *pSize, or NULL (pSize untouched). */
QXSUPT_API char *SMXGEscapeXMLUTF8Str(const char *pStr, uint32_t *pSize,
                                      uint32_t mode) QXSUPT_NOEXCEPT;

/* UTF-8 to UCS-2 in host byte order, terminator included.  *pDestSize holds
 * the free bytes at pDest on entry and the bytes written on success.
 * Returns 0, 0x10 when the destination is too small, 0x10F when the source
 * is not valid UTF-8 or holds a character outside the basic multilingual
 * plane; on failure *pDestSize is unchanged. */
QXSUPT_API int32_t SMUTF8StrToUCS2Str(uint16_t *pDest, uint32_t *pDestSize,
                                      const char *pSrc) QXSUPT_NOEXCEPT;

/* String table.  Writes the UCS-2 string stored under strID in the table
 * that *pLookupValue selects (0: the built-in table) to pDest, as
 * SMUTF8StrToUCS2Str does, and returns the bytes written (above 1); returns
 * 0 when there is no such string or it does not fit. */
QXSUPT_API uint32_t SMGetUCS2StrFromID(uint32_t strID, uint32_t *pLookupValue,
                                       uint16_t *pDest, uint32_t *pDestSize) QXSUPT_NOEXCEPT;

/* ASCII letters of a NUL-terminated text upper-cased in place; returns it. */
QXSUPT_API char *SMUTF8StrUpperCase(char *pStr) QXSUPT_NOEXCEPT;

/* Library loading over dlopen: flags bit 0 set makes the library's symbols
 * global.  Returns a handle or NULL; SMLibUnLoad releases a handle. */
QXSUPT_API void *SMLibLoad(const char *pLibPath, uint32_t flags) QXSUPT_NOEXCEPT;
QXSUPT_API void SMLibUnLoad(void *hLib) QXSUPT_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* QXSUPT_H */
