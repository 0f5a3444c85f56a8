//! @file
//! Firmware object proxies.
//!
//! The tracker controller runs a fixed set of firmware objects (photo-sensors,
//! control laws, tilt sensors, the distance laser, encoders, the tracker mode,
//! a timer, the recording task manager, the sensor identity, the roll detector,
//! the beep manager, environment sensors and the LED manager). Each kind has an
//! interface class (capitals, no prefix) that works on its members in memory
//! only, and a proxy (prefix S_) that turns the same operations into request
//! frames and blocks the caller until the tracker answers or 1000 ms pass.
//!
//! Every proxy is an interface class plus OBJECT_PROXY, the one request and
//! delivery machinery all kinds share: busy flag, reply event, per-proxy lock,
//! the request algorithm and the delivery algorithm. The kinds themselves only
//! say, per operation, which sub-code and payload go out and what a completed
//! query copies out.
//!
//! Threading contract
//! - Application threads call the operations. A proxy runs one request at a
//!   time: a request made while another of the same proxy is outstanding
//!   returns 0 at once and sends nothing. Different proxies are independent.
//! - The session's decoder thread delivers the tracker's answers through
//!   OBJECT_PROXY_DISPATCH (a friend of every proxy, never reachable as a public
//!   operation with a "reply" flag). A delivery stores and signals under the
//!   proxy's lock and never sends or waits; a delivery for an idle proxy is
//!   dropped.
//! - Local operations that read members a delivery may write take the same
//!   lock, so they may be called while another thread's request is waiting.
//! - Copying a proxy copies its interface members, comm module and object
//!   index; the copy starts idle (no reply event, busy 0) and has its own lock.
//!   Do not copy from a proxy whose request another thread is running.
//! - A proxy request blocks its caller for at most 1000 ms
//!   (Proxy::kRequestTimeoutMs); a failing request records why for the calling
//!   thread (quorin/error.h).
//! - The members of the kinds and of the proxies are public so that they can
//!   be inspected under their names. Reading one directly while a request of
//!   the proxy is outstanding races with the decoder thread's deliveries; the
//!   operations take the proxy's lock.
//!
//! Units: the library converts none (as for the session, quorin/tracker.h).
//! ENCODER readings are angles in degrees (the raw count times engScale, which
//! is 360 / (lines x subdivision) degrees per count); ABSLASER readings are the
//! ADM distance in millimetres; TIMER values are the tracker's timer counts; the
//! other kinds carry the firmware's own values.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <type_traits>
#include <utility>

#include "quorin/export.h"
#include "quorin/fn_ref.h"
#include "quorin/platform.h"
#include "quorin/types.h"

class _CComModule;
namespace qwire {
struct Frame;
}

#ifndef QUORIN_OBJECT_VERSIONINFO_DEFINED
/// Set once OBJECT_VERSIONINFO is defined (another header may define it too).
#define QUORIN_OBJECT_VERSIONINFO_DEFINED
/// What ObjectID reports about an object. Supplied and owned by the caller;
/// objectName points to static text that must not be freed.
struct OBJECT_VERSIONINFO {
    /// The object's name: static text ("ABSLASER-PROX", ...), never freed by the caller.
    const char* objectName;
    /// The object's 64-bit version number (1 for the proxies; low word 3, high word 5 for the
    /// session).
    std::uint64_t version;
    /// The object's revision number (1 for the proxies and the session).
    std::uint32_t revision;
};
#endif

/// LED manager states. The firmware gives the values their meaning; the
/// library only maps anything other than 0, 1, 3 and 4 to the default 2.
enum LEDSTATUS : std::int32_t {
    LED_STATUS_0 = 0,
    LED_STATUS_1 = 1,
    LED_STATUS_DEFAULT = 2,
    LED_STATUS_3 = 3,
    LED_STATUS_4 = 4,
};

///@{
/// Data channel selection of a recording task: bits 0 to 26 select one channel
/// each; higher bits travel to the tracker but select no channel.
using DATAMASK = std::uint32_t;
constexpr DATAMASK kDataMaskChannelBits = 0x07FFFFFFu;
///@}

/// Trigger event of a recording task (values are the firmware's).
enum SIMEVENT : std::int32_t {};

class S_ABSLASER;
class S_PHOTOSENSOR;
class S_TILTSENSOR;
class S_ROLLDETECTOR;
class S_ENCODER;
class S_ENVIRON_SENSOR;
class S_SENSORID;
class S_TCKMODE;
class S_TIMER;
class S_BEEP_MANAGER;
class S_LED_MANAGER;
class S_PID;
class S_SIMMGRLEVEL0;

struct OBJECT_PROXY_DISPATCH;

namespace qlink {
class LinkGate;
}

/// The request and delivery machinery of every proxy.
///
/// Request (Exchange): refuse when busy or without comm module; set busy and
/// create the reply event under the lock; build the frame; hand it to
/// WriterSend; wait up to 1000 ms without the lock; then, under the lock,
/// complete (only if a delivery signalled) and go idle: the event is closed and
/// cleared, busy is 0. A delivery tests busy and signals under the same lock,
/// so it can never signal a closed event, and a delivery that lands between
/// the end of the wait and the clean-up still counts as the answer (the members
/// it stored and the result agree).
///
/// A proxy of a session's binding also passes through the session's link gate
/// for its whole request: it is refused (ERR_NOT_OPEN) while the link is not
/// open, and closing the link ends its wait at once (0, ERR_NOT_OPEN, "the
/// session was closed while waiting"); the session releases the link only once
/// no request is inside.
///
/// The tracker's answers carry no request id: an answer that arrives after its
/// request timed out can complete the next request of the same kind, so a value
/// returned right after a time-out may be the previous call's.
class QUORIN_EXPORT OBJECT_PROXY {
  public:
    /// The steps handed to the one request algorithm (proxies/machinery.cpp),
    /// compiled once however many operations use it.
    template <class R>
    using FnRef = qp::FnRef<R()>;

    /// How long a request waits for the tracker's answer: 1000 ms. \addition
    static constexpr std::uint32_t kRequestTimeoutMs = 1000;

    /// The comm module the proxy sends through (null: none). Any thread, no traffic. \addition
    _CComModule* CommModule() const { return comm; }
    /// Points the proxy at the session's current link (null: none). For the session, when it opens
    /// or closes its link; no request may run meanwhile. \addition
    void Retarget(_CComModule* c);
    /// The same, and the session's link gate that every request passes through from now on (null:
    /// none, as for a proxy of the application's own comm module). \addition
    void Retarget(_CComModule* c, qlink::LinkGate* gate);
    /// The object index the requests carry (header byte 1). Any thread, no traffic. \addition
    unsigned char ObjectIndex() const { return objectIndex; }
    /// The class code the requests carry (header byte 0, 0x91 to 0x9E). Any thread, no traffic.
    /// \addition
    std::uint8_t ClassCode() const { return classCode_; }
    /// True while a request of this proxy is outstanding. Any thread, lock-free, no traffic.
    /// \addition
    bool IsBusy() const { return busy.load(std::memory_order_acquire) != 0; }
    /// True while a reply event is held (only while a request is outstanding). Under the proxy's
    /// lock; any thread. \addition
    bool HoldsReplyEvent() const;

  protected:
    /// The kinds name their base by this.
    using Proxy = OBJECT_PROXY;

    /// A proxy of the object of index `index` on the link of `comm` (shared, never owned).
    OBJECT_PROXY(std::uint8_t classCode, _CComModule* c, unsigned char index);
    /// A copy shares the comm module and the object index and starts idle.
    OBJECT_PROXY(const OBJECT_PROXY& o);
    ///@{
    /// Takes the comm module and object index; the target's own exchange
    /// state (an outstanding request of its own) is left alone.
    OBJECT_PROXY& operator=(const OBJECT_PROXY& o);
    ~OBJECT_PROXY();
    ///@}

    /// The one request algorithm. `beforeSend` runs under the lock once the
    /// proxy is busy (before anything is sent); `onReply` runs under the lock
    /// after a delivery signalled, and its result is the operation's result.
    /// Only the library's proxy kinds call it.
    QUORIN_HIDDEN int Exchange(std::uint8_t sub, std::initializer_list<std::uint32_t> payload,
                               FnRef<void> beforeSend, FnRef<int> onReply);

    /// A command or set request: 1 once acknowledged (or answered).
    int Command(std::uint8_t sub, std::initializer_list<std::uint32_t> payload = {}) {
        return Exchange(
            sub, payload, [] {}, [] { return 1; });
    }
    /// A query: on completion `copyOut` copies the stored members to the
    /// caller's outputs under the lock; it returns void (result 1) or int.
    template <class F>
    int Query(std::uint8_t sub, F&& copyOut) {
        return Query(sub, {}, std::forward<F>(copyOut));
    }
    template <class F>
    /// The same, with `payload` as the words after the header.
    int Query(std::uint8_t sub, std::initializer_list<std::uint32_t> payload, F&& copyOut) {
        return Exchange(
            sub, payload, [] {},
            [&]() -> int {
                if constexpr (std::is_void_v<decltype(copyOut())>) {
                    copyOut();
                    return 1;
                } else {
                    return static_cast<int>(copyOut());
                }
            });
    }

    /// Reply role: when busy, `store` runs and the reply event is signalled,
    /// result 1; when idle nothing is stored and the result is 0.
    template <class F>
    int Deliver(F&& store) {
        return DeliverCore(FnRef<void>(store));
    }
    /// Acknowledgement delivery: signals when busy (1), else 0.
    int Acknowledge() {
        return DeliverCore([] {});
    }
    /// Runs a local operation under the proxy's lock.
    template <class F>
    decltype(auto) Locked(F&& f) const {
        qp::Guard g(lock_);
        return f();
    }

    /// Fills an OBJECT_VERSIONINFO with `name`, version 1, revision 1.
    static void Describe(OBJECT_VERSIONINFO* info, const char* name);

  public:
    ///@{
    /// The members every proxy adds, in their documented order, open for
    /// inspection: the comm module (shared, never owned), the object index,
    /// the reply event of the outstanding request (null when idle; guarded by
    /// the proxy's lock) and the busy flag (0 or 1). Only the request and
    /// delivery algorithms change them.
    _CComModule* comm;
    unsigned char objectIndex;
    qp::Handle replyEvent;
    std::atomic<std::int32_t> busy;
    ///@}

  private:
    QUORIN_HIDDEN int DeliverCore(FnRef<void> store);

    /// What a request that waits holds on to: the lock and the mark that the
    /// proxy is gone. A proxy destroyed while another thread waits in one of
    /// its requests (outside the contract, but it must not touch freed memory)
    /// marks it and wakes the wait, which then returns 0 touching nothing else.
    /// Shared by the proxy and each of its requests that waits: the last
    /// of them to let go frees it (proxies/machinery.cpp).
    struct Life {
        qp::CriticalSection lock;
        bool gone = false;  //!< guarded by lock
        std::atomic<std::uint32_t> holders{1};
    };
    struct LifeHold;

    struct Channel;  //!< this proxy's channel of the request engine

    std::uint8_t classCode_;
    qlink::LinkGate* gate_ = nullptr;  //!< guarded by lock_
    Life* life_;
    qp::CriticalSection& lock_;  //!< life_->lock
};

/// Declares the friend through which the session's dispatcher reaches a
/// proxy's reply-role entries.
#define QUORIN_PROXY_DELIVERY friend struct ::OBJECT_PROXY_DISPATCH

// ============================================================================
// 0x94 absolute distance laser
// ============================================================================

/// The absolute distance laser object's interface: its members and operations in memory only (no
/// traffic); the proxy S_ABSLASER sends them to the tracker.
class QUORIN_EXPORT ABSLASER {
  public:
    /// Members at their defaults: rawReading 0, factor 1, error 0.
    ABSLASER() = default;
    /// Copies rawReading, factor and error.
    ABSLASER(const ABSLASER&) = default;
    /// Assigns rawReading, factor and error.
    ABSLASER& operator=(const ABSLASER&) = default;

