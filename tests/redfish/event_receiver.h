// event_receiver.h - a destination of pushed Events on 127.0.0.1 (a
// cpp-httplib server) that keeps the EventId of each Event POSTed to its
// /events, in the order received, and answers 204: for the daemon's tests
// and checks across its restarts.
#ifndef QX_TESTS_REDFISH_EVENT_RECEIVER_H
#define QX_TESTS_REDFISH_EVENT_RECEIVER_H

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qx::redfish::test {

class EventReceiver {
public:
    using Clock = std::chrono::steady_clock;

    EventReceiver()
    {
        server_.Post("/events", [this](const httplib::Request &q, httplib::Response &r) {
            const std::string mark = "\"EventId\":\"";
            std::lock_guard<std::mutex> hold(mu_);
            for (size_t at = q.body.find(mark); at != std::string::npos;
                 at = q.body.find(mark, at + 1)) {
                ids_.push_back(std::strtoull(q.body.c_str() + at + mark.size(), nullptr, 10));
                last_ = Clock::now();
            }
            r.status = 204;
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) {
            std::this_thread::yield();  // listen_after_bind is under way
        }
    }
    ~EventReceiver()
    {
        server_.stop();
        thread_.join();
    }
    EventReceiver(const EventReceiver &) = delete;
    EventReceiver &operator=(const EventReceiver &) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/events"; }

    // The EventIds received, in order; last (when given): when the last came.
    std::vector<uint64_t> ids(Clock::time_point *last = nullptr)
    {
        std::lock_guard<std::mutex> hold(mu_);
        if (last != nullptr) {
            *last = last_;
        }
        return ids_;
    }
    // How many different EventIds were received.
    size_t distinct()
    {
        std::vector<uint64_t> all = ids();
        std::sort(all.begin(), all.end());
        return static_cast<size_t>(std::unique(all.begin(), all.end()) - all.begin());
    }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mu_;
    std::vector<uint64_t> ids_;
    Clock::time_point last_{};
};

}  // namespace qx::redfish::test

#endif  // QX_TESTS_REDFISH_EVENT_RECEIVER_H
