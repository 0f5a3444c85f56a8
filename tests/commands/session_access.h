// Reaches a session's command state for the command tests: attaches a
// recording transport in place of a link and feeds received messages through
// the session's own dispatcher (on the calling thread; no decoder thread runs).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "quorin/tracker.h"
#include "streams/rt_queue.h"
#include "tests/support/session_harness.h"

// Gives the command tests a way into the private state of a session. Attach, detach and receive go
// through the shared harness, with receive standing in for the link; the other helpers reach
// through the session's d_ pointer into its link, commands, ident, streams and radio parts. Values
// that belong to a lock, such as the reference map reply or the radio packets, are copied out
// under that lock, while flags are read with an atomic load. A test attaches first, feeds frames
// with receive, and then looks at the state those frames left behind.
struct CommandTestSeam;
template <>
struct QUORIN::TestAccess<CommandTestSeam> {
    // In place of Init: the transport and the two queues.
    static void attach(S_SIXDTRACKER& s, _CComModule* c) { qtest::Harness::attach(s, c); }
    static void detach(S_SIXDTRACKER& s) { qtest::Harness::detach(s); }
    // One received frame: header word, then payload words.
    static void receive(S_SIXDTRACKER& s, const std::vector<std::uint32_t>& words) {
        qtest::Harness::receive(s, words);
    }

    static bool busy(const S_SIXDTRACKER& s) { return s.d_->commands->m_busy.load() != 0; }
    static void setLowSpeedLink(S_SIXDTRACKER& s, bool on) { s.d_->link.m_bLowSpeedLink.store(on); }
    static void setManualEnvironment(S_SIXDTRACKER& s, std::uint8_t mask, float temperature,
                                     float pressure) {
        s.d_->commands->m_manualEnvMask = mask;
        s.d_->commands->m_manualTemperature = temperature;
        s.d_->commands->m_manualPressure = pressure;
    }
    static std::uint8_t manualMask(const S_SIXDTRACKER& s) {
        return s.d_->commands->m_manualEnvMask;
    }
    static float manualTemperature(const S_SIXDTRACKER& s) {
        return s.d_->commands->m_manualTemperature;
    }
    static float manualPressure(const S_SIXDTRACKER& s) { return s.d_->commands->m_manualPressure; }
    static bool accessoryValid(const S_SIXDTRACKER& s) {
        return s.d_->commands->m_accessoryStateValid.load();
    }
    static std::int32_t accessoryState(const S_SIXDTRACKER& s) {
        return s.d_->ident.m_accessoryState.load();
    }
    // True only when all three flags are set. With one flag set, sixDof is false and anySixDof is
    // true, so a test that the state was fully cleared has to use anySixDof.
    static bool sixDof(const S_SIXDTRACKER& s) {
        return s.d_->ident.m_6dofPresent.load() && s.d_->ident.m_6dofNewType.load() &&
               s.d_->ident.m_6dofDynamic.load();
    }
    static bool anySixDof(const S_SIXDTRACKER& s) {
        return s.d_->ident.m_6dofPresent.load() || s.d_->ident.m_6dofNewType.load() ||
               s.d_->ident.m_6dofDynamic.load();
    }
    static bool scanner(const S_SIXDTRACKER& s) { return s.d_->ident.m_scannerAttached.load(); }
    static bool handProbe(const S_SIXDTRACKER& s) { return s.d_->ident.m_handProbeAttached.load(); }
    static bool refMapComplete(const S_SIXDTRACKER& s) {
        return s.d_->streams->m_refMapComplete.load();
    }
    static void setRefMapComplete(S_SIXDTRACKER& s, bool v) {
        s.d_->streams->m_refMapComplete.store(v);
    }
    static std::uint32_t refMapQueued(const S_SIXDTRACKER& s) {
        return s.d_->streams->m_refMapQueue.Count();
    }
    static bool popRefMap(S_SIXDTRACKER& s, ADM_RAWINFO& r) {
        return s.d_->streams->m_refMapQueue.PopQueue(r);
    }
    static I_VECTOR2 refMapReply(S_SIXDTRACKER& s) {
        // The guard lives until the return value has been copied, so both halves of the vector
        // come from the same moment.
        qp::Guard g(s.d_->link.m_csSession);
        return s.d_->streams->m_refMapQueryReply;
    }
    static std::uint32_t latchedFlag(S_SIXDTRACKER& s) {
        qp::Guard g(s.d_->link.m_csSession);
        return s.d_->streams->m_latchedFlag;
    }
    static std::size_t radioPackets(S_SIXDTRACKER& s) {
        // The packets have a lock of their own; holding the session lock does not protect this
        // list.
        qp::Guard g(s.d_->radio->m_csWireless);
        return s.d_->radio->m_wirelessPackets.size();
    }
    static void setHeartBeat(S_SIXDTRACKER& s, std::int32_t hb) {
        s.d_->streams->m_curRecord.HeartBeat = hb;
    }
    static F_VECTOR4 currentHomePos(S_SIXDTRACKER& s) {
        qp::Guard g(s.d_->link.m_csSession);
        return s.d_->streams->m_curRecord.HomePos;
    }
    // The real-time record queue: one zero record in, and how many wait.
    static void queueRecord(S_SIXDTRACKER& s) {
        s.d_->streams->m_pRtQueue->append(TCKESSENTIALDATA{}, false);
    }
    static std::size_t queuedRecords(S_SIXDTRACKER& s) { return s.d_->streams->m_pRtQueue->size(); }
    // The locks are handed out by reference so that a test can hold the session's own lock and
    // watch what blocks on it.
    static qp::CriticalSection& sessionLock(S_SIXDTRACKER& s) { return s.d_->link.m_csSession; }
    static qp::CriticalSection& commandLock(S_SIXDTRACKER& s) {
        return s.d_->commands->m_csCommand;
    }
    static qp::CriticalSection& wirelessLock(S_SIXDTRACKER& s) { return s.d_->radio->m_csWireless; }
    // Leaves `words` in the word queue, as the frame being dispatched.
    static void loadWordQueue(S_SIXDTRACKER& s, const std::vector<std::uint32_t>& words) {
        // Clearing first makes the queue hold exactly the given words. Neither call is made under
        // a lock here, so nothing else may use the queue meanwhile.
        s.d_->link.m_wordQueue.ClearUnlocked();
        for (std::uint32_t w : words) s.d_->link.m_wordQueue.PushUnlocked(w);
    }
    static qp::Handle ackEvent(S_SIXDTRACKER& s) { return s.d_->commands->m_hAckEvent; }
    static qp::Handle gainEvent(S_SIXDTRACKER& s) { return s.d_->commands->m_hGainEvent; }
    // This session's own environment-report event (the named one is shared).
    static qp::Handle environmentReportEvent(S_SIXDTRACKER& s) {
        return s.d_->commands->m_envReportEvent.get();
    }
};

namespace cmdtest {
using Access = QUORIN::TestAccess<CommandTestSeam>;

constexpr std::uint32_t header(std::uint8_t cls, std::uint8_t sub, std::uint8_t index = 0,
                               std::uint8_t ext = 0xFF) {
    // The word order differs from the argument order: cls is in bits 0 to 7, index in 8 to 15, sub
    // in 16 to 23 and ext in 24 to 31. For example header(0x9A, 0x41) gives 0xFF41009A. Each byte
    // is widened to 32 unsigned bits before its shift, because an int could not hold 0xFF shifted
    // by 24.
    return std::uint32_t{cls} | (std::uint32_t{index} << 8) | (std::uint32_t{sub} << 16) |
           (std::uint32_t{ext} << 24);
}
}  // namespace cmdtest