    /// Does nothing: the interface has no name to report (its proxy has).
    virtual void ObjectID(OBJECT_VERSIONINFO* info);
    virtual ~ABSLASER();
    /// Writes rawReading (raw ADM counts) to *out. Memory only, no traffic, no lock: 1.
    virtual int RawReading(long* out);
    /// Nothing to reset in memory. Memory only, no traffic, no lock: 1.
    virtual int Reset();
    /// Writes the distance rawReading x factor (millimetres) to *out. Memory only, no traffic, no
    /// lock: 1.
    virtual int Reading(float* out);
    /// As Reading(out); the three floats are ignored. Memory only, no traffic, no lock: 1.
    virtual int Reading(float* out, float, float, float);
    /// rawReading := v (raw counts). Memory only, no traffic, no lock: 1.
    virtual int SetReading(long v);
    /// Writes error (the firmware's error code) to *out. Memory only, no traffic, no lock: 1.
    virtual int GetError(int* out);
    /// error := v. Memory only, no traffic, no lock: 1.
    virtual int SetError(int v);
    /// Writes factor (millimetres per raw count) to *out. Memory only, no traffic, no lock: 1.
    virtual int Factor(float* out);
    /// factor := v (millimetres per raw count). Memory only, no traffic, no lock: 1.
    virtual int SetFactor(float v);
    /// The acknowledgement entry; in memory there is nothing to wait for: 1.
    virtual int ParamReceiptAckldg();

  public:
    ///@{
    /// The members, in their documented order, open for inspection; the
    /// operations above change them.
    std::int32_t rawReading = 0;
    float factor = 1.0f;
    std::int32_t error = 0;
    ///@}
};

/// Proxy of the absolute distance laser object (class code 0x94): the operations of ABSLASER as
/// requests to the tracker, each blocking its caller up to 1000 ms (OBJECT_PROXY, threading
/// contract in this file).
class QUORIN_EXPORT S_ABSLASER : public ABSLASER, public OBJECT_PROXY {
  public:
    /// Class code of the ADM's messages: 0x94. \addition
    static constexpr std::uint8_t kClassCode = 0x94;

    /// An unlinked proxy (no comm module, object index 0): every request fails until Retarget gives
    /// it a link.
    S_ABSLASER();
    /// A proxy of ADM object `index` (class 0x94) on the link of `comm` (shared, never owned); it
    /// starts idle.
    S_ABSLASER(_CComModule* comm, unsigned char index);
    /// Copies rawReading, factor, error, the comm module and the object index; the copy starts idle
    /// with a lock of its own.
    S_ABSLASER(const S_ABSLASER&) = default;
    /// Assigns rawReading, factor, error, the comm module and the object index; this proxy's own
    /// outstanding request is left alone.
    S_ABSLASER& operator=(const S_ABSLASER&) = default;
    ~S_ABSLASER() override;

    /// Fills *info with the name "ABSLASER-PROX", version 1, revision 1. Memory only, any thread.
    void ObjectID(OBJECT_VERSIONINFO* info) override;
    /// Not offered: sends nothing, returns 0.
    int RawReading(long* out) override;
    /// Command 0x94/0x08: resets the ADM. Blocks up to 1000 ms; application threads, one request of
    /// this proxy at a time. 1 when acknowledged, else 0 with the reason in LastError.
    int Reset() override;
    /// Query 0x94/0x01 for the raw reading; writes raw x factor, the distance in millimetres, to
    /// *out. Blocks up to 1000 ms; application threads, one request of this proxy at a time. 1 when
    /// answered, else 0 with the reason in LastError.
    int Reading(float* out) override;
    /// Not offered: sends nothing, returns 0.
    int Reading(float* out, float, float, float) override;
    /// Stores the raw reading v (counts) of the answer to Reading. Reply role, decoder thread:
    /// under the proxy's lock, never blocks; 1 when a request was outstanding (it is signalled),
    /// else 0 and nothing stored.
    int SetReading(long v) override;
    /// Query 0x94/0x03: the ADM's error code (the firmware's), written to *out. Blocks up to 1000
    /// ms; application threads, one request of this proxy at a time. 1 when answered, else 0 with
    /// the reason in LastError.
    int GetError(int* out) override;
    /// Stores the error code v of the answer to GetError. Reply role, decoder thread: under the
    /// proxy's lock, never blocks; 1 when a request was outstanding (it is signalled), else 0 and
    /// nothing stored.
    int SetError(int v) override;
    /// Query 0x94/0x06: the ADM's factor (millimetres per count), written to *out. Blocks up to
    /// 1000 ms; application threads, one request of this proxy at a time. 1 when answered, else 0
    /// with the reason in LastError.
    int Factor(float* out) override;
    /// Set request 0x94/0x05 with v (millimetres per count) as a float word; factor changes only
    /// with the tracker's factor answer. Blocks up to 1000 ms; application threads, one request of
    /// this proxy at a time. 1 when acknowledged, else 0 with the reason in LastError.
    int SetFactor(float v) override;
    /// Acknowledgement delivery (decoder thread, never blocks): signals the outstanding request, 1;
    /// 0 when the proxy is idle.
    int ParamReceiptAckldg() override;

  private:
    QUORIN_PROXY_DELIVERY;
    int DeliverFactor(float v);
};

// ============================================================================
// 0x91 photo-sensor
// ============================================================================

/// The photo-sensor object's interface: its members and operations in memory only (no traffic); the
/// proxy S_PHOTOSENSOR sends them to the tracker.
class QUORIN_EXPORT PHOTOSENSOR {
  public:
    /// Members at their defaults: raw counts 0, factors 1, set point (0, 0), threshold 0.
    PHOTOSENSOR() = default;
    /// Copies rawReading, factor, setpoint and threshold.
    PHOTOSENSOR(const PHOTOSENSOR&) = default;
    /// Assigns rawReading, factor, setpoint and threshold.
    PHOTOSENSOR& operator=(const PHOTOSENSOR&) = default;

    /// Does nothing: the interface has no name to report (its proxy has).
    virtual void ObjectID(OBJECT_VERSIONINFO* info);
    virtual ~PHOTOSENSOR();
    /// Writes each raw count times its factor (rawReading x factor, per channel; firmware counts)
    /// to *out. Memory only, no traffic, no lock: 1.
    virtual int Photoreading(QUORIN::F_VECTOR4* out);
    /// rawReading := *v (null: nothing stored). Memory only, no traffic, no lock: 1.
    virtual int SetPhotoreading(QUORIN::LVECTOR4* v);
    /// Writes the four channel factors to *out. Memory only, no traffic, no lock: 1.
    virtual int PhotoFactor(QUORIN::F_VECTOR4* out);
    /// factor := *v (null: nothing stored). Memory only, no traffic, no lock: 1.
    virtual int SetPhotoFactor(QUORIN::F_VECTOR4* v);
    /// Writes the set point (x, y; firmware counts) to *out. Memory only, no traffic, no lock: 1.
    virtual int PhotoSetpt(QUORIN::F_VECTOR2* out);
    /// setpoint := v. Memory only, no traffic, no lock: 1.
    virtual int ChgPhotoSetpt(QUORIN::F_VECTOR2 const& v);
    /// Writes the laser threshold (firmware counts) to *out. Memory only, no traffic, no lock: 1.
    virtual int PhotoThreshold(float* out);
    /// threshold := v. Memory only, no traffic, no lock: 1.
    virtual int ChgPhotoThreshold(float const& v);
    /// The acknowledgement entry; S_PHOTOSENSOR implements it.
    virtual int ParamReceiptAckldg() = 0;

  public:
    ///@{
    /// The members, in their documented order, open for inspection; the
    /// operations above change them.
    QUORIN::LVECTOR4 rawReading{0, 0, 0, 0};
    QUORIN::F_VECTOR4 factor{1.0f, 1.0f, 1.0f, 1.0f};
    QUORIN::F_VECTOR2 setpoint{0.0f, 0.0f};
    float threshold = 0.0f;
    ///@}
};

/// Proxy of the photo-sensor object (class code 0x91): the operations of PHOTOSENSOR as requests to
/// the tracker, each blocking its caller up to 1000 ms (OBJECT_PROXY, threading contract in this
/// file).
class QUORIN_EXPORT S_PHOTOSENSOR : public PHOTOSENSOR, public OBJECT_PROXY {
  public:
    /// Class code of the photo-sensors' messages: 0x91. \addition
    static constexpr std::uint8_t kClassCode = 0x91;

    /// An unlinked proxy (no comm module, object index 0): every request fails until Retarget gives
    /// it a link.
    S_PHOTOSENSOR();
    /// A proxy of photo-sensor `index` (class 0x91; 0 base, 1 target) on the link of `comm`
    /// (shared, never owned); it starts idle.
    S_PHOTOSENSOR(_CComModule* comm, unsigned char index);
    /// Copies rawReading, factor, setpoint, threshold, the comm module and the object index; the
    /// copy starts idle with a lock of its own.
    S_PHOTOSENSOR(const S_PHOTOSENSOR&) = default;
    /// Assigns rawReading, factor, setpoint, threshold, the comm module and the object index; this
    /// proxy's own outstanding request is left alone.
    S_PHOTOSENSOR& operator=(const S_PHOTOSENSOR&) = default;
    ~S_PHOTOSENSOR() override;

    /// Fills *info with the name "PHOTOSENSOR-PROX", version 1, revision 1. Memory only, any
    /// thread.
    void ObjectID(OBJECT_VERSIONINFO* info) override;
    /// Query 0x91/0x01 for the four raw counts; writes raw x factor per channel to *out. Blocks up
    /// to 1000 ms; application threads, one request of this proxy at a time. 1 when answered, else
    /// 0 with the reason in LastError.
    int Photoreading(QUORIN::F_VECTOR4* out) override;
    /// Stores the four raw counts *v of the answer to Photoreading (null: 0). Reply role, decoder
    /// thread: under the proxy's lock, never blocks; 1 when a request was outstanding (it is
    /// signalled), else 0 and nothing stored.
    int SetPhotoreading(QUORIN::LVECTOR4* v) override;
    /// Query 0x91/0x03: the four channel factors, written to *out. Blocks up to 1000 ms;
    /// application threads, one request of this proxy at a time. 1 when answered, else 0 with the
    /// reason in LastError.
    int PhotoFactor(QUORIN::F_VECTOR4* out) override;
    /// Set request 0x91/0x04 with the four factors as float words (null: 0, nothing sent). Blocks
    /// up to 1000 ms; application threads, one request of this proxy at a time. 1 when
    /// acknowledged, else 0 with the reason in LastError.
    int SetPhotoFactor(QUORIN::F_VECTOR4* v) override;
    /// Query 0x91/0x05: the set point (x, y), written to *out. Blocks up to 1000 ms; application
    /// threads, one request of this proxy at a time. 1 when answered, else 0 with the reason in
    /// LastError.
    int PhotoSetpt(QUORIN::F_VECTOR2* out) override;
    /// Set request 0x91/0x06 with the set point (x, y) as two float words. Blocks up to 1000 ms;
    /// application threads, one request of this proxy at a time. 1 when acknowledged, else 0 with
    /// the reason in LastError.
    int ChgPhotoSetpt(QUORIN::F_VECTOR2 const& v) override;
    /// Query 0x91/0x07: the laser threshold, written to *out. Blocks up to 1000 ms; application
    /// threads, one request of this proxy at a time. 1 when answered, else 0 with the reason in
    /// LastError.
    int PhotoThreshold(float* out) override;
    /// Set request 0x91/0x08 with the threshold as a float word. Blocks up to 1000 ms; application
    /// threads, one request of this proxy at a time. 1 when acknowledged, else 0 with the reason in
    /// LastError.
    int ChgPhotoThreshold(float const& v) override;
    /// Acknowledgement delivery (decoder thread, never blocks): signals the outstanding request, 1;
    /// 0 when the proxy is idle.
    int ParamReceiptAckldg() override;
    /// Not offered: sends nothing, returns 0.
    virtual int RawReading(QUORIN::LVECTOR4* out);

  private:
    QUORIN_PROXY_DELIVERY;
    int DeliverPhotoFactor(const QUORIN::F_VECTOR4& v);
    int DeliverSetpt(const QUORIN::F_VECTOR2& v);
    int DeliverThreshold(float v);
};

