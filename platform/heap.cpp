// Bounded private heaps.
//
// Each block is one allocation from the process heap with a header in front
// of it; the heap keeps its blocks on a list so that heapDestroy can release
// those still allocated. What counts toward the budget is, per block, the
// requested size rounded up to 16 bytes plus the 48-byte header. That is the
// memory the block really holds from the process heap, apart from the process
// allocator's own bookkeeping, which this layer cannot see.
//
// The initial size is accepted and not used: nothing is reserved in advance,
// since the budget alone is what callers rely on (a writer that falls behind
// makes allocation fail instead of growing memory).
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "quorin/platform.h"

namespace qp {

namespace {

constexpr std::uint32_t kHeapMagic = 0x51504850u;   // "QPHP"
constexpr std::uint32_t kBlockMagic = 0x51504252u;  // "QPBR"
constexpr std::size_t kGrain = 16;

struct alignas(16) Block {
    Heap* heap;
    Block* prev;
    Block* next;
    std::uint32_t magic;
    std::uint32_t reserved;
    std::size_t counted;  // bytes this block counts toward the budget
};
static_assert(sizeof(Block) == 48 && sizeof(Block) % alignof(std::max_align_t) == 0,
              "the block header must keep the payload aligned like malloc's");

}  // namespace

struct Heap {
    std::uint32_t magic = kHeapMagic;
    std::size_t maximum = 0;  // 0: no limit
    mutable std::mutex mutex;
    std::size_t inUse = 0;  // guarded by mutex
    Block* head = nullptr;  // guarded by mutex
};

std::size_t pageSize() {
    static const std::size_t size = [] {
        const long v = sysconf(_SC_PAGESIZE);
        return v > 0 ? static_cast<std::size_t>(v) : std::size_t{4096};
    }();
    return size;
}

Heap* heapCreate(std::size_t initialBytes, std::size_t maximumBytes) {
    (void)initialBytes;
    Heap* h = new (std::nothrow) Heap;
    if (h == nullptr) return nullptr;
    if (maximumBytes != 0) {
        const std::size_t page = pageSize();
        if (maximumBytes > SIZE_MAX - (page - 1)) {
            delete h;
            return nullptr;
        }
        h->maximum = (maximumBytes + page - 1) / page * page;
    }
    return h;
}

namespace {

// What a block of `bytes` counts toward the budget.
std::size_t countedFor(std::size_t bytes) {
    return (bytes + kGrain - 1) / kGrain * kGrain + sizeof(Block);
}

}  // namespace

void* heapAlloc(Heap* heap, std::size_t bytes, bool zero) {
    if (heap == nullptr || heap->magic != kHeapMagic) return nullptr;
    if (bytes > SIZE_MAX / 2) return nullptr;
    const std::size_t counted = countedFor(bytes);
    {
        std::lock_guard<std::mutex> lock(heap->mutex);
        if (heap->maximum != 0 && counted > heap->maximum - heap->inUse) return nullptr;
        heap->inUse += counted;  // reserved before allocating, so racing callers respect the cap
    }
    void* raw = zero ? std::calloc(1, counted) : std::malloc(counted);
    std::lock_guard<std::mutex> lock(heap->mutex);
    if (raw == nullptr) {
        heap->inUse -= counted;
        return nullptr;
    }
    Block* b = static_cast<Block*>(raw);
    b->heap = heap;
    b->magic = kBlockMagic;
    b->reserved = 0;
    b->counted = counted;
    b->prev = nullptr;
    b->next = heap->head;
    if (heap->head != nullptr) heap->head->prev = b;
    heap->head = b;
    return b + 1;
}

bool heapFree(Heap* heap, void* block) {
    if (heap == nullptr || heap->magic != kHeapMagic || block == nullptr) return false;
    Block* b = static_cast<Block*>(block) - 1;
    std::lock_guard<std::mutex> lock(heap->mutex);
    if (b->magic != kBlockMagic || b->heap != heap) return false;
    if (b->prev != nullptr) {
        b->prev->next = b->next;
    } else {
        heap->head = b->next;
    }
    if (b->next != nullptr) b->next->prev = b->prev;
    heap->inUse -= b->counted;
    b->magic = 0;
    std::free(b);
    return true;
}

bool heapDestroy(Heap* heap) {
    if (heap == nullptr || heap->magic != kHeapMagic) return false;
    Block* b = heap->head;
    while (b != nullptr) {
        Block* next = b->next;
        b->magic = 0;
        std::free(b);
        b = next;
    }
    heap->magic = 0;
    delete heap;
    return true;
}

bool heapCouldHold(const Heap* heap, std::initializer_list<std::size_t> blocks) {
    if (heap == nullptr || heap->magic != kHeapMagic) return false;
    std::size_t need = 0;
    for (const std::size_t bytes : blocks) {
        if (bytes > SIZE_MAX / 2) return false;
        need += countedFor(bytes);
        if (need > SIZE_MAX / 2) return false;
    }
    std::lock_guard<std::mutex> lock(heap->mutex);
    return heap->maximum == 0 || need <= heap->maximum - heap->inUse;
}

std::size_t heapBytesInUse(const Heap* heap) {
    if (heap == nullptr || heap->magic != kHeapMagic) return 0;
    std::lock_guard<std::mutex> lock(heap->mutex);
    return heap->inUse;
}

}  // namespace qp
