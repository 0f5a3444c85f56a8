//! @file
//! The tracker session: QUORIN::SIXDTRACKER, the abstract tracker interface that
//! applications program against, and QUORIN::S_SIXDTRACKER, its one
//! implementation, which owns the link to one tracker controller.
//!
//! Threading contract
//! - Init, Close_ComPort, Quit, TckObjectBind, TckParamSetup and destruction are
//!   called from one application thread, never while other threads use the
//!   session. (An addition: Close_ComPort, Quit and destruction may also end a
//!   session while other threads wait in its commands or firmware-object
//!   requests, as on an operator's "stop" during a search: every such wait ends
//!   at once, the call returns 0 with ERR_NOT_OPEN, "the session was closed
//!   while waiting", and the link is released only after the last has left.
//!   Destruction still must not race a call that starts after it.)
//! - Commands, queries, proxy forwarders and read-out points may be called from
//!   any application thread once the session is open (bound, for the ones that
//!   go through a proxy). A command blocks its caller for at most its time-out
//!   (1000 ms unless stated otherwise).
//! - Everything received is handled on the session's decoder thread, one
//!   message at a time, in arrival order. Nothing of the library ever calls back
//!   into the application.
//! - No lock of the session is held while waiting for the tracker, except the
//!   command lock, which only application threads take.
//! - A call that fails records why for the calling thread (quorin/error.h,
//!   QUORIN::LastError()).
//!
//! Units. The library converts no units: a value is sent as the caller gives it
//! and delivered as the tracker reports it. The units it does fix:
//! - encoder readings (TckCurPosition, the ENCODER proxies): degrees, the count
//!   times 360 / (lines x subdivision);
//! - the ADM distance (TckAbsLaser, TCKESSENTIALDATA::ADMDistance): millimetres;
//! - the scanner's fYaw and fRoll: degrees (2^26 counts per turn);
//! - the environment: air pressure in mmHg (760 until reported), air
//!   temperature in degrees Celsius (20), relative humidity in percent (50);
//! - times: milliseconds unless a declaration says otherwise; the monitoring
//!   feed's interval (setDataDumpFreq) is a count of heartbeats.
//! Moves, the home position, the angles of the real-time record and the
//! tracking, tune-up and search distances travel unchanged, in the units of the
//! tracker's firmware (the simulator and the programs take angles in degrees
//! and distances in millimetres).
//!
//! Calls that can block longer than 1 s:
//! - TckTgtSearch(frequency, multiplier): each parameter is sent again every
//!   50 ms until the tracker takes it, for at most 3 s after its first attempt
//!   plus the time-out of the attempt then running (1000 ms), then the mode is
//!   selected (1000 ms): up to about 9 s.
//! - SetEnvironmentVariables and UseEnvironmentVariables wait until the
//!   session's outstanding command has ended (its own time-out at most, more
//!   while other threads keep sending) and then for their answer (1000 ms).
//! - TckParamSetup: one request per setting (1000 ms each at most); a setting
//!   that is not acknowledged is sent 3 more times, 100 ms apart, so a silent
//!   tracker holds it up to about 4.3 s per setting.
//! - Init: on UDP it first pauses 300 ms (the controller's settling time).
//! - Close_ComPort, Quit and the destructor join the session's threads (each
//!   notices its stop within its wait period, 500 ms); a serial port is closed no
//!   sooner than 500 ms after it was opened, and its output drains for at most
//!   2 s.
//!
//! Declarations are grouped by the part of the library that defines them:
//! lifecycle, decoder and dispatch (session/), commands (commands/), proxy
//! binding and forwarders (proxies/), read-out points, streams and the radio
//! pass-through (streams/), logs and monitoring (diagnostics/).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "quorin/error.h"
#include "quorin/export.h"
#include "quorin/types.h"

// ---- classes the session hands out, used here through pointers ---------------

class _CComModule;
class S_SIMMGRLEVEL0;

/// Defined in quorin/proxies.h.
struct OBJECT_VERSIONINFO;

namespace QUORIN {

/// The latched record as getLatchedData delivers it (message 0x9A/96).
struct LATCHEDDATA {
    std::int32_t callerField;  //!< the caller's own; never written by the library
    std::uint32_t value;       //!< word 1 of the message
    float values[7];           //!< words 2 to 8
    std::uint8_t status;       //!< bits 1 to 8 of word 9
};
static_assert(offsetof(LATCHEDDATA, value) == 4 && offsetof(LATCHEDDATA, values) == 8 &&
              offsetof(LATCHEDDATA, status) == 36 && sizeof(LATCHEDDATA) == 40);
/// A record of another type with the same layout (getLatchedData takes one).
template <class T>
inline constexpr bool kLatchedLayout =
    std::is_object_v<T> && !std::is_const_v<T> &&
    !std::is_same_v<std::remove_volatile_t<T>, LATCHEDDATA> && std::is_trivially_copyable_v<T> &&
    sizeof(T) == sizeof(LATCHEDDATA);

/// 32-bit values that the commands carry to the tracker and its accessories
/// unchanged (their meaning is the firmware's). Only the translations the
/// commands document are fixed by the library.
enum ENCODER_MODE : std::int32_t {};
/// The optical switch mode OpticalSwitchMode sends (the firmware's values).
enum OPTICAL_SWITCH_MODE : std::int32_t {};
/// The probe head LED state setZS5HeadLED sends (the firmware's values).
enum PROBEHEADLED : std::int32_t {};
/// The RGB LED state setZS5RGBLed sends (the firmware's values).
enum RGBLEDSTATUS : std::int32_t {};
/// The scanner laser setting setZS5Laser sends (the firmware's values).
enum ZS5_LASER : std::int32_t {};
/// The scanner sound setZS5Sound sends (the firmware's values).
enum ZS5_SPEAKER : std::int32_t {};

/// The friend through which the library's tests reach a session's internals
/// (declared, never defined, for applications).
template <class Seam>
struct TestAccess;

// ================================================================================
/// SIXDTRACKER: the abstract tracker interface. The virtual operations stand in
/// the slot order of the exported interface; do not reorder or insert.
// ================================================================================
class QUORIN_EXPORT SIXDTRACKER {
  public:
    /// Home position and initial tracking distance 0.
    SIXDTRACKER();
    /// Home position of the current record := (x, y, z, w); initial tracking
    /// distance := initTrackDistance.
    SIXDTRACKER(float x, float y, float z, float w, float initTrackDistance);

