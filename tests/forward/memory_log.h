// memory_log.h - the forwarder's durable log for its tests, in memory:
// numbered entries appended, the cursor kept; and SIGPIPE ignored, as the
// program that runs a forwarder must.
#ifndef QXTEST_FORWARD_MEMORY_LOG_H
#define QXTEST_FORWARD_MEMORY_LOG_H

#include <signal.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "forwarder.h"

namespace qxtest {

// A write to a collector that went away raises SIGPIPE (librelp's and
// OpenSSL's writes): the program ignores it, as qxipcl-dmd does.
inline const bool kPipeIgnored = signal(SIGPIPE, SIG_IGN) != SIG_ERR;

// The durable log, in memory: entries appended, the cursor kept.
struct Log {
    std::mutex mu;
    std::vector<qx::kit::forward::Entry> entries;
    std::atomic<uint64_t> cursor{0};

    void append(uint64_t upTo)
    {
        std::lock_guard<std::mutex> lock(mu);
        for (uint64_t s = entries.size() + 1; s <= upTo; ++s) {
            qx::kit::forward::Entry e;
            e.seq = s;
            e.created = 1799028917 + static_cast<int64_t>(s);
            e.messageId = "Qx.1.0.Tick";
            e.severity = "OK";
            e.args = {std::to_string(s)};
            e.message = "Tick " + std::to_string(s) + ".";
            e.processName = "ticker";
            e.pid = 77;
            entries.push_back(e);
        }
    }

    qx::kit::forward::Source source()
    {
        return qx::kit::forward::Source{
            [this](uint64_t after, std::size_t max) {
                std::lock_guard<std::mutex> lock(mu);
                std::vector<qx::kit::forward::Entry> out;
                for (uint64_t s = after + 1; s <= entries.size() && out.size() < max; ++s) {
                    out.push_back(entries[s - 1]);
                }
                return out;
            },
            [this] { return cursor.load(); },
            [this](uint64_t c) { cursor = c; },
        };
    }
};

}  // namespace qxtest

#endif  // QXTEST_FORWARD_MEMORY_LOG_H
