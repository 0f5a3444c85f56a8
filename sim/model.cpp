// The tracker's physics: paths of the reflector, the axes' motion, tracking,
// searching, and what the sensors see.
#include "sim/model.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sim {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Multiply by this to turn degrees into radians, divide by it for the way back. Angles are kept in
// degrees outside the trigonometric calls.
constexpr double kRad = kPi / 180.0;
// Standard gravity, mm/s^2.
constexpr double kGravity = 9806.65;
// The time step of the target's acceleration (its second difference), s.
constexpr double kAccelerationStep = 0.01;

double seconds(Model::Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

Point add(Point a, Point b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
Point scale(Point a, double k) {
    return {a.x * k, a.y * k, a.z * k};
}
double dot(Point a, Point b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
double norm(Point a) {
    return std::sqrt(dot(a, a));
}
// The axes are x at azimuth 0, y at azimuth 90 and z straight up: unit(0, 90) is (0, 1, 0).
Point unit(double elevation, double azimuth) {
    const double e = elevation * kRad, a = azimuth * kRad;
    return {std::cos(e) * std::cos(a), std::cos(e) * std::sin(a), std::sin(e)};
}
// The angle between two directions, degrees (exact also for small angles).
double separation(Point u, Point v) {
    // The length of the cross product grows with the sine and the dot product with the cosine.
    // Taking the arc cosine of the dot product alone would lose digits near 1, where small angles
    // lie.
    const Point c{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
    return std::atan2(norm(c), dot(u, v)) / kRad;
}
// Rounds, then saturates instead of wrapping: 40000 becomes 32767. The rounding comes first, so v
// itself must fit a long.
std::int16_t counts(double v) {
    return static_cast<std::int16_t>(std::clamp<long>(std::lround(v), -32768, 32767));
}
// Clamps while the value is still a double, so the result does not depend on the width of long:
// 3e9 becomes 2147483647.
std::int32_t counts32(double v) {
    return static_cast<std::int32_t>(
        std::clamp<double>(std::round(v), -2147483648.0, 2147483647.0));
}

class Static final : public TargetPath {
  public:
    explicit Static(Point p) : p_(p) {}
    Point at(double) const override { return p_; }

  private:
    Point p_;
};

class Line final : public TargetPath {
  public:
    Line(Point from, Point to, double speed) : from_(from), to_(to), speed_(speed) {
        step_ = add(to, scale(from, -1.0));
        length_ = norm(step_);
    }
    Point at(double t) const override {
        // Covers equal end points, which would divide by zero below, and a speed that is zero,
        // negative or NaN: the target then stays at the start.
        if (!(length_ > 0.0) || !(speed_ > 0.0)) return from_;
        // From (0, 0, 0) to (1000, 0, 0) at speed 250, t = 2 gives s = 500 and the midpoint. From
        // t = 4 on the clamp holds the target at the end, and a negative t gives the start.
        const double s = std::clamp(speed_ * t, 0.0, length_);
        return s >= length_ ? to_ : add(from_, scale(step_, s / length_));
    }

  private:
    Point from_, to_, step_;
    double speed_, length_ = 0;
};

class Circle final : public TargetPath {
  public:
    // The speed runs along the circumference, so radius 500 and speed 1000 turn at 2 radians per
    // second. A radius of zero gives no turn and the target rests at the centre. The path starts
    // on the x side of the centre.
    Circle(Point centre, double radius, double speed)
        : centre_(centre), radius_(radius), omega_(radius > 0.0 ? speed / radius : 0.0) {}
    Point at(double t) const override {
        const double a = omega_ * t;
        return add(centre_, {radius_ * std::cos(a), radius_ * std::sin(a), 0.0});
    }

  private:
    Point centre_;
    double radius_, omega_;
};

class Helix final : public TargetPath {
  public:
    Helix(Point centre, double radius, double rise, double speed)
        : centre_(centre), radius_(radius) {
        // Per radian of the turn: radius across, rise / 2 pi up.
        const double climb = rise / (2.0 * kPi);
        // The speed is measured along the curve, climb included. With radius 300 and a climb of
        // 400 per radian, one radian is 500 long, so speed 1000 turns at 2 radians per second.
        const double perRadian = std::hypot(radius, climb);
        omega_ = perRadian > 0.0 ? speed / perRadian : 0.0;
        climb_ = climb;
    }
    Point at(double t) const override {
        const double a = omega_ * t;
        return add(centre_, {radius_ * std::cos(a), radius_ * std::sin(a), climb_ * a});
    }

  private:
    Point centre_;
    double radius_, omega_ = 0, climb_ = 0;
};

class Polyline final : public TargetPath {
  public:
    Polyline(std::vector<Point> points, double speed) : points_(std::move(points)), speed_(speed) {
        // Guarantees at least one point, which at() needs for front() and back().
        if (points_.empty()) points_.push_back({});
        double s = 0;
        reach_.push_back(0.0);
        for (std::size_t i = 1; i < points_.size(); ++i) {
            s += norm(add(points_[i], scale(points_[i - 1], -1.0)));
            reach_.push_back(s);
        }
    }
    // Before the start the target is at the first point, after the end at the last. For points (0,
    // 0, 0), (100, 0, 0), (100, 50, 0) at speed 60, reach_ is 0, 100, 150. At t = 2, s is 120, the
    // second segment is chosen, k is 20 / 50 = 0.4 and the result is (100, 20, 0).
    Point at(double t) const override {
        if (!(speed_ > 0.0) || !(t > 0.0)) return points_.front();
        const double s = speed_ * t;
        // Also keeps the search below in bounds: s is now under the last entry and above the
        // first, which is 0, so i lies between 1 and the last index.
        if (s >= reach_.back()) return points_.back();
        // The first segment that ends beyond s.
        const std::size_t i = static_cast<std::size_t>(
            std::upper_bound(reach_.begin(), reach_.end(), s) - reach_.begin());
        const double len = reach_[i] - reach_[i - 1];
        const double k = len > 0.0 ? (s - reach_[i - 1]) / len : 1.0;
        return add(points_[i - 1], scale(add(points_[i], scale(points_[i - 1], -1.0)), k));
    }

  private:
    std::vector<Point> points_;
    std::vector<double> reach_;  // path length at each point
    double speed_;
};

}  // namespace

// The inverse of pointAt(), with azimuth from -180 to 180 and elevation from -90 to 90. The point
// (0, 1000, 1000) gives azimuth 90, elevation 45 and distance about 1414.2.
Bearing bearingOf(const Point& p) {
    Bearing b;
    b.distance = norm(p);
    b.azimuth = std::atan2(p.y, p.x) / kRad;
    b.elevation = std::atan2(p.z, std::hypot(p.x, p.y)) / kRad;
    return b;
}

Point pointAt(const Bearing& b) {
    return scale(unit(b.elevation, b.azimuth), b.distance);
}

PathPtr staticPath(Point p) {
    return std::make_shared<Static>(p);
}
PathPtr linePath(Point from, Point to, double speed) {
    return std::make_shared<Line>(from, to, speed);
}
PathPtr circlePath(Point centre, double radius, double speed) {
    return std::make_shared<Circle>(centre, radius, speed);
}

PathPtr helixPath(Point centre, double radius, double rise, double speed) {
    return std::make_shared<Helix>(centre, radius, rise, speed);
}
PathPtr polylinePath(std::vector<Point> points, double speed) {
    return std::make_shared<Polyline>(std::move(points), speed);
}

const TrackerReport& restingReport() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const TrackerReport r = Model(Model::Clock::time_point{}).report();
    return r;
}

Model::Model(Clock::time_point start)
    : now_(start),
      nextTick_(start),
      path_(staticPath(pointAt({kRestElevation, kRestAzimuth, kRestDistance}))),
      pathStart_(start),
      weatherSince_(start) {
    // Fills the report now, so that it can be read before the first advance().
    sense();
}

// Brings the model up to time t, and the calls below that take a time begin with it, so what
// happened before t is judged under the old settings. A time not later than now_ changes nothing.
// With a 10 ms tick from a fresh start, t = 25 ms decides at 10 and 20 ms, then points the axes at
// 25 ms; the next tick is due at 30 ms.
void Model::advance(Clock::time_point t) {
    if (t <= now_) return;
    // The lower bound of 10 microseconds keeps the loop below finite when tickSeconds is zero or
    // negative.
    const auto tick =
        std::max<Clock::duration>(std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(options.tickSeconds)),
                                  std::chrono::microseconds(10));
    // A long quiet stretch is evaluated tick by tick too (a target that
    // crossed the beam meanwhile has been measured), but not longer ago than
    // a minute: what happened before that is decided in one step.
    if (t - nextTick_ > std::chrono::minutes(1)) {
        nextTick_ = t - std::chrono::minutes(1);
        history_ = 0;  // the target's motion is judged afresh after the gap
    }
    while (nextTick_ <= t) {
        // Skips a tick that is not after now_, such as the one set to the start time by the
        // constructor.
        if (nextTick_ > now_) {
            pointAxes(nextTick_);
            now_ = nextTick_;
            decide(now_);
        }
        nextTick_ += tick;
    }
    // The remainder past the last tick moves the axes but takes no decision: decide() divides by
    // the tick length, so its samples must be one tick apart.
    if (t > now_) {
        pointAxes(t);
        now_ = t;
    }
    sense();
}

Point Model::targetAt(Clock::time_point t) const {
    return path_->at(seconds(t - pathStart_));
}

// Evaluated from the stored base and the drift per second, so errors do not build up over many
// calls. The third value is held within 0 to 100 however long it drifts.
Weather Model::weatherAt(Clock::time_point t) const {
    const double since = seconds(t - weatherSince_);
    Weather w;
    for (std::size_t i = 0; i < w.size(); ++i) w[i] = weather_[i] + weatherDrift_[i] * since;
    w[2] = std::clamp(w[2], 0.0, 100.0);
    return w;
}

// Adds whole turns until the azimuth lies within half a turn of az_. With az_ at 179 and a target
// at -179 the result is 181, a step of 2 degrees. Without this, decide() would see a jump of 358
// degrees as speed and drop the lock.
double Model::unwrapNear(double azimuth) const {
    return azimuth + 360.0 * std::round((az_ - azimuth) / 360.0);
}

void Model::pointAxes(Clock::time_point t) {
    if (moving_) {
        // The position is worked out from the start of the move, not added up tick by tick. At a
        // slew rate of 100, half a second gives a reach of 50: an axis going from 0 to 80 stands
        // at 50, one going to 30 has arrived.
        const double reach = std::max(0.0, options.slewRate) * seconds(t - moveStart_);
        const auto ramp = [reach](double from, double to) {
            return std::abs(to - from) <= reach ? to : from + std::copysign(reach, to - from);
        };
        el_ = ramp(fromEl_, toEl_);
        az_ = ramp(fromAz_, toAz_);
    } else if (locked_) {
        const Bearing b = bearingOf(targetAt(t));
        el_ = b.elevation;
        az_ = unwrapNear(b.azimuth);
    }
}

void Model::decide(Clock::time_point t) {
    // Exact comparison works because the ramp returns the goal itself on arrival. Both axes must
    // have arrived, as the shorter move ends first.
    if (moving_ && el_ == toEl_ && az_ == toAz_) moving_ = false;
    if (locked_) {
        // The axes follow while the target's angular speed and acceleration
        // stay within what the servo loop can do.
        const double dt = options.tickSeconds;
        bool lost = false;
        // Speed needs one earlier sample and acceleration needs two, so history_ counts up to 2
        // and a fresh lock is not judged on stale values. With a 0.01 s tick, a step of 0.2
        // degrees is 20 degrees per second, and going from 20 to 21 in one tick is an acceleration
        // of 100.
        if (history_ >= 1) {
            const double vEl = (el_ - lastEl_) / dt, vAz = (az_ - lastAz_) / dt;
            lost = std::abs(vEl) > options.trackRate || std::abs(vAz) > options.trackRate;
            if (history_ >= 2) {
                lost = lost || std::abs(vEl - lastVEl_) / dt > options.trackAcceleration ||
                       std::abs(vAz - lastVAz_) / dt > options.trackAcceleration;
            }
            lastVEl_ = vEl;
            lastVAz_ = vAz;
        }
        lastEl_ = el_;
        lastAz_ = az_;
        history_ = std::min(history_ + 1, 2);
        // An interrupted beam costs the lock here, at the next tick, and not in breakBeam()
        // itself.
        lost = lost || broken_;
        if (lost) {
            // The servo loop gives up where the beam left the target.
            locked_ = false;
            mode_ = static_cast<std::int32_t>(Mode::Servo);
            history_ = 0;
            ++losses;
        }
    }
    if (mode_ == static_cast<std::int32_t>(Mode::TargetSearch)) {
        // The sweep widens evenly from where the beam pointed.
        const double elapsed = seconds(t - searchStart_);
        // With a search time of 4 s and a reach of 2 degrees, the radius is 0.5 degrees after 1 s.
        // A search time of zero covers the full reach at the first tick.
        const double span = options.searchSeconds > 0.0 ? elapsed / options.searchSeconds : 1.0;
        const double reach = options.searchReach * std::min(1.0, span);
        const Bearing b = bearingOf(targetAt(t));
        // Tested before the time-out, so a target within the full reach is still found on the last
        // tick. The angle is taken from where the search began; el_ and az_ do not move during the
        // sweep.
        if (!broken_ &&
            separation(unit(searchEl_, searchAz_), unit(b.elevation, b.azimuth)) <= reach) {
            el_ = b.elevation;
            az_ = unwrapNear(b.azimuth);
            locked_ = true;
            history_ = 0;
            mode_ = static_cast<std::int32_t>(Mode::Track);
            ++searchesFound;
        } else if (span >= 1.0) {
            el_ = searchEl_;
            az_ = searchAz_;
            mode_ = static_cast<std::int32_t>(Mode::Servo);
            ++searchesFailed;
        }
    }
    sense();
}

// Splits the target's position into a part along the beam and a part across it. For a beam along x
// and a target at (1000, 3, 4), the miss is 3 and 4 and the distance 5, which counts as a hit for
// any radius from 5 up. The offsets are left unwritten when the beam is broken or the target is
// not in front, so callers must initialise them.
bool Model::beamOnTarget(Clock::time_point t, double* missX, double* missY) const {
    if (broken_) return false;
    const Point p = targetAt(t);
    const Point u = unit(el_, az_);
    const double along = dot(p, u);
    if (!(along > 0.0)) return false;
    const Point off = add(p, scale(u, -along));
    // The spot's offset across the beam: horizontally (towards larger
    // azimuth) and vertically (towards larger elevation).
    const double e = el_ * kRad, a = az_ * kRad;
    const Point h{-std::sin(a), std::cos(a), 0.0};
    const Point v{-std::sin(e) * std::cos(a), -std::sin(e) * std::sin(a), std::cos(e)};
    if (missX != nullptr) *missX = dot(off, h);
    if (missY != nullptr) *missY = dot(off, v);
    return norm(off) <= options.targetRadius;
}

// Rebuilds the report from the state at now_. It runs after each change so that the report matches
// the state.
void Model::sense() {
    double mx = 0, my = 0;
    const bool on = beamOnTarget(now_, &mx, &my);
    const Point p = targetAt(now_);
    // Off target the last measured distance is kept and goes on being reported.
    if (on) measured_ = norm(p);
    TrackerReport& r = report_;
    r.elevation = static_cast<float>(el_);
    r.azimuth = static_cast<float>(az_);
    r.distance = static_cast<float>(measured_);
    r.opMode = static_cast<std::uint8_t>(mode_);
    r.onTarget = on;
    if (on) {
        // The squared miss as a share of the squared radius, 0 at the centre and 1 at the rim. A
        // miss of 3 and 4 with radius 10 gives 0.25, so the intensities fall to three quarters. A
        // radius of zero would divide by zero and is taken as a centred hit.
        const double q = options.targetRadius > 0.0
                             ? (mx * mx + my * my) / (options.targetRadius * options.targetRadius)
                             : 0.0;
        r.photo[0] = counts(kFullIntensity * (1.0 - q));
        r.photo[1] = counts(mx * kCountsPerMm);
        r.photo[2] = 0;
        r.photo[3] = counts(my * kCountsPerMm);
        // The reflector's own sensor faces the tracker: its horizontal axis
        // runs the other way.
        r.targetPhoto[0] = counts(kTargetIntensity * (1.0 - q));
        r.targetPhoto[1] = counts(-mx * kCountsPerMm);
        r.targetPhoto[2] = 0;
        r.targetPhoto[3] = counts(my * kCountsPerMm);
        r.laser = static_cast<float>(kFullLaser * (1.0 - q));
    } else {
        std::fill(std::begin(r.photo), std::end(r.photo), std::int16_t{0});
        std::fill(std::begin(r.targetPhoto), std::end(r.targetPhoto), std::int16_t{0});
        r.laser = 0.0f;
    }
    r.status = static_cast<std::uint8_t>(4u | (on ? 1u : 0u));
    // The stand's lean as the level on the turning head sees it.
    const double lean = (options.standLeanAzimuth - az_) * kRad;
    r.tilt[0] = counts32(options.standLean * std::cos(lean));
    r.tilt[1] = counts32(options.standLean * std::sin(lean));
    // The holder's level reads its horizontal acceleration as a tilt.
    const auto step = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(kAccelerationStep));
    const Point before = targetAt(now_ - step), after = targetAt(now_ + step);
    // Turns the second difference into millionths of standard gravity: an acceleration of 98.0665
    // mm/s^2 reads 10000.
    const double k = 1e6 / (kGravity * kAccelerationStep * kAccelerationStep);
    const double ax = (after.x - 2.0 * p.x + before.x) * k;
    const double ay = (after.y - 2.0 * p.y + before.y) * k;
    r.targetTilt[0] = counts32(ax);
    r.targetTilt[1] = counts32(ay);
    // Across the beam, horizontally: towards larger azimuth.
    const double a = az_ * kRad;
    const double across = (-std::sin(a) * ax + std::cos(a) * ay) * 1e-6;  // over g
    // Taken from the target's intensity set above, so off target both this and the roll are zero.
    r.rollIntensity = counts32(kRollIntensity * r.targetPhoto[0] / kTargetIntensity);
    r.roll = counts32(r.rollIntensity * std::sin(std::atan(across)));
    const Weather w = weatherAt(now_);
    for (std::size_t i = 0; i < w.size(); ++i) r.environment[i] = static_cast<float>(w[i]);
}

