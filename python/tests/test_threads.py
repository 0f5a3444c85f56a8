"""The module's objects used from several Python threads at once: a shared
batches() iterator and concurrent stream() calls (serialised: every record
once, each array a run of consecutive records), the ends of a collection
(close() of the iterator or of the tracker from another thread, an iterator
abandoned, a collection started again on its own thread), commands and
firmware objects (the library's rule: a second request of the same object is
refused with quorin.Error BUSY), the task manager's retrievals and the
simulator's start and stop (serialised). None may corrupt memory, none may
wait for ever."""

import signal
import threading

import numpy as np
import pytest

import quorin
from conftest import eventually, link

THREADS = 8


def _run(target, n=THREADS):
    """Runs target(i) on n threads released together; the exceptions they
    raised, by thread."""
    barrier = threading.Barrier(n)
    errors = [None] * n

    def body(i):
        barrier.wait()
        try:
            target(i)
        except BaseException as e:  # noqa: BLE001 - reported by the test
            errors[i] = e

    threads = [threading.Thread(target=body, args=(i,)) for i in range(n)]
    for th in threads:
        th.start()
    for th in threads:
        th.join(60)
        assert not th.is_alive(), "a thread is still running"
    return errors


def test_one_batches_iterator_shared_by_eight_threads():
    # A fast stream with many checksum failures: small batches follow each
    # other quickly and the failure counts change all the time.
    with link("127.0.13.70", rate_hz=20000.0, frames_per_datagram=10, corrupt_share=0.3) as (
        sim,
        t,
    ):
        t.detect_accessory()
        it = t.batches(seconds=1.5, batch_records=16)
        got = [[] for _ in range(THREADS)]

        def consume(i):
            for batch in it:
                got[i].append(batch)
                # The counters while other threads take batches.
                assert it.records >= len(batch) and it.dropped == 0
                marks = it.checksum_marks
                assert marks.shape[1] == 2 and marks[:, 1].sum() <= it.crc_errors

        assert _run(consume) == [None] * THREADS
        batches = [b for per_thread in got for b in per_thread]
        assert sum(1 for per_thread in got if per_thread) >= 2, "one thread took every batch"
        assert all(0 < len(b) <= 16 for b in batches)
        # Each batch holds records in order; together every record the
        # simulator sent with a good checksum, once.
        for b in batches:
            assert np.all(np.diff(b["HeartBeat"]) > 0)
        hb = np.sort(np.concatenate(batches)["HeartBeat"])
        sent = sim.stream_counters()
        assert len(hb) == it.records == sent["sent_good"]
        corrupted = set(sim.corrupted_heartbeats())
        assert hb.tolist() == [n for n in range(hb[0], hb[-1] + 1) if n not in corrupted]
        assert it.checksum_marks[:, 1].sum() == it.crc_errors >= sent["sent_corrupted"] - 10
        # The iterator stays ended for every thread.
        with pytest.raises(StopIteration):
            next(it)


def test_stream_from_eight_threads_at_once_runs_one_collection_at_a_time():
    with link("127.0.13.71", rate_hz=2000.0) as (sim, t):
        t.detect_accessory()
        results = [None] * THREADS

        def collect(i):
            results[i] = t.stream(seconds=0.2)

        assert _run(collect) == [None] * THREADS
        # Every call had the stream to itself: records of its own time, in
        # order, none shared with another call.
        assert all(len(r) >= 200 for r in results), [len(r) for r in results]
        for r in results:
            assert np.all(np.diff(r["HeartBeat"]) > 0)
        spans = sorted((int(r["HeartBeat"][0]), int(r["HeartBeat"][-1])) for r in results)
        for (_, last), (first, _) in zip(spans, spans[1:]):
            assert last < first, spans
        assert sim.stream_counters()["starts"] == THREADS
        assert t.last_stream["records"] in [len(r) for r in results]


def test_batches_close_from_another_thread_ends_the_waiting_next():
    with link("127.0.13.72", rate_hz=1000.0) as (_sim, t):
        t.detect_accessory()
        it = t.batches(max_records=10**9, batch_records=10**6)
        taken = []
        ended = threading.Event()

        def consume():
            for batch in it:
                taken.append(len(batch))
            ended.set()

        th = threading.Thread(target=consume)
        th.start()
        assert not ended.wait(0.3)
        it.close()
        assert ended.wait(5.0), "next() went on after close()"
        th.join()
        assert sum(taken) == it.records > 0


