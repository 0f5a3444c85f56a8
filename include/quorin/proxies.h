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
    /// The object's `objectName`, as the tracker reports it (the firmware's units).
    const char* objectName;
    /// The object's `version`, as the tracker reports it (the firmware's units).
    std::uint64_t version;
    /// The object's `revision`, as the tracker reports it (the firmware's units).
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

    /// The object's `kRequestTimeoutMs`, as the tracker reports it (the firmware's units).
    static constexpr std::uint32_t kRequestTimeoutMs = 1000;

    /// Gives the value from the members through the output (memory only, no traffic): 1.
    _CComModule* CommModule() const { return comm; }
    /// Points the proxy at the session's current link (null: none). For the
    /// session, when it opens or closes its link; no request may run meanwhile.
    void Retarget(_CComModule* c);
    ///@{
    /// The same, and the session's link gate that every request passes
    /// through from now on (null: none, as for a proxy of the application's
    /// own comm module).
    void Retarget(_CComModule* c, qlink::LinkGate* gate);
    unsigned char ObjectIndex() const { return objectIndex; }
    std::uint8_t ClassCode() const { return classCode_; }
    bool IsBusy() const { return busy.load(std::memory_order_acquire) != 0; }
    ///@}
    /// True while a reply event is held (only while a request is outstanding).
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
    /// Gives the value from the members through the output (memory only, no traffic): 1.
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
    ABSLASER() = default;
    /// Copies the members.
    ABSLASER(const ABSLASER&) = default;
    /// Takes the members of another.
    ABSLASER& operator=(const ABSLASER&) = default;

    /// Fills in what the object reports about itself (name, version, revision) when it has anything
    /// to report.
    virtual void ObjectID(OBJECT_VERSIONINFO* info);
    virtual ~ABSLASER();
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int RawReading(long* out);
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int Reset();
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int Reading(float* out);
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int Reading(float* out, float, float, float);
    /// Stores the value given in the members (memory only, no traffic): 1.
    virtual int SetReading(long v);
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int GetError(int* out);
    /// Stores the value given in the members (memory only, no traffic): 1.
    virtual int SetError(int v);
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int Factor(float* out);
    /// Stores the value given in the members (memory only, no traffic): 1.
    virtual int SetFactor(float v);
    /// The acknowledgement of a set request: 1 (nothing to wait for in memory).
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
    /// The object's `kClassCode`, as the tracker reports it (the firmware's units).
    static constexpr std::uint8_t kClassCode = 0x94;

    S_ABSLASER();
    /// A proxy of the object of index `index` on the link of `comm` (shared, never owned).
    S_ABSLASER(_CComModule* comm, unsigned char index);
    /// Copies the members (and the comm module and object index; the copy starts idle).
    S_ABSLASER(const S_ABSLASER&) = default;
    /// Takes the members of another (and its comm module and object index; this proxy's own request
    /// state is left alone).
    S_ABSLASER& operator=(const S_ABSLASER&) = default;
    ~S_ABSLASER() override;

    /// Fills in what the object reports about itself (name, version, revision) when it has anything
    /// to report.
    void ObjectID(OBJECT_VERSIONINFO* info) override;
    int RawReading(long* out) override;  //!< Does nothing here: 0.
    /// A request to the tracker's object: blocks up to 1000 ms for the answer; 1 when answered (a
    /// query then copies the answered value to the caller's output), 0 otherwise (busy proxy, no
    /// link, time-out) with the reason in LastError.
    int Reset() override;
    /// A request to the tracker's object: blocks up to 1000 ms for the answer; 1 when answered (a
    /// query then copies the answered value to the caller's output), 0 otherwise (busy proxy, no
    /// link, time-out) with the reason in LastError.
    int Reading(float* out) override;
    int Reading(float* out, float, float, float) override;  //!< Does nothing here: 0.
    /// Reply-only: stores the value (and signals) only while a request of the proxy is outstanding
    /// (the decoder thread's delivery); 0 otherwise.
    int SetReading(long v) override;
    /// A request to the tracker's object: blocks up to 1000 ms for the answer; 1 when answered (a
    /// query then copies the answered value to the caller's output), 0 otherwise (busy proxy, no
    /// link, time-out) with the reason in LastError.
    int GetError(int* out) override;
    /// Reply-only: stores the value (and signals) only while a request of the proxy is outstanding
    /// (the decoder thread's delivery); 0 otherwise.
    int SetError(int v) override;
    /// A request to the tracker's object: blocks up to 1000 ms for the answer; 1 when answered (a
    /// query then copies the answered value to the caller's output), 0 otherwise (busy proxy, no
    /// link, time-out) with the reason in LastError.
    int Factor(float* out) override;
    /// Set request: sends the value to the tracker's object and blocks up to 1000 ms; 1 on the
    /// acknowledgement, 0 otherwise with the reason in LastError.
    int SetFactor(float v) override;
    /// The acknowledgement delivery (decoder thread): signals an outstanding request, 1; 0 when the
    /// proxy is idle.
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
    PHOTOSENSOR() = default;
    /// Copies the members.
    PHOTOSENSOR(const PHOTOSENSOR&) = default;
    /// Takes the members of another.
    PHOTOSENSOR& operator=(const PHOTOSENSOR&) = default;

    /// Fills in what the object reports about itself (name, version, revision) when it has anything
    /// to report.
    virtual void ObjectID(OBJECT_VERSIONINFO* info);
    virtual ~PHOTOSENSOR();
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int Photoreading(QUORIN::F_VECTOR4* out);
    /// Stores the value given in the members (memory only, no traffic): 1.
    virtual int SetPhotoreading(QUORIN::LVECTOR4* v);
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int PhotoFactor(QUORIN::F_VECTOR4* out);
    /// Stores the value given in the members (memory only, no traffic): 1.
    virtual int SetPhotoFactor(QUORIN::F_VECTOR4* v);
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int PhotoSetpt(QUORIN::F_VECTOR2* out);
    /// Stores the value given in the members (memory only, no traffic): 1.
    virtual int ChgPhotoSetpt(QUORIN::F_VECTOR2 const& v);
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int PhotoThreshold(float* out);
    /// Stores the value given in the members (memory only, no traffic): 1.
    virtual int ChgPhotoThreshold(float const& v);
    /// The acknowledgement of a set request: 1 (nothing to wait for in memory).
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
    /// The object's `kClassCode`, as the tracker reports it (the firmware's units).
    static constexpr std::uint8_t kClassCode = 0x91;

    S_PHOTOSENSOR();
    /// A proxy of the object of index `index` on the link of `comm` (shared, never owned).
    S_PHOTOSENSOR(_CComModule* comm, unsigned char index);
    /// Copies the members (and the comm module and object index; the copy starts idle).
    S_PHOTOSENSOR(const S_PHOTOSENSOR&) = default;
    /// Takes the members of another (and its comm module and object index; this proxy's own request
    /// state is left alone).
    S_PHOTOSENSOR& operator=(const S_PHOTOSENSOR&) = default;
    ~S_PHOTOSENSOR() override;

    /// Fills in what the object reports about itself (name, version, revision) when it has anything
    /// to report.
    void ObjectID(OBJECT_VERSIONINFO* info) override;
    /// A request to the tracker's object: blocks up to 1000 ms for the answer; 1 when answered (a
    /// query then copies the answered value to the caller's output), 0 otherwise (busy proxy, no
    /// link, time-out) with the reason in LastError.
    int Photoreading(QUORIN::F_VECTOR4* out) override;
    /// Reply-only: stores the value (and signals) only while a request of the proxy is outstanding
    /// (the decoder thread's delivery); 0 otherwise.
    int SetPhotoreading(QUORIN::LVECTOR4* v) override;
    /// A request to the tracker's object: blocks up to 1000 ms for the answer; 1 when answered (a
    /// query then copies the answered value to the caller's output), 0 otherwise (busy proxy, no
    /// link, time-out) with the reason in LastError.
    int PhotoFactor(QUORIN::F_VECTOR4* out) override;
    /// Set request: sends the value to the tracker's object and blocks up to 1000 ms; 1 on the
    /// acknowledgement, 0 otherwise with the reason in LastError.
    int SetPhotoFactor(QUORIN::F_VECTOR4* v) override;
    /// A request to the tracker's object: blocks up to 1000 ms for the answer; 1 when answered (a
    /// query then copies the answered value to the caller's output), 0 otherwise (busy proxy, no
    /// link, time-out) with the reason in LastError.
    int PhotoSetpt(QUORIN::F_VECTOR2* out) override;
    /// Set request: sends the value to the tracker's object and blocks up to 1000 ms; 1 on the
    /// acknowledgement, 0 otherwise with the reason in LastError.
    int ChgPhotoSetpt(QUORIN::F_VECTOR2 const& v) override;
    /// A request to the tracker's object: blocks up to 1000 ms for the answer; 1 when answered (a
    /// query then copies the answered value to the caller's output), 0 otherwise (busy proxy, no
    /// link, time-out) with the reason in LastError.
    int PhotoThreshold(float* out) override;
    /// Set request: sends the value to the tracker's object and blocks up to 1000 ms; 1 on the
    /// acknowledgement, 0 otherwise with the reason in LastError.
    int ChgPhotoThreshold(float const& v) override;
    /// The acknowledgement delivery (decoder thread): signals an outstanding request, 1; 0 when the
    /// proxy is idle.
    int ParamReceiptAckldg() override;
    virtual int RawReading(QUORIN::LVECTOR4* out);  //!< Does nothing here: 0.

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
    TILTSENSOR() = default;
    /// Copies the members.
    TILTSENSOR(const TILTSENSOR&) = default;
    /// Takes the members of another.
    TILTSENSOR& operator=(const TILTSENSOR&) = default;

    /// Fills in what the object reports about itself (name, version, revision) when it has anything
    /// to report.
    virtual void ObjectID(OBJECT_VERSIONINFO* info);
    virtual ~TILTSENSOR();
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int Reading(QUORIN::F_VECTOR2* out);
    /// Stores the value given in the members (memory only, no traffic): 1.
    virtual int SetReading(QUORIN::LVECTOR2* v);
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int Factor(QUORIN::F_VECTOR2* out);
    /// Stores the value given in the members (memory only, no traffic): 1.
    virtual int SetFactor(QUORIN::F_VECTOR2* v);
    /// The acknowledgement of a set request: 1 (nothing to wait for in memory).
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
    /// The object's `kClassCode`, as the tracker reports it (the firmware's units).
    static constexpr std::uint8_t kClassCode = 0x93;

    S_TILTSENSOR();
    /// A proxy of the object of index `index` on the link of `comm` (shared, never owned).
    S_TILTSENSOR(_CComModule* comm, unsigned char index);
    /// Copies the members (and the comm module and object index; the copy starts idle).
    S_TILTSENSOR(const S_TILTSENSOR&) = default;
    /// Takes the members of another (and its comm module and object index; this proxy's own request
    /// state is left alone).
    S_TILTSENSOR& operator=(const S_TILTSENSOR&) = default;
    ~S_TILTSENSOR() override;

    /// Fills in what the object reports about itself (name, version, revision) when it has anything
    /// to report.
    void ObjectID(OBJECT_VERSIONINFO* info) override;
    /// A request to the tracker's object: blocks up to 1000 ms for the answer; 1 when answered (a
    /// query then copies the answered value to the caller's output), 0 otherwise (busy proxy, no
    /// link, time-out) with the reason in LastError.
    int Reading(QUORIN::F_VECTOR2* out) override;
    /// Reply-only: stores the value (and signals) only while a request of the proxy is outstanding
    /// (the decoder thread's delivery); 0 otherwise.
    int SetReading(QUORIN::LVECTOR2* v) override;
    /// A request to the tracker's object: blocks up to 1000 ms for the answer; 1 when answered (a
    /// query then copies the answered value to the caller's output), 0 otherwise (busy proxy, no
    /// link, time-out) with the reason in LastError.
    int Factor(QUORIN::F_VECTOR2* out) override;
    /// Set request: sends the value to the tracker's object and blocks up to 1000 ms; 1 on the
    /// acknowledgement, 0 otherwise with the reason in LastError.
    int SetFactor(QUORIN::F_VECTOR2* v) override;
    /// The acknowledgement delivery (decoder thread): signals an outstanding request, 1; 0 when the
    /// proxy is idle.
    int ParamReceiptAckldg() override;
    virtual int RawReading(QUORIN::LVECTOR2* out);  //!< Does nothing here: 0.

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
    ROLLDETECTOR() = default;
    /// Copies the members.
    ROLLDETECTOR(const ROLLDETECTOR&) = default;
    /// Takes the members of another.
    ROLLDETECTOR& operator=(const ROLLDETECTOR&) = default;

    /// Fills in what the object reports about itself (name, version, revision) when it has anything
    /// to report.
    virtual void ObjectID(OBJECT_VERSIONINFO* info);
    virtual ~ROLLDETECTOR();
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int Reading(float* out);
    /// Stores the value given in the members (memory only, no traffic): 1.
    virtual int SetReading(long angle, long intensity);
    /// Stores the value given in the members (memory only, no traffic): 1.
    virtual int SetIntensity(long v);
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int Intensity(long* out);
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int RawAngle(long* out);
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int Factor(float* f1, float* f2);
    /// Stores the value given in the members (memory only, no traffic): 1.
    virtual int SetFactor(float f1, float f2);
    /// The acknowledgement of a set request: 1 (nothing to wait for in memory).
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
    /// The object's `kClassCode`, as the tracker reports it (the firmware's units).
    static constexpr std::uint8_t kClassCode = 0x9B;

    S_ROLLDETECTOR();
    /// A proxy of the object of index `index` on the link of `comm` (shared, never owned).
    S_ROLLDETECTOR(_CComModule* comm, unsigned char index);
    /// Copies the members (and the comm module and object index; the copy starts idle).
    S_ROLLDETECTOR(const S_ROLLDETECTOR&) = default;
    /// Takes the members of another (and its comm module and object index; this proxy's own request
    /// state is left alone).
    S_ROLLDETECTOR& operator=(const S_ROLLDETECTOR&) = default;
    ~S_ROLLDETECTOR() override;

    /// Fills in what the object reports about itself (name, version, revision) when it has anything
    /// to report.
    void ObjectID(OBJECT_VERSIONINFO* info) override;
    int Reading(float* out) override;  //!< query, then the roll formula
    ///@{
    /// Reply-only: store and signal while a request is outstanding, so that
    /// Reading can complete.
    int SetReading(long angle, long intensity) override;
    int SetIntensity(long v) override;
    /// Local: from the members under the proxy's lock, no traffic; 1.
    int Intensity(long* out) override;
    /// Local: from the members under the proxy's lock, no traffic; 1.
    int RawAngle(long* out) override;
    int Factor(float* f1, float* f2) override;
    /// Set request: sends the value to the tracker's object and blocks up to 1000 ms; 1 on the
    /// acknowledgement, 0 otherwise with the reason in LastError.
    int SetFactor(float f1, float f2) override;
    int ParamReceiptAckldg() override;
    ///@}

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
    ENCODER() = default;
    /// Makes the object from the values given.
    explicit ENCODER(float const& scale);
    ///@{
    /// engScale = 360 / (lines x subdivision), the product taken as a 32-bit
    /// signed integer with wrap-around, the quotient in double rounded to float.
    ENCODER(long lines, long subdivision);
    ENCODER(const ENCODER&) = default;
    ENCODER& operator=(const ENCODER&) = default;
    ///@}

    /// Fills in what the object reports about itself (name, version, revision) when it has anything
    /// to report.
    virtual void ObjectID(OBJECT_VERSIONINFO* info);
    virtual ~ENCODER();
    /// Stores the value given in the members (memory only, no traffic): 1.
    virtual int SetRawReading(long v);
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int Reading(float* out);
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int Clear();
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int EngScale(float* out);
    /// Stores the value given in the members (memory only, no traffic): 1.
    virtual int SetEngScale(float v);
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int EncoderLines(long* out);
    /// Stores the value given in the members (memory only, no traffic): 1.
    virtual int SetEncoderLines(long const& v);
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int EncoderSubdivision(long* out);
    /// Stores the value given in the members (memory only, no traffic): 1.
    virtual int SetEncoderSubdivision(long const& v);
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int GetError(int* out);
    /// Stores the value given in the members (memory only, no traffic): 1.
    virtual int SetError(int v);
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int GetIndex(int* out);
    /// Stores the value given in the members (memory only, no traffic): 1.
    virtual int SetIndex(int v);
    /// The acknowledgement of a set request: 1 (nothing to wait for in memory).
    virtual int ParamReceiptAckldg();

    /// Gives the value from the members through the output (memory only, no traffic): 1.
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
    /// The object's `kClassCode`, as the tracker reports it (the firmware's units).
    static constexpr std::uint8_t kClassCode = 0x95;

    S_ENCODER();
    /// A proxy of the object of index `index` on the link of `comm` (shared, never owned).
    S_ENCODER(_CComModule* comm, unsigned char index);
    /// A proxy of the object of index `index` on the link of `comm` (shared, never owned).
    S_ENCODER(_CComModule* comm, unsigned char index, float const& scale);
    /// A proxy of the object of index `index` on the link of `comm` (shared, never owned).
    S_ENCODER(_CComModule* comm, unsigned char index, long lines, long subdivision);
    /// Copies the members (and the comm module and object index; the copy starts idle).
    S_ENCODER(const S_ENCODER&) = default;
    /// Takes the members of another (and its comm module and object index; this proxy's own request
    /// state is left alone).
    S_ENCODER& operator=(const S_ENCODER&) = default;
    ~S_ENCODER() override;

    /// Fills in what the object reports about itself (name, version, revision) when it has anything
    /// to report.
    void ObjectID(OBJECT_VERSIONINFO* info) override;
    /// Reply-only: stores the value (and signals) only while a request of the proxy is outstanding
    /// (the decoder thread's delivery); 0 otherwise.
    int SetRawReading(long v) override;
    /// A request to the tracker's object: blocks up to 1000 ms for the answer; 1 when answered (a
    /// query then copies the answered value to the caller's output), 0 otherwise (busy proxy, no
    /// link, time-out) with the reason in LastError.
    int Reading(float* out) override;
    /// A request to the tracker's object: blocks up to 1000 ms for the answer; 1 when answered (a
    /// query then copies the answered value to the caller's output), 0 otherwise (busy proxy, no
    /// link, time-out) with the reason in LastError.
    int Clear() override;
    /// A request to the tracker's object: blocks up to 1000 ms for the answer; 1 when answered (a
    /// query then copies the answered value to the caller's output), 0 otherwise (busy proxy, no
    /// link, time-out) with the reason in LastError.
    int EngScale(float* out) override;
    /// Set request: sends the value to the tracker's object and blocks up to 1000 ms; 1 on the
    /// acknowledgement, 0 otherwise with the reason in LastError.
    int SetEngScale(float v) override;
    /// A request to the tracker's object: blocks up to 1000 ms for the answer; 1 when answered (a
    /// query then copies the answered value to the caller's output), 0 otherwise (busy proxy, no
    /// link, time-out) with the reason in LastError.
    int EncoderLines(long* out) override;
    /// Set request: sends the value to the tracker's object and blocks up to 1000 ms; 1 on the
    /// acknowledgement, 0 otherwise with the reason in LastError.
    int SetEncoderLines(long const& v) override;
    /// A request to the tracker's object: blocks up to 1000 ms for the answer; 1 when answered (a
    /// query then copies the answered value to the caller's output), 0 otherwise (busy proxy, no
    /// link, time-out) with the reason in LastError.
    int EncoderSubdivision(long* out) override;
    /// Set request: sends the value to the tracker's object and blocks up to 1000 ms; 1 on the
    /// acknowledgement, 0 otherwise with the reason in LastError.
    int SetEncoderSubdivision(long const& v) override;
    /// A request to the tracker's object: blocks up to 1000 ms for the answer; 1 when answered (a
    /// query then copies the answered value to the caller's output), 0 otherwise (busy proxy, no
    /// link, time-out) with the reason in LastError.
    int GetError(int* out) override;
    /// Reply-only: stores the value (and signals) only while a request of the proxy is outstanding
    /// (the decoder thread's delivery); 0 otherwise.
    int SetError(int v) override;
    /// A request to the tracker's object: blocks up to 1000 ms for the answer; 1 when answered (a
    /// query then copies the answered value to the caller's output), 0 otherwise (busy proxy, no
    /// link, time-out) with the reason in LastError.
    int GetIndex(int* out) override;
    /// Reply-only: stores the value (and signals) only while a request of the proxy is outstanding
    /// (the decoder thread's delivery); 0 otherwise.
    int SetIndex(int v) override;
    /// The acknowledgement delivery (decoder thread): signals an outstanding request, 1; 0 when the
    /// proxy is idle.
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
    ENVIRON_SENSOR() = default;
    /// Copies the members.
    ENVIRON_SENSOR(const ENVIRON_SENSOR&) = default;
    /// Takes the members of another.
    ENVIRON_SENSOR& operator=(const ENVIRON_SENSOR&) = default;

    virtual int Set_Coeffs(float* c, float f);   //!< Does nothing here: 0.
    virtual int Get_Coeffs(float* c, float* f);  //!< Does nothing here: 0.
    virtual float Value(float);                  //!< 0.0
    virtual int ParamReceiptAckldg();            //!< Does nothing here: 0.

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
    /// The object's `kClassCode`, as the tracker reports it (the firmware's units).
    static constexpr std::uint8_t kClassCode = 0x9D;

    /// A proxy of the object of index `index` on the link of `comm` (shared, never owned).
    S_ENVIRON_SENSOR(_CComModule* comm, unsigned char index);
    /// Copies the members (and the comm module and object index; the copy starts idle).
    S_ENVIRON_SENSOR(const S_ENVIRON_SENSOR&) = default;
    /// Takes the members of another (and its comm module and object index; this proxy's own request
    /// state is left alone).
    S_ENVIRON_SENSOR& operator=(const S_ENVIRON_SENSOR&) = default;
    ~S_ENVIRON_SENSOR();

    int Set_Coeffs(float* c, float f) override;  //!< set request c[0..2], f
    int Get_Coeffs(float* c, float* f) override;
    float Value(float) override;  //!< 0.0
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
    SENSORID() = default;
    /// Copies the members.
    SENSORID(const SENSORID&) = default;
    /// Takes the members of another.
    SENSORID& operator=(const SENSORID&) = default;

    virtual ~SENSORID();
    /// Fills in what the object reports about itself (name, version, revision) when it has anything
    /// to report.
    virtual void ObjectID(OBJECT_VERSIONINFO* info);
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int GetManufacturersId(unsigned long* out);
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int GetModelNumber(unsigned long* out);
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int GetMajorRevision(unsigned long* out);
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int GetMinorRevision(unsigned long* out);
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int GetSerialNumber(unsigned long* out);
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int GetRemoteID(unsigned long* out);
    virtual int GetTgSerialNumber(unsigned long* out);  //!< writes 0
    /// Stores the value given in the members (memory only, no traffic): 1.
    virtual int SetManufacturersId(unsigned long v);
    /// Stores the value given in the members (memory only, no traffic): 1.
    virtual int SetModelNumber(unsigned long v);
    /// Stores the value given in the members (memory only, no traffic): 1.
    virtual int SetMajorRevision(unsigned long v);
    /// Stores the value given in the members (memory only, no traffic): 1.
    virtual int SetMinorRevision(unsigned long v);
    /// Stores the value given in the members (memory only, no traffic): 1.
    virtual int SetSerialNumber(unsigned long v);
    /// Stores the value given in the members (memory only, no traffic): 1.
    virtual int SetRemoteID(unsigned long v);
    /// Stores the value given in the members (memory only, no traffic): 1.
    virtual int SetTgSerialNumber(unsigned long v);
    /// The acknowledgement of a set request: 1 (nothing to wait for in memory).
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
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    std::uint32_t& FieldRef(Field f);
};

