// Reading and playing scenarios (sim/scenario.h).
#include "sim/scenario.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "sim/simulator.h"

namespace sim {

namespace {

// A malformed scenario: where and what.
struct Malformed : std::runtime_error {
    Malformed(int line, const std::string& field, const std::string& what)
        : std::runtime_error(what), line(line), field(field) {}
    int line;
    std::string field;
};

int lineOf(const YAML::Node& n) {
    return n.Mark().line + 1;
}

// Field by field, with the path of names that leads to it ("steps[2].speed").
class Reader {
  public:
    Reader(YAML::Node node, std::string field, int line)
        : node_(std::move(node)), field_(std::move(field)), line_(line) {}

    const std::string& field() const { return field_; }
    int line() const { return line_; }
    [[noreturn]] void fail(const std::string& what) const { throw Malformed(line_, field_, what); }

    // The map's member `key` (an error when the node is not a map).
    Reader member(const std::string& key) const {
        const YAML::Node n = node_[key];
        return Reader(n, field_.empty() ? key : field_ + "." + key,
                      n.IsDefined() ? lineOf(n) : line_);
    }
    bool has(const std::string& key) const { return node_[key].IsDefined(); }
    void needMap() const {
        if (!node_.IsMap()) fail("must be a map of fields");
    }
    // Every member is one of `known`.
    void onlyKeys(std::initializer_list<const char*> known) const {
        for (const auto& kv : node_) {
            const std::string k = kv.first.Scalar();
            if (std::none_of(known.begin(), known.end(), [&](const char* c) { return k == c; })) {
                Reader(kv.first, field_.empty() ? k : field_ + "." + k, lineOf(kv.first))
                    .fail("unknown field");
            }
        }
    }
    double number(double min, double max) const {
        if (!node_.IsDefined()) fail("missing");
        if (!node_.IsScalar()) fail("must be a number");
        double v = 0;
        try {
            v = node_.as<double>();
        } catch (const YAML::Exception&) {
            fail("must be a number, not '" + node_.Scalar() + "'");
        }
        if (!std::isfinite(v) || v < min || v > max) {
            std::ostringstream o;
            o << "must be a number from " << min << " to " << max << ", not " << node_.Scalar();
            fail(o.str());
        }
        return v;
    }
    std::string text() const {
        if (!node_.IsDefined()) fail("missing");
        if (!node_.IsScalar()) fail("must be a word");
        return node_.Scalar();
    }
    bool flag() const {
        try {
            return node_.as<bool>();
        } catch (const YAML::Exception&) {
            fail("must be true or false");
        }
    }
    Point point() const {
        if (!node_.IsDefined()) fail("missing");
        if (!node_.IsSequence() || node_.size() != 3) fail("must be a point [x, y, z] in mm");
        double c[3];
        for (std::size_t i = 0; i < 3; ++i) {
            c[i] = Reader(node_[i], field_ + "[" + std::to_string(i) + "]", lineOf(node_[i]))
                       .number(-1e7, 1e7);
        }
        return {c[0], c[1], c[2]};
    }

