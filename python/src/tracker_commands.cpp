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

void bindTrackerCommands(TrackerClass& c) {
    // ---- commands without arguments ----
    struct Plain {
        const char* name;
        int (S::*fn)();
        const char* doc;
    };
    static const Plain kPlain[] = {
        {"ping", &S::Ping, "Checks the link: one ping, answered within 1000 ms."},
        {"enable", &S::TckEnable, "Enables the tracker's drives."},
        {"disable", &S::TckDisable, "Disables the tracker's drives."},
        {"go_home", &S::TckGoHome, "Moves to the home position."},
        {"idle", &S::TckIdle, "Operating mode idle."},
        {"servo", &S::TckServo, "Operating mode servo."},
        {"track", &S::TckTrack, "Operating mode track."},
        {"track_tune", &S::TckTrackTune, "Operating mode track tune."},
        {"index_search", &S::TckIdxSearch, "Operating mode index search."},
        {"preload", &S::TckPreload, "Operating mode preload."},
        {"adm_search", &S::TckADMSearch, "Operating mode ADM search."},
        {"reset_laser", &S::TckResetLaser, "Resets the absolute distance laser."},
        {"use_adm", &S::UseADM, "Distances from the absolute distance meter."},
        {"use_ifm", &S::UseIFM, "Distances from the interferometer."},
        {"target_index_search", &S::TgIdxSearch, "Index search of the target."},
        {"set_master", &S::SetMaster, "Makes this host the tracker's master."},
        {"diagnose_off", &S::SetDiagnoseOff, "Switches the diagnosis mode off."},
        {"start_stream", &S::StartRTDataTransmission,
         "Starts the real-time data stream (records queue from now on)."},
        {"stop_stream", &S::StopRTDataTransmission, "Stops the real-time data stream."},
        {"start_scan", &S::StartScan, "Starts the scanner's stream."},
        {"stop_scan", &S::StopScan, "Stops the scanner's stream."},
        {"probe_trigger", &S::ProbeTrigger, "Triggers the probe (a latched record follows)."},
        {"probe_done_beep", &S::ProbeDataCollectDoneBeepCmd, "The probe's collection-done beep."},
        {"scan_ready", &S::WPScanReady, "Tells the probe that the host is ready for scanning."},
        {"start_probe_diagnosis", &S::WP5StartDiagnosisData, "Starts the probe's diagnosis data."},
        {"stop_probe_diagnosis", &S::WP5StopDiagnosisData, "Stops the probe's diagnosis data."},
        {"start_wireless", &S::StartWireless, "Starts the wireless radio link."},
        {"wireless_loopback", &S::GetWirelessLoopBack, "Starts the radio loop-back."},
        {"stop_wireless_loopback", &S::StopWirelessLoopBack, "Stops the radio loop-back."},
        {"request_wireless_status", &S::SetGetHalvern_II_Status,
         "Asks for the wireless battery and signal (read them with wireless_status())."},
        {"request_logic_version", &S::SetGetHalvern_II_LogicVersionNumber,
         "Asks for the radio logic version (read it with logic_version())."},
        {"udp_self_port_to_zero", &S::SetUdpSelfPortToZero,
         "Tells the controller to answer to the port each datagram came from."},
    };
    for (const Plain& p : kPlain) command(c, p.name, p.fn, p.doc);
    command(c, "target_search", static_cast<int (S::*)()>(&S::TckTgtSearch),
            "Operating mode target search.");
    command(c, "target_search_with", static_cast<int (S::*)(float, float)>(&S::TckTgtSearch),
            "Target search with a search frequency and multiplier.", py::arg("frequency"),
            py::arg("multiplier"));

    // ---- one value in ----
    struct FloatIn {
        const char* name;
        int (S::*fn)(float);
        const char* doc;
        const char* arg;
    };
    static const FloatIn kFloatIn[] = {
        {"set_init_track_distance", &S::SetTckInitTrackDistance,
         "Sets the initial tracking distance (mm).", "distance"},
        {"set_tune_up_distance", &S::SetTckTuneUpDistance, "Sets the tune-up distance (mm).",
         "distance"},
        {"set_search_distance", &S::SetTckSearchDistance, "Sets the search distance (mm).",
         "distance"},
        {"set_search_frequency", &S::SetTckSearchFrequency, "Sets the search frequency.",
         "frequency"},
        {"set_search_multiplier", &S::SetTckSearchMultiplier, "Sets the search multiplier.",
         "multiplier"},
        {"send_search_frequency", &S::SendTckSearchFrequency,
         "Sets the search frequency, refused (Error BUSY) while another command is "
         "outstanding instead of pre-empting it.",
         "frequency"},
        {"send_search_multiplier", &S::SendTckSearchMultiplier,
         "Sets the search multiplier, refused (Error BUSY) while another command is "
         "outstanding instead of pre-empting it.",
         "multiplier"},
        {"set_base_laser_threshold", &S::SetTckBaseLaserThreshold,
         "Sets the base photo-sensor's laser threshold.", "threshold"},
        {"set_target_laser_threshold", &S::SetTckTgLaserThreshold,
         "Sets the target photo-sensor's laser threshold.", "threshold"},
    };
    for (const FloatIn& p : kFloatIn) command(c, p.name, p.fn, p.doc, py::arg(p.arg));
    struct IntIn {
        const char* name;
        int (S::*fn)(int);
        const char* doc;
        const char* arg;
    };
    static const IntIn kIntIn[] = {
        {"cam_track", &S::TckCamTrack, "Camera tracking with the given value.", "value"},
        {"set_diagnostic", &S::SetDiagnostic, "Diagnosis data on (non-zero) or off (0).", "value"},
        {"diagnose_on", &S::SetDiagnoseOn, "Switches the diagnosis mode on.", "value"},
        {"set_uart", &S::SetUart, "Selects the controller's UART setting.", "value"},
        {"start_ttl_trigger", &S::StartTTLTrigger, "Starts the external (TTL) trigger.", "value"},
        {"set_video", &S::SetVideoOnOff, "Video on (non-zero) or off (0).", "value"},
        {"select_probe_tip", &S::WPTipSelectLedCmd, "Selects the probe tip (its LED shows it).",
         "tip"},
    };
    for (const IntIn& p : kIntIn) command(c, p.name, p.fn, p.doc, py::arg(p.arg));
    struct ULongIn {
        const char* name;
        int (S::*fn)(unsigned long);
        const char* doc;
        const char* arg;
    };
    static const ULongIn kULongIn[] = {
        {"set_model_number", &S::TckSetModelNumber,
         "Sets the model number (selects the accessory state).", "model"},
        {"set_remote_id", &S::SetTckRemoteID, "Sets the remote id.", "remote_id"},
        {"set_kf_timer", &S::SetKFTimer, "Sets the filter timer value.", "value"},
        {"set_ip_shift", &S::SetIPShift, "Sets the IP shift value.", "value"},
        {"probe_led", &S::ProbeLedCmd, "Sets the probe's LEDs.", "value"},
    };
    for (const ULongIn& p : kULongIn) command(c, p.name, p.fn, p.doc, py::arg(p.arg));
    struct BoolIn {
        const char* name;
        int (S::*fn)(bool);
        const char* doc;
        const char* arg;
    };
    static const BoolIn kBoolIn[] = {
        {"switch", &S::SwitchOnOff, "Switches the tracker on or off.", "on"},
        {"remote_trigger_return", &S::TckRemoteTriggerReturn, "Remote trigger return on or off.",
         "on"},
        {"use_environment", &S::UseEnvironmentVariables,
         "Uses the manual environment values (True) or the weather station's.", "use"},
        {"sight_led_high", &S::TckSetoSightLED_HIGH, "The sight LED high (True) or low.", "high"},
    };
    for (const BoolIn& p : kBoolIn) command(c, p.name, p.fn, p.doc, py::arg(p.arg));
    command(c, "servo_move_to", &S::TckServoMoveTo,
            "Moves to the angles (elevation, azimuth, z, w).", py::arg("angles"));
    command(c, "servo_move_by", &S::TckServoMoveBy,
            "Moves by the angles (elevation, azimuth, z, w).", py::arg("angles"));
    command(c, "accessory_move_to", &S::AccessoryServoMoveTo,
            "Moves the accessory's view to the angles.", py::arg("angles"));
    command(c, "accessory_move_by", &S::AccessoryServoMoveBy,
            "Moves the accessory's view by the angles.", py::arg("angles"));
    command(c, "change_base_photo_setpoint", &S::TckBaseChgPhotoSetpt,
            "Changes the base photo-sensor set point (x, y).", py::arg("setpoint"));
    command(c, "change_target_photo_setpoint", &S::TckTgChgPhotoSetpt,
            "Changes the target photo-sensor set point (x, y).", py::arg("setpoint"));
    command(c, "set_preload", &S::SetPreload, "Sets the preload (two integers).",
            py::arg("preload"));
    command(c, "set_camera_search_distance", &S::SetCameraSearchDist,
            "Sets the camera search distances.", py::arg("first"), py::arg("second"));
    command(c, "start_reference_map", &S::StartReferenceMap,
            "Starts the optical reference map (1 or 2).", py::arg("which"));
    setThrough(c, "set_home_position", &S::SetTckHomePos, "Sets the home position (x, y, z, w).",
               py::arg("position"));
    setThrough(c, "set_photo_setpoints", &S::SetTckPhotoSetPt,
               "Sets both photo-sensor set points (base x, y, target x, y).", py::arg("setpoints"));
    setThrough(c, "set_base_photo_setpoint", &S::SetTckBasePhotoSetPt,
               "Sets the base photo-sensor set point (x, y).", py::arg("setpoint"));
    setThrough(c, "set_target_photo_setpoint", &S::SetTckTgPhotoSetPt,
               "Sets the target photo-sensor set point (x, y).", py::arg("setpoint"));
    c.def(
        "set_environment",
        [](Tracker& t, float temperature, float pressure, float humidity) {
            check(t, "set_environment", [&] {
                return session(t).SetEnvironmentVariables(pressure, temperature, humidity, nullptr);
            });
        },
        py::kw_only(), py::arg("temperature"), py::arg("pressure"), py::arg("humidity"),
        "Sets the manual environment: temperature (deg C), pressure (mmHg), humidity (%); 0 "
        "for the tracker's own value.");
    c.def(
        "set_gain_params",
        [](Tracker& t, QUORIN::F_VECTOR3 gains) {
            check(t, "set_gain_params", [&] { return session(t).SetGainParams(gains) ? 1 : 0; });
        },
        py::arg("gains"), "Sets the three gain parameters.");
    c.def(
        "gain_params",
        [](Tracker& t) {
            QUORIN::F_VECTOR3 v{};
            check(t, "gain_params", [&] { return session(t).GetGainParams(v) ? 1 : 0; });
            return v;
        },
        "The three gain parameters, read from the tracker.");

    // ---- further accessory and configuration commands ----
    enumIn(c, "set_scanner_head_led", &S::setZS5HeadLED,
           "Sets the scanner's head LED (0 to 6 select its codes); sent only when it changes.",
           "led");
    enumIn(c, "set_scanner_rgb_led", &S::setZS5RGBLed,
           "Sets the scanner's RGB LED (0 to 9 select its codes); sent only when it changes.",
           "led");
    enumIn(c, "set_scanner_laser", &S::setZS5Laser,
           "Sets the scanner's laser; sent only when it changes.", "laser");
    enumIn(c, "set_scanner_sound", &S::setZS5Sound,
           "Sets the scanner's sound; sent only when it changes.", "sound");
    enumIn(c, "set_encoder_mode", &S::SetEncoderMode, "Sets the encoder mode (its low byte).",
           "mode");
    command(c, "set_tach", &S::SetTach, "Sets the tachometer: a value and two floats.",
            py::arg("value"), py::arg("tach"));
    c.def(
        "set_hd",
        [](Tracker& t, std::array<float, 4> values) {
            QUORIN::HDPARAMS p;
            std::copy(values.begin(), values.end(), p.value);
            check(t, "set_hd", [&] { return session(t).SetHD(p); });
        },
        py::arg("values"), "Sends the four HD parameters (floats).");
    c.def(
        "optical_switch_mode",
        [](Tracker& t, std::int32_t mode, unsigned long value) {
            check(t, "optical_switch_mode", [&] {
                return session(t).OpticalSwitchMode(static_cast<QUORIN::OPTICAL_SWITCH_MODE>(mode),
                                                    value);
            });
        },
        py::arg("mode"), py::arg("value"), "Sets the optical switch mode and its value.");
    c.def(
        "ttl_mode",
        [](Tracker& t) {
            int mode = 0;
            check(t, "ttl_mode", [&] {
                mode = session(t).IsTTLMode();
                // 0 is both "off" and a failure; a failure records its reason.
                return mode != 0 || QUORIN::LastError().code == QUORIN::ERR_NONE ? 1 : 0;
            });
            return mode;
        },
        "Asks the tracker for its TTL trigger mode (0: off).");
    boolCommand(c, "request_dual_level", &S::CheckDualLevelStatus,
                "Asks whether the tracker is dual level (read the answer from dual_level).");
    c.def(
        "set_ftp_server",
        [](Tracker& t, const std::string& address) {
            refuseNul(address, "set_ftp_server", "address");
            in_addr a{};
            if (inet_pton(AF_INET, address.c_str(), &a) != 1) {
                fail("set_ftp_server", QUORIN::ERR_BAD_ARGUMENT,
                     "not an IPv4 address: '" + address + "'");
            }
            unsigned char ip[4];
            std::memcpy(ip, &a.s_addr, 4);
            check(t, "set_ftp_server", [&] { return session(t).SetFTPSvrIP(ip); });
        },
        py::arg("address"), "Sets the controller's file server address (UDP sessions only).");
    c.def(
        "set_adm_flag",
        [](Tracker& t) {
            shared(t, [&] {
                session(t).SetADMFlag();
                return 0;
            });
        },
        "Sets the session's ADM flag.");
}

}  // namespace qpy