/// Proxy of the sensor identity object (class code 0x99): the operations of SENSORID as requests to
/// the tracker, each blocking its caller up to 1000 ms (OBJECT_PROXY, threading contract in this
/// file).
class QUORIN_EXPORT S_SENSORID : public SENSORID, public OBJECT_PROXY {
  public:
    /// The object's `kClassCode`, as the tracker reports it (the firmware's units).
    static constexpr std::uint8_t kClassCode = 0x99;

    S_SENSORID();
    /// A proxy of the object of index `index` on the link of `comm` (shared, never owned).
    S_SENSORID(_CComModule* comm, unsigned char index);
    ///@{
    /// manufacturer, model, major, minor, (unused), serial.
    S_SENSORID(_CComModule* comm, unsigned char index, unsigned long manufacturer,
               unsigned long model, unsigned long major, unsigned long minor, unsigned long unused,
               unsigned long serial);
    S_SENSORID(const S_SENSORID&) = default;
    S_SENSORID& operator=(const S_SENSORID&) = default;
    ~S_SENSORID() override;
    ///@}

    /// Fills in what the object reports about itself (name, version, revision) when it has anything
    /// to report.
    void ObjectID(OBJECT_VERSIONINFO* info) override;
    /// A request to the tracker's object: blocks up to 1000 ms for the answer; 1 when answered (a
    /// query then copies the answered value to the caller's output), 0 otherwise (busy proxy, no
    /// link, time-out) with the reason in LastError.
    int GetManufacturersId(unsigned long* out) override;
    /// A request to the tracker's object: blocks up to 1000 ms for the answer; 1 when answered (a
    /// query then copies the answered value to the caller's output), 0 otherwise (busy proxy, no
    /// link, time-out) with the reason in LastError.
    int GetModelNumber(unsigned long* out) override;
    /// A request to the tracker's object: blocks up to 1000 ms for the answer; 1 when answered (a
    /// query then copies the answered value to the caller's output), 0 otherwise (busy proxy, no
    /// link, time-out) with the reason in LastError.
    int GetMajorRevision(unsigned long* out) override;
    /// A request to the tracker's object: blocks up to 1000 ms for the answer; 1 when answered (a
    /// query then copies the answered value to the caller's output), 0 otherwise (busy proxy, no
    /// link, time-out) with the reason in LastError.
    int GetMinorRevision(unsigned long* out) override;
    /// A request to the tracker's object: blocks up to 1000 ms for the answer; 1 when answered (a
    /// query then copies the answered value to the caller's output), 0 otherwise (busy proxy, no
    /// link, time-out) with the reason in LastError.
    int GetSerialNumber(unsigned long* out) override;
    int GetRemoteID(unsigned long* out) override;  //!< low 8 bits
    int GetTgSerialNumber(unsigned long* out) override;
    ///@{
    /// Set requests: 1 on the acknowledgement, the member unchanged.
    int SetManufacturersId(unsigned long v) override;
    int SetModelNumber(unsigned long v) override;
    int SetMajorRevision(unsigned long v) override;
    int SetMinorRevision(unsigned long v) override;
    int SetSerialNumber(unsigned long v) override;
    int SetRemoteID(unsigned long v) override;
    int SetTgSerialNumber(unsigned long v) override;
    int ParamReceiptAckldg() override;
    ///@}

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
    TCKMODE() = default;
    /// Copies the members.
    TCKMODE(const TCKMODE&) = default;
    /// Takes the members of another.
    TCKMODE& operator=(const TCKMODE&) = default;