    /// Fills *info with the implementation's name, version and revision. Memory only, any thread.
    virtual void ObjectID(OBJECT_VERSIONINFO* info) = 0;
    virtual ~SIXDTRACKER();
    /// The tracker's manufacturer id into *id (query 0x99/0x01). Through the sensor-identity proxy
    /// (bound session); any application thread; blocks up to 1000 ms; 1 when answered, else 0 with
    /// LastError.
    virtual int TckGetManufacturersId(unsigned long* id) = 0;
    /// The tracker's model number into *model (query 0x99/0x02); the session derives the accessory
    /// state from it. Through the sensor-identity proxy (bound session); any application thread;
    /// blocks up to 1000 ms; 1 when answered, else 0 with LastError.
    virtual int TckGetModelNumber(unsigned long* model) = 0;
    /// The firmware's major revision into *rev (query 0x99/0x03). Through the sensor-identity proxy
    /// (bound session); any application thread; blocks up to 1000 ms; 1 when answered, else 0 with
    /// LastError.
    virtual int TckGetMajorRevision(unsigned long* rev) = 0;
    /// The firmware's minor revision into *rev (query 0x99/0x04). Through the sensor-identity proxy
    /// (bound session); any application thread; blocks up to 1000 ms; 1 when answered, else 0 with
    /// LastError.
    virtual int TckGetMinorRevision(unsigned long* rev) = 0;
    /// The tracker's serial number into *sn (query 0x99/0x05); the session then opens its tracker
    /// event. Through the sensor-identity proxy (bound session); any application thread; blocks up
    /// to 1000 ms; 1 when answered, else 0 with LastError.
    virtual int TckGetSerialNumber(unsigned long* sn) = 0;
    /// The remote id (low 8 bits) into *id (query 0x99/0x0C); 0 on a 19200-baud link. Through the
    /// sensor-identity proxy (bound session); any application thread; blocks up to 1000 ms; 1 when
    /// answered, else 0 with LastError.
    virtual int TckGetRemoteID(unsigned long* id) = 0;
    /// The target's serial number into *sn (query 0x99/0x10). Through the sensor-identity proxy
    /// (bound session); any application thread; blocks up to 1000 ms; 1 when answered, else 0 with
    /// LastError.
    virtual int TckGetTgSN(unsigned long* sn) = 0;
    /// Init(arg); the second argument is ignored.
    virtual std::uint32_t Init(void* arg, unsigned long ignored) = 0;
    /// Opens the link to the tracker and starts the decoder thread: 1 open, 0 failed. The session's
    /// owning thread only.
    virtual int Init(void* arg) = 0;
    /// UDP only: makes the four bytes at ip the server address: 1; 0 on a serial link. No traffic.
    virtual int SetFTPSvrIP(unsigned char* ip) = 0;
    /// Stops the threads, closes the link and releases the proxies and the comm module; sends
    /// nothing. Owning thread.
    virtual int Quit() = 0;
    /// Command 0x9A/0x08: tells the tracker that the host closes. Any application thread once open;
    /// blocks up to 1000 ms; 1 on the answer, else 0 with LastError.
    virtual int Close() = 0;
    /// Creates the firmware-object proxies (the argument is ignored), then asks the serial number
    /// (query 0x99/0x05, up to 1000 ms) to open the tracker event: 1 all made, else 0. Owning
    /// thread, not while others use the session.
    virtual int TckObjectBind(long ignored) = 0;
    /// Pushes a TCKPARAMBLOCK through the proxies: one request per setting, each up to 1000 ms,
    /// retried 3 times (about 4.3 s per silent setting). Owning thread.
    virtual int TckParamSetup(void* block) = 0;
    /// Declared by the interface; the session does nothing and returns 0.
    virtual int SystemReset() = 0;
    /// Command 0x9A/0x0B, the link check. Any application thread once open; blocks up to 1000 ms; 1
    /// on the answer, else 0 with LastError.
    virtual int Ping() = 0;
    /// Acknowledgement delivery of the session's commands (decoder thread, never blocks): signals a
    /// waiting command, 1; 0 when none waits.
    virtual int Pong() = 0;
    /// The tracker's timer value (its counts) into *time (query 0x97/0x01). Through the timer proxy
    /// (bound session); any application thread; blocks up to 1000 ms; 1 when answered, else 0 with
    /// LastError.
    virtual int TckClock(long* time) = 0;
    /// Declared by the interface; the session does nothing and returns 0.
    virtual int TckStatus(void* status) = 0;
    /// Command 0x9A/0x30: enables the tracker's drives. Any application thread once open; blocks up
    /// to 1000 ms; 1 on the answer, else 0 with LastError.
    virtual int TckEnable() = 0;
    /// Command 0x9A/0x31: disables the tracker's drives. Any application thread once open; blocks
    /// up to 1000 ms; 1 on the answer, else 0 with LastError.
    virtual int TckDisable() = 0;
    /// The tracker's operating mode into *mode (query 0x96/0x01). Through the tracker-mode proxy
    /// (bound session); any application thread; blocks up to 1000 ms; 1 when answered, else 0 with
    /// LastError.
    virtual int TckOpmode(TRACKEROPMODE* mode) = 0;
    /// Selects the index search mode (set 0x96/0x02 with 5). Through the tracker-mode proxy (bound
    /// session); any application thread; blocks up to 1000 ms; 1 when answered, else 0 with
    /// LastError.
    virtual int TckIdxSearch() = 0;
    /// Selects the idle mode (set 0x96/0x02 with 0). Through the tracker-mode proxy (bound
    /// session); any application thread; blocks up to 1000 ms; 1 when answered, else 0 with
    /// LastError.
    virtual int TckIdle() = 0;
    /// Selects the servo mode (set 0x96/0x02 with 1). Through the tracker-mode proxy (bound
    /// session); any application thread; blocks up to 1000 ms; 1 when answered, else 0 with
    /// LastError.
    virtual int TckServo() = 0;
    /// Selects the track mode (set 0x96/0x02 with 2). Through the tracker-mode proxy (bound
    /// session); any application thread; blocks up to 1000 ms; 1 when answered, else 0 with
    /// LastError.
    virtual int TckTrack() = 0;
    /// Command 0x9A/0xB8 with `value` (the firmware's camera-tracking setting). Any application
    /// thread once open; blocks up to 1000 ms; 1 on the answer, else 0 with LastError.
    virtual int TckCamTrack(int value) = 0;
    /// Selects the track tune mode (set 0x96/0x02 with 4). Through the tracker-mode proxy (bound
    /// session); any application thread; blocks up to 1000 ms; 1 when answered, else 0 with
    /// LastError.
    virtual int TckTrackTune() = 0;
    /// Selects the preload mode (set 0x96/0x02 with 10). Through the tracker-mode proxy (bound
    /// session); any application thread; blocks up to 1000 ms; 1 when answered, else 0 with
    /// LastError.
    virtual int TckPreload() = 0;
    /// Selects the target search mode (set 0x96/0x02 with 7); 0 on a 19200-baud link. Through the
    /// tracker-mode proxy (bound session); any application thread; blocks up to 1000 ms; 1 when
    /// answered, else 0 with LastError.
    virtual int TckTgtSearch() = 0;
    /// Selects the ADM search mode (set 0x96/0x02 with 8); 0 on a 19200-baud link. Through the
    /// tracker-mode proxy (bound session); any application thread; blocks up to 1000 ms; 1 when
    /// answered, else 0 with LastError.
    virtual int TckADMSearch() = 0;
    /// The ADM distance in millimetres into *distance (query 0x94/0x01, raw x factor). Through the
    /// ADM proxy (bound session); any application thread; blocks up to 1000 ms; 1 when answered,
    /// else 0 with LastError.
    virtual int TckAbsLaser(float* distance) = 0;
    /// Resets the ADM (command 0x94/0x08). Through the ADM proxy (bound session); any application
    /// thread; blocks up to 1000 ms; 1 when answered, else 0 with LastError.
    virtual int TckResetLaser() = 0;
    /// The laser intensity (x + z) / 2 of the base photo-sensor's reading into *intensity (query
    /// 0x91/0x01). Through the base photo-sensor proxy (bound session); any application thread;
    /// blocks up to 1000 ms; 1 when answered, else 0 with LastError.
    virtual int TckAbsLaserIntensity(float* intensity) = 0;
    /// The four encoder angles in degrees into pos->x, y, z, w (query 0x95/0x02 to encoders 0-3 in
    /// turn, up to 1000 ms each); stops at the first failure.
    virtual int TckCurPosition(F_VECTOR4* pos) = 0;
    /// Command 0x9A/0x16: moves to the home position. Any application thread once open; blocks up
    /// to 1000 ms; 1 on the answer, else 0 with LastError.
    virtual int TckGoHome() = 0;
    /// Declared by the interface; the session does nothing and returns 0.
    virtual int TckServoTgpoint(F_VECTOR4* point) = 0;
    /// Command 0x9A/0x18 with the four floats (the firmware's angle units, unchanged): moves to
    /// them. Any application thread once open; blocks up to 1000 ms; 1 on the answer, else 0 with
    /// LastError.
    virtual int TckServoMoveTo(F_VECTOR4 const& angles) = 0;
    /// Command 0x9A/0x19 with the four floats (the firmware's angle units, unchanged): moves by
    /// them. Any application thread once open; blocks up to 1000 ms; 1 on the answer, else 0 with
    /// LastError.
    virtual int TckServoMoveBy(F_VECTOR4 const& angles) = 0;
    /// Declared by the interface; the session does nothing and returns 0.
    virtual int TckServoError(F_VECTOR4* error) = 0;
    /// The base photo-sensor's reading (raw x factor per channel) into *reading (query 0x91/0x01).
    /// Through the base photo-sensor proxy (bound session); any application thread; blocks up to
    /// 1000 ms; 1 when answered, else 0 with LastError.
    virtual int TckBaseCurPhoto(F_VECTOR4* reading) = 0;
    /// The base photo-sensor's set point into *setpt (query 0x91/0x05). Through the base
    /// photo-sensor proxy (bound session); any application thread; blocks up to 1000 ms; 1 when
    /// answered, else 0 with LastError.
    virtual int TckBasePhotoSetpt(F_VECTOR2* setpt) = 0;
    /// Sets the base photo-sensor's set point (set 0x91/0x06). Through the base photo-sensor proxy
    /// (bound session); any application thread; blocks up to 1000 ms; 1 when answered, else 0 with
    /// LastError.
    virtual int TckBaseChgPhotoSetpt(F_VECTOR2 const& setpt) = 0;
    /// Declared by the interface; the session does nothing and returns 0.
    virtual int TckBaseCurPhotoStatus(void* status) = 0;
    /// Sets the base photo-sensor's set point to *setpt (set 0x91/0x06). Through the base
    /// photo-sensor proxy (bound session); any application thread; blocks up to 1000 ms; 1 when
    /// answered, else 0 with LastError.
    virtual int SetTckBasePhotoSetPt(F_VECTOR2* setpt) = 0;
    /// The target photo-sensor's reading (raw x factor per channel) into *reading (query 0x91/0x01,
    /// index 1). Through the target photo-sensor proxy (bound session); any application thread;
    /// blocks up to 1000 ms; 1 when answered, else 0 with LastError.
    virtual int TckTgCurPhoto(F_VECTOR4* reading) = 0;
    /// The target photo-sensor's set point into *setpt (query 0x91/0x05, index 1). Through the
    /// target photo-sensor proxy (bound session); any application thread; blocks up to 1000 ms; 1
    /// when answered, else 0 with LastError.
    virtual int TckTgPhotoSetpt(F_VECTOR2* setpt) = 0;
    /// Sets the target photo-sensor's set point (set 0x91/0x06, index 1). Through the target
    /// photo-sensor proxy (bound session); any application thread; blocks up to 1000 ms; 1 when
    /// answered, else 0 with LastError.
    virtual int TckTgChgPhotoSetpt(F_VECTOR2 const& setpt) = 0;
    /// Declared by the interface; the session does nothing and returns 0.
    virtual int TckTgCurPhotoStatus(void* status) = 0;
    /// Sets the target photo-sensor's set point to *setpt (set 0x91/0x06, index 1). Through the
    /// target photo-sensor proxy (bound session); any application thread; blocks up to 1000 ms; 1
    /// when answered, else 0 with LastError.
    virtual int SetTckTgPhotoSetPt(F_VECTOR2* setpt) = 0;
    /// The base tilt (raw x factor per axis) into *tilt (query 0x93/0x01, tilt sensor 0). Through
    /// the tilt-sensor proxy (bound session); any application thread; blocks up to 1000 ms; 1 when
    /// answered, else 0 with LastError.
    virtual int TckBaseCurTilt(F_VECTOR2* tilt) = 0;
    /// Declared by the interface; the session does nothing and returns 0.
    virtual int TckBaseCurTiltStatus(void* status) = 0;
    /// The roll detector's roll angle into tilt->x, 0 into tilt->y (query 0x9B/0x01). Through the
    /// roll-detector proxy (bound session); any application thread; blocks up to 1000 ms; 1 when
    /// answered, else 0 with LastError.
    virtual int TckTgCurTilt(F_VECTOR2* tilt) = 0;
    /// Declared by the interface; the session does nothing and returns 0.
    virtual int TckTgCurTiltStatus(void* status) = 0;
    /// Base set point into (x, y), target set point into (z, w): two queries 0x91/0x05, written
    /// only when both answer.
    virtual int TckPhotoSetPt(F_VECTOR4* setpt) = 0;
    /// Base set point := (x, y), then target := (z, w): two set requests 0x91/0x06 (up to 1000 ms
    /// each); 1 only when both are acknowledged.
    virtual int SetTckPhotoSetPt(F_VECTOR4* setpt) = 0;
    /// The base photo-sensor's laser threshold into *threshold (query 0x91/0x07). Through the base
    /// photo-sensor proxy (bound session); any application thread; blocks up to 1000 ms; 1 when
    /// answered, else 0 with LastError.
    virtual int TckBaseLaserThreshold(float* threshold) = 0;
    /// Sets the base photo-sensor's laser threshold (set 0x91/0x08). Through the base photo-sensor
    /// proxy (bound session); any application thread; blocks up to 1000 ms; 1 when answered, else 0
    /// with LastError.
    virtual int SetTckBaseLaserThreshold(float threshold) = 0;
    /// The target photo-sensor's laser threshold into *threshold (query 0x91/0x07, index 1).
    /// Through the target photo-sensor proxy (bound session); any application thread; blocks up to
    /// 1000 ms; 1 when answered, else 0 with LastError.
    virtual int TckTgLaserThreshold(float* threshold) = 0;
    /// Sets the target photo-sensor's laser threshold (set 0x91/0x08, index 1). Through the target
    /// photo-sensor proxy (bound session); any application thread; blocks up to 1000 ms; 1 when
    /// answered, else 0 with LastError.
    virtual int SetTckTgLaserThreshold(float threshold) = 0;
    /// Query 0x9A/0x2C: the home position (the firmware's units) into *pos. Any application thread
    /// once open; blocks up to 1000 ms; 1 on the answer, else 0 with LastError.
    virtual int TckHomePos(F_VECTOR4* pos) = 0;
    /// Command 0x9A/0x2D with the four floats of *pos: the home position (the firmware's units).
    /// Any application thread once open; blocks up to 1000 ms; 1 on the answer, else 0 with
    /// LastError.
    virtual int SetTckHomePos(F_VECTOR4* pos) = 0;
    /// Query 0x9A/0x2E: the initial tracking distance (the firmware's unit) into *distance. Any
    /// application thread once open; blocks up to 1000 ms; 1 on the answer, else 0 with LastError.
    virtual int TckInitTrackDistance(float* distance) = 0;
    /// Command 0x9A/0x2F with the initial tracking distance (the firmware's unit). Any application
    /// thread once open; blocks up to 1000 ms; 1 on the answer, else 0 with LastError.
    virtual int SetTckInitTrackDistance(float distance) = 0;
    /// Query 0x9A/0x34: the tune-up distance (the firmware's unit) into *distance. Any application
    /// thread once open; blocks up to 1000 ms; 1 on the answer, else 0 with LastError.
    virtual int TckTuneUpDistance(float* distance) = 0;
    /// Command 0x9A/0x35 with the tune-up distance (the firmware's unit). Any application thread
    /// once open; blocks up to 1000 ms; 1 on the answer, else 0 with LastError.
    virtual int SetTckTuneUpDistance(float distance) = 0;
    /// Command 0x9A/0x40: pressure (mmHg), temperature (degrees Celsius), humidity (percent);
    /// `unused` is ignored. Waits for the session's outstanding command first, then up to 1000 ms.
    virtual int SetEnvironmentVariables(float pressure, float temperature, float humidity,
                                        float* unused) = 0;
    /// Command 0x9A/0xC1: asks the radio module for its battery and signal (answer 0x9A/194). Any
    /// application thread once open; blocks up to 1000 ms; 1 on the answer, else 0 with LastError.
    virtual int SetGetHalvern_II_Status() = 0;
    /// Command 0x9A/0x42 with `use`: the tracker uses the values set instead of its sensors' (or
    /// not). Waits for the outstanding command first, then up to 1000 ms.
    virtual int UseEnvironmentVariables(bool use) = 0;
    /// *first := (temperature degrees Celsius, pressure mmHg, humidity percent, fourth value),
    /// *second := the three further values and 0, the manual values standing in as
    /// ManualEnvironmentMask says. Query 0x9A/0x41, waiting up to 1000 ms for the environment
    /// report; skipped on a 19200-baud link and when both manual values are set. 1, else 0 with
    /// LastError.
    virtual int GetEnvironmentVariables(F_VECTOR4* first, F_VECTOR4* second) = 0;
    /// Command 0x9A/0xC3: asks the radio module for its logic version (answer 0x9A/196). Any
    /// application thread once open; blocks up to 1000 ms; 1 on the answer, else 0 with LastError.
    virtual int SetGetHalvern_II_LogicVersionNumber() = 0;
    /// Command 0x9A/0xB9 with one word: the low 16 bits of preload.x, then of preload.y. Any
    /// application thread once open; blocks up to 1000 ms; 1 on the answer, else 0 with LastError.
    virtual int SetPreload(I_VECTOR2 preload) = 0;

