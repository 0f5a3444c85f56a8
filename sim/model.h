// The simulated tracker as one physical system: a reflector somewhere in
// space (on a path), two axes that point the beam, the distance meter that
// measures along it, and the controller's mode, all in time.
//
// Everything the controller reports about the tracker comes from here at the
// moment it is reported: the four encoders and the distance meter, the base
// and target photo-sensors, the base and target tilt sensors, the weather
// station, the mode, and the angles, distance, mode, photo and tilt readings,
// laser power, temperatures and status of every real-time message. Time is the simulator's steady
// clock; the model is evaluated lazily, when something asks (advance), on a fixed grid of ticks for
// its decisions (a target lost, found, a move ended) and exactly at the asked moment for the
// positions.
//
// Units: angles in degrees, distances in millimetres. The frame: x towards
// azimuth 0, y towards azimuth 90 degrees, z up (elevation 90).
//
// A Model is part of TrackerState and guarded by the simulator's state lock.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace sim {

struct Point {
    double x = 0, y = 0, z = 0;
};

// A point as the tracker sees it.
struct Bearing {
    double elevation = 0;  // degrees above the horizon
    double azimuth = 0;    // degrees, (-180, 180]
    double distance = 0;   // millimetres
};
Bearing bearingOf(const Point& p);
Point pointAt(const Bearing& b);

// Where the reflector is `t` seconds after the path was given. A path is a
// pure function of t; a scripted path only has to implement at().
class TargetPath {
  public:
    virtual ~TargetPath() = default;
    virtual Point at(double t) const = 0;
};
using PathPtr = std::shared_ptr<const TargetPath>;
// Stays at `p`.
PathPtr staticPath(Point p);
// From `from` towards `to` at `speed` mm/s, then stays at `to`.
PathPtr linePath(Point from, Point to, double speed);
// Around `centre` in its horizontal plane, starting at centre + (radius, 0,
// 0), at `speed` mm/s along the circle, counter-clockwise seen from above.
PathPtr circlePath(Point centre, double radius, double speed);
// A circle that climbs: around `centre` as circlePath, rising `rise` mm per
// turn (falling when negative), at `speed` mm/s along the helix itself.
PathPtr helixPath(Point centre, double radius, double rise, double speed);
// Through `points` in turn, on straight lines at `speed` mm/s, then stays at
// the last (one point: stays there).
PathPtr polylinePath(std::vector<Point> points, double speed);

// The controller's operating modes (the values the mode object carries).
enum class Mode : std::int32_t {
    Idle = 0,
    Servo = 1,
    Track = 2,
    TrackTune = 4,
    IndexSearch = 5,
    TargetSearch = 7,
    AdmSearch = 8,
    Preload = 10,
};

struct ModelOptions {
    // Axis rate of move-to, move-by and home, degrees per second.
    double slewRate = 180.0;
    // What tracking follows, per axis: angular speed (degrees per second)
    // and acceleration (degrees per second squared); beyond either the
    // target is lost.
    double trackRate = 180.0;
    double trackAcceleration = 3600.0;
    // The beam comes back from the reflector while it passes at most this
    // far from the reflector's centre (millimetres).
    double targetRadius = 6.0;
    // A target search sweeps out from where the beam pointed, reaching this
    // far (degrees) at the end of its time (seconds); a target inside the
    // sweep is found, otherwise the search fails when its time is up.
    double searchReach = 2.0;
    double searchSeconds = 0.5;
    // The grid of the model's decisions.
    double tickSeconds = 0.001;
    // The stand leans this far (microradians) towards this azimuth
    // (degrees); the base tilt sensor turns with the azimuth head and reads
    // the lean in the head's frame.
    double standLean = 40.0;
    double standLeanAzimuth = 30.0;
};

// The weather station's values: pressure (mmHg), temperature (degrees C),
// relative humidity (%), in that order.
using Weather = std::array<double, 3>;

// What the tracker reports at one moment.
struct TrackerReport {
    float elevation = 0, azimuth = 0;  // the axes, degrees
    float distance = 0;                // the distance meter's last measurement, mm
    std::uint8_t opMode = 0;
    bool onTarget = false;  // the beam comes back from the reflector
    // Base photo-sensor: intensity, spot x, fourth channel, spot y (counts).
    std::int16_t photo[4] = {};
    // System status (the real-time messages send it shifted left by one):
    // 4 = ready, plus 1 while the beam is on the target.
    std::uint8_t status = 4;
    // The laser power coming back, as a share of what leaves (0 off the
    // reflector).
    float laser = 0;
    // Base tilt sensor: x along the beam's horizontal direction, y across it
    // (towards larger azimuth), microradians.
    std::int32_t tilt[2] = {};
    // Target photo-sensor (on the reflector, facing the tracker): intensity,
    // spot x, fourth channel, spot y (counts); 0 while no beam reaches it.
    std::int16_t targetPhoto[4] = {};
    // Target tilt sensor (the reflector holder's level): the apparent tilt
    // its horizontal acceleration gives, x and y in the model's frame,
    // microradians.
    std::int32_t targetTilt[2] = {};
    // Roll detector: the light reaching it (counts, 0 off the reflector) and
    // its angle channel, the light times the sine of the reflector holder's
    // lean about the beam (the lean its horizontal acceleration across the
    // beam gives).
    std::int32_t roll = 0;
    std::int32_t rollIntensity = 0;
    // The weather station now (pressure mmHg, temperature C, humidity %).
    float environment[3] = {};
};