// ============================================================================
// 0x93 tilt sensor
// ============================================================================

/// The tilt sensor object's interface: its members and operations in memory only (no traffic); the
/// proxy S_TILTSENSOR sends them to the tracker.
class QUORIN_EXPORT TILTSENSOR {
  public:
    /// Members at their defaults: raw counts (0, 0), factors (1, 1).
    TILTSENSOR() = default;
    /// Copies rawReading and factor.
    TILTSENSOR(const TILTSENSOR&) = default;
    /// Assigns rawReading and factor.
    TILTSENSOR& operator=(const TILTSENSOR&) = default;

    /// Does nothing: the interface has no name to report (its proxy has).
    virtual void ObjectID(OBJECT_VERSIONINFO* info);
    virtual ~TILTSENSOR();
    /// Writes raw count x factor per axis (x, y; the firmware's tilt unit) to *out. Memory only, no
    /// traffic, no lock: 1.
    virtual int Reading(QUORIN::F_VECTOR2* out);
    /// rawReading := *v (null: nothing stored). Memory only, no traffic, no lock: 1.
    virtual int SetReading(QUORIN::LVECTOR2* v);
    /// Writes the two factors to *out. Memory only, no traffic, no lock: 1.
    virtual int Factor(QUORIN::F_VECTOR2* out);
    /// factor := *v (null: nothing stored). Memory only, no traffic, no lock: 1.
    virtual int SetFactor(QUORIN::F_VECTOR2* v);
    /// The acknowledgement entry; in memory there is nothing to wait for: 1.
    virtual int ParamReceiptAckldg();

  public:
    ///@{
    /// The members, in their documented order, open for inspection; the
    /// operations above change them.
    QUORIN::LVECTOR2 rawReading{0, 0};
    QUORIN::F_VECTOR2 factor{1.0f, 1.0f};
    ///@}
};

/// Proxy of the tilt sensor object (class code 0x93): the operations of TILTSENSOR as requests to
/// the tracker, each blocking its caller up to 1000 ms (OBJECT_PROXY, threading contract in this
/// file).
class QUORIN_EXPORT S_TILTSENSOR : public TILTSENSOR, public OBJECT_PROXY {
  public:
    /// Class code of the tilt sensors' messages: 0x93. \addition
    static constexpr std::uint8_t kClassCode = 0x93;

    /// An unlinked proxy (no comm module, object index 0): every request fails until Retarget gives
    /// it a link.
    S_TILTSENSOR();
    /// A proxy of tilt sensor `index` (class 0x93; 0 or 1) on the link of `comm` (shared, never
    /// owned); it starts idle.
    S_TILTSENSOR(_CComModule* comm, unsigned char index);
    /// Copies rawReading, factor, the comm module and the object index; the copy starts idle with a
    /// lock of its own.
    S_TILTSENSOR(const S_TILTSENSOR&) = default;
    /// Assigns rawReading, factor, the comm module and the object index; this proxy's own
    /// outstanding request is left alone.
    S_TILTSENSOR& operator=(const S_TILTSENSOR&) = default;
    ~S_TILTSENSOR() override;

    /// Fills *info with the name "TILTSENSOR-PROX", version 1, revision 1. Memory only, any thread.
    void ObjectID(OBJECT_VERSIONINFO* info) override;
    /// Query 0x93/0x01 for the raw tilt counts; writes raw x factor per axis to *out. Blocks up to
    /// 1000 ms; application threads, one request of this proxy at a time. 1 when answered, else 0
    /// with the reason in LastError.
    int Reading(QUORIN::F_VECTOR2* out) override;
    /// Stores the raw counts *v of the answer to Reading (null: 0). Reply role, decoder thread:
    /// under the proxy's lock, never blocks; 1 when a request was outstanding (it is signalled),
    /// else 0 and nothing stored.
    int SetReading(QUORIN::LVECTOR2* v) override;
    /// Query 0x93/0x04: the two factors, written to *out. Blocks up to 1000 ms; application
    /// threads, one request of this proxy at a time. 1 when answered, else 0 with the reason in
    /// LastError.
    int Factor(QUORIN::F_VECTOR2* out) override;
    /// Set request 0x93/0x03 with the factors (x, y) as two float words (null: 0, nothing sent).
    /// Blocks up to 1000 ms; application threads, one request of this proxy at a time. 1 when
    /// acknowledged, else 0 with the reason in LastError.
    int SetFactor(QUORIN::F_VECTOR2* v) override;
    /// Acknowledgement delivery (decoder thread, never blocks): signals the outstanding request, 1;
    /// 0 when the proxy is idle.
    int ParamReceiptAckldg() override;
    /// Not offered: sends nothing, returns 0.
    virtual int RawReading(QUORIN::LVECTOR2* out);

  private:
    QUORIN_PROXY_DELIVERY;
    int DeliverFactor(const QUORIN::F_VECTOR2& v);
};

// ============================================================================
// 0x9B roll detector
// ============================================================================

/// The roll detector object's interface: its members and operations in memory only (no traffic);
/// the proxy S_ROLLDETECTOR sends them to the tracker.
class QUORIN_EXPORT ROLLDETECTOR {
  public:
    /// Members at their defaults: raw angle 0, intensity 0, factors 1 and 1.
    ROLLDETECTOR() = default;
    /// Copies rawAngle, intensity, factor1 and factor2.
    ROLLDETECTOR(const ROLLDETECTOR&) = default;
    /// Assigns rawAngle, intensity, factor1 and factor2.
    ROLLDETECTOR& operator=(const ROLLDETECTOR&) = default;

    /// Does nothing: the interface has no name to report (its proxy has).
    virtual void ObjectID(OBJECT_VERSIONINFO* info);
    virtual ~ROLLDETECTOR();
    /// Writes rawAngle x factor1 to *out. Memory only, no traffic, no lock: 1.
    virtual int Reading(float* out);
    /// rawAngle := angle, intensity := intensity (raw counts). Memory only, no traffic, no lock: 1.
    virtual int SetReading(long angle, long intensity);
    /// intensity := v. Memory only, no traffic, no lock: 1.
    virtual int SetIntensity(long v);
    /// Writes intensity (raw counts) to *out. Memory only, no traffic, no lock: 1.
    virtual int Intensity(long* out);
    /// Writes rawAngle (raw counts) to *out. Memory only, no traffic, no lock: 1.
    virtual int RawAngle(long* out);
    /// Writes factor1 and factor2 to *f1 and *f2. Memory only, no traffic, no lock: 1.
    virtual int Factor(float* f1, float* f2);
    /// factor1 := f1, factor2 := f2. Memory only, no traffic, no lock: 1.
    virtual int SetFactor(float f1, float f2);
    /// The acknowledgement entry; in memory there is nothing to wait for: 1.
    virtual int ParamReceiptAckldg();

  public:
    ///@{
    /// The members, in their documented order, open for inspection; the
    /// operations above change them.
    std::int32_t rawAngle = 0;
    std::int32_t intensity = 0;
    float factor1 = 1.0f;
    float factor2 = 1.0f;
    ///@}
};

/// Proxy of the roll detector object (class code 0x9B): the operations of ROLLDETECTOR as requests
/// to the tracker, each blocking its caller up to 1000 ms (OBJECT_PROXY, threading contract in this
/// file).
class QUORIN_EXPORT S_ROLLDETECTOR : public ROLLDETECTOR, public OBJECT_PROXY {
  public:
    /// Class code of the roll detector's messages: 0x9B. \addition
    static constexpr std::uint8_t kClassCode = 0x9B;

    /// An unlinked proxy (no comm module, object index 0): every request fails until Retarget gives
    /// it a link.
    S_ROLLDETECTOR();
    /// A proxy of roll detector `index` (class 0x9B) on the link of `comm` (shared, never owned);
    /// it starts idle.
    S_ROLLDETECTOR(_CComModule* comm, unsigned char index);
    /// Copies rawAngle, intensity, factor1, factor2, the comm module and the object index; the copy
    /// starts idle with a lock of its own.
    S_ROLLDETECTOR(const S_ROLLDETECTOR&) = default;
    /// Assigns rawAngle, intensity, factor1, factor2, the comm module and the object index; this
    /// proxy's own outstanding request is left alone.
    S_ROLLDETECTOR& operator=(const S_ROLLDETECTOR&) = default;
    ~S_ROLLDETECTOR() override;

    /// Fills *info with the name "ROLLDETECTOR-PROX", version 1, revision 1. Memory only, any
    /// thread.
    void ObjectID(OBJECT_VERSIONINFO* info) override;
    /// Query 0x9B/0x01 for raw angle and intensity; writes the roll asin(rawAngle x factor2 /
    /// intensity) x factor1 to *out (0 when intensity <= 0). Blocks up to 1000 ms; application
    /// threads, one request of this proxy at a time. 1 when answered, else 0 with the reason in
    /// LastError.
    int Reading(float* out) override;
    /// Stores the raw angle and intensity of the answer to Reading. Reply role, decoder thread:
    /// under the proxy's lock, never blocks; 1 when a request was outstanding (it is signalled),
    /// else 0 and nothing stored.
    int SetReading(long angle, long intensity) override;
    /// Stores the intensity v of an answer. Reply role, decoder thread: under the proxy's lock,
    /// never blocks; 1 when a request was outstanding (it is signalled), else 0 and nothing stored.
    int SetIntensity(long v) override;
    /// Writes the last intensity (raw counts) to *out. Under the proxy's lock, no traffic; any
    /// thread, never blocks: 1.
    int Intensity(long* out) override;
    /// Writes the last raw angle (raw counts) to *out. Under the proxy's lock, no traffic; any
    /// thread, never blocks: 1.
    int RawAngle(long* out) override;
    /// Query 0x9B/0x04: the two factors, written to *f1 and *f2. Blocks up to 1000 ms; application
    /// threads, one request of this proxy at a time. 1 when answered, else 0 with the reason in
    /// LastError.
    int Factor(float* f1, float* f2) override;
    /// Set request 0x9B/0x05 with f1 and f2 as two float words. Blocks up to 1000 ms; application
    /// threads, one request of this proxy at a time. 1 when acknowledged, else 0 with the reason in
    /// LastError.
    int SetFactor(float f1, float f2) override;
    /// Acknowledgement delivery (decoder thread, never blocks): signals the outstanding request, 1;
    /// 0 when the proxy is idle.
    int ParamReceiptAckldg() override;

  private:
    QUORIN_PROXY_DELIVERY;
    int DeliverFactor(float f1, float f2);
};

// ============================================================================
// 0x95 encoder
// ============================================================================

/// The encoder object's interface: its members and operations in memory only (no traffic); the
/// proxy S_ENCODER sends them to the tracker.
class QUORIN_EXPORT ENCODER {
  public:
    /// Members at their defaults: counts, lines, subdivision, error, index 0; engScale 1.
    ENCODER() = default;
    /// engScale := scale (degrees per count); the other members 0.
    explicit ENCODER(float const& scale);
    /// lines and subdivision as given; engScale = 360 / (lines x subdivision) degrees per count
    /// (ScaleFor).
    ENCODER(long lines, long subdivision);
    /// Copies every member.
    ENCODER(const ENCODER&) = default;
    /// Assigns every member.
    ENCODER& operator=(const ENCODER&) = default;

