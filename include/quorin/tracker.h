// The tracker session: QUORIN::SIXDTRACKER, the abstract tracker interface that
// applications program against, and QUORIN::S_SIXDTRACKER, its one
// implementation, which owns the link to one tracker controller.
//
// Threading contract
// - Init, Close_ComPort, Quit, TckObjectBind, TckParamSetup and destruction are
//   called from one application thread, never while other threads use the
//   session. (An addition: Close_ComPort, Quit and destruction may also end a
//   session while other threads wait in its commands or firmware-object
//   requests, as on an operator's "stop" during a search: every such wait ends
//   at once, the call returns 0 with ERR_NOT_OPEN, "the session was closed
//   while waiting", and the link is released only after the last has left.
//   Destruction still must not race a call that starts after it.)
// - Commands, queries, proxy forwarders and read-out points may be called from
//   any application thread once the session is open (bound, for the ones that
//   go through a proxy). A command blocks its caller for at most its time-out
//   (1000 ms unless stated otherwise).
// - Everything received is handled on the session's decoder thread, one
//   message at a time, in arrival order. Nothing of the library ever calls back
//   into the application.
// - No lock of the session is held while waiting for the tracker, except the
//   command lock, which only application threads take.
// - A call that fails records why for the calling thread (quorin/error.h,
//   QUORIN::LastError()).
//
// Units. The library converts no units: a value is sent as the caller gives it
// and delivered as the tracker reports it. The units it does fix:
// - encoder readings (TckCurPosition, the ENCODER proxies): degrees, the count
//   times 360 / (lines x subdivision);
// - the ADM distance (TckAbsLaser, TCKESSENTIALDATA::ADMDistance): millimetres;
// - the scanner's fYaw and fRoll: degrees (2^26 counts per turn);
// - the environment: air pressure in mmHg (760 until reported), air
//   temperature in degrees Celsius (20), relative humidity in percent (50);
// - times: milliseconds unless a declaration says otherwise; the monitoring
//   feed's interval (setDataDumpFreq) is a count of heartbeats.
// Moves, the home position, the angles of the real-time record and the
// tracking, tune-up and search distances travel unchanged, in the units of the
// tracker's firmware (the simulator and the programs take angles in degrees
// and distances in millimetres).
//
// Calls that can block longer than 1 s:
// - TckTgtSearch(frequency, multiplier): each parameter is sent again every
//   50 ms until the tracker takes it, for at most 3 s after its first attempt
//   plus the time-out of the attempt then running (1000 ms), then the mode is
//   selected (1000 ms): up to about 9 s.
// - SetEnvironmentVariables and UseEnvironmentVariables wait until the
//   session's outstanding command has ended (its own time-out at most, more
//   while other threads keep sending) and then for their answer (1000 ms).
// - TckParamSetup: one request per setting (1000 ms each at most); a setting
//   that is not acknowledged is sent 3 more times, 100 ms apart, so a silent
//   tracker holds it up to about 4.3 s per setting.
// - Init: on UDP it first pauses 300 ms (the controller's settling time).
// - Close_ComPort, Quit and the destructor join the session's threads (each
//   notices its stop within its wait period, 500 ms); a serial port is closed no
//   sooner than 500 ms after it was opened, and its output drains for at most
//   2 s.
//
// Declarations are grouped by the part of the library that defines them:
// lifecycle, decoder and dispatch (session/), commands (commands/), proxy
// binding and forwarders (proxies/), read-out points, streams and the radio
// pass-through (streams/), logs and monitoring (diagnostics/).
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

// Defined in quorin/proxies.h.
struct OBJECT_VERSIONINFO;

