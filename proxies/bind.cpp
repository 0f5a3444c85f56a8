// Object binding and parameter setup: TckObjectBind creates the proxies of the
// tracker's firmware objects and fills the dispatch tables, TckParamSetup
// pushes the application's parameter block through them, TckOpmode reads the
// operating mode. Also the tracker event that TckGetSerialNumber opens, and
// ReleaseProxies for Quit and the destructor.
#include <cstdio>
#include <cstring>
#include <new>
#include <type_traits>

#include "platform/last_error.h"
#include "proxies/live.h"
#include "proxies/proxy_state.h"
#include "quorin/proxies.h"
#include "quorin/tracker.h"

namespace QUORIN {

namespace {

// A release store paired with an acquire load means that a thread which sees a pointer also sees
// the fully constructed object behind it.
constexpr auto kPublish = std::memory_order_release;
constexpr auto kRead = std::memory_order_acquire;

// Creates the proxy of `slot` unless it exists, passing its requests through
// the session's link gate before it is published; false when it cannot be
// made.
template <class P, class Make>
bool Ensure(std::atomic<P*>& slot, qlink::LinkGate* gate, Make make) {
    if (slot.load(kRead) != nullptr) return true;
    P* p = make();
    if (p == nullptr) return false;
    p->Retarget(p->CommModule(), gate);
    slot.store(p, kPublish);
    return true;
}

// The slot is emptied before the object is deleted, so later loads get null, and a second call
// deletes null, which does nothing. A pointer loaded earlier is not covered: its user must be
// finished with it by then.
template <class P>
void Destroy(std::atomic<P*>& slot) {
    delete slot.exchange(nullptr, std::memory_order_acq_rel);
}

// A setting that fails is sent again after 100 ms, at most three more times;
// then the setup goes on without it. Closing the link ends the pauses (every
// attempt after it is refused at once).
template <class Op>
void Settle(const qlink::LinkGate& gate, Op op) {
    constexpr int kFurtherAttempts = 3;
    for (int attempt = 0;; ++attempt) {
        if (op() != 0 || attempt == kFurtherAttempts) return;
        if (!gate.pause(100)) return;
    }
}

}  // namespace

// Maps a law number to its slot: 0 to 7 lie in an array, 8 to 15 are separate members. Any other
// number yields slot 0 rather than an error, so a caller with an unchecked index has to test the
// range first, as boundIn does.
std::atomic<S_PID*>& ProxyPart::PidSlot(int i) {
    switch (i) {
        case 8:
            return m_pPid8;
        case 9:
            return m_pPid9;
        case 10:
            return m_pPid10;
        case 11:
            return m_pPid11;
        case 12:
            return m_pPid12;
        case 13:
            return m_pPid13;
        case 14:
            return m_pPid14;
        case 15:
            return m_pPid15;
        default:
            return m_pPid0to7[i >= 0 && i < 8 ? i : 0];
    }
}

int S_SIXDTRACKER::TckObjectBind(long) {
    // Without a link there is nothing to bind to (proxies made now would have
    // no module to send through).
    _CComModule* comm = d_->link.m_pComm;
    if (comm == nullptr) return 0;
    qlink::LinkGate* gate = &d_->link.m_gate;
    // Bound already: the tables are filled only once every proxy exists.
    if (d_->proxies->m_dispPid[0].load(kRead) != nullptr) return 1;

    // The dispatcher's task-status buffer exists before the manager is
    // published (it is read after the manager's pointer is loaded).
    if (d_->proxies->m_pTaskStatus == nullptr) {
        d_->proxies->m_pTaskStatus = new (std::nothrow) SIMTASK();
        if (d_->proxies->m_pTaskStatus == nullptr)
            return qerr::fail(QUORIN::ERR_OUT_OF_MEMORY, "TckObjectBind: no memory");
    }

    const std::uint32_t* id = d_->proxies->m_initialIdentity;
    const auto pid = [comm](unsigned char index) { return new (std::nothrow) S_PID(comm, index); };
    bool made =
        Ensure(d_->proxies->m_pSensorId, gate,
               [&] {
                   return new (std::nothrow)
                       S_SENSORID(comm, 0, id[0], id[1], id[2], id[3], id[4], id[5]);
               }) &&
        Ensure(d_->proxies->m_pTckMode, gate,
               [&] { return new (std::nothrow) S_TCKMODE(comm, 0); }) &&
        Ensure(d_->proxies->m_pTimer, gate, [&] { return new (std::nothrow) S_TIMER(comm, 0); }) &&
        Ensure(d_->proxies->PidSlot(0), gate, [&] { return pid(0); }) &&
        Ensure(d_->proxies->m_pSparePid, gate, [&] { return pid(0); });
    for (int i = 1; made && i < 16; ++i) {
        made = Ensure(d_->proxies->PidSlot(i), gate,
                      [&] { return pid(static_cast<unsigned char>(i)); });
    }
    made = made &&
           Ensure(d_->proxies->m_pBeepManager, gate,
                  [&] { return new (std::nothrow) S_BEEP_MANAGER(comm, 0); }) &&
           Ensure(d_->proxies->m_pPhotoSensor[0], gate,
                  [&] { return new (std::nothrow) S_PHOTOSENSOR(comm, 0); }) &&
           Ensure(d_->proxies->m_pPhotoSensor[1], gate,
                  [&] { return new (std::nothrow) S_PHOTOSENSOR(comm, 1); }) &&
           Ensure(d_->proxies->m_pRollDetector, gate,
                  [&] { return new (std::nothrow) S_ROLLDETECTOR(comm, 0); }) &&
           Ensure(d_->proxies->m_pTiltSensor[0], gate,
                  [&] { return new (std::nothrow) S_TILTSENSOR(comm, 0); }) &&
           Ensure(d_->proxies->m_pTiltSensor[1], gate,
                  [&] { return new (std::nothrow) S_TILTSENSOR(comm, 1); }) &&
           Ensure(d_->proxies->m_pEnvironSensor[0], gate,
                  [&] { return new (std::nothrow) S_ENVIRON_SENSOR(comm, 0); }) &&
           Ensure(d_->proxies->m_pEnvironSensor[1], gate,
                  [&] { return new (std::nothrow) S_ENVIRON_SENSOR(comm, 1); });
    for (int i = 0; made && i < 4; ++i) {
        made = Ensure(d_->proxies->m_pEncoder[i], gate, [&] {
            return new (std::nothrow) S_ENCODER(comm, static_cast<unsigned char>(i), 5000L, 256L);
        });
    }
    made = made &&
           Ensure(d_->proxies->m_pAbsLaser, gate,
                  [&] { return new (std::nothrow) S_ABSLASER(comm, 0); }) &&
           Ensure(d_->proxies->m_pSimMgr, gate,
                  [&] { return new (std::nothrow) S_SIMMGRLEVEL0(comm, 0); }) &&
           Ensure(d_->proxies->m_pLedManager, gate,
                  [&] { return new (std::nothrow) S_LED_MANAGER(comm, 0); });
    if (!made)
        return qerr::fail(QUORIN::ERR_OUT_OF_MEMORY, "TckObjectBind: no memory for the proxies");

    // The tables, PID law 0 last: its entry marks the session as bound.
    for (int i = 0; i < 4; ++i)
        d_->proxies->m_dispEncoder[i].store(d_->proxies->m_pEncoder[i].load(kRead), kPublish);
    for (int i = 0; i < 2; ++i) {
        d_->proxies->m_dispPhotoSensor[i].store(d_->proxies->m_pPhotoSensor[i].load(kRead),
                                                kPublish);
        d_->proxies->m_dispTiltSensor[i].store(d_->proxies->m_pTiltSensor[i].load(kRead), kPublish);
        d_->proxies->m_dispEnvironSensor[i].store(d_->proxies->m_pEnvironSensor[i].load(kRead),
                                                  kPublish);
    }
    for (int i = 15; i >= 0; --i)
        d_->proxies->m_dispPid[i].store(d_->proxies->PidSlot(i).load(kRead), kPublish);

    unsigned long serial = 0;
    TckGetSerialNumber(&serial);  // opens the tracker event; its result is not needed
    return 1;
}

// Makes sure the session has a tracker event: an event already held is kept whatever the serial
// number, otherwise one is opened by name, and failing that created. Returns 0 only when both of
// those fail, and then the link's name and handle are unchanged.
int ProxyPart::OpenTrackerEvent(std::uint32_t serialNumber) {
    // "Event" and the serial number as a signed 32-bit decimal: at most 16
    // characters and the terminator.
    char name[sizeof core.link.m_trackerEventName];
    // The cast makes large serial numbers negative: 123 gives "Event123", while 4294967295 gives
    // "Event-1". Whoever opens the event by name has to format the number the same way.
    std::snprintf(name, sizeof name, "Event%d", static_cast<std::int32_t>(serialNumber));
    // The decoder thread may be signalling an open event at this moment, so
    // it is never replaced or closed under it: the first tracker event stays
    // for the session's life (Quit closes it).
    if (core.link.m_hTrackerEvent.load(kRead) != nullptr) return 1;
    // Opening comes first so that an event which already exists under this name is shared.
    qp::Handle h = qp::openEvent(name);
    if (h == nullptr) h = qp::createEvent(true, false, name);
    if (h == nullptr) return 0;
    // The name is written before the handle is published, so a thread that loads the handle also
    // sees the matching name.
    std::memcpy(core.link.m_trackerEventName, name, sizeof name);
    core.link.m_hTrackerEvent.store(h, kPublish);
    return 1;
}

int S_SIXDTRACKER::TckParamSetup(void* block) {
    _CComModule* comm = d_->link.m_pComm;
    if (qproxy::LiveProxy(d_->proxies->PidSlot(0), comm) == nullptr) return 0;
    if (block == nullptr)
        return qerr::fail(QUORIN::ERR_BAD_ARGUMENT, "TckParamSetup: no parameter block");
    TCKPARAMBLOCK b;
    std::memcpy(static_cast<void*>(&b), block, sizeof b);
    const qlink::LinkGate& gate = d_->link.m_gate;

    // Control laws 0 to 7, then 8, 9, 10, 11, 15, 14, 13, 12. The block holds
    // laws 8 to 15 in the order 8, 9, 10, 11, 14, 15, 12, 13.
    for (int i = 0; i < 8; ++i) {
        if (S_PID* p = qproxy::LiveProxy(d_->proxies->PidSlot(i), comm)) {
            Settle(gate, [&] { return p->UpdateControlParam(b.pidA[i]); });
        }
    }
    static constexpr struct {
        int law;
        int record;
    } kLaterLaws[] = {{8, 0}, {9, 1}, {10, 2}, {11, 3}, {15, 5}, {14, 4}, {13, 7}, {12, 6}};
    for (const auto& l : kLaterLaws) {
        if (S_PID* p = qproxy::LiveProxy(d_->proxies->PidSlot(l.law), comm)) {
            Settle(gate, [&] { return p->UpdateControlParam(b.pidB[l.record]); });
        }
    }

    if (S_ABSLASER* adm = qproxy::LiveProxy(d_->proxies->m_pAbsLaser, comm)) {
        Settle(gate, [&] { return adm->SetFactor(b.admFactor); });
    }
    for (int i = 0; i < 4; ++i) {
        if (S_ENCODER* e = qproxy::LiveProxy(d_->proxies->m_pEncoder[i], comm)) {
            const long lines = b.encoder[i][0];
            const long subdivision = b.encoder[i][1];
            Settle(gate, [&] { return e->SetEncoderLines(lines); });
            Settle(gate, [&] { return e->SetEncoderSubdivision(subdivision); });
        }
    }
    // Environment sensor 1 first, then 0.
    const struct {
        int sensor;
        float* coeffs;
    } kEnvironment[] = {{1, b.envCoeffs1}, {0, b.envCoeffs0}};
    for (const auto& env : kEnvironment) {
        if (S_ENVIRON_SENSOR* s =
                qproxy::LiveProxy(d_->proxies->m_pEnvironSensor[env.sensor], comm)) {
            Settle(gate, [&] { return s->Set_Coeffs(env.coeffs, env.coeffs[3]); });
        }
    }
    if (S_PHOTOSENSOR* base = qproxy::LiveProxy(d_->proxies->m_pPhotoSensor[0], comm)) {
        Settle(gate, [&] { return base->SetPhotoFactor(&b.photoFactor); });
        Settle(gate, [&] { return base->ChgPhotoSetpt(b.photoSetpt); });
        Settle(gate, [&] { return base->ChgPhotoThreshold(b.photoThreshold); });
    }
    Settle(gate, [&] { return SetTckHomePos(&b.homePos); });
    Settle(gate, [&] { return SetTckInitTrackDistance(b.initTrackDistance); });
    if (S_ROLLDETECTOR* roll = qproxy::LiveProxy(d_->proxies->m_pRollDetector, comm)) {
        Settle(gate, [&] { return roll->SetFactor(b.rollFactors[0], b.rollFactors[1]); });
    }

    d_->proxies->m_paramsSetUp.store(1, kPublish);
    return 1;
}

int S_SIXDTRACKER::TckOpmode(TRACKEROPMODE* mode) {
    S_TCKMODE* p = qproxy::LiveProxy(d_->proxies->m_pTckMode, d_->link.m_pComm);
    return p != nullptr ? p->GetMode(mode) : 0;
}

void ProxyPart::RetargetProxies(_CComModule* comm) {
    qlink::LinkGate* gate = &core.link.m_gate;
    const auto to = [comm, gate](auto& slot) {
        if (auto* p = slot.load(kRead)) p->Retarget(comm, gate);
    };
    to(m_pSparePid);
    to(m_pSensorId);
    to(m_pTckMode);
    to(m_pTimer);
    to(m_pBeepManager);
    for (int law = 0; law < 16; ++law) to(PidSlot(law));
    for (auto& p : m_pEnvironSensor) to(p);
    for (auto& p : m_pPhotoSensor) to(p);
    for (auto& p : m_pTiltSensor) to(p);
    to(m_pRollDetector);
    for (auto& p : m_pEncoder) to(p);
    to(m_pAbsLaser);
    to(m_pSimMgr);
    to(m_pLedManager);
}

void ProxyPart::ReleaseProxies() {
    // The tables are cleared before any proxy is deleted, so that a message looked up from now on
    // finds null instead of a dying object. Clearing PID entry 0 also lets TckObjectBind bind
    // again.
    for (auto& e : m_dispEncoder) e.store(nullptr, kPublish);
    for (auto& e : m_dispPhotoSensor) e.store(nullptr, kPublish);
    for (auto& e : m_dispTiltSensor) e.store(nullptr, kPublish);
    for (auto& e : m_dispPid) e.store(nullptr, kPublish);
    for (auto& e : m_dispEnvironSensor) e.store(nullptr, kPublish);

    Destroy(m_pSparePid);
    Destroy(m_pSensorId);
    Destroy(m_pTckMode);
    Destroy(m_pTimer);
    Destroy(m_pBeepManager);
    // Each law from 0 to 15 appears exactly once; one left out would keep its proxy alive in its
    // slot.
    for (int law : {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 13, 9, 14, 15, 10, 11}) Destroy(PidSlot(law));
    for (auto& p : m_pEnvironSensor) Destroy(p);
    for (auto& p : m_pPhotoSensor) Destroy(p);
    for (auto& p : m_pTiltSensor) Destroy(p);
    Destroy(m_pRollDetector);
    for (auto& p : m_pEncoder) Destroy(p);
    Destroy(m_pAbsLaser);
    Destroy(m_pSimMgr);
    Destroy(m_pLedManager);
    // The buffer goes after the task manager, whose status message is written into it. Setting it
    // to null makes a repeated release harmless and tells the next bind to allocate a new one.
    delete m_pTaskStatus;
    m_pTaskStatus = nullptr;
}

}  // namespace QUORIN

