// registry.cpp - the process-wide registry of dispatch entries.
//
// The registry is the three exported globals: the support library's list
// of registrations (each entry's data area holds one DPDMDE pointer), the
// support library mutex that guards the list and listCount, and the count.
// The first attach creates list and mutex; the detach that empties the list
// releases both.
//
// Two locks, always taken in this order:
//  - g_lifeLock, a mutex that lives as long as the process, is held by
//    every registry operation from start to end.  It is what makes the
//    creation by a first attach and the teardown by an emptying detach safe
//    against every other registry operation: without it two first attaches
//    would each create a list, and a lookup could lock the mutex that an
//    emptying detach is destroying.
//  - pgDPDMDESLLock guards the list and listCount inside that, as the
//    globals' contract says, for anyone else who honours it.
// Only support library calls run under them; the data manager is never
// called with either lock held.
#include <pthread.h>

#include "bytes.h"
#include "qxipcl_client.h"
#include "qxsupt.h"
#include "registry.h"

extern "C" {
QX_API void *pgDPDMDESL = nullptr;
QX_API void *pgDPDMDESLLock = nullptr;
QX_API int32_t listCount = 0;
}

namespace {

// A plain static mutex: no constructor, nothing run at load or exit.
pthread_mutex_t g_lifeLock = PTHREAD_MUTEX_INITIALIZER;

class LifeGuard {
public:
    LifeGuard() noexcept { pthread_mutex_lock(&g_lifeLock); }
    ~LifeGuard() { pthread_mutex_unlock(&g_lifeLock); }
    LifeGuard(const LifeGuard &) = delete;
    LifeGuard &operator=(const LifeGuard &) = delete;
};

// pgDPDMDESL is also read without g_lifeLock, by the lookup's first test,
// so it is always written with an atomic store.
void publishList_locked(SMSLList *pList) noexcept
{
    __atomic_store_n(&pgDPDMDESL, static_cast<void *>(pList), __ATOMIC_RELEASE);
}

SMSLList *list_locked() noexcept
{
    return static_cast<SMSLList *>(pgDPDMDESL);
}

DPDMDE *storedEntry(SMSLListEntry *pEntry) noexcept
{
    return qx::load<DPDMDE *>(SMSLListEntryData(pEntry));
}

// Absent -> Present, or nothing changed when list or mutex is not
// available.
bool createRegistry_locked() noexcept
{
    SMSLList *pList = SMSLListAlloc();
    if (pList == nullptr) {
        return false;
    }
    void *hLock = SMMutexCreate(0);
    if (hLock == nullptr) {
        SMFreeMem(pList);
        return false;
    }
    pgDPDMDESLLock = hLock;
    publishList_locked(pList);
    return true;
}

}  // namespace

extern "C" {

uint32_t QXIPCLAttach(DPDMDE *pDPDMDE) noexcept
{
    if (pDPDMDE == nullptr) {
        return 1;
    }
    LifeGuard guard;
    if (list_locked() == nullptr && !createRegistry_locked()) {
        return 0;
    }
    // The data area holds a pointer: its size is the host's pointer size,
    // 4 bytes on the target.
    SMSLListEntry *pEntry = SMSLListEntryAlloc(sizeof(DPDMDE *));
    if (pEntry == nullptr) {
        return 0;  // a registry created just now stays, empty
    }
    qx::store<DPDMDE *>(SMSLListEntryData(pEntry), pDPDMDE);
    SMMutexLock(pgDPDMDESLLock, -1);
    SMSLListInsertEntryAtTail(list_locked(), pEntry);
    ++listCount;
    SMMutexUnLock(pgDPDMDESLLock);
    return 1;
}

uint32_t QXIPCLDetach(DPDMDE *pDPDMDE) noexcept
{
    LifeGuard guard;
    SMSLList *pList = list_locked();
    if (pList == nullptr) {
        return 1;
    }
    void *hLock = pgDPDMDESLLock;
    SMMutexLock(hLock, -1);
    SMSLListEntry *pPrev = nullptr;
    for (SMSLListEntry *pEntry = pList->pHead; pEntry != nullptr; pEntry = pEntry->pNext) {
        if (storedEntry(pEntry) == pDPDMDE) {
            SMSLListDeleteEntry(pList, pPrev, pEntry);  // releases the entry
            --listCount;
            break;
        }
        pPrev = pEntry;
    }
    // Also a present registry that was already empty is torn down here.
    const bool emptied = listCount == 0;
    if (emptied) {
        SMFreeMem(pList);
        publishList_locked(nullptr);
    }
    SMMutexUnLock(hLock);
    if (emptied) {
        SMMutexDestroy(hLock);
        pgDPDMDESLLock = nullptr;
    }
    return 1;
}

DPDMDE *QXIPCLGetCurrentDPDMDE(void) noexcept
{
    // No registry: answered without taking any lock.
    if (__atomic_load_n(&pgDPDMDESL, __ATOMIC_ACQUIRE) == nullptr) {
        return nullptr;
    }
    LifeGuard guard;
    SMSLList *pList = list_locked();
    if (pList == nullptr) {
        return nullptr;  // torn down since the test above
    }
    DPDMDE *pCurrent = nullptr;
    SMMutexLock(pgDPDMDESLLock, -1);
    if (listCount != 0 && pList->pHead != nullptr) {
        pCurrent = storedEntry(pList->pHead);
    }
    SMMutexUnLock(pgDPDMDESLLock);
    return pCurrent;
}

}  // extern "C"
