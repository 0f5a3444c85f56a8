// quorin.Tracker: the session with Python names and values. Commands and
// queries are rows of a few shapes (no argument, one value in, one value
// out, a vector in or out), each bound by one helper that releases the GIL
// around the call and raises quorin.Error with the library's reason when the
// call fails. The real-time records are taken in C++ into numpy arrays.
#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

#include "binding.h"
#include "platform/last_error.h"

namespace qpy {

namespace {

using S = QUORIN::S_SIXDTRACKER;
using QUORIN::F_VECTOR2;
using QUORIN::F_VECTOR4;
using QUORIN::TCKESSENTIALDATA;
using TrackerClass = py::class_<Tracker>;
using Clock = std::chrono::steady_clock;

Session& session(Tracker& t) {
    return *t.session;
}

// The whole milliseconds from `now` to `until`, rounded up (at least 1), for a
// wait that must not end before `until`.
unsigned long msUntil(Clock::time_point now, Clock::time_point until) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(until - now).count();
    return us <= 0 ? 1ul : static_cast<unsigned long>((us + 999) / 1000);
}

// ---- the shapes of the commands and queries ---------------------------------------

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

// ---- the parameter block --------------------------------------------------------------

// One field of the parameter block as Python gives it: an attribute of a
// quorin.ParamBlock (or of any object with the field names), or an item of a
// dict.
py::object field(const py::handle& params, const char* name) {
    if (py::isinstance<py::dict>(params)) {
        py::dict d = py::reinterpret_borrow<py::dict>(params);
        if (!d.contains(name)) {
            throw py::value_error(std::string("the parameter block has no field '") + name + "'");
        }
        return d[name];
    }
    if (!py::hasattr(params, name)) {
        throw py::value_error(std::string("the parameter block has no field '") + name + "'");
    }
    return params.attr(name);
}

// `n` numbers of a sequence into `out`; a ValueError names the field when the
// value is not a sequence of n numbers.
template <class T>
void numbers(const py::handle& v, const std::string& name, T* out, std::size_t n) {
    if (!PySequence_Check(v.ptr()) || PyUnicode_Check(v.ptr()) || py::len(v) != n) {
        throw py::value_error(name + ": " + std::to_string(n) + " values expected");
    }
    auto seq = py::reinterpret_borrow<py::sequence>(v);
    for (std::size_t i = 0; i < n; ++i) {
        try {
            out[i] = seq[i].cast<T>();
        } catch (const py::cast_error&) {
            throw py::value_error(name + "[" + std::to_string(i) + "] is not a number");
        }
    }
}

// `rows` records of `n` numbers each (a sequence of sequences).
template <class T>
void records(const py::handle& v, const std::string& name, T* out, std::size_t rows,
             std::size_t n) {
    if (!PySequence_Check(v.ptr()) || py::len(v) != rows) {
        throw py::value_error(name + ": " + std::to_string(rows) + " records expected");
    }
    auto seq = py::reinterpret_borrow<py::sequence>(v);
    for (std::size_t r = 0; r < rows; ++r) {
        numbers(seq[r], name + "[" + std::to_string(r) + "]", out + r * n, n);
    }
}

// The Python parameter block as the library's record; the reserved words
// stay 0. Field names are the record's members in snake_case.
QUORIN::TCKPARAMBLOCK paramBlock(const py::handle& p) {
    QUORIN::TCKPARAMBLOCK b;
    QUORIN::ClearRecord(b);
    records(field(p, "pid_a"), "pid_a", &b.pidA[0][0], 8, 6);
    records(field(p, "pid_b"), "pid_b", &b.pidB[0][0], 8, 4);
    float v4[4];
    numbers(field(p, "home_pos"), "home_pos", v4, 4);
    b.homePos = F_VECTOR4{v4[0], v4[1], v4[2], v4[3]};
    b.initTrackDistance = field(p, "init_track_distance").cast<float>();
    b.photoThreshold = field(p, "photo_threshold").cast<float>();
    float v2[2];
    numbers(field(p, "photo_setpt"), "photo_setpt", v2, 2);
    b.photoSetpt = F_VECTOR2{v2[0], v2[1]};
    b.admFactor = field(p, "adm_factor").cast<float>();
    records(field(p, "encoder"), "encoder", &b.encoder[0][0], 4, 2);
    numbers(field(p, "photo_factor"), "photo_factor", v4, 4);
    b.photoFactor = F_VECTOR4{v4[0], v4[1], v4[2], v4[3]};
    numbers(field(p, "env_coeffs1"), "env_coeffs1", b.envCoeffs1, 4);
    numbers(field(p, "env_coeffs0"), "env_coeffs0", b.envCoeffs0, 4);
    numbers(field(p, "roll_factors"), "roll_factors", b.rollFactors, 2);
    return b;
}

// A call that needs the session to itself (binding, the parameter setup):
// the lifecycle lock held alone, the GIL released.
template <class F>
void exclusive(Tracker& t, const char* call, F&& f) {
    bool ok;
    std::unique_ptr<CallFailed> failure;
    {
        py::gil_scoped_release nogil;
        std::unique_lock<std::shared_mutex> g(t.lifecycle);
        QUORIN::ClearLastError();
        ok = f() == 1;
        if (!ok) failure = std::make_unique<CallFailed>(reasonOfFailure(call));
    }
    if (!ok) throw *failure;
}

// ---- opening and closing ------------------------------------------------------------

void openUdp(Tracker& t, const std::string& address) {
    refuseNul(address, "open", "address");
    in_addr a{};
    if (inet_pton(AF_INET, address.c_str(), &a) != 1) {
        fail("open", QUORIN::ERR_BAD_ARGUMENT, "not an IPv4 address: '" + address + "'");
    }
    std::memcpy(t.addressRecord, &a.s_addr, 4);
    t.addressRecord[4] = 1;  // the system picks the local port
    t.session = std::make_unique<Session>(1);
    t.link = "udp " + address;
}

void openSerial(Tracker& t, const std::string& port, unsigned long baud) {
    refuseNul(port, "open", "serial port");
    t.portName = port;
    t.serialRecord = {t.portName.c_str(), static_cast<std::uint32_t>(baud), 8, 0, 0};
    t.session = std::make_unique<Session>(0);
    t.link = "serial " + port;
}

void init(Tracker& t) {
    void* arg = t.session->TransportKind() == 0 ? static_cast<void*>(&t.serialRecord)
                                                : static_cast<void*>(t.addressRecord);
    bool ok;
    std::unique_ptr<CallFailed> failure;
    {
        py::gil_scoped_release nogil;
        std::unique_lock<std::shared_mutex> g(t.lifecycle);
        QUORIN::ClearLastError();
        ok = t.session->Init(arg) == 1;
        if (!ok) failure = std::make_unique<CallFailed>(reasonOfFailure("open"));
        t.open = ok;
        if (ok) t.runner = std::make_unique<QUORIN::CommandRunner>(*t.session);
    }
    if (!ok) throw *failure;
}

// The command runner first (its waiting calls complete with CANCELLED, the
// one under way returns), then Close (the tracker hears that the host
// closes), then Quit (threads stopped, link closed, objects deleted), as a
// closing host does. Quit runs whether Close was answered or not; Close's
// failure is raised afterwards when `raise` is set.
void closeTracker(Tracker& t, bool raise) {
    std::unique_ptr<CallFailed> failure;
    {
        py::gil_scoped_release nogil;
        closeRunner(t);
        std::unique_lock<std::shared_mutex> g(t.lifecycle);
        if (!t.open) return;
        QUORIN::ClearLastError();
        if (t.session->Close() != 1)
            failure = std::make_unique<CallFailed>(reasonOfFailure("close"));
        t.session->Quit();
        t.open = false;
        signalClosed(t);
    }
    // The task manager is gone: nothing writes into the retrieval arrays now.
    {
        CallLock::Hold tasks = t.tasks.takeUnlessHeld();
        t.retrievalBuffers.clear();
    }
    if (failure && raise) throw *failure;
}

// ---- records into numpy ------------------------------------------------------------------

// Takes real-time records into arrays: the records, in the order of the
// queue, until a time limit or a count is reached. Taking happens in C++ with
// the GIL released, in slices of at most kSliceMs so that Ctrl-C is seen;
// when the queue is empty it waits in WaitRTData until a record is queued
// (or the slice, or the time limit, ends), so an idle collection sleeps and a
// batch holds what was queued when the wait woke.
//
// Threads: the caller holds the tracker's collection lock (Tracker::records)
// while it takes, starts or stops, so one thread at a time changes the
// collection (a shared iterator's callers included). The
// counters the iterator's properties read meanwhile (records, failures,
// marks) are atomic or under their own short lock; end() may be called from
// any thread at any time.
class Collector {
  public:
    Collector(Tracker& t, py::object owner, double seconds, std::size_t maxRecords,
              std::size_t batchRecords, bool start)
        : t_(t),
          owner_(std::move(owner)),
          maxRecords_(maxRecords),
          batchRecords_(batchRecords),
          start_(start) {
        if (!(seconds >= 0.0) && maxRecords == 0) {
            throw py::value_error("give seconds, max_records or both");
        }
        if (batchRecords_ == 0) throw py::value_error("batch_records must be at least 1");
        if (seconds >= 0.0) {
            deadline_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(seconds));
            hasDeadline_ = true;
        }
        shared(t_, [&] {
            crc0_ = session(t_).GetCrcErrNum();
            drop0_ = session(t_).GetRTDataDropCount();
            session(t_).GetHeartbeatCounts(&beats0_);
            return 0;
        });
        crcSeen_.store(crc0_);
        if (start_)
            check(t_, "start_stream", [&] { return session(t_).StartRTDataTransmission(); });
    }
    Collector(const Collector&) = delete;
    Collector& operator=(const Collector&) = delete;
    // An iteration abandoned half way still stops the stream it started.
    ~Collector() {
        if (start_) {
            try {
                stopIfStarted();
            } catch (...) {
            }
        }
    }

