//! @file
//! SQUEUE: a fill-then-drain queue with its own lock.
//!
//! Not a ring: pushes append until the capacity is reached, pops consume from
//! the front, and the queue becomes empty (and is refilled from index 0) only
//! when its last element has been popped or when it is cleared. Storage is
//! allocated once by InitQueue and never grows.
//!
//! Invariant: readIndex < count whenever count > 0; readIndex = count = 0 when
//! the queue is empty.
//!
//! Threading: the locked operations (InitQueue, PushQueue, PopQueue,
//! ClearQueue, FreeQueue, ExitQueue) may be called from any thread; each holds
//! the queue's lock for its whole duration (it is re-entrant). The *Unlocked
//! accessors at the end are for a queue that one thread owns outright - the
//! session's word queue, which only the decoder thread (and the dispatcher,
//! running on it) ever touches - and must not be mixed with other threads.
#pragma once

#include <cstdint>
#include <new>
#include <type_traits>

#include "quorin/platform.h"

namespace QUORIN {

template <class T>
/// A bounded queue of plain records with its own lock: the real-time record queue and the queues
/// like it. Push and pop from any thread; the Unlocked and observer operations are for the owner
/// thread (see their notes).
class SQUEUE {
    static_assert(std::is_trivially_copyable_v<T>, "SQUEUE holds plain records");

  public:
    SQUEUE() : lock(200) {}
    ~SQUEUE() { delete[] storage; }
    SQUEUE(const SQUEUE&) = delete;
    SQUEUE& operator=(const SQUEUE&) = delete;

    /// Frees any old storage and allocates `n` elements. False (and no storage)
    /// when the allocation fails.
    bool InitQueue(std::uint32_t n) {
        qp::Guard g(lock);
        delete[] storage;
        storage = nullptr;
        capacity = readIndex = count = 0;
        storage = new (std::nothrow) T[n == 0 ? 1 : n];
        if (storage == nullptr) return false;
        capacity = n;
        return true;
    }

    /// Appends `e`; false (queue unchanged) when full.
    bool PushQueue(const T& e) {
        qp::Guard g(lock);
        return PushUnlocked(e);
    }

    /// Takes the front element into `out`; false and `out` untouched when empty.
    bool PopQueue(T& out) {
        qp::Guard g(lock);
        if (count == 0) return false;
        out = storage[readIndex];
        if (++readIndex >= count) readIndex = count = 0;
        return true;
    }

    /// The same through a pointer; a null `out` pops nothing and reports false.
    bool PopQueue(T* out) {
        if (out == nullptr) return false;
        return PopQueue(*out);
    }

    /// Empties the queue; the storage is kept.
    void ClearQueue() {
        qp::Guard g(lock);
        readIndex = count = 0;
    }

    /// Releases the storage (the queue then holds nothing and accepts nothing
    /// until InitQueue).
    void FreeQueue() {
        qp::Guard g(lock);
        delete[] storage;
        storage = nullptr;
        capacity = readIndex = count = 0;
    }

    /// Empties the queue and releases the storage. The lock itself lives as
    /// long as the queue object, so a late call from another thread finds an
    /// empty queue instead of a destroyed lock.
    void ExitQueue() { FreeQueue(); }

    // ---- owner-thread access (no lock taken) ---------------------------------

    /// Appends `e` without the lock: false when the queue is full.
    bool PushUnlocked(const T& e) {
        if (count >= capacity) return false;
        storage[count] = e;
        ++count;
        return true;
    }
    /// Empties the queue without the lock.
    void ClearUnlocked() { readIndex = count = 0; }
    ///@{
    /// The elements not yet popped, in place: Remaining() of them from Front().
    const T* Front() const { return count == 0 ? nullptr : storage + readIndex; }
    std::uint32_t Remaining() const { return count - readIndex; }
    ///@}
    /// Drops every element not yet popped (the queue becomes empty).
    void Drop() { readIndex = count = 0; }

    // ---- observers (no lock taken; exact only for the owner thread) ---------

    /// How many elements the queue holds at most.
    std::uint32_t Capacity() const { return capacity; }
    /// How many elements were pushed since the queue was last emptied.
    std::uint32_t Count() const { return count; }
    /// Where the next element is popped.
    std::uint32_t ReadIndex() const { return readIndex; }
    /// True when no element was pushed since the queue was last emptied.
    bool Empty() const { return count == 0; }
    /// The queue's lock, for a caller that must make several operations atomic.
    qp::CriticalSection& Lock() { return lock; }

    ///@{
    /// The fields, in their documented order. They are open for inspection
    /// (what a test or a debugger looks at); only the operations above change
    /// them.
    qp::CriticalSection lock;
    T* storage = nullptr;
    std::uint32_t capacity = 0;
    std::uint32_t readIndex = 0;
    std::uint32_t count = 0;
    ///@}
};

}  // namespace QUORIN
