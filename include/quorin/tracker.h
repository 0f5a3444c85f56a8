// The tracker session: QUORIN::SIXDTRACKER, the abstract tracker interface that
// applications program against, and QUORIN::S_SIXDTRACKER, its one
// implementation, which owns the link to one tracker controller.
//
// Threading contract
// - Init, Close_ComPort, Quit, TckObjectBind, TckParamSetup and destruction are
//   called from one application thread, never while other threads use the
//   session.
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
// binding and forwarders (proxies/), read-out points and streams (streams/),
// logs and monitoring (diagnostics/).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <type_traits>
#include <vector>

#include "quorin/comm.h"
#include "quorin/error.h"
#include "quorin/export.h"
#include "quorin/platform.h"
#include "quorin/squeue.h"
#include "quorin/types.h"

// ---- classes of other parts, used here through pointers ------------------------

class _CComModule;
class SIMTASK;
class CMonitoringTool;

class S_SENSORID;
class S_TCKMODE;
class S_TIMER;
class S_PID;
class S_BEEP_MANAGER;
class S_PHOTOSENSOR;
class S_ROLLDETECTOR;
class S_TILTSENSOR;
class S_ENVIRON_SENSOR;
class S_ENCODER;
class S_ABSLASER;
class S_SIMMGRLEVEL0;
class S_LED_MANAGER;

// Defined in quorin/proxies.h.
struct OBJECT_VERSIONINFO;

namespace qwire {
template <class Ctx>
class RouteTable;
struct Frame;
}  // namespace qwire
namespace qcmd {
class Exchange;
}  // namespace qcmd
namespace qstream {
class RtRecordQueue;
struct ChecksumCoverage;
}  // namespace qstream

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
    // Data members in the order of the interface's state record.

    // Held initial tracking distance (reply 0x9A/47, constructor).
    float m_fInitTrackDistance = 0.0f;
    // Serial link at 19200 baud: the environment is never queried. Set by Init.
    std::atomic<bool> m_bLowSpeedLink{false};
    // Bit 0: manual pressure in use; bit 1: manual temperature in use.
    std::uint8_t m_manualEnvMask = 0;
    // Reported environment (0x9A/64), guarded by the environment lock.
    float m_envPressure = 760.0f;
    float m_envTemperature = 20.0f;
    float m_envHumidity = 50.0f;
    float m_envFourth = 0.0f;
    float m_envFurther[3] = {0.0f, 0.0f, 0.0f};
    // Held reply values (0x9A/107, 0x9A/117, 0x9A/121).
    std::uint32_t m_tgSerialNumber = 0;
    std::int32_t m_gimbalId = 0;
    std::int32_t m_lastErrorCode = 0;
    // The current record (guarded by the session lock).
    TCKESSENTIALDATA m_curRecord{};
    // The diagnosis snapshot (guarded by the session lock).
    TCKDIAGNOSISDATA m_diagSnapshot{};
    // Wireless buffers (guarded by the wireless lock): the 500-byte buffer with
    // its size and counters, and the queue of received radio packets.
    std::uint8_t* m_wirelessBuffer = nullptr;
    std::uint32_t m_wirelessBufferSize = 0;
    std::uint32_t m_wirelessReadCount = 0;
    std::uint32_t m_wirelessWriteCount = 0;
    std::deque<std::vector<std::uint8_t>> m_wirelessPackets;
    // Bytes in m_wirelessPackets (at most kWirelessTextBytes - 1), and the
    // packets dropped to keep that bound.
    std::size_t m_wirelessQueuedBytes = 0;
    std::atomic<unsigned long long> m_wirelessDropped{0};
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
    std::atomic<S_PID*> m_pPid12{nullptr};
    std::atomic<S_PID*> m_pPid13{nullptr};
    std::atomic<S_SIMMGRLEVEL0*> m_pSimMgr{nullptr};
    std::atomic<S_BEEP_MANAGER*> m_pBeepManager{nullptr};
    std::atomic<S_ENVIRON_SENSOR*> m_pEnvironSensor[2] = {};
    std::atomic<S_LED_MANAGER*> m_pLedManager{nullptr};
    // Latched record (0x9A/96), guarded by the session lock.
    std::uint32_t m_latchedFlag = 0;
    std::uint32_t m_latchedValue = 0;
    F_VECTOR4 m_latchedVector{};
    float m_latchedFloats[3] = {0.0f, 0.0f, 0.0f};
    std::uint8_t m_latchedStatus = 0;
};

