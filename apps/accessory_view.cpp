/*
 * Turns one real-time record into a single line of comma-separated text. A caller maps the
 * accessory state to a kind, then passes that kind with the record to get the fields specific to
 * it; the fields shared by all kinds come from a separate call. Both builders start from an empty
 * string and grow it piece by piece through one append helper. Nothing is kept between calls, so
 * the order of calls does not matter.
 */
#include "apps/accessory_view.h"

#include <cstdarg>
#include <cstdio>

namespace apps {

namespace {

// Variadic arguments promote float to double anyway, so the explicit widening leaves the printed
// value unchanged.
double d(float v) {
    return static_cast<double>(v);
}

// Appends printf-formatted text.
void add(std::string& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void add(std::string& out, const char* fmt, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    // vsnprintf stops at the buffer size, so a piece longer than 255 characters is cut there. The
    // limit holds per call, not for the whole line.
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // The separator goes in before every piece but the first: "a" then "b" gives "a, b", with no
    // trailing comma.
    if (!out.empty()) out += ", ";
    out += buf;
}

// k indexes Gyro unchecked, so callers must keep it within the array; those here pass 0 to 3 at
// most.
void inertial(std::string& out, const QUORIN::TCKESSENTIALDATA& r, int k) {
    const auto& g = r.Gyro[k];
    add(out, "gyro[%d] (%.3f, %.3f, %.3f) deg/s acc (%.4f, %.4f, %.4f) g temp %d", k, d(g.x),
        d(g.y), d(g.z), d(g.accX), d(g.accY), d(g.accZ), g.temp);
}

}  // namespace

// ExternalSync is never returned, so a caller wanting that kind has to name it itself. Unlisted
// states, negative ones included, become Tracker.
RecordKind recordKindOfState(int state) {
    switch (state) {
        case 5:
            return RecordKind::Probe;
        case 9:
            return RecordKind::HandProbe;
        case 8:
            return RecordKind::Scanner;
        case 7:
            return RecordKind::SixDof;
        case 4:
            return RecordKind::SixDofOld;
        default:
            return RecordKind::Tracker;
    }
}

const char* recordKindName(RecordKind k) {
    switch (k) {
        case RecordKind::Probe:
            return "probe";
        case RecordKind::HandProbe:
            return "hand probe";
        case RecordKind::Scanner:
            return "scanner";
        case RecordKind::SixDof:
            return "6-DoF sensor";
        case RecordKind::SixDofOld:
            return "old-type 6-DoF sensor";
        case RecordKind::ExternalSync:
            return "external sync";
        case RecordKind::Tracker:
            break;
    }
    // Reached by Tracker and by a value outside the enum, so the result is never null.
    return "tracker";
}

std::string commonFields(const QUORIN::TCKESSENTIALDATA& r) {
    std::string out;
    add(out, "heartbeat %d", r.HeartBeat);
    add(out, "elevation %.6f deg, azimuth %.6f deg", d(r.CurPos.x), d(r.CurPos.y));
    add(out, "distance %.3f mm, laser value %.4f (as the tracker sends it)", d(r.ADMDistance),
        d(r.fLaser));
    return out;
}

// Tracker adds nothing and yields an empty string.
std::string accessoryFields(RecordKind k, const QUORIN::TCKESSENTIALDATA& r) {
    std::string out;
    switch (k) {
        case RecordKind::Probe:
            add(out, "trigger %u, button %u, PIC status %u, intensity %d", r.sProbeTriggerCounter,
                r.bButton, r.bPICStatus, r.sIntensity);
            add(out, "roll %d, yaw %d, level %d, camera frame %u", r.dwRoll, r.dwYaw, r.sLevel,
                r.camFrameCounter);
            add(out, "tracker trigger %u", r.sR9TriggerCounter);
            break;
        case RecordKind::HandProbe:
            add(out, "trigger %u, tracker trigger %u, button %u, PIC status %u, intensity %d",
                r.sProbeTriggerCounter, r.sR9TriggerCounter, r.bButton, r.bPICStatus, r.sIntensity);
            add(out, "level (%d, %d, %d), base tilt (%.0f, %.0f)", r.Level.x, r.Level.y, r.Level.z,
                d(r.BaseTilt.x), d(r.BaseTilt.y));
            inertial(out, r, 0);
            inertial(out, r, 1);
            break;
        case RecordKind::Scanner:
            add(out, "trigger %u, tracker trigger %u, button %u, PIC status %u, intensity %d",
                r.sProbeTriggerCounter, r.sR9TriggerCounter, r.bButton, r.bPICStatus, r.sIntensity);
            add(out, "yaw %.4f deg, roll %.4f deg, level (%d, %d, %d)", d(r.fYaw), d(r.fRoll),
                r.Level.x, r.Level.y, r.Level.z);
            for (int g = 0; g < 4; ++g) inertial(out, r, g);
            break;
        case RecordKind::SixDof:
            // The data words are padded to eight hex digits: 0x1A2B prints as 00001A2B.
            add(out, "angles %.4f, %.4f deg, pair (%u, %u), data %08X %08X %08X", d(r.MrvAngle[0]),
                d(r.MrvAngle[1]), r.MrvPair[0], r.MrvPair[1], r.MrvData[0], r.MrvData[1],
                r.MrvData[2]);
            add(out, "status 0x%04X, words %u %u %u %u, extra 0x%X", r.MrvStatus, r.MrvWord[0],
                r.MrvWord[1], r.MrvWord[2], r.MrvWord[3], r.MrvExtra);
            break;
        case RecordKind::SixDofOld:
            // Uses z and w of CurPos, whose x and y commonFields prints as the angles.
            add(out, "6-DoF z %.5f, w %.5f, tilt (%.0f, %.0f), value %.4f, status word %u",
                d(r.CurPos.z), d(r.CurPos.w), d(r.Tilt2.x), d(r.Tilt2.y), d(r.MrvValue),
                r.StatusWord1);
            break;
        case RecordKind::ExternalSync:
            add(out, "tracker trigger %u, photo (%.0f, %.0f, %.0f, %.0f), status %d",
                r.sR9TriggerCounter, d(r.BasePhoto.x), d(r.BasePhoto.y), d(r.BasePhoto.z),
                d(r.BasePhoto.w), r.sysStatus);
            break;
        case RecordKind::Tracker:
            break;
    }
    return out;
}

}  // namespace apps
