// A normal request to the Redfish service while N clients trickle one byte
// a second of a request head that never ends: the time from connecting to
// the whole answer of GET /redfish/v1/Systems.  The floor is the same
// request with nobody trickling (N = 0); the goal is an answer within 1 s at
// N = 50, as a client would see it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "http_client.h"
#include "memory_source.h"
#include "server.h"

namespace {

using namespace qx::redfish;

void RedfishGetWhileOthersTrickle(benchmark::State &state)
{
    test::MemorySource source;
    Server server(source, ServerOptions{});
    std::string error;
    const uint16_t port = server.start(error);
    if (port == 0) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::vector<int> slow;
    for (int64_t i = 0; i < state.range(0); ++i) {
        const int fd = test::connectLoopback(port);
        if (fd < 0 || write(fd, "GET /redfish/v1 HTTP/1.1\r\nX-Slow: ", 34) != 34) {
            state.SkipWithError("a trickling client cannot connect");
            return;
        }
        slow.push_back(fd);
    }
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        while (!done) {
            for (int fd : slow) {
                (void)!write(fd, "a", 1);
            }
            for (int i = 0; i < 10 && !done; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
    });
    for (auto _ : state) {
        const test::Reply r = test::get(port, "/redfish/v1/Systems");
        if (r.status != 200) {
            state.SkipWithError("the request was not answered 200");
            break;
        }
        benchmark::DoNotOptimize(r.body.data());
    }
    done = true;
    trickle.join();
    for (int fd : slow) {
        close(fd);
    }
}
BENCHMARK(RedfishGetWhileOthersTrickle)
    ->ArgName("trickling")
    ->Arg(0)
    ->Arg(50)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
