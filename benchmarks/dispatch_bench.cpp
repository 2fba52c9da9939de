// Cost of a PopDPDMD* wrapper call against calling the table slot
// directly, through a data manager whose operations do nothing.
#include <benchmark/benchmark.h>

#include "qxipcl.h"

namespace {

int32_t refreshSingle(DPDMDE *, const DataObjHeader *) { return 0; }
// Returns null without allocating, so BM_WrapperPlain has nothing to free and its time holds no
// malloc.
ObjList *listChild(const OID *, uint32_t) { return nullptr; }

DPDMDTable makeTable()
{
    DPDMDTable t = {};
    t.DataObjRefreshSingle = refreshSingle;
    t.ListChildOIDByType = listChild;
    return t;
}

const DPDMDTable g_table = makeTable();
DPDMDE g_entry = {&g_table};

void BM_DirectSlotCall(benchmark::State &state)
{
    DataObjHeader obj = {};
    // The pointer is volatile, so every iteration reloads it and the compiler cannot inline
    // refreshSingle in place of the indirect call.
    const DPDMDTable *volatile table = &g_table;
    for (auto _ : state) {
        benchmark::DoNotOptimize(table->DataObjRefreshSingle(&g_entry, &obj));
    }
}
BENCHMARK(BM_DirectSlotCall);

void BM_WrapperEntryFirst(benchmark::State &state)
{
    // Attaching and detaching stay outside the loop and are not timed. The detach also leaves
    // nothing bound for BM_WrapperUnbound.
    PopDPDMDAttach(&g_entry);
    DataObjHeader obj = {};
    for (auto _ : state) {
        benchmark::DoNotOptimize(PopDPDMDDataObjRefreshSingle(&obj));
    }
    PopDPDMDDetach();
}
BENCHMARK(BM_WrapperEntryFirst);

void BM_WrapperPlain(benchmark::State &state)
{
    PopDPDMDAttach(&g_entry);
    OID parent = MAIN_CHASSIS_OID;
    for (auto _ : state) {
        benchmark::DoNotOptimize(PopDPDMDListChildOIDByType(&parent, OBJ_TYPE_EVENT_LOG));
    }
    PopDPDMDDetach();
}
BENCHMARK(BM_WrapperPlain);

// Attaches nothing itself, so it depends on the benchmarks that ran before it having detached.
void BM_WrapperUnbound(benchmark::State &state)
{
    DataObjHeader obj = {};
    for (auto _ : state) {
        benchmark::DoNotOptimize(PopDPDMDDataObjRefreshSingle(&obj));
    }
}
BENCHMARK(BM_WrapperUnbound);

}  // namespace