// What a freshly powered simulator reports (the model at rest): the axes at
// elevation 45, azimuth 90 degrees, on a reflector 2500 mm away, idle.
const TrackerReport& restingReport();

class Model {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr double kRestElevation = 45.0, kRestAzimuth = 90.0, kRestDistance = 2500.0;
    // Base photo-sensor intensity with the beam on the reflector's centre,
    // and spot counts per millimetre off it.
    static constexpr double kFullIntensity = 1200.0, kCountsPerMm = 1000.0;
    // Target photo-sensor intensity with the beam on the reflector's centre,
    // and the laser power share that comes back then.
    static constexpr double kTargetIntensity = 900.0, kFullLaser = 0.8;
    // The roll detector's intensity with the beam on the reflector's centre.
    static constexpr double kRollIntensity = 1e6;
    // The weather at power-on.
    static constexpr Weather kRestWeather = {760.0, 20.0, 50.0};

    explicit Model(Clock::time_point start = Clock::now());

    ModelOptions options;

    // Evaluates the model up to `t` (nothing when t is not later than the
    // last evaluation: time only runs forward).
    void advance(Clock::time_point t);
    // What the tracker reports as of the last evaluation.
    const TrackerReport& report() const { return report_; }
    Clock::time_point now() const { return now_; }

    // ---- commands (each evaluates up to `t` first) -----------------------------------
    // The mode object's set request. Track (and track tune) lock on the
    // target when the beam is on it; without it the tracker stays in servo.
    // A target search starts its sweep; idle stops any motion where it is,
    // servo lets a move under way end.
    void setMode(std::int32_t mode, Clock::time_point t);
    // Turns the axes at the slew rate, in servo mode, to (elevation,
    // azimuth) or by (dElevation, dAzimuth) from where they are going.
    void moveTo(double elevation, double azimuth, Clock::time_point t);
    void moveBy(double dElevation, double dAzimuth, Clock::time_point t);
    // The reflector follows `path` from `t` on (a lock holds only when the
    // path starts on the beam).
    void setPath(PathPtr path, Clock::time_point t);
    // The reflector at rest on the beam, `distance` mm out.
    void placeOnBeam(double distance, Clock::time_point t);
    // Puts the axes there at once (no motion), holding in the current mode
    // (a lock follows the target again at the next tick).
    void setAxes(double elevation, double azimuth, Clock::time_point t);
    // Something in the beam's way (on) or out of it again (off): while it is
    // broken nothing comes back from the reflector, a lock is lost at the
    // next tick and a search finds nothing.
    void breakBeam(bool broken, Clock::time_point t);
    // The weather from `t` on: the values given are set, the others go on
    // from where they have drifted to; each value given a drift (units per
    // minute) changes evenly from then on (humidity held within 0 to 100).
    void setWeather(const std::array<std::optional<double>, 3>& values,
                    const std::array<std::optional<double>, 3>& perMinute, Clock::time_point t);

    // ---- state ----------------------------------------------------------------------------
    std::int32_t mode() const { return mode_; }
    double elevation() const { return el_; }
    double azimuth() const { return az_; }
    double measuredDistance() const { return measured_; }
    bool locked() const { return locked_; }
    bool moving() const { return moving_; }
    bool beamBroken() const { return broken_; }
    // The weather station's values as of the last evaluation.
    Weather weather() const { return weatherAt(now_); }
    Point target() const { return targetAt(now_); }
    // Counts since start: targets lost by tracking, searches found and failed.
    std::uint64_t losses = 0, searchesFound = 0, searchesFailed = 0;

  private:
    Point targetAt(Clock::time_point t) const;
    Weather weatherAt(Clock::time_point t) const;
    // Axes at `t` from the current motion (a move's ramp, a lock's target).
    void pointAxes(Clock::time_point t);
    // The tick's decisions: a move ends, a lock is lost, a search ends.
    void decide(Clock::time_point t);
    void sense();  // the sensors from the axes and the reflector at now_
    bool beamOnTarget(Clock::time_point t, double* missX = nullptr, double* missY = nullptr) const;
    double unwrapNear(double azimuth) const;
    void hold();

    Clock::time_point now_;
    Clock::time_point nextTick_;
    PathPtr path_;
    Clock::time_point pathStart_;
    std::int32_t mode_ = static_cast<std::int32_t>(Mode::Idle);
    double el_ = kRestElevation, az_ = kRestAzimuth;
    double measured_ = kRestDistance;
    // A move: from, to, since.
    bool moving_ = false;
    double fromEl_ = 0, fromAz_ = 0, toEl_ = 0, toAz_ = 0;
    Clock::time_point moveStart_;
    // A lock: the target's bearing at the last two ticks (for its angular
    // speed and acceleration), how many of them are valid.
    bool locked_ = false;
    double lastEl_ = 0, lastAz_ = 0, lastVEl_ = 0, lastVAz_ = 0;
    int history_ = 0;
    // A search: where the beam pointed, since when.
    double searchEl_ = 0, searchAz_ = 0;
    Clock::time_point searchStart_;
    bool broken_ = false;
    // The weather: the values at weatherSince_ and their drift per second.
    Weather weather_ = kRestWeather;
    Weather weatherDrift_ = {0.0, 0.0, 0.0};
    Clock::time_point weatherSince_;
    TrackerReport report_;
};

}  // namespace sim