// ================================================================================
// S_SIXDTRACKER: the session.
// ================================================================================
class QUORIN_EXPORT S_SIXDTRACKER : public SIXDTRACKER {
  public:
    // ---- lifecycle, decoder and dispatch (session/) -----------------------------

    // transportKind 0: serial port (CSdrv32Module); any other value: UDP
    // (CUdpdrv32Module). The default constructor selects UDP.
    explicit S_SIXDTRACKER(int transportKind);
    S_SIXDTRACKER();
    // Runs the whole of Close_ComPort (no thread outlives the session), then
    // releases what is left.
    ~S_SIXDTRACKER() override;

    // Object name "RU-DEROVUR", version 5:3 (high:low 32 bits), revision 1.
    void ObjectID(OBJECT_VERSIONINFO* info) override;

    // Opens the link and starts the decoder thread. UDP: `arg` is the address
    // record of the UDP driver. Serial: `arg` points to a SerialPortRecord.
    // Returns 1 when open, 0 on failure (no thread then runs). On a session that
    // is already open it returns 0 and changes nothing.
    int Init(void* arg) override;
    // Init(arg); the second argument is ignored.
    std::uint32_t Init(void* arg, unsigned long ignored) override;
    // Stops the decoder thread, the reader and the writer and closes the link.
    // 1 done (also when there was nothing to stop), 0 a handle could not be
    // closed.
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

    // Offline replay (an addition of this library, session/dispatch.cpp): hands
    // one received frame (`words`, header first, `count` words) to the
    // session's own routes on the calling thread, as the decoder thread does
    // at an end marker, so that a recorded link decodes exactly as a live
    // session decodes it (records queued, state stored, checksum failures
    // counted). Only for a session that is not open (no decoder thread); 0 then
    // does nothing. 1 when a route took the frame, 0 when no route exists for
    // its class and sub-code (or the frame is empty or longer than the word
    // queue).
    int ReplayReceivedFrame(const std::uint32_t* words, std::uint32_t count);
    // Whether the session has a route for received messages of `cls`/`sub`.
    static bool HasRoute(std::uint8_t cls, std::uint8_t sub);
    // The recording task manager proxy (quorin/proxies.h) once TckObjectBind
    // has made it, for tools that retrieve recordings; null before and after
    // Quit. Its operations follow its own threading contract.
    S_SIMMGRLEVEL0* RecordingTaskManager() const {
        return m_pSimMgr.load(std::memory_order_acquire);
    }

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
    // running); the transport in use; the current link flags.
    bool IsOpen() const { return qp::isValid(m_hDecoderThread); }
    int TransportKind() const { return m_transportKind; }
    bool IsLowSpeedLink() const { return m_bLowSpeedLink.load(); }
    std::uint8_t ManualEnvironmentMask() const { return m_manualEnvMask; }
    float ManualTemperature() const { return m_manualTemperature; }
    float ManualPressure() const { return m_manualPressure; }
    _CComModule* CommModule() const { return m_pComm; }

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
    // Builds the TTL-trigger stop (0x9A/0x8F) and hands it to the transport:
    // no command lock, no busy flag, no wait. The one send allowed on the
    // decoder thread (the external-sync decoder). 1 when queued.
    int SendTTLTriggerStopFrameOnly();

    // Identity and status queries answered later or locally.
    int GetTgSerialNum(unsigned long* sn);
    int GetGimbalID(int& id);
    int GetLastErrorCode(int& code);
    bool CheckDualLevelStatus();
    long GetCrcErrNum();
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

    // ---- read-out points and streams (streams/) --------------------------------

    int RetrieveRTData(TCKESSENTIALDATA* record);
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

    // Wireless pass-through.
    // The radio decoder over the frame being dispatched: acts only when called
    // on this session's decoder thread (no other thread may touch the frame).
    void RetrieveXBee();
    // Collects the queued radio text into `text`, which must hold
    // kWirelessTextBytes bytes (see the sized variant for other buffers).
    int RetriveXbeeBuffer(char* text, int& timeStamp);
    int RetriveHVIIBatteryStatus(unsigned short& battery);
    int RetriveHVIISignalStrength(unsigned short& signal);
    int RetriveHVIILogicVersionNumber(unsigned char* version);
    // The same into 12 plain chars.
    int RetriveHVIILogicVersionNumber(char* version);