    /// Fills in what the object reports about itself (name, version, revision) when it has anything
    /// to report.
    virtual void ObjectID(OBJECT_VERSIONINFO* info);
    virtual ~TCKMODE();
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int GetMode(QUORIN::TRACKEROPMODE* out);
    /// Stores the value given in the members (memory only, no traffic): 1.
    virtual int SetMode(QUORIN::TRACKEROPMODE m);
    /// The acknowledgement of a set request: 1 (nothing to wait for in memory).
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
    /// The object's `kClassCode`, as the tracker reports it (the firmware's units).
    static constexpr std::uint8_t kClassCode = 0x96;

    S_TCKMODE();
    /// A proxy of the object of index `index` on the link of `comm` (shared, never owned).
    S_TCKMODE(_CComModule* comm, unsigned char index);
    /// Copies the members (and the comm module and object index; the copy starts idle).
    S_TCKMODE(const S_TCKMODE&) = default;
    /// Takes the members of another (and its comm module and object index; this proxy's own request
    /// state is left alone).
    S_TCKMODE& operator=(const S_TCKMODE&) = default;
    ~S_TCKMODE() override;

    /// Fills in what the object reports about itself (name, version, revision) when it has anything
    /// to report.
    void ObjectID(OBJECT_VERSIONINFO* info) override;
    /// A request to the tracker's object: blocks up to 1000 ms for the answer; 1 when answered (a
    /// query then copies the answered value to the caller's output), 0 otherwise (busy proxy, no
    /// link, time-out) with the reason in LastError.
    int GetMode(QUORIN::TRACKEROPMODE* out) override;
    /// Set request: sends the value to the tracker's object and blocks up to 1000 ms; 1 on the
    /// acknowledgement, 0 otherwise with the reason in LastError.
    int SetMode(QUORIN::TRACKEROPMODE m) override;
    /// The acknowledgement delivery (decoder thread): signals an outstanding request, 1; 0 when the
    /// proxy is idle.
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
    TIMER() = default;
    /// Copies the members.
    TIMER(const TIMER&) = default;
    /// Takes the members of another.
    TIMER& operator=(const TIMER&) = default;

