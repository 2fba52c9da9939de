/*
 * lists.cpp - singly linked lists of the support library stand-in: the
 * list header and each entry are checked blocks (blocks.h).
 */
#include <string.h>

#include "blocks.h"
#include "qxsupt.h"
#include "test_hooks.h"

using namespace qxsupt;

extern "C" {

SMSLList *SMSLListAlloc(void) noexcept
{
    if (callFails(QXSUPT_FN_LIST_ALLOC)) {
        return nullptr;
    }
    SMSLList *list = static_cast<SMSLList *>(blockAlloc(sizeof(SMSLList)));
    if (list != nullptr) {
        list->pHead = nullptr;
        list->pTail = nullptr;
    }
    return list;
}

SMSLListEntry *SMSLListEntryAlloc(uint32_t dataSize) noexcept
{
    if (callFails(QXSUPT_FN_LIST_ENTRY_ALLOC, dataSize)) {
        return nullptr;
    }
    if (dataSize > kMaxBlockSize - (uint32_t)sizeof(SMSLListEntry)) {
        return nullptr;
    }
    SMSLListEntry *e =
        static_cast<SMSLListEntry *>(blockAlloc((uint32_t)sizeof(SMSLListEntry) + dataSize));
    if (e != nullptr) {
        e->pNext = nullptr;
        memset(SMSLListEntryData(e), 0, dataSize);
    }
    return e;
}

void SMSLListInsertEntryAtTail(SMSLList *pList, SMSLListEntry *pEntry) noexcept
{
    (void)callFails(QXSUPT_FN_LIST_INSERT);
    if (pList == nullptr || pEntry == nullptr) {
        return;
    }
    pEntry->pNext = nullptr;
    if (pList->pHead == nullptr) {
        pList->pHead = pEntry;
    } else {
        pList->pTail->pNext = pEntry;
    }
    pList->pTail = pEntry;
}

void SMSLListDeleteEntry(SMSLList *pList, SMSLListEntry *pPrev, SMSLListEntry *pEntry) noexcept
{
    (void)callFails(QXSUPT_FN_LIST_DELETE);
    if (pList == nullptr || pEntry == nullptr) {
        return;
    }
    SMSLListEntry *next = pEntry->pNext;
    if (pPrev == nullptr) {
        if (pList->pHead != pEntry) {
            die("list entry is not the first:", pEntry);
        }
        pList->pHead = next;
    } else {
        if (pPrev->pNext != pEntry) {
            die("list entry does not follow the one given:", pEntry);
        }
        pPrev->pNext = next;
    }
    if (pList->pTail == pEntry) {
        pList->pTail = pPrev;
    }
    blockFree(pEntry);
}

}  // extern "C"
