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
#define QUORIN_OBJECT_VERSIONINFO_DEFINED
/// What ObjectID reports about an object. Supplied and owned by the caller;
/// objectName points to static text that must not be freed.
struct OBJECT_VERSIONINFO {
    const char* objectName;
    std::uint64_t version;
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

    static constexpr std::uint32_t kRequestTimeoutMs = 1000;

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

class QUORIN_EXPORT ABSLASER {
  public:
    ABSLASER() = default;
    ABSLASER(const ABSLASER&) = default;
    ABSLASER& operator=(const ABSLASER&) = default;

    virtual void ObjectID(OBJECT_VERSIONINFO* info);
    virtual ~ABSLASER();
    virtual int RawReading(long* out);
    virtual int Reset();
    virtual int Reading(float* out);
    virtual int Reading(float* out, float, float, float);
    virtual int SetReading(long v);
    virtual int GetError(int* out);
    virtual int SetError(int v);
    virtual int Factor(float* out);
    virtual int SetFactor(float v);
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

class QUORIN_EXPORT S_ABSLASER : public ABSLASER, public OBJECT_PROXY {
  public:
    static constexpr std::uint8_t kClassCode = 0x94;

    S_ABSLASER();
    S_ABSLASER(_CComModule* comm, unsigned char index);
    S_ABSLASER(const S_ABSLASER&) = default;
    S_ABSLASER& operator=(const S_ABSLASER&) = default;
    ~S_ABSLASER() override;

    void ObjectID(OBJECT_VERSIONINFO* info) override;
    int RawReading(long* out) override;  //!< 0
    int Reset() override;
    int Reading(float* out) override;
    int Reading(float* out, float, float, float) override;  //!< 0
    int SetReading(long v) override;                        //!< reply-only
    int GetError(int* out) override;
    int SetError(int v) override;  //!< reply-only
    int Factor(float* out) override;
    int SetFactor(float v) override;  //!< set request
    int ParamReceiptAckldg() override;

  private:
    QUORIN_PROXY_DELIVERY;
    int DeliverFactor(float v);
};

// ============================================================================
// 0x91 photo-sensor
// ============================================================================

class QUORIN_EXPORT PHOTOSENSOR {
  public:
    PHOTOSENSOR() = default;
    PHOTOSENSOR(const PHOTOSENSOR&) = default;
    PHOTOSENSOR& operator=(const PHOTOSENSOR&) = default;

    virtual void ObjectID(OBJECT_VERSIONINFO* info);
    virtual ~PHOTOSENSOR();
    virtual int Photoreading(QUORIN::F_VECTOR4* out);
    virtual int SetPhotoreading(QUORIN::LVECTOR4* v);
    virtual int PhotoFactor(QUORIN::F_VECTOR4* out);
    virtual int SetPhotoFactor(QUORIN::F_VECTOR4* v);
    virtual int PhotoSetpt(QUORIN::F_VECTOR2* out);
    virtual int ChgPhotoSetpt(QUORIN::F_VECTOR2 const& v);
    virtual int PhotoThreshold(float* out);
    virtual int ChgPhotoThreshold(float const& v);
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

class QUORIN_EXPORT S_PHOTOSENSOR : public PHOTOSENSOR, public OBJECT_PROXY {
  public:
    static constexpr std::uint8_t kClassCode = 0x91;

    S_PHOTOSENSOR();
    S_PHOTOSENSOR(_CComModule* comm, unsigned char index);
    S_PHOTOSENSOR(const S_PHOTOSENSOR&) = default;
    S_PHOTOSENSOR& operator=(const S_PHOTOSENSOR&) = default;
    ~S_PHOTOSENSOR() override;

    void ObjectID(OBJECT_VERSIONINFO* info) override;
    int Photoreading(QUORIN::F_VECTOR4* out) override;
    int SetPhotoreading(QUORIN::LVECTOR4* v) override;  //!< reply-only
    int PhotoFactor(QUORIN::F_VECTOR4* out) override;
    int SetPhotoFactor(QUORIN::F_VECTOR4* v) override;  //!< set request
    int PhotoSetpt(QUORIN::F_VECTOR2* out) override;
    int ChgPhotoSetpt(QUORIN::F_VECTOR2 const& v) override;  //!< set request
    int PhotoThreshold(float* out) override;
    int ChgPhotoThreshold(float const& v) override;  //!< set request
    int ParamReceiptAckldg() override;
    virtual int RawReading(QUORIN::LVECTOR4* out);  //!< 0