    virtual ~TIMER();
    /// Fills in what the object reports about itself (name, version, revision) when it has anything
    /// to report.
    virtual void ObjectID(OBJECT_VERSIONINFO* info);
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int GetTime(long* out);
    /// Stores the value given in the members (memory only, no traffic): 1.
    virtual int SetTime(long t);
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int IncrementTime();
    /// The acknowledgement of a set request: 1 (nothing to wait for in memory).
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
    /// The object's `kClassCode`, as the tracker reports it (the firmware's units).
    static constexpr std::uint8_t kClassCode = 0x97;

    S_TIMER();
    /// A proxy of the object of index `index` on the link of `comm` (shared, never owned).
    S_TIMER(_CComModule* comm, unsigned char index);
    /// Copies the members (and the comm module and object index; the copy starts idle).
    S_TIMER(const S_TIMER&) = default;
    /// Takes the members of another (and its comm module and object index; this proxy's own request
    /// state is left alone).
    S_TIMER& operator=(const S_TIMER&) = default;
    ~S_TIMER() override;

    /// Fills in what the object reports about itself (name, version, revision) when it has anything
    /// to report.
    void ObjectID(OBJECT_VERSIONINFO* info) override;
    /// A request to the tracker's object: blocks up to 1000 ms for the answer; 1 when answered (a
    /// query then copies the answered value to the caller's output), 0 otherwise (busy proxy, no
    /// link, time-out) with the reason in LastError.
    int GetTime(long* out) override;
    /// Reply-only: stores the value (and signals) only while a request of the proxy is outstanding
    /// (the decoder thread's delivery); 0 otherwise.
    int SetTime(long t) override;
    int IncrementTime() override;  //!< Does nothing here: 0.
    /// The acknowledgement delivery (decoder thread): signals an outstanding request, 1; 0 when the
    /// proxy is idle.
    int ParamReceiptAckldg() override;
};

