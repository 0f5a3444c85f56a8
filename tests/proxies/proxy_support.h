// Helpers of the proxies' tests: a transport double that records every frame
// handed to WriterSend and plays the tracker on a thread of its own (its
// answers are delivered there, as the decoder thread would), header words
// written out, and the session seam for the proxies' part.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "codec/dispatch.h"
#include "proxies/dispatch.h"
#include "quorin/comm.h"
#include "quorin/proxies.h"
#include "quorin/tracker.h"
#include "tests/support/fake_comm.h"
#include "tests/support/session_harness.h"
#include "tests/support/wait.h"

namespace proxytest {

using qtest::Bytes;
using Words = std::vector<std::uint32_t>;  // header word, then payload words
using namespace std::chrono_literals;

// The header word of a received frame: class, index, sub-code, 0xFF.
constexpr std::uint32_t Hdr(std::uint8_t cls, std::uint8_t index, std::uint8_t sub) {
    return cls | (std::uint32_t{index} << 8) | (std::uint32_t{sub} << 16) | 0xFF000000u;
}

// Class, index and sub-code of a frame the library sent (bytes 4 to 6).
struct SentHeader {
    std::uint8_t cls = 0, index = 0, sub = 0;
};
inline SentHeader HeaderOf(const Bytes& frame) {
    if (frame.size() < 8) return {};
    return {frame[4], frame[5], frame[6]};
}

// The acknowledgement sub-code of each kind.
inline std::uint8_t AckSubOf(std::uint8_t cls) {
    switch (cls) {
        case 0x91:
            return 0x09;
        case 0x92:
            return 0x08;
        case 0x93:
            return 0x05;
        case 0x94:
            return 0x07;
        case 0x95:
            return 0x0E;
        case 0x96:
            return 0x03;
        case 0x97:
            return 0x04;
        case 0x98:
            return 0x10;
        case 0x99:
            return 0x0B;
        case 0x9B:
            return 0x06;
        case 0x9C:
            return 0x04;
        case 0x9D:
            return 0x03;
        case 0x9E:
            return 0x02;
        case 0x9A:
            return 48;  // a session command's acknowledgement
        default:
            return 0;
    }
}
// Payload word i of a frame the library sent.
inline std::uint32_t PayloadWord(const Bytes& frame, std::size_t i) {
    const std::size_t at = 8 + 4 * i;
    if (frame.size() < at + 4 + 4) return 0;
    return frame[at] | (std::uint32_t{frame[at + 1]} << 8) | (std::uint32_t{frame[at + 2]} << 16) |
           (std::uint32_t{frame[at + 3]} << 24);
}
inline std::size_t PayloadWords(const Bytes& frame) {
    return frame.size() >= 12 ? (frame.size() - 12) / 4 : 0;
}

inline Words AckFor(const Bytes& frame) {
    const SentHeader h = HeaderOf(frame);
    return {Hdr(h.cls, h.index, AckSubOf(h.cls))};
}

using qtest::eventually;

// Records every WriterSend; for each frame asks `answer` what the tracker
// replies and hands each reply to `deliver` on the tracker thread. A frame is
// answered as the answer in effect when it was sent says, however late the
// tracker thread comes to it: a SetAnswer after a request never changes how
// that request is answered.
class FakeTracker : public qtest::PortlessComm {
  public:
    using Answer = std::function<std::vector<Words>(const Bytes& frame)>;
    using Deliver = std::function<void(const Words& frame)>;

    FakeTracker() : worker_([this] { Run(); }) {}
    ~FakeTracker() override {
        {
            std::lock_guard<std::mutex> g(m_);
            stop_ = true;
        }
        cv_.notify_all();
        worker_.join();
    }

    int WriterSend(char* data, unsigned long length) override {
        if (failSends) return 0;
        Bytes frame = qtest::SentBytes(data, length);
        {
            std::lock_guard<std::mutex> g(m_);
            if (refuse_ && refuse_(frame)) {
                refused_.push_back(std::move(frame));
                return 0;  // nothing queued
            }
            sent_.add(frame);
            pending_.push_back(Pending{std::move(frame), answer_});
        }
        cv_.notify_all();
        return 1;
    }

    void SetAnswer(Answer a) {
        std::lock_guard<std::mutex> g(m_);
        answer_ = std::move(a);
    }
    // Frames for which WriterSend reports that nothing was queued.
    void SetRefuse(std::function<bool(const Bytes&)> r) {
        std::lock_guard<std::mutex> g(m_);
        refuse_ = std::move(r);
    }
    std::vector<Bytes> Refused() const {
        std::lock_guard<std::mutex> g(m_);
        return refused_;
    }
    void SetDeliver(Deliver d) {
        std::lock_guard<std::mutex> g(m_);
        deliver_ = std::move(d);
    }
    // Every request acknowledged with its kind's acknowledgement.
    void AcknowledgeAll() {
        SetAnswer([](const Bytes& f) { return std::vector<Words>{AckFor(f)}; });
    }

    std::vector<Bytes> Frames() const { return sent_.all(); }
    std::size_t Count() const { return sent_.count(); }
    void Clear() { sent_.clear(); }
    // True once every recorded frame has been answered.
    bool Idle() const {
        std::lock_guard<std::mutex> g(m_);
        return pending_.empty() && !working_;
    }

    std::atomic<bool> failSends{false};