  private:
    QUORIN_PROXY_DELIVERY;
    int DeliverPhotoFactor(const QUORIN::F_VECTOR4& v);
    int DeliverSetpt(const QUORIN::F_VECTOR2& v);
    int DeliverThreshold(float v);
};

// ============================================================================
// 0x93 tilt sensor
// ============================================================================

class QUORIN_EXPORT TILTSENSOR {
  public:
    TILTSENSOR() = default;
    TILTSENSOR(const TILTSENSOR&) = default;
    TILTSENSOR& operator=(const TILTSENSOR&) = default;

    virtual void ObjectID(OBJECT_VERSIONINFO* info);
    virtual ~TILTSENSOR();
    virtual int Reading(QUORIN::F_VECTOR2* out);
    virtual int SetReading(QUORIN::LVECTOR2* v);
    virtual int Factor(QUORIN::F_VECTOR2* out);
    virtual int SetFactor(QUORIN::F_VECTOR2* v);
    virtual int ParamReceiptAckldg();

  public:
    ///@{
    /// The members, in their documented order, open for inspection; the
    /// operations above change them.
    QUORIN::LVECTOR2 rawReading{0, 0};
    QUORIN::F_VECTOR2 factor{1.0f, 1.0f};
    ///@}
};

class QUORIN_EXPORT S_TILTSENSOR : public TILTSENSOR, public OBJECT_PROXY {
  public:
    static constexpr std::uint8_t kClassCode = 0x93;

    S_TILTSENSOR();
    S_TILTSENSOR(_CComModule* comm, unsigned char index);
    S_TILTSENSOR(const S_TILTSENSOR&) = default;
    S_TILTSENSOR& operator=(const S_TILTSENSOR&) = default;
    ~S_TILTSENSOR() override;

    void ObjectID(OBJECT_VERSIONINFO* info) override;
    int Reading(QUORIN::F_VECTOR2* out) override;
    int SetReading(QUORIN::LVECTOR2* v) override;  //!< reply-only
    int Factor(QUORIN::F_VECTOR2* out) override;
    int SetFactor(QUORIN::F_VECTOR2* v) override;  //!< set request
    int ParamReceiptAckldg() override;
    virtual int RawReading(QUORIN::LVECTOR2* out);  //!< 0

  private:
    QUORIN_PROXY_DELIVERY;
    int DeliverFactor(const QUORIN::F_VECTOR2& v);
};

// ============================================================================
// 0x9B roll detector
// ============================================================================

class QUORIN_EXPORT ROLLDETECTOR {
  public:
    ROLLDETECTOR() = default;
    ROLLDETECTOR(const ROLLDETECTOR&) = default;
    ROLLDETECTOR& operator=(const ROLLDETECTOR&) = default;

    virtual void ObjectID(OBJECT_VERSIONINFO* info);
    virtual ~ROLLDETECTOR();
    virtual int Reading(float* out);
    virtual int SetReading(long angle, long intensity);
    virtual int SetIntensity(long v);
    virtual int Intensity(long* out);
    virtual int RawAngle(long* out);
    virtual int Factor(float* f1, float* f2);
    virtual int SetFactor(float f1, float f2);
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

class QUORIN_EXPORT S_ROLLDETECTOR : public ROLLDETECTOR, public OBJECT_PROXY {
  public:
    static constexpr std::uint8_t kClassCode = 0x9B;

    S_ROLLDETECTOR();
    S_ROLLDETECTOR(_CComModule* comm, unsigned char index);
    S_ROLLDETECTOR(const S_ROLLDETECTOR&) = default;
    S_ROLLDETECTOR& operator=(const S_ROLLDETECTOR&) = default;
    ~S_ROLLDETECTOR() override;