// ============================================================================
// 0x9C beep manager (no ObjectID, no virtual destructor)
// ============================================================================

/// The beep manager (no ObjectID, no virtual destructor) object's interface: its members and
/// operations in memory only (no traffic); the proxy S_BEEP_MANAGER sends them to the tracker.
class QUORIN_EXPORT BEEP_MANAGER {
  public:
    /// Makes the object from the values given.
    explicit BEEP_MANAGER(int = 0) {}
    /// Copies the members.
    BEEP_MANAGER(const BEEP_MANAGER&) = default;
    /// Takes the members of another.
    BEEP_MANAGER& operator=(const BEEP_MANAGER&) = default;

    virtual int Disable_Beep();                      //!< Does nothing here: 0.
    virtual int Enable_Beep();                       //!< Does nothing here: 0.
    virtual int Update(long);                        //!< Does nothing here: 0.
    virtual int Beep(long, long, long, long, long);  //!< Does nothing here: 0.
    virtual int ParamReceiptAckldg();                //!< Does nothing here: 0.
};

/// Proxy of the beep manager (no ObjectID, no virtual destructor) object (class code 0x9C): the
/// operations of BEEP_MANAGER as requests to the tracker, each blocking its caller up to 1000 ms
/// (OBJECT_PROXY, threading contract in this file).
class QUORIN_EXPORT S_BEEP_MANAGER final : public BEEP_MANAGER, public OBJECT_PROXY {
  public:
    /// The object's `kClassCode`, as the tracker reports it (the firmware's units).
    static constexpr std::uint8_t kClassCode = 0x9C;