    // Takes records into `buf` after its first `n`: at most `limit`, returning
    // as soon as some have come and the queue is empty (batch) or only when
    // the limit or the end is reached (whole).
    void take(RecordBuffer& buf, std::size_t& n, std::size_t limit, bool batch) {
        const std::size_t first = n;
        while (!finished_.load()) {
            bool ready = false;
            {
                py::gil_scoped_release nogil;
                std::shared_lock<std::shared_mutex> g(t_.lifecycle);
                ready = slice(buf, n, first + limit, batch);
            }
            if (PyErr_CheckSignals() != 0) {
                stopIfStarted();
                throw py::error_already_set();
            }
            if (ready) break;
        }
        if (finished_.load()) stopIfStarted();
    }

    // After the stop is acknowledged everything the tracker sent before it
    // has been queued (the decoder handles messages in arrival order): those
    // records belong to this collection and are taken too, within the count.
    void drainAfterStop(RecordBuffer& buf, std::size_t& n, std::size_t limit) {
        if (!drainAfterStop_) return;
        drainAfterStop_ = false;
        py::gil_scoped_release nogil;
        std::shared_lock<std::shared_mutex> g(t_.lifecycle);
        takeQueued(session(t_), buf, n, n + limit);
        noteChecksumFailures(session(t_));
    }