    // ---- logs and monitoring (diagnostics/) -------------------------------------

    // signalPeriodMs: the least time between two signal rows, milliseconds.
    void startDataLog(bool start, unsigned long signalPeriodMs);
    bool getDataLogFlag();
    void LogData(int type, TCKESSENTIALDATA record, bool isTTL);
    bool setDataForMonitoring(bool on);
    bool getDataForMonitoring();
    // interval: a record is fed when its heartbeat is at least `interval` (a
    // count of heartbeats, truncated) above the last one fed; 0 feeds every one.
    bool setDataDumpFreq(float interval);

  private:
    // ---- lifecycle, decoder and dispatch (session/): private ---------------------

    using RouteTable = qwire::RouteTable<S_SIXDTRACKER>;
    // Route registration: each part adds its routes to the one table that
    // MsgHandler_for_NEW uses (session/dispatch.cpp builds it once).
    // proxies/ (session/routes_objects.cpp): the firmware-object classes.
    static void RegisterObjectRoutes(RouteTable& table);
    // commands/ (commands/routes.cpp): the tracker-service replies.
    static void RegisterTrackerRoutes(RouteTable& table);
    // streams/ (streams/routes.cpp): real-time and accessory data messages.
    static void RegisterStreamRoutes(RouteTable& table);
    // The one table, built from the three on first use (session/dispatch.cpp).
    static const RouteTable& SessionRoutes();

    // The decoder thread's entry as the platform starts it.
    static std::uint32_t DecoderThreadEntry(void* session);
    // Releases what a failed Init created (threads of the comm module, its
    // port, the events, the queues); the session is then as before Init.
    // True when called on this session's decoder thread.
    bool OnDecoderThread() const;
    void AbandonOpening(bool readerStarted, bool writerStarted, bool portOpen);

    // ---- commands (commands/): private ------------------------------------------

    bool clearSerialBuffer();

    // The session command exchange over this session's state (commands/exchange.h).
    qcmd::Exchange CommandExchange();
    // Value operations in reply role: the dispatcher's entries. While a
    // command is outstanding they store the value, signal the acknowledgement
    // event and return non-zero; otherwise they store nothing and return 0.
    // They never send, wait or take the command lock.
    int DeliverHomePos(const F_VECTOR4& pos);
    int DeliverInitTrackDistance(float distance);
    int DeliverSearchFrequency(float frequency);
    int DeliverSearchMultiplier(float multiplier);

    // Routes of the tracker-service, accessory pass-through and reference-map
    // messages (commands/routes.cpp); decoder thread only. A frame shorter
    // than its message is dropped.
    void OnGainAck(const qwire::Frame& f);                  // 0x91/10
    void OnGainParams(const qwire::Frame& f);               // 0x91/11
    void OnHomePosReply(const qwire::Frame& f);             // 0x9A/45
    void OnInitTrackDistanceReply(const qwire::Frame& f);   // 0x9A/47
    void OnAck(const qwire::Frame& f);                      // 0x9A/48-51, 0x9F/3
    void OnEnvironmentReport(const qwire::Frame& f);        // 0x9A/64
    void OnSearchFrequencyReply(const qwire::Frame& f);     // 0x9A/82
    void OnSearchMultiplierReply(const qwire::Frame& f);    // 0x9A/84
    void OnLatchedRecord(const qwire::Frame& f);            // 0x9A/96
    void OnTargetSerialNumber(const qwire::Frame& f);       // 0x9A/107
    void OnAccessoryIdentification(const qwire::Frame& f);  // 0x9A/115
    void OnGimbalId(const qwire::Frame& f);                 // 0x9A/117
    void OnLastErrorCode(const qwire::Frame& f);            // 0x9A/121
    void OnTtlReport(const qwire::Frame& f);                // 0x9A/141
    void OnDualLevel(const qwire::Frame& f);                // 0x9A/150
    void OnRadioPacket(const qwire::Frame& f);              // 0x9A/168
    void OnWirelessStatus(const qwire::Frame& f);           // 0x9A/194
    void OnLogicVersion(const qwire::Frame& f);             // 0x9A/196
    void OnRefMapQueryReply(const qwire::Frame& f);         // 0xA1/1
    void OnRefMapRecord(const qwire::Frame& f);             // 0xA1/2