    /// Does nothing: the interface has no name to report (its proxy has).
    virtual void ObjectID(OBJECT_VERSIONINFO* info);
    virtual ~ENCODER();
    /// rawReading := v (counts). Memory only, no traffic, no lock: 1.
    virtual int SetRawReading(long v);
    /// Writes the angle rawReading x engScale (degrees) to *out. Memory only, no traffic, no
    /// lock: 1.
    virtual int Reading(float* out);
    /// rawReading := 0. Memory only, no traffic, no lock: 1.
    virtual int Clear();
    /// Writes engScale (degrees per count) to *out. Memory only, no traffic, no lock: 1.
    virtual int EngScale(float* out);
    /// engScale := v (degrees per count). Memory only, no traffic, no lock: 1.
    virtual int SetEngScale(float v);
    /// Writes lines (lines per turn) to *out. Memory only, no traffic, no lock: 1.
    virtual int EncoderLines(long* out);
    /// lines := v. Memory only, no traffic, no lock: 1.
    virtual int SetEncoderLines(long const& v);
    /// Writes subdivision (counts per line) to *out. Memory only, no traffic, no lock: 1.
    virtual int EncoderSubdivision(long* out);
    /// subdivision := v. Memory only, no traffic, no lock: 1.
    virtual int SetEncoderSubdivision(long const& v);
    /// Writes error (the firmware's error code) to *out. Memory only, no traffic, no lock: 1.
    virtual int GetError(int* out);
    /// error := v. Memory only, no traffic, no lock: 1.
    virtual int SetError(int v);
    /// Writes index (the firmware's index value) to *out. Memory only, no traffic, no lock: 1.
    virtual int GetIndex(int* out);
    /// index := v. Memory only, no traffic, no lock: 1.
    virtual int SetIndex(int v);
    /// The acknowledgement entry; in memory there is nothing to wait for: 1.
    virtual int ParamReceiptAckldg();

    /// 360 / (lines x subdivision) degrees per count: the product as a 32-bit signed integer with
    /// wrap-around, the quotient in double rounded to float (a zero product gives infinity).
    /// \addition
    static float ScaleFor(long lines, long subdivision);

  public:
    ///@{
    /// The members, in their documented order, open for inspection; the
    /// operations above change them.
    std::int32_t rawReading = 0;
    std::int32_t lines = 0;
    std::int32_t subdivision = 0;
    float engScale = 1.0f;
    std::int32_t error = 0;
    std::int32_t index = 0;
    ///@}
};

/// Proxy of the encoder object (class code 0x95): the operations of ENCODER as requests to the
/// tracker, each blocking its caller up to 1000 ms (OBJECT_PROXY, threading contract in this file).
class QUORIN_EXPORT S_ENCODER : public ENCODER, public OBJECT_PROXY {
  public:
    /// Class code of the encoders' messages: 0x95. \addition
    static constexpr std::uint8_t kClassCode = 0x95;

    /// An unlinked proxy (no comm module, object index 0): every request fails until Retarget gives
    /// it a link.
    S_ENCODER();
    /// A proxy of encoder `index` (class 0x95; 0 to 3) on the link of `comm` (shared, never owned);
    /// it starts idle.
    S_ENCODER(_CComModule* comm, unsigned char index);
    /// As S_ENCODER(comm, index), with engScale := scale (degrees per count).
    S_ENCODER(_CComModule* comm, unsigned char index, float const& scale);
    /// As S_ENCODER(comm, index), with lines, subdivision and engScale as ENCODER(lines,
    /// subdivision).
    S_ENCODER(_CComModule* comm, unsigned char index, long lines, long subdivision);
    /// Copies every encoder member, the comm module and the object index; the copy starts idle with
    /// a lock of its own.
    S_ENCODER(const S_ENCODER&) = default;
    /// Assigns every encoder member, the comm module and the object index; this proxy's own
    /// outstanding request is left alone.
    S_ENCODER& operator=(const S_ENCODER&) = default;
    ~S_ENCODER() override;

    /// Fills *info with the name "ENCODER-PROX", version 1, revision 1. Memory only, any thread.
    void ObjectID(OBJECT_VERSIONINFO* info) override;
    /// Stores the raw count v of the answer to Reading. Reply role, decoder thread: under the
    /// proxy's lock, never blocks; 1 when a request was outstanding (it is signalled), else 0 and
    /// nothing stored.
    int SetRawReading(long v) override;
    /// Query 0x95/0x02 for the raw count; writes rawReading x engScale (degrees) to *out. Blocks up
    /// to 1000 ms; application threads, one request of this proxy at a time. 1 when answered, else
    /// 0 with the reason in LastError.
    int Reading(float* out) override;
    /// Command 0x95/0x03: clears the encoder; rawReading, error and index are zeroed as the request
    /// starts, whatever the answer. Blocks up to 1000 ms; application threads, one request of this
    /// proxy at a time. 1 when acknowledged, else 0 with the reason in LastError.
    int Clear() override;
    /// Query 0x95/0x04: the scale (degrees per count), written to *out. Blocks up to 1000 ms;
    /// application threads, one request of this proxy at a time. 1 when answered, else 0 with the
    /// reason in LastError.
    int EngScale(float* out) override;
    /// Set request 0x95/0x05 with v (degrees per count) as a float word. Blocks up to 1000 ms;
    /// application threads, one request of this proxy at a time. 1 when acknowledged, else 0 with
    /// the reason in LastError.
    int SetEngScale(float v) override;
    /// Query 0x95/0x06: lines per turn, written to *out. Blocks up to 1000 ms; application threads,
    /// one request of this proxy at a time. 1 when answered, else 0 with the reason in LastError.
    int EncoderLines(long* out) override;
    /// Set request 0x95/0x07 with v (lines per turn) as an integer word. Blocks up to 1000 ms;
    /// application threads, one request of this proxy at a time. 1 when acknowledged, else 0 with
    /// the reason in LastError.
    int SetEncoderLines(long const& v) override;
    /// Query 0x95/0x08: counts per line, written to *out. Blocks up to 1000 ms; application
    /// threads, one request of this proxy at a time. 1 when answered, else 0 with the reason in
    /// LastError.
    int EncoderSubdivision(long* out) override;
    /// Set request 0x95/0x09 with v (counts per line) as an integer word. Blocks up to 1000 ms;
    /// application threads, one request of this proxy at a time. 1 when acknowledged, else 0 with
    /// the reason in LastError.
    int SetEncoderSubdivision(long const& v) override;
    /// Query 0x95/0x0A: the encoder's error code (the firmware's), written to *out. Blocks up to
    /// 1000 ms; application threads, one request of this proxy at a time. 1 when answered, else 0
    /// with the reason in LastError.
    int GetError(int* out) override;
    /// Stores the error code v of the answer to GetError. Reply role, decoder thread: under the
    /// proxy's lock, never blocks; 1 when a request was outstanding (it is signalled), else 0 and
    /// nothing stored.
    int SetError(int v) override;
    /// Query 0x95/0x0C: the encoder's index value (the firmware's), written to *out. Blocks up to
    /// 1000 ms; application threads, one request of this proxy at a time. 1 when answered, else 0
    /// with the reason in LastError.
    int GetIndex(int* out) override;
    /// Stores the index value v of the answer to GetIndex. Reply role, decoder thread: under the
    /// proxy's lock, never blocks; 1 when a request was outstanding (it is signalled), else 0 and
    /// nothing stored.
    int SetIndex(int v) override;
    /// Acknowledgement delivery (decoder thread, never blocks): signals the outstanding request, 1;
    /// 0 when the proxy is idle.
    int ParamReceiptAckldg() override;

  private:
    QUORIN_PROXY_DELIVERY;
    int DeliverEngScale(float v);
    int DeliverLines(std::int32_t v);
    int DeliverSubdivision(std::int32_t v);
};

// ============================================================================
// 0x9D environment sensor (no ObjectID, no virtual destructor)
// ============================================================================

/// The environment sensor (no ObjectID, no virtual destructor) object's interface: its members and
/// operations in memory only (no traffic); the proxy S_ENVIRON_SENSOR sends them to the tracker.
class QUORIN_EXPORT ENVIRON_SENSOR {
  public:
    /// Members at their defaults: coefficients and fourth value 0.
    ENVIRON_SENSOR() = default;
    /// Copies coeffs and fourth.
    ENVIRON_SENSOR(const ENVIRON_SENSOR&) = default;
    /// Assigns coeffs and fourth.
    ENVIRON_SENSOR& operator=(const ENVIRON_SENSOR&) = default;

    /// Not offered: sends nothing, returns 0.
    virtual int Set_Coeffs(float* c, float f);
    /// Not offered: sends nothing, returns 0.
    virtual int Get_Coeffs(float* c, float* f);
    /// Not offered: sends nothing, returns 0.0.
    virtual float Value(float);
    /// Not offered: sends nothing, returns 0.
    virtual int ParamReceiptAckldg();

  public:
    ///@{
    /// The members, in their documented order, open for inspection; the
    /// operations above change them.
    float coeffs[3] = {0.0f, 0.0f, 0.0f};
    float fourth = 0.0f;
    ///@}
};

/// Proxy of the environment sensor (no ObjectID, no virtual destructor) object (class code 0x9D):
/// the operations of ENVIRON_SENSOR as requests to the tracker, each blocking its caller up to 1000
/// ms (OBJECT_PROXY, threading contract in this file).
class QUORIN_EXPORT S_ENVIRON_SENSOR final : public ENVIRON_SENSOR, public OBJECT_PROXY {
  public:
    /// Class code of the environment sensors' messages: 0x9D. \addition
    static constexpr std::uint8_t kClassCode = 0x9D;

    /// A proxy of environment sensor `index` (class 0x9D; 0 or 1) on the link of `comm` (shared,
    /// never owned); it starts idle.
    S_ENVIRON_SENSOR(_CComModule* comm, unsigned char index);
    /// Copies coeffs, fourth, the comm module and the object index; the copy starts idle with a
    /// lock of its own.
    S_ENVIRON_SENSOR(const S_ENVIRON_SENSOR&) = default;
    /// Assigns coeffs, fourth, the comm module and the object index; this proxy's own outstanding
    /// request is left alone.
    S_ENVIRON_SENSOR& operator=(const S_ENVIRON_SENSOR&) = default;
    ~S_ENVIRON_SENSOR();

    /// Set request 0x9D/0x01 with c[0], c[1], c[2] and f as four float words (the sensor's
    /// calibration, firmware units; null c: 0, nothing sent). Blocks up to 1000 ms; application
    /// threads, one request of this proxy at a time. 1 when acknowledged, else 0 with the reason in
    /// LastError.
    int Set_Coeffs(float* c, float f) override;
    /// Query 0x9D/0x02: the three coefficients into c[0..2] and the fourth value into *f. Blocks up
    /// to 1000 ms; application threads, one request of this proxy at a time. 1 when answered, else
    /// 0 with the reason in LastError.
    int Get_Coeffs(float* c, float* f) override;
    /// Not offered: sends nothing, returns 0.0.
    float Value(float) override;
    /// Acknowledgement delivery (decoder thread, never blocks): signals the outstanding request, 1;
    /// 0 when the proxy is idle.
    int ParamReceiptAckldg() override;

  private:
    QUORIN_PROXY_DELIVERY;
    int DeliverCoeffs(const float* c, float f);
};

// ============================================================================
// 0x99 sensor identity
// ============================================================================

/// The sensor identity object's interface: its members and operations in memory only (no traffic);
/// the proxy S_SENSORID sends them to the tracker.
class QUORIN_EXPORT SENSORID {
  public:
    /// Every identity value 0.
    SENSORID() = default;
    /// Copies the seven identity values.
    SENSORID(const SENSORID&) = default;
    /// Assigns the seven identity values.
    SENSORID& operator=(const SENSORID&) = default;

