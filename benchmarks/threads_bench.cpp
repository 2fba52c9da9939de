// Events per second from 1, 2, 4 and 8 threads submitting at once, on both
// roads of an event, each beside its floor:
//
//  - ThreadsRegistrySubmit: QXIPCLSubmitEvent through the registry's
//    current entry.  Its floors do the same work per event (the 512-byte
//    request, the event-log lookup, the record, the pass-through) with
//    only the two current-entry lookups replaced:
//      ThreadsRegistryFloorContract: each lookup locks pgDPDMDESLLock,
//        reads listCount and the first entry, and unlocks it - the least
//        the registry's contract allows;
//      ThreadsRegistryFloorSharedMutex: each lookup is one lock/unlock pair
//        of one process-wide pthread mutex.
//  - ThreadsBindingSubmit: RVLOGCMNSubmitEvent through the populator
//    binding, which takes no lock.  Its floor, ThreadsBindingFloorMalloc,
//    is malloc and free of the 512-byte request alone.
//
// The data manager answers from a list it never changes and accepts every
// request, so that what the threads share is only what the library and
// the support library make them share.  items_per_second is the events per
// second of all threads together (wall-clock time).
//
//  - ThreadsChurnLookupStall: four threads attach and detach entries of
//    their own while one thread looks up the current entry
//    (QXIPCLSubmitSingle) and times every lookup, for kChurnMillis of wall
//    clock per repetition.  base:1 keeps one registration present all the
//    time, so that no churning call creates or empties the registry;
//    base:0 has none, so that the registry is created and torn down again
//    whenever the churners' registrations come and go to none.  Counters:
//    churn_per_s (attach/detach pairs of all four), lookups_per_s,
//    stall_max_us and stall_p999_us (the longest lookup and the 99.9th
//    percentile, microseconds).
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "accepting_dm.h"
#include "qxipcl.h"
#include "qxsupt.h"