    SIXDTRACKER(const SIXDTRACKER&) = delete;
    SIXDTRACKER& operator=(const SIXDTRACKER&) = delete;

  protected:
    ///@{
    /// The values the five-float constructor was given: the home position of
    /// the current record and the initial tracking distance an implementation
    /// starts from. (The session keeps its whole state record in its own
    /// state, behind one pointer; the default constructor leaves these at 0.)
    F_VECTOR4 m_constructedHomePos{0.0f, 0.0f, 0.0f, 0.0f};
    float m_fInitTrackDistance = 0.0f;
    ///@}
};

// ================================================================================
/// S_SIXDTRACKER: the session.
// ================================================================================
class QUORIN_EXPORT S_SIXDTRACKER : public SIXDTRACKER {
  public:
    // ---- lifecycle, decoder and dispatch (session/) -----------------------------

    /// The transport kind of a link capture played back through the session's own receive path
    /// (CCaptureLinkModule, quorin/transport.h). \addition
    static constexpr int kCaptureLink = 2;
    /// transportKind 0: serial port (CSdrv32Module); kCaptureLink: a link capture; any other
    /// value: UDP (CUdpdrv32Module). Nothing is opened until Init.
    explicit S_SIXDTRACKER(int transportKind);
    /// A UDP session (transport kind 1); nothing is opened until Init.
    S_SIXDTRACKER();
    /// Runs the whole of Close_ComPort (no thread outlives the session), then
    /// releases what is left.
    ~S_SIXDTRACKER() override;

    /// Object name "RU-DEROVUR", version 5:3 (high:low 32 bits), revision 1.
    void ObjectID(OBJECT_VERSIONINFO* info) override;

