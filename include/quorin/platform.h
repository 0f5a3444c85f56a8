//! @file
//! The operating-system layer of the library: waitable events (unnamed and
//! shared between processes by name), threads, re-entrant locks, bounded private
//! heaps and clocks. Nothing outside platform/ and transport/ calls POSIX
//! threading, time or event primitives directly; everything goes through here.
//!
//! Threading contract: every function may be called from any thread. A handle
//! may be waited on by any number of threads at once; closing a handle while
//! another thread still waits on it is the caller's error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <mutex>

#include "quorin/export.h"

namespace qp {

/// A waitable object: an event (manual or auto reset, optionally named) or a
/// thread (signalled once it has ended). Handles are owned by whoever created or
/// opened them and released with closeHandle.
struct Object;
/// A handle of an event, thread or other waitable object of the platform layer.
using Handle = Object*;

/// The "no object" value of status records (distinct from null, which means
/// "not created yet").
inline Handle invalidHandle() {
    return reinterpret_cast<Handle>(~std::uintptr_t{0});
}
/// True for a handle that is neither null nor invalidHandle().
inline bool isValid(Handle h) {
    return h != nullptr && h != invalidHandle();
}

/// A wait time without a limit.
constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;
/// A wait's result: the (first) object was signalled; kWaitObject0 + i for the i-th of several.
constexpr std::uint32_t kWaitObject0 = 0;
/// A wait's result: the time ran out.
constexpr std::uint32_t kWaitTimeout = 258;
/// A wait's result: the wait failed (a bad handle).
constexpr std::uint32_t kWaitFailed = 0xFFFFFFFFu;
/// A thread's exit code while it still runs.
constexpr std::uint32_t kStillActive = 259;

// ---- events ---------------------------------------------------------------

/// Creates an event. With a name, the event lives in shared memory (a file of
/// mode 0600 in "quorin/" of the user's runtime directory, $XDG_RUNTIME_DIR or
/// else `/run/user/<uid>`; `/dev/shm/quorin-<uid>-<name>` only when there is
/// none) and is shared with every process of the same user that opens the same
/// name: it is opened if it already exists (its current state kept), else
/// created with `initialState`. When the object under that name cannot be
/// trusted (another owner, open to others, not a plain file, another size or
/// layout) it is left alone and a private event is returned instead, which
/// works but is not seen by other processes (isNamed is then false). Setting
/// never waits on another process; at worst a peer that keeps the object's lock
/// costs an auto-reset event's signal (the call returns false). Names may not
/// contain '/' or be "." or "..". Returns null on failure. A forked child opens
/// the name itself rather than using handles it inherited.
QUORIN_EXPORT Handle createEvent(bool manualReset, bool initialState, const char* name = nullptr);
/// Opens an existing named event; null if no such event exists or it cannot be
/// trusted.
QUORIN_EXPORT Handle openEvent(const char* name);
/// True when `h` is a named (process-shared) event.
QUORIN_EXPORT bool isNamed(Handle h);

/// Signals the event: true when done.
QUORIN_EXPORT bool setEvent(Handle h);
/// Clears the event: true when done.
QUORIN_EXPORT bool resetEvent(Handle h);
/// Releases the threads waiting at this moment (all of them for a manual-reset
/// event, one for an auto-reset event) and leaves the event reset.
QUORIN_EXPORT bool pulseEvent(Handle h);

/// Waits until `h` is signalled or `ms` milliseconds have passed (kInfinite:
/// no limit, 0: just test). Returns kWaitObject0, kWaitTimeout or kWaitFailed.
/// An auto-reset event is reset by the wait that it releases.
QUORIN_EXPORT std::uint32_t waitOne(Handle h, std::uint32_t ms);
/// Waits until any of `count` handles is signalled (at most 16, unnamed events
/// and threads only). Returns kWaitObject0 + i for the lowest signalled index i,
/// kWaitTimeout or kWaitFailed.
QUORIN_EXPORT std::uint32_t waitAny(const Handle* handles, std::uint32_t count, std::uint32_t ms);

/// Releases an event or thread handle. Closing the last handle of a named event
/// unlinks its shared-memory object. Returns false for null or invalid handles.
QUORIN_EXPORT bool closeHandle(Handle h);

// ---- threads --------------------------------------------------------------

/// A thread's function: its result is the thread's exit code.
using ThreadProc = std::uint32_t (*)(void* arg);

/// A thread's scheduling priority (the system may not grant the higher ones).
enum class Priority { Normal, AboveNormal, Highest, TimeCritical };

/// Starts a thread running `proc(arg)`. The handle is signalled when the thread
/// has ended; waitOne on it with a time-out is a join with a time-out (the
/// thread is joined for good when the handle is closed, which waits for it to
/// end if it has not; a thread that closes its own handle is detached and
/// freed when it ends). `threadId`, when given, receives a non-zero id.
Handle createThread(ThreadProc proc, void* arg, std::uint32_t* threadId = nullptr);
/// Best effort through the thread's nice value; false (and nothing changed)
/// when the process lacks the privilege. Never real-time scheduling.
bool setThreadPriority(Handle thread, Priority p);
///@{
/// kStillActive while the thread runs, else its return value.
bool getExitCodeThread(Handle thread, std::uint32_t* code);
std::uint32_t currentThreadId();
///@}

// ---- locks ----------------------------------------------------------------

namespace detail {
///@{
/// The calling thread's count of CriticalSection holds. While it holds one,
/// the wake-ups its setEvent / pulseEvent calls owe are kept back and made
/// when it lets go of its last CriticalSection (or before it blocks: at a
/// contended enter, at any wait or sleep of this layer). A thread released
/// by a signal sent under a lock, typically the lock it will take first
/// thing, then never wakes only to find that lock still held and sleep again.
void lockTaken();
void lockReleased();
///@}
/// Makes the wake-ups kept back by the calling thread now.
void flushHeldWakes();
}  // namespace detail

/// A re-entrant lock (the same thread may enter it again). The spin count is
/// accepted for the design's sake and ignored. A thread that signals an
/// event while it holds one wakes the released waiters once it lets go of its
/// last lock (see detail::lockTaken).
class CriticalSection {
  public:
    /// An unlocked lock; `spinCount` is ignored.
    explicit CriticalSection(std::uint32_t spinCount = 0) { (void)spinCount; }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;
    void enter() {
        if (!m_.try_lock()) {
            ///@{
            /// About to block: nobody may wait for wake-ups this thread owes.
            detail::flushHeldWakes();
            m_.lock();
            ///@}
        }
        detail::lockTaken();
    }
    /// Releases the lock.
    void leave() {
        m_.unlock();
        detail::lockReleased();
    }
    /// Takes the lock when it is free: true when taken; never waits.
    bool tryEnter() {
        if (!m_.try_lock()) return false;
        detail::lockTaken();
        return true;
    }
    ///@{
    /// BasicLockable, so std::lock_guard and std::unique_lock work.
    void lock() { enter(); }
    void unlock() { leave(); }
    bool try_lock() { return tryEnter(); }
    ///@}

