// daemon_limits.h - every limit of qxipcl-dmd, each named once with the reason
// for its value; the command line's ranges and defaults, and the man page
// (qxipcl-dmd.1, LIMITS), say the same.  The frames' own limits (the
// longest frame, the parts of a frame) are those of kit/dmwire/frames.h.
// The kit's conventions: kit/README.md.
#ifndef QXIPCL_KIT_DMD_DAEMON_LIMITS_H
#define QXIPCL_KIT_DMD_DAEMON_LIMITS_H

#include <cstddef>
#include <cstdint>

namespace qx::kit::dmd {

// Connections served at once (--max-clients).  An agent keeps its
// connection for its life, so a machine's agents need as many as there
// are agents; each idle one costs a thread with a small stack and a few
// pages (the man page gives the figure measured).
inline constexpr unsigned kDefaultMaxClients = 1024;
inline constexpr unsigned kMaxClientsCeiling = 4096;

// Descriptors the daemon needs beside its connections: standard streams,
// the listening socket, the signal descriptor, the database and its
// journal files, the HTTP server's sockets.  The daemon raises its
// descriptor limit to fit --max-clients plus these, or refuses to start.
inline constexpr unsigned kSpareDescriptors = 64;

// Seconds within which a hello, once connected, and a frame, once its
// first byte arrived, must arrive whole, and a reply must be taken by the
// client (--frame-timeout).  A client of the library sends a frame in one
// go; a peer that stops part of the way would otherwise hold its
// connection's thread and a --max-clients slot for ever.  Between frames a
// connection may stay idle as long as it likes.
inline constexpr unsigned kDefaultFrameTimeout = 10;
inline constexpr unsigned kMaxFrameTimeout = 3600;

// Connections past --max-clients (or of a peer not allowed) whose hello
// is awaited at once so that the refusal can be answered in the client's
// byte order; more are closed with no answer.  Each waits at most
// kRefusalWait milliseconds.
inline constexpr unsigned kMaxRefusing = 64;
inline constexpr int kRefusalWaitMs = 2000;

// Stack of each connection's thread.  Its deepest path is a commit of the
// event store (SQLite's B-tree and pager), well under a tenth of this.
inline constexpr size_t kConnectionStack = 256 * 1024;

// Bytes a connection keeps for its frames between calls: a frame larger
// than this is read into a buffer given back after its reply.
inline constexpr size_t kIdleFrameBuffer = 4096;

// Milliseconds the daemon stops accepting when it runs out of descriptors
// (the connections wait in the backlog), rather than spin on accept(2).
inline constexpr int kAcceptPauseMs = 100;

// The longest busy wait of a connection's thread for its client's next
// frame, where the client has been sending it within this time of the
// reply (an event's pass-through right after its look-up): about two
// wake-ups of a sleeping thread on the loaded virtual machine measured
// (15-30 us each), far below a commit.  Only while the connections at work
// and those waiting so leave half the processors idle; none on one.
inline constexpr int64_t kSpinWaitNs = 50000;

// Connections waiting to be accepted (listen(2)'s backlog).
inline constexpr int kListenBacklog = 128;

// Events held at most (--capacity) by default; 0 means no limit.  The
// largest capacity is what SQLite's 64-bit row counts hold.
inline constexpr uint64_t kDefaultCapacity = 65536;
inline constexpr uint64_t kMaxCapacity = INT64_MAX;

// Events of one transaction at most: a round takes this many of the
// queue (the clients past them wait for the next); its rows go in
// statements of 256, 128, ... 1 rows, far within SQLite's bound
// parameters.
inline constexpr size_t kMaxRound = 256;

// With --sync full, a round waits for the clients answered by the last one
// at most this many times the last commit's duration, within kMinGatherNs
// and kMaxGatherNs, and only while they have been coming back within that
// time.  A client left out of a round is served after the commit under way
// and its own; 4 kept 0.9 of 32 busy clients in each round on a loaded
// machine where 2 kept 0.8 (qxdmd_bench), at the same events per second.
inline constexpr int64_t kGatherCommits = 4;
inline constexpr int64_t kMinGatherNs = 20000;
inline constexpr int64_t kMaxGatherNs = 2000000;

// Past the capacity the oldest are dropped capacity / kDropFraction at a
// time (at least the excess): one delete for many events rather than one
// in every commit.
inline constexpr uint64_t kDropFraction = 64;

}  // namespace qx::kit::dmd

#endif  // QXIPCL_KIT_DMD_DAEMON_LIMITS_H