    /// A proxy of the object of index `index` on the link of `comm` (shared, never owned).
    S_BEEP_MANAGER(_CComModule* comm, unsigned char index);
    /// Copies the members (and the comm module and object index; the copy starts idle).
    S_BEEP_MANAGER(const S_BEEP_MANAGER&) = default;
    /// Takes the members of another (and its comm module and object index; this proxy's own request
    /// state is left alone).
    S_BEEP_MANAGER& operator=(const S_BEEP_MANAGER&) = default;
    ~S_BEEP_MANAGER();

    int Disable_Beep() override;
    int Enable_Beep() override;
    int Update(long) override;  //!< Does nothing here: 0.
    ///@{
    /// Sends a1, a2, a3, a5 (a4 is not sent).
    int Beep(long a1, long a2, long a3, long a4, long a5) override;
    int ParamReceiptAckldg() override;
    ///@}
};

// ============================================================================
// 0x9E LED manager (no ObjectID)
// ============================================================================

/// The LED manager (no ObjectID) object's interface: its members and operations in memory only (no
/// traffic); the proxy S_LED_MANAGER sends them to the tracker.
class QUORIN_EXPORT LED_MANAGER {
  public:
    LED_MANAGER() = default;
    /// Copies the members.
    LED_MANAGER(const LED_MANAGER&) = default;
    /// Takes the members of another.
    LED_MANAGER& operator=(const LED_MANAGER&) = default;

    virtual ~LED_MANAGER();
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int getStatus(LEDSTATUS* out);
    virtual int setStatus(int s);  //!< 1, nothing changed
    /// Stores the value given in the members (memory only, no traffic): 1.
    virtual int updateStatus(LEDSTATUS) = 0;
    /// The acknowledgement of a set request: 1 (nothing to wait for in memory).
    virtual int ParamReceiptAckldg() = 0;
    virtual int setAccLEDStatusGeneric(unsigned char v);  //!< 1, nothing changed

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
    /// The object's `kClassCode`, as the tracker reports it (the firmware's units).
    static constexpr std::uint8_t kClassCode = 0x9E;

    S_LED_MANAGER();
    /// A proxy of the object of index `index` on the link of `comm` (shared, never owned).
    S_LED_MANAGER(_CComModule* comm, unsigned char index);
    /// Copies the members (and the comm module and object index; the copy starts idle).
    S_LED_MANAGER(const S_LED_MANAGER&) = default;
    /// Takes the members of another (and its comm module and object index; this proxy's own request
    /// state is left alone).
    S_LED_MANAGER& operator=(const S_LED_MANAGER&) = default;
    ~S_LED_MANAGER() override;

    /// Local: from the members under the proxy's lock, no traffic; 1.
    int getStatus(LEDSTATUS* out) override;
    ///@{
    /// Sends s mapped to 0, 1, 3, 4 or 2; stores the mapped value once
    /// acknowledged.
    int setStatus(int s) override;
    int updateStatus(LEDSTATUS) override;  //!< Does nothing here: 1.
    int ParamReceiptAckldg() override;
    int setAccLEDStatusGeneric(unsigned char v) override;
    ///@}

    /// A request to the tracker's object: blocks up to 1000 ms for the answer; 1 when answered (a
    /// query then copies the answered value to the caller's output), 0 otherwise (busy proxy, no
    /// link, time-out) with the reason in LastError.
    static LEDSTATUS MapStatus(int s);
};

// ============================================================================
// 0x92 control laws
// ============================================================================

/// The control laws object's interface: its members and operations in memory only (no traffic); the
/// proxy S_CONTROLAW sends them to the tracker.
class QUORIN_EXPORT CONTROLAW {
  public:
    CONTROLAW() = default;
    /// Copies the members.
    CONTROLAW(const CONTROLAW&) = default;
    /// Takes the members of another.
    CONTROLAW& operator=(const CONTROLAW&) = default;

    /// Fills in what the object reports about itself (name, version, revision) when it has anything
    /// to report.
    virtual void ObjectID(OBJECT_VERSIONINFO* info);
    virtual ~CONTROLAW();
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int Init() = 0;
    /// Stores the value given in the members (memory only, no traffic): 1.
    virtual int Setpt(float* out) = 0;
    /// Stores the value given in the members (memory only, no traffic): 1.
    virtual int ChgSetpt(float const& v) = 0;
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int Output(float* out) = 0;
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual float CloseLoop(float const& in) = 0;
    /// Stores the value given in the members (memory only, no traffic): 1.
    virtual int UpdateControlParam(void* p) = 0;
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int ControlParam(void* out) = 0;
    /// The acknowledgement of a set request: 1 (nothing to wait for in memory).
    virtual int ParamReceiptAckldg() = 0;
    /// Stores the value given in the members (memory only, no traffic): 1.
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
    /// The object's `kClassCode`, as the tracker reports it (the firmware's units).
    static constexpr std::uint8_t kClassCode = 0x92;

    S_PID();
    /// A proxy of the object of index `index` on the link of `comm` (shared, never owned).
    S_PID(_CComModule* comm, unsigned char index);
    ///@{
    /// The four floats are not used.
    S_PID(_CComModule* comm, unsigned char index, float const&, float const&, float const&,
          float const&);
    S_PID(const S_PID&) = default;
    S_PID& operator=(const S_PID&) = default;
    ~S_PID() override;
    ///@}