namespace QUORIN {

// The latched record as getLatchedData delivers it (message 0x9A/96).
struct LATCHEDDATA {
    std::int32_t callerField;  // the caller's own; never written by the library
    std::uint32_t value;       // word 1 of the message
    float values[7];           // words 2 to 8
    std::uint8_t status;       // bits 1 to 8 of word 9
};
static_assert(offsetof(LATCHEDDATA, value) == 4 && offsetof(LATCHEDDATA, values) == 8 &&
              offsetof(LATCHEDDATA, status) == 36 && sizeof(LATCHEDDATA) == 40);
// A record of another type with the same layout (getLatchedData takes one).
template <class T>
inline constexpr bool kLatchedLayout =
    std::is_object_v<T> && !std::is_const_v<T> &&
    !std::is_same_v<std::remove_volatile_t<T>, LATCHEDDATA> && std::is_trivially_copyable_v<T> &&
    sizeof(T) == sizeof(LATCHEDDATA);

// 32-bit values that the commands carry to the tracker and its accessories
// unchanged (their meaning is the firmware's). Only the translations the
// commands document are fixed by the library.
enum ENCODER_MODE : std::int32_t {};
enum OPTICAL_SWITCH_MODE : std::int32_t {};
enum PROBEHEADLED : std::int32_t {};
enum RGBLEDSTATUS : std::int32_t {};
enum ZS5_LASER : std::int32_t {};
enum ZS5_SPEAKER : std::int32_t {};

// The friend through which the library's tests reach a session's internals
// (declared, never defined, for applications).
template <class Seam>
struct TestAccess;

// ================================================================================
// SIXDTRACKER: the abstract tracker interface. The virtual operations stand in
// the slot order of the exported interface; do not reorder or insert.
// ================================================================================
class QUORIN_EXPORT SIXDTRACKER {
  public:
    SIXDTRACKER();
    // Home position of the current record := (x, y, z, w); initial tracking
    // distance := initTrackDistance.
    SIXDTRACKER(float x, float y, float z, float w, float initTrackDistance);

