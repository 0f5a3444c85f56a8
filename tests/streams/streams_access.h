// The streams and diagnostics tests' way into the session: delivers frames
// through the session's own stream routes (as the decoder thread does) and
// reaches the state those routes read and write.
#pragma once

#include <cstdio>
#include <cstring>
#include <vector>

#include "codec/dispatch.h"
#include "quorin/tracker.h"
#include "session/record_sink.h"
#include "streams/rt_queue.h"
#include "tests/streams/payloads.h"
#include "tests/support/session_harness.h"

namespace QUORIN {

// Lets tests read and set single pieces of a session's inner state, reached through d_ and its
// link, ident, streams and diag parts. A typical test opens the link with attachComm, sends a
// frame in with deliver, then looks at what the stream handler left in the queue, the current
// record or the counters. Records and groups of fields that belong together are copied under
// m_csSession, while the flags are single loads and stores without it. The functions are static
// and keep nothing themselves, so the session passed in is the only thing they change.
struct StreamsTestSeam;
template <>
struct TestAccess<StreamsTestSeam> {
    // One frame 0x9A/<sub> with `payload` as its payload bytes, dispatched
    // through the session's route table. False when no route
    // took it.
    static bool deliver(S_SIXDTRACKER& s, std::uint8_t sub,
                        const std::vector<std::uint8_t>& payload, std::uint8_t index = 0,
                        std::uint8_t ext = 0xFF) {
        // The payload is turned into 32-bit words first, because Harness::receive takes a frame as
        // words.
        std::vector<std::uint32_t> words = payloads::toWords(payload);
        // Packs the four header bytes from the lowest up: 0x9A, index, sub, ext. Sub-code 54
        // (0x36) with the default index and ext gives 0xFF36009A. Each byte is widened to 32 bits
        // unsigned before its shift, since 0xFF shifted by 24 would not fit a signed int.
        const std::uint32_t header = 0x9Au | (std::uint32_t{index} << 8) |
                                     (std::uint32_t{sub} << 16) | (std::uint32_t{ext} << 24);
        // The header has to be word 0, so it goes in front and the payload starts at word 1.
        words.insert(words.begin(), header);
        return qtest::Harness::receive(s, words);
    }

    static void setAccessoryState(S_SIXDTRACKER& s, int v) {
        s.d_->ident.m_accessoryState.store(v);
    }
    // Opens or closes the link around a module the test owns; nothing here deletes it. The pointer
    // is stored before the gate opens, so whoever passes the open gate finds the module in place.
    // A null module closes the gate, which also ends a WaitRTData in progress.
    static void attachComm(S_SIXDTRACKER& s, _CComModule* c) {
        s.d_->link.m_pComm = c;
        if (c != nullptr) {
            s.d_->link.m_gate.open(c);
        } else {
            s.d_->link.m_gate.close();
        }
    }
    static int ttlMode(S_SIXDTRACKER& s) { return s.d_->streams->m_ttlMode.load(); }
    static std::uint16_t cameraFrameOffset(S_SIXDTRACKER& s) {
        return s.d_->streams->m_usCameraFrameOffset;
    }
    static std::uint32_t averagingCount(S_SIXDTRACKER& s) { return s.d_->streams->m_admAvgCount; }
    static std::uint8_t sessionStatusBit(S_SIXDTRACKER& s) {
        return s.d_->streams->m_sessionStatusBit.load();
    }
    static void setDualLevel(S_SIXDTRACKER& s, bool on) { s.d_->ident.m_dualLevel.store(on); }
    static void setTrackerOnly(S_SIXDTRACKER& s, bool on) { s.d_->ident.m_trackerOnly.store(on); }
    static bool trackerOnly(S_SIXDTRACKER& s) { return s.d_->ident.m_trackerOnly.load(); }
    // Stores the flags one after another, not as a single step. The present flag is also set
    // whenever mrvNew is, so a call with mrvNew true and mrvPresent left at its default still
    // stores m_6dofPresent as true.
    static void setAccessoryFlags(S_SIXDTRACKER& s, bool scanner, bool handProbe, bool mrvNew,
                                  bool state5, bool mrvPresent = false) {
        s.d_->ident.m_scannerAttached.store(scanner);
        s.d_->ident.m_handProbeAttached.store(handProbe);
        s.d_->ident.m_6dofNewType.store(mrvNew);
        s.d_->ident.m_state5Accessory.store(state5);
        s.d_->ident.m_6dofPresent.store(mrvPresent || mrvNew);
    }
    static void setTrackerEvent(S_SIXDTRACKER& s, qp::Handle h) {
        s.d_->link.m_hTrackerEvent.store(h);
    }
    static std::int32_t crcErrors(S_SIXDTRACKER& s) {
        return s.d_->streams->m_crcErrorCount.load();
    }
    static std::size_t queued(S_SIXDTRACKER& s) { return s.d_->streams->m_pRtQueue->size(); }
    // Returns a copy made while the lock is held: the return value is built before the guard goes,
    // so a writer that takes the same lock cannot leave it half old and half new.
    static TCKESSENTIALDATA current(S_SIXDTRACKER& s) {
        qp::Guard g(s.d_->link.m_csSession);
        return s.d_->streams->m_curRecord;
    }
    static void setCurrent(S_SIXDTRACKER& s, const TCKESSENTIALDATA& r) {
        qp::Guard g(s.d_->link.m_csSession);
        s.d_->streams->m_curRecord = r;
    }
    static TCKDIAGNOSISDATA snapshot(S_SIXDTRACKER& s) {
        qp::Guard g(s.d_->link.m_csSession);
        return s.d_->streams->m_diagSnapshot;
    }
    // ttlMode reads this value without the lock, but the change is made under it, so it cannot
    // fall in the middle of code that holds the session lock.
    static void setTtlMode(S_SIXDTRACKER& s, int v) {
        qp::Guard g(s.d_->link.m_csSession);
        s.d_->streams->m_ttlMode = v;
    }
    // Hands out the session's own lock, not a copy, so a test can hold it while something else
    // runs. The reference is good only as long as the session lives.
    static qp::CriticalSection& sessionLock(S_SIXDTRACKER& s) { return s.d_->link.m_csSession; }
    // Fills the whole latched group under one guard, so a reader holding the lock sees value,
    // vector, floats and status from the same call. The flag is set to 1 on each call.
    static void setLatched(S_SIXDTRACKER& s, std::uint32_t value, const F_VECTOR4& v,
                           const float (&f)[3], std::uint8_t status) {
        qp::Guard g(s.d_->link.m_csSession);
        s.d_->streams->m_latchedValue = value;
        s.d_->streams->m_latchedVector = v;
        // f is a reference to an array of three floats, so sizeof f is the size of the whole array
        // and not that of a pointer.
        std::memcpy(s.d_->streams->m_latchedFloats, f, sizeof f);
        s.d_->streams->m_latchedStatus = status;
        s.d_->streams->m_latchedFlag = 1;
    }
    // Sets up the reference-map state as if the reply and its records had come in: the reply, the
    // records in the order given, and last whether the map is complete.
    static void prepareRefMap(S_SIXDTRACKER& s, const I_VECTOR2& reply,
                              const std::vector<ADM_RAWINFO>& records, bool complete) {
        // The queues are opened before the first push below, and before the session lock is taken.
        parts::openStreamQueues(*s.d_->streams);
        qp::Guard g(s.d_->link.m_csSession);
        s.d_->streams->m_refMapQueryReply = reply;
        for (const auto& r : records) s.d_->streams->m_refMapQueue.PushQueue(r);
        s.d_->streams->m_refMapComplete.store(complete);
    }