    // Takes what is queued now into `buf` after its first `n` (at most
    // `limit`), without waiting; ends the collection when a limit is reached
    // or the tracker is closed.
    void takeReady(RecordBuffer& buf, std::size_t& n, std::size_t limit) {
        py::gil_scoped_release nogil;
        std::shared_lock<std::shared_mutex> g(t_.lifecycle);
        Session& s = session(t_);
        takeQueued(s, buf, n, n + limit);
        noteChecksumFailures(s);
        if (!t_.open || remaining() == 0 || (hasDeadline_ && Clock::now() >= deadline_)) {
            finished_.store(true);
        }
    }
    // The caller stopped the stream (and the stop was acknowledged): the
    // next drainAfterStop takes what the tracker sent before it.
    void streamStopped() { drainAfterStop_ = true; }
    // Seconds to the time limit (0 once passed), None without one.
    py::object secondsLeft() const {
        if (!hasDeadline_) return py::none();
        const double left = std::chrono::duration<double>(deadline_ - Clock::now()).count();
        return py::float_(std::max(0.0, left));
    }

    bool finished() const { return finished_.load(); }
    bool started() const { return start_; }
    Tracker& tracker() const { return t_; }
    py::object owner() const { return owner_; }
    std::size_t total() const { return total_.load(); }
    long crcErrors() const { return crcSeen_.load() - crc0_; }
    unsigned long long dropped() const {
        return shared(t_, [&] { return session(t_).GetRTDataDropCount(); }) - drop0_;
    }
    // What the heartbeats of the records since the collection began say of
    // the link: (repeated, backwards, missing).
    QUORIN::HEARTBEATCOUNTS heartbeats() const {
        QUORIN::HEARTBEATCOUNTS now{};
        shared(t_, [&] { return session(t_).GetHeartbeatCounts(&now); });
        const auto since = [](unsigned long long a, unsigned long long b) {
            return a > b ? a - b : 0ull;
        };
        return QUORIN::HEARTBEATCOUNTS{
            since(now.records, beats0_.records), since(now.repeated, beats0_.repeated),
            since(now.backwards, beats0_.backwards), since(now.missing, beats0_.missing)};
    }
    // (records taken before the failure was counted, failures counted): one row
    // per time the checksum failure count rose.
    py::array_t<std::int64_t> marks() const {
        std::vector<std::int64_t> m;
        {
            std::lock_guard<std::mutex> g(marksLock_);
            m = marks_;
        }
        py::array_t<std::int64_t> a({static_cast<py::ssize_t>(m.size() / 2), py::ssize_t{2}});
        std::copy(m.begin(), m.end(), a.mutable_data());
        return a;
    }
    std::size_t batchRecords() const { return batchRecords_; }
    std::size_t remaining() const {
        return maxRecords_ == 0 ? std::numeric_limits<std::size_t>::max()
                                : maxRecords_ - total_.load();
    }
    // Ends the collection: a take under way on another thread returns at the
    // next record or the end of its wait (at most kSliceMs), with what it
    // has, and no later one takes more.
    void end() { finished_.store(true); }
    // end(), and the stream stopped (when the collection started it).
    void close() {
        end();
        stopIfStarted();
    }

  private:
    static constexpr int kSliceMs = 50;

    // RetrieveRTData until the queue is empty or `end` records are in `buf`.
    void takeQueued(Session& s, RecordBuffer& buf, std::size_t& n, std::size_t end) {
        while (n < end && remaining() > 0) {
            if (s.RetrieveRTData(buf.slot(n)) != 1) break;
            ++n;
            total_.fetch_add(1);
        }
    }

    // One slice without the GIL. True when the caller has its records.
    bool slice(RecordBuffer& buf, std::size_t& n, std::size_t end, bool batch) {
        Session& s = session(t_);
        const std::size_t first = n;
        const auto sliceEnd = Clock::now() + std::chrono::milliseconds(kSliceMs);
        for (;;) {
            takeQueued(s, buf, n, end);
            noteChecksumFailures(s);
            if (n == end) return true;
            // A tracker closed meanwhile (by another thread) ends it too:
            // nothing more can come, and other collections wait for this one.
            if (finished_.load() || !t_.open || remaining() == 0 ||
                (hasDeadline_ && Clock::now() >= deadline_)) {
                finished_.store(true);
                return true;
            }
            if (batch && n > first) return true;
            const auto now = Clock::now();
            if (now >= sliceEnd) return false;
            const auto until = hasDeadline_ ? std::min(sliceEnd, deadline_) : sliceEnd;
            if (s.WaitRTData(buf.slot(n), msUntil(now, until)) == 1) {
                ++n;
                total_.fetch_add(1);
            } else if (QUORIN::LastError().code != QUORIN::ERR_TIMEOUT) {
                // No queue, or the session closed: nothing more can come.
                finished_.store(true);
                return true;
            }
        }
    }