    virtual ~SENSORID();
    /// Does nothing: the interface has no name to report (its proxy has).
    virtual void ObjectID(OBJECT_VERSIONINFO* info);
    /// Writes manufacturersId to *out. Memory only, no traffic, no lock: 1.
    virtual int GetManufacturersId(unsigned long* out);
    /// Writes modelNumber to *out. Memory only, no traffic, no lock: 1.
    virtual int GetModelNumber(unsigned long* out);
    /// Writes majorRevision to *out. Memory only, no traffic, no lock: 1.
    virtual int GetMajorRevision(unsigned long* out);
    /// Writes minorRevision to *out. Memory only, no traffic, no lock: 1.
    virtual int GetMinorRevision(unsigned long* out);
    /// Writes serialNumber to *out. Memory only, no traffic, no lock: 1.
    virtual int GetSerialNumber(unsigned long* out);
    /// Writes remoteId to *out. Memory only, no traffic, no lock: 1.
    virtual int GetRemoteID(unsigned long* out);
    /// Writes 0 to *out: the plain record reports no target serial number (tgSerialNumber keeps
    /// what was set). Memory only, no traffic, no lock: 1.
    virtual int GetTgSerialNumber(unsigned long* out);
    /// manufacturersId := the low 32 bits of v. Memory only, no traffic, no lock: 1.
    virtual int SetManufacturersId(unsigned long v);
    /// modelNumber := the low 32 bits of v. Memory only, no traffic, no lock: 1.
    virtual int SetModelNumber(unsigned long v);
    /// majorRevision := the low 32 bits of v. Memory only, no traffic, no lock: 1.
    virtual int SetMajorRevision(unsigned long v);
    /// minorRevision := the low 32 bits of v. Memory only, no traffic, no lock: 1.
    virtual int SetMinorRevision(unsigned long v);
    /// serialNumber := the low 32 bits of v. Memory only, no traffic, no lock: 1.
    virtual int SetSerialNumber(unsigned long v);
    /// remoteId := the low 32 bits of v. Memory only, no traffic, no lock: 1.
    virtual int SetRemoteID(unsigned long v);
    /// tgSerialNumber := the low 32 bits of v. Memory only, no traffic, no lock: 1.
    virtual int SetTgSerialNumber(unsigned long v);
    /// The acknowledgement entry; in memory there is nothing to wait for: 1.
    virtual int ParamReceiptAckldg();

    /// The identity values, in their order; used to name a field in the
    /// proxy's tables.
    enum Field {
        kManufacturer,
        kModel,
        kMajorRevision,
        kMinorRevision,
        kSerial,
        kRemote,
        kTargetSerial,
        kFieldCount
    };

  public:
    ///@{
    /// The members, in their documented order, open for inspection; the
    /// operations above change them.
    std::uint32_t manufacturersId = 0;
    std::uint32_t modelNumber = 0;
    std::uint32_t majorRevision = 0;
    std::uint32_t minorRevision = 0;
    std::uint32_t serialNumber = 0;
    std::uint32_t remoteId = 0;
    std::uint32_t tgSerialNumber = 0;
    ///@}

  protected:
    /// The member that holds identity value f (kTargetSerial and kFieldCount: tgSerialNumber). No
    /// lock.
    std::uint32_t& FieldRef(Field f);
};

/// Proxy of the sensor identity object (class code 0x99): the operations of SENSORID as requests to
/// the tracker, each blocking its caller up to 1000 ms (OBJECT_PROXY, threading contract in this
/// file).
class QUORIN_EXPORT S_SENSORID : public SENSORID, public OBJECT_PROXY {
  public:
    /// Class code of the sensor identity's messages: 0x99. \addition
    static constexpr std::uint8_t kClassCode = 0x99;

    /// An unlinked proxy (no comm module, object index 0): every request fails until Retarget gives
    /// it a link.
    S_SENSORID();
    /// A proxy of sensor identity `index` (class 0x99) on the link of `comm` (shared, never owned);
    /// it starts idle.
    S_SENSORID(_CComModule* comm, unsigned char index);
    ///@{
    /// As S_SENSORID(comm, index), with the manufacturer, model, major, minor and serial members
    /// preset (low 32 bits; `unused` is ignored).
    S_SENSORID(_CComModule* comm, unsigned char index, unsigned long manufacturer,
               unsigned long model, unsigned long major, unsigned long minor, unsigned long unused,
               unsigned long serial);
    /// Copies the seven identity values, the comm module and the object index; the copy starts idle
    /// with a lock of its own.
    S_SENSORID(const S_SENSORID&) = default;
    /// Assigns the seven identity values, the comm module and the object index; this proxy's own
    /// outstanding request is left alone.
    S_SENSORID& operator=(const S_SENSORID&) = default;
    ~S_SENSORID() override;
    ///@}

    /// Fills *info with the name "SENSORID-PROX", version 1, revision 1. Memory only, any thread.
    void ObjectID(OBJECT_VERSIONINFO* info) override;
    /// Query 0x99/0x01: the manufacturer's id, written to *out. Blocks up to 1000 ms; application
    /// threads, one request of this proxy at a time. 1 when answered, else 0 with the reason in
    /// LastError.
    int GetManufacturersId(unsigned long* out) override;
    /// Query 0x99/0x02: the model number, written to *out. Blocks up to 1000 ms; application
    /// threads, one request of this proxy at a time. 1 when answered, else 0 with the reason in
    /// LastError.
    int GetModelNumber(unsigned long* out) override;
    /// Query 0x99/0x03: the major revision, written to *out. Blocks up to 1000 ms; application
    /// threads, one request of this proxy at a time. 1 when answered, else 0 with the reason in
    /// LastError.
    int GetMajorRevision(unsigned long* out) override;
    /// Query 0x99/0x04: the minor revision, written to *out. Blocks up to 1000 ms; application
    /// threads, one request of this proxy at a time. 1 when answered, else 0 with the reason in
    /// LastError.
    int GetMinorRevision(unsigned long* out) override;
    /// Query 0x99/0x05: the tracker's serial number, written to *out. Blocks up to 1000 ms;
    /// application threads, one request of this proxy at a time. 1 when answered, else 0 with the
    /// reason in LastError.
    int GetSerialNumber(unsigned long* out) override;
    /// Query 0x99/0x0C: the remote id; its low 8 bits are written to *out. Blocks up to 1000 ms;
    /// application threads, one request of this proxy at a time. 1 when answered, else 0 with the
    /// reason in LastError.
    int GetRemoteID(unsigned long* out) override;
    /// Query 0x99/0x10: the target's serial number, written to *out. Blocks up to 1000 ms;
    /// application threads, one request of this proxy at a time. 1 when answered, else 0 with the
    /// reason in LastError.
    int GetTgSerialNumber(unsigned long* out) override;
    /// Set request 0x99/0x06 with v as one word; the member is unchanged (a later query reads it
    /// back). Blocks up to 1000 ms; application threads, one request of this proxy at a time. 1
    /// when acknowledged, else 0 with the reason in LastError.
    int SetManufacturersId(unsigned long v) override;
    /// Set request 0x99/0x07 with v as one word; the member is unchanged. Blocks up to 1000 ms;
    /// application threads, one request of this proxy at a time. 1 when acknowledged, else 0 with
    /// the reason in LastError.
    int SetModelNumber(unsigned long v) override;
    /// Set request 0x99/0x08 with v as one word; the member is unchanged. Blocks up to 1000 ms;
    /// application threads, one request of this proxy at a time. 1 when acknowledged, else 0 with
    /// the reason in LastError.
    int SetMajorRevision(unsigned long v) override;
    /// Set request 0x99/0x09 with v as one word; the member is unchanged. Blocks up to 1000 ms;
    /// application threads, one request of this proxy at a time. 1 when acknowledged, else 0 with
    /// the reason in LastError.
    int SetMinorRevision(unsigned long v) override;
    /// Set request 0x99/0x0A with v as one word; the member is unchanged. Blocks up to 1000 ms;
    /// application threads, one request of this proxy at a time. 1 when acknowledged, else 0 with
    /// the reason in LastError.
    int SetSerialNumber(unsigned long v) override;
    /// Set request 0x99/0x0D with v as one word; the member is unchanged. Blocks up to 1000 ms;
    /// application threads, one request of this proxy at a time. 1 when acknowledged, else 0 with
    /// the reason in LastError.
    int SetRemoteID(unsigned long v) override;
    /// Set request 0x99/0x11 with v as one word; the member is unchanged. Blocks up to 1000 ms;
    /// application threads, one request of this proxy at a time. 1 when acknowledged, else 0 with
    /// the reason in LastError.
    int SetTgSerialNumber(unsigned long v) override;
    /// Acknowledgement delivery (decoder thread, never blocks): signals the outstanding request, 1;
    /// 0 when the proxy is idle.
    int ParamReceiptAckldg() override;

  private:
    QUORIN_PROXY_DELIVERY;
    int QueryField(Field f, unsigned long* out);
    int SetField(Field f, unsigned long v);
    int DeliverField(Field f, std::uint32_t v);
};

// ============================================================================
// 0x96 tracker mode
// ============================================================================

/// The tracker mode object's interface: its members and operations in memory only (no traffic); the
/// proxy S_TCKMODE sends them to the tracker.
class QUORIN_EXPORT TCKMODE {
  public:
    /// mode := TRACKER_IDLE.
    TCKMODE() = default;
    /// Copies mode.
    TCKMODE(const TCKMODE&) = default;
    /// Assigns mode.
    TCKMODE& operator=(const TCKMODE&) = default;

    /// Does nothing: the interface has no name to report (its proxy has).
    virtual void ObjectID(OBJECT_VERSIONINFO* info);
    virtual ~TCKMODE();
    /// Writes mode to *out. Memory only, no traffic, no lock: 1.
    virtual int GetMode(QUORIN::TRACKEROPMODE* out);
    /// mode := m. Memory only, no traffic, no lock: 1.
    virtual int SetMode(QUORIN::TRACKEROPMODE m);
    /// The acknowledgement entry; in memory there is nothing to wait for: 1.
    virtual int ParamReceiptAckldg();

  public:
    /// The members, in their documented order, open for inspection; the
    /// operations above change them.
    QUORIN::TRACKEROPMODE mode = QUORIN::TRACKER_IDLE;
};

/// Proxy of the tracker mode object (class code 0x96): the operations of TCKMODE as requests to the
/// tracker, each blocking its caller up to 1000 ms (OBJECT_PROXY, threading contract in this file).
class QUORIN_EXPORT S_TCKMODE : public TCKMODE, public OBJECT_PROXY {
  public:
    /// Class code of the tracker mode's messages: 0x96. \addition
    static constexpr std::uint8_t kClassCode = 0x96;

    /// An unlinked proxy (no comm module, object index 0): every request fails until Retarget gives
    /// it a link.
    S_TCKMODE();
    /// A proxy of tracker-mode object `index` (class 0x96) on the link of `comm` (shared, never
    /// owned); it starts idle.
    S_TCKMODE(_CComModule* comm, unsigned char index);
    /// Copies mode, the comm module and the object index; the copy starts idle with a lock of its
    /// own.
    S_TCKMODE(const S_TCKMODE&) = default;
    /// Assigns mode, the comm module and the object index; this proxy's own outstanding request is
    /// left alone.
    S_TCKMODE& operator=(const S_TCKMODE&) = default;
    ~S_TCKMODE() override;

    /// Fills *info with the name "TCKMODE-PROX", version 1, revision 1. Memory only, any thread.
    void ObjectID(OBJECT_VERSIONINFO* info) override;
    /// Query 0x96/0x01: the tracker's operating mode (a TRACKEROPMODE; other values passed on),
    /// written to *out. Blocks up to 1000 ms; application threads, one request of this proxy at a
    /// time. 1 when answered, else 0 with the reason in LastError.
    int GetMode(QUORIN::TRACKEROPMODE* out) override;
    /// Set request 0x96/0x02 with m as an integer word: the tracker changes mode; mode follows only
    /// the tracker's mode answer. Blocks up to 1000 ms; application threads, one request of this
    /// proxy at a time. 1 when acknowledged, else 0 with the reason in LastError.
    int SetMode(QUORIN::TRACKEROPMODE m) override;
    /// Acknowledgement delivery (decoder thread, never blocks): signals the outstanding request, 1;
    /// 0 when the proxy is idle.
    int ParamReceiptAckldg() override;

  private:
    QUORIN_PROXY_DELIVERY;
    int DeliverMode(QUORIN::TRACKEROPMODE m);
};

// ============================================================================
// 0x97 timer
// ============================================================================

/// The timer object's interface: its members and operations in memory only (no traffic); the proxy
/// S_TIMER sends them to the tracker.
class QUORIN_EXPORT TIMER {
  public:
    /// time := 0.
    TIMER() = default;
    /// Copies time.
    TIMER(const TIMER&) = default;
    /// Assigns time.
    TIMER& operator=(const TIMER&) = default;

