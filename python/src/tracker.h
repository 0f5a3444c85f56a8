// What the files of quorin.Tracker share: the names of the session's types,
// the session of a tracker, and the shapes of the commands and queries, each
// bound by one helper that releases the GIL around the call and raises
// quorin.Error with the library's reason when the call fails. bindTracker
// makes the class; each family of its methods is bound by a function of its
// own file, as the library's parts are.
#pragma once

#include <chrono>
#include <cstdint>

#include "binding.h"

namespace qpy {

using S = QUORIN::S_SIXDTRACKER;
using QUORIN::F_VECTOR2;
using QUORIN::F_VECTOR4;
using QUORIN::TCKESSENTIALDATA;
using TrackerClass = py::class_<Tracker>;
using Clock = std::chrono::steady_clock;

inline Session& session(Tracker& t) {
    return *t.session;
}

// ---- the shapes of the commands and queries ---------------------------------------

// A table row of a command with one value in: int S::f(A).
template <class A>
struct OneIn {
    const char* name;
    int (S::*fn)(A);
    const char* doc;
    const char* arg;
};

// A table row of a query with one value out: int S::f(T*).
template <class T>
struct OneOut {
    const char* name;
    int (S::*fn)(T*);
    const char* doc;
};

// int S::f(A...): arguments in, nothing out.
template <class... A, class... Extra>
void command(TrackerClass& c, const char* name, int (S::*fn)(A...), const char* doc,
             const Extra&... extra) {
    c.def(
        name,
        [name, fn](Tracker& t, A... a) { check(t, name, [&] { return (session(t).*fn)(a...); }); },
        doc, extra...);
}

// int S::f(T*): one value out.
template <class T>
void query(TrackerClass& c, const char* name, int (S::*fn)(T*), const char* doc) {
    c.def(
        name,
        [name, fn](Tracker& t) {
            T v{};
            check(t, name, [&] { return (session(t).*fn)(&v); });
            return v;
        },
        doc);
}

// int S::f(T*) that sets: the value goes in through a pointer.
template <class T>
void setThrough(TrackerClass& c, const char* name, int (S::*fn)(T*), const char* doc, py::arg arg) {
    c.def(
        name, [name, fn](Tracker& t, T v) { check(t, name, [&] { return (session(t).*fn)(&v); }); },
        doc, arg);
}

// int S::f(T&): one value out through a reference.
template <class T>
void queryRef(TrackerClass& c, const char* name, int (S::*fn)(T&), const char* doc) {
    c.def(
        name,
        [name, fn](Tracker& t) {
            T v{};
            check(t, name, [&] { return (session(t).*fn)(v); });
            return v;
        },
        doc);
}

// int S::f(E) with E one of the library's 32-bit pass-through enumerations:
// the value in as an int.
template <class E>
void enumIn(TrackerClass& c, const char* name, int (S::*fn)(E), const char* doc, const char* arg) {
    c.def(
        name,
        [name, fn](Tracker& t, std::int32_t v) {
            check(t, name, [&] { return (session(t).*fn)(static_cast<E>(v)); });
        },
        doc, py::arg(arg));
}

// bool S::f(A...): a call whose success is a bool.
template <class... A, class... Extra>
void boolCommand(TrackerClass& c, const char* name, bool (S::*fn)(A...), const char* doc,
                 const Extra&... extra) {
    c.def(
        name,
        [name, fn](Tracker& t, A... a) {
            check(t, name, [&] { return (session(t).*fn)(a...) ? 1 : 0; });
        },
        doc, extra...);
}

// bool S::f() const (or not) that reads a flag of the session: no traffic.
template <class F>
void flag(TrackerClass& c, const char* name, F fn, const char* doc) {
    c.def_property_readonly(
        name, [fn](Tracker& t) { return shared(t, [&] { return (session(t).*fn)(); }); }, doc);
}

// ---- the families of methods ------------------------------------------------------------

// Opening, closing, binding, the parameter block, the session's own state.
void bindTrackerSession(TrackerClass& c);
// Motion, modes, stream switches, configuration, environment.
void bindTrackerCommands(TrackerClass& c);
// The identity, settings and readings asked of the tracker.
void bindTrackerQueries(TrackerClass& c);
// The attached accessory, the wireless status, the radio pass-through.
void bindTrackerAccessories(TrackerClass& c);
// The records into numpy (and quorin.Batches), the snapshots, the counters.
void bindTrackerStreams(py::module_& m, TrackerClass& c);
// The data log files and the monitoring feed.
void bindTrackerDiagnostics(TrackerClass& c);

}  // namespace qpy