    /// Opens the link and starts the decoder thread. UDP: `arg` is the address
    /// record of the UDP driver. Serial: `arg` points to a SerialPortRecord.
    /// Capture link: `arg` points to a CAPTURELINKRECORD (quorin/transport.h);
    /// the capture's received bytes then arrive as a live link's would, and
    /// what the session sends is discarded.
    /// Returns 1 when open, 0 on failure (no thread then runs). On a session that
    /// is already open it returns 0 and changes nothing.
    int Init(void* arg) override;
    /// Init(arg); the second argument is ignored.
    std::uint32_t Init(void* arg, unsigned long ignored) override;
    /// Ends the wait of every command and request other threads are in (see
    /// the threading contract), then stops the decoder thread, the reader and
    /// the writer and closes the link. 1 done (also when there was nothing to
    /// stop), 0 a handle could not be closed.
    int Close_ComPort();
    /// Close_ComPort, closes the tracker event, deletes the proxies and the comm
    /// module, frees the word queue. Sends nothing.
    int Quit() override;
    /// Signals the tracker event if it is open; always 1.
    int SetTrackerEvent(int ignored);
    /// Puts every member into its initial state (called by the constructors).
    void InitData();

    /// The decoder thread: waits for received bytes, cuts frames, dispatches
    /// each one. Exit code 0.
    static std::uint32_t MsgDecode_for_NEW(S_SIXDTRACKER* session);
    /// Dispatches the frame in the word queue (decoder thread, at each end
    /// marker).
    void MsgHandler_for_NEW();

    /// Whether the session has a route for received messages of `cls`/`sub`. Any thread.
    /// \addition
    static bool HasRoute(std::uint8_t cls, std::uint8_t sub);
    /// True when the tracker reports two tilt levels (answer 0x9A/0x96). Any thread, no lock, no
    /// traffic.
    bool IsDualLevel() const;
    /// True when the 6-DoF sensor reports its dynamic mode. Any thread, no lock, no traffic.
    bool IsMrvDynamic() const;

    /// The record that Init takes on a serial session.
    struct SerialPortRecord {
        /// The serial device, e.g. "/dev/ttyUSB0".
        const char* portName;
        /// The line speed, bits per second.
        std::uint32_t baudRate;
        /// Data bits per character (5 to 8).
        std::uint8_t byteSize;
        /// Parity: 0 none, 1 odd, 2 even.
        std::uint8_t parity;
        /// Stop bits: 0 one, 2 two.
        std::uint8_t stopBits;
    };

    /// The library's own tests and benchmarks reach the session's internals
    /// through specialisations of this one friend (nothing else defines it).
    template <class Seam>
    friend struct TestAccess;

    /// True while the session is open (its decoder thread runs). Any thread, no traffic. \addition
    bool IsOpen() const;
    /// The transport kind the session was made with (0 serial, kCaptureLink, else UDP). Any
    /// thread, no traffic. \addition
    int TransportKind() const;
    /// True on a 19200-baud serial link (the environment is then never queried). Any thread, no
    /// traffic. \addition
    bool IsLowSpeedLink() const;
    /// The comm module of the open link (null when closed), e.g. for its link health or capture.
    /// Any thread, no traffic. \addition
    _CComModule* CommModule() const;

    /// The session's state (internal; see the private section).
    struct Impl;

    // ---- commands (commands/) ---------------------------------------------------
    // The tracker's replies carry no request id: a reply that arrives after
    // its command timed out can complete the next command of the same kind,
    // so a value returned right after a time-out may be the previous call's.

    int Ping() override;
    int Close() override;
    int Pong() override;
    /// The same acknowledgement delivery under its other name.
    int ParamReceiptAckldg();

    /// \copydoc SIXDTRACKER::TckEnable
    int TckEnable() override;
    /// \copydoc SIXDTRACKER::TckDisable
    int TckDisable() override;
    /// \copydoc SIXDTRACKER::TckGoHome
    int TckGoHome() override;
    /// \copydoc SIXDTRACKER::TckServoMoveTo
    int TckServoMoveTo(F_VECTOR4 const& angles) override;
    /// \copydoc SIXDTRACKER::TckServoMoveBy
    int TckServoMoveBy(F_VECTOR4 const& angles) override;
    /// Moves the accessory to the four floats (the firmware's units, unchanged). Command 0x9A/0xC8.
    /// Any application thread; takes the command lock; refused (0, nothing sent) while another
    /// session command waits; blocks up to 1000 ms for the acknowledgement; 1 acknowledged, else 0
    /// with LastError.
    int AccessoryServoMoveTo(F_VECTOR4 const& angles);
    /// Moves the accessory by the four floats (the firmware's units, unchanged). Command 0x9A/0xC9.
    /// Any application thread; takes the command lock; refused (0, nothing sent) while another
    /// session command waits; blocks up to 1000 ms for the acknowledgement; 1 acknowledged, else 0
    /// with LastError.
    int AccessoryServoMoveBy(F_VECTOR4 const& angles);
    /// \copydoc SIXDTRACKER::TckCamTrack
    int TckCamTrack(int value) override;
    /// Switches the tracker on (true) or off. Command 0x9A/0xBF with 0 for on, 1 for off. Any
    /// application thread; takes the command lock; refused (0, nothing sent) while another session
    /// command waits; blocks up to 1000 ms for the acknowledgement; 1 acknowledged, else 0 with
    /// LastError.
    int SwitchOnOff(bool on);
    /// Switches the remote trigger's return on or off. Command 0x9A/0x59 (on) or 0x58 (off). Any
    /// application thread; refused (0, nothing sent) while another session command waits; blocks up
    /// to 1000 ms for the acknowledgement; 1 acknowledged, else 0 with LastError.
    int TckRemoteTriggerReturn(bool on);
    /// Selects the ADM for distances. Command 0x9A/0x5B. Any application thread; refused (0,
    /// nothing sent) while another session command waits; does not wait for the tracker: 1 once
    /// queued, else 0 with LastError.
    int UseADM();
    /// Selects the interferometer for distances. Command 0x9A/0x5A. Any application thread; refused
    /// (0, nothing sent) while another session command waits; does not wait for the tracker: 1 once
    /// queued, else 0 with LastError.
    int UseIFM();
    /// Starts the target index search; the accessory state becomes unknown until identified again.
    /// Command 0x9A/0x74. Any application thread; while another session command waits it ends that
    /// wait instead (non-zero) and sends nothing; blocks up to 1000 ms for the acknowledgement; 1
    /// acknowledged, else 0 with LastError.
    int TgIdxSearch();

