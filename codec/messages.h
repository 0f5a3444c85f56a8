// The protocol's message catalogue: every message of the link, one row each -
// class code, sub-code, direction, name, the least number of payload words a
// well-formed message carries, and whether its object index selects one of
// several instances of a firmware object.
//
// The session's command rows, the route registrations, the proxies' requests
// and deliveries, the replay's names and the fuzz dictionary take their codes
// from here, so a message is written down once. The simulator keeps codes of
// its own on purpose; a test holds them against this catalogue.
// A message is named by its enumerator: qmsg::Out for what the host sends,
// qmsg::In for what the tracker sends; the direction is part of the type, so
// a command row cannot name a reply nor a route a request. Sub-codes are
// written in hex (the logs print them in decimal: 0x9A/0x30 is 9A/48).
//
// Least payload words: the words a route needs before it acts, or the shortest
// of the lengths of a data message (the accessory data 0x9A/0x39 is 24 words for
// a probe and longer for the other accessories; each decoder checks its own
// length through its checksum). A payload that is a byte string (the radio
// pass-through request) counts its whole words only.
//
// Where one sub-code carries several commands (0x9F/0x0B stops a scan and the
// probe's diagnosis data), the row names the message, not the command.
// The requests of the firmware objects whose sub-code the tracker does not
// document are the library's own choice: the tilt sensor's set-factor request
// uses the sub-code of its factor value message (0x93/0x03).
//
// The tables are checked at compile time (validCatalogue): rows in the order
// of their enumerators, sorted by class code and sub-code without duplicates,
// names non-empty identifiers, instances only in the classes of the firmware
// objects.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace qmsg {

// Which way a message travels.
enum class Way : std::uint8_t { ToTracker, FromTracker };

// Host to tracker: session commands and the proxies' requests.
enum class Out : std::uint16_t {
    // 0x91 photo-sensors (indexes 0, 1); sub-codes 0x0A, 0x0B: the session's gain exchange
    PhotoReadingQuery,
    PhotoFactorQuery,
    PhotoFactorSet,
    PhotoSetpointQuery,
    PhotoSetpointSet,
    PhotoThresholdQuery,
    PhotoThresholdSet,
    SetGainParams,
    GetGainParams,
    // 0x92 PID control laws (indexes 0 to 15)
    PidInit,
    PidSetpointQuery,
    PidSetpointSet,
    PidControlParamsSet,
    PidControlParamsQuery,
    PidArvelParamsSet,
    // 0x93 tilt sensors (indexes 0, 1)
    TiltReadingQuery,
    TiltFactorSet,
    TiltFactorQuery,
    // 0x94 ADM
    AdmReadingQuery,
    AdmErrorQuery,
    AdmFactorSet,
    AdmFactorQuery,
    AdmReset,
    // 0x95 encoders (indexes 0 to 3)
    EncoderReadingQuery,
    EncoderClear,
    EncoderScaleQuery,
    EncoderScaleSet,
    EncoderLinesQuery,
    EncoderLinesSet,
    EncoderSubdivisionQuery,
    EncoderSubdivisionSet,
    EncoderErrorQuery,
    EncoderIndexQuery,
    // 0x96 tracker mode
    TrackerModeQuery,
    TrackerModeSet,
    // 0x97 timer
    TimerQuery,
    // 0x98 recording task manager
    TaskManagerInit,
    TaskCreate,
    TaskStart,
    TaskPause,
    TaskResume,
    TaskAbort,
    TaskDelete,
    TaskStatusQuery,
    TaskStoredSizeQuery,
    TaskRetrieve,
    TaskLatchCountSet,
    TaskTriggerSelect,
    TaskSoftTrigger,
    TaskChannelsSelect,
    TaskChannelsUnselect,
    TaskRestart,
    TaskEnd,
    TaskTransmittedSizeQuery,
    TaskPacketResend,
    // 0x99 sensor identity
    ManufacturersIdQuery,
    ModelNumberQuery,
    MajorRevisionQuery,
    MinorRevisionQuery,
    SerialNumberQuery,
    ManufacturersIdSet,
    ModelNumberSet,
    MajorRevisionSet,
    MinorRevisionSet,
    SerialNumberSet,
    RemoteIdQuery,
    RemoteIdSet,
    TgSerialNumberQuery,
    TgSerialNumberSet,
    // 0x9A tracker service
    Close,
    Ping,
    TckGoHome,
    TckServoMoveTo,
    TckServoMoveBy,
    TckHomePos,
    SetTckHomePos,
    TckInitTrackDistance,
    SetTckInitTrackDistance,
    TckEnable,
    TckDisable,
    TckTuneUpDistance,
    SetTckTuneUpDistance,
    StartRTDataTransmission,
    StopRTDataTransmission,
    SetEnvironmentVariables,
    GetEnvironmentVariables,
    UseEnvironmentVariables,
    SetTckSearchFrequency,
    TckSearchFrequency,
    SetTckSearchMultiplier,
    TckSearchMultiplier,
    SetTckSearchDistance,
    TckRemoteTriggerReturnOff,
    TckRemoteTriggerReturnOn,
    UseIFM,
    UseADM,
    StartWireless,
    SetMaster,
    GetTgSerialNum,
    DetectAccessory,
    TgIdxSearch,
    GetGimbalID,
    GetWirelessLoopBack,
    StopWirelessLoopBack,
    GetLastErrorCode,
    SetIPShift,
    SetDiagnoseOn,
    SetDiagnoseOff,
    IsTTLMode,
    TTLTriggerStart,
    TTLTriggerStop,
    CheckDualLevelStatus,
    XbeeComm,
    SetTach,
    SetEncoderMode,
    SetDiagnostic,
    SetUart,
    SetHD,
    TckCamTrack,
    SetPreload,
    SetVideoOnOff,
    SetCameraSearchDist,
    SwitchOnOff,
    OpticalSwitchMode,
    SetGetHalvern_II_Status,
    SetGetHalvern_II_LogicVersionNumber,
    AccessoryServoMoveTo,
    AccessoryServoMoveBy,
    TckSetoSightLED_HIGH,
    // 0x9B roll detector
    RollReadingQuery,
    RollFactorQuery,
    RollFactorSet,
    // 0x9C beep manager
    Beep,
    BeepDisable,
    BeepEnable,
    // 0x9D environment sensors (indexes 0, 1)
    EnvironCoeffsSet,
    EnvironCoeffsQuery,
    // 0x9E LED manager
    LedStatusSet,
    AccessoryLedSet,
    // 0x9F accessory pass-through
    ProbeLedCmd,
    ProbeTriggerOrKFTimer,
    WPScanReady,
    StartScan,
    StopScanOrDiagnosis,
    WP5StartDiagnosisData,
    WPTipSelectLedCmd,
    DoneBeepOrScannerRgbLed,
    ScannerLaserOrSound,
    ScannerHeadLed,
    // 0xA1 optical reference map
    StartReferenceMap1,
    StartReferenceMap2,
    Count  // not a message: the number of rows
};

