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

    std::size_t objectSize() const { return _objectSize; }
    std::size_t chunkSize() const { return _chunkSize; }
    std::size_t numberOfAllocatedObjects() const { return _numberOfallocatedObjects; }
    std::size_t numberOfChunks() const;

private:
    void _allocateChunk();

    void *_chunkList = nullptr; // the newest chunk; each chunk begins with a link to the one before
    void *_freeList = nullptr;  // the first free block; a free block begins with a link to the next
    std::size_t _objectSize;
    std::size_t _chunkSize;
    std::size_t _numberOfallocatedObjects = 0;
};