    // ---- proxy binding and forwarders (proxies/): private ------------------------

    // Deletes every proxy that exists (in the order Quit gives) and the
    // task-status buffer, setting each pointer and dispatch entry to null.
    // Called by Quit and the destructor after the decoder thread has stopped.
    void ReleaseProxies();
    // Points every proxy at the link the session now has (null when closed):
    // a session opened again after Close_ComPort works through its proxies
    // whatever address its new comm module has.
    void RetargetProxies(_CComModule* comm);
    // The route of every firmware-object class (0x91 to 0x9E without 0x9A;
    // session/routes_objects.cpp): picks the proxy by class code and object
    // index and delivers the frame to it. Decoder thread only.
    void OnObjectMessage(const qwire::Frame& f);
    // Builds the tracker event's name from the serial number and opens the
    // event of that name, or creates it; publishes the handle (bind.cpp).
    int OpenTrackerEvent(std::uint32_t serialNumber);
    // The pointer member of PID law i (0 to 15).
    std::atomic<S_PID*>& PidSlot(int i);
    // Selects the accessory state and raises the accessory flags of a known
    // model number, those of reading it back or of setting it
    // (proxies/forwarders.cpp).
    void ApplyModelNumber(unsigned long model, bool onSet);

    // ---- read-out points and streams (streams/): private -------------------------

    // Puts the streams part's state into its initial state (InitData: the CRC
    // table, the decoders' counters; creates the real-time record queue the
    // first time) and releases it (destructor, after the decoder thread has
    // stopped).
    void InitStreamState();
    void ReleaseStreamState();

    // Routes of the tracker's real-time data (streams/routes.cpp), decoder
    // thread only, in the order and under the locks of the design: decode,
    // checksum, count a failure or queue the record (session lock), log rows,
    // monitoring feed; layout B and the diagnosis data pulse the tracker event.
    void OnEssentialData(const qwire::Frame& f);  // 0x9A/54
    void OnDiagnosisData(const qwire::Frame& f);  // 0x9A/179
    void PulseTrackerEvent();

    // The accessory stream decoders (streams/accessory.cpp), decoder thread
    // only. 0x9A/57 and 0x9A/59 pick theirs by the header's extension byte
    // (2 hand probe, 3 new-type 6-DoF, 4 scanner, anything else the probe);
    // the message argument is the header's object-index byte. Each decodes
    // the frame in place and checks its checksum before it changes anything
    // that depends on the data; a frame shorter than its message fails that
    // check (the packed scanner sync, which has none, drops it).
    void OnAccessoryData(const qwire::Frame& f);  // 0x9A/57
    void OnAccessorySync(const qwire::Frame& f);  // 0x9A/59
    void RetrieveR9WP5Data(const qwire::Frame& f);
    void RetrieveR9WP5Diagnosis(const qwire::Frame& f);  // 0x9A/58
    void RetrieveR9WP5Sync(const qwire::Frame& f);
    void RetrieveKProbe4Data(const qwire::Frame& f);
    void RetrieveKProbe4DataSync(const qwire::Frame& f);
    void RetrieveZSCAN5DData(const qwire::Frame& f);
    void RetrieveZSCAN5DDataSync(const qwire::Frame& f);
    void RetrieveR9ZS5Sync(const qwire::Frame& f);  // 0x9A/66
    void RetrieveNewMRVData(const qwire::Frame& f);
    void RetrieveNewMRVDataSync(const qwire::Frame& f);
    void RetrieveR9MRVData(const qwire::Frame& f);        // 0x9A/103
    void RetrieveHV2ExternalSync(const qwire::Frame& f);  // 0x9A/111
    // The steps the accessory decoders share. AccessoryChecked: true when the
    // message passes its checksum, else its failure line (logging on).
    // AcceptAveraged: for a message that passed, the ADM average (the given
    // distance and intensity added, then replacing the record's) and the
    // optics temperatures into the current record. PublishAccessoryRecord:
    // the log rows, the monitoring feed and the queue, as `out` lists them.
    struct AccessoryOutputs {
        int syncRow = -1;  // raw sync row of this SyncMode (0 or 1); -1 none
        int dataRow = 0;   // LogData row type (1 scanner, 2 hand probe, 3 6-DoF); 0 none
        bool dataRowIsTTL = false;
        bool feed = false;  // monitoring feed step
        bool fillGaps = false;
    };
    bool AccessoryChecked(const qstream::ChecksumCoverage& c, const TCKESSENTIALDATA& rec,
                          const qwire::Frame& f);
    void AdmAverageAdd(bool switchOn, float distance, float intensity);
    void AdmAverageReplace(bool switchOn, float distance, TCKESSENTIALDATA& rec);
    void AcceptAveraged(TCKESSENTIALDATA& rec, float distance, float intensity);
    void StoreOpticTemperatures(const TCKESSENTIALDATA& rec);
    void StoreBeforeCompSnapshot(const TCKESSENTIALDATA& rec);
    void PublishAccessoryRecord(TCKESSENTIALDATA& rec, const AccessoryOutputs& out);

