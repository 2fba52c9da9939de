// count_main.cpp - runs one case a given number of times with callgrind's
// collection switched on around the runs only, so that the instructions
// callgrind reports are those of exactly that many calls.  It also counts
// the calls of malloc made during the runs, by every object of the process.
//
//   qxipcl_bench_count CASE RUNS     run CASE RUNS times, print the mallocs
//   qxipcl_bench_count --list        the countable cases, one per line
//
// Run it under valgrind --tool=callgrind --collect-atstart=no.  Built for
// the target, where valgrind's header is not at hand, it has no switch:
// tools/qemu_count.py counts it under qemu at two run counts and takes the
// difference, which leaves the same RUNS calls.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#endif

#include "cases.h"

extern "C" void *__libc_malloc(size_t size);

namespace {
unsigned long g_mallocs = 0;
bool g_counting = false;
}  // namespace

// Every malloc of the process passes here (the executable's definition
// comes first in symbol look-up) on its way to the C library's.
extern "C" void *malloc(size_t size)
{
    if (g_counting) {
        ++g_mallocs;
    }
    return __libc_malloc(size);
}

int main(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "--list") == 0) {
        for (const qxbench::Case *c = qxbench::cases(); c->name != nullptr; ++c) {
            if (c->countable) {
                printf("%s\t%s\n", c->name, c->floor != nullptr ? c->floor : "-");
            }
        }
        return 0;
    }
    if (argc != 3) {
        fprintf(stderr, "usage: %s CASE RUNS | --list\n", argv[0]);
        return 2;
    }
    const qxbench::Case *c = qxbench::findCase(argv[1]);
    long runs = strtol(argv[2], nullptr, 10);
    if (c == nullptr || runs <= 0) {
        fprintf(stderr, "%s: no case %s or bad run count\n", argv[0], argv[1]);
        return 2;
    }
    if (c->setup != nullptr) {
        c->setup();
    }
    // Warm-up: lazy binding and first-touch costs stay out of the count.
    // callgrind counts calls also while collection is off, so the report
    // divides call counts by the runs plus these.
    const int warmup = 100;
    for (int i = 0; i < warmup; ++i) {
        c->run();
    }
    g_counting = true;
    CALLGRIND_TOGGLE_COLLECT;
    for (long i = 0; i < runs; ++i) {
        c->run();
    }
    CALLGRIND_TOGGLE_COLLECT;
    g_counting = false;
    if (c->teardown != nullptr) {
        c->teardown();
    }
    printf("mallocs %lu runs %ld warmup %d\n", g_mallocs, runs, warmup);
    return 0;
}
