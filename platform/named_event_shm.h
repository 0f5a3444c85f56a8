// Layout of a named event's shared-memory object ("/<name>"). Internal to
// platform/ (and its tests, which use it to play a process that died while
// holding the lock).
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace qp {

// The magic word is written last by whoever initialises the object and
// changed to kSharedDead by the last close just before the name is unlinked.
// The layout version is part of the live value.
constexpr std::uint32_t kSharedLive = 0x51504E31u;  // "QPN1"
constexpr std::uint32_t kSharedDead = 0x51504E30u;  // "QPN0"

struct SharedEvent {
    std::atomic<std::uint32_t> magic;
    std::uint32_t refcount;  // open handles over all processes; guarded by flock on the fd
    // Everything below is guarded by `mutex` (process-shared, robust).
    pthread_mutex_t mutex;
    pthread_cond_t cond;  // process-shared, CLOCK_MONOTONIC
    std::uint32_t manual;
    std::uint32_t state;
    std::uint64_t generation;  // bumped by set and pulse of a manual-reset event
    std::uint32_t waiters;     // threads inside a wait
    std::uint32_t grants;      // auto reset: releases handed out and not yet taken
};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free,
              "the magic word is shared between processes");

}  // namespace qp
