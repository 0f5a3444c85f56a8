// The proxies' part of the session's state: the proxies the binding made, the
// dispatch tables of inbound object messages and the buffers the object
// routes fill. Only proxies/ includes this; the session reaches the part
// through its hooks in session/core.h (parts::makeProxies, retargetProxies,
// ...), and no other part reaches it at all.
#pragma once

#include <atomic>
#include <cstdint>

#include "quorin/proxies.h"
#include "session/core.h"

namespace QUORIN {

struct ProxyPart {
    explicit ProxyPart(Core& c) : core(c) {}
    Core& core;

    // Proxy pointers (owned). Filled by TckObjectBind and published to the
    // decoder thread with release stores; read with acquire loads.
    std::atomic<S_SENSORID*> m_pSensorId{nullptr};
    std::atomic<S_TCKMODE*> m_pTckMode{nullptr};
    std::atomic<S_TIMER*> m_pTimer{nullptr};
    std::atomic<S_ENCODER*> m_pEncoder[4] = {};
    std::atomic<S_ABSLASER*> m_pAbsLaser{nullptr};
    std::atomic<S_PHOTOSENSOR*> m_pPhotoSensor[2] = {};
    std::atomic<S_TILTSENSOR*> m_pTiltSensor[2] = {};
    std::atomic<S_ROLLDETECTOR*> m_pRollDetector{nullptr};
    std::atomic<S_PID*> m_pPid0to7[8] = {};
    std::atomic<S_PID*> m_pPid8{nullptr};
    std::atomic<S_PID*> m_pPid9{nullptr};
    std::atomic<S_PID*> m_pPid10{nullptr};
    std::atomic<S_PID*> m_pPid11{nullptr};
    std::atomic<S_PID*> m_pPid12{nullptr};
    std::atomic<S_PID*> m_pPid13{nullptr};
    std::atomic<S_PID*> m_pPid14{nullptr};
    std::atomic<S_PID*> m_pPid15{nullptr};
    std::atomic<S_SIMMGRLEVEL0*> m_pSimMgr{nullptr};
    std::atomic<S_BEEP_MANAGER*> m_pBeepManager{nullptr};
    std::atomic<S_ENVIRON_SENSOR*> m_pEnvironSensor[2] = {};
    std::atomic<S_LED_MANAGER*> m_pLedManager{nullptr};
    // Spare PID proxy (index 0) that no message reaches.
    std::atomic<S_PID*> m_pSparePid{nullptr};
    // Dispatch tables, indexed by the object index of inbound messages;
    // published with release stores after the proxies exist.
    std::atomic<S_ENCODER*> m_dispEncoder[4] = {};
    std::atomic<S_PHOTOSENSOR*> m_dispPhotoSensor[2] = {};
    std::atomic<S_TILTSENSOR*> m_dispTiltSensor[2] = {};
    std::atomic<S_PID*> m_dispPid[16] = {};
    std::atomic<S_ENVIRON_SENSOR*> m_dispEnvironSensor[2] = {};
    std::atomic<std::int32_t> m_paramsSetUp{0};
    // Initial values given to the sensor-identity proxy when it is created.
    std::uint32_t m_initialIdentity[6] = {};
    // Task-status buffer (0x98/19), handed to the recording task manager;
    // owned, released by ReleaseProxies.
    SIMTASK* m_pTaskStatus = nullptr;
    // Control-parameter buffer (0x92/6, 0x92/10).
    float m_controlParams[4] = {};

    // Deletes every proxy that exists (in the order Quit gives) and the
    // task-status buffer, setting each pointer and dispatch entry to null.
    // Called by Quit and the destructor after the decoder thread has stopped.
    void ReleaseProxies();
    // Points every proxy at the link the session now has (null when closed).
    void RetargetProxies(_CComModule* comm);
    // The route of every firmware-object class (0x91 to 0x9E without 0x9A):
    // picks the proxy by class code and object index and delivers the frame
    // to it. Decoder thread only.
    void OnObjectMessage(const qwire::Frame& f);
    // Builds the tracker event's name from the serial number and opens the
    // event of that name, or creates it; publishes the handle.
    int OpenTrackerEvent(std::uint32_t serialNumber);
    // The pointer member of PID law i (0 to 15).
    std::atomic<S_PID*>& PidSlot(int i);

    static ProxyPart& of(Core& c) { return *c.proxies; }
};

}  // namespace QUORIN