    virtual ~TIMER();
    /// Does nothing: the interface has no name to report (its proxy has).
    virtual void ObjectID(OBJECT_VERSIONINFO* info);
    /// Writes time (timer counts) to *out. Memory only, no traffic, no lock: 1.
    virtual int GetTime(long* out);
    /// time := t (timer counts). Memory only, no traffic, no lock: 1.
    virtual int SetTime(long t);
    /// time := time + 1, wrapping at 32 bits. Memory only, no traffic, no lock: 1.
    virtual int IncrementTime();
    /// The acknowledgement entry; in memory there is nothing to wait for: 1.
    virtual int ParamReceiptAckldg();

  public:
    /// The members, in their documented order, open for inspection; the
    /// operations above change them.
    std::int32_t time = 0;
};

/// Proxy of the timer object (class code 0x97): the operations of TIMER as requests to the tracker,
/// each blocking its caller up to 1000 ms (OBJECT_PROXY, threading contract in this file).
class QUORIN_EXPORT S_TIMER : public TIMER, public OBJECT_PROXY {
  public:
    /// Class code of the timer's messages: 0x97. \addition
    static constexpr std::uint8_t kClassCode = 0x97;

    /// An unlinked proxy (no comm module, object index 0): every request fails until Retarget gives
    /// it a link.
    S_TIMER();
    /// A proxy of timer `index` (class 0x97) on the link of `comm` (shared, never owned); it starts
    /// idle.
    S_TIMER(_CComModule* comm, unsigned char index);
    /// Copies time, the comm module and the object index; the copy starts idle with a lock of its
    /// own.
    S_TIMER(const S_TIMER&) = default;
    /// Assigns time, the comm module and the object index; this proxy's own outstanding request is
    /// left alone.
    S_TIMER& operator=(const S_TIMER&) = default;
    ~S_TIMER() override;

    /// Fills *info with the name "TIMER-PROX", version 1, revision 1. Memory only, any thread.
    void ObjectID(OBJECT_VERSIONINFO* info) override;
    /// Query 0x97/0x01: the tracker's timer (its counts), written to *out. Blocks up to 1000 ms;
    /// application threads, one request of this proxy at a time. 1 when answered, else 0 with the
    /// reason in LastError.
    int GetTime(long* out) override;
    /// Stores the timer value t of the answer to GetTime. Reply role, decoder thread: under the
    /// proxy's lock, never blocks; 1 when a request was outstanding (it is signalled), else 0 and
    /// nothing stored.
    int SetTime(long t) override;
    /// Not offered: sends nothing, returns 0.
    int IncrementTime() override;
    /// Acknowledgement delivery (decoder thread, never blocks): signals the outstanding request, 1;
    /// 0 when the proxy is idle.
    int ParamReceiptAckldg() override;
};

// ============================================================================
// 0x9C beep manager (no ObjectID, no virtual destructor)
// ============================================================================

/// The beep manager (no ObjectID, no virtual destructor) object's interface: its members and
/// operations in memory only (no traffic); the proxy S_BEEP_MANAGER sends them to the tracker.
class QUORIN_EXPORT BEEP_MANAGER {
  public:
    /// The argument is ignored; the manager keeps no members.
    explicit BEEP_MANAGER(int = 0) {}
    /// Nothing to copy.
    BEEP_MANAGER(const BEEP_MANAGER&) = default;
    /// Nothing to assign.
    BEEP_MANAGER& operator=(const BEEP_MANAGER&) = default;

    /// Not offered: sends nothing, returns 0.
    virtual int Disable_Beep();
    /// Not offered: sends nothing, returns 0.
    virtual int Enable_Beep();
    /// Not offered: sends nothing, returns 0.
    virtual int Update(long);
    /// Not offered: sends nothing, returns 0.
    virtual int Beep(long, long, long, long, long);
    /// Not offered: sends nothing, returns 0.
    virtual int ParamReceiptAckldg();
};

/// Proxy of the beep manager (no ObjectID, no virtual destructor) object (class code 0x9C): the
/// operations of BEEP_MANAGER as requests to the tracker, each blocking its caller up to 1000 ms
/// (OBJECT_PROXY, threading contract in this file).
class QUORIN_EXPORT S_BEEP_MANAGER final : public BEEP_MANAGER, public OBJECT_PROXY {
  public:
    /// Class code of the beep manager's messages: 0x9C. \addition
    static constexpr std::uint8_t kClassCode = 0x9C;

    /// A proxy of beep manager `index` (class 0x9C) on the link of `comm` (shared, never owned); it
    /// starts idle.
    S_BEEP_MANAGER(_CComModule* comm, unsigned char index);
    /// Copies the comm module and the object index; the copy starts idle with a lock of its own.
    S_BEEP_MANAGER(const S_BEEP_MANAGER&) = default;
    /// Assigns the comm module and the object index; this proxy's own outstanding request is left
    /// alone.
    S_BEEP_MANAGER& operator=(const S_BEEP_MANAGER&) = default;
    ~S_BEEP_MANAGER();

    /// Command 0x9C/0x02: silences the tracker's beeper. Blocks up to 1000 ms; application threads,
    /// one request of this proxy at a time. 1 when acknowledged, else 0 with the reason in
    /// LastError.
    int Disable_Beep() override;
    /// Command 0x9C/0x03: enables the tracker's beeper. Blocks up to 1000 ms; application threads,
    /// one request of this proxy at a time. 1 when acknowledged, else 0 with the reason in
    /// LastError.
    int Enable_Beep() override;
    /// Not offered: sends nothing, returns 0.
    int Update(long) override;
    /// Command 0x9C/0x01 with a1, a2, a3 and a5 as four integer words (the firmware's beep
    /// parameters; a4 is not sent). Blocks up to 1000 ms; application threads, one request of this
    /// proxy at a time. 1 when acknowledged, else 0 with the reason in LastError.
    int Beep(long a1, long a2, long a3, long a4, long a5) override;
    /// Acknowledgement delivery (decoder thread, never blocks): signals the outstanding request, 1;
    /// 0 when the proxy is idle.
    int ParamReceiptAckldg() override;
};

// ============================================================================
// 0x9E LED manager (no ObjectID)
// ============================================================================

/// The LED manager (no ObjectID) object's interface: its members and operations in memory only (no
/// traffic); the proxy S_LED_MANAGER sends them to the tracker.
class QUORIN_EXPORT LED_MANAGER {
  public:
    /// status := LED_STATUS_DEFAULT.
    LED_MANAGER() = default;
    /// Copies status.
    LED_MANAGER(const LED_MANAGER&) = default;
    /// Assigns status.
    LED_MANAGER& operator=(const LED_MANAGER&) = default;

    virtual ~LED_MANAGER();
    /// Writes status to *out. Memory only, no traffic, no lock: 1.
    virtual int getStatus(LEDSTATUS* out);
    /// Nothing is stored or sent: 1.
    virtual int setStatus(int s);
    /// Updates the LED state; S_LED_MANAGER implements it.
    virtual int updateStatus(LEDSTATUS) = 0;
    /// The acknowledgement entry; S_LED_MANAGER implements it.
    virtual int ParamReceiptAckldg() = 0;
    /// Nothing is stored or sent: 1.
    virtual int setAccLEDStatusGeneric(unsigned char v);

  public:
    /// The members, in their documented order, open for inspection; the
    /// operations above change them.
    LEDSTATUS status = LED_STATUS_DEFAULT;
};

/// Proxy of the LED manager (no ObjectID) object (class code 0x9E): the operations of LED_MANAGER
/// as requests to the tracker, each blocking its caller up to 1000 ms (OBJECT_PROXY, threading
/// contract in this file).
class QUORIN_EXPORT S_LED_MANAGER : public LED_MANAGER, public OBJECT_PROXY {
  public:
    /// Class code of the LED manager's messages: 0x9E. \addition
    static constexpr std::uint8_t kClassCode = 0x9E;

    /// An unlinked proxy (no comm module, object index 0): every request fails until Retarget gives
    /// it a link.
    S_LED_MANAGER();
    /// A proxy of LED manager `index` (class 0x9E) on the link of `comm` (shared, never owned); it
    /// starts idle.
    S_LED_MANAGER(_CComModule* comm, unsigned char index);
    /// Copies status, the comm module and the object index; the copy starts idle with a lock of its
    /// own.
    S_LED_MANAGER(const S_LED_MANAGER&) = default;
    /// Assigns status, the comm module and the object index; this proxy's own outstanding request
    /// is left alone.
    S_LED_MANAGER& operator=(const S_LED_MANAGER&) = default;
    ~S_LED_MANAGER() override;

    /// Writes the last acknowledged status to *out. Under the proxy's lock, no traffic; any thread,
    /// never blocks: 1.
    int getStatus(LEDSTATUS* out) override;
    /// Set request 0x9E/0x01 with s mapped by MapStatus as one word; the mapped value is stored
    /// once acknowledged. Blocks up to 1000 ms; application threads, one request of this proxy at a
    /// time. 1 when acknowledged, else 0 with the reason in LastError.
    int setStatus(int s) override;
    /// Nothing to do: sends nothing, returns 1.
    int updateStatus(LEDSTATUS) override;
    /// Acknowledgement delivery (decoder thread, never blocks): signals the outstanding request, 1;
    /// 0 when the proxy is idle.
    int ParamReceiptAckldg() override;
    /// Set request 0x9E/0x03 with v as one word: the accessory's LED state (the firmware's values).
    /// Blocks up to 1000 ms; application threads, one request of this proxy at a time. 1 when
    /// acknowledged, else 0 with the reason in LastError.
    int setAccLEDStatusGeneric(unsigned char v) override;

    /// s when it is 0, 1, 3 or 4, else LED_STATUS_DEFAULT (2). Pure, any thread. \addition
    static LEDSTATUS MapStatus(int s);
};

// ============================================================================
// 0x92 control laws
// ============================================================================

/// The control laws object's interface: its members and operations in memory only (no traffic); the
/// proxy S_CONTROLAW sends them to the tracker.
class QUORIN_EXPORT CONTROLAW {
  public:
    /// setpoint and output 0.
    CONTROLAW() = default;
    /// Copies setpoint and output.
    CONTROLAW(const CONTROLAW&) = default;
    /// Assigns setpoint and output.
    CONTROLAW& operator=(const CONTROLAW&) = default;

    /// Does nothing: the interface has no name to report (its proxy has).
    virtual void ObjectID(OBJECT_VERSIONINFO* info);
    virtual ~CONTROLAW();
    /// Initialises the law (S_PID: command 0x92/0x01).
    virtual int Init() = 0;
    /// The law's set point into *out.
    virtual int Setpt(float* out) = 0;
    /// Changes the law's set point to v.
    virtual int ChgSetpt(float const& v) = 0;
    /// The law's last output into *out.
    virtual int Output(float* out) = 0;
    /// One step of the law on the input `in`: its output.
    virtual float CloseLoop(float const& in) = 0;
    /// Sends the four-word control-parameter block at p.
    virtual int UpdateControlParam(void* p) = 0;
    /// Writes the four-word control-parameter block at out.
    virtual int ControlParam(void* out) = 0;
    /// The acknowledgement entry; S_PID implements it.
    virtual int ParamReceiptAckldg() = 0;
    /// Sends the law's second four-word parameter block at p.
    virtual int UpdateArvelCtrlParam(void* p) = 0;

  public:
    ///@{
    /// The members, in their documented order, open for inspection; the
    /// operations above change them.
    float setpoint = 0.0f;
    float output = 0.0f;
    ///@}
};

/// Proxy of the control laws object (class code 0x92): the operations of PID as requests to the
/// tracker, each blocking its caller up to 1000 ms (OBJECT_PROXY, threading contract in this file).
class QUORIN_EXPORT S_PID : public CONTROLAW, public OBJECT_PROXY {
  public:
    /// Class code of the control laws' messages: 0x92. \addition
    static constexpr std::uint8_t kClassCode = 0x92;