  private:
    YAML::Node node_;
    std::string field_;
    int line_;
};

constexpr double kLongest = 1e6;  // seconds; also the largest speed in mm/s

// "x,y,z" per line in millimetres; blank lines and lines starting with '#'
// are skipped, as is a first line that is not numbers (a header).
std::vector<Point> readPoints(const Reader& r, const std::string& path) {
    std::ifstream in(path);
    if (!in) r.fail("cannot read " + path);
    std::vector<Point> out;
    std::string line;
    int n = 0;
    constexpr std::size_t kMostPoints = 1u << 20;
    while (std::getline(in, line)) {
        ++n;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos || line[0] == '#') continue;
        double c[3];
        char end = 0;
        std::replace(line.begin(), line.end(), ',', ' ');
        std::istringstream row(line);
        const bool ok = static_cast<bool>(row >> c[0] >> c[1] >> c[2]) && !(row >> end) &&
                        std::isfinite(c[0]) && std::isfinite(c[1]) && std::isfinite(c[2]);
        if (!ok) {
            if (out.empty() && n == 1) continue;  // a header
            r.fail(path + ":" + std::to_string(n) + ": not a point x,y,z");
        }
        if (out.size() == kMostPoints) r.fail(path + ": more than 1048576 points");
        out.push_back({c[0], c[1], c[2]});
    }
    if (out.empty()) r.fail(path + ": no points");
    return out;
}

void readPath(const Reader& r, const std::string& dir, ScenarioStep& st) {
    r.needMap();
    const std::string kind = r.member("kind").text();
    st.what = kind;
    const auto speed = [&] { return r.member("speed").number(0, kLongest); };
    if (kind == "static") {
        r.onlyKeys({"kind", "point"});
        st.path = staticPath(r.member("point").point());
    } else if (kind == "line") {
        r.onlyKeys({"kind", "from", "to", "speed"});
        st.path = linePath(r.member("from").point(), r.member("to").point(), speed());
    } else if (kind == "circle") {
        r.onlyKeys({"kind", "centre", "radius", "speed"});
        st.path =
            circlePath(r.member("centre").point(), r.member("radius").number(0, 1e7), speed());
    } else if (kind == "helix") {
        r.onlyKeys({"kind", "centre", "radius", "rise", "speed"});
        st.path = helixPath(r.member("centre").point(), r.member("radius").number(0, 1e7),
                            r.member("rise").number(-1e7, 1e7), speed());
    } else if (kind == "csv") {
        r.onlyKeys({"kind", "file", "speed"});
        std::string file = r.member("file").text();
        if (!file.empty() && file[0] != '/' && !dir.empty()) file = dir + "/" + file;
        const std::vector<Point> points = readPoints(r.member("file"), file);
        st.path = polylinePath(points, speed());
    } else {
        r.member("kind").fail("unknown path '" + kind + "' (static, line, circle, helix or csv)");
    }
}

struct ModeName {
    const char* name;
    Mode mode;
};
constexpr ModeName kModes[] = {
    {"idle", Mode::Idle},
    {"servo", Mode::Servo},
    {"track", Mode::Track},
    {"search", Mode::TargetSearch},
};

void readFaults(const Reader& r, Faults& f) {
    r.needMap();
    r.onlyKeys({"drop", "delay", "corrupt", "split", "duplicate", "reorder", "recode", "foreign"});
    if (r.has("drop")) f.dropReceived = f.dropSent = r.member("drop").number(0, 1);
    if (r.has("delay")) f.delayMs = static_cast<std::uint32_t>(r.member("delay").number(0, 600000));
    if (r.has("corrupt")) f.corrupt = r.member("corrupt").number(0, 1);
    if (r.has("split")) {
        f.pieceBytes = static_cast<std::size_t>(r.member("split").number(0, 65536));
    }
    if (r.has("duplicate")) f.duplicate = r.member("duplicate").number(0, 1);
    if (r.has("reorder")) f.reorder = r.member("reorder").number(0, 1);
    if (r.has("recode")) f.recode = r.member("recode").number(0, 1);
    if (r.has("foreign")) f.foreignSender = r.member("foreign").flag();
}

// The one action of a step (every key but `at`).
constexpr const char* kActions[] = {"path",      "beam-break", "restart",  "environment",
                                    "faults",    "mode",       "move",     "home",
                                    "accessory", "link-drop",  "link-flap"};

ScenarioStep readStep(const Reader& r, const std::string& dir) {
    r.needMap();
    ScenarioStep st;
    st.line = r.line();
    st.at = r.member("at").number(0, kLongest);
    r.onlyKeys({"at", "path", "beam-break", "restart", "environment", "faults", "mode", "move",
                "home", "accessory", "link-drop", "link-flap"});
    int actions = 0;
    const char* action = nullptr;
    for (const char* a : kActions) {
        if (r.has(a)) {
            ++actions;
            action = a;
        }
    }
    if (actions != 1) {
        r.fail(actions == 0 ? "no action (path, beam-break, restart, environment, faults, mode, "
                              "move, home, accessory, link-drop or link-flap)"
                            : "more than one action");
    }
    const Reader a = r.member(action);
    const std::string name = action;
    if (name == "path") {
        st.kind = ScenarioStep::Kind::Path;
        readPath(a, dir, st);
    } else if (name == "beam-break" || name == "restart" || name == "link-drop") {
        st.kind = name == "restart"     ? ScenarioStep::Kind::Restart
                  : name == "link-drop" ? ScenarioStep::Kind::LinkDrop
                                        : ScenarioStep::Kind::BeamBreak;
        a.needMap();
        a.onlyKeys({"for"});
        st.seconds = a.member("for").number(0, kLongest);
    } else if (name == "link-flap") {
        st.kind = ScenarioStep::Kind::LinkFlap;
        a.needMap();
        a.onlyKeys({"for", "period"});
        st.seconds = a.member("for").number(0, kLongest);
        st.period = a.member("period").number(0.002, kLongest);
        if (st.seconds / st.period > kMostFlaps) {
            a.member("period").fail("more than 10000 flaps: a longer period or a shorter time");
        }
    } else if (name == "accessory") {
        st.kind = ScenarioStep::Kind::Accessory;
        st.what = a.text();
        if (st.what != "none" &&
            (!parseAccessory(st.what, st.accessory) || st.accessory == AccessoryKind::None)) {
            a.fail("unknown accessory '" + st.what +
                   "' (none, probe, handprobe, handprobe-dual, scanner, 6dof, 6dof-old, extsync)");
        }
    } else if (name == "environment") {
        st.kind = ScenarioStep::Kind::Environment;
        a.needMap();
        a.onlyKeys({"pressure", "temperature", "humidity", "drift"});
        if (a.has("pressure")) st.environment[0] = a.member("pressure").number(0, 2000);
        if (a.has("temperature")) st.environment[1] = a.member("temperature").number(-100, 100);
        if (a.has("humidity")) st.environment[2] = a.member("humidity").number(0, 100);
        if (a.has("drift")) {
            // Units per minute.
            const Reader d = a.member("drift");
            d.needMap();
            d.onlyKeys({"pressure", "temperature", "humidity"});
            if (d.has("pressure")) st.drift[0] = d.member("pressure").number(-100, 100);
            if (d.has("temperature")) st.drift[1] = d.member("temperature").number(-10, 10);
            if (d.has("humidity")) st.drift[2] = d.member("humidity").number(-10, 10);
        }
    } else if (name == "faults") {
        st.kind = ScenarioStep::Kind::Faults;
        readFaults(a, st.faults);
    } else if (name == "mode") {
        st.kind = ScenarioStep::Kind::Mode;
        st.what = a.text();
        const auto* m = std::find_if(std::begin(kModes), std::end(kModes),
                                     [&](const ModeName& k) { return st.what == k.name; });
        if (m == std::end(kModes))
            a.fail("unknown mode '" + st.what + "' (idle, servo, track, search)");
        st.mode = static_cast<std::int32_t>(m->mode);
    } else if (name == "move") {
        st.kind = ScenarioStep::Kind::Move;
        a.needMap();
        a.onlyKeys({"elevation", "azimuth"});
        st.elevation = a.member("elevation").number(-90, 90);
        st.azimuth = a.member("azimuth").number(-720, 720);
    } else {
        st.kind = ScenarioStep::Kind::Home;
        if (!a.flag()) a.fail("must be true");
    }
    return st;
}

}  // namespace