    // ---- logs and monitoring (diagnostics/): private -----------------------------

    // Closes the log files that are open and releases the monitoring tool
    // (destructor, after the decoder thread has stopped).
    void ReleaseDiagnostics();

    // Writers of the log files, for the decoders (decoder thread). Each takes
    // the session lock (re-entrant, so a decoder may already hold it) and
    // writes only while logging is on and to a file that is open.
    // The raw, reference or signal rows of one accepted tracker record.
    void LogTrackerRecord(const TCKESSENTIALDATA& rec);
    // A checksum failure line, as qstream::formatFailureLine made it, to the
    // raw file.
    void LogChecksumFailureLine(const char* line, std::size_t n);
    // A raw sync row (SyncMode 0 or 1) to the raw file.
    void LogRawSyncRow(const TCKESSENTIALDATA& rec, int syncMode, std::uint16_t cameraFrameOffset);
    // The monitoring feed step for one published record.
    void MonitoringFeedStep(TCKESSENTIALDATA& rec);

    // ================================================================================
    // Data members in the order of the session's state record.
    // ================================================================================

    // The transport (owned); created by Init, deleted by Close_ComPort.
    _CComModule* m_pComm = nullptr;
    // 0 serial, anything else UDP.
    std::int32_t m_transportKind = 1;
    // Named tracker event "Event<serial>"; read by the decoder thread
    // (SetTrackerEvent) with an acquire load. Once published it is closed only
    // by Quit or the destructor, after the decoder thread has stopped.
    std::atomic<qp::Handle> m_hTrackerEvent{nullptr};
    char m_trackerEventName[17] = {};
    // Session lock: current record, diagnosis snapshot, latched record,
    // reference-map query reply, accessory state, TTL mode, real-time appends,
    // log files and monitoring state.
    qp::CriticalSection m_csSession{200};
    qp::CriticalSection m_csEnvironment{200};
    // Serialises the locked session commands across their wait.
    qp::CriticalSection m_csCommand{10};
    qp::CriticalSection m_csWireless{200};
    SCOMMEVENT m_readerStatus{};
    SCOMMEVENT m_writerStatus{};
    qp::Handle m_hDecoderThread = qp::invalidHandle();
    qp::Handle m_hQuitEvent = nullptr;
    std::uint32_t m_decoderThreadId = 0;
    // Real-time record queue (owned; created and released by the streams
    // part through InitStreamState / ReleaseStreamState). Its own lock is
    // taken after the session lock, never before it.
    qstream::RtRecordQueue* m_pRtQueue = nullptr;
    // Word queue: filled and drained on the decoder thread only.
    SQUEUE<std::uint32_t> m_wordQueue;
    // Busy flag of the session command exchange.
    std::atomic<std::int32_t> m_busy{0};
    qp::Handle m_hAckEvent = nullptr;
    qp::Handle m_hGainEvent = nullptr;
    std::atomic<std::int32_t> m_paramsSetUp{0};
    std::uint16_t m_crcTable[256] = {};
    std::atomic<std::int32_t> m_crcErrorCount{0};
    std::atomic<bool> m_accessoryStateValid{false};
    std::atomic<std::int32_t> m_accessoryState{0};
    // Written under the session lock; RetrieveRTDiagnosisData tests it
    // before it tries that lock, hence atomic.
    std::atomic<std::int32_t> m_ttlMode{0};
    std::int64_t m_perfFrequency = 0;
    std::int64_t m_perfCounterAtInit = 0;
    std::atomic<bool> m_trackerOnly{true};
    std::atomic<bool> m_6dofPresent{false};
    std::atomic<bool> m_6dofNewType{false};
    std::atomic<bool> m_6dofDynamic{false};
    // (The accessory decoders' counters are members of the streams section.)
    qp::Handle m_hEnvironmentEvent = nullptr;
    // Last values sent to the scanner outputs (exchange lock). The head LED
    // and the sound start with no remembered value (m_scannerHeadLedKnown,
    // m_scannerSoundKnown false), so their first command is always sent.
    std::int32_t m_scannerRgbLed = 0;
    std::int32_t m_scannerHeadLed = 0;
    std::int32_t m_scannerLaser = -1;
    std::int32_t m_scannerSound = 0;
    TCKESSENTIALDATA m_scannerBeforeComp{};
    std::uint32_t m_initialIdentity[6] = {};
    // Dispatch tables, indexed by the object index of inbound messages;
    // published with release stores after the proxies exist.
    std::atomic<S_ENCODER*> m_dispEncoder[4] = {};
    std::atomic<S_PHOTOSENSOR*> m_dispPhotoSensor[2] = {};
    std::atomic<S_TILTSENSOR*> m_dispTiltSensor[2] = {};
    std::atomic<S_PID*> m_dispPid[16] = {};
    std::atomic<S_ENVIRON_SENSOR*> m_dispEnvironSensor[2] = {};
    // Data log state (session lock): enable flag, the three C-stream files, the
    // last signal-row time, the signal-row period. The data file is
    // m_dataLogStream below.
    std::atomic<bool> m_dataLogOn{false};
    std::FILE* m_rawFile = nullptr;
    std::FILE* m_referenceFile = nullptr;
    std::FILE* m_signalFile = nullptr;
    std::uint32_t m_lastSignalTick = 0;
    std::uint32_t m_signalPeriodMs = 1000;
    // PID laws 8-11 and 14-15 (owned, as the base-class proxy pointers).
    std::atomic<S_PID*> m_pPid8{nullptr};
    std::atomic<S_PID*> m_pPid9{nullptr};
    std::atomic<S_PID*> m_pPid10{nullptr};
    std::atomic<S_PID*> m_pPid11{nullptr};
    std::atomic<S_PID*> m_pPid14{nullptr};
    std::atomic<S_PID*> m_pPid15{nullptr};
    // Held search values (replies 0x9A/82, 0x9A/84).
    float m_searchFrequency = 0.0f;
    float m_searchMultiplier = 0.0f;
    // Manual environment values (SetEnvironmentVariables; Init).
    float m_manualTemperature = 0.0f;
    float m_manualHumidity = 0.0f;
    float m_manualPressure = 0.0f;
    float m_manualFourth = 0.0f;
    // Monitoring state (session lock).
    std::atomic<bool> m_monitoringOn{false};
    char m_monitorQueueName[48] = {};
    char m_monitorMemoryName[24] = {};
    std::int32_t m_monitorCount = 2;
    float m_monitorValue = 120.0f;
    bool m_monitorCreated = false;
    std::int32_t m_lastFedHeartbeat = 0;
    // The previous record's heartbeat was behind the last fed one (under the
    // session lock): a second such record in a row means a tracker restart.
    bool m_feedBehind = false;
    std::int32_t m_feedInterval = 0;
    CMonitoringTool* m_pMonitoringTool = nullptr;
    // Task-status buffer (0x98/19), handed to the recording task manager;
    // owned, released by ReleaseProxies.
    SIMTASK* m_pTaskStatus = nullptr;
    // Control-parameter buffer (0x92/6, 0x92/10).
    float m_controlParams[4] = {};
    // Spare PID proxy (index 0) that no message reaches.
    std::atomic<S_PID*> m_pSparePid{nullptr};
    // Reference-map state (session lock, queue has its own lock).
    I_VECTOR2 m_refMapQueryReply{};
    ADM_RAWINFO m_refMapAssembly{};
    std::uint32_t m_refMapExpected = 0;
    std::uint32_t m_refMapReceived = 0;
    std::atomic<bool> m_refMapComplete{false};
    SQUEUE<ADM_RAWINFO> m_refMapQueue;
    // Wireless status (0x9A/194, 0x9A/196), stored and read under the session
    // lock.
    std::uint16_t m_wirelessBattery = 0;
    std::uint16_t m_wirelessSignal = 0;
    std::uint8_t m_logicVersion[12] = {};
    // Gain parameters (0x91/11).
    float m_gainParams[3] = {};
    std::atomic<bool> m_scannerAttached{false};
    std::atomic<bool> m_handProbeAttached{false};
    std::atomic<bool> m_state5Accessory{false};
    std::atomic<bool> m_dualLevel{false};
    // The data file of the data log (Tck_zs5/kp4/MRV_%d.dat).
    std::ofstream m_dataLogStream;

