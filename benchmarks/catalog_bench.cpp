// Cost of a catalog helper against the submission it wraps, on both roads,
// with the same message and arguments, against a data manager that
// accepts every request.  A helper should cost no more than its road.
#include <benchmark/benchmark.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "accepting_dm.h"
#include "qxbench_catalog.h"

namespace {

const DPDMDTable g_table = qxbench::acceptingTable(qxbench::takeBack, qxbench::eventLogList);
DPDMDE g_entry = {&g_table};

void BM_AgentPrintfStyle_TMP0042(benchmark::State &state)
{
    QXIPCLAttach(&g_entry);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            QXIPCLSubmitEventPrintfStyle("TMP0042", nullptr, nullptr, "%s%d%d", "CPU1", -5, 90));
    }
    QXIPCLDetach(&g_entry);
}
BENCHMARK(BM_AgentPrintfStyle_TMP0042);

void BM_AgentHelper_TMP0042(benchmark::State &state)
{
    QXIPCLAttach(&g_entry);
    for (auto _ : state) {
        benchmark::DoNotOptimize(qxbench_agent_TMP0042("CPU1", -5, 90));
    }
    QXIPCLDetach(&g_entry);
}
BENCHMARK(BM_AgentHelper_TMP0042);

// The populator's road written out by hand: the numbers as text, the
// message-argument buffer, a list holding it, the submission.
int32_t populatorByHand(const char *probe, int32_t reading, int32_t limit)
{
    char t2[12];
    char t3[12];
    std::snprintf(t2, sizeof t2, "%" PRId32, reading);
    std::snprintf(t3, sizeof t3, "%" PRId32, limit);
    const char *args[] = {probe, t2, t3};
    uint8_t buf[512];
    uint32_t size = sizeof buf;
    int32_t s = RVLOGSUPTBuildMsgArgsBuffer(const_cast<char *const *>(args), 3, buf, &size);
    if (s != STATUS_OK) {
        return s;
    }
    TLVList *list = nullptr;
    if ((s = RVLOGSUPTCreateTLVList(&list)) != STATUS_OK) {
        return s;
    }
    s = RVLOGSUPTAddTLVToList(QX_TAG_MSG_ARGS, static_cast<uint16_t>(size), buf, list);
    if (s == STATUS_OK) {
        s = RVLOGCMNSubmitEvent("TMP0042", nullptr, list);
    }
    RVLOGSUPTFreeTLVList(list);
    return s;
}

void BM_PopulatorByHand_TMP0042(benchmark::State &state)
{
    PopDPDMDAttach(&g_entry);
    for (auto _ : state) {
        benchmark::DoNotOptimize(populatorByHand("CPU1", -5, 90));
    }
    PopDPDMDDetach();
}
BENCHMARK(BM_PopulatorByHand_TMP0042);

void BM_PopulatorHelper_TMP0042(benchmark::State &state)
{
    PopDPDMDAttach(&g_entry);
    for (auto _ : state) {
        benchmark::DoNotOptimize(qxbench_populator_TMP0042("CPU1", -5, 90));
    }
    PopDPDMDDetach();
}
BENCHMARK(BM_PopulatorHelper_TMP0042);

}  // namespace