    void ObjectID(OBJECT_VERSIONINFO* info) override;
    int Reading(float* out) override;  //!< query, then the roll formula
    ///@{
    /// Reply-only: store and signal while a request is outstanding, so that
    /// Reading can complete.
    int SetReading(long angle, long intensity) override;
    int SetIntensity(long v) override;
    int Intensity(long* out) override;  //!< local
    int RawAngle(long* out) override;   //!< local
    int Factor(float* f1, float* f2) override;
    int SetFactor(float f1, float f2) override;  //!< set request
    int ParamReceiptAckldg() override;
    ///@}

  private:
    QUORIN_PROXY_DELIVERY;
    int DeliverFactor(float f1, float f2);
};

// ============================================================================
// 0x95 encoder
// ============================================================================

class QUORIN_EXPORT ENCODER {
  public:
    ENCODER() = default;
    explicit ENCODER(float const& scale);
    ///@{
    /// engScale = 360 / (lines x subdivision), the product taken as a 32-bit
    /// signed integer with wrap-around, the quotient in double rounded to float.
    ENCODER(long lines, long subdivision);
    ENCODER(const ENCODER&) = default;
    ENCODER& operator=(const ENCODER&) = default;
    ///@}

    virtual void ObjectID(OBJECT_VERSIONINFO* info);
    virtual ~ENCODER();
    virtual int SetRawReading(long v);
    virtual int Reading(float* out);
    virtual int Clear();
    virtual int EngScale(float* out);
    virtual int SetEngScale(float v);
    virtual int EncoderLines(long* out);
    virtual int SetEncoderLines(long const& v);
    virtual int EncoderSubdivision(long* out);
    virtual int SetEncoderSubdivision(long const& v);
    virtual int GetError(int* out);
    virtual int SetError(int v);
    virtual int GetIndex(int* out);
    virtual int SetIndex(int v);
    virtual int ParamReceiptAckldg();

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

class QUORIN_EXPORT S_ENCODER : public ENCODER, public OBJECT_PROXY {
  public:
    static constexpr std::uint8_t kClassCode = 0x95;

    S_ENCODER();
    S_ENCODER(_CComModule* comm, unsigned char index);
    S_ENCODER(_CComModule* comm, unsigned char index, float const& scale);
    S_ENCODER(_CComModule* comm, unsigned char index, long lines, long subdivision);
    S_ENCODER(const S_ENCODER&) = default;
    S_ENCODER& operator=(const S_ENCODER&) = default;
    ~S_ENCODER() override;

    void ObjectID(OBJECT_VERSIONINFO* info) override;
    int SetRawReading(long v) override;  //!< reply-only
    int Reading(float* out) override;
    int Clear() override;
    int EngScale(float* out) override;
    int SetEngScale(float v) override;  //!< set request
    int EncoderLines(long* out) override;
    int SetEncoderLines(long const& v) override;  //!< set request
    int EncoderSubdivision(long* out) override;
    int SetEncoderSubdivision(long const& v) override;  //!< set request
    int GetError(int* out) override;
    int SetError(int v) override;  //!< reply-only
    int GetIndex(int* out) override;
    int SetIndex(int v) override;  //!< reply-only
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

class QUORIN_EXPORT ENVIRON_SENSOR {
  public:
    ENVIRON_SENSOR() = default;
    ENVIRON_SENSOR(const ENVIRON_SENSOR&) = default;
    ENVIRON_SENSOR& operator=(const ENVIRON_SENSOR&) = default;

    virtual int Set_Coeffs(float* c, float f);   //!< 0
    virtual int Get_Coeffs(float* c, float* f);  //!< 0
    virtual float Value(float);                  //!< 0.0
    virtual int ParamReceiptAckldg();            //!< 0

  public:
    ///@{
    /// The members, in their documented order, open for inspection; the
    /// operations above change them.
    float coeffs[3] = {0.0f, 0.0f, 0.0f};
    float fourth = 0.0f;
    ///@}
};

class QUORIN_EXPORT S_ENVIRON_SENSOR final : public ENVIRON_SENSOR, public OBJECT_PROXY {
  public:
    static constexpr std::uint8_t kClassCode = 0x9D;

    S_ENVIRON_SENSOR(_CComModule* comm, unsigned char index);
    S_ENVIRON_SENSOR(const S_ENVIRON_SENSOR&) = default;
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

class QUORIN_EXPORT SENSORID {
  public:
    SENSORID() = default;
    SENSORID(const SENSORID&) = default;
    SENSORID& operator=(const SENSORID&) = default;