    // Monitoring: tests use a segment of their own.
    static void setMonitorMemoryName(S_SIXDTRACKER& s, const char* name) {
        qp::Guard g(s.d_->link.m_csSession);
        // The whole buffer is zeroed and at most its size less one is copied, so the last byte
        // stays zero and a name that is too long is cut, not left unterminated.
        std::memset(s.d_->diag->m_monitorMemoryName, 0, sizeof s.d_->diag->m_monitorMemoryName);
        std::strncpy(s.d_->diag->m_monitorMemoryName, name,
                     sizeof s.d_->diag->m_monitorMemoryName - 1);
    }
    static bool hasMonitoringTool(S_SIXDTRACKER& s) {
        qp::Guard g(s.d_->link.m_csSession);
        return s.d_->diag->m_pMonitoringTool != nullptr;
    }
    // Runs one monitoring step directly, without a stream behind it. The record is taken by value,
    // so the caller's own stays as it was.
    static void feed(S_SIXDTRACKER& s, TCKESSENTIALDATA r, const HEARTBEATCOUNTS& counts = {}) {
        s.d_->diag->MonitoringFeedStep(r, counts);
    }
    static std::int32_t lastFedHeartbeat(S_SIXDTRACKER& s) {
        qp::Guard g(s.d_->link.m_csSession);
        return s.d_->diag->m_lastFedHeartbeat;
    }
    // The sink the streams hand their published records to (a test may put
    // one of its own in front of the session's).
    static RecordSink*& recordSink(S_SIXDTRACKER& s) { return s.d_->recordSink; }
    // What the raw log file holds so far, written through to the file.
    static void flushRawLog(S_SIXDTRACKER& s) {
        // The lock keeps the file pointer steady between the null test and the flush. With no log
        // file open the call does nothing.
        qp::Guard g(s.d_->link.m_csSession);
        if (s.d_->diag->m_rawFile != nullptr) std::fflush(s.d_->diag->m_rawFile);
    }
    static std::uint32_t signalPeriod(S_SIXDTRACKER& s) {
        qp::Guard g(s.d_->link.m_csSession);
        return s.d_->diag->m_signalPeriodMs;
    }
    static void setLastSignalTick(S_SIXDTRACKER& s, std::uint32_t t) {
        qp::Guard g(s.d_->link.m_csSession);
        s.d_->diag->m_lastSignalTick = t;
    }
};

}  // namespace QUORIN
