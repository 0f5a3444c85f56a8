// quorin.Tracker's queries: the identity, the settings and the readings the
// tracker reports, each asked of it and returned as a Python value.

#include "tracker.h"

namespace qpy {

void bindTrackerQueries(TrackerClass& c) {
    // ---- one value out ----
    struct FloatOut {
        const char* name;
        int (S::*fn)(float*);
        const char* doc;
    };
    static const FloatOut kFloatOut[] = {
        {"init_track_distance", &S::TckInitTrackDistance, "The initial tracking distance (mm)."},
        {"tune_up_distance", &S::TckTuneUpDistance, "The tune-up distance (mm)."},
        {"search_frequency", &S::TckSearchFrequency, "The search frequency."},
        {"search_multiplier", &S::TckSearchMultiplier, "The search multiplier."},
        {"distance", &S::TckAbsLaser, "The absolute distance (mm)."},
        {"laser_intensity", &S::TckAbsLaserIntensity, "The absolute distance laser's intensity."},
        {"base_laser_threshold", &S::TckBaseLaserThreshold,
         "The base photo-sensor's laser threshold."},
        {"target_laser_threshold", &S::TckTgLaserThreshold,
         "The target photo-sensor's laser threshold."},
    };
    for (const FloatOut& p : kFloatOut) query(c, p.name, p.fn, p.doc);
    struct ULongOut {
        const char* name;
        int (S::*fn)(unsigned long*);
        const char* doc;
    };
    static const ULongOut kULongOut[] = {
        {"manufacturer_id", &S::TckGetManufacturersId, "The manufacturer's id."},
        {"model_number", &S::TckGetModelNumber, "The model number."},
        {"major_revision", &S::TckGetMajorRevision, "The major revision."},
        {"minor_revision", &S::TckGetMinorRevision, "The minor revision."},
        {"serial_number", &S::TckGetSerialNumber, "The tracker's serial number."},
        {"remote_id", &S::TckGetRemoteID, "The remote id."},
        {"target_serial_number", &S::GetTgSerialNum,
         "The target's serial number (asks the tracker)."},
        {"identity_target_serial_number", &S::TckGetTgSN,
         "The target's serial number through the identity object (tracker.sensor_id)."},
    };
    for (const ULongOut& p : kULongOut) query(c, p.name, p.fn, p.doc);
    query(c, "position", &S::TckCurPosition, "The current angles: (elevation, azimuth, z, w).");
    query(c, "base_photo", &S::TckBaseCurPhoto,
          "The base photo-sensor reading (intensity, x, z, y).");
    query(c, "target_photo", &S::TckTgCurPhoto, "The target photo-sensor reading.");
    query(c, "home_position", &S::TckHomePos, "The home position.");
    query(c, "photo_setpoints", &S::TckPhotoSetPt, "Both photo-sensor set points.");
    query(c, "base_tilt", &S::TckBaseCurTilt, "The base tilt (x, y).");
    query(c, "target_tilt", &S::TckTgCurTilt, "The target tilt (x, y).");
    query(c, "base_photo_setpoint", &S::TckBasePhotoSetpt, "The base photo-sensor set point.");
    query(c, "target_photo_setpoint", &S::TckTgPhotoSetpt, "The target photo-sensor set point.");
    c.def(
        "clock",
        [](Tracker& t) {
            long v = 0;
            check(t, "clock", [&] { return session(t).TckClock(&v); });
            return v;
        },
        "The tracker's clock.");
    c.def(
        "mode",
        [](Tracker& t) {
            QUORIN::TRACKEROPMODE v{};
            check(t, "mode", [&] { return session(t).TckOpmode(&v); });
            return static_cast<int>(v);
        },
        "The operating mode (compare with quorin.Mode).");
    queryRef(c, "gimbal_id", &S::GetGimbalID, "The gimbal id (asks the tracker).");
    queryRef(c, "last_error_code", &S::GetLastErrorCode,
             "The tracker's last error code (asks the tracker).");
    c.def(
        "environment",
        [](Tracker& t) {
            F_VECTOR4 a, b;
            check(t, "environment", [&] { return session(t).GetEnvironmentVariables(&a, &b); });
            return py::make_tuple(a, b);
        },
        "The environment the tracker reports: two vectors, (temperature, pressure, humidity, "
        "fourth) and the further values.");

    // ---- control laws ----
    c.def(
        "readback_pid",
        [](Tracker& t, int lawType) {
            QUORIN::PIDBLK b;
            check(t, "readback_pid", [&] { return session(t).ReadbackPID(lawType, b) ? 1 : 0; });
            return py::make_tuple(b.param[0], b.param[1], b.param[2], b.param[3]);
        },
        py::arg("law_type"),
        "The control-parameter block (four floats) of a control law, read from the tracker: "
        "law_type 1 reads law 4, 2 law 5, 3 law 0, 4 law 1 (see also tracker.pids).");
}

}  // namespace qpy
