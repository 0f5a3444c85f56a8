// 0x98 recording task manager: SIMTASK, SIMMGRLEVEL0 (the task slot table) and
// S_SIMMGRLEVEL0.
//
// The slot table and every task record are guarded by the proxy's lock: the
// application's task commands and local operations and the decoder thread's
// deliveries (status, sizes, retrieved values) all take it. Retrieved values
// are written into the application's buffer only below the length given with
// it, and only while it is attached: DeleteSimTask, EndSimTask, a new
// RetrieveStoredRecord of the same task and destruction detach it, so a late
// or resent packet can never reach memory the application has released.
#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "platform/last_error.h"
#include "proxies/machinery.h"

namespace {
using qmsg::Out;
using qproxy::RequestSub;

// Runs recording tasks on the tracker and gathers their values in memory the application supplies.
// A task handle is an index into the tasks table: CreateSimTask fills a slot, DeleteSimTask
// empties it, and the other methods find the record through Slot. SelectStoreChannel sets the
// channel count by which value counts become record counts. RetrieveStoredRecord attaches the
// buffer and marks it unfilled; deliveries then fill it value by value, and getMissedPacketIndex
// looks for marks that are left.
constexpr std::uint8_t kInit = RequestSub<S_SIMMGRLEVEL0>(Out::TaskManagerInit);
constexpr std::uint8_t kCreate = RequestSub<S_SIMMGRLEVEL0>(Out::TaskCreate);
constexpr std::uint8_t kStart = RequestSub<S_SIMMGRLEVEL0>(Out::TaskStart);
constexpr std::uint8_t kPause = RequestSub<S_SIMMGRLEVEL0>(Out::TaskPause);
constexpr std::uint8_t kResume = RequestSub<S_SIMMGRLEVEL0>(Out::TaskResume);
constexpr std::uint8_t kAbort = RequestSub<S_SIMMGRLEVEL0>(Out::TaskAbort);
constexpr std::uint8_t kDelete = RequestSub<S_SIMMGRLEVEL0>(Out::TaskDelete);
constexpr std::uint8_t kQueryStatus = RequestSub<S_SIMMGRLEVEL0>(Out::TaskStatusQuery);
constexpr std::uint8_t kQueryStoredSize = RequestSub<S_SIMMGRLEVEL0>(Out::TaskStoredSizeQuery);
constexpr std::uint8_t kRetrieve = RequestSub<S_SIMMGRLEVEL0>(Out::TaskRetrieve);
constexpr std::uint8_t kSetLatchCount = RequestSub<S_SIMMGRLEVEL0>(Out::TaskLatchCountSet);
constexpr std::uint8_t kSelectTrigger = RequestSub<S_SIMMGRLEVEL0>(Out::TaskTriggerSelect);
constexpr std::uint8_t kSoftTrigger = RequestSub<S_SIMMGRLEVEL0>(Out::TaskSoftTrigger);
constexpr std::uint8_t kSelectChannels = RequestSub<S_SIMMGRLEVEL0>(Out::TaskChannelsSelect);
constexpr std::uint8_t kUnselectChannels = RequestSub<S_SIMMGRLEVEL0>(Out::TaskChannelsUnselect);
constexpr std::uint8_t kRestart = RequestSub<S_SIMMGRLEVEL0>(Out::TaskRestart);
constexpr std::uint8_t kEnd = RequestSub<S_SIMMGRLEVEL0>(Out::TaskEnd);
constexpr std::uint8_t kQueryTransmittedSize =
    RequestSub<S_SIMMGRLEVEL0>(Out::TaskTransmittedSizeQuery);
constexpr std::uint8_t kResendPacket = RequestSub<S_SIMMGRLEVEL0>(Out::TaskPacketResend);

// Marks are written and compared as bits, not as float values, so the test stays exact whatever
// number the pattern stands for; memcpy also respects the aliasing rules.
void StoreBits(float* dst, std::uint32_t bits) {
    std::memcpy(dst, &bits, sizeof bits);
}
std::uint32_t LoadBits(const float* src) {
    std::uint32_t bits;
    std::memcpy(&bits, src, sizeof bits);
    return bits;
}

// The reason of an operation that names a task this proxy keeps no record of.
int NoTask(const char* operation, void* h) {
    return qerr::failf(QUORIN::ERR_BAD_ARGUMENT, "%s: no task has the handle %u", operation,
                       SIMMGRLEVEL0::HandleWord(h));
}
}  // namespace