bool parseScenario(const std::string& text, const std::string& name, const std::string& dir,
                   Scenario& out, std::string* why) {
    const auto refuse = [&](int line, const std::string& field, const std::string& what) {
        if (why != nullptr) {
            *why = name + ":" + std::to_string(line) + ": " + (field.empty() ? "" : field + ": ") +
                   what;
        }
        return false;
    };
    try {
        const YAML::Node doc = YAML::Load(text);
        if (!doc.IsMap()) return refuse(1, "", "not a scenario (a map with version and steps)");
        const Reader top(doc, "", 1);
        top.onlyKeys({"version", "steps"});
        const Reader v = top.member("version");
        if (!top.has("version")) v.fail("missing");
        if (v.number(1, 1e9) != 1) v.fail("version " + v.text() + " unknown (this reads 1)");
        Scenario sc;
        const YAML::Node steps = doc["steps"];
        if (!steps.IsDefined() || !steps.IsSequence()) {
            top.member("steps").fail("must be a list of steps");
        }
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const Reader r(steps[i], "steps[" + std::to_string(i) + "]", lineOf(steps[i]));
            sc.steps.push_back(readStep(r, dir));
            if (i > 0 && sc.steps[i].at < sc.steps[i - 1].at) {
                r.member("at").fail("earlier than the step before");
            }
        }
        out = std::move(sc);
        return true;
    } catch (const Malformed& m) {
        return refuse(m.line, m.field, m.what());
    } catch (const YAML::ParserException& e) {
        return refuse(e.mark.line + 1, "", e.msg);
    } catch (const YAML::Exception& e) {
        return refuse(e.mark.line + 1, "", e.msg);
    }
}