    virtual void ObjectID(OBJECT_VERSIONINFO* info) = 0;
    virtual ~SIXDTRACKER();
    virtual int TckGetManufacturersId(unsigned long* id) = 0;
    virtual int TckGetModelNumber(unsigned long* model) = 0;
    virtual int TckGetMajorRevision(unsigned long* rev) = 0;
    virtual int TckGetMinorRevision(unsigned long* rev) = 0;
    virtual int TckGetSerialNumber(unsigned long* sn) = 0;
    virtual int TckGetRemoteID(unsigned long* id) = 0;
    virtual int TckGetTgSN(unsigned long* sn) = 0;
    virtual std::uint32_t Init(void* arg, unsigned long ignored) = 0;
    virtual int Init(void* arg) = 0;
    virtual int SetFTPSvrIP(unsigned char* ip) = 0;
    virtual int Quit() = 0;
    virtual int Close() = 0;
    virtual int TckObjectBind(long ignored) = 0;
    virtual int TckParamSetup(void* block) = 0;
    virtual int SystemReset() = 0;
    virtual int Ping() = 0;
    virtual int Pong() = 0;
    virtual int TckClock(long* time) = 0;
    virtual int TckStatus(void* status) = 0;
    virtual int TckEnable() = 0;
    virtual int TckDisable() = 0;
    virtual int TckOpmode(TRACKEROPMODE* mode) = 0;
    virtual int TckIdxSearch() = 0;
    virtual int TckIdle() = 0;
    virtual int TckServo() = 0;
    virtual int TckTrack() = 0;
    virtual int TckCamTrack(int value) = 0;
    virtual int TckTrackTune() = 0;
    virtual int TckPreload() = 0;
    virtual int TckTgtSearch() = 0;
    virtual int TckADMSearch() = 0;
    virtual int TckAbsLaser(float* distance) = 0;
    virtual int TckResetLaser() = 0;
    virtual int TckAbsLaserIntensity(float* intensity) = 0;
    virtual int TckCurPosition(F_VECTOR4* pos) = 0;
    virtual int TckGoHome() = 0;
    virtual int TckServoTgpoint(F_VECTOR4* point) = 0;
    virtual int TckServoMoveTo(F_VECTOR4 const& angles) = 0;
    virtual int TckServoMoveBy(F_VECTOR4 const& angles) = 0;
    virtual int TckServoError(F_VECTOR4* error) = 0;
    virtual int TckBaseCurPhoto(F_VECTOR4* reading) = 0;
    virtual int TckBasePhotoSetpt(F_VECTOR2* setpt) = 0;
    virtual int TckBaseChgPhotoSetpt(F_VECTOR2 const& setpt) = 0;
    virtual int TckBaseCurPhotoStatus(void* status) = 0;
    virtual int SetTckBasePhotoSetPt(F_VECTOR2* setpt) = 0;
    virtual int TckTgCurPhoto(F_VECTOR4* reading) = 0;
    virtual int TckTgPhotoSetpt(F_VECTOR2* setpt) = 0;
    virtual int TckTgChgPhotoSetpt(F_VECTOR2 const& setpt) = 0;
    virtual int TckTgCurPhotoStatus(void* status) = 0;
    virtual int SetTckTgPhotoSetPt(F_VECTOR2* setpt) = 0;
    virtual int TckBaseCurTilt(F_VECTOR2* tilt) = 0;
    virtual int TckBaseCurTiltStatus(void* status) = 0;
    virtual int TckTgCurTilt(F_VECTOR2* tilt) = 0;
    virtual int TckTgCurTiltStatus(void* status) = 0;
    virtual int TckPhotoSetPt(F_VECTOR4* setpt) = 0;
    virtual int SetTckPhotoSetPt(F_VECTOR4* setpt) = 0;
    virtual int TckBaseLaserThreshold(float* threshold) = 0;
    virtual int SetTckBaseLaserThreshold(float threshold) = 0;
    virtual int TckTgLaserThreshold(float* threshold) = 0;
    virtual int SetTckTgLaserThreshold(float threshold) = 0;
    virtual int TckHomePos(F_VECTOR4* pos) = 0;
    virtual int SetTckHomePos(F_VECTOR4* pos) = 0;
    virtual int TckInitTrackDistance(float* distance) = 0;
    virtual int SetTckInitTrackDistance(float distance) = 0;
    virtual int TckTuneUpDistance(float* distance) = 0;
    virtual int SetTckTuneUpDistance(float distance) = 0;
    virtual int SetEnvironmentVariables(float pressure, float temperature, float humidity,
                                        float* unused) = 0;
    virtual int SetGetHalvern_II_Status() = 0;
    virtual int UseEnvironmentVariables(bool use) = 0;
    virtual int GetEnvironmentVariables(F_VECTOR4* first, F_VECTOR4* second) = 0;
    virtual int SetGetHalvern_II_LogicVersionNumber() = 0;
    virtual int SetPreload(I_VECTOR2 preload) = 0;

    SIXDTRACKER(const SIXDTRACKER&) = delete;
    SIXDTRACKER& operator=(const SIXDTRACKER&) = delete;

  protected:
    // The values the five-float constructor was given: the home position of
    // the current record and the initial tracking distance an implementation
    // starts from. (The session keeps its whole state record in its own
    // state, behind one pointer; the default constructor leaves these at 0.)
    F_VECTOR4 m_constructedHomePos{0.0f, 0.0f, 0.0f, 0.0f};
    float m_fInitTrackDistance = 0.0f;
};

// ================================================================================
// S_SIXDTRACKER: the session.
// ================================================================================
class QUORIN_EXPORT S_SIXDTRACKER : public SIXDTRACKER {
  public:
    // ---- lifecycle, decoder and dispatch (session/) -----------------------------

    // transportKind 0: serial port (CSdrv32Module); kCaptureLink (2, an
    // addition of this library): a link capture played back through the
    // session's own receive path (CCaptureLinkModule, quorin/transport.h);
    // any other value: UDP (CUdpdrv32Module). The default constructor
    // selects UDP.
    static constexpr int kCaptureLink = 2;
    explicit S_SIXDTRACKER(int transportKind);
    S_SIXDTRACKER();
    // Runs the whole of Close_ComPort (no thread outlives the session), then
    // releases what is left.
    ~S_SIXDTRACKER() override;

    // Object name "RU-DEROVUR", version 5:3 (high:low 32 bits), revision 1.
    void ObjectID(OBJECT_VERSIONINFO* info) override;