    /// \copydoc SIXDTRACKER::SetTckHomePos
    int SetTckHomePos(F_VECTOR4* pos) override;
    /// \copydoc SIXDTRACKER::TckHomePos
    int TckHomePos(F_VECTOR4* pos) override;
    /// \copydoc SIXDTRACKER::SetTckInitTrackDistance
    int SetTckInitTrackDistance(float distance) override;
    /// \copydoc SIXDTRACKER::TckInitTrackDistance
    int TckInitTrackDistance(float* distance) override;
    /// \copydoc SIXDTRACKER::SetTckTuneUpDistance
    int SetTckTuneUpDistance(float distance) override;
    /// \copydoc SIXDTRACKER::TckTuneUpDistance
    int TckTuneUpDistance(float* distance) override;
    /// Sets the search distance (the firmware's unit). Command 0x9A/0x56. Any application thread;
    /// while another session command waits it ends that wait instead (non-zero) and sends nothing;
    /// blocks up to 1000 ms for the acknowledgement; 1 acknowledged, else 0 with LastError.
    int SetTckSearchDistance(float distance);
    /// Sets the search frequency (the firmware's unit). Command 0x9A/0x52. Any application thread;
    /// while another session command waits it stores the value as the held one, ends that wait and
    /// sends nothing; blocks up to 1000 ms for the acknowledgement; 1 acknowledged, else 0 with
    /// LastError.
    int SetTckSearchFrequency(float frequency);
    /// Asks for the search frequency; *frequency := the held value once acknowledged. Command
    /// 0x9A/0x53. Any application thread; refused (0, nothing sent) while another session command
    /// waits; blocks up to 1000 ms for the acknowledgement; 1 acknowledged, else 0 with LastError.
    int TckSearchFrequency(float* frequency);
    /// Sets the search multiplier. Command 0x9A/0x54. Any application thread; while another session
    /// command waits it stores the value as the held one, ends that wait and sends nothing; blocks
    /// up to 1000 ms for the acknowledgement; 1 acknowledged, else 0 with LastError.
    int SetTckSearchMultiplier(float multiplier);
    ///@{
    /// Sends the search frequency for TckTgtSearch(frequency, multiplier), never pre-empting (retry
    /// when refused). Command 0x9A/0x52. Any application thread; refused (0, nothing sent) while
    /// another session command waits; blocks up to 1000 ms for the acknowledgement; 1 acknowledged,
    /// else 0 with LastError.
    int SendTckSearchFrequency(float frequency);
    /// Sends the search multiplier for TckTgtSearch(frequency, multiplier), never pre-empting.
    /// Command 0x9A/0x54. Any application thread; refused (0, nothing sent) while another session
    /// command waits; blocks up to 1000 ms for the acknowledgement; 1 acknowledged, else 0 with
    /// LastError.
    int SendTckSearchMultiplier(float multiplier);
    /// Asks for the search multiplier; *multiplier := the held value once acknowledged. Command
    /// 0x9A/0x55. Any application thread; refused (0, nothing sent) while another session command
    /// waits; blocks up to 1000 ms for the acknowledgement; 1 acknowledged, else 0 with LastError.
    int TckSearchMultiplier(float* multiplier);
    /// Sets the two camera search distances (the firmware's units). Command 0x9A/0xBD. Any
    /// application thread; takes the command lock; refused (0, nothing sent) while another session
    /// command waits; blocks up to 1000 ms for the acknowledgement; 1 acknowledged, else 0 with
    /// LastError.
    int SetCameraSearchDist(float first, float second);
    /// \copydoc SIXDTRACKER::SetEnvironmentVariables
    int SetEnvironmentVariables(float pressure, float temperature, float humidity,
                                float* unused) override;
    /// \copydoc SIXDTRACKER::GetEnvironmentVariables
    int GetEnvironmentVariables(F_VECTOR4* first, F_VECTOR4* second) override;
    /// \copydoc SIXDTRACKER::UseEnvironmentVariables
    int UseEnvironmentVariables(bool use) override;
    /// Sends the four HD values unchanged. Command 0x9A/0xB7. Any application thread; refused (0,
    /// nothing sent) while another session command waits; does not wait for the tracker: 1 once
    /// queued, else 0 with LastError.
    int SetHD(HDPARAMS params);
    /// Sends `value` and the two tach floats unchanged. Command 0x9A/0xB0. Any application thread;
    /// refused (0, nothing sent) while another session command waits; does not wait for the
    /// tracker: 1 once queued, else 0 with LastError.
    int SetTach(int value, F_VECTOR2 tach);
    /// Sets the three gain parameters (the firmware's values): message 0x91/0x0A, waiting up to
    /// 1000 ms for the gain answer. Any application thread; refused while another session command
    /// waits; true when answered.
    bool SetGainParams(F_VECTOR3 params);
    /// Asks for the gain parameters (message 0x91/0x0B); `params` := the held values once the gain
    /// answer came (up to 1000 ms). Any application thread; refused while another command waits;
    /// true when answered.
    bool GetGainParams(F_VECTOR3& params);
    /// Sets the accessory's KF timer to `value`. Command 0x9F/0x04. Any application thread; while
    /// another session command waits it ends that wait instead (non-zero) and sends nothing; blocks
    /// up to 1000 ms for the acknowledgement; 1 acknowledged, else 0 with LastError.
    int SetKFTimer(unsigned long value);
    /// Sends the IP shift `value`. Command 0x9A/0x7B. Any application thread; refused (0, nothing
    /// sent) while another session command waits; does not wait for the tracker: 1 once queued,
    /// else 0 with LastError.
    int SetIPShift(unsigned long value);
    /// \copydoc SIXDTRACKER::SetPreload
    int SetPreload(I_VECTOR2 preload) override;
    /// Sets the encoder mode. Command 0x9A/0xB1 (one word, each byte the mode's low byte). Any
    /// application thread; refused (0, nothing sent) while another session command waits; does not
    /// wait for the tracker: 1 once queued, else 0 with LastError.
    int SetEncoderMode(ENCODER_MODE mode);
    /// Sets the optical switch mode and its value. Command 0x9A/0xC0. Any application thread;
    /// refused (0, nothing sent) while another session command waits; blocks up to 1000 ms for the
    /// acknowledgement; 1 acknowledged, else 0 with LastError.
    int OpticalSwitchMode(OPTICAL_SWITCH_MODE mode, unsigned long value);
    /// Starts optical reference map `which` (1, 2: the map under assembly starts again). Command
    /// 0xA1/`which`. Any application thread; takes the command lock; while another session command
    /// waits it ends that wait instead (non-zero) and sends nothing; blocks up to 1000 ms for the
    /// acknowledgement; 1 acknowledged, else 0 with LastError.
    int StartReferenceMap(unsigned char which);
    /// Sets the diagnostic mode. Command 0x9A/0xB4 (one word, each byte the value's low byte). Any
    /// application thread; takes the command lock; refused (0, nothing sent) while another session
    /// command waits; does not wait for the tracker: 1 once queued, else 0 with LastError.
    int SetDiagnostic(int value);
    /// Switches the diagnosis data (0x9A/179) on with `value`. Command 0x9A/0x7C. Any application
    /// thread; while another session command waits it ends that wait instead (non-zero) and sends
    /// nothing; blocks up to 1000 ms for the acknowledgement; 1 acknowledged, else 0 with
    /// LastError.
    int SetDiagnoseOn(int value);
    /// Switches the diagnosis data off. Command 0x9A/0x7D. Any application thread; while another
    /// session command waits it ends that wait instead (non-zero) and sends nothing; blocks up to
    /// 1000 ms for the acknowledgement; 1 acknowledged, else 0 with LastError.
    int SetDiagnoseOff();
    /// Sets the tracker's UART setting `value`. Command 0x9A/0xB5. Any application thread; refused
    /// (0, nothing sent) while another session command waits; does not wait for the tracker: 1 once
    /// queued, else 0 with LastError.
    int SetUart(int value);
    /// Makes this host the tracker's master. Command 0x9A/0x69. Any application thread; while
    /// another session command waits it ends that wait instead (non-zero) and sends nothing; blocks
    /// up to 1000 ms for the acknowledgement; 1 acknowledged, else 0 with LastError.
    int SetMaster();
    /// Sets the session's ADM flag. Any thread, no traffic.
    void SetADMFlag();
    /// \copydoc SIXDTRACKER::SetFTPSvrIP
    int SetFTPSvrIP(unsigned char* ip) override;
    /// UDP only: re-opens the socket with local port 0 (pauses 200 ms): 1; 0 on a serial or closed
    /// session (LastError). Owning thread.
    int SetUdpSelfPortToZero();
    ///@}
    /// The manual-environment mask that Init and SetEnvironmentVariables set (bit 0: report the
    /// manual pressure, bit 1: the manual temperature). Any thread, no traffic. \addition
    std::uint8_t ManualEnvironmentMask() const;
    /// The temperature SetEnvironmentVariables gave (degrees Celsius), reported in place of the
    /// measured one while mask bit 1 is set. Any thread, no traffic. \addition
    float ManualTemperature() const;
    /// The pressure SetEnvironmentVariables gave (mmHg), reported in place of the measured one
    /// while mask bit 0 is set. Any thread, no traffic. \addition
    float ManualPressure() const;

