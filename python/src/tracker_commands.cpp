// quorin.Tracker's commands: motion, the operating modes, the streams'
// switches, configuration and the environment, as tables of rows of a few
// shapes (no argument, one value in, a vector in).

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "tracker.h"

namespace qpy {

// Adds the commands to the Tracker class. Where a library method fits one of the shared shapes, a
// table row or a single helper call binds it; the helper wraps it in a lambda that calls the
// session through check, so a failing result becomes quorin.Error. The lambdas written by hand
// handle what the shapes do not: reordered or converted arguments, and a return value that mixes
// data with failure. What a call's return means differs from method to method, from a queued frame
// to an acknowledgement or a received report. Mode and firmware-object commands need bind() first.
void bindTrackerCommands(TrackerClass& c) {
    // ---- commands without arguments ----
    struct Plain {
        // command() captures this pointer, not a copy of the text, and uses it whenever the method
        // later runs, so it must point to storage that lasts as long as the module; the string
        // literals below do.
        const char* name;
        int (S::*fn)();
        const char* doc;
    };
    // Each row becomes one Python method, and adding a command of this shape takes only a new row.
    // Names must be unique across the class: pybind11 treats a repeated name as an overload, so a
    // second row with the same name and arguments would register without complaint and the first
    // would keep answering.
    static const Plain kPlain[] = {
        {"ping", &S::Ping,
         "Sends one ping (0x9A/0x0B) and waits up to 1000 ms for the answer: quorin.Error TIMEOUT "
         "when the tracker does not answer. The opening does the same unless check=False."},
        {"enable", &S::TckEnable,
         "Enables the tracker's drives (0x9A/0x30); waits up to 1000 ms for the acknowledgement."},
        {"disable", &S::TckDisable,
         "Disables the tracker's drives (0x9A/0x31); waits up to 1000 ms for the acknowledgement."},
        {"go_home", &S::TckGoHome,
         "Moves the head to its home position (0x9A/0x16; see home_position()); waits up to 1000 "
         "ms for the acknowledgement, not for the end of the move."},
        {"idle", &S::TckIdle,
         "Selects the operating mode IDLE (quorin.Mode, 0) through the mode object (needs bind()); "
         "waits for the mode object's acknowledgement (1000 ms)."},
        {"servo", &S::TckServo,
         "Selects the operating mode SERVO (1) through the mode object (needs bind()); waits for "
         "the mode object's acknowledgement (1000 ms)."},
        {"track", &S::TckTrack,
         "Selects the operating mode TRACK (2): follow the reflector; through the mode object "
         "(needs bind()); waits for the mode object's acknowledgement (1000 ms)."},
        {"track_tune", &S::TckTrackTune,
         "Selects the operating mode TRACK_TUNE (4) through the mode object (needs bind()); waits "
         "for the mode object's acknowledgement (1000 ms)."},
        {"index_search", &S::TckIdxSearch,
         "Selects the operating mode INDEX_SEARCH (5) through the mode object (needs bind()); "
         "waits for the mode object's acknowledgement (1000 ms)."},
        {"preload", &S::TckPreload,
         "Selects the operating mode PRELOAD (10) through the mode object (needs bind()); waits "
         "for the mode object's acknowledgement (1000 ms)."},
        {"adm_search", &S::TckADMSearch,
         "Selects the operating mode ADM_SEARCH (8) through the mode object (needs bind()); waits "
         "for the mode object's acknowledgement (1000 ms). Refused on a 19200 baud serial link."},
        {"reset_laser", &S::TckResetLaser,
         "Resets the absolute distance meter (ADM) through its firmware object (needs bind()); "
         "waits for the object's acknowledgement (1000 ms)."},
        {"use_adm", &S::UseADM,
         "Tells the tracker to measure distance with the absolute distance meter (0x9A/0x5B); "
         "returns once the frame is queued, without waiting for an answer."},
        {"use_ifm", &S::UseIFM,
         "Tells the tracker to measure distance with the interferometer (0x9A/0x5A); returns once "
         "the frame is queued, without waiting for an answer."},
        {"target_index_search", &S::TgIdxSearch,
         "Starts the target's index search (0x9A/0x74); pre-empts a command under way; waits up to "
         "1000 ms for the acknowledgement. Clears the accessory state until the next "
         "identification."},
        {"set_master", &S::SetMaster,
         "Makes this host the tracker's master (0x9A/0x69); pre-empts a command under way; waits "
         "up to 1000 ms for the acknowledgement."},
        {"diagnose_off", &S::SetDiagnoseOff,
         "Switches the tracker's diagnosis mode off (0x9A/0x7D); pre-empts a command under way; "
         "waits up to 1000 ms for the acknowledgement."},
        {"start_stream", &S::StartRTDataTransmission,
         "Starts the real-time data stream (0x9A, object 1, 0x37); waits up to 1000 ms for the "
         "acknowledgement. The records queue from then on (read them with read(), "
         "stream(start=False) or batches(start=False))."},
        {"stop_stream", &S::StopRTDataTransmission,
         "Stops the real-time data stream (0x9A/0x38); waits up to 1000 ms for the "
         "acknowledgement. Records the tracker sent before the stop may still arrive."},
        {"start_scan", &S::StartScan,
         "Starts the line scanner's stream (0x9F/0x0A, to the accessory); the record queue is "
         "emptied first; waits up to 1000 ms for the acknowledgement."},
        {"stop_scan", &S::StopScan,
         "Stops the line scanner's stream (0x9F/0x0B); the record queue is emptied first; waits up "
         "to 1000 ms for the acknowledgement."},
        {"probe_trigger", &S::ProbeTrigger,
         "Triggers the hand probe (0x9F/0x04); waits up to 100 ms for the acknowledgement. The "
         "latched record follows (latched())."},
        {"probe_done_beep", &S::ProbeDataCollectDoneBeepCmd,
         "Makes the hand probe beep that the collection is done (0x9F/0x0E); waits up to 1000 ms "
         "for the acknowledgement."},
        {"scan_ready", &S::WPScanReady,
         "Tells the hand probe that the host is ready for scanning (0x9F/0x09); waits up to 1000 "
         "ms for the acknowledgement."},
        {"start_probe_diagnosis", &S::WP5StartDiagnosisData,
         "Starts the hand probe's diagnosis data (0x9F/0x0C); waits up to 1000 ms for the "
         "acknowledgement."},
        {"stop_probe_diagnosis", &S::WP5StopDiagnosisData,
         "Stops the hand probe's diagnosis data (0x9F/0x0B); waits up to 1000 ms for the "
         "acknowledgement."},
        {"start_wireless", &S::StartWireless,
         "Starts the wireless (radio) link (0x9A/0x65); waits up to 1000 ms for the "
         "acknowledgement."},
        {"wireless_loopback", &S::GetWirelessLoopBack,
         "Starts the radio's loop-back test (0x9A/0x76); waits up to 1000 ms for the "
         "acknowledgement. Clears the accessory state until the next identification."},
        {"stop_wireless_loopback", &S::StopWirelessLoopBack,
         "Stops the radio's loop-back test (0x9A/0x77); waits up to 1000 ms for the "
         "acknowledgement."},
        {"request_wireless_status", &S::SetGetHalvern_II_Status,
         "Asks for the handheld unit's battery and signal strength (0x9A/0xC1) and waits up to "
         "1000 ms for the report; read them with wireless_status()."},
        {"request_logic_version", &S::SetGetHalvern_II_LogicVersionNumber,
         "Asks for the radio's logic version (0x9A/0xC3); read it with logic_version() once the "
         "report came. The report does not end the wait, so the call raises TIMEOUT after 1000 ms "
         "unless another acknowledgement arrives."},
        {"udp_self_port_to_zero", &S::SetUdpSelfPortToZero,
         "UDP only: the controller answers to the local port each datagram came from (no traffic; "
         "quorin.Error on a serial session)."},
    };
    // The helper copies the name pointer and the member pointer into its lambda, so the bound
    // methods do not refer back to the table. With no parameters to deduce, the Python method
    // takes nothing and returns None.
    for (const Plain& p : kPlain) command(c, p.name, p.fn, p.doc);
    // TckTgtSearch is overloaded, and command() deduces its argument types from the pointer it is
    // given, so the cast has to pick one overload. Without it the call does not compile.
    command(c, "target_search", static_cast<int (S::*)()>(&S::TckTgtSearch),
            "Selects the operating mode TARGET_SEARCH (7) through the mode object (needs bind()); "
            "waits for the mode object's acknowledgement (1000 ms). Refused on a 19200 baud serial "
            "link.");
    // The overload with two floats gets a Python name of its own. Its arguments are listed in the
    // order of the C++ parameters, because each py::arg is matched by position and swapping the
    // two would swap the keywords silently.
    command(c, "target_search_with", static_cast<int (S::*)(float, float)>(&S::TckTgtSearch),
            "Sets the search frequency and multiplier (each sent again every 50 ms until "
            "acknowledged), then selects TARGET_SEARCH (7); both values are floats passed through "
            "unchanged in the firmware's units.",
            py::arg("frequency"), py::arg("multiplier"));

    // ---- one value in ----
    using FloatIn = OneIn<float>;
    // A Python float has 64 bits and is rounded to a 32-bit float on the way in, so 0.1 arrives as
    // about 0.100000001. The set_ and send_ rows for frequency and multiplier send the same codes
    // and differ in how they treat a command under way: the send_ rows are refused with BUSY
    // instead of pre-empting it.
    static const FloatIn kFloatIn[] = {
        {"set_init_track_distance", &S::SetTckInitTrackDistance,
         "Sets the distance at which tracking starts (0x9A/0x2F), a float passed through unchanged "
         "in the firmware's unit (the records' distances are mm); waits up to 1000 ms for the "
         "acknowledgement.",
         "distance"},
        {"set_tune_up_distance", &S::SetTckTuneUpDistance,
         "Sets the tune-up distance (0x9A/0x35), a float passed through unchanged in the "
         "firmware's unit (the records' distances are mm); waits up to 1000 ms for the "
         "acknowledgement.",
         "distance"},
        {"set_search_distance", &S::SetTckSearchDistance,
         "Sets the target search distance (0x9A/0x56), a float passed through unchanged in the "
         "firmware's unit (the records' distances are mm); waits up to 1000 ms for the "
         "acknowledgement.",
         "distance"},
        {"set_search_frequency", &S::SetTckSearchFrequency,
         "Sets the target search's frequency (0x9A/0x52), a float passed through unchanged in the "
         "firmware's unit; waits up to 1000 ms for the acknowledgement.",
         "frequency"},
        {"set_search_multiplier", &S::SetTckSearchMultiplier,
         "Sets the target search's multiplier (0x9A/0x54), a float passed through unchanged in the "
         "firmware's unit; waits up to 1000 ms for the acknowledgement.",
         "multiplier"},
        {"send_search_frequency", &S::SendTckSearchFrequency,
         "Sets the target search's frequency (0x9A/0x52), a float passed through unchanged in "
         "the firmware's unit; refused (quorin.Error BUSY) while another command is outstanding "
         "instead of pre-empting it; waits up to 1000 ms for the acknowledgement.",
         "frequency"},
        {"send_search_multiplier", &S::SendTckSearchMultiplier,
         "Sets the target search's multiplier (0x9A/0x54), a float passed through unchanged in "
         "the firmware's unit; refused (quorin.Error BUSY) while another command is outstanding "
         "instead of pre-empting it; waits up to 1000 ms for the acknowledgement.",
         "multiplier"},
        {"set_base_laser_threshold", &S::SetTckBaseLaserThreshold,
         "Sets the base photo-sensor's laser threshold through its firmware object (needs bind()), "
         "a float passed through unchanged in the firmware's unit; waits for the object's "
         "acknowledgement (1000 ms).",
         "threshold"},
        {"set_target_laser_threshold", &S::SetTckTgLaserThreshold,
         "Sets the target photo-sensor's laser threshold through its firmware object (needs "
         "bind()), a float passed through unchanged in the firmware's unit; waits for the object's "
         "acknowledgement (1000 ms).",
         "threshold"},
    };
    // The row's last field becomes the keyword name, so set_search_distance(distance=2.5) works;
    // renaming it breaks callers that pass the value by keyword.
    for (const FloatIn& p : kFloatIn) command(c, p.name, p.fn, p.doc, py::arg(p.arg));
    using IntIn = OneIn<int>;
    // pybind11 converts the argument before the library is reached: a Python float or a number
    // outside the range of int raises TypeError and nothing is sent. The binding makes no further
    // check, so what a value means is left to the library and the firmware.
    static const IntIn kIntIn[] = {
        {"cam_track", &S::TckCamTrack,
         "Camera tracking (0x9A/0xB8) with an int the firmware gives its meaning; waits up to 1000 "
         "ms for the acknowledgement.",
         "value"},
        {"set_diagnostic", &S::SetDiagnostic,
         "Diagnosis data on (non-zero) or off (0) (0x9A/0xB4; the low byte of the value is sent in "
         "all four bytes of the word); returns once the frame is queued.",
         "value"},
        {"diagnose_on", &S::SetDiagnoseOn,
         "Switches the tracker's diagnosis mode on (0x9A/0x7C) with an int the firmware gives its "
         "meaning; pre-empts a command under way; waits up to 1000 ms for the acknowledgement.",
         "value"},
        {"set_uart", &S::SetUart,
         "Selects the controller's UART setting (0x9A/0xB5), an int the firmware gives its "
         "meaning; returns once the frame is queued.",
         "value"},
        {"start_ttl_trigger", &S::StartTTLTrigger,
         "Starts (non-zero, 0x9A/0x8E) or stops (0, 0x9A/0x8F) the external TTL trigger; waits up "
         "to 1000 ms for the acknowledgement.",
         "value"},
        {"set_video", &S::SetVideoOnOff,
         "Camera video on (non-zero) or off (0) (0x9A/0xBB); waits up to 1000 ms for the "
         "acknowledgement.",
         "value"},
        {"select_probe_tip", &S::WPTipSelectLedCmd,
         "Selects the hand probe's tip (0x9F/0x0D; its LED shows it), an int; waits up to 1000 ms "
         "for the acknowledgement.",
         "tip"},
    };
    for (const IntIn& p : kIntIn) command(c, p.name, p.fn, p.doc, py::arg(p.arg));
    using ULongIn = OneIn<unsigned long>;
    static const ULongIn kULongIn[] = {
        {"set_model_number", &S::TckSetModelNumber,
         "Sets the model number through the identity object (needs bind()) and the accessory state "
         "it stands for (310: 0, 320: 1, 330: 2, 331: 3, 340: 4, 360: 5, 380: 7, 390: 8, 400: 9); "
         "310 sends nothing.",
         "model"},
        {"set_remote_id", &S::SetTckRemoteID,
         "Sets the remote id (an unsigned 32-bit number) through the identity object (needs "
         "bind()); refused on a 19200 baud serial link.",
         "remote_id"},
        {"set_kf_timer", &S::SetKFTimer,
         "Sets the Kalman filter's timer (0x9F/0x04), an unsigned 32-bit value in the firmware's "
         "unit, passed through; pre-empts a command under way; waits up to 1000 ms for the "
         "acknowledgement.",
         "value"},
        {"set_ip_shift", &S::SetIPShift,
         "Sets the IP shift (0x9A/0x7B), an unsigned 32-bit value the firmware gives its meaning; "
         "returns once the frame is queued.",
         "value"},
        {"probe_led", &S::ProbeLedCmd,
         "Sets the hand probe's LEDs (0x9F/0x01), an unsigned 32-bit value the probe gives its "
         "meaning; waits up to 100 ms for the acknowledgement.",
         "value"},
    };
    for (const ULongIn& p : kULongIn) command(c, p.name, p.fn, p.doc, py::arg(p.arg));
    using BoolIn = OneIn<bool>;
    // A number is taken by its truth value, so switch(0) equals switch(False). The flag is not
    // what goes on the wire: for switch, True sends 0 and False sends 1, while sight_led_high
    // sends 2 for True and 1 for False.
    static const BoolIn kBoolIn[] = {
        {"switch", &S::SwitchOnOff,
         "Switches the tracker on (True; the word 0 is sent) or off (False; 1) (0x9A/0xBF); waits "
         "up to 1000 ms for the acknowledgement.",
         "on"},
        {"remote_trigger_return", &S::TckRemoteTriggerReturn,
         "Remote trigger return on (True, 0x9A/0x59) or off (False, 0x9A/0x58); waits up to 1000 "
         "ms for the acknowledgement.",
         "on"},
        {"use_environment", &S::UseEnvironmentVariables,
         "Tells the tracker to use the manual environment (True; see set_environment()) or its "
         "weather station's readings (False) (0x9A/0x42); waits for a command under way to end, "
         "then waits up to 1000 ms for the acknowledgement.",
         "use"},
        {"sight_led_high", &S::TckSetoSightLED_HIGH,
         "Sets the sight LED high (True; 2 is sent) or low (False; 1) (0x9A/0xD3); waits up to "
         "1000 ms for the acknowledgement.",
         "high"},
    };
    for (const BoolIn& p : kBoolIn) command(c, p.name, p.fn, p.doc, py::arg(p.arg));
    // The vector's type is deduced from the library method, and the Python caller passes one
    // vector, not four numbers. The acknowledgement can come before the head has arrived, so a
    // caller that needs the final position has to watch for it separately.
    command(c, "servo_move_to", &S::TckServoMoveTo,
            "Moves the head to the angles (elevation, azimuth, z, w): four floats passed through "
            "unchanged in the firmware's units (the records' angles are degrees) (0x9A/0x18); "
            "waits up to 1000 ms for the acknowledgement, not for the end of the move.",
            py::arg("angles"));
    // Relative, so repeats add up: two calls with 10 move by 20, while two calls of servo_move_to
    // with 10 end at 10. For the same reason a repeat after a TIMEOUT is not neutral, since a
    // missing acknowledgement does not prove that the head stayed still.
    command(
        c, "servo_move_by", &S::TckServoMoveBy,
        "Moves the head by the angles (elevation, azimuth, z, w) from where it is: four floats "
        "passed through unchanged in the firmware's units (the records' angles are degrees) "
        "(0x9A/0x19); waits up to 1000 ms for the acknowledgement, not for the end of the move.",
        py::arg("angles"));
    command(c, "accessory_move_to", &S::AccessoryServoMoveTo,
            "Moves the accessory's view to the angles (four floats passed through unchanged in the "
            "firmware's units) (0x9A/0xC8); waits up to 1000 ms for the acknowledgement.",
            py::arg("angles"));
    command(c, "accessory_move_by", &S::AccessoryServoMoveBy,
            "Moves the accessory's view by the angles (four floats passed through unchanged in the "
            "firmware's units) (0x9A/0xC9); waits up to 1000 ms for the acknowledgement.",
            py::arg("angles"));
    // Binds a different library method from set_base_photo_setpoint further down, though both set
    // the base sensor's point. This one takes the vector as a plain argument and the other through
    // a pointer, which is why they use different helpers.
    command(c, "change_base_photo_setpoint", &S::TckBaseChgPhotoSetpt,
            "Changes the base photo-sensor's set point (x, y) through its firmware object (needs "
            "bind()): two floats passed through unchanged in the sensor's units.",
            py::arg("setpoint"));
    command(c, "change_target_photo_setpoint", &S::TckTgChgPhotoSetpt,
            "Changes the target photo-sensor's set point (x, y) through its firmware object (needs "
            "bind()): two floats passed through unchanged in the sensor's units.",
            py::arg("setpoint"));
    // Just the low 16 bits of each integer survive: 70000 goes out as 4464 (70000 - 65536), and -1
    // as 65535. The binding does not refuse such values.
    command(c, "set_preload", &S::SetPreload,
            "Sets the preload (0x9A/0xB9): two integers, the low 16 bits of each sent in one word; "
            "waits up to 1000 ms for the acknowledgement.",
            py::arg("preload"));
    command(c, "set_camera_search_distance", &S::SetCameraSearchDist,
            "Sets the camera search distances (0x9A/0xBD): two floats passed through unchanged in "
            "the firmware's unit; waits up to 1000 ms for the acknowledgement.",
            py::arg("first"), py::arg("second"));
    // Returns at the acknowledgement, while the map itself may still be on its way; using it
    // before reference_map_complete is True would be too early. The binding passes the number on
    // without checking it.
    command(c, "start_reference_map", &S::StartReferenceMap,
            "Starts optical reference map 1 or 2 (class 0xA1, the number as the sub-code); "
            "pre-empts a command under way; waits up to 1000 ms for the acknowledgement. "
            "reference_map_complete turns True once it has come in full.",
            py::arg("which"));
    // The library takes a T* here. Bound with command(), the Python method would accept None and
    // pass a null pointer; setThrough() takes the value itself and hands over the address of the
    // lambda's own copy. That copy ends with the call, so the pointer is valid no longer than
    // that, and anything written through it does not reach the caller.
    setThrough(c, "set_home_position", &S::SetTckHomePos,
               "Sets the home position (x, y, z, w) (0x9A/0x2D): four floats passed through "
               "unchanged in the firmware's units; waits up to 1000 ms for the acknowledgement.",
               py::arg("position"));
    // Two requests in one call, base first. When the second fails, the error is raised with the
    // base's request already made, so a failure does not mean that nothing changed.
    setThrough(c, "set_photo_setpoints", &S::SetTckPhotoSetPt,
               "Sets both photo-sensor set points (base x, y, target x, y) through their firmware "
               "objects (needs bind()): floats passed through in the sensors' units; the target's "
               "is not tried after the base's failed.",
               py::arg("setpoints"));
    setThrough(c, "set_base_photo_setpoint", &S::SetTckBasePhotoSetPt,
               "Sets the base photo-sensor's set point (x, y) through its firmware object (needs "
               "bind()): two floats passed through unchanged in the sensor's units.",
               py::arg("setpoint"));
    setThrough(c, "set_target_photo_setpoint", &S::SetTckTgPhotoSetPt,
               "Sets the target photo-sensor's set point (x, y) through its firmware object (needs "
               "bind()): two floats passed through unchanged in the sensor's units.",
               py::arg("setpoint"));
    c.def(
        "set_environment",
        [](Tracker& t, float temperature, float pressure, float humidity) {
            check(t, "set_environment", [&] {
                // Pressure comes first in the library's call and temperature second.
                // temperature=20, pressure=760, humidity=50 becomes (760, 20, 50); as these are
                // floats, the compiler would not notice a swap.
                return session(t).SetEnvironmentVariables(pressure, temperature, humidity, nullptr);
            });
        },
        py::kw_only(), py::arg("temperature"), py::arg("pressure"), py::arg("humidity"),
        "Sets the manual environment the distance measurement uses (0x9A/0x40): air "
        "temperature (degrees Celsius), pressure (mmHg) and relative humidity (percent); a "
        "temperature or pressure of 0 selects the tracker's own reading of it. Waits for a "
        "command under way to end, then up to 1000 ms for the acknowledgement.");
    c.def(
        "set_gain_params",
        [](Tracker& t, QUORIN::F_VECTOR3 gains) {
            check(t, "set_gain_params", [&] { return session(t).SetGainParams(gains) ? 1 : 0; });
        },
        py::arg("gains"),
        "Sets the photo-sensor's three gain parameters (0x91/0x0A): floats passed through "
        "unchanged in the firmware's units; waits up to 1000 ms for the gain reply.");
    c.def(
        "gain_params",
        [](Tracker& t) {
            // Filled by the library inside check. A failure raises before the return, so the zeros
            // set here do not pass for gains read from the tracker.
            QUORIN::F_VECTOR3 v{};
            check(t, "gain_params", [&] { return session(t).GetGainParams(v) ? 1 : 0; });
            return v;
        },
        "Asks the tracker for the photo-sensor's three gain parameters (0x91/0x0B) and waits up to "
        "1000 ms for them: a quorin.Vector3 of floats in the firmware's units.");

    // ---- further accessory and configuration commands ----
    enumIn(c, "set_scanner_head_led", &S::setZS5HeadLED,
           "Sets the line scanner's head LED (0x9F/0x10): 0 to 6 select its codes (other values "
           "send 0); sent only when it differs from the last value sent; no answer awaited.",
           "led");
    // Repeating a value sends nothing, because it is compared with the last one sent. As that
    // starts at 0, a first call with 0 puts no frame on the link; to send 0 on purpose, another
    // value has to go first.
    enumIn(c, "set_scanner_rgb_led", &S::setZS5RGBLed,
           "Sets the line scanner's RGB LED (0x9F/0x0E): 0 to 9 select its codes (other values "
           "send 0); sent only when it differs from the last value sent (0 at first); no answer "
           "awaited.",
           "led");
    enumIn(c, "set_scanner_laser", &S::setZS5Laser,
           "Sets the line scanner's laser (0x9F/0x0F), an int the scanner gives its meaning; sent "
           "only when it differs from the last value sent; no answer awaited, then a 100 ms pause.",
           "laser");
    // Shares the code 0x9F/0x0F with set_scanner_laser and is told apart by bit 3: a sound of 2
    // goes out as 2 | 8 = 10. Other Python threads can run during the 100 ms pause, because the
    // helper releases the GIL around the call.
    enumIn(
        c, "set_scanner_sound", &S::setZS5Sound,
        "Sets the line scanner's sound (0x9F/0x0F, the value with bit 3 set), an int the scanner "
        "gives its meaning; sent only when it changes; no answer awaited, then a 100 ms pause.",
        "sound");
    // Example for the repeated byte: 258 is 0x102, its low byte is 0x02, and the word sent is
    // 0x02020202.
    enumIn(c, "set_encoder_mode", &S::SetEncoderMode,
           "Sets the encoder mode (0x9A/0xB1): the low byte of the int is sent in all four bytes "
           "of the word; returns once the frame is queued.",
           "mode");
    command(c, "set_tach", &S::SetTach,
            "Sets the tachometer (0x9A/0xB0): an int and two floats (tach), passed through "
            "unchanged in the firmware's units; returns once the frame is queued.",
            py::arg("value"), py::arg("tach"));
    c.def(
        "set_hd",
        [](Tracker& t, std::array<float, 4> values) {
            QUORIN::HDPARAMS p;
            // The std::array argument accepts sequences of exactly four numbers and pybind11
            // refuses other lengths with TypeError, so this copy moves four floats into the
            // struct's array, whatever the caller passed.
            std::copy(values.begin(), values.end(), p.value);
            check(t, "set_hd", [&] { return session(t).SetHD(p); });
        },
        py::arg("values"),
        "Sends the four HD parameters (0x9A/0xB7): floats passed through unchanged in the "
        "firmware's units; returns once the frame is queued.");
    // Two arguments, so enumIn() with its single value does not fit. The cast makes no range
    // check: a mode without a named enumerator reaches the library as it is.
    c.def(
        "optical_switch_mode",
        [](Tracker& t, std::int32_t mode, unsigned long value) {
            check(t, "optical_switch_mode", [&] {
                return session(t).OpticalSwitchMode(static_cast<QUORIN::OPTICAL_SWITCH_MODE>(mode),
                                                    value);
            });
        },
        py::arg("mode"), py::arg("value"),
        "Sets the optical switch mode and its value (0x9A/0xC0): two numbers the firmware gives "
        "their meaning; waits up to 1000 ms for the acknowledgement.");
    c.def(
        "ttl_mode",
        [](Tracker& t) {
            int mode = 0;
            check(t, "ttl_mode", [&] {
                // The library returns the mode itself, so success has to be worked out. A mode of
                // 2 gives 1; 0 with ERR_NONE recorded gives 1 and the caller gets 0; 0 with
                // ERR_TIMEOUT recorded gives 0 and check raises. The error is read straight after
                // the call, in the same lambda, and the test holds only if no older reason is
                // still recorded when the call starts.
                mode = session(t).IsTTLMode();
                // 0 is both "off" and a failure; a failure records its reason.
                return mode != 0 || QUORIN::LastError().code == QUORIN::ERR_NONE ? 1 : 0;
            });
            return mode;
        },
        "Asks the tracker for its TTL trigger mode (0x9A/0x8D), waits up to 1000 ms for the report "
        "and 50 ms more, and returns the mode (0: off).");
    // Success means that the question was queued. A dual_level read straight after may still show
    // the earlier state, so give the answer time to arrive.
    boolCommand(c, "request_dual_level", &S::CheckDualLevelStatus,
                "Asks whether the tracker is dual level (0x9A/0x96); returns once the frame is "
                "queued. The answer arrives later and sets dual_level.");
    c.def(
        "set_ftp_server",
        [](Tracker& t, const std::string& address) {
            // c_str() is read up to its first zero byte, so text with a zero inside would be
            // judged by its beginning alone; it is refused before parsing.
            refuseNul(address, "set_ftp_server", "address");
            in_addr a{};
            // inet_pton returns 1 only for a full dotted address of four decimal numbers; host
            // names and shortened forms end in the error. Nothing has been passed to the session
            // at that point.
            if (inet_pton(AF_INET, address.c_str(), &a) != 1) {
                fail("set_ftp_server", QUORIN::ERR_BAD_ARGUMENT,
                     "not an IPv4 address: '" + address + "'");
            }
            unsigned char ip[4];
            // s_addr is in network byte order, so copying its bytes in memory order puts the first
            // number of the address into ip[0] on hosts of either endianness. Converting it with
            // ntohl first would reverse the bytes on a little-endian host.
            std::memcpy(ip, &a.s_addr, 4);
            check(t, "set_ftp_server", [&] { return session(t).SetFTPSvrIP(ip); });
        },
        py::arg("address"),
        "UDP only: sets the controller's file server address (an IPv4 address as text) in the "
        "link; no traffic; quorin.Error on a serial session.");
    c.def(
        "set_adm_flag",
        [](Tracker& t) {
            // Uses shared because no failure is reported here; the 0 merely gives the lambda a
            // value and is dropped, so it does not stand for an error as it would in check.
            shared(t, [&] {
                session(t).SetADMFlag();
                return 0;
            });
        },
        "Sets the session's ADM flag (held by the session, nothing is sent).");
}

}  // namespace qpy