    // Opens the link and starts the decoder thread. UDP: `arg` is the address
    // record of the UDP driver. Serial: `arg` points to a SerialPortRecord.
    // Capture link: `arg` points to a CAPTURELINKRECORD (quorin/transport.h);
    // the capture's received bytes then arrive as a live link's would, and
    // what the session sends is discarded.
    // Returns 1 when open, 0 on failure (no thread then runs). On a session that
    // is already open it returns 0 and changes nothing.
    int Init(void* arg) override;
    // Init(arg); the second argument is ignored.
    std::uint32_t Init(void* arg, unsigned long ignored) override;
    // Ends the wait of every command and request other threads are in (see
    // the threading contract), then stops the decoder thread, the reader and
    // the writer and closes the link. 1 done (also when there was nothing to
    // stop), 0 a handle could not be closed.
    int Close_ComPort();
    // Close_ComPort, closes the tracker event, deletes the proxies and the comm
    // module, frees the word queue. Sends nothing.
    int Quit() override;
    // Signals the tracker event if it is open; always 1.
    int SetTrackerEvent(int ignored);
    // Puts every member into its initial state (called by the constructors).
    void InitData();

    // The decoder thread: waits for received bytes, cuts frames, dispatches
    // each one. Exit code 0.
    static std::uint32_t MsgDecode_for_NEW(S_SIXDTRACKER* session);
    // Dispatches the frame in the word queue (decoder thread, at each end
    // marker).
    void MsgHandler_for_NEW();

    // Whether the session has a route for received messages of `cls`/`sub`.
    static bool HasRoute(std::uint8_t cls, std::uint8_t sub);
    // State queries (no lock, no traffic).
    bool IsDualLevel() const;
    bool IsMrvDynamic() const;

    // The record that Init takes on a serial session.
    struct SerialPortRecord {
        const char* portName;
        std::uint32_t baudRate;
        std::uint8_t byteSize;
        std::uint8_t parity;
        std::uint8_t stopBits;
    };

    // The library's own tests and benchmarks reach the session's internals
    // through specialisations of this one friend (nothing else defines it).
    template <class Seam>
    friend struct TestAccess;

    // Diagnosis queries (no traffic): the session is open (decoder thread
    // running); the transport in use; the link's speed flag.
    bool IsOpen() const;
    int TransportKind() const;
    bool IsLowSpeedLink() const;
    _CComModule* CommModule() const;

    // The session's state (internal; see the private section).
    struct Impl;

    // ---- commands (commands/) ---------------------------------------------------
    // The tracker's replies carry no request id: a reply that arrives after
    // its command timed out can complete the next command of the same kind,
    // so a value returned right after a time-out may be the previous call's.

    int Ping() override;
    int Close() override;
    int Pong() override;
    // The same acknowledgement delivery under its other name.
    int ParamReceiptAckldg();

    // Motion and mode commands.
    int TckEnable() override;
    int TckDisable() override;
    int TckGoHome() override;
    // Moves to / by the angles (the firmware's units, passed through),
    // acknowledged within 1000 ms.
    int TckServoMoveTo(F_VECTOR4 const& angles) override;
    int TckServoMoveBy(F_VECTOR4 const& angles) override;
    int AccessoryServoMoveTo(F_VECTOR4 const& angles);
    int AccessoryServoMoveBy(F_VECTOR4 const& angles);
    int TckCamTrack(int value) override;
    int SwitchOnOff(bool on);
    int TckRemoteTriggerReturn(bool on);
    int UseADM();
    int UseIFM();
    int TgIdxSearch();