    /// Asks the tracker to identify the attached accessory; the state is unknown until the answer
    /// 0x9A/0x73 arrives. Command 0x9A/0x73. Any application thread; while another session command
    /// waits it ends that wait instead (non-zero) and sends nothing; blocks up to 1000 ms for the
    /// acknowledgement; 1 acknowledged, else 0 with LastError.
    int DetectAccessory();
    /// Starts the radio loop-back test. Command 0x9A/0x76. Any application thread; while another
    /// session command waits it ends that wait instead (non-zero) and sends nothing; blocks up to
    /// 1000 ms for the acknowledgement; 1 acknowledged, else 0 with LastError.
    int GetWirelessLoopBack();
    /// Stops the radio loop-back test. Command 0x9A/0x77. Any application thread; while another
    /// session command waits it ends that wait instead (non-zero) and sends nothing; blocks up to
    /// 1000 ms for the acknowledgement; 1 acknowledged, else 0 with LastError.
    int StopWirelessLoopBack();
    /// Starts the radio link. Command 0x9A/0x65. Any application thread; while another session
    /// command waits it ends that wait instead (non-zero) and sends nothing; blocks up to 1000 ms
    /// for the acknowledgement; 1 acknowledged, else 0 with LastError.
    int StartWireless();
    /// Sends `count` bytes of `data` through the radio (one radio frame at most; more: 0,
    /// ERR_BAD_ARGUMENT). Command 0x9A/0xA7. Any application thread; takes the command lock; while
    /// another session command waits it ends that wait instead (non-zero) and sends nothing; blocks
    /// up to 1000 ms for the acknowledgement; 1 acknowledged, else 0 with LastError.
    int XbeeComm(char* data, unsigned long count);
    /// \copydoc SIXDTRACKER::SetGetHalvern_II_Status
    int SetGetHalvern_II_Status() override;
    /// \copydoc SIXDTRACKER::SetGetHalvern_II_LogicVersionNumber
    int SetGetHalvern_II_LogicVersionNumber() override;
    /// Sets the probe's LEDs to `value`. Command 0x9F/0x01. Any application thread; takes the
    /// command lock; while another session command waits it ends that wait instead (non-zero) and
    /// sends nothing; blocks up to 100 ms for the acknowledgement; 1 acknowledged, else 0 with
    /// LastError.
    int ProbeLedCmd(unsigned long value);
    /// Triggers the probe. Command 0x9F/0x04. Any application thread; while another session command
    /// waits it ends that wait instead (non-zero) and sends nothing; blocks up to 100 ms for the
    /// acknowledgement; 1 acknowledged, else 0 with LastError.
    int ProbeTrigger();
    /// Makes the probe beep for data collected. Command 0x9F/0x0E. Any application thread; takes
    /// the command lock; while another session command waits it ends that wait instead (non-zero)
    /// and sends nothing; blocks up to 1000 ms for the acknowledgement; 1 acknowledged, else 0 with
    /// LastError.
    int ProbeDataCollectDoneBeepCmd();
    /// Lights the LED of probe tip `tip`. Command 0x9F/0x0D. Any application thread; takes the
    /// command lock; while another session command waits it ends that wait instead (non-zero) and
    /// sends nothing; blocks up to 1000 ms for the acknowledgement; 1 acknowledged, else 0 with
    /// LastError.
    int WPTipSelectLedCmd(int tip);
    /// Tells the scanner the host is ready. Command 0x9F/0x09. Any application thread; takes the
    /// command lock; while another session command waits it ends that wait instead (non-zero) and
    /// sends nothing; blocks up to 1000 ms for the acknowledgement; 1 acknowledged, else 0 with
    /// LastError.
    int WPScanReady();
    /// Starts the probe's diagnosis data. Command 0x9F/0x0C. Any application thread; while another
    /// session command waits it ends that wait instead (non-zero) and sends nothing; blocks up to
    /// 1000 ms for the acknowledgement; 1 acknowledged, else 0 with LastError.
    int WP5StartDiagnosisData();
    /// Stops the probe's diagnosis data. Command 0x9F/0x0B. Any application thread; while another
    /// session command waits it ends that wait instead (non-zero) and sends nothing; blocks up to
    /// 1000 ms for the acknowledgement; 1 acknowledged, else 0 with LastError.
    int WP5StopDiagnosisData();
    /// Starts the scanner's scanning. Command 0x9F/0x0A. Any application thread; takes the command
    /// lock; while another session command waits it ends that wait instead (non-zero) and sends
    /// nothing; blocks up to 1000 ms for the acknowledgement; 1 acknowledged, else 0 with
    /// LastError.
    int StartScan();
    /// Stops the scanner's scanning. Command 0x9F/0x0B. Any application thread; takes the command
    /// lock; while another session command waits it ends that wait instead (non-zero) and sends
    /// nothing; blocks up to 1000 ms for the acknowledgement; 1 acknowledged, else 0 with
    /// LastError.
    int StopScan();
    /// Sets the sight LED high (2) or low (1). Command 0x9A/0xD3. Any application thread; takes the
    /// command lock; refused (0, nothing sent) while another session command waits; blocks up to
    /// 1000 ms for the acknowledgement; 1 acknowledged, else 0 with LastError.
    int TckSetoSightLED_HIGH(bool high);
    /// Switches the video with `value`. Command 0x9A/0xBB. Any application thread; takes the
    /// command lock; refused (0, nothing sent) while another session command waits; blocks up to
    /// 1000 ms for the acknowledgement; 1 acknowledged, else 0 with LastError.
    int SetVideoOnOff(int value);
    /// Starts (non-zero) or stops the TTL trigger, then pauses 1 ms. Command 0x9A/0x8E or 0x8F. Any
    /// application thread; takes the command lock; while another session command waits it ends that
    /// wait instead (non-zero) and sends nothing; blocks up to 1000 ms for the acknowledgement; 1
    /// acknowledged, else 0 with LastError.
    int StartTTLTrigger(int value);
    /// Asks for the TTL mode; after the answer and a 50 ms pause returns the TTL mode (1 on, 0
    /// off). Command 0x9A/0x8D. Any application thread; takes the command lock; while another
    /// session command waits it ends that wait instead (non-zero) and sends nothing; blocks up to
    /// 1000 ms for the acknowledgement; 1 acknowledged, else 0 with LastError.
    int IsTTLMode();
    /// Starts the tracker's real-time data messages. Command 0x9A/0x37 (object index 1). Any
    /// application thread; refused (0, nothing sent) while another session command waits; blocks up
    /// to 1000 ms for the acknowledgement; 1 acknowledged, else 0 with LastError.
    int StartRTDataTransmission();
    /// Stops the tracker's real-time data messages. Command 0x9A/0x38. Any application thread;
    /// refused (0, nothing sent) while another session command waits; blocks up to 1000 ms for the
    /// acknowledgement; 1 acknowledged, else 0 with LastError.
    int StopRTDataTransmission();
    /// Sets the scanner's head LED (the remembered state changes once sent). Command 0x9F/0x10. Any
    /// application thread; takes the command lock; refused (0, nothing sent) while another session
    /// command waits; does not wait for the tracker: 1 once queued, else 0 with LastError.
    int setZS5HeadLED(PROBEHEADLED led);
    /// Sets the scanner's laser (the remembered state changes once sent). Command 0x9F/0x0F. Any
    /// application thread; takes the command lock; refused (0, nothing sent) while another session
    /// command waits; does not wait for the tracker: 1 once queued, else 0 with LastError.
    int setZS5Laser(ZS5_LASER laser);
    /// Sets the scanner's RGB LED (the remembered state changes once sent). Command 0x9F/0x0E. Any
    /// application thread; takes the command lock; refused (0, nothing sent) while another session
    /// command waits; does not wait for the tracker: 1 once queued, else 0 with LastError.
    int setZS5RGBLed(RGBLEDSTATUS led);
    /// Sets the scanner's sound (the value with bit 3 set). Command 0x9F/0x0F. Any application
    /// thread; takes the command lock; refused (0, nothing sent) while another session command
    /// waits; does not wait for the tracker: 1 once queued, else 0 with LastError.
    int setZS5Sound(ZS5_SPEAKER sound);

    /// Builds the TTL-trigger stop (0x9A/0x8F) and hands it to the transport:
    /// no command lock, no busy flag, no wait. The one send allowed on the
    /// decoder thread (the external-sync decoder). 1 when queued. \addition
    int SendTTLTriggerStopFrameOnly();

    /// Asks for the target serial number; *sn := the value held from the last answer 0x9A/0x6B (so
    /// a fresh answer shows on the next call). Command 0x9A/0x6B. Any application thread; refused
    /// (0, nothing sent) while another session command waits; does not wait for the tracker: 1 once
    /// queued, else 0 with LastError.
    int GetTgSerialNum(unsigned long* sn);
    /// Asks for the gimbal id; `id` := the value held from the last answer 0x9A/0x75. Command
    /// 0x9A/0x75. Any application thread; refused (0, nothing sent) while another session command
    /// waits; does not wait for the tracker: 1 once queued, else 0 with LastError.
    int GetGimbalID(int& id);
    /// Asks for the tracker's last error code; `code` := the value held from the last answer
    /// 0x9A/0x79. Command 0x9A/0x79. Any application thread; refused (0, nothing sent) while
    /// another session command waits; does not wait for the tracker: 1 once queued, else 0 with
    /// LastError.
    int GetLastErrorCode(int& code);
    /// Asks whether the tracker has two tilt levels (0x9A/0x96); the answer sets IsDualLevel later.
    /// Any application thread; refused while another command waits; no wait: true once queued.
    bool CheckDualLevelStatus();
    /// *state := the accessory state (0 none yet, 1 to 9 the kinds) once an identification came
    /// after the last accessory command: 1; else 0. Any thread, no traffic.
    int GetAccessoryState(int* state);

    /// \copydoc SIXDTRACKER::SystemReset
    int SystemReset() override;
    /// \copydoc SIXDTRACKER::TckStatus
    int TckStatus(void* status) override;
    /// \copydoc SIXDTRACKER::TckServoTgpoint
    int TckServoTgpoint(F_VECTOR4* point) override;
    /// \copydoc SIXDTRACKER::TckServoError
    int TckServoError(F_VECTOR4* error) override;
    /// \copydoc SIXDTRACKER::TckBaseCurPhotoStatus
    int TckBaseCurPhotoStatus(void* status) override;
    /// \copydoc SIXDTRACKER::TckTgCurPhotoStatus
    int TckTgCurPhotoStatus(void* status) override;
    /// \copydoc SIXDTRACKER::TckBaseCurTiltStatus
    int TckBaseCurTiltStatus(void* status) override;
    /// \copydoc SIXDTRACKER::TckTgCurTiltStatus
    int TckTgCurTiltStatus(void* status) override;
    /// Declared; does nothing and returns 0.
    int TransmitRTData();
    /// Declared; does nothing and returns 0.
    int StoreParametersToDisk(char const* path);
    /// Declared; does nothing and returns 0.
    int RetrieveParametersFromDisk(char const* path);
    /// Declared; does nothing and returns 0.
    virtual int FIFODataMissed();
    /// Declared; does nothing and returns 0.
    virtual int FIFODataMissedIdx();