    // ================================================================================
    // Further members, by owner.
    // ================================================================================

    // ---- commands (commands/): members -------------------------------------------

    // An event the commands own for the session's whole life (manual reset).
    class OwnedEvent {
      public:
        explicit OwnedEvent(bool initiallySet) : h_(qp::createEvent(true, initiallySet)) {}
        ~OwnedEvent() {
            if (h_ != nullptr) qp::closeHandle(h_);
        }
        OwnedEvent(const OwnedEvent&) = delete;
        OwnedEvent& operator=(const OwnedEvent&) = delete;
        qp::Handle get() const { return h_; }

      private:
        qp::Handle h_;
    };

    // The short steps of the command exchange: check-and-set of the busy flag,
    // a delivery's test-and-signal and store, the clean-up after a wait, and
    // the held reply values (home position, initial tracking distance, search
    // frequency and multiplier, tune-up distance, gain parameters, target
    // serial number, gimbal id, last error code). No other lock is taken while
    // it is held.
    qp::CriticalSection m_csExchange{0};
    // Set while the busy flag is clear: what a wait-for-idle command waits on.
    OwnedEvent m_idleEvent{true};
    // Session commands inside their exchange (under m_csExchange), and the
    // event set while there are none: the destructor waits for it before it
    // frees anything, since a waiting command uses the session's flag, events
    // and locks until it returns.
    int m_commandsInFlight = 0;
    OwnedEvent m_noCommandInFlight{true};
    // This session's own environment-report event. GetEnvironmentVariables
    // waits on it; the named event is shared by every session and process and
    // is only ever set.
    OwnedEvent m_envReportEvent{false};
    // Held home position (reply 0x9A/45); the current record's HomePos follows
    // it under the session lock.
    F_VECTOR4 m_heldHomePos{0.0f, 0.0f, 0.0f, 0.0f};
    // Held tune-up distance: no reply updates it.
    float m_tuneUpDistance = 0.0f;
    std::atomic<std::uint8_t> m_admFlag{0};
    // Wireless time stamp: the current record's heartbeat when the last radio
    // packet arrived (wireless lock).
    std::int32_t m_wirelessTimeStamp = 0;
    // The head LED and the sound have been sent once, so their remembered
    // state holds a value (exchange lock).
    bool m_scannerHeadLedKnown = false;
    bool m_scannerSoundKnown = false;

