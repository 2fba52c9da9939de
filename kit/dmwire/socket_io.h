// socket_io.h - whole frames through a stream socket, for both sides of
// the data manager's connection (frames.h): interrupted calls are retried,
// a short transfer goes on where it stopped.  The kit's conventions:
// kit/README.md.
#ifndef QXIPCL_KIT_DMWIRE_SOCKET_IO_H
#define QXIPCL_KIT_DMWIRE_SOCKET_IO_H

#include <cstddef>
#include <cstdint>

namespace qx::kit::dmwire {

// Sends the n bytes at p (never raising SIGPIPE); false when the peer went
// away or the socket failed.
bool sendAll(int fd, const uint8_t *p, size_t n) noexcept;

enum class Received {
    Enough,  // the bytes asked for are there
    Closed,  // the peer closed the socket before the buffer held any byte
    Failed,  // closed part of the way, timed out or failed
};

// Receives into buf[have..cap) until have >= need (need <= cap), taking
// whatever has arrived up to cap: bytes past need are kept for the caller.
Received receiveAtLeast(int fd, uint8_t *buf, size_t cap, size_t &have, size_t need) noexcept;

// Receives exactly the n bytes at p.
inline Received receiveAll(int fd, uint8_t *p, size_t n) noexcept
{
    size_t have = 0;
    return receiveAtLeast(fd, p, n, have, n);
}

}  // namespace qx::kit::dmwire

#endif  // QXIPCL_KIT_DMWIRE_SOCKET_IO_H
