// Routes of the firmware-object classes (0x91 to 0x9E without 0x9A): each
// delivers to the proxy named by the dispatch tables.
//
// One route per class: the proxy is picked by the object index from the
// dispatch table of its kind (photo-sensors, PID laws, tilt sensors, encoders,
// environment sensors) or is the single proxy of its kind (the index is not
// looked at). A missing proxy (before binding, after Quit) or an index beyond
// the table ignores the message; qproxy::Dispatch ignores unrouted sub-codes
// and drops frames shorter than their message. The session's own messages of
// class 0x91 (sub-codes 10 and 11) have routes of their own, which win.
#include "codec/dispatch.h"
#include "codec/messages.h"
#include "proxies/dispatch.h"
#include "proxies/proxy_state.h"
#include "quorin/proxies.h"
#include "quorin/tracker.h"

namespace QUORIN {

void parts::registerObjectRoutes(RouteTable& table) {
    for (std::uint8_t cls : qmsg::kObjectClasses) {
        table.addClass(cls, route<&ProxyPart::OnObjectMessage>);
    }
}

namespace {
template <class P, std::size_t N>
P* Entry(const std::atomic<P*> (&table)[N], std::uint8_t index) {
    return index < N ? table[index].load(std::memory_order_acquire) : nullptr;
}
template <class P>
P* Single(const std::atomic<P*>& slot) {
    return slot.load(std::memory_order_acquire);
}
}  // namespace

void ProxyPart::OnObjectMessage(const qwire::Frame& f) {
    using qproxy::Dispatch;
    const std::uint8_t i = f.index();
    switch (f.cls()) {
        case S_PHOTOSENSOR::kClassCode:
            Dispatch::Deliver(Entry(m_dispPhotoSensor, i), f);
            break;
        case S_PID::kClassCode:
            Dispatch::Deliver(Entry(m_dispPid, i), f, m_controlParams);
            break;
        case S_TILTSENSOR::kClassCode:
            Dispatch::Deliver(Entry(m_dispTiltSensor, i), f);
            break;
        case S_ABSLASER::kClassCode:
            Dispatch::Deliver(Single(m_pAbsLaser), f);
            break;
        case S_ENCODER::kClassCode:
            Dispatch::Deliver(Entry(m_dispEncoder, i), f);
            break;
        case S_TCKMODE::kClassCode:
            Dispatch::Deliver(Single(m_pTckMode), f);
            break;
        case S_TIMER::kClassCode:
            Dispatch::Deliver(Single(m_pTimer), f);
            break;
        case S_SIMMGRLEVEL0::kClassCode: {
            // The task-status buffer is made before the manager is published,
            // so the acquire load of the manager makes it visible.
            S_SIMMGRLEVEL0* mgr = Single(m_pSimMgr);
            Dispatch::Deliver(mgr, f, mgr != nullptr ? m_pTaskStatus : nullptr);
            break;
        }
        case S_SENSORID::kClassCode:
            Dispatch::Deliver(Single(m_pSensorId), f);
            break;
        case S_ROLLDETECTOR::kClassCode:
            Dispatch::Deliver(Single(m_pRollDetector), f);
            break;
        case S_BEEP_MANAGER::kClassCode:
            Dispatch::Deliver(Single(m_pBeepManager), f);
            break;
        case S_ENVIRON_SENSOR::kClassCode:
            Dispatch::Deliver(Entry(m_dispEnvironSensor, i), f);
            break;
        case S_LED_MANAGER::kClassCode:
            Dispatch::Deliver(Single(m_pLedManager), f);
            break;
        default:
            break;
    }
}

}  // namespace QUORIN