    /// Fills in what the object reports about itself (name, version, revision) when it has anything
    /// to report.
    void ObjectID(OBJECT_VERSIONINFO* info) override;
    /// A request to the tracker's object: blocks up to 1000 ms for the answer; 1 when answered (a
    /// query then copies the answered value to the caller's output), 0 otherwise (busy proxy, no
    /// link, time-out) with the reason in LastError.
    int Init() override;
    /// A request to the tracker's object: blocks up to 1000 ms for the answer; 1 when answered (a
    /// query then copies the answered value to the caller's output), 0 otherwise (busy proxy, no
    /// link, time-out) with the reason in LastError.
    int Setpt(float* out) override;
    /// Set request: sends the value to the tracker's object and blocks up to 1000 ms; 1 on the
    /// acknowledgement, 0 otherwise with the reason in LastError.
    int ChgSetpt(float const& v) override;
    /// Local: from the members under the proxy's lock, no traffic; 1.
    int Output(float* out) override;
    float CloseLoop(float const&) override;  //!< 0.0
    /// Set request with the four 32-bit words at p.
    int UpdateControlParam(void* p) override;
    ///@{
    /// Query; writes the four words of the block at out.
    int ControlParam(void* out) override;
    int ParamReceiptAckldg() override;
    /// Set request: sends the value to the tracker's object and blocks up to 1000 ms; 1 on the
    /// acknowledgement, 0 otherwise with the reason in LastError.
    int UpdateArvelCtrlParam(void* p) override;
    ///@}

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
    S_MODPID();
    /// Copies the members (and the comm module and object index; the copy starts idle).
    S_MODPID(const S_MODPID&) = default;
    /// Takes the members of another (and its comm module and object index; this proxy's own request
    /// state is left alone).
    S_MODPID& operator=(const S_MODPID&) = default;
    ~S_MODPID() override;

    using S_PID::CloseLoop;
    /// Fills in what the object reports about itself (name, version, revision) when it has anything
    /// to report.
    void ObjectID(OBJECT_VERSIONINFO* info) override;
    int Init() override;                                  //!< 0, nothing sent
    virtual float CloseLoop(float const&, float const&);  //!< 0.0
    virtual int SetDeadband(float);                       //!< Does nothing here: 0.
    virtual int GetDeadband(float*);                      //!< Does nothing here: 0.
};

/// Proxy of the control laws object (class code 0x92): the operations of LIMPID as requests to the
/// tracker, each blocking its caller up to 1000 ms (OBJECT_PROXY, threading contract in this file).
class QUORIN_EXPORT S_LIMPID : public S_PID {
  public:
    ///@{
    /// The first four floats as S_PID's; limitKp = the fifth; the sixth is
    /// not used.
    S_LIMPID(_CComModule* comm, unsigned char index, float const& a, float const& b, float const& c,
             float const& d, float const& kp, float const& unused);
    S_LIMPID(const S_LIMPID&) = default;
    S_LIMPID& operator=(const S_LIMPID&) = default;
    ~S_LIMPID() override;
    ///@}

    /// Fills in what the object reports about itself (name, version, revision) when it has anything
    /// to report.
    void ObjectID(OBJECT_VERSIONINFO* info) override;
    /// A request to the tracker's object: blocks up to 1000 ms for the answer; 1 when answered (a
    /// query then copies the answered value to the caller's output), 0 otherwise (busy proxy, no
    /// link, time-out) with the reason in LastError.
    virtual void SetlimitKp(float const& v);
    /// A request to the tracker's object: blocks up to 1000 ms for the answer; 1 when answered (a
    /// query then copies the answered value to the caller's output), 0 otherwise (busy proxy, no
    /// link, time-out) with the reason in LastError.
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
    SIMTASK() = default;
    /// Copies the members.
    SIMTASK(const SIMTASK& o) { *this = o; }
    /// Takes the members of another.
    SIMTASK& operator=(const SIMTASK& o);
    ~SIMTASK() {}

    /// The object's `status1`, as the tracker reports it (the firmware's units).
    std::uint32_t status1 = 0;
    /// The object's `status2`, as the tracker reports it (the firmware's units).
    std::uint32_t status2 = 0;
    /// The object's `storedSize`, as the tracker reports it (the firmware's units).
    std::uint32_t storedSize = 0;
    /// The object's `status4`, as the tracker reports it (the firmware's units).
    std::uint32_t status4 = 0;
    /// The object's `status5`, as the tracker reports it (the firmware's units).
    std::uint32_t status5 = 0;
    /// The object's `channelCount`, as the tracker reports it (the firmware's units).
    std::uint32_t channelCount = 0;
    /// The object's `channelMask`, as the tracker reports it (the firmware's units).
    DATAMASK channelMask = 0;
    /// The object's `transmittedSize`, as the tracker reports it (the firmware's units).
    std::uint32_t transmittedSize = 0;
    /// The object's `receivedCount`, as the tracker reports it (the firmware's units).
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
    /// The object's `kTaskSlots`, as the tracker reports it (the firmware's units).
    static constexpr int kTaskSlots = 10;
    ///@{
    /// Written into every element of a retrieval buffer before a retrieval;
    /// an element still holding it has not been received.
    static constexpr std::uint32_t kUnfilledBits = 0x4F2ABBCDu;
    static constexpr std::uint32_t kPacketValues = 40;
    ///@}

    SIMMGRLEVEL0() = default;
    ///@{
    /// A copy owns copies of the source's task records (buffers are shared:
    /// the application owns them).
    SIMMGRLEVEL0(const SIMMGRLEVEL0& o);
    SIMMGRLEVEL0& operator=(const SIMMGRLEVEL0& o);
    virtual ~SIMMGRLEVEL0();
    ///@}

    /// Fills in what the object reports about itself (name, version, revision) when it has anything
    /// to report.
    virtual void ObjectID(OBJECT_VERSIONINFO* info) = 0;
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int Init() = 0;
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual unsigned long NumTasksCreated() = 0;
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int CreateSimTask(void** out) = 0;
    /// Stores the value given in the members (memory only, no traffic): 1.
    virtual int SetSimTaskHandle(void* h) = 0;
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int StartSimTask(void* h) = 0;
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int PauseSimTask(void* h) = 0;
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int ResumeSimTask(void* h) = 0;
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int RestartSimTask(void* h) = 0;
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int AbortSimTask(void* h) = 0;
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int DeleteSimTask(void* h) = 0;
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int GetSimTaskStatus(void* h, SIMTASK* out) = 0;
    /// Stores the value given in the members (memory only, no traffic): 1.
    virtual int SetSimTaskStatus(void* h, SIMTASK* status) = 0;
    /// Stores the value given in the members (memory only, no traffic): 1.
    virtual int SetStoredRecordSize(void* h, unsigned long size) = 0;
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int ReportStoredRecordSize(void* h, unsigned long* out) = 0;
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int RetrieveStoredRecord(void* h, void* buf, int n) = 0;
    /// Stores the value given in the members (memory only, no traffic): 1.
    virtual int SetNumDataRecordTobeLatched(void* h, long k) = 0;
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int getMissedPacketIndex(void* h, int* out, int n) = 0;
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int SelectTrigEvent(void* h, SIMEVENT e, long p) = 0;
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int ActivateRetrieval(void* h) = 0;
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int Trig_SoftTrigger(void* h, void*) = 0;
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int LatchData(void* h, void*) = 0;
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int SelectStoreChannel(void* h, DATAMASK m) = 0;
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int UnselectStoreChannel(void* h, DATAMASK m) = 0;
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int OnRetrieval(void* h) = 0;
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int OnRetrieval(void* h, float v, int i) = 0;
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int OnRetrieval(void* h, float v) = 0;
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int StopRetrieval(void* h) = 0;
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int Trig_Timer(void* h, void*) = 0;
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual unsigned long NumOfDataRecordReceived(void* h) = 0;
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int EndSimTask(void* h) = 0;
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int ReportTransmittedSize(void* h, unsigned long* out) = 0;
    /// Stores the value given in the members (memory only, no traffic): 1.
    virtual int SetTransmittedSize(void* h, unsigned long size) = 0;
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    virtual int ResendFIFOPackage(void* h, unsigned long p) = 0;
    /// The acknowledgement of a set request: 1 (nothing to wait for in memory).
    virtual int ParamReceiptAckldg() = 0;