    virtual ~SENSORID();
    virtual void ObjectID(OBJECT_VERSIONINFO* info);
    virtual int GetManufacturersId(unsigned long* out);
    virtual int GetModelNumber(unsigned long* out);
    virtual int GetMajorRevision(unsigned long* out);
    virtual int GetMinorRevision(unsigned long* out);
    virtual int GetSerialNumber(unsigned long* out);
    virtual int GetRemoteID(unsigned long* out);
    virtual int GetTgSerialNumber(unsigned long* out);  //!< writes 0
    virtual int SetManufacturersId(unsigned long v);
    virtual int SetModelNumber(unsigned long v);
    virtual int SetMajorRevision(unsigned long v);
    virtual int SetMinorRevision(unsigned long v);
    virtual int SetSerialNumber(unsigned long v);
    virtual int SetRemoteID(unsigned long v);
    virtual int SetTgSerialNumber(unsigned long v);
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
    std::uint32_t& FieldRef(Field f);
};

class QUORIN_EXPORT S_SENSORID : public SENSORID, public OBJECT_PROXY {
  public:
    static constexpr std::uint8_t kClassCode = 0x99;

    S_SENSORID();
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

    void ObjectID(OBJECT_VERSIONINFO* info) override;
    int GetManufacturersId(unsigned long* out) override;
    int GetModelNumber(unsigned long* out) override;
    int GetMajorRevision(unsigned long* out) override;
    int GetMinorRevision(unsigned long* out) override;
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

class QUORIN_EXPORT TCKMODE {
  public:
    TCKMODE() = default;
    TCKMODE(const TCKMODE&) = default;
    TCKMODE& operator=(const TCKMODE&) = default;

    virtual void ObjectID(OBJECT_VERSIONINFO* info);
    virtual ~TCKMODE();
    virtual int GetMode(QUORIN::TRACKEROPMODE* out);
    virtual int SetMode(QUORIN::TRACKEROPMODE m);
    virtual int ParamReceiptAckldg();

  public:
    /// The members, in their documented order, open for inspection; the
    /// operations above change them.
    QUORIN::TRACKEROPMODE mode = QUORIN::TRACKER_IDLE;
};

class QUORIN_EXPORT S_TCKMODE : public TCKMODE, public OBJECT_PROXY {
  public:
    static constexpr std::uint8_t kClassCode = 0x96;

    S_TCKMODE();
    S_TCKMODE(_CComModule* comm, unsigned char index);
    S_TCKMODE(const S_TCKMODE&) = default;
    S_TCKMODE& operator=(const S_TCKMODE&) = default;
    ~S_TCKMODE() override;

    void ObjectID(OBJECT_VERSIONINFO* info) override;
    int GetMode(QUORIN::TRACKEROPMODE* out) override;
    int SetMode(QUORIN::TRACKEROPMODE m) override;  //!< set request
    int ParamReceiptAckldg() override;

  private:
    QUORIN_PROXY_DELIVERY;
    int DeliverMode(QUORIN::TRACKEROPMODE m);
};

// ============================================================================
// 0x97 timer
// ============================================================================

class QUORIN_EXPORT TIMER {
  public:
    TIMER() = default;
    TIMER(const TIMER&) = default;
    TIMER& operator=(const TIMER&) = default;

    virtual ~TIMER();
    virtual void ObjectID(OBJECT_VERSIONINFO* info);
    virtual int GetTime(long* out);
    virtual int SetTime(long t);
    virtual int IncrementTime();
    virtual int ParamReceiptAckldg();

  public:
    /// The members, in their documented order, open for inspection; the
    /// operations above change them.
    std::int32_t time = 0;
};

class QUORIN_EXPORT S_TIMER : public TIMER, public OBJECT_PROXY {
  public:
    static constexpr std::uint8_t kClassCode = 0x97;

    S_TIMER();
    S_TIMER(_CComModule* comm, unsigned char index);
    S_TIMER(const S_TIMER&) = default;
    S_TIMER& operator=(const S_TIMER&) = default;
    ~S_TIMER() override;