// Leaves mode_ alone, so the caller has to set the mode that goes with stopped axes.
void Model::hold() {
    moving_ = false;
    locked_ = false;
    history_ = 0;
}

void Model::setMode(std::int32_t mode, Clock::time_point t) {
    advance(t);
    switch (static_cast<Mode>(mode)) {
        case Mode::Track:
        case Mode::TrackTune: {
            const bool on = beamOnTarget(now_);
            hold();
            locked_ = on;
            // Tracking needs the beam on the target at this moment; otherwise the request ends in
            // Servo.
            mode_ = on ? mode : static_cast<std::int32_t>(Mode::Servo);
            break;
        }
        case Mode::TargetSearch:
            hold();
            // Only records the centre and the start time; the sweep itself runs in decide().
            searchEl_ = el_;
            searchAz_ = az_;
            searchStart_ = now_;
            mode_ = mode;
            break;
        case Mode::Servo:
            // Servo holds the axes; a move under way (itself in servo) goes on.
            locked_ = false;
            history_ = 0;
            mode_ = mode;
            break;
        default:
            // Idle (servo off) stops the axes where they are; the other modes
            // hold them too.
            hold();
            mode_ = mode;
            break;
    }
    sense();
}

// Starts from where the axes stand at t and ends tracking or a search. The azimuth is not wrapped:
// a move from 170 to -170 turns back through 340 degrees.
void Model::moveTo(double elevation, double azimuth, Clock::time_point t) {
    advance(t);
    hold();
    moving_ = true;
    fromEl_ = el_;
    fromAz_ = az_;
    toEl_ = elevation;
    toAz_ = azimuth;
    moveStart_ = now_;
    mode_ = static_cast<std::int32_t>(Mode::Servo);
    sense();
}