    /// The handle's low 32 bits; the slot they name, or null (outside 0 to 9
    /// or empty).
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
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    SIMTASK* Slot(void* h) const;
    /// Gives the value from the members through the output (memory only, no traffic): 1.
    void ReleaseTasks();
};

/// Proxy of the recording task manager object (class code 0x98): the operations of SIMMGRLEVEL0 as
/// requests to the tracker, each blocking its caller up to 1000 ms (OBJECT_PROXY, threading
/// contract in this file).
class QUORIN_EXPORT S_SIMMGRLEVEL0 : public SIMMGRLEVEL0, public OBJECT_PROXY {
  public:
    /// The object's `kClassCode`, as the tracker reports it (the firmware's units).
    static constexpr std::uint8_t kClassCode = 0x98;

    S_SIMMGRLEVEL0();
    /// A proxy of the object of index `index` on the link of `comm` (shared, never owned).
    S_SIMMGRLEVEL0(_CComModule* comm, unsigned char index);
    /// Copies the members (and the comm module and object index; the copy starts idle).
    S_SIMMGRLEVEL0(const S_SIMMGRLEVEL0& o);
    /// Takes the members of another (and its comm module and object index; this proxy's own request
    /// state is left alone).
    S_SIMMGRLEVEL0& operator=(const S_SIMMGRLEVEL0& o);
    ~S_SIMMGRLEVEL0() override;

    /// Fills in what the object reports about itself (name, version, revision) when it has anything
    /// to report.
    void ObjectID(OBJECT_VERSIONINFO* info) override;
    /// A request to the tracker's object: blocks up to 1000 ms for the answer; 1 when answered (a
    /// query then copies the answered value to the caller's output), 0 otherwise (busy proxy, no
    /// link, time-out) with the reason in LastError.
    int Init() override;
    /// A request to the tracker's object: blocks up to 1000 ms for the answer; 1 when answered (a
    /// query then copies the answered value to the caller's output), 0 otherwise (busy proxy, no
    /// link, time-out) with the reason in LastError.
    unsigned long NumTasksCreated() override;
    ///@{
    /// 1 only when the tracker's new-handle answer completed it. As with
    /// every request, an answer to a call that timed out may complete the
    /// next call of the same kind.
    int CreateSimTask(void** out) override;
    /// Reply-only: stores the value (and signals) only while a request of the proxy is outstanding
    /// (the decoder thread's delivery); 0 otherwise.
    int SetSimTaskHandle(void* h) override;
    int StartSimTask(void* h) override;
    int PauseSimTask(void* h) override;
    int ResumeSimTask(void* h) override;
    int RestartSimTask(void* h) override;
    int AbortSimTask(void* h) override;
    ///@}
    ///@{
    /// Once acknowledged: detaches the task's buffer and releases the record.
    /// A refused or unanswered call changes nothing.
    int DeleteSimTask(void* h) override;
    int GetSimTaskStatus(void* h, SIMTASK* out) override;
    /// Reply-only: stores the value (and signals) only while a request of the proxy is outstanding
    /// (the decoder thread's delivery); 0 otherwise.
    int SetSimTaskStatus(void* h, SIMTASK* status) override;
    /// Reply-only: stores the value (and signals) only while a request of the proxy is outstanding
    /// (the decoder thread's delivery); 0 otherwise.
    int SetStoredRecordSize(void* h, unsigned long size) override;
    int ReportStoredRecordSize(void* h, unsigned long* out) override;
    ///@}
    ///@{
    /// Attaches buf (n floats, kept alive by the application until the
    /// retrieval is over: EndSimTask, DeleteSimTask or another retrieval of
    /// the task detach it), fills it with the unfilled marker and asks for the
    /// stored records.
    int RetrieveStoredRecord(void* h, void* buf, int n) override;
    /// Set request: sends the value to the tracker's object and blocks up to 1000 ms; 1 on the
    /// acknowledgement, 0 otherwise with the reason in LastError.
    int SetNumDataRecordTobeLatched(void* h, long k) override;
    int getMissedPacketIndex(void* h, int* out, int n) override;
    int SelectTrigEvent(void* h, SIMEVENT e, long p) override;
    int ActivateRetrieval(void* h) override;  //!< Does nothing here: 0.
    int Trig_SoftTrigger(void* h, void*) override;
    int LatchData(void* h, void*) override;  //!< Does nothing here: 0.
    int SelectStoreChannel(void* h, DATAMASK m) override;
    int UnselectStoreChannel(void* h, DATAMASK m) override;
    int OnRetrieval(void* h) override;  //!< Does nothing here: 0.
    int OnRetrieval(void* h, float v, int i) override;
    int OnRetrieval(void* h, float v) override;
    int StopRetrieval(void* h) override;      //!< Does nothing here: 0.
    int Trig_Timer(void* h, void*) override;  //!< Does nothing here: 0.
    unsigned long NumOfDataRecordReceived(void* h) override;
    ///@}
    ///@{
    /// Ends the task on the tracker and, once acknowledged, detaches the
    /// task's buffer. A refused or unanswered call changes nothing.
    int EndSimTask(void* h) override;
    int ReportTransmittedSize(void* h, unsigned long* out) override;
    /// Reply-only: stores the value (and signals) only while a request of the proxy is outstanding
    /// (the decoder thread's delivery); 0 otherwise.
    int SetTransmittedSize(void* h, unsigned long size) override;
    int ResendFIFOPackage(void* h, unsigned long p) override;
    int ParamReceiptAckldg() override;
    ///@}

    /// Number of bits of m among the channel bits.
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