bool loadScenario(const std::string& path, Scenario& out, std::string* why) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (why != nullptr) *why = path + ": cannot read";
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    return parseScenario(text.str(), path, dir, out, why);
}

void applyStep(TrackerState& t, const ScenarioStep& st, Model::Clock::time_point now) {
    switch (st.kind) {
        case ScenarioStep::Kind::Path:
            t.model.setPath(st.path, now);
            break;
        case ScenarioStep::Kind::BeamBreak:
            t.model.breakBeam(true, now);
            break;
        case ScenarioStep::Kind::BeamClear:
            t.model.breakBeam(false, now);
            break;
        case ScenarioStep::Kind::Restart:
            t.stream.running = false;
            t.stream.scanning = false;
            t.stream.diagnosis = false;
            t.stream.probeDiagnosis = false;
            t.stream.nextHeartBeat = 1;
            t.model.setMode(static_cast<std::int32_t>(Mode::Idle), now);
            break;
        case ScenarioStep::Kind::Environment:
            t.model.setWeather(st.environment, st.drift, now);
            break;
        case ScenarioStep::Kind::Mode:
            t.model.setMode(st.mode, now);
            break;
        case ScenarioStep::Kind::Move:
            t.model.moveTo(st.elevation, st.azimuth, now);
            break;
        case ScenarioStep::Kind::Home:
            t.model.moveTo(t.commands.homePos[0], t.commands.homePos[1], now);
            break;
        case ScenarioStep::Kind::Accessory:
            if (st.accessory == AccessoryKind::None) {
                // The tracker alone again.
                t.commands.accessoryCode = accessoryCode(AccessoryKind::None);
                t.commands.dualLevel = false;
            } else {
                applyAccessory(t, st.accessory);
            }
            break;
        case ScenarioStep::Kind::Faults:
        case ScenarioStep::Kind::LinkDrop:
        case ScenarioStep::Kind::LinkFlap:
            break;  // the link's, not the tracker's
    }
}

namespace {

// What the steps share while they play: the faults the scenario set, and
// whether a restart silences the link.
struct Playback {
    std::mutex mu;
    Faults faults;
    int silenced = 0;  // restarts under way
    std::function<void(const std::string&)> log;

