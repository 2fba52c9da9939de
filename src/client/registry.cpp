// registry.cpp - the process-wide registry of dispatch entries.
//
// The registry is the three exported globals: the support library's list
// of registrations (each entry's data area holds one DPDMDE pointer), the
// support library mutex pgDPDMDESLLock that guards the list and listCount,
// and the count.  The first attach creates list and mutex; the detach that
// empties the list releases both.
//
// Two locks, always taken in this order, and neither held while the data
// manager runs:
//  - g_lifeGate (life_gate.h), a reader-writer gate that lives as long as
//    the process, guards the existence of list and mutex: pgDPDMDESL and
//    pgDPDMDESLLock change only while it is held exclusively.  A lookup,
//    and an attach that finds the registry present, hold it shared, which
//    writes only to a counter of the calling thread's own, so lookups
//    never wait for or slow down one another.  An attach that creates the
//    registry and every detach (any detach may be the one that empties
//    the list, which is known only under pgDPDMDESLLock) hold it
//    exclusively.  It is what makes the creation and the teardown safe
//    against every other registry operation: without it two first
//    attaches would each create a list, and a lookup could lock the mutex
//    that an emptying detach is destroying.
//  - pgDPDMDESLLock guards the list and listCount, as the globals'
//    contract says.  Every registry operation and every lookup that finds
//    the registry present locks it exactly once.
#include "bytes.h"
#include "qxipcl_client.h"
#include "life_gate.h"
#include "qxsupt.h"
#include "registry.h"

extern "C" {
QX_API void *pgDPDMDESL = nullptr;
QX_API void *pgDPDMDESLLock = nullptr;
QX_API int32_t listCount = 0;
}

namespace {

using qx::client::ExclusiveLife;
using qx::client::SharedLife;

constinit qx::client::LifeGate g_lifeGate;

// pgDPDMDESL is also read with no lock held, by the null test each
// operation begins with, so it is always read and written atomically.
// Under g_lifeGate, held either way, it cannot change.
SMSLList *registryList() noexcept
{
    return static_cast<SMSLList *>(__atomic_load_n(&pgDPDMDESL, __ATOMIC_ACQUIRE));
}

void publishList_exclusive(SMSLList *pList) noexcept
{
    __atomic_store_n(&pgDPDMDESL, static_cast<void *>(pList), __ATOMIC_RELEASE);
}

DPDMDE *storedEntry(SMSLListEntry *pEntry) noexcept
{
    return qx::load<DPDMDE *>(SMSLListEntryData(pEntry));
}

// Absent -> Present, or nothing changed when list or mutex is not
// available.
bool createRegistry_exclusive() noexcept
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
    publishList_exclusive(pList);
    return true;
}

// Registers pDPDMDE in the present registry: one new entry at the tail.
// g_lifeGate is held, either way.
uint32_t insertEntry_guarded(SMSLList *pList, DPDMDE *pDPDMDE) noexcept
{
    // The data area holds a pointer: its size is the host's pointer size,
    // 4 bytes on the target.
    SMSLListEntry *pEntry = SMSLListEntryAlloc(sizeof(DPDMDE *));
    if (pEntry == nullptr) {
        return 0;  // a registry created just now stays, empty
    }
    qx::store<DPDMDE *>(SMSLListEntryData(pEntry), pDPDMDE);
    SMMutexLock(pgDPDMDESLLock, -1);
    SMSLListInsertEntryAtTail(pList, pEntry);
    ++listCount;
    SMMutexUnLock(pgDPDMDESLLock);
    return 1;
}

}  // namespace

extern "C" {

uint32_t QXIPCLAttach(DPDMDE *pDPDMDE) noexcept
{
    if (pDPDMDE == nullptr) {
        return 1;
    }
    if (registryList() != nullptr) {
        SharedLife shared(g_lifeGate);
        if (SMSLList *pList = registryList(); pList != nullptr) {
            return insertEntry_guarded(pList, pDPDMDE);
        }
        // torn down since the test above: create it anew
    }
    ExclusiveLife exclusive(g_lifeGate);
    if (registryList() == nullptr && !createRegistry_exclusive()) {
        return 0;
    }
    return insertEntry_guarded(registryList(), pDPDMDE);
}

uint32_t QXIPCLDetach(DPDMDE *pDPDMDE) noexcept
{
    if (registryList() == nullptr) {
        return 1;
    }
    ExclusiveLife exclusive(g_lifeGate);
    SMSLList *pList = registryList();
    if (pList == nullptr) {
        return 1;  // torn down since the test above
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
    if (listCount == 0) {
        SMFreeMem(pList);
        publishList_exclusive(nullptr);
    }
    SMMutexUnLock(hLock);
    if (registryList() == nullptr) {
        SMMutexDestroy(hLock);
        pgDPDMDESLLock = nullptr;
    }
    return 1;
}

DPDMDE *QXIPCLGetCurrentDPDMDE(void) noexcept
{
    // No registry: answered without taking any lock.
    if (registryList() == nullptr) {
        return nullptr;
    }
    SharedLife shared(g_lifeGate);
    SMSLList *pList = registryList();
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