namespace QUORIN {

ProxyPart* parts::makeProxies(Core& core) {
    // The caller owns the new part and hands it back through releaseProxies.
    return new ProxyPart(core);
}
void parts::resetProxies(ProxyPart& p) {
    // Empties the part but keeps the object itself, so the session can bind again; releaseProxies
    // below deletes it as well.
    p.ReleaseProxies();
}
void parts::releaseProxies(ProxyPart* p) {
    if (p == nullptr) return;
    p->ReleaseProxies();
    delete p;
}
void parts::retargetProxies(ProxyPart& p, _CComModule* comm) {
    p.RetargetProxies(comm);
}

S_SIMMGRLEVEL0* S_SIXDTRACKER::RecordingTaskManager() const {
    // Null before binding and after a release. The part keeps ownership, so the caller must not
    // delete the result or hold it across a release.
    return d_->proxies->m_pSimMgr.load(std::memory_order_acquire);
}

namespace {
// The array length is deduced from the slot array, so the bound follows its declaration. With two
// slots, indexes 0 and 1 are read while -1 and 2 give null.
template <class P, std::size_t N>
P* slotAt(const std::atomic<P*> (&slots)[N], int i) {
    return i >= 0 && static_cast<std::size_t>(i) < N ? slots[i].load(std::memory_order_acquire)
                                                     : nullptr;
}
// For kinds with one proxy only index 0 is valid.
template <class P>
P* single(const std::atomic<P*>& slot, int i) {
    return i == 0 ? slot.load(std::memory_order_acquire) : nullptr;
}

// if constexpr keeps just the branch for P, which is needed because the others return unrelated
// pointer types. A new proxy kind needs a line here and an explicit instantiation below.
template <class P>
P* boundIn(ProxyPart& p, int i) {
    if constexpr (std::is_same_v<P, S_ABSLASER>) return single(p.m_pAbsLaser, i);
    if constexpr (std::is_same_v<P, S_ENCODER>) return slotAt(p.m_pEncoder, i);
    if constexpr (std::is_same_v<P, S_PHOTOSENSOR>) return slotAt(p.m_pPhotoSensor, i);
    if constexpr (std::is_same_v<P, S_TILTSENSOR>) return slotAt(p.m_pTiltSensor, i);
    if constexpr (std::is_same_v<P, S_ROLLDETECTOR>) return single(p.m_pRollDetector, i);
    if constexpr (std::is_same_v<P, S_SENSORID>) return single(p.m_pSensorId, i);
    if constexpr (std::is_same_v<P, S_TCKMODE>) return single(p.m_pTckMode, i);
    if constexpr (std::is_same_v<P, S_TIMER>) return single(p.m_pTimer, i);
    if constexpr (std::is_same_v<P, S_ENVIRON_SENSOR>) return slotAt(p.m_pEnvironSensor, i);
    if constexpr (std::is_same_v<P, S_PID>) {
        // The range is tested here because PidSlot would answer an index such as 16 with law 0.
        return i >= 0 && i < 16 ? p.PidSlot(i).load(std::memory_order_acquire) : nullptr;
    }
    if constexpr (std::is_same_v<P, S_BEEP_MANAGER>) return single(p.m_pBeepManager, i);
    if constexpr (std::is_same_v<P, S_LED_MANAGER>) return single(p.m_pLedManager, i);
    if constexpr (std::is_same_v<P, S_SIMMGRLEVEL0>) return single(p.m_pSimMgr, i);
}
}  // namespace

template <class P>
P* S_SIXDTRACKER::BoundProxy(int index) const {
    return boundIn<P>(*d_->proxies, index);
}
// The template body is visible only in this source file, so other sources can link only against
// the kinds instantiated here.
template S_ABSLASER* S_SIXDTRACKER::BoundProxy<S_ABSLASER>(int) const;
template S_ENCODER* S_SIXDTRACKER::BoundProxy<S_ENCODER>(int) const;
template S_PHOTOSENSOR* S_SIXDTRACKER::BoundProxy<S_PHOTOSENSOR>(int) const;
template S_TILTSENSOR* S_SIXDTRACKER::BoundProxy<S_TILTSENSOR>(int) const;
template S_ROLLDETECTOR* S_SIXDTRACKER::BoundProxy<S_ROLLDETECTOR>(int) const;
template S_SENSORID* S_SIXDTRACKER::BoundProxy<S_SENSORID>(int) const;
template S_TCKMODE* S_SIXDTRACKER::BoundProxy<S_TCKMODE>(int) const;
template S_TIMER* S_SIXDTRACKER::BoundProxy<S_TIMER>(int) const;
template S_ENVIRON_SENSOR* S_SIXDTRACKER::BoundProxy<S_ENVIRON_SENSOR>(int) const;
template S_PID* S_SIXDTRACKER::BoundProxy<S_PID>(int) const;
template S_BEEP_MANAGER* S_SIXDTRACKER::BoundProxy<S_BEEP_MANAGER>(int) const;
template S_LED_MANAGER* S_SIXDTRACKER::BoundProxy<S_LED_MANAGER>(int) const;
template S_SIMMGRLEVEL0* S_SIXDTRACKER::BoundProxy<S_SIMMGRLEVEL0>(int) const;

}  // namespace QUORIN
