/*
 * blocks.cpp - memory of the support library stand-in: SMAllocMem and
 * SMFreeMem over the checked blocks every family hands out.
 */
#include "blocks.h"

#include <stdio.h>
#include <stdlib.h>

#include "qxsupt.h"
#include "test_hooks.h"

namespace qxsupt {

namespace {
constexpr uint32_t kBlockMagic = 0x51585342u;  // "QXSB"
constexpr uint32_t kDeadMagic = 0xDEADB10Cu;
}  // namespace

[[noreturn]] void die(const char *what, const void *p)
{
    fprintf(stderr, "libqxsupt: %s %p\n", what, p);
    abort();
}

void *blockAlloc(uint32_t size)
{
    if (size > kMaxBlockSize) {
        return nullptr;
    }
    // Size 0 gives a valid block of its own, like malloc(1).
    void *raw = malloc(sizeof(BlockHeader) + (size_t)size);
    if (raw == nullptr) {
        return nullptr;
    }
    BlockHeader *h = static_cast<BlockHeader *>(raw);
    h->magic = kBlockMagic;
    h->size = size;
    countBlocks(1);
    return h + 1;
}

void blockFree(void *p)
{
    if (p == nullptr) {
        return;
    }
    BlockHeader *h = static_cast<BlockHeader *>(p) - 1;
    if (h->magic != kBlockMagic) {
        die(h->magic == kDeadMagic ? "block released twice:" : "release of a foreign block:", p);
    }
    h->magic = kDeadMagic;
    countBlocks(-1);
    free(h);
}

}  // namespace qxsupt

using namespace qxsupt;

extern "C" {

void *SMAllocMem(uint32_t size) noexcept
{
    if (callFails(QXSUPT_FN_ALLOC_MEM, size)) {
        return nullptr;
    }
    return blockAlloc(size);
}

void SMFreeMem(void *pBlock) noexcept
{
    (void)callFails(QXSUPT_FN_FREE_MEM);
    blockFree(pBlock);
}

}  // extern "C"
