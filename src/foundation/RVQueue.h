#pragma once

// A first-in-first-out queue on list nodes taken from a memory pool (32 nodes per chunk). A queue
// has its own pool or shares the process-wide pool of queues of its element type; the shared pool
// is guarded by a lock of its own, so queues that share it may live on different threads. A queue
// itself has no lock: one thread at a time, or under its owner's lock.

#include "RVMemoryPool.h"

#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <utility>

template <typename T>
class RVQueue
{
public:
    // A queue on the shared pool.
    RVQueue() : RVQueue(true) { }
    explicit RVQueue(bool useSharedMemoryPool)
        : memoryPool_(useSharedMemoryPool ? sharedPool() : std::make_shared<Pool>(false))
    { }
    ~RVQueue() { removeAllObjects(); }
    RVQueue(const RVQueue &) = delete;
    RVQueue &operator=(const RVQueue &) = delete;

    static std::unique_ptr<RVQueue> queue() { return std::make_unique<RVQueue>(); }

    void enqueueObject(T object)
    {
        Node *node = new (memoryPool_->allocate()) Node{std::move(object), nullptr};
        *tail_ = node;
        tail_ = &node->next;
        ++count_;
    }

    // The first object, or nothing when the queue is empty.
    std::optional<T> dequeueObject()
    {
        if (!head_)
            return std::nullopt;
        Node *node = head_;
        head_ = node->next;
        if (!head_)
            tail_ = &head_;
        --count_;
        std::optional<T> object(std::move(node->object));
        node->~Node();
        memoryPool_->free(node);
        return object;
    }

    // The first object, or null.
    const T *peekObject() const { return head_ ? &head_->object : nullptr; }
    bool isEmpty() const { return count_ == 0; }
    long count() const { return count_; }
    void removeAllObjects()
    {
        while (count_ > 0)
            dequeueObject();
    }

private:
    struct Node
    {
        T object;
        Node *next;
    };

    class Pool
    {
    public:
        explicit Pool(bool locked) : pool_(sizeof(Node), 32), locked_(locked) { }
        void *allocate()
        {
            if (!locked_)
                return pool_.allocateMemory();
            std::lock_guard lock(mutex_);
            return pool_.allocateMemory();
        }
        void free(void *block)
        {
            if (!locked_)
                return pool_.freeMemory(block);
            std::lock_guard lock(mutex_);
            pool_.freeMemory(block);
        }

    private:
        RVMemoryPool pool_;
        bool locked_;
        std::mutex mutex_;
    };

    static std::shared_ptr<Pool> sharedPool()
    {
        static std::shared_ptr<Pool> pool = std::make_shared<Pool>(true); // kept for the whole process
        return pool;
    }

    Node *head_ = nullptr;
    Node **tail_ = &head_;
    long count_ = 0;
    std::shared_ptr<Pool> memoryPool_;
};
