#pragma once

// A fixed-size block allocator. Blocks come from chunks of chunkSize blocks; a freed block goes to
// the front of the free list and is the next one handed out. Chunks go back to the system only
// when the pool is destroyed. No lock: a pool is used by one thread at a time.

#include <cstddef>

class RVMemoryPool
{
public:
    RVMemoryPool(std::size_t objectSize, std::size_t chunkSize);
    ~RVMemoryPool();
    RVMemoryPool(const RVMemoryPool &) = delete;
    RVMemoryPool &operator=(const RVMemoryPool &) = delete;

    void *allocateMemory();
    void freeMemory(void *block);

    std::size_t objectSize() const { return objectSize_; }
    std::size_t chunkSize() const { return chunkSize_; }
    std::size_t numberOfAllocatedObjects() const { return numberOfallocatedObjects_; }
    std::size_t numberOfChunks() const;

private:
    void _allocateChunk();

    void *chunkList_ = nullptr; // the newest chunk; each chunk begins with a link to the one before
    void *freeList_ = nullptr; // the first free block; a free block begins with a link to the next
    std::size_t objectSize_;
    std::size_t chunkSize_;
    std::size_t numberOfallocatedObjects_ = 0;
};