    // ---- proxy binding and forwarders (proxies/) -------------------------------

    int TckObjectBind(long ignored) override;
    /// Pushes the parameter block through the proxies: blocks up to about 4.3 s
    /// per setting when the tracker does not answer (see the top of this file).
    int TckParamSetup(void* block) override;

    /// \copydoc SIXDTRACKER::TckOpmode
    int TckOpmode(TRACKEROPMODE* mode) override;
    /// \copydoc SIXDTRACKER::TckIdle
    int TckIdle() override;
    /// \copydoc SIXDTRACKER::TckServo
    int TckServo() override;
    /// \copydoc SIXDTRACKER::TckTrack
    int TckTrack() override;
    /// \copydoc SIXDTRACKER::TckTrackTune
    int TckTrackTune() override;
    /// \copydoc SIXDTRACKER::TckIdxSearch
    int TckIdxSearch() override;
    /// \copydoc SIXDTRACKER::TckPreload
    int TckPreload() override;
    /// \copydoc SIXDTRACKER::TckTgtSearch
    int TckTgtSearch() override;
    /// Sends the search frequency, then the multiplier (each every 50 ms until taken, at most 3 s
    /// plus 1000 ms), then selects the target search mode (1000 ms): up to about 9 s. 0 on a
    /// 19200-baud link.
    int TckTgtSearch(float frequency, float multiplier);
    /// \copydoc SIXDTRACKER::TckADMSearch
    int TckADMSearch() override;
    /// \copydoc SIXDTRACKER::TckResetLaser
    int TckResetLaser() override;

    /// \copydoc SIXDTRACKER::TckGetManufacturersId
    int TckGetManufacturersId(unsigned long* id) override;
    /// \copydoc SIXDTRACKER::TckGetModelNumber
    int TckGetModelNumber(unsigned long* model) override;
    /// Sets the model number (set 0x99/0x07) and the accessory state it selects; 310: state 0, 1,
    /// nothing sent. Through the sensor-identity proxy; up to 1000 ms.
    int TckSetModelNumber(unsigned long model);
    /// \copydoc SIXDTRACKER::TckGetMajorRevision
    int TckGetMajorRevision(unsigned long* rev) override;
    /// \copydoc SIXDTRACKER::TckGetMinorRevision
    int TckGetMinorRevision(unsigned long* rev) override;
    /// \copydoc SIXDTRACKER::TckGetSerialNumber
    int TckGetSerialNumber(unsigned long* sn) override;
    /// \copydoc SIXDTRACKER::TckGetRemoteID
    int TckGetRemoteID(unsigned long* id) override;
    /// \copydoc SIXDTRACKER::TckGetTgSN
    int TckGetTgSN(unsigned long* sn) override;
    /// Sets the remote id (set 0x99/0x0D) through the sensor-identity proxy; up to 1000 ms. 0 on a
    /// 19200-baud link.
    int SetTckRemoteID(unsigned long id);
    /// Reads a control law's four-word block into `block` (query 0x92/0x07): type 1, 2, 3, 4 = laws
    /// 4, 5, 0, 1; up to 1000 ms. True when answered.
    bool ReadbackPID(int type, PIDBLK& block);

    /// \copydoc SIXDTRACKER::TckClock
    int TckClock(long* time) override;
    /// \copydoc SIXDTRACKER::TckAbsLaser
    int TckAbsLaser(float* distance) override;
    /// \copydoc SIXDTRACKER::TckAbsLaserIntensity
    int TckAbsLaserIntensity(float* intensity) override;
    /// \copydoc SIXDTRACKER::TckCurPosition
    int TckCurPosition(F_VECTOR4* pos) override;
    /// \copydoc SIXDTRACKER::TckBaseCurPhoto
    int TckBaseCurPhoto(F_VECTOR4* reading) override;
    /// \copydoc SIXDTRACKER::TckTgCurPhoto
    int TckTgCurPhoto(F_VECTOR4* reading) override;
    /// \copydoc SIXDTRACKER::TckBaseCurTilt
    int TckBaseCurTilt(F_VECTOR2* tilt) override;
    /// \copydoc SIXDTRACKER::TckTgCurTilt
    int TckTgCurTilt(F_VECTOR2* tilt) override;

    /// \copydoc SIXDTRACKER::SetTckBaseLaserThreshold
    int SetTckBaseLaserThreshold(float threshold) override;
    /// \copydoc SIXDTRACKER::SetTckTgLaserThreshold
    int SetTckTgLaserThreshold(float threshold) override;
    /// \copydoc SIXDTRACKER::TckBaseLaserThreshold
    int TckBaseLaserThreshold(float* threshold) override;
    /// \copydoc SIXDTRACKER::TckTgLaserThreshold
    int TckTgLaserThreshold(float* threshold) override;
    /// \copydoc SIXDTRACKER::SetTckBasePhotoSetPt
    int SetTckBasePhotoSetPt(F_VECTOR2* setpt) override;
    /// \copydoc SIXDTRACKER::SetTckTgPhotoSetPt
    int SetTckTgPhotoSetPt(F_VECTOR2* setpt) override;
    /// \copydoc SIXDTRACKER::SetTckPhotoSetPt
    int SetTckPhotoSetPt(F_VECTOR4* setpt) override;
    /// \copydoc SIXDTRACKER::TckBasePhotoSetpt
    int TckBasePhotoSetpt(F_VECTOR2* setpt) override;
    /// \copydoc SIXDTRACKER::TckTgPhotoSetpt
    int TckTgPhotoSetpt(F_VECTOR2* setpt) override;
    /// \copydoc SIXDTRACKER::TckPhotoSetPt
    int TckPhotoSetPt(F_VECTOR4* setpt) override;
    /// \copydoc SIXDTRACKER::TckBaseChgPhotoSetpt
    int TckBaseChgPhotoSetpt(F_VECTOR2 const& setpt) override;
    /// \copydoc SIXDTRACKER::TckTgChgPhotoSetpt
    int TckTgChgPhotoSetpt(F_VECTOR2 const& setpt) override;

    /// The recording task manager proxy (quorin/proxies.h) once TckObjectBind
    /// has made it, for tools that retrieve recordings; null before and after
    /// Quit. Its operations follow its own threading contract. \addition
    S_SIMMGRLEVEL0* RecordingTaskManager() const;
    /// A firmware-object proxy the binding made (quorin/proxies.h), for
    /// applications that use the objects directly: P is S_ABSLASER,
    /// S_ENCODER (index 0-3), S_PHOTOSENSOR (0-1), S_TILTSENSOR (0-1),
    /// S_ROLLDETECTOR, S_SENSORID, S_TCKMODE, S_TIMER, S_ENVIRON_SENSOR (0-1),
    /// S_PID (0-15), S_BEEP_MANAGER, S_LED_MANAGER or S_SIMMGRLEVEL0. Null
    /// before TckObjectBind, after Quit and for an index out of range. \addition
    template <class P>
    P* BoundProxy(int index = 0) const;

    // ---- read-out points and streams (streams/) --------------------------------