    void noteChecksumFailures(Session& s) {
        const long crc = s.GetCrcErrNum();
        const long seen = crcSeen_.load();
        if (crc != seen) {
            {
                std::lock_guard<std::mutex> g(marksLock_);
                marks_.push_back(static_cast<std::int64_t>(total_.load()));
                marks_.push_back(crc - seen);
            }
            crcSeen_.store(crc);
        }
    }

    void stopIfStarted() {
        if (!start_) return;
        start_ = false;
        drainAfterStop_ = true;
        // Closing the tracker has ended its stream already.
        if (!shared(t_, [&] { return t_.open; })) return;
        check(t_, "stop_stream", [&] { return session(t_).StopRTDataTransmission(); });
    }

    Tracker& t_;
    py::object owner_;  // keeps the tracker alive while the collection lives
    std::size_t maxRecords_;
    std::size_t batchRecords_;
    // Changed only by the thread that holds the collection.
    bool start_;
    bool hasDeadline_ = false;
    Clock::time_point deadline_{};
    bool drainAfterStop_ = false;
    long crc0_ = 0;
    unsigned long long drop0_ = 0;
    QUORIN::HEARTBEATCOUNTS beats0_{};
    // Read by any thread.
    std::atomic<bool> finished_{false};
    std::atomic<std::size_t> total_{0};
    std::atomic<long> crcSeen_{0};
    mutable std::mutex marksLock_;  // marks_; held for a push or a copy only
    std::vector<std::int64_t> marks_;
};

// The iterator form: yields arrays as the records arrive. Its callers are
// serialised: next() and close() hold the tracker's collection lock (which
// also keeps them apart from the tracker's other collections), so threads
// sharing one iterator each get whole batches, every record once. Taking
// that one lock, and nothing else, keeps a signal handler that calls next()
// in the middle of a collection on its thread from waiting for itself: it
// raises quorin.Error(BUSY) instead.
class Batches {
  public:
    explicit Batches(std::unique_ptr<Collector> c) : c_(std::move(c)) {}
    Batches(const Batches&) = delete;
    Batches& operator=(const Batches&) = delete;
    // A collection that still runs its stream stops it, under the tracker's
    // collection lock (unless this thread holds it: a finaliser run in the
    // middle of a collection).
    ~Batches() {
        if (!c_->started()) return;
        // The collection holds the last reference to the tracker, perhaps:
        // kept until the hold on the tracker's lock has let go of it.
        py::object tracker = c_->owner();
        CallLock::Hold records = c_->tracker().records.takeUnlessHeld();
        c_.reset();
    }

    py::array next() {
        CallLock::Hold records = c_->tracker().records.take("next");
        RecordBuffer buf;
        std::size_t n = 0;
        if (!c_->finished()) c_->take(buf, n, c_->batchRecords(), true);
        if (n == 0) c_->drainAfterStop(buf, n, c_->batchRecords());
        if (n == 0) throw py::stop_iteration();
        return buf.release(n);
    }
    void close() {
        // A next() under way on another thread returns first (with what it
        // has taken), then the stream is stopped.
        c_->end();
        CallLock::Hold records = c_->tracker().records.take("close");
        c_->close();
    }
    // A step that never waits (astream()'s): the records queued now, within
    // the limits; after streamStopped(), what the tracker sent before the
    // stop. Empty when nothing is queued.
    py::array takeReady() {
        CallLock::Hold records = c_->tracker().records.take("astream");
        RecordBuffer buf;
        std::size_t n = 0;
        if (!c_->finished()) c_->takeReady(buf, n, c_->batchRecords());
        if (n == 0) c_->drainAfterStop(buf, n, c_->batchRecords());
        return buf.release(n);
    }
    void streamStopped() {
        CallLock::Hold records = c_->tracker().records.take("astream");
        c_->streamStopped();
    }
    Collector& collector() { return *c_; }
    // The counters, read while another thread may take a batch.
    const Collector& collector() const { return *c_; }

  private:
    std::unique_ptr<Collector> c_;
};

py::dict streamInfo(const Collector& c) {
    py::dict d;
    d["records"] = c.total();
    d["crc_errors"] = c.crcErrors();
    d["dropped"] = c.dropped();
    const QUORIN::HEARTBEATCOUNTS h = c.heartbeats();
    d["repeated"] = h.repeated;
    d["backwards"] = h.backwards;
    d["missing"] = h.missing;
    d["checksum_marks"] = c.marks();
    return d;
}

double secondsArg(const py::object& seconds) {
    return seconds.is_none() ? -1.0 : seconds.cast<double>();
}

}  // namespace

