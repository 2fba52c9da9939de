// service_limits.h - every limit of the Redfish service, each with why it is what
// it is.  The server's header comment and the data manager's man page
// state them; nothing else writes them as literals.
// The kit's conventions: kit/README.md.
#ifndef QXIPCL_KIT_REDFISH_SERVICE_LIMITS_H
#define QXIPCL_KIT_REDFISH_SERVICE_LIMITS_H

#include <cstddef>
#include <cstdint>

namespace qx::redfish {

// HTTP (http.h).
// A request's head and body must arrive within this many seconds from the
// moment the connection waits for it: a client trickling bytes is then
// dropped before it can matter, while every real client sends a request in
// far less.
inline constexpr int kRequestDeadlineS = 15;
// An answer the client does not take within this many seconds ends the
// connection.
inline constexpr int kWriteDeadlineS = 15;
// The head (request line and fields): a Redfish client sends well under
// 2 KiB; 16 KiB leaves room for long tokens.  Past it: 431.
inline constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
// Header fields of one request: past it 431.
inline constexpr std::size_t kMaxHeaderCount = 100;
// A request body: the largest the service reads is a session's login.
inline constexpr std::size_t kMaxBodyBytes = 64 * 1024;
// Connections at once, and from one client address.  The per-address
// bound is above what a busy client (a browser, a validator) opens.
inline constexpr std::size_t kMaxConnections = 256;
inline constexpr std::size_t kMaxConnectionsPerAddress = 64;
// Threads serving the connections (they never wait on a client).
inline constexpr unsigned kHttpThreads = 4;

// Event streams.
inline constexpr std::size_t kMaxStreams = 8;              // open at once; the next gets 503
inline constexpr std::size_t kStreamBacklog = 1024;        // entries a stream may lag behind
inline constexpr std::size_t kStreamBacklogBytes = 4u << 20;  // and bytes
inline constexpr int kStreamIdleS = 15;                    // a comment after this long quiet

// Pushed subscriptions (delivery.h).
inline constexpr std::size_t kMaxSubscriptions = 32;          // held at once; the next gets 400
inline constexpr std::size_t kMaxDestinationBytes = 1024;     // a Destination URL
inline constexpr std::size_t kMaxHttpHeaders = 16;            // a subscription's HttpHeaders
// A destination must answer a POST within this many seconds (connecting
// included) or the attempt failed; only its own thread waits.
inline constexpr int kDeliveryTimeoutS = 10;
inline constexpr std::size_t kMaxDeliveryAnswerBytes = 64 * 1024;  // a destination's answer read
// A destination's connection is kept open (HTTP/1.1 keep-alive) for the
// next event while it has events to take, and closed once it has had
// nothing for this long: a busy destination costs no connection per
// event, an idle one holds no socket.
inline constexpr int kDeliveryLingerMs = 1000;
// How much lower than the process's the delivery threads' priority is
// (nice, up to 19): where the processors are short, logging comes first.
inline constexpr int kDeliveryNice = 10;
// Entries a delivery thread reads from the log at once, ahead of sending.
inline constexpr std::size_t kDeliveryReadAhead = 64;
// DeliveryRetryAttempts and DeliveryRetryIntervalSeconds unless set.
inline constexpr unsigned kDeliveryRetryAttempts = 3;
inline constexpr unsigned kDeliveryRetryIntervalS = 30;
// The delivered cursors are kept (SubscriptionStore::keepCursors) at most
// once per this many milliseconds, all of them in one write: the event
// log's writer shares the database's write lock with them, and a daemon
// killed outright delivers again what was delivered since the last write.
inline constexpr int kCursorWriteMs = 200;
// At the stop, a POST under way is given this long to be answered before it
// is cut off: one answered counts as delivered, one cut off is sent again at
// the next start (a clean stop then sends nothing twice to a destination
// that answers).
inline constexpr int kDeliveryStopGraceMs = 2000;

// Collections.
inline constexpr uint64_t kPageSize = 100;     // entries per page without $top
inline constexpr uint64_t kMaxPageSize = 1000;  // and at most, with it
// Entries one $filter request reads at most (each is decoded and tested):
// a filter that matches rarely answers a short page and a nextLink that
// goes on where the reading stopped, rather than reading the whole log.
inline constexpr uint64_t kMaxFilterScan = 10000;

// Sessions and accounts.
inline constexpr std::size_t kMaxSessions = 64;           // open at once; the next login gets 503
inline constexpr uint64_t kSessionTimeoutS = 1800;        // SessionTimeout: idle seconds
inline constexpr std::size_t kCredentialsFileBytes = 64 * 1024;
inline constexpr std::size_t kMaxAccounts = 64;
inline constexpr std::size_t kMaxUserNameBytes = 64;
inline constexpr std::size_t kMaxPasswordBytes = 256;

}  // namespace qx::redfish

#endif  // QXIPCL_KIT_REDFISH_SERVICE_LIMITS_H