using qproxy::IntWord;
using qproxy::Put;
using qproxy::UIntWord;

// ---- SIMTASK --------------------------------------------------------------------

SIMTASK& SIMTASK::operator=(const SIMTASK& o) {
    if (this == &o) return *this;
    status1 = o.status1;
    status2 = o.status2;
    storedSize = o.storedSize;
    status4 = o.status4;
    status5 = o.status5;
    channelCount = o.channelCount;
    channelMask = o.channelMask;
    transmittedSize = o.transmittedSize;
    // An atomic member cannot be copied by assignment, which is why this operator is written out
    // by hand. The acquire load pairs with the release store in AppendLocked.
    receivedCount.store(o.receivedCount.load(std::memory_order_acquire), std::memory_order_release);
    // Only the pointer is copied: both records then refer to the same application memory, not to
    // separate values.
    buffer = o.buffer;
    bufferLength = o.bufferLength;
    return *this;
}

// ---- SIMMGRLEVEL0 ---------------------------------------------------------------

namespace {
// Copies of the source's records; a slot whose copy cannot be allocated stays
// empty.
void CloneTasks(SIMTASK* const (&from)[SIMMGRLEVEL0::kTaskSlots],
                SIMTASK* (&to)[SIMMGRLEVEL0::kTaskSlots]) {
    for (int i = 0; i < SIMMGRLEVEL0::kTaskSlots; ++i) {
        to[i] = from[i] != nullptr ? new (std::nothrow) SIMTASK(*from[i]) : nullptr;
    }
}
}  // namespace

// Each manager must have records of its own, because ReleaseTasks deletes them; sharing the
// pointers would delete every record twice.
SIMMGRLEVEL0::SIMMGRLEVEL0(const SIMMGRLEVEL0& o)
    : lastHandle(o.lastHandle), taskCount(o.taskCount) {
    CloneTasks(o.tasks, tasks);
}

SIMMGRLEVEL0& SIMMGRLEVEL0::operator=(const SIMMGRLEVEL0& o) {
    if (this == &o) return *this;
    // The array needs no initial values, since CloneTasks writes every slot, with null for an
    // empty one.
    SIMTASK* copies[kTaskSlots];
    CloneTasks(o.tasks, copies);
    ReleaseTasks();
    for (int i = 0; i < kTaskSlots; ++i) tasks[i] = copies[i];
    lastHandle = o.lastHandle;
    taskCount = o.taskCount;
    return *this;
}

SIMMGRLEVEL0::~SIMMGRLEVEL0() {
    ReleaseTasks();
}

void SIMMGRLEVEL0::ReleaseTasks() {
    for (SIMTASK*& t : tasks) {
        delete t;
        // Clearing the slot lets the function run again without a second delete, and makes Slot
        // report the task as absent.
        t = nullptr;
    }
}

// Handles are small numbers carried in a pointer type. Only the low 32 bits count: 0x100000003 on
// a 64-bit platform becomes 3.
std::uint32_t SIMMGRLEVEL0::HandleWord(void* h) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(h));
}

SIMTASK* SIMMGRLEVEL0::Slot(void* h) const {
    const std::uint32_t w = HandleWord(h);
    // The unsigned comparison covers negative handles too: -1 becomes 0xFFFFFFFF and fails the
    // test. The result is null for an empty slot as well, and it stays valid only while the caller
    // holds the lock, because a delete frees the record.
    return w < static_cast<std::uint32_t>(kTaskSlots) ? tasks[w] : nullptr;
}

// ---- S_SIMMGRLEVEL0 -------------------------------------------------------------

S_SIMMGRLEVEL0::S_SIMMGRLEVEL0() : S_SIMMGRLEVEL0(nullptr, 0) {}
S_SIMMGRLEVEL0::S_SIMMGRLEVEL0(_CComModule* c, unsigned char index) : Proxy(kClassCode, c, index) {}