// Tracker to host: acknowledgements, replies, value messages and data.
enum class In : std::uint16_t {
    // 0x91 photo-sensors (indexes 0, 1); sub-codes 0x0A, 0x0B: the session's gain exchange
    PhotoReading,
    PhotoFactor,
    PhotoSetpoint,
    PhotoThreshold,
    PhotoAck,
    GainAck,
    GainParameters,
    // 0x92 PID control laws (indexes 0 to 15)
    PidSetpoint,
    PidControlParams,
    PidAck,
    PidArvelParams,
    // 0x93 tilt sensors (indexes 0, 1)
    TiltReading,
    TiltFactor,
    TiltAck,
    // 0x94 ADM
    AdmReading,
    AdmError,
    AdmFactor,
    AdmAck,
    // 0x95 encoders (indexes 0 to 3)
    EncoderReading,
    EncoderScale,
    EncoderLines,
    EncoderSubdivision,
    EncoderError,
    EncoderIndex,
    EncoderAck,
    // 0x96 tracker mode
    TrackerMode,
    TrackerModeAck,
    // 0x97 timer
    TimerTime,
    TimerAck,
    // 0x98 recording task manager
    TaskRetrieval,
    TaskLatchCount,
    TaskManagerAck,
    TaskHandle,
    TaskStatus,
    TaskStoredSize,
    // 0x99 sensor identity
    ManufacturersId,
    ModelNumber,
    MajorRevision,
    MinorRevision,
    SerialNumber,
    SensorIdAck,
    RemoteId,
    TgSerialNumber,
    // 0x9A tracker service
    HomePosition,
    InitTrackDistance,
    Acknowledge,
    Acknowledge31,
    Acknowledge32,
    Acknowledge33,
    EssentialData,
    AccessoryData,
    ProbeDiagnosis,
    AccessoryDataSync,
    EnvironmentReport,
    ScannerPackedSync,
    SearchFrequency,
    SearchMultiplier,
    LatchedRecord,
    SixDofOldData,
    TargetSerialNumber,
    ExternalSync,
    AccessoryIdentification,
    GimbalId,
    LastErrorCode,
    TtlMode,
    DualLevelStatus,
    RadioPacket,
    DiagnosisData,
    WirelessStatus,
    LogicVersion,
    // 0x9B roll detector
    RollReading,
    RollIntensity,
    RollFactor,
    RollAck,
    // 0x9C beep manager
    BeepAck,
    // 0x9D environment sensors (indexes 0, 1)
    EnvironCoeffs,
    EnvironAck,
    // 0x9E LED manager
    LedAck,
    // 0x9F accessory pass-through
    PassThroughAck,
    // 0xA1 optical reference map
    RefMapQueryReply,
    RefMapRecord,
    Count  // not a message: the number of rows
};

