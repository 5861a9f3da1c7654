/*
 * Hands out equal-sized raw blocks through two linked lists, one of chunks and one of free blocks,
 * whose links are stored in the memory itself. Allocating pops the free list and gets a new chunk
 * only when that list is empty; freeing pushes the block back. No constructors or destructors run
 * here, and blocks still in use become invalid with the pool.
 */
#include "RVMemoryPool.h"

#include "kit/Assert.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace {

constexpr std::size_t Alignment = alignof(std::max_align_t);

// Rounds up to a multiple of the alignment: with 16, a size of 20 gives 35 / 16 = 2 slots, so 32.
std::size_t roundUp(std::size_t n) { return (n + Alignment - 1) / Alignment * Alignment; }

// The chunk's link word takes one aligned slot, so every block is aligned for any type.
constexpr std::size_t HeaderSize = (sizeof(void *) + Alignment - 1) / Alignment * Alignment;

void *&link(void *p) { return *static_cast<void **>(p); }

} // namespace

RVMemoryPool::RVMemoryPool(std::size_t objectSize, std::size_t chunkSize)
    : objectSize_(roundUp(std::max(objectSize, sizeof(void *)))), chunkSize_(chunkSize)
{
    KIT_ASSERT_MSG(chunkSize > 0, "Invalid parameter not satisfying: chunkSize > 0");
}

RVMemoryPool::~RVMemoryPool()
{
    while (chunkList_) {
        // The link lies inside the chunk, so it must be read before the chunk is freed.
        void *previous = link(chunkList_);
        std::free(chunkList_);
        chunkList_ = previous;
    }
}

void RVMemoryPool::_allocateChunk()
{
    KIT_ASSERT_MSG(freeList_ == nullptr, "Precondition");
    // Dividing instead of multiplying keeps the check itself from overflowing.
    if (objectSize_ > (static_cast<std::size_t>(-1) - HeaderSize) / chunkSize_)
        return; // too large to ask for: the caller's assertion reports the empty free list
    void *chunk = std::malloc(HeaderSize + chunkSize_ * objectSize_);
    if (!chunk)
        return;
    link(chunk) = chunkList_;
    chunkList_ = chunk;
    char *first = static_cast<char *>(chunk) + HeaderSize;
    for (std::size_t i = 0; i < chunkSize_; ++i)
        link(first + i * objectSize_) = i + 1 < chunkSize_ ? first + (i + 1) * objectSize_ : nullptr;
    freeList_ = first;
}

void *RVMemoryPool::allocateMemory()
{
    if (!freeList_)
        _allocateChunk();
    KIT_ASSERT_MSG(freeList_ != nullptr, "Invalid parameter not satisfying: _freeList != NULL");
    void *block = freeList_;
    freeList_ = link(block);
    ++numberOfallocatedObjects_;
    return block;
}

void RVMemoryPool::freeMemory(void *block)
{
    if (!block)
        return;
    KIT_ASSERT(numberOfallocatedObjects_ > 0);
    link(block) = freeList_;
    freeList_ = block;
    --numberOfallocatedObjects_;
}

std::size_t RVMemoryPool::numberOfChunks() const
{
    std::size_t n = 0;
    for (void *chunk = chunkList_; chunk; chunk = link(chunk))
        ++n;
    return n;
}