    // Configuration commands. The home position, the initial tracking,
    // tune-up, search and camera search distances and the search frequency and
    // multiplier are passed through in the firmware's units.
    // SetEnvironmentVariables(pressure mmHg, temperature degrees Celsius,
    // humidity percent, unused) and UseEnvironmentVariables wait for idle
    // first (see the top of this file).
    int SetTckHomePos(F_VECTOR4* pos) override;
    int TckHomePos(F_VECTOR4* pos) override;
    int SetTckInitTrackDistance(float distance) override;
    int TckInitTrackDistance(float* distance) override;
    int SetTckTuneUpDistance(float distance) override;
    int TckTuneUpDistance(float* distance) override;
    int SetTckSearchDistance(float distance);
    int SetTckSearchFrequency(float frequency);
    int TckSearchFrequency(float* frequency);
    int SetTckSearchMultiplier(float multiplier);
    // The same settings for the search with parameters: never pre-empting (a
    // busy session refuses them, so the caller tries again), 1 only when the
    // frame was sent and acknowledged.
    int SendTckSearchFrequency(float frequency);
    int SendTckSearchMultiplier(float multiplier);
    int TckSearchMultiplier(float* multiplier);
    int SetCameraSearchDist(float first, float second);
    int SetEnvironmentVariables(float pressure, float temperature, float humidity,
                                float* unused) override;
    int GetEnvironmentVariables(F_VECTOR4* first, F_VECTOR4* second) override;
    int UseEnvironmentVariables(bool use) override;
    int SetHD(HDPARAMS params);
    int SetTach(int value, F_VECTOR2 tach);
    bool SetGainParams(F_VECTOR3 params);
    bool GetGainParams(F_VECTOR3& params);
    int SetKFTimer(unsigned long value);
    int SetIPShift(unsigned long value);
    int SetPreload(I_VECTOR2 preload) override;
    int SetEncoderMode(ENCODER_MODE mode);
    int OpticalSwitchMode(OPTICAL_SWITCH_MODE mode, unsigned long value);
    int StartReferenceMap(unsigned char which);
    int SetDiagnostic(int value);
    int SetDiagnoseOn(int value);
    int SetDiagnoseOff();
    int SetUart(int value);
    int SetMaster();
    void SetADMFlag();
    int SetFTPSvrIP(unsigned char* ip) override;
    int SetUdpSelfPortToZero();
    // Diagnosis queries (no traffic): the manual-environment mask and values
    // the link set up.
    std::uint8_t ManualEnvironmentMask() const;
    float ManualTemperature() const;
    float ManualPressure() const;

    // Accessory and peripheral commands.
    int DetectAccessory();
    int GetWirelessLoopBack();
    int StopWirelessLoopBack();
    int StartWireless();
    int XbeeComm(char* data, unsigned long count);
    int SetGetHalvern_II_Status() override;
    int SetGetHalvern_II_LogicVersionNumber() override;
    int ProbeLedCmd(unsigned long value);
    int ProbeTrigger();
    int ProbeDataCollectDoneBeepCmd();
    int WPTipSelectLedCmd(int tip);
    int WPScanReady();
    int WP5StartDiagnosisData();
    int WP5StopDiagnosisData();
    int StartScan();
    int StopScan();
    int TckSetoSightLED_HIGH(bool high);
    int SetVideoOnOff(int value);
    int StartTTLTrigger(int value);
    int IsTTLMode();
    int StartRTDataTransmission();
    int StopRTDataTransmission();
    int setZS5HeadLED(PROBEHEADLED led);
    int setZS5Laser(ZS5_LASER laser);
    int setZS5RGBLed(RGBLEDSTATUS led);
    int setZS5Sound(ZS5_SPEAKER sound);

    // Builds the TTL-trigger stop (0x9A/0x8F) and hands it to the transport:
    // no command lock, no busy flag, no wait. The one send allowed on the
    // decoder thread (the external-sync decoder). 1 when queued.
    int SendTTLTriggerStopFrameOnly();

    // Identity and status queries answered later or locally.
    int GetTgSerialNum(unsigned long* sn);
    int GetGimbalID(int& id);
    int GetLastErrorCode(int& code);
    bool CheckDualLevelStatus();
    int GetAccessoryState(int* state);

