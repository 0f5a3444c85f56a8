// quorin.Tracker's streams: the real-time records taken in C++ into numpy
// arrays (stream(), read(), the batches() iterator and the steps of
// astream()), the latched, diagnosis, reference-map and scanner records, and
// the counters of the data messages.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include "tracker.h"

namespace qpy {

namespace {

// The whole milliseconds from `now` to `until`, rounded up (at least 1), for a
// wait that must not end before `until`.
unsigned long msUntil(Clock::time_point now, Clock::time_point until) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(until - now).count();
    return us <= 0 ? 1ul : static_cast<unsigned long>((us + 999) / 1000);
}

// ---- records into numpy ------------------------------------------------------------------

// What a collection takes: the records (quorin.ESSENTIAL_DTYPE, grown in
// place) and, when asked for, their arrival stamps beside them (row i is
// record i's), both from one stamped read-out so they always pair.
class Taken {
  public:
    explicit Taken(bool withStamps) : withStamps_(withStamps) {}
    void reserve(std::size_t n) {
        records_.reserve(n);
        if (withStamps_) stamps_.reserve(n);
    }
    QUORIN::TCKESSENTIALDATA* slot(std::size_t i) { return records_.slot(i); }
    QUORIN::RTDATASTAMP* stampSlot(std::size_t i) {
        if (!withStamps_) return &scratch_;
        if (stamps_.size() <= i) stamps_.resize(i + 1);
        return &stamps_[i];
    }
    // The records' array, or (records, stamps) when stamps were asked for.
    py::object release(std::size_t n) {
        py::object recs = records_.release(n);
        if (!withStamps_) return recs;
        stamps_.resize(n);
        return py::make_tuple(recs, stampArray(stamps_));
    }

  private:
    bool withStamps_;
    RecordBuffer records_;
    std::vector<QUORIN::RTDATASTAMP> stamps_;
    QUORIN::RTDATASTAMP scratch_{};
};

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
              std::size_t batchRecords, bool start, bool stamps = false)
        : t_(t),
          owner_(std::move(owner)),
          maxRecords_(maxRecords),
          batchRecords_(batchRecords),
          start_(start),
          stamps_(stamps) {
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
    void take(Taken& buf, std::size_t& n, std::size_t limit, bool batch) {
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
    void drainAfterStop(Taken& buf, std::size_t& n, std::size_t limit) {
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
    void takeReady(Taken& buf, std::size_t& n, std::size_t limit) {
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
    bool stamps() const { return stamps_; }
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
    void takeQueued(Session& s, Taken& buf, std::size_t& n, std::size_t end) {
        while (n < end && remaining() > 0) {
            if (s.RetrieveRTDataStamped(buf.slot(n), buf.stampSlot(n)) != 1) break;
            ++n;
            total_.fetch_add(1);
        }
    }

    // One slice without the GIL. True when the caller has its records.
    bool slice(Taken& buf, std::size_t& n, std::size_t end, bool batch) {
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
            if (s.WaitRTDataStamped(buf.slot(n), buf.stampSlot(n), msUntil(now, until)) == 1) {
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
    const bool stamps_;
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

    py::object next() {
        CallLock::Hold records = c_->tracker().records.take("next");
        Taken buf(c_->stamps());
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
    py::object takeReady() {
        CallLock::Hold records = c_->tracker().records.take("astream");
        Taken buf(c_->stamps());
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

void bindTrackerStreams(py::module_& m, TrackerClass& c) {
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
        "crc",
        [](Tracker& t, const py::bytes& data) {
            std::string bytes = data;
            return session(t).get_crc(reinterpret_cast<unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
        },
        py::arg("data"), "The data messages' checksum (CRC-16/XMODEM) of some bytes.");

    // ---- streams ----
    c.def(
        "stream",
        [](py::object self, const py::object& seconds, std::size_t maxRecords, bool start,
           bool stamps) {
            Tracker& t = self.cast<Tracker&>();
            const double limit = secondsArg(seconds);
            CallLock::Hold records = t.records.take("stream");
            Collector col(t, self, limit, maxRecords, 1, start, stamps);
            Taken buf(stamps);
            if (maxRecords > 0) buf.reserve(std::min<std::size_t>(maxRecords, 1u << 20));
            std::size_t n = 0;
            col.take(buf, n, col.remaining(), false);
            col.drainAfterStop(buf, n, col.remaining());
            self.attr("last_stream") = streamInfo(col);
            return buf.release(n);
        },
        py::kw_only(), py::arg("seconds") = py::none(), py::arg("max_records") = 0,
        py::arg("start") = true, py::arg("stamps") = false,
        R"(The real-time records as one numpy array of quorin.ESSENTIAL_DTYPE.
With stamps=True a pair (records, stamps) of arrays of equal length: stamps
is of quorin.STAMP_DTYPE (wall_ns, monotonic_ns), row i the arrival stamp of
record i (when its bytes reached this host: the kernel's receive time of its
UDP datagram, or when the serial read returned them).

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
           std::size_t batchRecords, bool start, bool stamps) {
            Tracker& t = self.cast<Tracker&>();
            const double limit = secondsArg(seconds);
            CallLock::Hold records = t.records.take("batches");
            return std::make_unique<Batches>(std::make_unique<Collector>(
                t, self, limit, maxRecords, batchRecords, start, stamps));
        },
        py::kw_only(), py::arg("seconds") = py::none(), py::arg("max_records") = 0,
        py::arg("batch_records") = 4096, py::arg("start") = true, py::arg("stamps") = false,
        R"(An iterator of numpy arrays (quorin.ESSENTIAL_DTYPE): each batch holds the
records that arrived since the last one (at most batch_records), in order.
With stamps=True each batch is a pair (records, stamps) as stream() gives.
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
            Taken buf(false);
            std::size_t n = 0;
            col.take(buf, n, col.remaining(), false);
            py::object a = buf.release(n);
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
}

}  // namespace qpy