// The source's records are read under its lock; the copy starts idle.
S_SIMMGRLEVEL0::S_SIMMGRLEVEL0(const S_SIMMGRLEVEL0& o) : SIMMGRLEVEL0(), Proxy(o) {
    // The base is default-built above instead of copied from o, since its copy constructor would
    // read the source's table before this lock is taken.
    o.Locked([&] {
        CloneTasks(o.tasks, tasks);
        lastHandle = o.lastHandle;
        taskCount = o.taskCount;
    });
}

S_SIMMGRLEVEL0& S_SIMMGRLEVEL0::operator=(const S_SIMMGRLEVEL0& o) {
    if (this == &o) return *this;
    SIMTASK* copies[kTaskSlots];
    std::uintptr_t handle = 0;
    std::uint32_t count = 0;
    // The two locks are taken one after the other and never nested, so a = b on one thread and b =
    // a on another cannot block each other here. The copies wait in local variables in between.
    o.Locked([&] {
        CloneTasks(o.tasks, copies);
        handle = o.lastHandle;
        count = o.taskCount;
    });
    Proxy::operator=(o);
    Locked([&] {
        ReleaseTasks();
        for (int i = 0; i < kTaskSlots; ++i) tasks[i] = copies[i];
        lastHandle = handle;
        taskCount = count;
    });
    return *this;
}

S_SIMMGRLEVEL0::~S_SIMMGRLEVEL0() = default;  // the base releases the records

void S_SIMMGRLEVEL0::ObjectID(OBJECT_VERSIONINFO* info) {
    Describe(info, "TRACKER-SIMMGR");
}

std::uint32_t S_SIMMGRLEVEL0::ChannelCount(DATAMASK m) {
    // Bits outside the channel mask do not count: a mask with three channel bits and one other bit
    // gives 3.
    return static_cast<std::uint32_t>(std::popcount(m & kDataMaskChannelBits));
}

int S_SIMMGRLEVEL0::TaskCommand(std::uint8_t sub, void* h) {
    return Command(sub, {HandleWord(h)});
}

// The caller must hold the lock. Once the pointer is null, AppendLocked and the indexed
// OnRetrieval refuse further values for this task.
void S_SIMMGRLEVEL0::DetachLocked(void* h) {
    if (SIMTASK* t = Slot(h)) {
        t->buffer = nullptr;
        t->bufferLength = 0;
    }
}

// The value is written before the count that publishes it.
void S_SIMMGRLEVEL0::AppendLocked(SIMTASK& t, float v) {
    // A relaxed load is enough because the writers of the count hold the lock.
    const std::uint32_t at = t.receivedCount.load(std::memory_order_relaxed);
    // With a length of 100, the value that finds the count at 100 is dropped and the count stays
    // at 100.
    if (t.buffer == nullptr || at >= t.bufferLength) return;  // beyond the buffer: dropped
    t.buffer[at] = v;
    t.receivedCount.store(at + 1, std::memory_order_release);
}

int S_SIMMGRLEVEL0::Init() {
    return Command(kInit);
}

unsigned long S_SIMMGRLEVEL0::NumTasksCreated() {
    return Locked([&] { return static_cast<unsigned long>(taskCount); });
}

