// socket_io.cpp - whole frames through a stream socket (socket_io.h).
#include "socket_io.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/types.h>

namespace qx::kit::dmwire {
namespace {

// Moves bytes at buf[done..cap) with io(p, n) (send or recv) until
// done >= need; io's last answer when it stops short (0 or less), else 1.
template <typename Byte, typename Io>
ssize_t transfer(Byte *buf, size_t cap, size_t &done, size_t need, Io io) noexcept
{
    while (done < need) {
        const ssize_t k = io(buf + done, cap - done);
        if (k < 0 && errno == EINTR) {
            continue;
        }
        if (k <= 0) {
            return k;
        }
        done += static_cast<size_t>(k);
    }
    return 1;
}

}  // namespace

bool sendAll(int fd, const uint8_t *p, size_t n) noexcept
{
    size_t sent = 0;
    return transfer(p, n, sent, n, [fd](const uint8_t *q, size_t m) {
               return send(fd, q, m, MSG_NOSIGNAL);
           }) > 0;
}

Received receiveAtLeast(int fd, uint8_t *buf, size_t cap, size_t &have, size_t need) noexcept
{
    const ssize_t k = transfer(buf, cap, have, need,
                               [fd](uint8_t *q, size_t m) { return recv(fd, q, m, 0); });
    if (k > 0) {
        return Received::Enough;
    }
    return k == 0 && have == 0 ? Received::Closed : Received::Failed;
}

}  // namespace qx::kit::dmwire
