// The catalog tools' cost per message, from 1,000 to 210,000 messages (the
// 54 MB catalog), beside a floor: parsing the same document into
// nlohmann-json's default value type (std::map objects), which does the
// reading every case needs and nothing of the checking.  The cost per
// message ("per_message", seconds) of a linear reader stays flat as the
// catalog grows.
//   Check/N        qx::kit::catalog::parse: read and check (qxipcl-catalog check)
//   Redfish/N      the registry document written from the checked catalog
//   SetAdd/N       qxcat_add_document into an empty set (qxipcl-dump --catalog)
//   Floor/JsonParse/N
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "catalog_reader.h"
#include "generate.h"
#include "qxcatalog.h"

namespace {

// A catalog of n messages of about 257 bytes each, as a user's large one
// is laid out: one message a line.
std::string makeCatalog(int n)
{
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string doc = "{\n  \"RegistryPrefix\": \"QxBig\",\n  \"RegistryVersion\": \"1.0.0\",\n"
                      "  \"OwningEntity\": \"bench\",\n  \"Messages\": {\n";
    char line[512];
    for (int i = 0; i < n; ++i) {
        const int q = i / 10000;
        std::snprintf(line, sizeof line,
                      "    \"%c%c%cF%04d\": {\"Description\": \"A fan runs slow in slot %d.\", "
                      "\"Message\": \"Fan %%1 runs at %%2 RPM, below its limit of %%3 RPM.\", "
                      "\"Severity\": \"Warning\", \"NumberOfArgs\": 3, \"ParamTypes\": "
                      "[\"string\", \"number\", \"number\"], \"Resolution\": \"Check the fan, "
                      "replace it.\"}%s\n",
                      kLetters[q / 676 % 26], kLetters[q / 26 % 26], kLetters[q % 26], i % 10000,
                      i, i + 1 < n ? "," : "");
        doc += line;
    }
    doc += "  }\n}\n";
    return doc;
}

const std::string &catalogOf(int n)
{
    static int made = -1;
    static std::string doc;
    if (made != n) {
        doc = makeCatalog(n);
        made = n;
    }
    return doc;
}

void perMessage(benchmark::State &state, const std::string &doc)
{
    const double n = static_cast<double>(state.range(0));
    state.counters["per_message"] =
        benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate |
                                  benchmark::Counter::kInvert);
    state.counters["MB"] = static_cast<double>(doc.size()) / 1e6;
}

void BM_Check(benchmark::State &state)
{
    const std::string &doc = catalogOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        qx::kit::catalog::Result r = qx::kit::catalog::parse(doc);
        if (!r.ok() || r.catalog.messages.size() != static_cast<std::size_t>(state.range(0))) {
            state.SkipWithError("the catalog did not read back whole");
        }
        benchmark::DoNotOptimize(r);
    }
    perMessage(state, doc);
}

void BM_Redfish(benchmark::State &state)
{
    const std::string &doc = catalogOf(static_cast<int>(state.range(0)));
    const qx::kit::catalog::Result r = qx::kit::catalog::parse(doc);
    std::string error;
    for (auto _ : state) {
        std::string out = qx::kit::catalog::redfish(r.catalog, error);
        benchmark::DoNotOptimize(out);
    }
    perMessage(state, doc);
}

void BM_SetAdd(benchmark::State &state)
{
    const std::string &doc = catalogOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        qxcat_catalog *set = qxcat_new();
        if (qxcat_add_document(set, doc.data(), doc.size(), nullptr, 0) != QXCAT_OK) {
            state.SkipWithError("the catalog was refused");
        }
        qxcat_free(set);
    }
    perMessage(state, doc);
}

void BM_FloorJsonParse(benchmark::State &state)
{
    const std::string &doc = catalogOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        nlohmann::json j = nlohmann::json::parse(doc);
        benchmark::DoNotOptimize(j);
    }
    perMessage(state, doc);
}

// Sizes in one order for every case, so that each document is made once.
void sizes(benchmark::internal::Benchmark *b)
{
    for (int n : {1000, 10000, 100000, 200000, 210000}) {
        b->Arg(n);
    }
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Check)->Name("Check")->Apply(sizes);
BENCHMARK(BM_FloorJsonParse)->Name("Floor/JsonParse")->Apply(sizes);
BENCHMARK(BM_Redfish)->Name("Redfish")->Apply(sizes);
BENCHMARK(BM_SetAdd)->Name("SetAdd")->Apply(sizes);

}  // namespace