// The tracker answers with the new handle (value 0x12); a handle outside the
// slot table is reported but keeps no record. Only that answer completes the
// request: any other delivery that ends the wait (a late acknowledgement of an
// earlier request) would hand out the previous task's handle and replace
// that live task's record.
int S_SIMMGRLEVEL0::CreateSimTask(void** out) {
    // The low 32 bits of the caller's pointer travel as the request's payload word; the new handle
    // itself is written through out in the answer step below.
    const std::uint32_t tag = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(out));
    // The first lambda clears the flag, so finding it true in the second one means that
    // SetSimTaskHandle ran for this request and lastHandle is new.
    return Exchange(
        kCreate, {tag}, [&] { handleArrived_ = false; },
        [&]() -> int {
            if (!handleArrived_) {
                return qerr::fail(QUORIN::ERR_TIMEOUT,
                                  "CreateSimTask: another answer came, not the new handle");
            }
            // The caller gets the handle before the checks below, so it is known even when no
            // record can be kept.
            Put(out, reinterpret_cast<void*>(lastHandle));
            // Going through a signed type turns a word such as 0xFFFFFFFF into -1, which the lower
            // bound then rejects and the error text shows as -1.
            const std::int32_t h =
                static_cast<std::int32_t>(static_cast<std::uint32_t>(lastHandle));
            if (h < 0 || h >= kTaskSlots) {
                return qerr::failf(QUORIN::ERR_BAD_ARGUMENT,
                                   "CreateSimTask: the tracker's handle %d is outside the task "
                                   "table (0 to %d)",
                                   h, kTaskSlots - 1);
            }
            // The new record is allocated before the old one is touched, so a failed allocation
            // leaves the slot and taskCount as they were.
            SIMTASK* t = new (std::nothrow) SIMTASK();
            if (t == nullptr) {
                return qerr::fail(QUORIN::ERR_OUT_OF_MEMORY, "CreateSimTask: no task record");
            }
            // A handle the tracker hands out again replaces the stale record.
            if (tasks[h] != nullptr) {
                // The slot was already counted, so taskCount rises only when an empty slot is
                // filled.
                delete tasks[h];
            } else {
                ++taskCount;
            }
            tasks[h] = t;
            return 1;
        });
}

int S_SIMMGRLEVEL0::SetSimTaskHandle(void* h) {
    return Deliver([&] {
        lastHandle = HandleWord(h);
        handleArrived_ = true;
    });
}

int S_SIMMGRLEVEL0::StartSimTask(void* h) {
    return TaskCommand(kStart, h);
}
int S_SIMMGRLEVEL0::PauseSimTask(void* h) {
    return TaskCommand(kPause, h);
}
int S_SIMMGRLEVEL0::ResumeSimTask(void* h) {
    return TaskCommand(kResume, h);
}
int S_SIMMGRLEVEL0::RestartSimTask(void* h) {
    return TaskCommand(kRestart, h);
}
int S_SIMMGRLEVEL0::AbortSimTask(void* h) {
    return TaskCommand(kAbort, h);
}

// The buffer is detached (and the record released) only once the tracker
// accepted the request: a refused or unanswered delete leaves the retrieval
// running into the buffer the application still owns.
int S_SIMMGRLEVEL0::DeleteSimTask(void* h) {
    return Exchange(
        kDelete, {HandleWord(h)}, [] {},
        [&]() -> int {
            DetachLocked(h);
            SIMTASK* t = Slot(h);
            // The test on taskCount keeps the decrement below from passing zero.
            if (taskCount == 0 || t == nullptr) return NoTask("DeleteSimTask", h);
            delete t;
            // HandleWord(h) is a valid index here, because Slot returned a record for it.
            tasks[HandleWord(h)] = nullptr;
            --taskCount;
            return 1;
        });
}

int S_SIMMGRLEVEL0::GetSimTaskStatus(void* h, SIMTASK* out) {
    return Query(kQueryStatus, {HandleWord(h)}, [&]() -> int {
        // The record is looked up when the answer is in, not before sending: another thread may
        // delete the task while the query waits.
        const SIMTASK* t = Slot(h);
        if (t == nullptr) return NoTask("GetSimTaskStatus", h);
        if (out != nullptr) {
            // The fields are copied one by one instead of by assignment, so the caller's record
            // does not pick up the buffer pointer, its length or the received count.
            out->status1 = t->status1;
            out->status2 = t->status2;
            out->storedSize = t->storedSize;
            out->status4 = t->status4;
            out->status5 = t->status5;
            out->channelCount = t->channelCount;
            out->channelMask = t->channelMask;
        }
        return 1;
    });
}

int S_SIMMGRLEVEL0::SetSimTaskStatus(void* h, SIMTASK* status) {
    return Deliver([&] {
        SIMTASK* t = Slot(h);
        if (t == nullptr || status == nullptr) return;
        t->status1 = status->status1;
        t->status2 = status->status2;
        t->storedSize = status->storedSize;
        t->status4 = status->status4;
        t->status5 = status->status5;
        // The channel count is not taken from the status; it remains what SelectStoreChannel
        // computed.
        t->channelMask = status->channelMask;
    });
}

int S_SIMMGRLEVEL0::SetStoredRecordSize(void* h, unsigned long size) {
    return Deliver([&] {
        if (SIMTASK* t = Slot(h)) t->storedSize = UIntWord(size);
    });
}