    // Declared operations that do nothing and return 0.
    int SystemReset() override;
    int TckStatus(void* status) override;
    int TckServoTgpoint(F_VECTOR4* point) override;
    int TckServoError(F_VECTOR4* error) override;
    int TckBaseCurPhotoStatus(void* status) override;
    int TckTgCurPhotoStatus(void* status) override;
    int TckBaseCurTiltStatus(void* status) override;
    int TckTgCurTiltStatus(void* status) override;
    int TransmitRTData();
    int StoreParametersToDisk(char const* path);
    int RetrieveParametersFromDisk(char const* path);
    virtual int FIFODataMissed();
    virtual int FIFODataMissedIdx();

    // ---- proxy binding and forwarders (proxies/) -------------------------------

    int TckObjectBind(long ignored) override;
    // Pushes the parameter block through the proxies: blocks up to about 4.3 s
    // per setting when the tracker does not answer (see the top of this file).
    int TckParamSetup(void* block) override;

    // Mode commands through the tracker-mode proxy; the ADM reset.
    int TckOpmode(TRACKEROPMODE* mode) override;
    int TckIdle() override;
    int TckServo() override;
    int TckTrack() override;
    int TckTrackTune() override;
    int TckIdxSearch() override;
    int TckPreload() override;
    int TckTgtSearch() override;
    // Target search with its parameters: blocks up to about 9 s (see the top of
    // this file).
    int TckTgtSearch(float frequency, float multiplier);
    int TckADMSearch() override;
    int TckResetLaser() override;

    // Identity through the sensor-identity proxy.
    int TckGetManufacturersId(unsigned long* id) override;
    int TckGetModelNumber(unsigned long* model) override;
    int TckSetModelNumber(unsigned long model);
    int TckGetMajorRevision(unsigned long* rev) override;
    int TckGetMinorRevision(unsigned long* rev) override;
    int TckGetSerialNumber(unsigned long* sn) override;
    int TckGetRemoteID(unsigned long* id) override;
    int TckGetTgSN(unsigned long* sn) override;
    int SetTckRemoteID(unsigned long id);
    bool ReadbackPID(int type, PIDBLK& block);

    // Readings: the tracker's clock (its timer value); the ADM distance
    // (millimetres) and laser intensity; the current position (encoder angles,
    // degrees); photo-sensor readings; tilts (the sensors' own values). Each is
    // one request of at most 1000 ms.
    int TckClock(long* time) override;
    int TckAbsLaser(float* distance) override;
    int TckAbsLaserIntensity(float* intensity) override;
    int TckCurPosition(F_VECTOR4* pos) override;
    int TckBaseCurPhoto(F_VECTOR4* reading) override;
    int TckTgCurPhoto(F_VECTOR4* reading) override;
    int TckBaseCurTilt(F_VECTOR2* tilt) override;
    int TckTgCurTilt(F_VECTOR2* tilt) override;

    // Photo-sensor thresholds and set points.
    int SetTckBaseLaserThreshold(float threshold) override;
    int SetTckTgLaserThreshold(float threshold) override;
    int TckBaseLaserThreshold(float* threshold) override;
    int TckTgLaserThreshold(float* threshold) override;
    int SetTckBasePhotoSetPt(F_VECTOR2* setpt) override;
    int SetTckTgPhotoSetPt(F_VECTOR2* setpt) override;
    int SetTckPhotoSetPt(F_VECTOR4* setpt) override;
    int TckBasePhotoSetpt(F_VECTOR2* setpt) override;
    int TckTgPhotoSetpt(F_VECTOR2* setpt) override;
    int TckPhotoSetPt(F_VECTOR4* setpt) override;
    int TckBaseChgPhotoSetpt(F_VECTOR2 const& setpt) override;
    int TckTgChgPhotoSetpt(F_VECTOR2 const& setpt) override;

    // The recording task manager proxy (quorin/proxies.h) once TckObjectBind
    // has made it, for tools that retrieve recordings; null before and after
    // Quit. Its operations follow its own threading contract.
    S_SIMMGRLEVEL0* RecordingTaskManager() const;
    // A firmware-object proxy the binding made (quorin/proxies.h), for
    // applications that use the objects directly: P is S_ABSLASER,
    // S_ENCODER (index 0-3), S_PHOTOSENSOR (0-1), S_TILTSENSOR (0-1),
    // S_ROLLDETECTOR, S_SENSORID, S_TCKMODE, S_TIMER, S_ENVIRON_SENSOR (0-1),
    // S_PID (0-15), S_BEEP_MANAGER, S_LED_MANAGER or S_SIMMGRLEVEL0. Null
    // before TckObjectBind, after Quit and for an index out of range.
    template <class P>
    P* BoundProxy(int index = 0) const;

