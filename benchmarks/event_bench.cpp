// Cost of building event records and of a whole submission through the
// registry, against a data manager that accepts every request.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "qxipcl.h"

namespace {

constexpr OID kEventLogOID = 0x40;

void freeGeneric(void *p) { std::free(p); }

// Builds a list of one: the count 1 in bytes 0 to 3 and the OID 0x40 in bytes 4 to 7. The block
// comes from malloc to match the free in freeGeneric.
ObjList *listChild(const OID *, uint32_t)
{
    auto *p = static_cast<unsigned char *>(std::malloc(8));
    uint32_t one = 1;
    OID oid = kEventLogOID;
    std::memcpy(p, &one, 4);
    std::memcpy(p + 4, &oid, 4);
    return reinterpret_cast<ObjList *>(p);
}

int32_t passThru(void *, uint32_t, void *, uint32_t, uint32_t *) { return STATUS_OK; }

// Fills only the three slots set here. The rest stay null.
DPDMDTable makeTable()
{
    DPDMDTable t = {};
    t.FreeGeneric = freeGeneric;
    t.ListChildOIDByType = listChild;
    t.PassThruObjByReq = passThru;
    return t;
}

const DPDMDTable g_table = makeTable();
DPDMDE g_entry = {&g_table};

void BM_CreateEventWithText(benchmark::State &state)
{
    unsigned char record[500];
    for (auto _ : state) {
        // The text contains characters that are special in XML, so the escaping has something to
        // change. The 500 must match the size of record.
        benchmark::DoNotOptimize(
            RVLOGSUPTCreateEvent("TMP0042", "Temperature <high> & rising", nullptr, record, 500));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CreateEventWithText);

void BM_BuildMsgArgsBuffer3(benchmark::State &state)
{
    char cpu[] = "CPU1", low[] = "-5", high[] = "90";
    char *args[] = {cpu, low, high};
    uint8_t buf[512];
    for (auto _ : state) {
        // Reset in every iteration, because the call replaces the capacity with the length it
        // used.
        uint32_t size = sizeof buf;
        benchmark::DoNotOptimize(RVLOGSUPTBuildMsgArgsBuffer(args, 3, buf, &size));
    }
}
BENCHMARK(BM_BuildMsgArgsBuffer3);

void BM_SubmitEvent(benchmark::State &state)
{
    // The entry is attached once for the whole loop, so the time covers submissions only. The
    // detach afterwards keeps the next benchmark from attaching the same entry twice.
    QXIPCLAttach(&g_entry);
    for (auto _ : state) {
        benchmark::DoNotOptimize(QXIPCLSubmitEvent("PSU0001", "Power supply ok", nullptr));
    }
    QXIPCLDetach(&g_entry);
}
BENCHMARK(BM_SubmitEvent);

void BM_SubmitEventPrintfStyle(benchmark::State &state)
{
    QXIPCLAttach(&g_entry);
    for (auto _ : state) {
        // The arguments must fit the format as in printf, hence 90u for %u.
        benchmark::DoNotOptimize(QXIPCLSubmitEventPrintfStyle(
            "TMP0042", "Temperature out of range", nullptr, "%s %d %u", "CPU1", -5, 90u));
    }
    QXIPCLDetach(&g_entry);
}
BENCHMARK(BM_SubmitEventPrintfStyle);

}  // namespace