void bindTracker(py::module_& m) {
    TrackerClass c(m, "Tracker", py::dynamic_attr(), R"(A session with one tracker controller.

    Tracker(address)                  UDP, the controller's IPv4 address (port 40975)
    Tracker(serial="/dev/ttyUSB0", baud=115200)   a serial port

The link opens at once (quorin.Error when it cannot). Use it as a context
manager: leaving the block closes as a closing host does (the tracker is told,
then the link's threads stop and the port closes). A failed call raises
quorin.Error with the library's reason (code and message). Blocking calls
release the GIL, so other Python threads run while one waits for the tracker.

Threads: one tracker may be used from several threads at once.
- close() (and leaving the block), bind() and param_setup() run alone: a call
  of another thread meanwhile waits for them (GIL released).
- Commands and queries follow the library's rule for each: a command made
  while another command of the session waits for its answer is refused with
  quorin.Error(BUSY), waits, or pre-empts it, as the library documents it. A
  firmware object (tracker.abs_laser, ...) runs one request at a time: a second
  request of the same object meanwhile is refused with quorin.Error(BUSY).
- The collections of records (stream(), read(), the steps of a batches()
  iterator) are serialised, as are the task manager's retrieve(), end_task()
  and delete_task(): a second caller waits (GIL released) for the first.
Counters and flags may be read from any thread at any time.)");

    c.def(py::init([](const py::object& address, const py::object& serial, unsigned long baud) {
              if (address.is_none() == serial.is_none()) {
                  throw py::value_error("give either address or serial");
              }
              auto t = std::make_unique<Tracker>();
              if (!address.is_none()) {
                  openUdp(*t, address.cast<std::string>());
              } else {
                  openSerial(*t, serial.cast<std::string>(), baud);
              }
              init(*t);
              return t;
          }),
          py::arg("address") = py::none(), py::kw_only(), py::arg("serial") = py::none(),
          py::arg("baud") = 115200,
          "Opens a session on a UDP address or a serial port. An address or port name with a "
          "NUL character is refused (quorin.Error BAD_ARGUMENT): the link would open the name "
          "before it.");
    c.def_property_readonly(
        "link", [](Tracker& t) { return t.link; },
        "What the session talks to: \"udp A.B.C.D\" or \"serial PORT\".");
    c.def_property_readonly(
        "is_open", [](Tracker& t) { return shared(t, [&] { return t.open; }); },
        "True until close().");
    c.def(
        "close", [](Tracker& t) { closeTracker(t, true); },
        "Tells the tracker that the host closes, then stops the link's threads, closes the "
        "port and deletes the firmware objects. Raises quorin.Error when the tracker did not "
        "acknowledge the close (the link is closed all the same). Does nothing when closed.");
    c.def(
        "__enter__", [](py::object self) { return self; }, "Returns the tracker.");
    c.def(
        "__exit__",
        [](Tracker& t, const py::object& type, const py::object&, const py::object&) {
            // With an exception on its way out, a failing close must not hide it.
            closeTracker(t, type.is_none());
            return false;
        },
        "Closes the tracker (see close()).");
    c.def(
        "bind",
        [](Tracker& t) { exclusive(t, "bind", [&] { return t.session->TckObjectBind(0); }); },
        "Creates the firmware objects and reads the tracker's identity (TckObjectBind); the "
        "objects are then the attributes abs_laser, encoders, photo_sensors, tilt_sensors, "
        "roll_detector, sensor_id, mode_object, timer, environment_sensors, pids, beeper and "
        "leds.");
    c.def(
        "param_setup",
        [](Tracker& t, const py::object& params) {
            QUORIN::TCKPARAMBLOCK b = paramBlock(params);
            exclusive(t, "param_setup", [&] { return t.session->TckParamSetup(&b); });
        },
        py::arg("params"),
        R"(Pushes a parameter block (quorin.ParamBlock, or a dict with its fields) to the
tracker through the bound objects (TckParamSetup): the control laws' blocks,
the ADM factor, the encoders' lines and subdivisions, the environment
sensors' coefficients, the base photo-sensor's factor, set point and
threshold, the home position, the initial tracking distance and the roll
factors. A setting the tracker does not acknowledge is sent again and then
skipped, so a silent tracker holds the call for seconds per setting. Call
after bind(), from one thread.)");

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
    c.def(
        "detect_accessory",
        [](Tracker& t, double timeout) {
            check(t, "detect_accessory", [&] { return session(t).DetectAccessory(); });
            int state = -1;
            check(t, "detect_accessory", [&] {
                const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>(timeout));
                for (;;) {
                    if (session(t).GetAccessoryState(&state) == 1) return 1;
                    if (Clock::now() >= until) {
                        return qerr::fail(QUORIN::ERR_TIMEOUT,
                                          "detect_accessory: no identification arrived in time");
                    }
                    qp::sleepMs(2);
                }
            });
            return state;
        },
        py::arg("timeout") = 1.0,
        "Asks the tracker which accessory is attached and waits (up to `timeout` seconds) for "
        "the identification; returns the accessory state. Records queue only once the "
        "accessory is known.");
    c.def(
        "accessory_state",
        [](Tracker& t) -> py::object {
            int state = 0;
            if (shared(t, [&] { return session(t).GetAccessoryState(&state); }) != 1) {
                return py::none();
            }
            return py::int_(state);
        },
        "The accessory state the last identification set, None before one arrived.");
    c.def(
        "wireless_status",
        [](Tracker& t) {
            unsigned short battery = 0, signal = 0;
            check(t, "wireless_status", [&] {
                return session(t).RetriveHVIIBatteryStatus(battery) == 1 &&
                               session(t).RetriveHVIISignalStrength(signal) == 1
                           ? 1
                           : 0;
            });
            return py::make_tuple(battery, signal);
        },
        "The wireless (battery, signal) last reported.");
    c.def(
        "logic_version",
        [](Tracker& t) {
            unsigned char v[12] = {};
            check(t, "logic_version", [&] { return session(t).RetriveHVIILogicVersionNumber(v); });
            return py::bytes(reinterpret_cast<const char*>(v), sizeof v);
        },
        "The radio's logic version last reported: its 12 bytes (zeros until a report came; "
        "request_logic_version() asks for one).");

    // ---- the radio pass-through ----
    c.def(
        "radio_send",
        [](Tracker& t, const py::bytes& data) {
            const std::string bytes = data;  // keeps a terminating zero after the data
            check(t, "radio_send", [&] {
                return session(t).XbeeComm(const_cast<char*>(bytes.data()), bytes.size());
            });
        },
        py::arg("data"),
        "Sends bytes to the radio (at most 242 per call); b\"+++\" (the radio's command-mode "
        "escape) also empties the receive buffer first.");
    c.def(
        "radio_receive",
        [](Tracker& t, double timeout) -> py::object {
            std::vector<char> text(S::kWirelessTextBytes, '\0');
            int stamp = 0;
            int n = 0;
            {
                py::gil_scoped_release nogil;
                std::shared_lock<std::shared_mutex> g(t.lifecycle);
                const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>(timeout));
                for (;;) {
                    n = session(t).RetriveXbeeBuffer(text.data(), stamp, text.size());
                    if (n > 0 || Clock::now() >= until) break;
                    qp::sleepMs(1);
                }
            }
            if (n <= 0) return py::none();
            return py::make_tuple(py::bytes(text.data(), std::strlen(text.data())), stamp);
        },
        py::arg("timeout") = 0.0,
        "The radio's text once a complete message (ending with a carriage return) has come, "
        "as (bytes, heartbeat when the last packet arrived); waits up to `timeout` seconds, "
        "None when none is complete by then. Each packet contributes its bytes up to its first "
        "zero byte.");
    c.def_property_readonly(
        "radio_dropped",
        [](Tracker& t) { return shared(t, [&] { return session(t).GetWirelessDropCount(); }); },
        "Radio packets dropped from the full receive buffer since the session was made.");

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

    // ---- the session's own state (no traffic) ----
    flag(c, "dual_level", &S::IsDualLevel, "Whether the tracker reported itself dual level.");
    flag(c, "mrv_present", &S::isMRVPresent, "Whether a 6-DoF sensor is attached.");
    flag(c, "mrv_new", &S::isMRVNew, "Whether the attached 6-DoF sensor is of the new type.");
    flag(c, "mrv_dynamic", &S::IsMrvDynamic, "Whether the 6-DoF sensor streams dynamically.");
    flag(c, "accessory_data_receiving", &S::IsAccessoryDataReceiving,
         "Whether records come merged with an attached accessory's data.");
    flag(c, "reference_map_complete", &S::getORQueryStatus,
         "Whether the optical reference map started last has come in full.");
    flag(c, "low_speed_link", &S::IsLowSpeedLink, "Whether the link is a low-speed one.");
    flag(c, "transport_kind", &S::TransportKind, "0: serial port, 1: UDP.");
    c.def_property_readonly(
        "manual_environment",
        [](Tracker& t) {
            return shared(t, [&] {
                Session& s = session(t);
                return py::make_tuple(s.ManualEnvironmentMask(), s.ManualTemperature(),
                                      s.ManualPressure());
            });
        },
        "The manual environment in use: (mask, temperature, pressure); mask bit 0: the "
        "manual pressure is used, bit 1: the manual temperature.");
    c.def(
        "object_id",
        [](Tracker& t) {
            OBJECT_VERSIONINFO info{};
            session(t).ObjectID(&info);
            return py::make_tuple(text(info.objectName), info.version, info.revision);
        },
        "The session object's (name, version, revision).");
    c.def(
        "reference_map_query",
        [](Tracker& t) {
            QUORIN::I_VECTOR2 v{};
            check(t, "reference_map_query",
                  [&] { return session(t).RetrieveOpticalRefMapQuery(v); });
            return v;
        },
        "The optical reference map's query reply: (map, records announced).");
    c.def(
        "reference_map_records",
        [](Tracker& t) {
            std::vector<QUORIN::ADM_RAWINFO> got;
            {
                py::gil_scoped_release nogil;
                std::shared_lock<std::shared_mutex> g(t.lifecycle);
                QUORIN::ADM_RAWINFO r{};
                while (session(t).RetrieveOpticalRefMapData(r) == 1) got.push_back(r);
            }
            py::array a(referenceMapDtype(),
                        std::vector<py::ssize_t>{static_cast<py::ssize_t>(got.size())});
            if (!got.empty()) std::memcpy(a.mutable_data(), got.data(), got.size() * sizeof got[0]);
            return a;
        },
        "The optical reference map records queued now, taken out (numpy array of "
        "quorin.REFERENCE_MAP_DTYPE).");
    c.def(
        "scanner_before_compensation",
        [](Tracker& t) -> py::object {
            py::array a(essentialDtype(), std::vector<py::ssize_t>{1});
            auto* rec = static_cast<TCKESSENTIALDATA*>(a.mutable_data());
            shared(t, [&] { return session(t).getZSCAN5BeforeCompData(*rec); });
            return a[py::int_(0)];
        },
        "The scanner's last record before compensation (quorin.ESSENTIAL_DTYPE).");
    c.def(
        "set_scanner_before_compensation",
        [](Tracker& t, const py::object& record) {
            py::array a = py::array::ensure(record);
            if (!a || a.size() != 1 || !a.dtype().attr("__eq__")(essentialDtype()).cast<bool>()) {
                throw py::value_error("one record of quorin.ESSENTIAL_DTYPE expected");
            }
            TCKESSENTIALDATA r;
            std::memcpy(static_cast<void*>(&r), a.data(), sizeof r);
            check(t, "set_scanner_before_compensation",
                  [&] { return session(t).setZSCAN5BeforeCompData(r) ? 1 : 0; });
        },
        py::arg("record"),
        "Keeps a record (quorin.ESSENTIAL_DTYPE) as the scanner's record before compensation.");
    c.def(
        "signal_tracker_event",
        [](Tracker& t) {
            check(t, "signal_tracker_event", [&] { return session(t).SetTrackerEvent(0); });
        },
        "Signals the tracker event (named after the serial number) that other processes wait on.");
    c.def(
        "crc",
        [](Tracker& t, const py::bytes& data) {
            std::string bytes = data;
            return session(t).get_crc(reinterpret_cast<unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
        },
        py::arg("data"), "The data messages' checksum (CRC-16/XMODEM) of some bytes.");
    boolCommand(c, "set_monitoring", &S::setDataForMonitoring,
                "Feeds records to the monitoring tool (True) or stops (False).", py::arg("on"));
    flag(c, "monitoring", &S::getDataForMonitoring, "Whether records feed the monitoring tool.");
    boolCommand(c, "set_monitoring_interval", &S::setDataDumpFreq,
                "Feeds a record to the monitoring tool when its heartbeat is at least `interval` "
                "above the last one fed (0: every record).",
                py::arg("interval"));

    // ---- streams ----
    c.def(
        "stream",
        [](py::object self, const py::object& seconds, std::size_t maxRecords, bool start) {
            Tracker& t = self.cast<Tracker&>();
            const double limit = secondsArg(seconds);
            CallLock::Hold records = t.records.take("stream");
            Collector col(t, self, limit, maxRecords, 1, start);
            RecordBuffer buf;
            if (maxRecords > 0) buf.reserve(std::min<std::size_t>(maxRecords, 1u << 20));
            std::size_t n = 0;
            col.take(buf, n, col.remaining(), false);
            col.drainAfterStop(buf, n, col.remaining());
            self.attr("last_stream") = streamInfo(col);
            return buf.release(n);
        },
        py::kw_only(), py::arg("seconds") = py::none(), py::arg("max_records") = 0,
        py::arg("start") = true,
        R"(The real-time records as one numpy array of quorin.ESSENTIAL_DTYPE.

Starts the stream (unless start=False), takes records for `seconds` or until
`max_records` have come (whichever is first), stops the stream and takes what
the tracker sent before the stop. The records are taken in C++ with the GIL
released. Afterwards `tracker.last_stream` holds the counts of the collection:
records, crc_errors (messages that failed their checksum), dropped (records
the queue dropped at its bound), repeated, backwards and missing (what the
records' heartbeats say the link did during the collection: heartbeats seen
again, heartbeats below one seen before, heartbeats skipped and not seen;
counted only, every record is returned as it came) and checksum_marks (rows
of (records taken so far, failures counted) each time the failure count
rose).

Threads: the collections of one tracker (stream(), read(), each step of a
batches() iterator) are serialised. A stream() called while another
collection runs on another thread waits (GIL released) until it has ended,
then starts its own, so each call's array holds consecutive records of its
own time and no call's stop ends another's stream.)");
    c.def(
        "batches",
        [](py::object self, const py::object& seconds, std::size_t maxRecords,
           std::size_t batchRecords, bool start) {
            Tracker& t = self.cast<Tracker&>();
            const double limit = secondsArg(seconds);
            CallLock::Hold records = t.records.take("batches");
            return std::make_unique<Batches>(
                std::make_unique<Collector>(t, self, limit, maxRecords, batchRecords, start));
        },
        py::kw_only(), py::arg("seconds") = py::none(), py::arg("max_records") = 0,
        py::arg("batch_records") = 4096, py::arg("start") = true,
        R"(An iterator of numpy arrays (quorin.ESSENTIAL_DTYPE): each batch holds the
records that arrived since the last one (at most batch_records), in order.
The same limits as stream(); the iterator's crc_errors, dropped and
checksum_marks count what happened so far.

Threads: one iterator may be shared by several threads; their next() calls
are serialised (each waits, GIL released, for the one under way), so every
record comes once, in one batch of one thread. A step of the iterator is a
collection of the tracker like stream() (see there): a stream() or read()
between two steps takes the records queued meanwhile, and stream() stops the
stream. close() may be called from any thread: a next() under way returns
with what it has.)");
    c.def(
        "read",
        [](py::object self, std::size_t maxRecords) {
            Tracker& t = self.cast<Tracker&>();
            CallLock::Hold records = t.records.take("read");
            Collector col(t, self, 0.0, maxRecords, 1, false);
            RecordBuffer buf;
            std::size_t n = 0;
            col.take(buf, n, col.remaining(), false);
            py::array a = buf.release(n);
            self.attr("last_stream") = streamInfo(col);
            return a;
        },
        py::kw_only(), py::arg("max_records") = 0,
        "The records queued now (at most max_records; 0: all), without waiting or starting "
        "the stream; sets last_stream as stream() does. Serialised with the tracker's other "
        "collections (see stream()).");
    c.def(
        "diagnosis",
        [](Tracker& t) -> py::object {
            py::array a(diagnosisDtype(), std::vector<py::ssize_t>{1});
            auto* rec = static_cast<QUORIN::TCKDIAGNOSISDATA*>(a.mutable_data());
            int r = 0;
            {
                py::gil_scoped_release nogil;
                std::shared_lock<std::shared_mutex> g(t.lifecycle);
                // The snapshot is read only while its lock is free; a few tries.
                for (int i = 0; i < 20 && r != 1; ++i) {
                    r = session(t).RetrieveRTDiagnosisData(rec);
                    if (r != 1) qp::sleepMs(1);
                }
            }
            if (r != 1) return py::none();
            return a[py::int_(0)];
        },
        "The latest diagnosis record (quorin.DIAGNOSIS_DTYPE), None while it is being written.");
    c.def(
        "latched",
        [](Tracker& t) -> py::object {
            py::array a(latchedDtype(), std::vector<py::ssize_t>{1});
            std::memset(a.mutable_data(), 0, sizeof(QUORIN::LATCHEDDATA));
            auto* rec = static_cast<QUORIN::LATCHEDDATA*>(a.mutable_data());
            if (shared(t, [&] { return session(t).getLatchedData(rec); }) != 1) return py::none();
            return a[py::int_(0)];
        },
        "The latched record (quorin.LATCHED_DTYPE) that arrived since the last call, or None.");
    c.def(
        "start_data_log",
        [](Tracker& t, unsigned long signalPeriodMs) {
            const bool on = shared(t, [&] {
                session(t).startDataLog(true, signalPeriodMs);
                return session(t).getDataLogFlag();
            });
            if (!on) {
                fail("start_data_log", QUORIN::ERR_LINK, "the data log files could not be opened");
            }
        },
        py::arg("signal_period_ms") = 1000,
        "Writes the data log files (Tck_Raw_N.dat, ...) into the current directory from now "
        "on; signal rows every signal_period_ms. quorin.plot draws them.");
    c.def(
        "stop_data_log",
        [](Tracker& t) {
            shared(t, [&] {
                session(t).startDataLog(false, 0);
                return 0;
            });
        },
        "Stops writing the data log files (and closes them).");
    c.def_property_readonly(
        "data_log_on",
        [](Tracker& t) { return shared(t, [&] { return session(t).getDataLogFlag(); }); },
        "True while the data log files are written.");
    c.def_property_readonly(
        "crc_errors",
        [](Tracker& t) { return shared(t, [&] { return session(t).GetCrcErrNum(); }); },
        "Data messages that failed their checksum since the session was made.");
    c.def_property_readonly(
        "dropped_records",
        [](Tracker& t) { return shared(t, [&] { return session(t).GetRTDataDropCount(); }); },
        "Records the real-time queue dropped at its bound (100,000) since the session was made.");
    c.def_property_readonly(
        "layout_disagreements", [](Tracker& t) { return session(t).GetLayoutDisagreementCount(); },
        "Stream frames whose exact length said otherwise than the dual-level flag since the "
        "session was made (each read by its length, not lost).");
    c.def(
        "_retrieve_loop",
        [](Tracker& t, double seconds, std::size_t maxRecords) {
            // The plain C++ blocking loop the benchmark compares with:
            // WaitRTData into one record, waiting while the queue is empty.
            std::size_t n = 0;
            double elapsed = 0.0;
            CallLock::Hold records = t.records.take("_retrieve_loop");
            {
                py::gil_scoped_release nogil;
                std::shared_lock<std::shared_mutex> g(t.lifecycle);
                TCKESSENTIALDATA r{};
                const auto t0 = Clock::now();
                const auto until = t0 + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(seconds));
                for (auto now = t0; n < maxRecords && now < until; now = Clock::now()) {
                    if (session(t).WaitRTData(&r, msUntil(now, until)) == 1) {
                        ++n;
                    } else if (QUORIN::LastError().code != QUORIN::ERR_TIMEOUT) {
                        break;
                    }
                }
                elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
            }
            return py::make_tuple(n, elapsed);
        },
        py::arg("seconds"), py::arg("max_records"),
        "Benchmark reference: takes records with the plain C++ WaitRTData loop, keeping "
        "none; returns (records, seconds).");

    py::class_<Batches>(m, "Batches", R"(The iterator that Tracker.batches() returns.

Threads: it may be shared; next() and close() are serialised (a second caller
waits, GIL released, for the one under way), so every record comes once. The
counters may be read from any thread at any time.)")
        .def(
            "__iter__", [](py::object self) { return self; }, "Returns the iterator.")
        .def("__next__", &Batches::next, "The next batch of records (a numpy array).")
        .def_property_readonly(
            "crc_errors", [](Batches& b) { return b.collector().crcErrors(); },
            "Checksum failures counted since the iteration began.")
        .def_property_readonly(
            "dropped", [](Batches& b) { return b.collector().dropped(); },
            "Records the queue dropped since the iteration began.")
        .def_property_readonly(
            "records", [](Batches& b) { return b.collector().total(); }, "Records taken so far.")
        .def_property_readonly(
            "checksum_marks", [](Batches& b) { return b.collector().marks(); },
            "Rows of (records taken so far, failures counted) each time the failure count rose.")
        .def("close", &Batches::close,
             "Ends the iteration (stops the stream when the iterator started it); a next() "
             "under way on another thread returns first, with what it has taken.")
        .def("_take_ready", &Batches::takeReady,
             "For astream(): the records queued now, without waiting (an empty array when "
             "none); after _stream_stopped(), those the tracker sent before the stop.")
        .def("_stream_stopped", &Batches::streamStopped,
             "For astream(): the stream was stopped by the caller; the next _take_ready() "
             "takes what the tracker sent before the stop.")
        .def_property_readonly(
            "_finished", [](Batches& b) { return b.collector().finished(); },
            "Whether a limit was reached or the tracker closed.")
        .def_property_readonly(
            "_seconds_left", [](Batches& b) { return b.collector().secondsLeft(); },
            "Seconds to the time limit (0 once passed); None without one.");

    bindObjects(m, c);
    bindRunner(c);
}

}  // namespace qpy
