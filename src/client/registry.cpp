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
//    pgDPDMDESLLock change only while it is held exclusively.  Lookups,
//    attaches that find the registry present and detaches that leave it
//    non-empty hold it shared, which writes only to a counter of the
//    calling thread's stripe; only the attach that creates the registry
//    and the detach that empties it hold it exclusively.  It is what makes
//    the creation and the teardown safe against every other registry
//    operation: without it two first attaches would each create a list,
//    and a lookup could lock the mutex that an emptying detach is
//    destroying.
//  - pgDPDMDESLLock guards the list and listCount, as the globals'
//    contract says.  Every registry operation and every lookup that finds
//    the registry present locks it, so lookups in many threads still wait
//    for one another there, each for as long as another holds it to read
//    the first entry.  Each operation locks it once, except a detach that
//    finds, under the lock, that it would empty a list it expected to stay
//    non-empty (another detach came first): it gives the lock and the gate
//    back and starts again exclusively.
//
// Which detach empties the list is known only under pgDPDMDESLLock; a
// detach chooses its side from listCount read before: at most one
// registration left, exclusive; more, shared.  listCount is written only
// under pgDPDMDESLLock, and always atomically, so that this early read is
// a plain atomic load.
//
// fork(): the first exclusive holder registers the gate's handlers with
// pthread_atfork (once per process), so that a fork while other threads
// are inside a registry call leaves the child a registry it can use.  The
// handlers wait for the calls in progress to end and keep new ones out
// until the fork is done.  (Should the C library have no memory for the
// handlers, the registry works on without them.)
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
// Under g_lifeGate, held either way, it cannot change, and the gate orders
// its reads after its last change.  The store is a release for readers
// outside the library.
SMSLList *registryList() noexcept
{
    return static_cast<SMSLList *>(__atomic_load_n(&pgDPDMDESL, __ATOMIC_RELAXED));
}

void publishList_exclusive(SMSLList *pList) noexcept
{
    __atomic_store_n(&pgDPDMDESL, static_cast<void *>(pList), __ATOMIC_RELEASE);
}

DPDMDE *storedEntry(SMSLListEntry *pEntry) noexcept
{
    return qx::load<DPDMDE *>(SMSLListEntryData(pEntry));
}

// listCount: read here before pgDPDMDESLLock is taken, so written
// atomically (always under the lock).
int32_t registrations() noexcept { return __atomic_load_n(&listCount, __ATOMIC_RELAXED); }
void setRegistrations_locked(int32_t n) noexcept
{
    __atomic_store_n(&listCount, n, __ATOMIC_RELAXED);
}

void forkPrepare() noexcept { g_lifeGate.forkPrepare(); }
void forkParent() noexcept { g_lifeGate.forkParent(); }
void forkChild() noexcept { g_lifeGate.forkChild(); }

pthread_once_t g_forkHandlersOnce = PTHREAD_ONCE_INIT;

// Before the first exclusive hold: no thread can be inside the gate before
// the registry exists, so the handlers are in place before anybody is.
void watchForks() noexcept
{
    pthread_once(&g_forkHandlersOnce,
                 [] { (void)pthread_atfork(forkPrepare, forkParent, forkChild); });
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
    setRegistrations_locked(listCount + 1);
    SMMutexUnLock(pgDPDMDESLLock);
    return 1;
}

// The earliest entry holding pDPDMDE, and the one before it (NULL for the
// first); NULL when there is none.  pgDPDMDESLLock is held.
SMSLListEntry *findEntry_locked(SMSLList *pList, DPDMDE *pDPDMDE, SMSLListEntry **ppPrev) noexcept
{
    SMSLListEntry *pPrev = nullptr;
    for (SMSLListEntry *pEntry = pList->pHead; pEntry != nullptr; pEntry = pEntry->pNext) {
        if (storedEntry(pEntry) == pDPDMDE) {
            *ppPrev = pPrev;
            return pEntry;
        }
        pPrev = pEntry;
    }
    return nullptr;
}

enum class SharedDetach { Done, WouldEmpty };

// A detach that leaves the registry present, under the shared side; a
// detach that would empty it changes nothing and says so.
SharedDetach detachShared(DPDMDE *pDPDMDE) noexcept
{
    SharedLife shared(g_lifeGate);
    SMSLList *pList = registryList();
    if (pList == nullptr) {
        return SharedDetach::Done;  // torn down since the test above
    }
    SMMutexLock(pgDPDMDESLLock, -1);
    SMSLListEntry *pPrev = nullptr;
    SMSLListEntry *pEntry = findEntry_locked(pList, pDPDMDE, &pPrev);
    const int32_t left = listCount - (pEntry != nullptr ? 1 : 0);
    if (left > 0) {
        if (pEntry != nullptr) {
            SMSLListDeleteEntry(pList, pPrev, pEntry);  // releases the entry
            setRegistrations_locked(left);
        }
    }
    SMMutexUnLock(pgDPDMDESLLock);
    return left > 0 ? SharedDetach::Done : SharedDetach::WouldEmpty;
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
    watchForks();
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
    if (registrations() > 1 && detachShared(pDPDMDE) == SharedDetach::Done) {
        return 1;
    }
    // This detach may empty the list: exclusively, and from the start,
    // since the registry may have changed meanwhile.
    watchForks();
    ExclusiveLife exclusive(g_lifeGate);
    SMSLList *pList = registryList();
    if (pList == nullptr) {
        return 1;  // torn down since the test above
    }
    void *hLock = pgDPDMDESLLock;
    SMMutexLock(hLock, -1);
    SMSLListEntry *pPrev = nullptr;
    if (SMSLListEntry *pEntry = findEntry_locked(pList, pDPDMDE, &pPrev); pEntry != nullptr) {
        SMSLListDeleteEntry(pList, pPrev, pEntry);  // releases the entry
        setRegistrations_locked(listCount - 1);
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
