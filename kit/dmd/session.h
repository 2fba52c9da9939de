// session.h - what qxipcl-dmd does with the frames of one connection.
//
// The Host holds what all connections share: the simulated data
// manager's model (model.h, the same implementation as libqxsimdm.so.1)
// under one lock, and the durable store.  A Session serves one client:
// it checks each request frame (frames.h), runs the operation on the
// model with the arguments placed in blocks of the model (so the model
// bounds every read by what was received), converts the fields it knows
// between the client's byte order and this host's, copies a block it
// hands out into the reply (and releases it: the client's copy is the
// block), and builds the reply.
// A log-event request that the model accepts goes to the store, and the
// reply waits for its commit.
#ifndef QXIPCL_KIT_DMD_SESSION_H
#define QXIPCL_KIT_DMD_SESSION_H

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "adaptive_mutex.h"
#include "frames.h"
#include "model.h"
#include "store.h"

namespace qx::kit::dmd {

class Host {
public:
    explicit Host(Store &store) : model_(0), store_(store) {}
    Store &store() { return store_; }
    // Blocks the model holds (none between calls once every client's
    // blocks went back).
    size_t liveBlocks()
    {
        std::lock_guard<AdaptiveMutex> hold(mu_);
        return model_.liveBlocks();
    }

private:
    friend class Session;
    AdaptiveMutex mu_;
    qx::kit::simdm::Model model_;
    Store &store_;
};

struct Peer {
    unsigned id = 0;       // connection number, for the log
    pid_t pid = 0;
    uid_t uid = 0;
    std::string process;   // program name as the hello gave it, else as the
                           // system tells it; "" when unknown
    std::string system;    // program name as the system tells it (/proc)
};

class Session {
public:
    // A connection whose hello stated order.
    Session(Host &host, Peer peer, qx::kit::dmwire::Order order);
    ~Session();  // releases the blocks the client still holds
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Handles one request frame of n bytes and puts the reply into out.
    // nullptr, or the reason the connection is to end (a malformed frame;
    // nothing has been done then).
    const char *handle(const uint8_t *frame, size_t n, std::vector<uint8_t> &out);

    uint64_t foreignReleases() const { return foreign_; }
    const Peer &peer() const { return peer_; }

private:
    Host &host_;
    Peer peer_;
    qx::kit::dmwire::Order order_;
    bool swap_;
    uint64_t foreign_ = 0;
};

}  // namespace qx::kit::dmd

#endif  // QXIPCL_KIT_DMD_SESSION_H
