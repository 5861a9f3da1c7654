#include "RVMemoryPool.h"

#include "RVAssert.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace {

constexpr std::size_t Alignment = alignof(std::max_align_t);

std::size_t roundUp(std::size_t n)
{
    return (n + Alignment - 1) / Alignment * Alignment;
}

// The chunk's link word takes one aligned slot, so every block is aligned for any type.
constexpr std::size_t HeaderSize = (sizeof(void *) + Alignment - 1) / Alignment * Alignment;

void *&link(void *p)
{
    return *static_cast<void **>(p);
}

} // namespace

RVMemoryPool::RVMemoryPool(std::size_t objectSize, std::size_t chunkSize)
    : _objectSize(roundUp(std::max(objectSize, sizeof(void *)))), _chunkSize(chunkSize)
{
    RV_ASSERT_MSG(chunkSize > 0, "Invalid parameter not satisfying: chunkSize > 0");
}

RVMemoryPool::~RVMemoryPool()
{
    while (_chunkList) {
        void *previous = link(_chunkList);
        std::free(_chunkList);
        _chunkList = previous;
    }
}

void RVMemoryPool::_allocateChunk()
{
    RV_ASSERT_MSG(_freeList == nullptr, "Precondition");
    if (_objectSize > (static_cast<std::size_t>(-1) - HeaderSize) / _chunkSize)
        return; // too large to ask for: the caller's assertion reports the empty free list
    void *chunk = std::malloc(HeaderSize + _chunkSize * _objectSize);
    if (!chunk)
        return;
    link(chunk) = _chunkList;
    _chunkList = chunk;
    char *first = static_cast<char *>(chunk) + HeaderSize;
    for (std::size_t i = 0; i < _chunkSize; ++i)
        link(first + i * _objectSize) = i + 1 < _chunkSize ? first + (i + 1) * _objectSize : nullptr;
    _freeList = first;
}

void *RVMemoryPool::allocateMemory()
{
    if (!_freeList)
        _allocateChunk();
    RV_ASSERT_MSG(_freeList != nullptr, "Invalid parameter not satisfying: _freeList != NULL");
    void *block = _freeList;
    _freeList = link(block);
    ++_numberOfallocatedObjects;
    return block;
}

void RVMemoryPool::freeMemory(void *block)
{
    if (!block)
        return;
    RV_ASSERT(_numberOfallocatedObjects > 0);
    link(block) = _freeList;
    _freeList = block;
    --_numberOfallocatedObjects;
}

std::size_t RVMemoryPool::numberOfChunks() const
{
    std::size_t n = 0;
    for (void *chunk = _chunkList; chunk; chunk = link(chunk))
        ++n;
    return n;
}
