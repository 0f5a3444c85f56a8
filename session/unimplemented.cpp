// Temporary definitions of the session's operations that are not written yet,
// so that the virtual table links and every part can build against the whole
// class. Each line names the folder that owns the operation; the owner deletes
// the line when the real definition lands. This file is removed once empty.
#include "quorin/tracker.h"

namespace QUORIN {

// clang-format off
// ---- commands/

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
bool S_SIXDTRACKER::setZSCAN5BeforeCompData(TCKESSENTIALDATA) { return false; }  // pending: streams/
int S_SIXDTRACKER::getZSCAN5BeforeCompData(TCKESSENTIALDATA&) { return 0; }  // pending: streams/

// ---- diagnostics/
// clang-format on

}  // namespace QUORIN
