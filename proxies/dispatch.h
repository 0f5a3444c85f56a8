// Inbound messages of the firmware-object classes, delivered to their proxies.
//
// The session's route for these classes (session/routes_objects.cpp) picks the
// proxy from its dispatch tables by class code and object index and hands the
// frame to the Deliver overload of the proxy's kind. Each kind has one table
// of (sub-code, payload words needed, delivery); a frame whose sub-code has no
// row is ignored, and a frame shorter than its row needs is dropped before
// anything is stored or signalled. Decoder thread only; never sends or waits.
//
// OBJECT_PROXY_DISPATCH is the friend through which the reply-role entries of the proxies
// are reached: an application calling the same operation always makes a
// request.
#pragma once

#include <cstdint>

#include "quorin/proxies.h"

// The friend the proxies name (quorin/proxies.h); qproxy::Dispatch inside the
// library.
struct OBJECT_PROXY_DISPATCH {
    // Each returns true when the frame was delivered (a row matched and the
    // frame was long enough); false for a null proxy, an unrouted sub-code or
    // a short frame.
    static bool Deliver(S_PHOTOSENSOR* p, const qwire::Frame& f);
    // 0x92/6 and 0x92/10 store the four words into `controlParams` (the
    // session's control-parameter buffer, four floats) and deliver from it.
    static bool Deliver(S_PID* p, const qwire::Frame& f, float* controlParams);
    static bool Deliver(S_TILTSENSOR* p, const qwire::Frame& f);
    static bool Deliver(S_ABSLASER* p, const qwire::Frame& f);
    static bool Deliver(S_ENCODER* p, const qwire::Frame& f);
    static bool Deliver(S_TCKMODE* p, const qwire::Frame& f);
    static bool Deliver(S_TIMER* p, const qwire::Frame& f);
    // 0x98/19 stores its six status words into `taskStatus` (the session's
    // task-status buffer; the message is dropped without one). 0x98/10 reads
    // every word of the frame.
    static bool Deliver(S_SIMMGRLEVEL0* p, const qwire::Frame& f, SIMTASK* taskStatus);
    static bool Deliver(S_SENSORID* p, const qwire::Frame& f);
    static bool Deliver(S_ROLLDETECTOR* p, const qwire::Frame& f);
    static bool Deliver(S_BEEP_MANAGER* p, const qwire::Frame& f);
    static bool Deliver(S_ENVIRON_SENSOR* p, const qwire::Frame& f);
    static bool Deliver(S_LED_MANAGER* p, const qwire::Frame& f);
};

namespace qproxy {
using Dispatch = ::OBJECT_PROXY_DISPATCH;
}  // namespace qproxy