    // ---- read-out points and streams (streams/) --------------------------------

    int RetrieveRTData(TCKESSENTIALDATA* record);
    // Additions of this library, for waiting without polling:
    // WaitRTData takes the oldest queued record as RetrieveRTData does, waiting
    // up to `timeoutMs` for one (0: just look; 0xFFFFFFFF: no limit). 1 with a
    // record as soon as one is queued; 0 at the time-out (ERR_TIMEOUT), or when
    // the session is not open or closes while it waits and no record is left
    // (ERR_NOT_OPEN). Records queued before a close are still handed out.
    int WaitRTData(TCKESSENTIALDATA* record, unsigned long timeoutMs);
    // A descriptor for poll, epoll or select: readable exactly while records
    // wait for RetrieveRTData / WaitRTData (and not readable once the last is
    // taken). The session owns it (never read from or close it); it stays
    // valid until the session is destroyed. -1 (with the reason) when none
    // could be made.
    int RTDataDescriptor();
    // Additions of this library, for records in time: the same read-outs
    // with the record's arrival stamp (quorin/types.h RTDATASTAMP), taken
    // from the same queue slot as the record so the two always belong
    // together. Return values as RetrieveRTData / WaitRTData; `stamp` is
    // written only when a record is returned (a null `stamp` is refused).
    int RetrieveRTDataStamped(TCKESSENTIALDATA* record, RTDATASTAMP* stamp);
    int WaitRTDataStamped(TCKESSENTIALDATA* record, RTDATASTAMP* stamp, unsigned long timeoutMs);
    int RetrieveRTDiagnosisData(TCKDIAGNOSISDATA* record);
    int getLatchedData(LATCHEDDATA* record);
    // The same into a caller's own record of the latched layout: a 32-bit
    // field of the caller's, an unsigned 32-bit value, seven floats and a
    // status byte, at offsets 0, 4, 8 and 36 (40 bytes with the padding).
    template <class T, std::enable_if_t<kLatchedLayout<T>, int> = 0>
    int getLatchedData(T* record) {
        if (record == nullptr) return 0;
        LATCHEDDATA d;
        std::memcpy(&d, record, sizeof d);
        const int r = getLatchedData(&d);
        if (r == 1) std::memcpy(record, &d, sizeof d);
        return r;
    }
    bool IsAccessoryDataReceiving() const;
    int RetrieveOpticalRefMapData(ADM_RAWINFO& info);
    int RetrieveOpticalRefMapQuery(I_VECTOR2& reply);
    bool getORQueryStatus();
    bool isMRVPresent();
    bool isMRVNew();
    bool setZSCAN5BeforeCompData(TCKESSENTIALDATA record);
    int getZSCAN5BeforeCompData(TCKESSENTIALDATA& record);

    // The checksum of the data messages (CRC-16/XMODEM): init_crc_table fills
    // the session's table (InitData), get_crc computes the checksum of `length`
    // bytes with it (0 for a length of 0 or less).
    void init_crc_table();
    unsigned short get_crc(unsigned char* data, int length);
    // Records the real-time record queue has dropped since the session was
    // made: at its bound of 100,000 records the oldest gives way to the newest.
    unsigned long long GetRTDataDropCount() const;
    // Essential-data messages rejected for their checksum.
    long GetCrcErrNum();
    // Layout disagreements (an addition of this library, streams/routes.cpp),
    // since the session was made: the essential-data frames (layout A: 16
    // words, 18 with dual level) and hand-probe data and sync frames (28 or
    // 30, 35 or 37 words) of exactly the single-level length while the
    // dual-level flag (IsDualLevel) was set, or of exactly the dual-level
    // length while it was clear. Such a frame is read by its own length, not
    // lost; a count that keeps growing says the flag no longer matches the
    // tracker (CheckDualLevelStatus asks again). Any thread, no lock, no traffic.
    unsigned long long GetLayoutDisagreementCount() const;
    // An addition of this library: what the heartbeats of the records queued
    // since the session was made say about the link (streams/heartbeats.h):
    // records seen again (duplicated datagrams), records that came after a
    // later one (reordered, or the controller's count beginning again) and
    // heartbeats skipped and not seen (lost; exact once the stream has
    // ended). Counting only: every record is delivered as it came. 1; 0 for a
    // null pointer. Any thread.
    int GetHeartbeatCounts(HEARTBEATCOUNTS* counts) const;