    /// An unlinked proxy (no comm module, object index 0): every request fails until Retarget gives
    /// it a link.
    S_PID();
    /// A proxy of control law `index` (class 0x92; 0 to 15) on the link of `comm` (shared, never
    /// owned); it starts idle.
    S_PID(_CComModule* comm, unsigned char index);
    /// As S_PID(comm, index); the four floats are ignored.
    S_PID(_CComModule* comm, unsigned char index, float const&, float const&, float const&,
          float const&);
    /// Copies setpoint, output, controlParams, the comm module and the object index; the copy
    /// starts idle with a lock of its own.
    S_PID(const S_PID&) = default;
    /// Assigns setpoint, output, controlParams, the comm module and the object index; this proxy's
    /// own outstanding request is left alone.
    S_PID& operator=(const S_PID&) = default;
    ~S_PID() override;

    /// Fills *info with the name "PID-PROX", version 1, revision 1. Memory only, any thread.
    void ObjectID(OBJECT_VERSIONINFO* info) override;
    /// Command 0x92/0x01: initialises the law. Blocks up to 1000 ms; application threads, one
    /// request of this proxy at a time. 1 when acknowledged, else 0 with the reason in LastError.
    int Init() override;
    /// Query 0x92/0x02: the law's set point (the firmware's unit), written to *out. Blocks up to
    /// 1000 ms; application threads, one request of this proxy at a time. 1 when answered, else 0
    /// with the reason in LastError.
    int Setpt(float* out) override;
    /// Set request 0x92/0x03 with v as a float word. Blocks up to 1000 ms; application threads, one
    /// request of this proxy at a time. 1 when acknowledged, else 0 with the reason in LastError.
    int ChgSetpt(float const& v) override;
    /// Writes the output member to *out (no message fills it). Under the proxy's lock, no traffic;
    /// any thread, never blocks: 1.
    int Output(float* out) override;
    /// Not offered: sends nothing, returns 0.0.
    float CloseLoop(float const&) override;
    /// Set request 0x92/0x06 with the four 32-bit words at p, sent bit for bit (null: 0, nothing
    /// sent). Blocks up to 1000 ms; application threads, one request of this proxy at a time. 1
    /// when acknowledged, else 0 with the reason in LastError.
    int UpdateControlParam(void* p) override;
    /// Query 0x92/0x07: writes the four words of the answered block at out. Blocks up to 1000 ms;
    /// application threads, one request of this proxy at a time. 1 when answered, else 0 with the
    /// reason in LastError.
    int ControlParam(void* out) override;
    /// Acknowledgement delivery (decoder thread, never blocks): signals the outstanding request, 1;
    /// 0 when the proxy is idle.
    int ParamReceiptAckldg() override;
    /// Set request 0x92/0x0A with the four 32-bit words at p, sent bit for bit (null: 0, nothing
    /// sent). Blocks up to 1000 ms; application threads, one request of this proxy at a time. 1
    /// when acknowledged, else 0 with the reason in LastError.
    int UpdateArvelCtrlParam(void* p) override;

  public:
    /// The control-parameter block (four 32-bit words, kept as floats and
    /// copied bit for bit), open for inspection.
    float controlParams[4] = {0.0f, 0.0f, 0.0f, 0.0f};

  private:
    QUORIN_PROXY_DELIVERY;
    int DeliverSetpt(float v);
    int DeliverControlParams(const std::uint32_t* words);
};

/// Proxy of the control laws object (class code 0x92): the operations of MODPID as requests to the
/// tracker, each blocking its caller up to 1000 ms (OBJECT_PROXY, threading contract in this file).
class QUORIN_EXPORT S_MODPID : public S_PID {
  public:
    /// An unlinked proxy (no comm module, object index 0): every request fails until Retarget gives
    /// it a link.
    S_MODPID();
    /// Copies the law's members, the comm module and the object index; the copy starts idle with a
    /// lock of its own.
    S_MODPID(const S_MODPID&) = default;
    /// Assigns the law's members, the comm module and the object index; this proxy's own
    /// outstanding request is left alone.
    S_MODPID& operator=(const S_MODPID&) = default;
    ~S_MODPID() override;

    using S_PID::CloseLoop;
    /// Fills *info with the name "MODPID-PROX", version 1, revision 1. Memory only, any thread.
    void ObjectID(OBJECT_VERSIONINFO* info) override;
    /// Not offered: sends nothing, returns 0 (unlike S_PID::Init).
    int Init() override;
    /// Not offered: sends nothing, returns 0.0.
    virtual float CloseLoop(float const&, float const&);
    /// Not offered: sends nothing, returns 0.
    virtual int SetDeadband(float);
    /// Not offered: sends nothing, returns 0.
    virtual int GetDeadband(float*);
};

/// Proxy of the control laws object (class code 0x92): the operations of LIMPID as requests to the
/// tracker, each blocking its caller up to 1000 ms (OBJECT_PROXY, threading contract in this file).
class QUORIN_EXPORT S_LIMPID : public S_PID {
  public:
    /// A proxy of control law `index` on `comm`: a to d are ignored as by S_PID; limitKp := kp;
    /// `unused` is ignored.
    S_LIMPID(_CComModule* comm, unsigned char index, float const& a, float const& b, float const& c,
             float const& d, float const& kp, float const& unused);
    /// Copies the law's members and limitKp, the comm module and the object index; the copy starts
    /// idle with a lock of its own.
    S_LIMPID(const S_LIMPID&) = default;
    /// Assigns the law's members and limitKp, the comm module and the object index; this proxy's
    /// own outstanding request is left alone.
    S_LIMPID& operator=(const S_LIMPID&) = default;
    ~S_LIMPID() override;

    /// Fills *info with the name "LIMPID-PROX", version 1, revision 1. Memory only, any thread.
    void ObjectID(OBJECT_VERSIONINFO* info) override;
    /// limitKp := v. Under the proxy's lock, no traffic; any thread.
    virtual void SetlimitKp(float const& v);
    /// limitKp. Under the proxy's lock, no traffic; any thread.
    virtual float GetlimitKp();

  public:
    /// The members, in their documented order, open for inspection; the
    /// operations above change them.
    float limitKp = 0.0f;
};

// ============================================================================
// 0x98 recording task manager
// ============================================================================

/// One recording task as the library sees it. receivedCount is published with
/// release ordering after the values it counts are written, so a reader that
/// loads it with acquire may read that many values of the buffer.
class QUORIN_EXPORT SIMTASK {
  public:
    /// Every field 0, no buffer.
    SIMTASK() = default;
    /// Copies every field (the buffer pointer too: the application owns the buffer).
    SIMTASK(const SIMTASK& o) { *this = o; }
    /// Assigns every field.
    SIMTASK& operator=(const SIMTASK& o);
    ~SIMTASK() {}

    /// Task status word 1 of the status answer (0x98/0x13), the firmware's meaning.
    std::uint32_t status1 = 0;
    /// Task status word 2 of the status answer, the firmware's meaning.
    std::uint32_t status2 = 0;
    /// Values stored on the tracker for the task (status word 3; stored-size answer 0x98/0x14).
    std::uint32_t storedSize = 0;
    /// Task status word 4 of the status answer, the firmware's meaning.
    std::uint32_t status4 = 0;
    /// Task status word 5 of the status answer, the firmware's meaning.
    std::uint32_t status5 = 0;
    /// Channels selected by SelectStoreChannel: the values per record.
    std::uint32_t channelCount = 0;
    /// The selected channels (SelectStoreChannel; status word 6).
    DATAMASK channelMask = 0;
    /// Transmitted size of the retrieval; reset to 0 by RetrieveStoredRecord.
    std::uint32_t transmittedSize = 0;
    /// Values received into the buffer so far (release-published after the values).
    std::atomic<std::uint32_t> receivedCount{0};
    float* buffer = nullptr;  //!< the application's, never owned
    /// Number of elements the application gave with the buffer; nothing is
    /// ever written at or beyond it.
    std::uint32_t bufferLength = 0;
};

/// The recording task manager object's interface: its members and operations in memory only (no
/// traffic); the proxy S_SIMMGRLEVEL0 sends them to the tracker.
class QUORIN_EXPORT SIMMGRLEVEL0 {
  public:
    /// Number of task slots: handles 0 to 9 name a slot. \addition
    static constexpr int kTaskSlots = 10;
    /// The bit pattern 0x4F2ABBCD written into every element of a retrieval buffer before a
    /// retrieval; an element still holding it has not been received. \addition
    static constexpr std::uint32_t kUnfilledBits = 0x4F2ABBCDu;
    /// Values per retrieval packet: elements 40p to 40p + 39 form packet p. \addition
    static constexpr std::uint32_t kPacketValues = 40;

    /// Every slot empty, lastHandle 0, taskCount 0.
    SIMMGRLEVEL0() = default;
    ///@{
    /// A copy owns copies of the source's task records (buffers are shared:
    /// the application owns them).
    SIMMGRLEVEL0(const SIMMGRLEVEL0& o);
    SIMMGRLEVEL0& operator=(const SIMMGRLEVEL0& o);
    virtual ~SIMMGRLEVEL0();
    ///@}

    /// Fills in the manager's name, version and revision.
    virtual void ObjectID(OBJECT_VERSIONINFO* info) = 0;
    /// Initialises the task manager.
    virtual int Init() = 0;
    /// Number of tasks created and not deleted.
    virtual unsigned long NumTasksCreated() = 0;
    /// Creates a task on the tracker; its handle into *out.
    virtual int CreateSimTask(void** out) = 0;
    /// Reply role: the handle of a new task.
    virtual int SetSimTaskHandle(void* h) = 0;
    /// Starts task h.
    virtual int StartSimTask(void* h) = 0;
    /// Pauses task h.
    virtual int PauseSimTask(void* h) = 0;
    /// Resumes task h.
    virtual int ResumeSimTask(void* h) = 0;
    /// Restarts task h.
    virtual int RestartSimTask(void* h) = 0;
    /// Aborts task h.
    virtual int AbortSimTask(void* h) = 0;
    /// Deletes task h and its record.
    virtual int DeleteSimTask(void* h) = 0;
    /// The status of task h into *out.
    virtual int GetSimTaskStatus(void* h, SIMTASK* out) = 0;
    /// Reply role: the status of task h.
    virtual int SetSimTaskStatus(void* h, SIMTASK* status) = 0;
    /// Reply role: the stored size of task h.
    virtual int SetStoredRecordSize(void* h, unsigned long size) = 0;
    /// The records stored for task h into *out.
    virtual int ReportStoredRecordSize(void* h, unsigned long* out) = 0;
    /// Starts the retrieval of task h's records into buf (n floats).
    virtual int RetrieveStoredRecord(void* h, void* buf, int n) = 0;
    /// Sets the number of records task h latches.
    virtual int SetNumDataRecordTobeLatched(void* h, long k) = 0;
    /// The first retrieval packet of task h not received, into *out.
    virtual int getMissedPacketIndex(void* h, int* out, int n) = 0;
    /// Selects the trigger event of task h.
    virtual int SelectTrigEvent(void* h, SIMEVENT e, long p) = 0;
    /// Activates a retrieval (no operation in the proxy).
    virtual int ActivateRetrieval(void* h) = 0;
    /// Triggers task h by software.
    virtual int Trig_SoftTrigger(void* h, void*) = 0;
    /// Latches data (no operation in the proxy).
    virtual int LatchData(void* h, void*) = 0;
    /// Selects the channels task h stores.
    virtual int SelectStoreChannel(void* h, DATAMASK m) = 0;
    /// Unselects channels of task h.
    virtual int UnselectStoreChannel(void* h, DATAMASK m) = 0;
    /// Retrieval entry without a value (no operation in the proxy).
    virtual int OnRetrieval(void* h) = 0;
    /// Stores value v at element i of task h's buffer.
    virtual int OnRetrieval(void* h, float v, int i) = 0;
    /// Appends value v to task h's buffer.
    virtual int OnRetrieval(void* h, float v) = 0;
    /// Stops a retrieval (no operation in the proxy).
    virtual int StopRetrieval(void* h) = 0;
    /// Timer trigger (no operation in the proxy).
    virtual int Trig_Timer(void* h, void*) = 0;
    /// Records of task h received so far.
    virtual unsigned long NumOfDataRecordReceived(void* h) = 0;
    /// Ends task h.
    virtual int EndSimTask(void* h) = 0;
    /// The transmitted size of task h into *out.
    virtual int ReportTransmittedSize(void* h, unsigned long* out) = 0;
    /// Reply role: the transmitted size of task h.
    virtual int SetTransmittedSize(void* h, unsigned long size) = 0;
    /// Asks for retrieval packet p of task h again.
    virtual int ResendFIFOPackage(void* h, unsigned long p) = 0;
    /// The acknowledgement entry; S_SIMMGRLEVEL0 implements it.
    virtual int ParamReceiptAckldg() = 0;

