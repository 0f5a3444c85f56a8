// The recording task manager: task records by handle, channel counts, sizes,
// retrieval into the application's buffer (never beyond it, never after it
// was released), missed-packet detection, resending, copies.
#include <bit>
#include <cstring>
#include <future>
#include <vector>

#include <gtest/gtest.h>

#include "tests/proxies/proxy_support.h"

namespace proxytest {
namespace {

constexpr std::uint32_t kUnfilled = 0x4F2ABBCDu;
void* H(std::uintptr_t h) {
    return reinterpret_cast<void*>(h);
}
std::uint32_t Bits(float f) {
    return std::bit_cast<std::uint32_t>(f);
}

// A manager whose tracker hands out `handle` on creation and acknowledges
// every other request.
struct Manager {
    FakeTracker t;
    S_SIMMGRLEVEL0 mgr{&t, 0};
    explicit Manager(std::uint32_t handle = 3) {
        Wire(t, mgr);
        t.SetAnswer([handle](const Bytes& f) {
            if (HeaderOf(f).sub == 0x02) return std::vector<Words>{{Hdr(0x98, 0, 0x12), handle}};
            return std::vector<Words>{AckFor(f)};
        });
    }
    // The values of one 0x98/10 message, delivered as the dispatcher does.
    void Values(std::uint32_t h, std::uint32_t first, std::uint32_t count) {
        Words w{Hdr(0x98, 0, 0x0A), h};
        for (std::uint32_t i = 0; i < count; ++i) w.push_back(Bits(static_cast<float>(first + i)));
        DeliverTo(mgr, w);
    }
};

TEST(TaskManager, CreateKeepsARecordOnlyForHandlesOfTheSlotTable) {
    Manager m(3);
    void* h = nullptr;
    ASSERT_EQ(m.mgr.CreateSimTask(&h), 1);
    EXPECT_EQ(h, H(3));
    EXPECT_EQ(m.mgr.NumTasksCreated(), 1u);

    Manager big(12);
    void* h12 = nullptr;
    EXPECT_EQ(big.mgr.CreateSimTask(&h12), 0);
    EXPECT_EQ(h12, H(12));
    EXPECT_EQ(big.mgr.NumTasksCreated(), 0u);

    // A handle word with the top bit set is out of the table too (negative).
    Manager neg(0xFFFFFFFFu);
    void* hn = nullptr;
    EXPECT_EQ(neg.mgr.CreateSimTask(&hn), 0);
    EXPECT_EQ(hn, H(0xFFFFFFFFu));  // zero-extended
}

TEST(TaskManager, DeleteReleasesOnlyAnExistingRecordAfterTheAcknowledgement) {
    Manager m(3);
    void* h = nullptr;
    ASSERT_EQ(m.mgr.CreateSimTask(&h), 1);
    EXPECT_EQ(m.mgr.DeleteSimTask(H(4)), 0);   // empty slot
    EXPECT_EQ(m.mgr.DeleteSimTask(H(99)), 0);  // outside the table
    EXPECT_EQ(m.mgr.NumTasksCreated(), 1u);
    EXPECT_EQ(m.mgr.DeleteSimTask(h), 1);
    EXPECT_EQ(m.mgr.NumTasksCreated(), 0u);
    EXPECT_EQ(m.mgr.DeleteSimTask(h), 0);  // taskCount 0
    EXPECT_EQ(m.t.Count(), 5u);            // every request was sent all the same
}

// A creation completed by anything but the new-handle answer (here a late
// acknowledgement of an earlier request) fails: it hands out no handle and
// leaves the live task's record alone.
TEST(TaskManager, CreateCompletedByAnotherDeliveryFailsAndKeepsTheLiveTask) {
    Manager m(3);
    void* h = nullptr;
    ASSERT_EQ(m.mgr.CreateSimTask(&h), 1);
    ASSERT_EQ(m.mgr.SelectStoreChannel(h, 0x7u), 1);
    m.t.SetAnswer([](const Bytes& f) { return std::vector<Words>{AckFor(f)}; });
    void* again = H(77);
    EXPECT_EQ(m.mgr.CreateSimTask(&again), 0);
    EXPECT_EQ(again, H(77)) << "no handle handed out";
    EXPECT_EQ(m.mgr.NumTasksCreated(), 1u);
    SIMTASK status;
    ASSERT_EQ(m.mgr.GetSimTaskStatus(h, &status), 1);
    EXPECT_EQ(status.channelCount, 3u) << "the live task's record was not replaced";
}

// Deleting or ending a task detaches its buffer only when the request was
// accepted: a refused call leaves the retrieval running into the buffer the
// application still owns.
TEST(TaskManager, RefusedDeleteOrEndLeavesTheRetrievalRunning) {
    for (const bool end : {false, true}) {
        SCOPED_TRACE(end ? "EndSimTask" : "DeleteSimTask");
        Manager m(3);
        void* h = nullptr;
        ASSERT_EQ(m.mgr.CreateSimTask(&h), 1);
        ASSERT_EQ(m.mgr.SelectStoreChannel(h, 0x1u), 1);
        std::vector<float> buf(8, 0.0f);
        ASSERT_EQ(m.mgr.RetrieveStoredRecord(h, buf.data(), 8), 1);
        m.t.SetRefuse([](const Bytes&) { return true; });
        EXPECT_EQ(end ? m.mgr.EndSimTask(h) : m.mgr.DeleteSimTask(h), 0);
        EXPECT_EQ(m.mgr.NumTasksCreated(), 1u);
        m.Values(3, 0, 4);
        EXPECT_EQ(m.mgr.NumOfDataRecordReceived(h), 4u) << "still retrieving";
        for (int i = 0; i < 4; ++i) EXPECT_EQ(buf[i], static_cast<float>(i));

        m.t.SetRefuse([](const Bytes&) { return false; });
        EXPECT_EQ(end ? m.mgr.EndSimTask(h) : m.mgr.DeleteSimTask(h), 1);
        m.Values(3, 4, 4);
        for (int i = 4; i < 8; ++i) EXPECT_EQ(Bits(buf[i]), kUnfilled) << "detached once accepted";
    }
}

TEST(TaskManager, ChannelCountCountsOnlyChannelBits) {
    EXPECT_EQ(S_SIMMGRLEVEL0::ChannelCount(0x0F000001u), 4u);
    EXPECT_EQ(S_SIMMGRLEVEL0::ChannelCount(0xF8000000u), 0u);
    EXPECT_EQ(S_SIMMGRLEVEL0::ChannelCount(0x07FFFFFFu), 27u);

    Manager m(3);
    void* h = nullptr;
    ASSERT_EQ(m.mgr.CreateSimTask(&h), 1);
    ASSERT_EQ(m.mgr.SelectStoreChannel(h, 0x0F000001u), 1);
    SIMTASK status;
    ASSERT_EQ(m.mgr.GetSimTaskStatus(h, &status), 1);  // completed by the acknowledgement
    EXPECT_EQ(status.channelCount, 4u);
    EXPECT_EQ(status.channelMask, 0x0F000001u);
    // Unselecting changes nothing locally.
    ASSERT_EQ(m.mgr.UnselectStoreChannel(h, 0x1u), 1);
    ASSERT_EQ(m.mgr.GetSimTaskStatus(h, &status), 1);
    EXPECT_EQ(status.channelCount, 4u);
}

TEST(TaskManager, StatusAndSizeDeliveries) {
    Manager m(3);
    void* h = nullptr;
    ASSERT_EQ(m.mgr.CreateSimTask(&h), 1);
    m.t.SetAnswer([](const Bytes&) {
        return std::vector<Words>{{Hdr(0x98, 0, 0x13), 3u, 11u, 12u, 300u, 14u, 15u, 0x7u}};
    });
    SIMTASK status;
    ASSERT_EQ(m.mgr.GetSimTaskStatus(h, &status), 1);
    EXPECT_EQ(status.status1, 11u);
    EXPECT_EQ(status.status2, 12u);
    EXPECT_EQ(status.storedSize, 300u);
    EXPECT_EQ(status.status4, 14u);
    EXPECT_EQ(status.status5, 15u);
    EXPECT_EQ(status.channelMask, 0x7u);
    EXPECT_EQ(status.channelCount, 0u);  // only SelectStoreChannel sets it

    // storedSize 300 with channelCount 0: 1 and 0 records.
    m.t.SetAnswer([](const Bytes& f) { return std::vector<Words>{AckFor(f)}; });
    unsigned long records = 99;
    ASSERT_EQ(m.mgr.ReportStoredRecordSize(h, &records), 1);
    EXPECT_EQ(records, 0u);
    ASSERT_EQ(m.mgr.SelectStoreChannel(h, 0x7u), 1);
    m.t.SetAnswer([](const Bytes&) { return std::vector<Words>{{Hdr(0x98, 0, 0x14), 3u, 301u}}; });
    ASSERT_EQ(m.mgr.ReportStoredRecordSize(h, &records), 1);
    EXPECT_EQ(records, 100u);  // 301 / 3

    // Queries of a task without a record fail and write nothing.
    m.t.SetAnswer([](const Bytes& f) { return std::vector<Words>{AckFor(f)}; });
    records = 99;
    EXPECT_EQ(m.mgr.ReportStoredRecordSize(H(5), &records), 0);
    EXPECT_EQ(records, 99u);
    unsigned long transmitted = 99;
    EXPECT_EQ(m.mgr.ReportTransmittedSize(H(5), &transmitted), 0);
    EXPECT_EQ(transmitted, 99u);
    ASSERT_EQ(m.mgr.ReportTransmittedSize(h, &transmitted), 1);
    EXPECT_EQ(transmitted, 0u);
}

TEST(TaskManager, RetrievalFillsTheBufferAndCountsRecords) {
    Manager m(3);
    void* h = nullptr;
    ASSERT_EQ(m.mgr.CreateSimTask(&h), 1);
    ASSERT_EQ(m.mgr.SelectStoreChannel(h, 0x7u), 1);  // 3 channels
    std::vector<float> buf(120, 0.0f);
    ASSERT_EQ(m.mgr.RetrieveStoredRecord(h, buf.data(), 120), 1);
    for (float v : buf) ASSERT_EQ(Bits(v), kUnfilled);
    m.Values(3, 0, 40);
    m.Values(3, 40, 40);
    m.Values(3, 80, 40);
    EXPECT_EQ(m.mgr.NumOfDataRecordReceived(h), 40u);
    for (int i = 0; i < 120; ++i) ASSERT_EQ(buf[i], static_cast<float>(i));
    int missed = -5;
    EXPECT_EQ(m.mgr.getMissedPacketIndex(h, &missed, 120), 1);
    EXPECT_EQ(missed, -5);  // not written when complete
}

TEST(TaskManager, RetrievalNeverWritesBeyondTheGivenLength) {
    Manager m(3);
    void* h = nullptr;
    ASSERT_EQ(m.mgr.CreateSimTask(&h), 1);
    std::vector<float> storage(100, -1.0f);
    // The application gives 50 elements; the rest are its own.
    ASSERT_EQ(m.mgr.RetrieveStoredRecord(h, storage.data(), 50), 1);
    m.Values(3, 0, 40);
    m.Values(3, 40, 40);  // 30 of these do not fit
    for (int i = 0; i < 50; ++i) ASSERT_EQ(storage[i], static_cast<float>(i));
    for (int i = 50; i < 100; ++i) ASSERT_EQ(storage[i], -1.0f) << i;
    // The indexed form respects the length as well.
    EXPECT_EQ(m.mgr.OnRetrieval(h, 5.0f, 50), 0);
    EXPECT_EQ(m.mgr.OnRetrieval(h, 5.0f, -1), 0);
    EXPECT_EQ(m.mgr.OnRetrieval(h, 5.0f), 0);
    EXPECT_EQ(storage[50], -1.0f);
    EXPECT_EQ(m.mgr.OnRetrieval(h, 7.0f, 10), 1);
    EXPECT_EQ(storage[10], 7.0f);
}

TEST(TaskManager, RetrievalMessageCallsOnePerValueWord) {
    Manager m(3);
    void* h = nullptr;
    ASSERT_EQ(m.mgr.CreateSimTask(&h), 1);
    ASSERT_EQ(m.mgr.SelectStoreChannel(h, 0x1u), 1);
    std::vector<float> buf(600);
    ASSERT_EQ(m.mgr.RetrieveStoredRecord(h, buf.data(), 600), 1);
    m.Values(3, 0, 0);  // the handle only: nothing
    EXPECT_EQ(m.mgr.NumOfDataRecordReceived(h), 0u);
    m.Values(3, 0, 500);
    EXPECT_EQ(m.mgr.NumOfDataRecordReceived(h), 500u);
    EXPECT_EQ(buf[499], 499.0f);
    EXPECT_EQ(Bits(buf[500]), kUnfilled);
    // Values for a task without a record are dropped.
    m.Values(4, 0, 10);
    EXPECT_EQ(m.mgr.NumOfDataRecordReceived(h), 500u);
}

TEST(TaskManager, MissedPacketDetection) {
    Manager m(3);
    void* h = nullptr;
    ASSERT_EQ(m.mgr.CreateSimTask(&h), 1);
    int missed = 0;
    EXPECT_EQ(m.mgr.getMissedPacketIndex(h, &missed, 0), 0);
    EXPECT_EQ(missed, -2);
    EXPECT_EQ(m.mgr.getMissedPacketIndex(h, &missed, 81), 0);  // no retrieval yet
    EXPECT_EQ(missed, -1);
    EXPECT_EQ(m.mgr.getMissedPacketIndex(H(7), &missed, 81), 0);  // no record
    EXPECT_EQ(missed, -1);

    std::vector<float> buf(81);
    ASSERT_EQ(m.mgr.RetrieveStoredRecord(h, buf.data(), 81), 1);
    m.Values(3, 0, 40);
    EXPECT_EQ(m.mgr.getMissedPacketIndex(h, &missed, 81), 0);
    EXPECT_EQ(missed, 1);
    m.Values(3, 40, 40);
    EXPECT_EQ(m.mgr.getMissedPacketIndex(h, &missed, 81), 0);
    EXPECT_EQ(missed, 2);  // element 80 is the one value of the last packet
    m.Values(3, 80, 1);
    EXPECT_EQ(m.mgr.getMissedPacketIndex(h, &missed, 81), 1);
    // Only the first value of each packet is looked at.
    buf[41] = std::bit_cast<float>(kUnfilled);
    EXPECT_EQ(m.mgr.getMissedPacketIndex(h, &missed, 81), 1);
}

// getMissedPacketIndex looks no further than the retrieval's own length,
// however large the n it is given.
TEST(TaskManager, MissedPacketLooksNoFurtherThanTheRetrieval) {
    Manager m(3);
    void* h = nullptr;
    ASSERT_EQ(m.mgr.CreateSimTask(&h), 1);
    std::vector<float> storage(400, 0.0f);
    ASSERT_EQ(m.mgr.RetrieveStoredRecord(h, storage.data(), 40), 1);
    m.Values(3, 0, 40);
    int missed = -9;
    EXPECT_EQ(m.mgr.getMissedPacketIndex(h, &missed, 400), 1);
    EXPECT_EQ(missed, -9);
}

TEST(TaskManager, ResentPacketIsAppendedWhereTheMissingOneBelongs) {
    Manager m(3);
    void* h = nullptr;
    ASSERT_EQ(m.mgr.CreateSimTask(&h), 1);
    std::vector<float> buf(100);
    ASSERT_EQ(m.mgr.RetrieveStoredRecord(h, buf.data(), 100), 1);
    m.Values(3, 0, 40);
    m.Values(3, 40, 40);  // the last packet (20 values) is lost
    int missed = 0;
    ASSERT_EQ(m.mgr.getMissedPacketIndex(h, &missed, 100), 0);
    ASSERT_EQ(missed, 2);
    ASSERT_EQ(m.mgr.ResendFIFOPackage(h, static_cast<unsigned long>(missed)), 1);
    m.Values(3, 80, 20);
    EXPECT_EQ(m.mgr.getMissedPacketIndex(h, &missed, 100), 1);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(buf[i], static_cast<float>(i));
}

// After EndSimTask, DeleteSimTask or a new retrieval of the task, late
// packets never reach the buffer the application was given before.
TEST(TaskManager, LatePacketsNeverReachAReleasedBuffer) {
    const struct {
        const char* what;
        void (*release)(S_SIMMGRLEVEL0& mgr, void* h);
    } rows[] = {
        {"EndSimTask", [](S_SIMMGRLEVEL0& mgr, void* h) { mgr.EndSimTask(h); }},
        {"DeleteSimTask", [](S_SIMMGRLEVEL0& mgr, void* h) { mgr.DeleteSimTask(h); }},
        {"new retrieval",
         [](S_SIMMGRLEVEL0& mgr, void* h) {
             static float other[8];
             mgr.RetrieveStoredRecord(h, other, 8);
         }},
    };
    for (const auto& row : rows) {
        Manager m(3);
        void* h = nullptr;
        ASSERT_EQ(m.mgr.CreateSimTask(&h), 1);
        std::vector<float> first(80);
        ASSERT_EQ(m.mgr.RetrieveStoredRecord(h, first.data(), 80), 1);
        m.Values(3, 0, 40);
        row.release(m.mgr, h);
        std::vector<float> snapshot = first;
        m.Values(3, 1000, 40);
        EXPECT_EQ(std::memcmp(first.data(), snapshot.data(), first.size() * sizeof(float)), 0)
            << row.what;
        EXPECT_EQ(Bits(first[40]), kUnfilled) << row.what;
    }
}

// The decoder thread appends values while the application polls the count
// and reads what it covers: every value below the count is already written.
TEST(TaskManager, ValuesAreWrittenBeforeTheCountThatCoversThem) {
    Manager m(3);
    void* h = nullptr;
    ASSERT_EQ(m.mgr.CreateSimTask(&h), 1);
    ASSERT_EQ(m.mgr.SelectStoreChannel(h, 0x1u), 1);
    constexpr std::uint32_t kValues = 4000;
    std::vector<float> buf(kValues);
    ASSERT_EQ(m.mgr.RetrieveStoredRecord(h, buf.data(), kValues), 1);
    std::thread decoder([&] {
        for (std::uint32_t first = 0; first < kValues; first += 40) m.Values(3, first, 40);
    });
    std::uint32_t seen = 0;
    while (seen < kValues) {
        const std::uint32_t n = static_cast<std::uint32_t>(m.mgr.NumOfDataRecordReceived(h));
        for (std::uint32_t i = seen; i < n; ++i) {
            // Reading an element the count covers: written, never the marker.
            float v;
            std::memcpy(&v, &buf[i], sizeof v);
            ASSERT_EQ(v, static_cast<float>(i));
        }
        seen = n;
    }
    decoder.join();
}

TEST(TaskManager, CopiesOwnTheirRecords) {
    Manager m(3);
    void* h = nullptr;
    ASSERT_EQ(m.mgr.CreateSimTask(&h), 1);
    ASSERT_EQ(m.mgr.SelectStoreChannel(h, 0x3u), 1);
    {
        S_SIMMGRLEVEL0 copy(m.mgr);
        EXPECT_FALSE(copy.IsBusy());
        EXPECT_EQ(copy.NumTasksCreated(), 1u);
        // Deleting in the copy leaves the source's record alone.
        Wire(m.t, copy);
        EXPECT_EQ(copy.DeleteSimTask(h), 1);
        EXPECT_EQ(copy.NumTasksCreated(), 0u);
        Wire(m.t, m.mgr);
    }
    EXPECT_EQ(m.mgr.NumTasksCreated(), 1u);
    SIMTASK status;
    ASSERT_EQ(m.mgr.GetSimTaskStatus(h, &status), 1);
    EXPECT_EQ(status.channelCount, 2u);
    S_SIMMGRLEVEL0 assigned;
    assigned = m.mgr;
    EXPECT_EQ(assigned.NumTasksCreated(), 1u);
    // Both destroyed at the end of the test: each releases only its own.
}

TEST(TaskManager, StubsAndTheLatchCountDelivery) {
    Manager m(3);
    EXPECT_EQ(m.mgr.ActivateRetrieval(H(3)), 0);
    EXPECT_EQ(m.mgr.LatchData(H(3), nullptr), 0);
    EXPECT_EQ(m.mgr.OnRetrieval(H(3)), 0);
    EXPECT_EQ(m.mgr.StopRetrieval(H(3)), 0);
    EXPECT_EQ(m.mgr.Trig_Timer(H(3), nullptr), 0);
    EXPECT_EQ(m.t.Count(), 0u);

    // 0x98/11 has no reply role: it does not complete a waiting request,
    // whereas the acknowledgement does.
    m.t.SetAnswer(nullptr);
    auto pending = std::async(std::launch::async, [&] { return m.mgr.Init(); });
    ASSERT_TRUE(eventually([&] { return m.t.Count() == 1; }));
    EXPECT_TRUE(DeliverTo(m.mgr, {Hdr(0x98, 0, 0x0B), 3u, 10u}));
    EXPECT_TRUE(m.mgr.IsBusy());
    EXPECT_TRUE(DeliverTo(m.mgr, {Hdr(0x98, 0, 0x10)}));
    EXPECT_EQ(pending.get(), 1);
}

}  // namespace
}  // namespace proxytest
