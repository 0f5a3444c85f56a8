// quorin.Tracker's queries: the identity, the settings and the readings the
// tracker reports, each asked of it and returned as a Python value.

#include "tracker.h"

namespace qpy {

void bindTrackerQueries(TrackerClass& c) {
    // ---- one value out ----
    using FloatOut = OneOut<float>;
    static const FloatOut kFloatOut[] = {
        {"init_track_distance", &S::TckInitTrackDistance,
         "Asks the tracker for the distance at which tracking starts (0x9A/0x2E) and waits up to "
         "1000 ms for it: a float passed through unchanged in the firmware's unit (the records' "
         "distances are mm)."},
        {"tune_up_distance", &S::TckTuneUpDistance,
         "Asks the tracker for the tune-up distance (0x9A/0x34) and waits up to 1000 ms for the "
         "acknowledgement: the float the session holds, passed through unchanged in the firmware's "
         "unit (no reply of the tracker changes it)."},
        {"search_frequency", &S::TckSearchFrequency,
         "Asks the tracker for the target search's frequency (0x9A/0x53) and waits up to 1000 ms "
         "for it: a float passed through unchanged in the firmware's unit."},
        {"search_multiplier", &S::TckSearchMultiplier,
         "Asks the tracker for the target search's multiplier (0x9A/0x55) and waits up to 1000 ms "
         "for it: a float passed through unchanged in the firmware's unit."},
        {"distance", &S::TckAbsLaser,
         "Reads the absolute distance meter's distance through its firmware object (needs bind()); "
         "waits for the object's answer (1000 ms): a float passed through unchanged in the "
         "firmware's unit (mm, as in the records)."},
        {"laser_intensity", &S::TckAbsLaserIntensity,
         "Reads the base photo-sensor through its firmware object (needs bind()) and returns the "
         "laser intensity, the mean of the reading's x and z; waits for the object's answer (1000 "
         "ms). The sensor's unit, passed through."},
        {"base_laser_threshold", &S::TckBaseLaserThreshold,
         "Reads the base photo-sensor's laser threshold through its firmware object (needs "
         "bind()); waits for the object's answer (1000 ms): a float passed through unchanged in "
         "the firmware's unit."},
        {"target_laser_threshold", &S::TckTgLaserThreshold,
         "Reads the target photo-sensor's laser threshold through its firmware object (needs "
         "bind()); waits for the object's answer (1000 ms): a float passed through unchanged in "
         "the firmware's unit."},
    };
    for (const FloatOut& p : kFloatOut) query(c, p.name, p.fn, p.doc);
    using ULongOut = OneOut<unsigned long>;
    static const ULongOut kULongOut[] = {
        {"manufacturer_id", &S::TckGetManufacturersId,
         "Reads the manufacturer's id (an unsigned 32-bit number) through the identity object "
         "(needs bind()); waits for the object's answer (1000 ms)."},
        {"model_number", &S::TckGetModelNumber,
         "Reads the model number (e.g. 390) through the identity object (needs bind()); waits for "
         "the object's answer (1000 ms). The model number also sets the accessory state it stands "
         "for (see set_model_number())."},
        {"major_revision", &S::TckGetMajorRevision,
         "Reads the firmware's major revision number through the identity object (needs bind()); "
         "waits for the object's answer (1000 ms)."},
        {"minor_revision", &S::TckGetMinorRevision,
         "Reads the firmware's minor revision number through the identity object (needs bind()); "
         "waits for the object's answer (1000 ms)."},
        {"serial_number", &S::TckGetSerialNumber,
         "Reads the tracker's serial number through the identity object (needs bind()); waits for "
         "the object's answer (1000 ms). Also opens the tracker event named after it "
         "(signal_tracker_event())."},
        {"remote_id", &S::TckGetRemoteID,
         "Reads the remote id (an unsigned 32-bit number) through the identity object (needs "
         "bind()); waits for the object's answer (1000 ms). Refused on a 19200 baud serial link."},
        {"target_serial_number", &S::GetTgSerialNum,
         "Asks the tracker for the target's serial number (0x9A/0x6B) without waiting, and returns "
         "the one its last reply held (0 before one came): the answer to this call comes with the "
         "next one."},
        {"identity_target_serial_number", &S::TckGetTgSN,
         "Reads the target's serial number through the identity object (tracker.sensor_id, needs "
         "bind()); waits for the object's answer (1000 ms)."},
    };
    for (const ULongOut& p : kULongOut) query(c, p.name, p.fn, p.doc);
    query(
        c, "position", &S::TckCurPosition,
        "Reads encoders 0 to 3 through their firmware objects (needs bind()), one request each (up "
        "to 1000 ms each): a quorin.Vector4 (elevation, azimuth, z, w), each the encoder's count "
        "times its scale, 360 / (lines x subdivision): degrees with the session's encoders.");
    query(c, "base_photo", &S::TckBaseCurPhoto,
          "Reads the base photo-sensor through its firmware object (needs bind()); waits for the "
          "object's answer (1000 ms): a quorin.Vector4 of floats in the sensor's units, passed "
          "through.");
    query(c, "target_photo", &S::TckTgCurPhoto,
          "Reads the target photo-sensor through its firmware object (needs bind()); waits for the "
          "object's answer (1000 ms): a quorin.Vector4 of floats in the sensor's units, passed "
          "through.");
    query(c, "home_position", &S::TckHomePos,
          "Asks the tracker for its home position (0x9A/0x2C) and waits up to 1000 ms for it: a "
          "quorin.Vector4 (x, y, z, w) of floats in the firmware's units, passed through.");
    query(
        c, "photo_setpoints", &S::TckPhotoSetPt,
        "Reads both photo-sensor set points through their firmware objects (needs bind()): a "
        "quorin.Vector4 (base x, y, target x, y) of floats in the sensors' units, passed through.");
    query(c, "base_tilt", &S::TckBaseCurTilt,
          "Reads the base tilt sensor through its firmware object (needs bind()); waits for the "
          "object's answer (1000 ms): a quorin.Vector2 (x, y) of floats in the sensor's units, "
          "passed through.");
    query(c, "target_tilt", &S::TckTgCurTilt,
          "Reads the roll detector through its firmware object (needs bind()); waits for the "
          "object's answer (1000 ms): a quorin.Vector2 (the roll reading, 0.0), the reading in the "
          "detector's unit, passed through.");
    query(c, "base_photo_setpoint", &S::TckBasePhotoSetpt,
          "Reads the base photo-sensor's set point through its firmware object (needs bind()); "
          "waits for the object's answer (1000 ms): a quorin.Vector2 (x, y) in the sensor's units, "
          "passed through.");
    query(c, "target_photo_setpoint", &S::TckTgPhotoSetpt,
          "Reads the target photo-sensor's set point through its firmware object (needs bind()); "
          "waits for the object's answer (1000 ms): a quorin.Vector2 (x, y) in the sensor's units, "
          "passed through.");
    c.def(
        "clock",
        [](Tracker& t) {
            long v = 0;
            check(t, "clock", [&] { return session(t).TckClock(&v); });
            return v;
        },
        "Reads the tracker's timer through the timer object (needs bind()); waits for the object's "
        "answer (1000 ms): a signed 32-bit count in the firmware's unit, passed through.");
    c.def(
        "mode",
        [](Tracker& t) {
            QUORIN::TRACKEROPMODE v{};
            check(t, "mode", [&] { return session(t).TckOpmode(&v); });
            return static_cast<int>(v);
        },
        "Reads the operating mode through the mode object (needs bind()); waits for the object's "
        "answer (1000 ms): an int, one of quorin.Mode or another value the tracker reports.");
    queryRef(
        c, "gimbal_id", &S::GetGimbalID,
        "Asks the tracker for the gimbal id (0x9A/0x75) without waiting, and returns the one its "
        "last reply held (0 before one came): the answer to this call comes with the next one.");
    queryRef(c, "last_error_code", &S::GetLastErrorCode,
             "Asks the tracker for its last error code (0x9A/0x79) without waiting, and returns "
             "the one its last reply held (0 before one came): the answer to this call comes with "
             "the next one. The code is the firmware's.");
    c.def(
        "environment",
        [](Tracker& t) {
            F_VECTOR4 a, b;
            check(t, "environment", [&] { return session(t).GetEnvironmentVariables(&a, &b); });
            return py::make_tuple(a, b);
        },
        "The environment the distance measurement uses: (first, second), two quorin.Vector4. "
        "first is (air temperature in degrees Celsius, pressure in mmHg, relative humidity in "
        "percent, a fourth value): temperature and pressure are the manual values where "
        "set_environment() gave them, else the weather station's; the rest is the station's "
        "report. second holds the station's further three values and 0. With both manual values "
        "set nothing is sent (second is then the default (0, 3, 0, 0), not a reading); else it "
        "asks the tracker (0x9A/0x41) and waits up to 1000 ms for the report.");

    // ---- control laws ----
    c.def(
        "readback_pid",
        [](Tracker& t, int lawType) {
            QUORIN::PIDBLK b;
            check(t, "readback_pid", [&] { return session(t).ReadbackPID(lawType, b) ? 1 : 0; });
            return py::make_tuple(b.param[0], b.param[1], b.param[2], b.param[3]);
        },
        py::arg("law_type"),
        "Reads the control-parameter block of a control law through its firmware object "
        "(needs bind(); waits for its answer, 1000 ms): a tuple of four floats in the "
        "firmware's units, passed through. law_type 1 reads law 4, 2 law 5, 3 law 0, 4 law 1 "
        "(see also tracker.pids).");
}

}  // namespace qpy