    /// Takes the oldest queued real-time record into `record` without waiting: 1 with a record, 0
    /// when none is queued. Any application thread; no traffic.
    int RetrieveRTData(TCKESSENTIALDATA* record);
    /// Additions of this library, for waiting without polling:
    /// WaitRTData takes the oldest queued record as RetrieveRTData does, waiting
    /// up to `timeoutMs` for one (0: just look; 0xFFFFFFFF: no limit). 1 with a
    /// record as soon as one is queued; 0 at the time-out (ERR_TIMEOUT), or when
    /// the session is not open or closes while it waits and no record is left
    /// (ERR_NOT_OPEN). Records queued before a close are still handed out. \addition
    int WaitRTData(TCKESSENTIALDATA* record, unsigned long timeoutMs);
    ///@{
    /// A descriptor for poll, epoll or select: readable exactly while records
    /// wait for RetrieveRTData / WaitRTData (and not readable once the last is
    /// taken). The session owns it (never read from or close it); it stays
    /// valid until the session is destroyed. -1 (with the reason) when none
    /// could be made. \addition
    int RTDataDescriptor();
    /// RetrieveRTData with the record's arrival stamp (RTDATASTAMP: when its bytes reached this
    /// host, on the wall and the monotonic clock), taken from the same queue slot as the record so
    /// the two always belong together. 1 with a record, 0 when none is queued; `stamp` is written
    /// only when a record is returned (a null `stamp` is refused, ERR_BAD_ARGUMENT). Any
    /// application thread; no traffic, no wait. \addition
    int RetrieveRTDataStamped(TCKESSENTIALDATA* record, RTDATASTAMP* stamp);
    /// WaitRTData with the record's arrival stamp, as RetrieveRTDataStamped pairs them: waits up
    /// to `timeoutMs` (0: just look; 0xFFFFFFFF: no limit) for a record; 1 with one, 0 at the
    /// time-out (ERR_TIMEOUT) or when the session closes with none left (ERR_NOT_OPEN). Any
    /// application thread; no traffic. \addition
    int WaitRTDataStamped(TCKESSENTIALDATA* record, RTDATASTAMP* stamp, unsigned long timeoutMs);
    /// Copies the diagnosis snapshot (message 0x9A/179) into *record: 1; 0 for a null pointer or
    /// when the session lock is busy (poll again). Any application thread, no traffic.
    int RetrieveRTDiagnosisData(TCKDIAGNOSISDATA* record);
    /// Delivers the latched record (message 0x9A/96) once: 1 with a new one, 0 when nothing new
    /// (callerField keeps the caller's value). Any application thread, no traffic.
    int getLatchedData(LATCHEDDATA* record);
    ///@}
    /// The same into a caller's own record of the latched layout: a 32-bit
    /// field of the caller's, an unsigned 32-bit value, seven floats and a
    /// status byte, at offsets 0, 4, 8 and 36 (40 bytes with the padding). \addition
    template <class T, std::enable_if_t<kLatchedLayout<T>, int> = 0>
    int getLatchedData(T* record) {
        if (record == nullptr) return 0;
        LATCHEDDATA d;
        std::memcpy(&d, record, sizeof d);
        const int r = getLatchedData(&d);
        if (r == 1) std::memcpy(record, &d, sizeof d);
        return r;
    }
    /// True while the attached accessory's data messages arrive. Any thread; no traffic.
    bool IsAccessoryDataReceiving() const;
    /// Takes the last optical reference map data the tracker sent into `info`: 1 when there was
    /// one, 0 otherwise. No traffic.
    int RetrieveOpticalRefMapData(ADM_RAWINFO& info);
    /// Takes the last answer to the optical reference map query into `reply`: 1 when there was one,
    /// 0 otherwise. No traffic.
    int RetrieveOpticalRefMapQuery(I_VECTOR2& reply);
    /// True once an answer to the optical reference map query has arrived. No traffic.
    bool getORQueryStatus();
    /// True when the tracker has reported the MRV unit present. No traffic.
    bool isMRVPresent();
    /// True when the tracker has reported the MRV unit as the new kind. No traffic.
    bool isMRVNew();
    /// Keeps `record` as the scanner's record before compensation: true. No traffic.
    bool setZSCAN5BeforeCompData(TCKESSENTIALDATA record);
    /// Gives the scanner's record before compensation kept last: 1. No traffic.
    int getZSCAN5BeforeCompData(TCKESSENTIALDATA& record);

    /// Fills the session's CRC-16/XMODEM table (InitData calls it). No traffic.
    void init_crc_table();
    /// The CRC-16/XMODEM of `length` bytes at `data` (0 for a length of 0 or less) with the
    /// session's table, as the data messages carry it. Any thread.
    unsigned short get_crc(unsigned char* data, int length);
    /// Records the real-time record queue has dropped since the session was
    /// made: at its bound of 100,000 records the oldest gives way to the newest. Any thread,
    /// no traffic. \addition
    unsigned long long GetRTDataDropCount() const;
    /// Essential-data messages rejected for their checksum.
    long GetCrcErrNum();
    /// Layout disagreements (an addition of this library, streams/routes.cpp),
    /// since the session was made: the essential-data frames (layout A: 16
    /// words, 18 with dual level) and hand-probe data and sync frames (28 or
    /// 30, 35 or 37 words) of exactly the single-level length while the
    /// dual-level flag (IsDualLevel) was set, or of exactly the dual-level
    /// length while it was clear. Such a frame is read by its own length, not
    /// lost; a count that keeps growing says the flag no longer matches the
    /// tracker (CheckDualLevelStatus asks again). Any thread, no lock, no traffic. \addition
    unsigned long long GetLayoutDisagreementCount() const;
    /// An addition of this library: what the heartbeats of the records queued
    /// since the session was made say about the link (streams/heartbeats.h):
    /// records seen again (duplicated datagrams), records that came after a
    /// later one (reordered, or the controller's count beginning again) and
    /// heartbeats skipped and not seen (lost; exact once the stream has
    /// ended). Counting only: every record is delivered as it came. 1; 0 for a
    /// null pointer. Any thread. \addition
    int GetHeartbeatCounts(HEARTBEATCOUNTS* counts) const;

    /// Wireless pass-through.
    /// The radio decoder over the frame being dispatched: acts only when called
    /// on this session's decoder thread (no other thread may touch the frame).
    void RetrieveXBee();
    /// Collects the queued radio text into `text`, which must hold
    /// kWirelessTextBytes bytes (see the sized variant for other buffers).
    int RetriveXbeeBuffer(char* text, int& timeStamp);
    /// RetriveXbeeBuffer for a caller's buffer of `capacity` bytes: when the
    /// queued packets and the terminating zero do not all fit, nothing is
    /// removed and the result is 0. Never writes past text[capacity - 1]. \addition
    int RetriveXbeeBuffer(char* text, int& timeStamp, std::size_t capacity);
    /// The wireless receive buffer keeps at most this many packets and at most
    /// kWirelessTextBytes - 1 bytes; beyond either the oldest packet is dropped
    /// (counted by GetWirelessDropCount). \addition
    static constexpr std::size_t kMaxRadioPackets = 1024;
    /// The size of the buffer the two-argument RetriveXbeeBuffer writes to:
    /// its callers must pass at least this many bytes (the text and its
    /// terminating zero never take more). \addition
    static constexpr std::size_t kWirelessTextBytes = 4096;
    ///@{
    /// Radio packets dropped from the full receive buffer since the session
    /// was made. Any thread, no traffic. \addition
    unsigned long long GetWirelessDropCount() const;
    /// An addition of this library, for waiting without polling: a descriptor
    /// for poll, epoll or select, readable exactly while RetriveXbeeBuffer has
    /// text to collect (the newest queued packet ends with a carriage return),
    /// and not readable once it is collected. The session owns it (never read
    /// from or close it); it stays valid until the session is destroyed. -1
    /// (with the reason) when none could be made. Any thread; no traffic. \addition
    int RadioDescriptor();
    /// The radio module's battery value (message 0x9A/194, the firmware's unit) into `battery`.
    /// Only tries the session lock: unchanged when it is busy; always 1. Any thread, no traffic.
    int RetriveHVIIBatteryStatus(unsigned short& battery);
    /// The radio link's signal strength (message 0x9A/194, the firmware's unit) into `signal`.
    /// Only tries the session lock: unchanged when it is busy; always 1. Any thread, no traffic.
    int RetriveHVIISignalStrength(unsigned short& signal);
    /// The radio module's logic version (12 bytes of message 0x9A/196) into `version`.
    /// Only tries the session lock: unchanged when it is busy; always 1. Any thread, no traffic.
    int RetriveHVIILogicVersionNumber(unsigned char* version);
    ///@}
    /// The same into 12 plain chars.
    int RetriveHVIILogicVersionNumber(char* version);

    // ---- logs and monitoring (diagnostics/) -------------------------------------

    /// Starts (true) or stops the tab-separated data log files in the working directory;
    /// signalPeriodMs: the least time between two signal rows, ms. Logging is on only when every
    /// file was made (else LastError: ERR_BAD_ARGUMENT). Owning thread.
    void startDataLog(bool start, unsigned long signalPeriodMs);
    /// True while data logging is on. Any thread.
    bool getDataLogFlag();
    /// Writes one row of type 1, 2 or 3 with `record` to the open data file (other types: nothing).
    /// Any thread, under the session lock.
    void LogData(int type, TCKESSENTIALDATA record, bool isTTL);
    /// Switches the feed to the monitoring segment on or off. With true it is on, but the result is
    /// false (LastError: ERR_LINK with the reason, or ERR_OUT_OF_MEMORY) while the feed reaches no
    /// segment of the user's own.
    bool setDataForMonitoring(bool on);
    /// True while the monitoring feed is on. Any thread.
    bool getDataForMonitoring();
    /// interval: a record is fed when its heartbeat is at least `interval` (a
    /// count of heartbeats, truncated) above the last one fed; 0 feeds every one.
    bool setDataDumpFreq(float interval);

  private:
    /// RetrieveRTData and RetrieveRTDataStamped: `stamp` may be null.
    int TakeRTRecord(TCKESSENTIALDATA* record, RTDATASTAMP* stamp);
    int WaitRTRecord(TCKESSENTIALDATA* record, RTDATASTAMP* stamp, unsigned long timeoutMs);

    /// The session's state: one part per folder of the library (link and
    /// lifecycle, commands, proxies, streams, radio, logs and monitoring),
    /// defined and used inside the library only. Its size and layout never
    /// change this class's.
    Impl* d_ = nullptr;
};

}  // namespace QUORIN