void Model::moveBy(double dElevation, double dAzimuth, Clock::time_point t) {
    advance(t);
    // From where the axes are going: a move under way ends further on.
    const double el = moving_ ? toEl_ : el_, az = moving_ ? toAz_ : az_;
    moveTo(el + dElevation, az + dAzimuth, t);
}

void Model::setPath(PathPtr path, Clock::time_point t) {
    advance(t);
    // Without a path the target freezes where it is now. That place must be read before pathStart_
    // changes, since targetAt() still needs the old start.
    path_ = path ? std::move(path) : staticPath(targetAt(now_));
    pathStart_ = now_;
    // The target may jump within the beam's radius and stay locked; clearing the history keeps
    // that jump from being taken as speed.
    history_ = 0;
    if (locked_ && !beamOnTarget(now_)) {
        // The reflector is elsewhere at once: the beam no longer finds it.
        locked_ = false;
        mode_ = static_cast<std::int32_t>(Mode::Servo);
        ++losses;
    }
    pointAxes(now_);
    sense();
}

void Model::placeOnBeam(double distance, Clock::time_point t) {
    advance(t);
    // The new place lies on the axes as they stand after advance(), and the second advance()
    // inside setPath() has nothing left to do.
    setPath(staticPath(pointAt({el_, az_, distance})), t);
}

void Model::setAxes(double elevation, double azimuth, Clock::time_point t) {
    advance(t);
    // The axes jump without slewing, so a move under way is dropped; its next step would overwrite
    // the new position.
    moving_ = false;
    el_ = elevation;
    az_ = azimuth;
    history_ = 0;
    sense();
}

void Model::breakBeam(bool broken, Clock::time_point t) {
    advance(t);
    broken_ = broken;
    sense();
}

void Model::setWeather(const std::array<std::optional<double>, 3>& values,
                       const std::array<std::optional<double>, 3>& perMinute, Clock::time_point t) {
    advance(t);
    // Makes the present values the new base before the start time moves, so a drifting value
    // continues without a jump. A base of 20 drifting 0.5 per minute becomes 21 after two minutes.
    // Entries without a new value or rate keep theirs.
    weather_ = weatherAt(now_);
    weatherSince_ = now_;
    for (std::size_t i = 0; i < weather_.size(); ++i) {
        if (values[i]) weather_[i] = *values[i];
        if (perMinute[i]) weatherDrift_[i] = *perMinute[i] / 60.0;
    }
    sense();
}

}  // namespace sim