// In records: stored values over values per record.
int S_SIMMGRLEVEL0::ReportStoredRecordSize(void* h, unsigned long* out) {
    return Query(kQueryStoredSize, {HandleWord(h)}, [&]() -> int {
        const SIMTASK* t = Slot(h);
        if (t == nullptr) return NoTask("ReportStoredRecordSize", h);
        // With 1200 stored values and 4 channels the result is 300. The division drops an
        // incomplete record, and a task with no channels selected reports 0 instead of dividing by
        // zero.
        Put(out, t->channelCount != 0 ? t->storedSize / t->channelCount : 0u);
        return 1;
    });
}

int S_SIMMGRLEVEL0::RetrieveStoredRecord(void* h, void* buf, int n) {
    float* values = static_cast<float*>(buf);
    // n counts float values, not bytes or records. A null buffer or an n of zero or less gives
    // length 0, which detaches any earlier buffer.
    const std::uint32_t length = (values != nullptr && n > 0) ? static_cast<std::uint32_t>(n) : 0u;
    return Exchange(
        kRetrieve, {HandleWord(h)},
        [&] {
            // The counters restart in the step that prepares the request; otherwise the first
            // values of the new retrieval would be appended at the old position.
            if (SIMTASK* t = Slot(h)) {
                t->buffer = length != 0 ? values : nullptr;
                t->bufferLength = length;
                t->transmittedSize = 0;
                t->receivedCount.store(0, std::memory_order_release);
            }
            // Every element is overwritten with the mark, so the buffer must really hold n floats,
            // and it must stay allocated until the task is detached from it.
            for (std::uint32_t i = 0; i < length; ++i) StoreBits(values + i, kUnfilledBits);
        },
        [] { return 1; });
}

int S_SIMMGRLEVEL0::SetNumDataRecordTobeLatched(void* h, long k) {
    return Command(kSetLatchCount, {HandleWord(h), IntWord(k)});
}

// Inspects the first value of every packet of the n expected (never beyond the
// retrieval's buffer); the first one still unfilled is reported.
int S_SIMMGRLEVEL0::getMissedPacketIndex(void* h, int* out, int n) {
    // A result of 0 comes with a value in out: -2 for an n that is not positive, -1 when no buffer
    // is attached, otherwise the packet's zero-based index. A result of 1 means no gap was found
    // and leaves out unwritten.
    return Locked([&]() -> int {
        if (n <= 0) {
            Put(out, -2);
            return 0;
        }
        const SIMTASK* t = Slot(h);
        if (t == nullptr || t->buffer == nullptr) {
            Put(out, -1);
            return 0;
        }
        // If 250 values are expected but the buffer holds 200, the search stops at 200.
        const std::uint32_t limit = std::min(static_cast<std::uint32_t>(n), t->bufferLength);
        for (std::uint32_t first = 0, p = 0; first < limit; first += kPacketValues, ++p) {
            if (LoadBits(t->buffer + first) == kUnfilledBits) {
                Put(out, static_cast<int>(p));
                return 0;
            }
        }
        return 1;
    });
}

int S_SIMMGRLEVEL0::SelectTrigEvent(void* h, SIMEVENT e, long p) {
    return Command(kSelectTrigger, {HandleWord(h), IntWord(e), IntWord(p)});
}
int S_SIMMGRLEVEL0::ActivateRetrieval(void*) {
    return 0;
}
// Only the handle is sent.
int S_SIMMGRLEVEL0::Trig_SoftTrigger(void* h, void*) {
    return TaskCommand(kSoftTrigger, h);
}
int S_SIMMGRLEVEL0::LatchData(void*, void*) {
    return 0;
}

int S_SIMMGRLEVEL0::SelectStoreChannel(void* h, DATAMASK m) {
    return Exchange(
        kSelectChannels, {HandleWord(h), m}, [] {},
        [&] {
            // Mask and count change together, and only in the answer step, so a refused selection
            // leaves the divisor used for record counts as it was.
            if (SIMTASK* t = Slot(h)) {
                t->channelMask = m;
                t->channelCount = ChannelCount(m);
            }
            return 1;
        });
}
int S_SIMMGRLEVEL0::UnselectStoreChannel(void* h, DATAMASK m) {
    return Command(kUnselectChannels, {HandleWord(h), m});
}