struct Message {
    std::uint16_t ordinal;  // the enumerator's value
    std::uint8_t cls;       // class code
    std::uint8_t sub;       // sub-code
    Way way;
    std::uint8_t words;  // least payload words
    bool instance;       // the object index selects an instance of the object
    const char* name;
};

#define QMSG_OUT(id, cls, sub, words, instance)                                               \
    ::qmsg::Message {                                                                         \
        static_cast<std::uint16_t>(::qmsg::Out::id), cls, sub, ::qmsg::Way::ToTracker, words, \
            instance, #id                                                                     \
    }
#define QMSG_IN(id, cls, sub, words, instance)                                                 \
    ::qmsg::Message {                                                                          \
        static_cast<std::uint16_t>(::qmsg::In::id), cls, sub, ::qmsg::Way::FromTracker, words, \
            instance, #id                                                                      \
    }

inline constexpr std::array<Message, static_cast<std::size_t>(Out::Count)> kOutbound = {{
    // 0x91 photo-sensors (indexes 0, 1); sub-codes 0x0A, 0x0B: the session's gain exchange
    QMSG_OUT(PhotoReadingQuery, 0x91, 0x01, 0, true),
    QMSG_OUT(PhotoFactorQuery, 0x91, 0x03, 0, true),
    QMSG_OUT(PhotoFactorSet, 0x91, 0x04, 4, true),
    QMSG_OUT(PhotoSetpointQuery, 0x91, 0x05, 0, true),
    QMSG_OUT(PhotoSetpointSet, 0x91, 0x06, 2, true),
    QMSG_OUT(PhotoThresholdQuery, 0x91, 0x07, 0, true),
    QMSG_OUT(PhotoThresholdSet, 0x91, 0x08, 1, true),
    QMSG_OUT(SetGainParams, 0x91, 0x0A, 3, false),
    QMSG_OUT(GetGainParams, 0x91, 0x0B, 0, false),
    // 0x92 PID control laws (indexes 0 to 15)
    QMSG_OUT(PidInit, 0x92, 0x01, 0, true),
    QMSG_OUT(PidSetpointQuery, 0x92, 0x02, 0, true),
    QMSG_OUT(PidSetpointSet, 0x92, 0x03, 1, true),
    QMSG_OUT(PidControlParamsSet, 0x92, 0x06, 4, true),
    QMSG_OUT(PidControlParamsQuery, 0x92, 0x07, 0, true),
    QMSG_OUT(PidArvelParamsSet, 0x92, 0x0A, 4, true),
    // 0x93 tilt sensors (indexes 0, 1)
    QMSG_OUT(TiltReadingQuery, 0x93, 0x01, 0, true),
    QMSG_OUT(TiltFactorSet, 0x93, 0x03, 2, true),
    QMSG_OUT(TiltFactorQuery, 0x93, 0x04, 0, true),
    // 0x94 ADM
    QMSG_OUT(AdmReadingQuery, 0x94, 0x01, 0, false),
    QMSG_OUT(AdmErrorQuery, 0x94, 0x03, 0, false),
    QMSG_OUT(AdmFactorSet, 0x94, 0x05, 1, false),
    QMSG_OUT(AdmFactorQuery, 0x94, 0x06, 0, false),
    QMSG_OUT(AdmReset, 0x94, 0x08, 0, false),
    // 0x95 encoders (indexes 0 to 3)
    QMSG_OUT(EncoderReadingQuery, 0x95, 0x02, 0, true),
    QMSG_OUT(EncoderClear, 0x95, 0x03, 0, true),
    QMSG_OUT(EncoderScaleQuery, 0x95, 0x04, 0, true),
    QMSG_OUT(EncoderScaleSet, 0x95, 0x05, 1, true),
    QMSG_OUT(EncoderLinesQuery, 0x95, 0x06, 0, true),
    QMSG_OUT(EncoderLinesSet, 0x95, 0x07, 1, true),
    QMSG_OUT(EncoderSubdivisionQuery, 0x95, 0x08, 0, true),
    QMSG_OUT(EncoderSubdivisionSet, 0x95, 0x09, 1, true),
    QMSG_OUT(EncoderErrorQuery, 0x95, 0x0A, 0, true),
    QMSG_OUT(EncoderIndexQuery, 0x95, 0x0C, 0, true),
    // 0x96 tracker mode
    QMSG_OUT(TrackerModeQuery, 0x96, 0x01, 0, false),
    QMSG_OUT(TrackerModeSet, 0x96, 0x02, 1, false),
    // 0x97 timer
    QMSG_OUT(TimerQuery, 0x97, 0x01, 0, false),
    // 0x98 recording task manager
    QMSG_OUT(TaskManagerInit, 0x98, 0x01, 0, false),
    QMSG_OUT(TaskCreate, 0x98, 0x02, 1, false),
    QMSG_OUT(TaskStart, 0x98, 0x03, 1, false),
    QMSG_OUT(TaskPause, 0x98, 0x04, 1, false),
    QMSG_OUT(TaskResume, 0x98, 0x05, 1, false),
    QMSG_OUT(TaskAbort, 0x98, 0x06, 1, false),
    QMSG_OUT(TaskDelete, 0x98, 0x07, 1, false),
    QMSG_OUT(TaskStatusQuery, 0x98, 0x08, 1, false),
    QMSG_OUT(TaskStoredSizeQuery, 0x98, 0x09, 1, false),
    QMSG_OUT(TaskRetrieve, 0x98, 0x0A, 1, false),
    QMSG_OUT(TaskLatchCountSet, 0x98, 0x0B, 2, false),
    QMSG_OUT(TaskTriggerSelect, 0x98, 0x0C, 3, false),
    QMSG_OUT(TaskSoftTrigger, 0x98, 0x0D, 1, false),
    QMSG_OUT(TaskChannelsSelect, 0x98, 0x0E, 2, false),
    QMSG_OUT(TaskChannelsUnselect, 0x98, 0x0F, 2, false),
    QMSG_OUT(TaskRestart, 0x98, 0x15, 1, false),
    QMSG_OUT(TaskEnd, 0x98, 0x16, 1, false),
    QMSG_OUT(TaskTransmittedSizeQuery, 0x98, 0x17, 1, false),
    QMSG_OUT(TaskPacketResend, 0x98, 0x18, 2, false),
    // 0x99 sensor identity
    QMSG_OUT(ManufacturersIdQuery, 0x99, 0x01, 0, false),
    QMSG_OUT(ModelNumberQuery, 0x99, 0x02, 0, false),
    QMSG_OUT(MajorRevisionQuery, 0x99, 0x03, 0, false),
    QMSG_OUT(MinorRevisionQuery, 0x99, 0x04, 0, false),
    QMSG_OUT(SerialNumberQuery, 0x99, 0x05, 0, false),
    QMSG_OUT(ManufacturersIdSet, 0x99, 0x06, 1, false),
    QMSG_OUT(ModelNumberSet, 0x99, 0x07, 1, false),
    QMSG_OUT(MajorRevisionSet, 0x99, 0x08, 1, false),
    QMSG_OUT(MinorRevisionSet, 0x99, 0x09, 1, false),
    QMSG_OUT(SerialNumberSet, 0x99, 0x0A, 1, false),
    QMSG_OUT(RemoteIdQuery, 0x99, 0x0C, 0, false),
    QMSG_OUT(RemoteIdSet, 0x99, 0x0D, 1, false),
    QMSG_OUT(TgSerialNumberQuery, 0x99, 0x10, 0, false),
    QMSG_OUT(TgSerialNumberSet, 0x99, 0x11, 1, false),
    // 0x9A tracker service
    QMSG_OUT(Close, 0x9A, 0x08, 0, false),
    QMSG_OUT(Ping, 0x9A, 0x0B, 0, false),
    QMSG_OUT(TckGoHome, 0x9A, 0x16, 0, false),
    QMSG_OUT(TckServoMoveTo, 0x9A, 0x18, 4, false),
    QMSG_OUT(TckServoMoveBy, 0x9A, 0x19, 4, false),
    QMSG_OUT(TckHomePos, 0x9A, 0x2C, 0, false),
    QMSG_OUT(SetTckHomePos, 0x9A, 0x2D, 4, false),
    QMSG_OUT(TckInitTrackDistance, 0x9A, 0x2E, 0, false),
    QMSG_OUT(SetTckInitTrackDistance, 0x9A, 0x2F, 1, false),
    QMSG_OUT(TckEnable, 0x9A, 0x30, 0, false),
    QMSG_OUT(TckDisable, 0x9A, 0x31, 0, false),
    QMSG_OUT(TckTuneUpDistance, 0x9A, 0x34, 0, false),
    QMSG_OUT(SetTckTuneUpDistance, 0x9A, 0x35, 1, false),
    QMSG_OUT(StartRTDataTransmission, 0x9A, 0x37, 0, false),
    QMSG_OUT(StopRTDataTransmission, 0x9A, 0x38, 0, false),
    QMSG_OUT(SetEnvironmentVariables, 0x9A, 0x40, 3, false),
    QMSG_OUT(GetEnvironmentVariables, 0x9A, 0x41, 0, false),
    QMSG_OUT(UseEnvironmentVariables, 0x9A, 0x42, 1, false),
    QMSG_OUT(SetTckSearchFrequency, 0x9A, 0x52, 1, false),
    QMSG_OUT(TckSearchFrequency, 0x9A, 0x53, 0, false),
    QMSG_OUT(SetTckSearchMultiplier, 0x9A, 0x54, 1, false),
    QMSG_OUT(TckSearchMultiplier, 0x9A, 0x55, 0, false),
    QMSG_OUT(SetTckSearchDistance, 0x9A, 0x56, 1, false),
    QMSG_OUT(TckRemoteTriggerReturnOff, 0x9A, 0x58, 0, false),
    QMSG_OUT(TckRemoteTriggerReturnOn, 0x9A, 0x59, 0, false),
    QMSG_OUT(UseIFM, 0x9A, 0x5A, 0, false),
    QMSG_OUT(UseADM, 0x9A, 0x5B, 0, false),
    QMSG_OUT(StartWireless, 0x9A, 0x65, 0, false),
    QMSG_OUT(SetMaster, 0x9A, 0x69, 0, false),
    QMSG_OUT(GetTgSerialNum, 0x9A, 0x6B, 0, false),
    QMSG_OUT(DetectAccessory, 0x9A, 0x73, 0, false),
    QMSG_OUT(TgIdxSearch, 0x9A, 0x74, 0, false),
    QMSG_OUT(GetGimbalID, 0x9A, 0x75, 0, false),
    QMSG_OUT(GetWirelessLoopBack, 0x9A, 0x76, 0, false),
    QMSG_OUT(StopWirelessLoopBack, 0x9A, 0x77, 0, false),
    QMSG_OUT(GetLastErrorCode, 0x9A, 0x79, 0, false),
    QMSG_OUT(SetIPShift, 0x9A, 0x7B, 1, false),
    QMSG_OUT(SetDiagnoseOn, 0x9A, 0x7C, 1, false),
    QMSG_OUT(SetDiagnoseOff, 0x9A, 0x7D, 0, false),
    QMSG_OUT(IsTTLMode, 0x9A, 0x8D, 0, false),
    QMSG_OUT(TTLTriggerStart, 0x9A, 0x8E, 0, false),
    QMSG_OUT(TTLTriggerStop, 0x9A, 0x8F, 0, false),
    QMSG_OUT(CheckDualLevelStatus, 0x9A, 0x96, 0, false),
    QMSG_OUT(XbeeComm, 0x9A, 0xA7, 0, false),
    QMSG_OUT(SetTach, 0x9A, 0xB0, 3, false),
    QMSG_OUT(SetEncoderMode, 0x9A, 0xB1, 1, false),
    QMSG_OUT(SetDiagnostic, 0x9A, 0xB4, 1, false),
    QMSG_OUT(SetUart, 0x9A, 0xB5, 1, false),
    QMSG_OUT(SetHD, 0x9A, 0xB7, 4, false),
    QMSG_OUT(TckCamTrack, 0x9A, 0xB8, 1, false),
    QMSG_OUT(SetPreload, 0x9A, 0xB9, 1, false),
    QMSG_OUT(SetVideoOnOff, 0x9A, 0xBB, 1, false),
    QMSG_OUT(SetCameraSearchDist, 0x9A, 0xBD, 2, false),
    QMSG_OUT(SwitchOnOff, 0x9A, 0xBF, 1, false),
    QMSG_OUT(OpticalSwitchMode, 0x9A, 0xC0, 2, false),
    QMSG_OUT(SetGetHalvern_II_Status, 0x9A, 0xC1, 0, false),
    QMSG_OUT(SetGetHalvern_II_LogicVersionNumber, 0x9A, 0xC3, 0, false),
    QMSG_OUT(AccessoryServoMoveTo, 0x9A, 0xC8, 4, false),
    QMSG_OUT(AccessoryServoMoveBy, 0x9A, 0xC9, 4, false),
    QMSG_OUT(TckSetoSightLED_HIGH, 0x9A, 0xD3, 1, false),
    // 0x9B roll detector
    QMSG_OUT(RollReadingQuery, 0x9B, 0x01, 0, false),
    QMSG_OUT(RollFactorQuery, 0x9B, 0x04, 0, false),
    QMSG_OUT(RollFactorSet, 0x9B, 0x05, 2, false),
    // 0x9C beep manager
    QMSG_OUT(Beep, 0x9C, 0x01, 4, false),
    QMSG_OUT(BeepDisable, 0x9C, 0x02, 0, false),
    QMSG_OUT(BeepEnable, 0x9C, 0x03, 0, false),
    // 0x9D environment sensors (indexes 0, 1)
    QMSG_OUT(EnvironCoeffsSet, 0x9D, 0x01, 4, true),
    QMSG_OUT(EnvironCoeffsQuery, 0x9D, 0x02, 0, true),
    // 0x9E LED manager
    QMSG_OUT(LedStatusSet, 0x9E, 0x01, 1, false),
    QMSG_OUT(AccessoryLedSet, 0x9E, 0x03, 1, false),
    // 0x9F accessory pass-through
    QMSG_OUT(ProbeLedCmd, 0x9F, 0x01, 1, false),
    QMSG_OUT(ProbeTriggerOrKFTimer, 0x9F, 0x04, 0, false),
    QMSG_OUT(WPScanReady, 0x9F, 0x09, 0, false),
    QMSG_OUT(StartScan, 0x9F, 0x0A, 0, false),
    QMSG_OUT(StopScanOrDiagnosis, 0x9F, 0x0B, 0, false),
    QMSG_OUT(WP5StartDiagnosisData, 0x9F, 0x0C, 0, false),
    QMSG_OUT(WPTipSelectLedCmd, 0x9F, 0x0D, 1, false),
    QMSG_OUT(DoneBeepOrScannerRgbLed, 0x9F, 0x0E, 0, false),
    QMSG_OUT(ScannerLaserOrSound, 0x9F, 0x0F, 1, false),
    QMSG_OUT(ScannerHeadLed, 0x9F, 0x10, 1, false),
    // 0xA1 optical reference map
    QMSG_OUT(StartReferenceMap1, 0xA1, 0x01, 0, false),
    QMSG_OUT(StartReferenceMap2, 0xA1, 0x02, 0, false),
}};

