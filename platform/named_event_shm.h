// Layout of a named event's shared segment (a file in the place of the user's
// cross-process names, platform/shared_names.h).
// Internal to platform/ (and its tests, which use it to play processes that
// died at awkward moments or objects that someone else made).
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace qp {

// The magic word is written last by the creator and changed to kSharedDead by
// the last close just before the name is unlinked. The layout version is part
// of the live value.
constexpr std::uint32_t kSharedLive = 0x51504E32u;  // "QPN2"
constexpr std::uint32_t kSharedDead = 0x51504E30u;  // "QPN0"

// Processes that may hold one event at once; a further process gets a private
// event instead.
constexpr std::uint32_t kMaxHolders = 32;

// A slot of the holder table (platform/shared_segment.h), with the count of
// the process's threads inside a wait.
struct SharedHolder {
    std::atomic<std::int32_t> pid;       // 0: free slot
    std::uint32_t handles;               // open handles of that process (under the mutex)
    std::atomic<std::uint32_t> waiting;  // its threads inside a wait (written by it alone)
};

struct SharedEvent {
    std::atomic<std::uint32_t> magic;
    // The futex word: bumped by every set and pulse that releases waiters.
    // Waiters sleep on it and never need the mutex to be woken.
    std::atomic<std::uint32_t> generation;
    std::atomic<std::uint32_t> state;  // 1: signalled
    std::uint32_t manual;              // fixed at creation
    // Process-shared and robust; guards the holder table and, for an
    // auto-reset event, the hand-over of a set to one waiter (state, grants).
    // Held only for a few stores, and always taken with a bound.
    pthread_mutex_t mutex;
    std::uint32_t grants;  // auto reset: releases handed out and not yet taken
    SharedHolder holders[kMaxHolders];
};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free &&
                  sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t),
              "the generation word is handed to the kernel as a plain futex word");

// The file of the named event `name` for the effective user; "" (with the
// reason in `why`) when there is no usable place for it.
std::string sharedEventPath(const char* name, std::string* why = nullptr);

}  // namespace qp