int S_SIMMGRLEVEL0::OnRetrieval(void*) {
    return 0;
}

int S_SIMMGRLEVEL0::OnRetrieval(void* h, float v, int i) {
    return Locked([&]() -> int {
        SIMTASK* t = Slot(h);
        if (t == nullptr || t->buffer == nullptr || i < 0 ||
            static_cast<std::uint32_t>(i) >= t->bufferLength) {
            return 0;
        }
        t->buffer[i] = v;
        // The count rises by one per stored value, whatever the index, even when a position is
        // written again. AppendLocked takes its next position from the same count.
        t->receivedCount.fetch_add(1, std::memory_order_release);
        return 1;
    });
}

int S_SIMMGRLEVEL0::OnRetrieval(void* h, float v) {
    return Locked([&]() -> int {
        SIMTASK* t = Slot(h);
        if (t == nullptr) return 0;
        // AppendLocked returns nothing, so comparing the count before and after shows whether the
        // value was stored or dropped.
        const std::uint32_t before = t->receivedCount.load(std::memory_order_relaxed);
        AppendLocked(*t, v);
        return t->receivedCount.load(std::memory_order_relaxed) != before ? 1 : 0;
    });
}

void S_SIMMGRLEVEL0::DeliverRetrieval(std::uint32_t h, const std::uint32_t* words,
                                      std::uint32_t count) {
    void* handle = reinterpret_cast<void*>(static_cast<std::uintptr_t>(h));
    Locked([&] {
        SIMTASK* t = Slot(handle);
        if (t == nullptr) return;
        // The whole packet is appended under one lock, so NumOfDataRecordReceived sees all of it
        // or none. Each word is the bit pattern of a float: 0x3F800000 becomes 1.0.
        for (std::uint32_t i = 0; i < count; ++i) AppendLocked(*t, std::bit_cast<float>(words[i]));
    });
}

int S_SIMMGRLEVEL0::DeliverLatchCount(std::uint32_t, std::int32_t) {
    return 0;
}

int S_SIMMGRLEVEL0::StopRetrieval(void*) {
    return 0;
}
int S_SIMMGRLEVEL0::Trig_Timer(void*, void*) {
    return 0;
}

unsigned long S_SIMMGRLEVEL0::NumOfDataRecordReceived(void* h) {
    return Locked([&]() -> unsigned long {
        const SIMTASK* t = Slot(h);
        if (t == nullptr || t->channelCount == 0) return 0;
        // Only complete records count: 10 values over 4 channels give 2.
        return t->receivedCount.load(std::memory_order_acquire) / t->channelCount;
    });
}

int S_SIMMGRLEVEL0::EndSimTask(void* h) {
    return Exchange(
        kEnd, {HandleWord(h)}, [] {},
        [&]() -> int {
            // Unlike DeleteSimTask, this keeps the record and taskCount, so sizes and status can
            // still be queried; an unknown handle also yields 1.
            DetachLocked(h);
            return 1;
        });
}

int S_SIMMGRLEVEL0::ReportTransmittedSize(void* h, unsigned long* out) {
    return Query(kQueryTransmittedSize, {HandleWord(h)}, [&]() -> int {
        const SIMTASK* t = Slot(h);
        if (t == nullptr) return NoTask("ReportTransmittedSize", h);
        // This is the number as delivered, not divided by the channel count as in
        // ReportStoredRecordSize; RetrieveStoredRecord sets it back to 0.
        Put(out, t->transmittedSize);
        return 1;
    });
}

int S_SIMMGRLEVEL0::SetTransmittedSize(void* h, unsigned long size) {
    return Deliver([&] {
        if (SIMTASK* t = Slot(h)) t->transmittedSize = UIntWord(size);
    });
}

int S_SIMMGRLEVEL0::ResendFIFOPackage(void* h, unsigned long p) {
    return Command(kResendPacket, {HandleWord(h), UIntWord(p)});
}

int S_SIMMGRLEVEL0::ParamReceiptAckldg() {
    return Acknowledge();
}
