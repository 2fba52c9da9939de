/*
 * blocks.h - the blocks every family of the support library stand-in hands
 * out, and the stop on a caller's fault (internal to the stand-in).
 *
 * Every block carries a small header with a magic word, so that releasing
 * something that did not come from here stops the process at once instead
 * of corrupting the heap.
 */
#ifndef QXSUPT_BLOCKS_H
#define QXSUPT_BLOCKS_H

#include <stdint.h>

namespace qxsupt {

struct alignas(16) BlockHeader {
    uint32_t magic;
    uint32_t size;
};
static_assert(sizeof(BlockHeader) == 16, "block header keeps 16-byte alignment");

// A block with its header must be countable in 32 bits: on a 32-bit
// target the header added to a size near 4 GiB would wrap size_t and
// give a block smaller than asked for.  The same limit holds on every
// target, so a size fault shows the same way everywhere.
constexpr uint32_t kMaxBlockSize = UINT32_MAX - (uint32_t)sizeof(BlockHeader);

// A block of size bytes (0 gives a valid block of its own), or NULL.
void *blockAlloc(uint32_t size);

// Releases a block of blockAlloc; NULL releases nothing.  Stops the
// process on a block released twice or not from here.
void blockFree(void *p);

// Stops the process with "libqxsupt: <what> <p>" on stderr.
[[noreturn]] void die(const char *what, const void *p);

}  // namespace qxsupt

#endif /* QXSUPT_BLOCKS_H */