    void ObjectID(OBJECT_VERSIONINFO* info) override;
    int GetTime(long* out) override;
    int SetTime(long t) override;  //!< reply-only
    int IncrementTime() override;  //!< 0
    int ParamReceiptAckldg() override;
};

// ============================================================================
// 0x9C beep manager (no ObjectID, no virtual destructor)
// ============================================================================

class QUORIN_EXPORT BEEP_MANAGER {
  public:
    explicit BEEP_MANAGER(int = 0) {}
    BEEP_MANAGER(const BEEP_MANAGER&) = default;
    BEEP_MANAGER& operator=(const BEEP_MANAGER&) = default;

    virtual int Disable_Beep();                      //!< 0
    virtual int Enable_Beep();                       //!< 0
    virtual int Update(long);                        //!< 0
    virtual int Beep(long, long, long, long, long);  //!< 0
    virtual int ParamReceiptAckldg();                //!< 0
};

class QUORIN_EXPORT S_BEEP_MANAGER final : public BEEP_MANAGER, public OBJECT_PROXY {
  public:
    static constexpr std::uint8_t kClassCode = 0x9C;

    S_BEEP_MANAGER(_CComModule* comm, unsigned char index);
    S_BEEP_MANAGER(const S_BEEP_MANAGER&) = default;
    S_BEEP_MANAGER& operator=(const S_BEEP_MANAGER&) = default;
    ~S_BEEP_MANAGER();

    int Disable_Beep() override;
    int Enable_Beep() override;
    int Update(long) override;  //!< 0
    ///@{
    /// Sends a1, a2, a3, a5 (a4 is not sent).
    int Beep(long a1, long a2, long a3, long a4, long a5) override;
    int ParamReceiptAckldg() override;
    ///@}
};

// ============================================================================
// 0x9E LED manager (no ObjectID)
// ============================================================================

class QUORIN_EXPORT LED_MANAGER {
  public:
    LED_MANAGER() = default;
    LED_MANAGER(const LED_MANAGER&) = default;
    LED_MANAGER& operator=(const LED_MANAGER&) = default;

    virtual ~LED_MANAGER();
    virtual int getStatus(LEDSTATUS* out);
    virtual int setStatus(int s);  //!< 1, nothing changed
    virtual int updateStatus(LEDSTATUS) = 0;
    virtual int ParamReceiptAckldg() = 0;
    virtual int setAccLEDStatusGeneric(unsigned char v);  //!< 1, nothing changed

  public:
    /// The members, in their documented order, open for inspection; the
    /// operations above change them.
    LEDSTATUS status = LED_STATUS_DEFAULT;
};

class QUORIN_EXPORT S_LED_MANAGER : public LED_MANAGER, public OBJECT_PROXY {
  public:
    static constexpr std::uint8_t kClassCode = 0x9E;

    S_LED_MANAGER();
    S_LED_MANAGER(_CComModule* comm, unsigned char index);
    S_LED_MANAGER(const S_LED_MANAGER&) = default;
    S_LED_MANAGER& operator=(const S_LED_MANAGER&) = default;
    ~S_LED_MANAGER() override;

    int getStatus(LEDSTATUS* out) override;  //!< local
    ///@{
    /// Sends s mapped to 0, 1, 3, 4 or 2; stores the mapped value once
    /// acknowledged.
    int setStatus(int s) override;
    int updateStatus(LEDSTATUS) override;  //!< 1
    int ParamReceiptAckldg() override;
    int setAccLEDStatusGeneric(unsigned char v) override;
    ///@}

    static LEDSTATUS MapStatus(int s);
};

// ============================================================================
// 0x92 control laws
// ============================================================================

class QUORIN_EXPORT CONTROLAW {
  public:
    CONTROLAW() = default;
    CONTROLAW(const CONTROLAW&) = default;
    CONTROLAW& operator=(const CONTROLAW&) = default;

    virtual void ObjectID(OBJECT_VERSIONINFO* info);
    virtual ~CONTROLAW();
    virtual int Init() = 0;
    virtual int Setpt(float* out) = 0;
    virtual int ChgSetpt(float const& v) = 0;
    virtual int Output(float* out) = 0;
    virtual float CloseLoop(float const& in) = 0;
    virtual int UpdateControlParam(void* p) = 0;
    virtual int ControlParam(void* out) = 0;
    virtual int ParamReceiptAckldg() = 0;
    virtual int UpdateArvelCtrlParam(void* p) = 0;