inline constexpr std::array<Message, static_cast<std::size_t>(In::Count)> kInbound = {{
    // 0x91 photo-sensors (indexes 0, 1); sub-codes 0x0A, 0x0B: the session's gain exchange
    QMSG_IN(PhotoReading, 0x91, 0x02, 4, true),
    QMSG_IN(PhotoFactor, 0x91, 0x04, 4, true),
    QMSG_IN(PhotoSetpoint, 0x91, 0x06, 2, true),
    QMSG_IN(PhotoThreshold, 0x91, 0x08, 1, true),
    QMSG_IN(PhotoAck, 0x91, 0x09, 0, true),
    QMSG_IN(GainAck, 0x91, 0x0A, 0, false),
    QMSG_IN(GainParameters, 0x91, 0x0B, 3, false),
    // 0x92 PID control laws (indexes 0 to 15)
    QMSG_IN(PidSetpoint, 0x92, 0x03, 1, true),
    QMSG_IN(PidControlParams, 0x92, 0x06, 4, true),
    QMSG_IN(PidAck, 0x92, 0x08, 0, true),
    QMSG_IN(PidArvelParams, 0x92, 0x0A, 4, true),
    // 0x93 tilt sensors (indexes 0, 1)
    QMSG_IN(TiltReading, 0x93, 0x02, 2, true),
    QMSG_IN(TiltFactor, 0x93, 0x03, 2, true),
    QMSG_IN(TiltAck, 0x93, 0x05, 0, true),
    // 0x94 ADM
    QMSG_IN(AdmReading, 0x94, 0x02, 1, false),
    QMSG_IN(AdmError, 0x94, 0x04, 1, false),
    QMSG_IN(AdmFactor, 0x94, 0x05, 1, false),
    QMSG_IN(AdmAck, 0x94, 0x07, 0, false),
    // 0x95 encoders (indexes 0 to 3)
    QMSG_IN(EncoderReading, 0x95, 0x01, 1, true),
    QMSG_IN(EncoderScale, 0x95, 0x05, 1, true),
    QMSG_IN(EncoderLines, 0x95, 0x07, 1, true),
    QMSG_IN(EncoderSubdivision, 0x95, 0x09, 1, true),
    QMSG_IN(EncoderError, 0x95, 0x0B, 1, true),
    QMSG_IN(EncoderIndex, 0x95, 0x0D, 1, true),
    QMSG_IN(EncoderAck, 0x95, 0x0E, 0, true),
    // 0x96 tracker mode
    QMSG_IN(TrackerMode, 0x96, 0x02, 1, false),
    QMSG_IN(TrackerModeAck, 0x96, 0x03, 0, false),
    // 0x97 timer
    QMSG_IN(TimerTime, 0x97, 0x02, 1, false),
    QMSG_IN(TimerAck, 0x97, 0x04, 0, false),
    // 0x98 recording task manager
    QMSG_IN(TaskRetrieval, 0x98, 0x0A, 1, false),
    QMSG_IN(TaskLatchCount, 0x98, 0x0B, 2, false),
    QMSG_IN(TaskManagerAck, 0x98, 0x10, 0, false),
    QMSG_IN(TaskHandle, 0x98, 0x12, 1, false),
    QMSG_IN(TaskStatus, 0x98, 0x13, 7, false),
    QMSG_IN(TaskStoredSize, 0x98, 0x14, 2, false),
    // 0x99 sensor identity
    QMSG_IN(ManufacturersId, 0x99, 0x06, 1, false),
    QMSG_IN(ModelNumber, 0x99, 0x07, 1, false),
    QMSG_IN(MajorRevision, 0x99, 0x08, 1, false),
    QMSG_IN(MinorRevision, 0x99, 0x09, 1, false),
    QMSG_IN(SerialNumber, 0x99, 0x0A, 1, false),
    QMSG_IN(SensorIdAck, 0x99, 0x0B, 0, false),
    QMSG_IN(RemoteId, 0x99, 0x0D, 1, false),
    QMSG_IN(TgSerialNumber, 0x99, 0x10, 1, false),
    // 0x9A tracker service
    QMSG_IN(HomePosition, 0x9A, 0x2D, 4, false),
    QMSG_IN(InitTrackDistance, 0x9A, 0x2F, 1, false),
    QMSG_IN(Acknowledge, 0x9A, 0x30, 0, false),
    QMSG_IN(Acknowledge31, 0x9A, 0x31, 0, false),
    QMSG_IN(Acknowledge32, 0x9A, 0x32, 0, false),
    QMSG_IN(Acknowledge33, 0x9A, 0x33, 0, false),
    QMSG_IN(EssentialData, 0x9A, 0x36, 16, false),
    QMSG_IN(AccessoryData, 0x9A, 0x39, 24, false),
    QMSG_IN(ProbeDiagnosis, 0x9A, 0x3A, 21, false),
    QMSG_IN(AccessoryDataSync, 0x9A, 0x3B, 30, false),
    QMSG_IN(EnvironmentReport, 0x9A, 0x40, 7, false),
    QMSG_IN(ScannerPackedSync, 0x9A, 0x42, 39, false),
    QMSG_IN(SearchFrequency, 0x9A, 0x52, 1, false),
    QMSG_IN(SearchMultiplier, 0x9A, 0x54, 1, false),
    QMSG_IN(LatchedRecord, 0x9A, 0x60, 9, false),
    QMSG_IN(SixDofOldData, 0x9A, 0x67, 5, false),
    QMSG_IN(TargetSerialNumber, 0x9A, 0x6B, 1, false),
    QMSG_IN(ExternalSync, 0x9A, 0x6F, 22, false),
    QMSG_IN(AccessoryIdentification, 0x9A, 0x73, 1, false),
    QMSG_IN(GimbalId, 0x9A, 0x75, 1, false),
    QMSG_IN(LastErrorCode, 0x9A, 0x79, 1, false),
    QMSG_IN(TtlMode, 0x9A, 0x8D, 1, false),
    QMSG_IN(DualLevelStatus, 0x9A, 0x96, 1, false),
    QMSG_IN(RadioPacket, 0x9A, 0xA8, 1, false),
    QMSG_IN(DiagnosisData, 0x9A, 0xB3, 25, false),
    QMSG_IN(WirelessStatus, 0x9A, 0xC2, 1, false),
    QMSG_IN(LogicVersion, 0x9A, 0xC4, 3, false),
    // 0x9B roll detector
    QMSG_IN(RollReading, 0x9B, 0x02, 2, false),
    QMSG_IN(RollIntensity, 0x9B, 0x03, 1, false),
    QMSG_IN(RollFactor, 0x9B, 0x05, 2, false),
    QMSG_IN(RollAck, 0x9B, 0x06, 0, false),
    // 0x9C beep manager
    QMSG_IN(BeepAck, 0x9C, 0x04, 0, false),
    // 0x9D environment sensors (indexes 0, 1)
    QMSG_IN(EnvironCoeffs, 0x9D, 0x01, 4, true),
    QMSG_IN(EnvironAck, 0x9D, 0x03, 0, true),
    // 0x9E LED manager
    QMSG_IN(LedAck, 0x9E, 0x02, 0, false),
    // 0x9F accessory pass-through
    QMSG_IN(PassThroughAck, 0x9F, 0x03, 0, false),
    // 0xA1 optical reference map
    QMSG_IN(RefMapQueryReply, 0xA1, 0x01, 2, false),
    QMSG_IN(RefMapRecord, 0xA1, 0x02, 6, false),
}};