    void apply(Simulator& s) {
        Faults f = faults;
        if (silenced > 0) f.dropReceived = f.dropSent = 1.0;
        s.setFaults(f);
    }
};

std::string describe(const ScenarioStep& st) {
    std::ostringstream o;
    o << "scenario t=" << st.at << " ";
    switch (st.kind) {
        case ScenarioStep::Kind::Path:
            o << "path " << st.what;
            break;
        case ScenarioStep::Kind::BeamBreak:
            o << "beam break for " << st.seconds << " s";
            break;
        case ScenarioStep::Kind::Restart:
            o << "restart, silent for " << st.seconds << " s";
            break;
        case ScenarioStep::Kind::Environment:
            o << "environment";
            break;
        case ScenarioStep::Kind::Faults:
            o << "faults";
            break;
        case ScenarioStep::Kind::Mode:
            o << "mode " << st.what;
            break;
        case ScenarioStep::Kind::Move:
            o << "move to " << st.elevation << ", " << st.azimuth;
            break;
        case ScenarioStep::Kind::Home:
            o << "home";
            break;
        case ScenarioStep::Kind::Accessory:
            o << "accessory " << st.what;
            break;
        case ScenarioStep::Kind::LinkDrop:
            o << "link down for " << st.seconds << " s";
            break;
        case ScenarioStep::Kind::LinkFlap:
            o << "link flapping for " << st.seconds << " s, period " << st.period << " s";
            break;
        case ScenarioStep::Kind::BeamClear:
            o << "beam clear";
            break;
    }
    return o.str();
}

// The link silenced (`down`) or back (playback lock not held).
void silence(Simulator& s, Playback& p, bool down) {
    std::lock_guard<std::mutex> g(p.mu);
    p.silenced += down ? 1 : -1;
    p.apply(s);
}

void play(Simulator& s, Playback& p, const ScenarioStep& st) {
    if (p.log) p.log(describe(st));
    s.withState([&](TrackerState& t) { applyStep(t, st, Model::Clock::now()); });
    switch (st.kind) {
        case ScenarioStep::Kind::Restart:
        case ScenarioStep::Kind::LinkDrop:
            silence(s, p, true);
            break;
        case ScenarioStep::Kind::Faults: {
            std::lock_guard<std::mutex> g(p.mu);
            p.faults = st.faults;
            p.apply(s);
            break;
        }
        default:
            break;
    }
}

}  // namespace

void playScenario(Simulator& s, const Scenario& sc, std::function<void(const std::string&)> log) {
    auto p = std::make_shared<Playback>();
    p->faults = s.faults();
    p->log = std::move(log);
    const auto delay = [](double seconds) {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::duration<double>(seconds));
    };
    for (const ScenarioStep& st : sc.steps) {
        s.schedule(delay(st.at), [&s, p, st] { play(s, *p, st); });
        switch (st.kind) {
            case ScenarioStep::Kind::BeamBreak: {
                ScenarioStep clear;
                clear.kind = ScenarioStep::Kind::BeamClear;
                clear.at = st.at + st.seconds;
                s.schedule(delay(clear.at), [&s, p, clear] { play(s, *p, clear); });
                break;
            }
            case ScenarioStep::Kind::Restart:
            case ScenarioStep::Kind::LinkDrop:
                s.schedule(delay(st.at + st.seconds), [&s, p] {
                    if (p->log) p->log("scenario link up");
                    silence(s, *p, false);
                });
                break;
            case ScenarioStep::Kind::LinkFlap:
                // Down for the first half of each period, up for the second.
                for (double t = 0; t < st.seconds; t += st.period) {
                    const double up = std::min(t + st.period / 2, st.seconds);
                    s.schedule(delay(st.at + t), [&s, p] { silence(s, *p, true); });
                    s.schedule(delay(st.at + up), [&s, p] { silence(s, *p, false); });
                }
                break;
            default:
                break;
        }
    }
}

}  // namespace sim