    // Wireless pass-through.
    // The radio decoder over the frame being dispatched: acts only when called
    // on this session's decoder thread (no other thread may touch the frame).
    void RetrieveXBee();
    // Collects the queued radio text into `text`, which must hold
    // kWirelessTextBytes bytes (see the sized variant for other buffers).
    int RetriveXbeeBuffer(char* text, int& timeStamp);
    // RetriveXbeeBuffer for a caller's buffer of `capacity` bytes: when the
    // queued packets and the terminating zero do not all fit, nothing is
    // removed and the result is 0. Never writes past text[capacity - 1].
    int RetriveXbeeBuffer(char* text, int& timeStamp, std::size_t capacity);
    // The wireless receive buffer keeps at most this many packets and at most
    // kWirelessTextBytes - 1 bytes; beyond either the oldest packet is dropped
    // (counted by GetWirelessDropCount).
    static constexpr std::size_t kMaxRadioPackets = 1024;
    // The size of the buffer the two-argument RetriveXbeeBuffer writes to:
    // its callers must pass at least this many bytes (the text and its
    // terminating zero never take more).
    static constexpr std::size_t kWirelessTextBytes = 4096;
    // Radio packets dropped from the full receive buffer since the session
    // was made.
    unsigned long long GetWirelessDropCount() const;
    int RetriveHVIIBatteryStatus(unsigned short& battery);
    int RetriveHVIISignalStrength(unsigned short& signal);
    int RetriveHVIILogicVersionNumber(unsigned char* version);
    // The same into 12 plain chars.
    int RetriveHVIILogicVersionNumber(char* version);

    // ---- logs and monitoring (diagnostics/) -------------------------------------

    // signalPeriodMs: the least time between two signal rows, milliseconds.
    // Logging is on (getDataLogFlag) only when every file it needs was made
    // in the working directory; when one was not, LastError says why
    // (ERR_BAD_ARGUMENT: the system's reason, or no free name after 1000).
    void startDataLog(bool start, unsigned long signalPeriodMs);
    bool getDataLogFlag();
    void LogData(int type, TCKESSENTIALDATA record, bool isTTL);
    // Switches the feed to the monitoring segment on or off. With true it is
    // on, but the result is false (LastError: ERR_LINK with the reason, or
    // ERR_OUT_OF_MEMORY) while the feed reaches no segment of the user's own:
    // monitor programs then see nothing.
    bool setDataForMonitoring(bool on);
    bool getDataForMonitoring();
    // interval: a record is fed when its heartbeat is at least `interval` (a
    // count of heartbeats, truncated) above the last one fed; 0 feeds every one.
    bool setDataDumpFreq(float interval);

  private:
    // RetrieveRTData and RetrieveRTDataStamped: `stamp` may be null.
    int TakeRTRecord(TCKESSENTIALDATA* record, RTDATASTAMP* stamp);
    int WaitRTRecord(TCKESSENTIALDATA* record, RTDATASTAMP* stamp, unsigned long timeoutMs);

    // The session's state: one part per folder of the library (link and
    // lifecycle, commands, proxies, streams, radio, logs and monitoring),
    // defined and used inside the library only. Its size and layout never
    // change this class's.
    Impl* d_ = nullptr;
};

}  // namespace QUORIN