    // ---- proxy binding and forwarders (proxies/): members ------------------------

    // ---- read-out points and streams (streams/): members -------------------------

    // The accessory decoders' own state, decoder thread only (InitStreamState
    // resets it): the ADM averaging shared by every averaging decoder, the
    // last probe trigger counter (none until a probe sync message passes),
    // the camera frame offset and when the external sync last stopped the
    // TTL trigger.
    std::uint32_t m_admAvgCount = 0;
    float m_admAvgDistanceSum = 0.0f;
    float m_admAvgIntensitySum = 0.0f;
    bool m_haveLastProbeTrigger = false;
    std::uint32_t m_lastProbeTrigger = 0;
    std::uint16_t m_usCameraFrameOffset = 0;
    bool m_ttlStopSent = false;
    std::uint32_t m_lastTtlStopTick = 0;
    // Bit 0 of the status byte of the last good probe diagnosis message.
    std::atomic<std::uint8_t> m_sessionStatusBit{0};

    // ---- logs and monitoring (diagnostics/): members -----------------------------

    // The data file of the data log (scanner, hand-probe or 6-DoF rows),
    // created with O_EXCL like the other log files; made by the first
    // startDataLog(true, ...), guarded by the session lock, released by
    // ReleaseDiagnostics. (It replaces m_dataLogStream: a standard file stream
    // cannot be opened without following or truncating an existing name.)
    struct DataLogFile;
    DataLogFile* m_pDataLogFile = nullptr;
    // When the last raw row was written (session lock).
    std::uint32_t m_lastRawTick = 0;
};

}  // namespace QUORIN
