"""Records per second into numpy arrays beside the plain C++ WaitRTData
loop, in the same run, against the simulator in this process.

    PYTHONPATH=build/release/python /usr/bin/python3 python/bench/bench_stream.py

Two measurements, each alternating the two readers over several rounds:

drain   The queue is filled first (the simulator streams 50,000 messages/s,
        48 per datagram, while nobody reads; then the stream stops), then one
        reader takes every queued record: Tracker.stream(max_records=N)
        into one numpy array, or the C++ loop (WaitRTData into one record,
        kept nowhere; Tracker._retrieve_loop). This is the readers' own speed.
live    The simulator streams 50,000 messages/s and the reader takes them for
        2 s as they arrive: Tracker.batches() yielding arrays, or the C++ loop.
        Both are bound by the stream's rate.

Loopback address 127.0.13.60.
"""

import statistics
import sys
import time

import numpy as np

import quorin

ADDRESS = "127.0.13.60"
RATE = 50000.0


def fill(sim, tracker, records):
    """Streams until at least `records` are queued, then stops the stream."""
    tracker.start_stream()
    want = sim.stream_counters()["sent_good"] + records
    until = time.monotonic() + 30
    while sim.stream_counters()["sent_good"] < want and time.monotonic() < until:
        time.sleep(0.01)
    tracker.stop_stream()
    # The stop's acknowledgement can overtake the backlog of datagrams still
    # in the socket's buffer; give the decoder time to queue all of them, so
    # that the drain measures the reader and not the decoder.
    time.sleep(0.5)
    return sim.stream_counters()["sent_good"]


def drain_numpy(tracker, n):
    t0 = time.perf_counter()
    a = tracker.stream(max_records=n, start=False)
    dt = time.perf_counter() - t0
    assert len(a) == n and np.all(np.diff(a["HeartBeat"]) > 0)
    return n / dt


def drain_cpp(tracker, n):
    taken, seconds = tracker._retrieve_loop(60.0, n)
    assert taken == n
    return n / seconds


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    n = 60000
    results = {"drain numpy": [], "drain C++ loop": [], "live numpy": [], "live C++ loop": []}
    with quorin.Simulator(ADDRESS, rate_hz=RATE, frames_per_datagram=48) as sim:
        with quorin.Tracker(ADDRESS) as tracker:
            tracker.detect_accessory()
            for r in range(rounds):
                for name, reader in (("drain numpy", drain_numpy), ("drain C++ loop", drain_cpp)):
                    # A few datagrams of such bursts can be lost on loopback:
                    # queue more than the reader takes.
                    fill(sim, tracker, int(n * 1.2))
                    results[name].append(reader(tracker, n))
                    tracker.read()  # what is left beyond n
            for r in range(max(2, rounds // 2)):
                tracker.start_stream()
                t0 = time.perf_counter()
                total = sum(len(b) for b in tracker.batches(seconds=2.0, start=False))
                results["live numpy"].append(total / (time.perf_counter() - t0))
                taken, seconds = tracker._retrieve_loop(2.0, 10**9)
                results["live C++ loop"].append(taken / seconds)
                tracker.stop_stream()
                tracker.read()
            drops = tracker.dropped_records
            crc = tracker.crc_errors
    print(f"{'reader':<16} {'median rec/s':>14} {'min':>12} {'max':>12}   rounds")
    for name, v in results.items():
        print(f"{name:<16} {statistics.median(v):>14,.0f} {min(v):>12,.0f} {max(v):>12,.0f}   {len(v)}")
    for kind in ("drain", "live"):
        ratio = statistics.median(results[f"{kind} numpy"]) / statistics.median(results[f"{kind} C++ loop"])
        print(f"{kind}: numpy / C++ loop = {100 * ratio:.0f}%")
    print(f"queue drops {drops}, checksum failures {crc}")


if __name__ == "__main__":
    main()
