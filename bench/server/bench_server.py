#!/usr/bin/python3
"""Benchmark of tracker-server's record stream (not a test: nothing is asserted).

  fanout:  20 full-rate WebSocket clients and 50 dashboard-rate ones (50 Hz,
           what the dashboard asks for) on a 1 kHz simulator session for a
           while: records lost (heartbeats missing at the full-rate clients,
           the library's drops and missing heartbeats, clients dropped), the
           server's CPU, and the delay from each record's arrival stamp
           (wall_ns) to the moment its message reached the client (median, p99,
           max). The delay includes the client's own wake-up: the clients run
           in several Python processes on the same machine.
  maxrate: one full-rate client while the simulator streams ever faster:
           the highest rate carried without a record lost.

    /usr/bin/python3 bench/server/bench_server.py [--seconds 10] [--build build/release]
"""

import argparse
import asyncio
import json
import multiprocessing as mp
import os
import pathlib
import re
import subprocess
import sys
import time

import requests
import websockets

ROOT = pathlib.Path(__file__).resolve().parents[2]


def start_server(build, *args):
    exe = pathlib.Path(build) / "apps" / "server" / "tracker-server"
    proc = subprocess.Popen([str(exe), "--sim", "--listen", "127.0.0.1:0", *args],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    for line in proc.stdout:
        m = re.search(r"listening on (http://\S+?)/?$", line.strip())
        if m:
            return proc, m.group(1)
    raise SystemExit("tracker-server did not start")


def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


async def client(url, rate, seconds, out):
    """One stream client: counts, heartbeat gaps, and delays (full rate)."""
    uri = url.replace("http://", "ws://") + "/api/stream" + (f"?rate={rate}" if rate else "")
    n = missing = 0
    last = None
    delays = []
    dropped = False
    async with websockets.connect(uri, max_size=None, max_queue=None) as ws:
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            try:
                msg = await asyncio.wait_for(ws.recv(), timeout=max(0.01, end - time.monotonic()))
            except asyncio.TimeoutError:
                break
            except websockets.ConnectionClosed:
                dropped = True
                break
            now = time.time_ns()
            for line in msg.splitlines():
                r = json.loads(line)
                if "event" in r:
                    dropped = dropped or r["event"] == "dropped"
                    continue
                n += 1
                hb = r["heartbeat"]
                if rate == 0:
                    if last is not None and hb > last + 1:
                        missing += hb - last - 1
                    delays.append(now - r["wall_ns"])
                last = hb
    out.append({"rate": rate, "records": n, "missing": missing, "delays": delays,
                "dropped": dropped})


def worker(url, rates, seconds, queue):
    out = []

    async def main():
        await asyncio.gather(*(client(url, r, seconds, out) for r in rates))

    asyncio.run(main())
    queue.put(out)


def run_clients(url, rates, seconds, processes):
    queue = mp.Queue()
    groups = [rates[i::processes] for i in range(processes)]
    procs = [mp.Process(target=worker, args=(url, g, seconds, queue)) for g in groups if g]
    for p in procs:
        p.start()
    results = []
    for _ in procs:
        results += queue.get()
    for p in procs:
        p.join()
    return results


def percentile(sorted_values, q):
    if not sorted_values:
        return float("nan")
    return sorted_values[min(len(sorted_values) - 1, int(q * len(sorted_values)))]


def status(url):
    return requests.get(url + "/api/status", timeout=10).json()


def fanout(build, seconds, processes):
    proc, url = start_server(build, "--sim-address", "127.0.27.240")
    try:
        time.sleep(1.0)  # the stream settles (a benchmark, not a test)
        s0, c0, t0 = status(url), cpu_seconds(proc.pid), time.monotonic()
        results = run_clients(url, [0] * 20 + [50] * 50, seconds, processes)
        c1, t1, s1 = cpu_seconds(proc.pid), time.monotonic(), status(url)
    finally:
        proc.terminate()
        proc.wait()
    full = [r for r in results if r["rate"] == 0]
    slow = [r for r in results if r["rate"] != 0]
    delays = sorted(d for r in full for d in r["delays"])
    print(f"fanout: 20 full-rate + 50 at 50 Hz, 1 kHz session, {seconds:.0f} s "
          f"({processes} client processes)")
    print(f"  full-rate records per client: min {min(r['records'] for r in full)}, "
          f"max {max(r['records'] for r in full)}; heartbeats missing at the clients: "
          f"{sum(r['missing'] for r in full)}; clients dropped: "
          f"{sum(r['dropped'] for r in full)}")
    print(f"  50 Hz records per client: min {min(r['records'] for r in slow)}, "
          f"max {max(r['records'] for r in slow)}")
    st0, st1 = s0["stream"], s1["stream"]
    print(f"  session: {st1['records'] - st0['records']} records; library drops "
          f"{st1['library_drops'] - st0['library_drops']}, heartbeats missing "
          f"{st1['heartbeats_missing'] - st0['heartbeats_missing']}, checksum failures "
          f"{st1['checksum_failures'] - st0['checksum_failures']}; server: full-rate clients "
          f"dropped {s1['clients']['full_rate_dropped']}, reduced-rate records skipped "
          f"{s1['clients']['reduced_rate_skipped']}")
    print(f"  server CPU: {100.0 * (c1 - c0) / (t1 - t0):.1f} % of one core")
    ms = [d / 1e6 for d in delays]
    print(f"  arrival stamp -> client: median {percentile(ms, 0.5):.2f} ms, "
          f"p99 {percentile(ms, 0.99):.2f} ms, max {ms[-1] if ms else float('nan'):.2f} ms "
          f"over {len(ms)} records")


def maxrate(build, seconds):
    print(f"maxrate: one full-rate client, {seconds:.0f} s per rate")
    best = None
    for rate, batch in ((1000, 1), (2000, 1), (5000, 5), (10000, 10), (20000, 20),
                        (40000, 40), (60000, 48), (80000, 48), (100000, 48), (150000, 48), (200000, 48),
                        (300000, 48), (400000, 48)):
        proc, url = start_server(build, "--sim-address", "127.0.27.241", "--sim-rate",
                                 str(rate), "--sim-batch", str(batch))
        try:
            time.sleep(0.5)
            s0, c0, t0 = status(url), cpu_seconds(proc.pid), time.monotonic()
            r = run_clients(url, [0], seconds, 1)[0]
            c1, t1, s1 = cpu_seconds(proc.pid), time.monotonic(), status(url)
        finally:
            proc.terminate()
            proc.wait()
        lib = (s1["stream"]["library_drops"] - s0["stream"]["library_drops"] +
               s1["stream"]["heartbeats_missing"] - s0["stream"]["heartbeats_missing"])
        got = r["records"] / seconds
        lost = r["missing"] + lib + (1 if r["dropped"] else 0)
        ds = sorted(d / 1e6 for d in r["delays"])
        print(f"  {rate:6d} Hz ({batch:2d}/datagram): client {got:8.0f} records/s, missing "
              f"{r['missing']}, library/link lost {lib}, dropped {r['dropped']}, server CPU "
              f"{100.0 * (c1 - c0) / (t1 - t0):5.1f} %, delay median "
              f"{percentile(ds, 0.5):.2f} ms p99 {percentile(ds, 0.99):.2f} ms")
        if lost == 0 and got > 0.9 * rate:
            best = rate
        else:
            break
    print(f"  highest full-rate stream carried without loss: {best} records/s")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=str(ROOT / "build" / "release"))
    ap.add_argument("--seconds", type=float, default=10.0)
    ap.add_argument("--processes", type=int, default=4)
    ap.add_argument("--only", choices=("fanout", "maxrate"))
    a = ap.parse_args()
    if a.only in (None, "fanout"):
        fanout(a.build, a.seconds, a.processes)
    if a.only in (None, "maxrate"):
        maxrate(a.build, min(a.seconds, 5.0))


if __name__ == "__main__":
    sys.exit(main())