#undef QMSG_OUT
#undef QMSG_IN

// The classes of the firmware objects (0x91 to 0x9E without the tracker
// service 0x9A): their messages go to the object proxies, except the
// session's gain exchange of class 0x91 (sub-codes 0x0A and 0x0B).
inline constexpr std::uint8_t kObjectClasses[] = {0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
                                                  0x98, 0x99, 0x9B, 0x9C, 0x9D, 0x9E};

constexpr bool objectClass(std::uint8_t cls) {
    for (std::uint8_t c : kObjectClasses) {
        if (c == cls) return true;
    }
    return false;
}

// ---- compile-time checks ------------------------------------------------------------

constexpr bool identifierName(const char* s) {
    if (s == nullptr || *s == '\0') return false;
    for (const char* p = s; *p != '\0'; ++p) {
        const char c = *p;
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !(digit && p != s)) return false;
    }
    return true;
}

template <std::size_t N>
constexpr bool validCatalogue(const std::array<Message, N>& t, Way way) {
    for (std::size_t i = 0; i < N; ++i) {
        const Message& m = t[i];
        if (m.ordinal != i || m.way != way || !identifierName(m.name)) return false;
        // Only a firmware object has several instances.
        if (m.instance && !objectClass(m.cls)) return false;
        if (i == 0) continue;
        const Message& p = t[i - 1];
        if (p.cls > m.cls || (p.cls == m.cls && p.sub >= m.sub)) return false;
    }
    return true;
}

static_assert(validCatalogue(kOutbound, Way::ToTracker), "outbound catalogue rows");
static_assert(validCatalogue(kInbound, Way::FromTracker), "inbound catalogue rows");

// ---- lookups ----------------------------------------------------------------------

constexpr const Message& message(Out id) {
    return kOutbound[static_cast<std::size_t>(id)];
}
constexpr const Message& message(In id) {
    return kInbound[static_cast<std::size_t>(id)];
}

constexpr std::span<const Message> messages(Way way) {
    return way == Way::ToTracker ? std::span<const Message>(kOutbound)
                                 : std::span<const Message>(kInbound);
}

// The row of (class, sub-code) travelling `way`; null when the protocol has no
// such message. Binary search over the sorted table.
constexpr const Message* find(std::uint8_t cls, std::uint8_t sub, Way way) {
    const std::span<const Message> t = messages(way);
    const auto key = [](std::uint8_t c, std::uint8_t s) { return (c << 8) | s; };
    std::size_t lo = 0, hi = t.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        const int k = key(t[mid].cls, t[mid].sub);
        if (k == key(cls, sub)) return &t[mid];
        if (k < key(cls, sub)) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return nullptr;
}

}  // namespace qmsg
