// timing_bench.cpp - every case of cases.cpp under Google Benchmark, each
// registered under its own name; a case's floor runs in the same binary.
#include <benchmark/benchmark.h>

#include "cases.h"

namespace {

void runCase(benchmark::State &state, const qxbench::Case *c)
{
    if (c->setup != nullptr) {
        c->setup();
    }
    for (auto _ : state) {
        c->run();
    }
    if (c->teardown != nullptr) {
        c->teardown();
    }
}

// Registered before main runs, in the order of the list.
const bool g_registered = [] {
    for (const qxbench::Case *c = qxbench::cases(); c->name != nullptr; ++c) {
        benchmark::RegisterBenchmark(c->name, runCase, c);
    }
    return true;
}();

}  // namespace