  private:
    std::recursive_mutex m_;
};

/// Holds a CriticalSection for a scope.
using Guard = std::lock_guard<CriticalSection>;

// ---- bounded heaps --------------------------------------------------------

/// A private heap with a byte budget: allocation fails once `maximumBytes`
/// (rounded up to whole pages; 0 = no limit) would be exceeded, and succeeds
/// again after blocks are released. Thread-safe by itself.
struct Heap;
/// Makes a bounded heap of `initialBytes`, growing to at most `maximumBytes`; null when it cannot.
Heap* heapCreate(std::size_t initialBytes, std::size_t maximumBytes);
/// Takes `bytes` from the heap (zeroed with `zero`); null when the heap is full.
void* heapAlloc(Heap* heap, std::size_t bytes, bool zero = false);
/// Gives a block back to its heap: true when done.
bool heapFree(Heap* heap, void* block);
///@{
/// Releases every block still allocated and the heap itself.
bool heapDestroy(Heap* heap);
std::size_t heapBytesInUse(const Heap* heap);
///@}
///@{
/// Whether blocks of these sizes, allocated now one after the other, would all
/// fit in the budget (nothing is allocated).
bool heapCouldHold(const Heap* heap, std::initializer_list<std::size_t> blocks);
std::size_t pageSize();
///@}

// ---- clocks ---------------------------------------------------------------

/// Milliseconds since boot, truncated to 32 bits (wraps).
std::uint32_t tickCount();
///@{
/// Monotonic high-resolution counter in nanoseconds; frequency 1e9.
std::int64_t perfCounter();
std::int64_t perfFrequency();
///@}
///@{
/// Wall milliseconds since the process started (monotonic clock).
std::int32_t processClockMs();
void sleepMs(std::uint32_t ms);
///@}

}  // namespace qp
