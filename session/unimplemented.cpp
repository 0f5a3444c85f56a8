// Temporary definitions of the session's operations that are not written yet,
// so that the virtual table links and every part can build against the whole
// class. Each line names the folder that owns the operation; the owner deletes
// the line when the real definition lands. This file is removed once empty.
#include "quorin/tracker.h"

namespace QUORIN {

// clang-format off
// ---- commands/
int S_SIXDTRACKER::TckEnable() { return 0; }  // pending: commands/
int S_SIXDTRACKER::TckDisable() { return 0; }  // pending: commands/
int S_SIXDTRACKER::TckGoHome() { return 0; }  // pending: commands/
int S_SIXDTRACKER::TckServoMoveTo(F_VECTOR4 const&) { return 0; }  // pending: commands/
int S_SIXDTRACKER::TckServoMoveBy(F_VECTOR4 const&) { return 0; }  // pending: commands/
int S_SIXDTRACKER::AccessoryServoMoveTo(F_VECTOR4 const&) { return 0; }  // pending: commands/
int S_SIXDTRACKER::AccessoryServoMoveBy(F_VECTOR4 const&) { return 0; }  // pending: commands/
int S_SIXDTRACKER::TckCamTrack(int) { return 0; }  // pending: commands/
int S_SIXDTRACKER::SwitchOnOff(bool) { return 0; }  // pending: commands/
int S_SIXDTRACKER::TckRemoteTriggerReturn(bool) { return 0; }  // pending: commands/
int S_SIXDTRACKER::UseADM() { return 0; }  // pending: commands/
int S_SIXDTRACKER::UseIFM() { return 0; }  // pending: commands/
int S_SIXDTRACKER::TgIdxSearch() { return 0; }  // pending: commands/
int S_SIXDTRACKER::SetTckHomePos(F_VECTOR4*) { return 0; }  // pending: commands/
int S_SIXDTRACKER::TckHomePos(F_VECTOR4*) { return 0; }  // pending: commands/
int S_SIXDTRACKER::SetTckInitTrackDistance(float) { return 0; }  // pending: commands/
int S_SIXDTRACKER::TckInitTrackDistance(float*) { return 0; }  // pending: commands/
int S_SIXDTRACKER::SetTckTuneUpDistance(float) { return 0; }  // pending: commands/
int S_SIXDTRACKER::TckTuneUpDistance(float*) { return 0; }  // pending: commands/
int S_SIXDTRACKER::SetTckSearchDistance(float) { return 0; }  // pending: commands/
int S_SIXDTRACKER::SetTckSearchFrequency(float) { return 0; }  // pending: commands/
int S_SIXDTRACKER::TckSearchFrequency(float*) { return 0; }  // pending: commands/
int S_SIXDTRACKER::SetTckSearchMultiplier(float) { return 0; }  // pending: commands/
int S_SIXDTRACKER::TckSearchMultiplier(float*) { return 0; }  // pending: commands/
int S_SIXDTRACKER::SetCameraSearchDist(float, float) { return 0; }  // pending: commands/
int S_SIXDTRACKER::SetEnvironmentVariables(float, float, float, float*) { return 0; }  // pending: commands/
int S_SIXDTRACKER::GetEnvironmentVariables(F_VECTOR4*, F_VECTOR4*) { return 0; }  // pending: commands/
int S_SIXDTRACKER::UseEnvironmentVariables(bool) { return 0; }  // pending: commands/
int S_SIXDTRACKER::SetHD(HDPARAMS) { return 0; }  // pending: commands/
int S_SIXDTRACKER::SetTach(int, F_VECTOR2) { return 0; }  // pending: commands/
bool S_SIXDTRACKER::SetGainParams(F_VECTOR3) { return false; }  // pending: commands/
bool S_SIXDTRACKER::GetGainParams(F_VECTOR3&) { return false; }  // pending: commands/
int S_SIXDTRACKER::SetKFTimer(unsigned long) { return 0; }  // pending: commands/
int S_SIXDTRACKER::SetIPShift(unsigned long) { return 0; }  // pending: commands/
int S_SIXDTRACKER::SetPreload(I_VECTOR2) { return 0; }  // pending: commands/
int S_SIXDTRACKER::SetEncoderMode(ENCODER_MODE) { return 0; }  // pending: commands/
int S_SIXDTRACKER::OpticalSwitchMode(OPTICAL_SWITCH_MODE, unsigned long) { return 0; }  // pending: commands/
int S_SIXDTRACKER::StartReferenceMap(unsigned char) { return 0; }  // pending: commands/
int S_SIXDTRACKER::SetDiagnostic(int) { return 0; }  // pending: commands/
int S_SIXDTRACKER::SetDiagnoseOn(int) { return 0; }  // pending: commands/
int S_SIXDTRACKER::SetDiagnoseOff() { return 0; }  // pending: commands/
int S_SIXDTRACKER::SetUart(int) { return 0; }  // pending: commands/
int S_SIXDTRACKER::SetMaster() { return 0; }  // pending: commands/
void S_SIXDTRACKER::SetADMFlag() {}  // pending: commands/
int S_SIXDTRACKER::SetFTPSvrIP(unsigned char*) { return 0; }  // pending: commands/
int S_SIXDTRACKER::SetUdpSelfPortToZero() { return 0; }  // pending: commands/
int S_SIXDTRACKER::DetectAccessory() { return 0; }  // pending: commands/
int S_SIXDTRACKER::GetWirelessLoopBack() { return 0; }  // pending: commands/
int S_SIXDTRACKER::StopWirelessLoopBack() { return 0; }  // pending: commands/
int S_SIXDTRACKER::StartWireless() { return 0; }  // pending: commands/
int S_SIXDTRACKER::XbeeComm(char*, unsigned long) { return 0; }  // pending: commands/
int S_SIXDTRACKER::SetGetHalvern_II_Status() { return 0; }  // pending: commands/
int S_SIXDTRACKER::SetGetHalvern_II_LogicVersionNumber() { return 0; }  // pending: commands/
int S_SIXDTRACKER::ProbeLedCmd(unsigned long) { return 0; }  // pending: commands/
int S_SIXDTRACKER::ProbeTrigger() { return 0; }  // pending: commands/
int S_SIXDTRACKER::ProbeDataCollectDoneBeepCmd() { return 0; }  // pending: commands/
int S_SIXDTRACKER::WPTipSelectLedCmd(int) { return 0; }  // pending: commands/
int S_SIXDTRACKER::WPScanReady() { return 0; }  // pending: commands/
int S_SIXDTRACKER::WP5StartDiagnosisData() { return 0; }  // pending: commands/
int S_SIXDTRACKER::WP5StopDiagnosisData() { return 0; }  // pending: commands/
int S_SIXDTRACKER::StartScan() { return 0; }  // pending: commands/
int S_SIXDTRACKER::StopScan() { return 0; }  // pending: commands/
int S_SIXDTRACKER::TckSetoSightLED_HIGH(bool) { return 0; }  // pending: commands/
int S_SIXDTRACKER::SetVideoOnOff(int) { return 0; }  // pending: commands/
int S_SIXDTRACKER::StartTTLTrigger(int) { return 0; }  // pending: commands/
int S_SIXDTRACKER::IsTTLMode() { return 0; }  // pending: commands/
int S_SIXDTRACKER::StartRTDataTransmission() { return 0; }  // pending: commands/
int S_SIXDTRACKER::StopRTDataTransmission() { return 0; }  // pending: commands/
int S_SIXDTRACKER::setZS5HeadLED(PROBEHEADLED) { return 0; }  // pending: commands/
int S_SIXDTRACKER::setZS5Laser(ZS5_LASER) { return 0; }  // pending: commands/
int S_SIXDTRACKER::setZS5RGBLed(RGBLEDSTATUS) { return 0; }  // pending: commands/
int S_SIXDTRACKER::setZS5Sound(ZS5_SPEAKER) { return 0; }  // pending: commands/
int S_SIXDTRACKER::GetTgSerialNum(unsigned long*) { return 0; }  // pending: commands/
int S_SIXDTRACKER::GetGimbalID(int&) { return 0; }  // pending: commands/
int S_SIXDTRACKER::GetLastErrorCode(int&) { return 0; }  // pending: commands/
bool S_SIXDTRACKER::CheckDualLevelStatus() { return false; }  // pending: commands/
long S_SIXDTRACKER::GetCrcErrNum() { return 0; }  // pending: commands/
int S_SIXDTRACKER::GetAccessoryState(int*) { return 0; }  // pending: commands/
int S_SIXDTRACKER::SystemReset() { return 0; }  // pending: commands/
int S_SIXDTRACKER::TckStatus(void*) { return 0; }  // pending: commands/
int S_SIXDTRACKER::TckServoTgpoint(F_VECTOR4*) { return 0; }  // pending: commands/
int S_SIXDTRACKER::TckServoError(F_VECTOR4*) { return 0; }  // pending: commands/
int S_SIXDTRACKER::TckBaseCurPhotoStatus(void*) { return 0; }  // pending: commands/
int S_SIXDTRACKER::TckTgCurPhotoStatus(void*) { return 0; }  // pending: commands/
int S_SIXDTRACKER::TckBaseCurTiltStatus(void*) { return 0; }  // pending: commands/
int S_SIXDTRACKER::TckTgCurTiltStatus(void*) { return 0; }  // pending: commands/
int S_SIXDTRACKER::TransmitRTData() { return 0; }  // pending: commands/
int S_SIXDTRACKER::StoreParametersToDisk(char const*) { return 0; }  // pending: commands/
int S_SIXDTRACKER::RetrieveParametersFromDisk(char const*) { return 0; }  // pending: commands/
int S_SIXDTRACKER::FIFODataMissed() { return 0; }  // pending: commands/
int S_SIXDTRACKER::FIFODataMissedIdx() { return 0; }  // pending: commands/
bool S_SIXDTRACKER::clearSerialBuffer() { return false; }  // pending: commands/

// ---- proxies/
int S_SIXDTRACKER::TckObjectBind(long) { return 0; }  // pending: proxies/
int S_SIXDTRACKER::TckParamSetup(void*) { return 0; }  // pending: proxies/
int S_SIXDTRACKER::TckOpmode(TRACKEROPMODE*) { return 0; }  // pending: proxies/
int S_SIXDTRACKER::TckIdle() { return 0; }  // pending: proxies/
int S_SIXDTRACKER::TckServo() { return 0; }  // pending: proxies/
int S_SIXDTRACKER::TckTrack() { return 0; }  // pending: proxies/
int S_SIXDTRACKER::TckTrackTune() { return 0; }  // pending: proxies/
int S_SIXDTRACKER::TckIdxSearch() { return 0; }  // pending: proxies/
int S_SIXDTRACKER::TckPreload() { return 0; }  // pending: proxies/
int S_SIXDTRACKER::TckTgtSearch() { return 0; }  // pending: proxies/
int S_SIXDTRACKER::TckTgtSearch(float, float) { return 0; }  // pending: proxies/
int S_SIXDTRACKER::TckADMSearch() { return 0; }  // pending: proxies/
int S_SIXDTRACKER::TckResetLaser() { return 0; }  // pending: proxies/
int S_SIXDTRACKER::TckGetManufacturersId(unsigned long*) { return 0; }  // pending: proxies/
int S_SIXDTRACKER::TckGetModelNumber(unsigned long*) { return 0; }  // pending: proxies/
int S_SIXDTRACKER::TckSetModelNumber(unsigned long) { return 0; }  // pending: proxies/
int S_SIXDTRACKER::TckGetMajorRevision(unsigned long*) { return 0; }  // pending: proxies/
int S_SIXDTRACKER::TckGetMinorRevision(unsigned long*) { return 0; }  // pending: proxies/
int S_SIXDTRACKER::TckGetSerialNumber(unsigned long*) { return 0; }  // pending: proxies/
int S_SIXDTRACKER::TckGetRemoteID(unsigned long*) { return 0; }  // pending: proxies/
int S_SIXDTRACKER::TckGetTgSN(unsigned long*) { return 0; }  // pending: proxies/
int S_SIXDTRACKER::SetTckRemoteID(unsigned long) { return 0; }  // pending: proxies/
bool S_SIXDTRACKER::ReadbackPID(int, PIDBLK&) { return false; }  // pending: proxies/
int S_SIXDTRACKER::TckClock(long*) { return 0; }  // pending: proxies/
int S_SIXDTRACKER::TckAbsLaser(float*) { return 0; }  // pending: proxies/
int S_SIXDTRACKER::TckAbsLaserIntensity(float*) { return 0; }  // pending: proxies/
int S_SIXDTRACKER::TckCurPosition(F_VECTOR4*) { return 0; }  // pending: proxies/
int S_SIXDTRACKER::TckBaseCurPhoto(F_VECTOR4*) { return 0; }  // pending: proxies/
int S_SIXDTRACKER::TckTgCurPhoto(F_VECTOR4*) { return 0; }  // pending: proxies/
int S_SIXDTRACKER::TckBaseCurTilt(F_VECTOR2*) { return 0; }  // pending: proxies/
int S_SIXDTRACKER::TckTgCurTilt(F_VECTOR2*) { return 0; }  // pending: proxies/
int S_SIXDTRACKER::SetTckBaseLaserThreshold(float) { return 0; }  // pending: proxies/
int S_SIXDTRACKER::SetTckTgLaserThreshold(float) { return 0; }  // pending: proxies/
int S_SIXDTRACKER::TckBaseLaserThreshold(float*) { return 0; }  // pending: proxies/
int S_SIXDTRACKER::TckTgLaserThreshold(float*) { return 0; }  // pending: proxies/
int S_SIXDTRACKER::SetTckBasePhotoSetPt(F_VECTOR2*) { return 0; }  // pending: proxies/
int S_SIXDTRACKER::SetTckTgPhotoSetPt(F_VECTOR2*) { return 0; }  // pending: proxies/
int S_SIXDTRACKER::SetTckPhotoSetPt(F_VECTOR4*) { return 0; }  // pending: proxies/
int S_SIXDTRACKER::TckBasePhotoSetpt(F_VECTOR2*) { return 0; }  // pending: proxies/
int S_SIXDTRACKER::TckTgPhotoSetpt(F_VECTOR2*) { return 0; }  // pending: proxies/
int S_SIXDTRACKER::TckPhotoSetPt(F_VECTOR4*) { return 0; }  // pending: proxies/
int S_SIXDTRACKER::TckBaseChgPhotoSetpt(F_VECTOR2 const&) { return 0; }  // pending: proxies/
int S_SIXDTRACKER::TckTgChgPhotoSetpt(F_VECTOR2 const&) { return 0; }  // pending: proxies/
void S_SIXDTRACKER::ReleaseProxies() {}  // pending: proxies/

// ---- streams/
int S_SIXDTRACKER::RetrieveRTData(TCKESSENTIALDATA*) { return 0; }  // pending: streams/
int S_SIXDTRACKER::RetrieveRTDiagnosisData(TCKDIAGNOSISDATA*) { return 0; }  // pending: streams/
int S_SIXDTRACKER::getLatchedData(LATCHEDDATA*) { return 0; }  // pending: streams/
bool S_SIXDTRACKER::IsAccessoryDataReceiving() const { return false; }  // pending: streams/
int S_SIXDTRACKER::RetrieveOpticalRefMapData(ADM_RAWINFO&) { return 0; }  // pending: streams/
int S_SIXDTRACKER::RetrieveOpticalRefMapQuery(I_VECTOR2&) { return 0; }  // pending: streams/
bool S_SIXDTRACKER::getORQueryStatus() { return false; }  // pending: streams/
bool S_SIXDTRACKER::isMRVPresent() { return false; }  // pending: streams/
bool S_SIXDTRACKER::isMRVNew() { return false; }  // pending: streams/
bool S_SIXDTRACKER::setZSCAN5BeforeCompData(TCKESSENTIALDATA) { return false; }  // pending: streams/
int S_SIXDTRACKER::getZSCAN5BeforeCompData(TCKESSENTIALDATA&) { return 0; }  // pending: streams/
void S_SIXDTRACKER::RetrieveXBee() {}  // pending: streams/
int S_SIXDTRACKER::RetriveXbeeBuffer(char*, int&) { return 0; }  // pending: streams/
int S_SIXDTRACKER::RetriveHVIIBatteryStatus(unsigned short&) { return 0; }  // pending: streams/
int S_SIXDTRACKER::RetriveHVIISignalStrength(unsigned short&) { return 0; }  // pending: streams/
int S_SIXDTRACKER::RetriveHVIILogicVersionNumber(unsigned char*) { return 0; }  // pending: streams/
void S_SIXDTRACKER::InitStreamState() {}  // pending: streams/
void S_SIXDTRACKER::ReleaseStreamState() {}  // pending: streams/

// ---- diagnostics/
void S_SIXDTRACKER::startDataLog(bool, unsigned long) {}  // pending: diagnostics/
bool S_SIXDTRACKER::getDataLogFlag() { return false; }  // pending: diagnostics/
void S_SIXDTRACKER::LogData(int, TCKESSENTIALDATA, bool) {}  // pending: diagnostics/
bool S_SIXDTRACKER::setDataForMonitoring(bool) { return false; }  // pending: diagnostics/
bool S_SIXDTRACKER::getDataForMonitoring() { return false; }  // pending: diagnostics/
bool S_SIXDTRACKER::setDataDumpFreq(float) { return false; }  // pending: diagnostics/
void S_SIXDTRACKER::ReleaseDiagnostics() {}  // pending: diagnostics/
// clang-format on

}  // namespace QUORIN