  public:
    ///@{
    /// The members, in their documented order, open for inspection; the
    /// operations above change them.
    float setpoint = 0.0f;
    float output = 0.0f;
    ///@}
};

class QUORIN_EXPORT S_PID : public CONTROLAW, public OBJECT_PROXY {
  public:
    static constexpr std::uint8_t kClassCode = 0x92;

    S_PID();
    S_PID(_CComModule* comm, unsigned char index);
    ///@{
    /// The four floats are not used.
    S_PID(_CComModule* comm, unsigned char index, float const&, float const&, float const&,
          float const&);
    S_PID(const S_PID&) = default;
    S_PID& operator=(const S_PID&) = default;
    ~S_PID() override;
    ///@}

    void ObjectID(OBJECT_VERSIONINFO* info) override;
    int Init() override;
    int Setpt(float* out) override;
    int ChgSetpt(float const& v) override;   //!< set request
    int Output(float* out) override;         //!< local
    float CloseLoop(float const&) override;  //!< 0.0
    /// Set request with the four 32-bit words at p.
    int UpdateControlParam(void* p) override;
    ///@{
    /// Query; writes the four words of the block at out.
    int ControlParam(void* out) override;
    int ParamReceiptAckldg() override;
    int UpdateArvelCtrlParam(void* p) override;  //!< set request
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

class QUORIN_EXPORT S_MODPID : public S_PID {
  public:
    S_MODPID();
    S_MODPID(const S_MODPID&) = default;
    S_MODPID& operator=(const S_MODPID&) = default;
    ~S_MODPID() override;

    using S_PID::CloseLoop;
    void ObjectID(OBJECT_VERSIONINFO* info) override;
    int Init() override;                                  //!< 0, nothing sent
    virtual float CloseLoop(float const&, float const&);  //!< 0.0
    virtual int SetDeadband(float);                       //!< 0
    virtual int GetDeadband(float*);                      //!< 0
};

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

    void ObjectID(OBJECT_VERSIONINFO* info) override;
    virtual void SetlimitKp(float const& v);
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
    SIMTASK(const SIMTASK& o) { *this = o; }
    SIMTASK& operator=(const SIMTASK& o);
    ~SIMTASK() {}

    std::uint32_t status1 = 0;
    std::uint32_t status2 = 0;
    std::uint32_t storedSize = 0;
    std::uint32_t status4 = 0;
    std::uint32_t status5 = 0;
    std::uint32_t channelCount = 0;
    DATAMASK channelMask = 0;
    std::uint32_t transmittedSize = 0;
    std::atomic<std::uint32_t> receivedCount{0};
    float* buffer = nullptr;  //!< the application's, never owned
    /// Number of elements the application gave with the buffer; nothing is
    /// ever written at or beyond it.
    std::uint32_t bufferLength = 0;
};

class QUORIN_EXPORT SIMMGRLEVEL0 {
  public:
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