  private:
    void Run() {
        std::unique_lock<std::mutex> lk(m_);
        for (;;) {
            cv_.wait(lk, [&] { return stop_ || !pending_.empty(); });
            if (stop_) return;
            Pending next = std::move(pending_.front());
            pending_.pop_front();
            const Bytes& frame = next.frame;
            const Answer& answer = next.answer;
            Deliver deliver = deliver_;
            working_ = true;
            lk.unlock();
            if (answer && deliver) {
                for (const Words& w : answer(frame)) deliver(w);
            }
            lk.lock();
            working_ = false;
        }
    }

    mutable std::mutex m_;
    std::condition_variable cv_;
    qtest::SentFrames sent_;
    std::vector<Bytes> refused_;
    std::function<bool(const Bytes&)> refuse_;
    struct Pending {
        Bytes frame;
        Answer answer;  // as set when the frame was sent
    };
    std::deque<Pending> pending_;
    Answer answer_;
    Deliver deliver_;
    bool stop_ = false;
    bool working_ = false;
    std::thread worker_;
};

// A received frame (header first) as the dispatcher hands it to a route.
inline qwire::Frame FrameOf(const Words& w) {
    return qwire::Frame{w.empty() ? 0u : w[0], w.size() > 1 ? w.data() + 1 : nullptr,
                        w.empty() ? 0u : static_cast<std::uint32_t>(w.size() - 1)};
}

// Delivers `w` to a proxy as the dispatcher does.
template <class P>
bool DeliverTo(P& proxy, const Words& w) {
    return qproxy::Dispatch::Deliver(&proxy, FrameOf(w));
}
inline bool DeliverTo(S_PID& proxy, const Words& w) {
    float buffer[4];
    return qproxy::Dispatch::Deliver(&proxy, FrameOf(w), buffer);
}
inline bool DeliverTo(S_SIMMGRLEVEL0& proxy, const Words& w) {
    static thread_local SIMTASK status;
    return qproxy::Dispatch::Deliver(&proxy, FrameOf(w), &status);
}

// A proxy wired to a FakeTracker whose answers go to that proxy.
template <class P>
void Wire(FakeTracker& t, P& proxy) {
    t.SetDeliver([&proxy](const Words& w) { DeliverTo(proxy, w); });
}

}  // namespace proxytest

// The session seam of the proxies' part.
struct ProxyTestSeam;
template <>
struct QUORIN::TestAccess<ProxyTestSeam> {
    // In place of Init: the transport and the queues (no threads run).
    static void Attach(S_SIXDTRACKER& s, _CComModule* c) { qtest::Harness::attach(s, c); }
    static void Detach(S_SIXDTRACKER& s) { qtest::Harness::detach(s); }
    // One received frame through the session's dispatcher, on the calling
    // thread (which then plays the decoder thread).
    static void Receive(S_SIXDTRACKER& s, const std::vector<std::uint32_t>& words) {
        qtest::Harness::receive(s, words);
    }
    static S_PID* Pid(S_SIXDTRACKER& s, int i) { return s.d_->proxies->PidSlot(i).load(); }
    static S_PID* DispatchPid(S_SIXDTRACKER& s, int i) {
        return s.d_->proxies->m_dispPid[i].load();
    }
    static S_PID* SparePid(S_SIXDTRACKER& s) { return s.d_->proxies->m_pSparePid.load(); }
    static S_ABSLASER* Adm(S_SIXDTRACKER& s) { return s.d_->proxies->m_pAbsLaser.load(); }
    static S_ROLLDETECTOR* Roll(S_SIXDTRACKER& s) { return s.d_->proxies->m_pRollDetector.load(); }
    static S_SIMMGRLEVEL0* SimMgr(S_SIXDTRACKER& s) { return s.d_->proxies->m_pSimMgr.load(); }
    static S_PHOTOSENSOR* Photo(S_SIXDTRACKER& s, int i) {
        return s.d_->proxies->m_pPhotoSensor[i].load();
    }
    static S_SENSORID* SensorId(S_SIXDTRACKER& s) { return s.d_->proxies->m_pSensorId.load(); }
    static S_ENCODER* Encoder(S_SIXDTRACKER& s, int i) {
        return s.d_->proxies->m_pEncoder[i].load();
    }
    static S_TCKMODE* TckMode(S_SIXDTRACKER& s) { return s.d_->proxies->m_pTckMode.load(); }
    static qp::Handle TrackerEvent(S_SIXDTRACKER& s) { return s.d_->link.m_hTrackerEvent.load(); }
    static const char* TrackerEventName(S_SIXDTRACKER& s) { return s.d_->link.m_trackerEventName; }
    static int ParamsSetUp(S_SIXDTRACKER& s) { return s.d_->proxies->m_paramsSetUp.load(); }
    static void SetLowSpeedLink(S_SIXDTRACKER& s, bool on) { s.d_->link.m_bLowSpeedLink.store(on); }
    static std::int32_t AccessoryState(S_SIXDTRACKER& s) {
        return s.d_->ident.m_accessoryState.load();
    }
    static bool ScannerAttached(S_SIXDTRACKER& s) { return s.d_->ident.m_scannerAttached.load(); }
    static bool SixDofPresent(S_SIXDTRACKER& s) { return s.d_->ident.m_6dofPresent.load(); }
    static bool SixDofNewType(S_SIXDTRACKER& s) { return s.d_->ident.m_6dofNewType.load(); }
    static bool HandProbeAttached(S_SIXDTRACKER& s) {
        return s.d_->ident.m_handProbeAttached.load();
    }
    static bool State5Accessory(S_SIXDTRACKER& s) { return s.d_->ident.m_state5Accessory.load(); }
    static void SetAccessoryState(S_SIXDTRACKER& s, std::int32_t v) {
        s.d_->ident.m_accessoryState.store(v);
    }
};