namespace {

constexpr uint32_t kRequestSize = 512;
constexpr uint32_t kRequestHeaderSize = 12;
constexpr uint32_t kSlehLengthOffset = 8;
constexpr const char *kMsgID = "PSU0001";
constexpr const char *kMsgText = "Power supply ok";

// An ObjList of one OID, built once and only read afterwards.
struct OneOIDList {
    unsigned char bytes[qxbench::kEventLogListSize];
};

OneOIDList makeList()
{
    OneOIDList l;
    qxbench::writeEventLogList(l.bytes);
    return l;
}

OneOIDList g_list = makeList();

void freeGeneric(void *) {}

ObjList *listChild(const OID *, uint32_t)
{
    return reinterpret_cast<ObjList *>(g_list.bytes);
}

const DPDMDTable g_table = qxbench::acceptingTable(freeGeneric, listChild);
DPDMDE g_entry = {&g_table};

void attachRegistry(const benchmark::State &) { QXIPCLAttach(&g_entry); }
void detachRegistry(const benchmark::State &) { QXIPCLDetach(&g_entry); }
void bindPopulator(const benchmark::State &) { PopDPDMDAttach(&g_entry); }
void unbindPopulator(const benchmark::State &) { PopDPDMDDetach(); }

// ---- the floors' lookups ---------------------------------------------------

// The current entry as the registry's contract describes its lookup: the
// list's first entry, read under pgDPDMDESLLock.
struct ContractLookup {
    DPDMDE *operator()() const noexcept
    {
        if (pgDPDMDESL == nullptr) {
            return nullptr;
        }
        DPDMDE *pDE = nullptr;
        SMMutexLock(pgDPDMDESLLock, -1);
        const SMSLList *pList = static_cast<const SMSLList *>(pgDPDMDESL);
        if (listCount != 0 && pList->pHead != nullptr) {
            std::memcpy(&pDE, SMSLListEntryData(pList->pHead), sizeof pDE);
        }
        SMMutexUnLock(pgDPDMDESLLock);
        return pDE;
    }
};

pthread_mutex_t g_sharedMutex = PTHREAD_MUTEX_INITIALIZER;

// One lock/unlock pair of one process-wide mutex around a read of the entry.
struct SharedMutexLookup {
    DPDMDE *operator()() const noexcept
    {
        pthread_mutex_lock(&g_sharedMutex);
        DPDMDE *pDE = &g_entry;
        benchmark::DoNotOptimize(pDE);
        pthread_mutex_unlock(&g_sharedMutex);
        return pDE;
    }
};

// A submission's work around its two lookups, step for step: the first
// lookup, the request, the event-log lookup through the entry taken afresh,
// the record, the pass-through through the first entry, the release.
template <typename Lookup>
int32_t floorSubmit(Lookup lookup) noexcept
{
    DPDMDE *pDE = lookup();
    if (pDE == nullptr || pDE->pDPDMDTable == nullptr) {
        return STATUS_FAILED;
    }
    auto *pRequest = static_cast<unsigned char *>(SMAllocMem(kRequestSize));
    if (pRequest == nullptr) {
        return STATUS_NO_MEMORY;
    }
    int32_t rc = STATUS_FAILED;
    DPDMDE *pFresh = lookup();
    if (pFresh != nullptr && pFresh->pDPDMDTable != nullptr) {
        OID parent = MAIN_CHASSIS_OID;
        ObjList *pObjs = pFresh->pDPDMDTable->ListChildOIDByType(&parent, OBJ_TYPE_EVENT_LOG);
        if (pObjs != nullptr) {
            uint32_t count = 0;
            std::memcpy(&count, pObjs, 4);
            if (count != 0) {
                std::memcpy(pRequest, reinterpret_cast<unsigned char *>(pObjs) + 4, 4);
                rc = STATUS_OK;
            }
            pFresh->pDPDMDTable->FreeGeneric(pObjs);
        }
    }
    if (rc == STATUS_OK) {
        const uint32_t code = REQ_CODE_LOG_EVENT;
        const uint32_t zero = 0;
        std::memcpy(pRequest + 4, &code, 4);
        std::memcpy(pRequest + 8, &zero, 4);
        unsigned char *pRecord = pRequest + kRequestHeaderSize;
        rc = RVLOGSUPTCreateEvent(kMsgID, kMsgText, nullptr, pRecord,
                                  kRequestSize - kRequestHeaderSize);
        if (rc == STATUS_OK) {
            uint16_t slehLength = 0;
            std::memcpy(&slehLength, pRecord + kSlehLengthOffset, 2);
            uint32_t rspBytes = 0;
            rc = pDE->pDPDMDTable->PassThruObjByReq(pRequest, kRequestHeaderSize + slehLength,
                                                    nullptr, 0, &rspBytes);
        }
    }
    SMFreeMem(pRequest);
    return rc;
}

// ---- the cases ---------------------------------------------------------------

template <typename Submit>
void runEvents(benchmark::State &state, Submit submit)
{
    int32_t failed = 0;
    for (auto _ : state) {
        const int32_t rc = submit();
        failed |= rc;
        benchmark::DoNotOptimize(rc);
    }
    if (failed != 0) {
        state.SkipWithError("an event was not accepted");
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ThreadsRegistrySubmit(benchmark::State &state)
{
    runEvents(state, [] { return QXIPCLSubmitEvent(kMsgID, kMsgText, nullptr); });
}

void BM_ThreadsRegistryFloorContract(benchmark::State &state)
{
    runEvents(state, [] { return floorSubmit(ContractLookup{}); });
}

void BM_ThreadsRegistryFloorSharedMutex(benchmark::State &state)
{
    runEvents(state, [] { return floorSubmit(SharedMutexLookup{}); });
}

void BM_ThreadsBindingSubmit(benchmark::State &state)
{
    runEvents(state, [] { return RVLOGCMNSubmitEvent(kMsgID, kMsgText, nullptr); });
}

void BM_ThreadsBindingFloorMalloc(benchmark::State &state)
{
    runEvents(state, [] {
        void *p = std::malloc(kRequestSize);
        benchmark::DoNotOptimize(p);
        std::free(p);
        return p != nullptr ? STATUS_OK : STATUS_NO_MEMORY;
    });
}

// ---- churn beside lookups ----------------------------------------------------

constexpr int kChurners = 4;
constexpr int64_t kChurnMillis = 300;

int32_t acceptSubmit(DPDMDE *, void *) { return STATUS_OK; }

DPDMDTable makeChurnTable()
{
    DPDMDTable t = g_table;
    t.DESubmitSingle = acceptSubmit;
    return t;
}
const DPDMDTable g_churnTable = makeChurnTable();
DPDMDE g_baseEntry = {&g_churnTable};
DPDMDE g_churnEntries[kChurners] = {{&g_churnTable}, {&g_churnTable}, {&g_churnTable},
                                    {&g_churnTable}};
int g_churnStop = 0;

int64_t nowNanos()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void churnSetup(const benchmark::State &state)
{
    __atomic_store_n(&g_churnStop, 0, __ATOMIC_RELAXED);
    if (state.range(0) != 0) {
        QXIPCLAttach(&g_baseEntry);
    }
}

void churnTeardown(const benchmark::State &state)
{
    if (state.range(0) != 0) {
        QXIPCLDetach(&g_baseEntry);
    }
}

// Thread 0 looks up and times; threads 1 to 4 churn until it is done.
void BM_ThreadsChurnLookupStall(benchmark::State &state)
{
    const int self = state.thread_index();
    for (auto _ : state) {
        if (self == 0) {
            std::vector<uint32_t> perMicro(100000);  // lookups by whole microseconds, the last open
            int64_t longest = 0, lookups = 0;
            const int64_t start = nowNanos(), until = start + kChurnMillis * 1000000;
            int64_t t0 = start;
            while (t0 < until) {
                benchmark::DoNotOptimize(QXIPCLSubmitSingle(nullptr));
                const int64_t t1 = nowNanos();
                const int64_t took = t1 - t0;
                longest = std::max(longest, took);
                ++perMicro[std::min<size_t>(static_cast<size_t>(took / 1000), perMicro.size() - 1)];
                ++lookups;
                t0 = t1;
            }
            __atomic_store_n(&g_churnStop, 1, __ATOMIC_RELAXED);
            const double seconds = static_cast<double>(t0 - start) / 1e9;
            int64_t seen = 0, p999 = 0;
            for (size_t us = 0; us < perMicro.size(); ++us) {
                seen += perMicro[us];
                if (seen * 1000 >= lookups * 999) {
                    p999 = static_cast<int64_t>(us) + 1;
                    break;
                }
            }
            state.counters["lookups_per_s"] = static_cast<double>(lookups) / seconds;
            state.counters["stall_max_us"] = static_cast<double>(longest) / 1000.0;
            state.counters["stall_p999_us"] = static_cast<double>(p999);
            state.counters["churn_per_s"] = 0;
        } else {
            DPDMDE *pMine = &g_churnEntries[self - 1];
            int64_t pairs = 0;
            const int64_t start = nowNanos();
            while (__atomic_load_n(&g_churnStop, __ATOMIC_RELAXED) == 0) {
                QXIPCLAttach(pMine);
                QXIPCLDetach(pMine);
                ++pairs;
            }
            const double seconds = static_cast<double>(nowNanos() - start) / 1e9;
            state.counters["churn_per_s"] = static_cast<double>(pairs) / seconds;
            state.counters["lookups_per_s"] = 0;
            state.counters["stall_max_us"] = 0;
            state.counters["stall_p999_us"] = 0;
        }
    }
}

void threadCounts(benchmark::internal::Benchmark *b)
{
    b->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();
}

BENCHMARK(BM_ThreadsRegistrySubmit)
    ->Apply(threadCounts)->Setup(attachRegistry)->Teardown(detachRegistry);
BENCHMARK(BM_ThreadsRegistryFloorContract)
    ->Apply(threadCounts)->Setup(attachRegistry)->Teardown(detachRegistry);
BENCHMARK(BM_ThreadsRegistryFloorSharedMutex)->Apply(threadCounts);
BENCHMARK(BM_ThreadsBindingSubmit)
    ->Apply(threadCounts)->Setup(bindPopulator)->Teardown(unbindPopulator);
BENCHMARK(BM_ThreadsBindingFloorMalloc)->Apply(threadCounts);
BENCHMARK(BM_ThreadsChurnLookupStall)
    ->ArgName("base")->Arg(0)->Arg(1)->Threads(1 + kChurners)->Iterations(1)->UseRealTime()
    ->Unit(benchmark::kMillisecond)->Setup(churnSetup)->Teardown(churnTeardown);

}  // namespace