def test_an_abandoned_iterator_stops_its_stream_under_the_lock_of_a_tracker_it_alone_holds():
    with quorin.Simulator("127.0.13.77", rate_hz=1000.0) as sim:
        tracker = quorin.Tracker("127.0.13.77")
        tracker.detect_accessory()
        it = tracker.batches(seconds=30.0)
        assert len(next(it)) > 0
        del tracker  # the iterator holds the last reference to the tracker
        del it  # stops the stream, lets go of the tracker's lock, then of the tracker
        assert eventually(lambda: sim.stream_counters()["stops"] == 1)


def test_a_collection_started_again_on_its_own_thread_is_refused_not_waited_for():
    # A signal handler runs on the thread whose stream() is under way: its
    # read() would wait for that very collection to end.
    with link("127.0.13.76", rate_hz=1000.0) as (_sim, t):
        t.detect_accessory()
        refused = []

        def handler(_signum, _frame):
            try:
                t.read()
            except quorin.Error as e:
                refused.append(e)

        previous = signal.signal(signal.SIGALRM, handler)
        try:
            signal.setitimer(signal.ITIMER_REAL, 0.1)
            records = t.stream(seconds=0.4)
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)
            signal.signal(signal.SIGALRM, previous)
        assert [e.code for e in refused] == [quorin.ErrorCode.BUSY]
        assert refused[0].call == "read" and "signal handler" in refused[0].message
        assert len(records) >= 300 and np.all(np.diff(records["HeartBeat"]) == 1)
        assert t.read() is not None  # the collection is over: read() runs again


def test_closing_the_tracker_ends_a_collection_under_way_on_another_thread():
    with link("127.0.13.78", rate_hz=1000.0) as (_sim, t):
        t.detect_accessory()
        got = []
        th = threading.Thread(target=lambda: got.append(t.stream(max_records=10**9)))
        th.start()
        threading.Event().wait(0.3)
        t.close()
        th.join(5.0)
        assert not th.is_alive(), "stream() went on after close()"
        assert len(got) == 1 and len(got[0]) > 100
        # The tracker's later collections find it closed at once.
        assert len(t.read()) == 0


def test_commands_and_firmware_objects_from_eight_threads():
    with link("127.0.13.73") as (_sim, t):
        laser = t.abs_laser
        encoder = t.encoders[0]
        refused = []

        def work(i):
            for _ in range(20):
                try:
                    if i % 4 == 0:
                        t.ping()
                    elif i % 4 == 1:
                        assert laser.reading() == pytest.approx(2500.0)
                    elif i % 4 == 2:
                        assert encoder.reading() == pytest.approx(45.0, abs=1e-4)
                    else:
                        t.position()
                except quorin.Error as e:
                    # The library's rule for a second request of one proxy
                    # (or command of the session) under way: refused.
                    assert e.code == quorin.ErrorCode.BUSY, e
                    refused.append(e)
                _ = t.crc_errors, t.dropped_records, t.is_open, t.latched(), t.diagnosis()

        assert _run(work) == [None] * THREADS


def test_task_manager_retrievals_from_eight_threads():
    with link("127.0.13.74") as (_sim, t):
        tm = t.task_manager
        tm.init()
        h = tm.create_task()
        tm.select_channels(h, mask=0x0F000001)
        tm.set_latch_count(h, count=25)
        tm.start_task(h)
        codes = set()

        def work(i):
            for _ in range(5):
                try:
                    values = tm.retrieve(h, values=100)
                    assert values.dtype == np.float32 and len(values) == 100
                    del values  # the tracker's arrays keep it while it is written
                    if i % 2:
                        tm.end_task(h)
                except quorin.Error as e:
                    # Refused while another request of the manager is under way,
                    # or answered no more once the task ended.
                    codes.add(e.code_name)

        assert _run(work) == [None] * THREADS
        assert codes <= {"BUSY", "TIMEOUT"}, codes
        tm.delete_task(h)
        assert tm.tasks_created() == 0


def test_simulator_start_and_stop_from_eight_threads():
    sim = quorin.Simulator("127.0.13.75", start=False)

    def work(i):
        for _ in range(5):
            if i % 2:
                sim.stop()
            else:
                try:
                    sim.start()
                except RuntimeError as e:
                    assert "already started" in str(e)
            _ = sim.running, sim.endpoint, sim.slave_path, sim.faults

    assert _run(work) == [None] * THREADS
    sim.stop()
    assert not sim.running
    sim.start()
    with quorin.Tracker("127.0.13.75") as tracker:
        tracker.ping()
    sim.stop()