    virtual void ObjectID(OBJECT_VERSIONINFO* info) = 0;
    virtual int Init() = 0;
    virtual unsigned long NumTasksCreated() = 0;
    virtual int CreateSimTask(void** out) = 0;
    virtual int SetSimTaskHandle(void* h) = 0;
    virtual int StartSimTask(void* h) = 0;
    virtual int PauseSimTask(void* h) = 0;
    virtual int ResumeSimTask(void* h) = 0;
    virtual int RestartSimTask(void* h) = 0;
    virtual int AbortSimTask(void* h) = 0;
    virtual int DeleteSimTask(void* h) = 0;
    virtual int GetSimTaskStatus(void* h, SIMTASK* out) = 0;
    virtual int SetSimTaskStatus(void* h, SIMTASK* status) = 0;
    virtual int SetStoredRecordSize(void* h, unsigned long size) = 0;
    virtual int ReportStoredRecordSize(void* h, unsigned long* out) = 0;
    virtual int RetrieveStoredRecord(void* h, void* buf, int n) = 0;
    virtual int SetNumDataRecordTobeLatched(void* h, long k) = 0;
    virtual int getMissedPacketIndex(void* h, int* out, int n) = 0;
    virtual int SelectTrigEvent(void* h, SIMEVENT e, long p) = 0;
    virtual int ActivateRetrieval(void* h) = 0;
    virtual int Trig_SoftTrigger(void* h, void*) = 0;
    virtual int LatchData(void* h, void*) = 0;
    virtual int SelectStoreChannel(void* h, DATAMASK m) = 0;
    virtual int UnselectStoreChannel(void* h, DATAMASK m) = 0;
    virtual int OnRetrieval(void* h) = 0;
    virtual int OnRetrieval(void* h, float v, int i) = 0;
    virtual int OnRetrieval(void* h, float v) = 0;
    virtual int StopRetrieval(void* h) = 0;
    virtual int Trig_Timer(void* h, void*) = 0;
    virtual unsigned long NumOfDataRecordReceived(void* h) = 0;
    virtual int EndSimTask(void* h) = 0;
    virtual int ReportTransmittedSize(void* h, unsigned long* out) = 0;
    virtual int SetTransmittedSize(void* h, unsigned long size) = 0;
    virtual int ResendFIFOPackage(void* h, unsigned long p) = 0;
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
    SIMTASK* Slot(void* h) const;
    void ReleaseTasks();
};

class QUORIN_EXPORT S_SIMMGRLEVEL0 : public SIMMGRLEVEL0, public OBJECT_PROXY {
  public:
    static constexpr std::uint8_t kClassCode = 0x98;

    S_SIMMGRLEVEL0();
    S_SIMMGRLEVEL0(_CComModule* comm, unsigned char index);
    S_SIMMGRLEVEL0(const S_SIMMGRLEVEL0& o);
    S_SIMMGRLEVEL0& operator=(const S_SIMMGRLEVEL0& o);
    ~S_SIMMGRLEVEL0() override;

    void ObjectID(OBJECT_VERSIONINFO* info) override;
    int Init() override;
    unsigned long NumTasksCreated() override;
    ///@{
    /// 1 only when the tracker's new-handle answer completed it. As with
    /// every request, an answer to a call that timed out may complete the
    /// next call of the same kind.
    int CreateSimTask(void** out) override;
    int SetSimTaskHandle(void* h) override;  //!< reply-only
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
    int SetSimTaskStatus(void* h, SIMTASK* status) override;        //!< reply-only
    int SetStoredRecordSize(void* h, unsigned long size) override;  //!< reply-only
    int ReportStoredRecordSize(void* h, unsigned long* out) override;
    ///@}
    ///@{
    /// Attaches buf (n floats, kept alive by the application until the
    /// retrieval is over: EndSimTask, DeleteSimTask or another retrieval of
    /// the task detach it), fills it with the unfilled marker and asks for the
    /// stored records.
    int RetrieveStoredRecord(void* h, void* buf, int n) override;
    int SetNumDataRecordTobeLatched(void* h, long k) override;  //!< set request
    int getMissedPacketIndex(void* h, int* out, int n) override;
    int SelectTrigEvent(void* h, SIMEVENT e, long p) override;
    int ActivateRetrieval(void* h) override;  //!< 0
    int Trig_SoftTrigger(void* h, void*) override;
    int LatchData(void* h, void*) override;  //!< 0
    int SelectStoreChannel(void* h, DATAMASK m) override;
    int UnselectStoreChannel(void* h, DATAMASK m) override;
    int OnRetrieval(void* h) override;  //!< 0
    int OnRetrieval(void* h, float v, int i) override;
    int OnRetrieval(void* h, float v) override;
    int StopRetrieval(void* h) override;      //!< 0
    int Trig_Timer(void* h, void*) override;  //!< 0
    unsigned long NumOfDataRecordReceived(void* h) override;
    ///@}
    ///@{
    /// Ends the task on the tracker and, once acknowledged, detaches the
    /// task's buffer. A refused or unanswered call changes nothing.
    int EndSimTask(void* h) override;
    int ReportTransmittedSize(void* h, unsigned long* out) override;
    int SetTransmittedSize(void* h, unsigned long size) override;  //!< reply-only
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