    /// The low 32 bits of a task handle, as the requests carry it. \addition
    static std::uint32_t HandleWord(void* h);

    ///@{
    /// The task slot table (slot i: the record of task i, owned; null when
    /// empty), the handle last delivered and the number of tasks, open for
    /// inspection; the operations above change them.
    SIMTASK* tasks[kTaskSlots] = {};
    std::uintptr_t lastHandle = 0;
    std::uint32_t taskCount = 0;
    ///@}

  protected:
    /// The record of the slot the handle's low 32 bits name; null outside 0 to 9 or when empty. No
    /// lock.
    SIMTASK* Slot(void* h) const;
    /// Releases every task record and empties every slot. No lock.
    void ReleaseTasks();
};

/// Proxy of the recording task manager object (class code 0x98): the operations of SIMMGRLEVEL0 as
/// requests to the tracker, each blocking its caller up to 1000 ms (OBJECT_PROXY, threading
/// contract in this file).
class QUORIN_EXPORT S_SIMMGRLEVEL0 : public SIMMGRLEVEL0, public OBJECT_PROXY {
  public:
    /// Class code of the task manager's messages: 0x98. \addition
    static constexpr std::uint8_t kClassCode = 0x98;

    /// An unlinked proxy (no comm module, object index 0): every request fails until Retarget gives
    /// it a link.
    S_SIMMGRLEVEL0();
    /// A proxy of task manager `index` (class 0x98; index 0) on the link of `comm` (shared, never
    /// owned); it starts idle.
    S_SIMMGRLEVEL0(_CComModule* comm, unsigned char index);
    /// Copies of the source's task records (buffers shared: the application owns them), the comm
    /// module and object index; starts idle.
    S_SIMMGRLEVEL0(const S_SIMMGRLEVEL0& o);
    /// Assigns copies of the source's task records, the comm module and object index; this proxy's
    /// own outstanding request is left alone.
    S_SIMMGRLEVEL0& operator=(const S_SIMMGRLEVEL0& o);
    ~S_SIMMGRLEVEL0() override;

    /// Fills *info with the name "TRACKER-SIMMGR", version 1, revision 1. Memory only, any thread.
    void ObjectID(OBJECT_VERSIONINFO* info) override;
    /// Command 0x98/0x01: initialises the tracker's task manager. Blocks up to 1000 ms; application
    /// threads, one request of this proxy at a time. 1 when acknowledged, else 0 with the reason in
    /// LastError.
    int Init() override;
    /// taskCount: tasks created and not deleted. Under the proxy's lock, no traffic; any thread.
    unsigned long NumTasksCreated() override;
    /// Request 0x98/0x02 (tag word); the new-handle answer 0x98/0x12 completes it: *out := the
    /// handle, and a handle 0 to 9 gets a record (1); other handles: 0. Blocks up to 1000 ms;
    /// application threads, one request of this proxy at a time. 1 when answered, else 0 with the
    /// reason in LastError.
    int CreateSimTask(void** out) override;
    /// Stores the new handle h (0x98/0x12) in lastHandle. Reply role, decoder thread: under the
    /// proxy's lock, never blocks; 1 when a request was outstanding (it is signalled), else 0 and
    /// nothing stored.
    int SetSimTaskHandle(void* h) override;
    /// Command 0x98/0x03 with the handle word: starts task h. Blocks up to 1000 ms; application
    /// threads, one request of this proxy at a time. 1 when acknowledged, else 0 with the reason in
    /// LastError.
    int StartSimTask(void* h) override;
    /// Command 0x98/0x04 with the handle word: pauses task h. Blocks up to 1000 ms; application
    /// threads, one request of this proxy at a time. 1 when acknowledged, else 0 with the reason in
    /// LastError.
    int PauseSimTask(void* h) override;
    /// Command 0x98/0x05 with the handle word: resumes task h. Blocks up to 1000 ms; application
    /// threads, one request of this proxy at a time. 1 when acknowledged, else 0 with the reason in
    /// LastError.
    int ResumeSimTask(void* h) override;
    /// Command 0x98/0x15 with the handle word: restarts task h. Blocks up to 1000 ms; application
    /// threads, one request of this proxy at a time. 1 when acknowledged, else 0 with the reason in
    /// LastError.
    int RestartSimTask(void* h) override;
    /// Command 0x98/0x06 with the handle word: aborts task h. Blocks up to 1000 ms; application
    /// threads, one request of this proxy at a time. 1 when acknowledged, else 0 with the reason in
    /// LastError.
    int AbortSimTask(void* h) override;
    /// Command 0x98/0x07 with the handle word; once acknowledged, detaches the buffer and releases
    /// slot h's record (1; empty slot: 0). Blocks up to 1000 ms; application threads, one request
    /// of this proxy at a time. 1 when acknowledged, else 0 with the reason in LastError.
    int DeleteSimTask(void* h) override;
    /// Query 0x98/0x08 with the handle word; the status answer 0x98/0x13 completes it and the five
    /// status words, storedSize, channelCount and channelMask go to *out (no record: 0). Blocks up
    /// to 1000 ms; application threads, one request of this proxy at a time. 1 when answered, else
    /// 0 with the reason in LastError.
    int GetSimTaskStatus(void* h, SIMTASK* out) override;
    /// Stores the status words of answer 0x98/0x13 into slot h. Reply role, decoder thread: under
    /// the proxy's lock, never blocks; 1 when a request was outstanding (it is signalled), else 0
    /// and nothing stored.
    int SetSimTaskStatus(void* h, SIMTASK* status) override;
    /// Stores the stored size of answer 0x98/0x14 into slot h. Reply role, decoder thread: under
    /// the proxy's lock, never blocks; 1 when a request was outstanding (it is signalled), else 0
    /// and nothing stored.
    int SetStoredRecordSize(void* h, unsigned long size) override;
    /// Query 0x98/0x09 with the handle word: *out := storedSize / channelCount, in records (0
    /// without channels; no record: 0). Blocks up to 1000 ms; application threads, one request of
    /// this proxy at a time. 1 when answered, else 0 with the reason in LastError.
    int ReportStoredRecordSize(void* h, unsigned long* out) override;
    /// Attaches buf (n floats the application keeps alive until EndSimTask, DeleteSimTask or
    /// another retrieval), fills it with kUnfilledBits, sends 0x98/0x0A; values arrive later in
    /// 0x98/0x0A messages. Blocks up to 1000 ms; application threads, one request of this proxy at
    /// a time. 1 when acknowledged, else 0 with the reason in LastError.
    int RetrieveStoredRecord(void* h, void* buf, int n) override;
    /// Command 0x98/0x0B with the handle word and k. Blocks up to 1000 ms; application threads, one
    /// request of this proxy at a time. 1 when acknowledged, else 0 with the reason in LastError.
    int SetNumDataRecordTobeLatched(void* h, long k) override;
    /// Inspects the first value of each 40-value packet of the n expected: the first unfilled one
    /// into *out and 0; none missing: 1 (n <= 0: *out = -2; no buffer: -1). Under the proxy's lock,
    /// no traffic; any thread.
    int getMissedPacketIndex(void* h, int* out, int n) override;
    /// Command 0x98/0x0C with the handle word, e and p (the firmware's trigger values). Blocks up
    /// to 1000 ms; application threads, one request of this proxy at a time. 1 when acknowledged,
    /// else 0 with the reason in LastError.
    int SelectTrigEvent(void* h, SIMEVENT e, long p) override;
    /// Not offered: sends nothing, returns 0.
    int ActivateRetrieval(void* h) override;
    /// Command 0x98/0x0D with the handle word only: triggers task h. Blocks up to 1000 ms;
    /// application threads, one request of this proxy at a time. 1 when acknowledged, else 0 with
    /// the reason in LastError.
    int Trig_SoftTrigger(void* h, void*) override;
    /// Not offered: sends nothing, returns 0.
    int LatchData(void* h, void*) override;
    /// Command 0x98/0x0E with the handle word and m; once acknowledged slot h keeps m and its
    /// channel count (bits 0 to 26). Blocks up to 1000 ms; application threads, one request of this
    /// proxy at a time. 1 when acknowledged, else 0 with the reason in LastError.
    int SelectStoreChannel(void* h, DATAMASK m) override;
    /// Command 0x98/0x0F with the handle word and m; nothing local changes. Blocks up to 1000 ms;
    /// application threads, one request of this proxy at a time. 1 when acknowledged, else 0 with
    /// the reason in LastError.
    int UnselectStoreChannel(void* h, DATAMASK m) override;
    /// Not offered: sends nothing, returns 0.
    int OnRetrieval(void* h) override;
    /// buffer[i] := v and one more value counted (i outside the buffer or no record: 0). Under the
    /// proxy's lock, no traffic.
    int OnRetrieval(void* h, float v, int i) override;
    /// Appends v to slot h's buffer, never beyond its length: 1 when stored, else 0. Under the
    /// proxy's lock, no traffic.
    int OnRetrieval(void* h, float v) override;
    /// Not offered: sends nothing, returns 0.
    int StopRetrieval(void* h) override;
    /// Not offered: sends nothing, returns 0.
    int Trig_Timer(void* h, void*) override;
    /// Records received for task h: receivedCount / channelCount (0 without channels or record).
    /// Under the proxy's lock, no traffic; any thread.
    unsigned long NumOfDataRecordReceived(void* h) override;
    /// Command 0x98/0x16 with the handle word; once acknowledged the task's buffer is detached.
    /// Blocks up to 1000 ms; application threads, one request of this proxy at a time. 1 when
    /// acknowledged, else 0 with the reason in LastError.
    int EndSimTask(void* h) override;
    /// Query 0x98/0x17 with the handle word: *out := slot h's transmittedSize (no record: 0).
    /// Blocks up to 1000 ms; application threads, one request of this proxy at a time. 1 when
    /// answered, else 0 with the reason in LastError.
    int ReportTransmittedSize(void* h, unsigned long* out) override;
    /// Stores size as slot h's transmittedSize. Reply role, decoder thread: under the proxy's lock,
    /// never blocks; 1 when a request was outstanding (it is signalled), else 0 and nothing stored.
    int SetTransmittedSize(void* h, unsigned long size) override;
    /// Command 0x98/0x18 with the handle word and packet index p: asks for that packet again.
    /// Blocks up to 1000 ms; application threads, one request of this proxy at a time. 1 when
    /// acknowledged, else 0 with the reason in LastError.
    int ResendFIFOPackage(void* h, unsigned long p) override;
    /// Acknowledgement delivery (decoder thread, never blocks): signals the outstanding request, 1;
    /// 0 when the proxy is idle.
    int ParamReceiptAckldg() override;

    /// Number of bits of m among the channel bits 0 to 26. Pure, any thread. \addition
    static std::uint32_t ChannelCount(DATAMASK m);

  private:
    QUORIN_PROXY_DELIVERY;
    ///@{
    /// 0x98/10: values for task h; appended under one lock hold, never beyond
    /// the buffer's length.
    void DeliverRetrieval(std::uint32_t h, const std::uint32_t* words, std::uint32_t count);
    int DeliverLatchCount(std::uint32_t h, std::int32_t k);
    int TaskCommand(std::uint8_t sub, void* h);
    void AppendLocked(SIMTASK& t, float v);
    void DetachLocked(void* h);
    ///@}

    /// Set by the new-handle answer of the outstanding CreateSimTask (under
    /// the proxy's lock).
    bool handleArrived_ = false;
};

/// The value types of the proxies are also reachable under the namespace of
/// the library's shared records.
namespace QUORIN {
using ::DATAMASK;
using ::LEDSTATUS;
using ::SIMEVENT;
using ::SIMTASK;
}  // namespace QUORIN
