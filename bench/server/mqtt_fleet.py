#!/usr/bin/python3
"""A fleet on one broker: N tracker-server --sim --mqtt (eight by default)
against one Mosquitto broker of this script's own, and one subscriber
(paho-mqtt) taking every record batch of all of them.

For each rate it reports: the records lost on the way through the broker
(gaps in each server's record numbers, and records the servers' buffers
dropped), the gaps in the tracker's heartbeats (the simulator-to-server
link, before MQTT), the delay from each record's arrival stamp to the
subscriber (median, p99, max), and the CPU of the servers, the broker and
the subscriber (percent of one core, over the measured window).

    bench/server/mqtt_fleet.py [--build build/release] [--servers 8] [--seconds 60]
                        [--rate 1000] [--search 2000,5000,10000 --search-seconds 15]

With --search it runs the listed per-tracker rates after the first, shorter,
and stops at the first one with a loss. Not a test: figures only.
"""

import argparse
import json
import os
import pwd
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

import numpy as np
import paho.mqtt.client as paho

HEADER = 32
RECORD = np.dtype([
    ("wall_ns", "<i8"), ("mono_ns", "<i8"), ("heartbeat", "<i4"), ("mode", "<i4"),
    ("elevation", "<f8"), ("azimuth", "<f8"), ("distance", "<f8"), ("status", "<i4"),
    ("reserved", "<u4"),
])
assert RECORD.itemsize == 56
TICKS = os.sysconf("SC_CLK_TCK")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def wait_until(predicate, timeout, what):
    until = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() >= until:
            sys.exit("mqtt_fleet: timed out waiting for " + what)
        time.sleep(0.01)


class Tally:
    """Per server: record numbers and heartbeats seen, delays."""

    def __init__(self):
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        with self.lock:
            self.per = {}  # serial -> dict
            self.delays = []
            self.records = 0
            self.final = {}  # serial -> records the server's front made, at its stop

    def status(self, payload):
        j = json.loads(payload)
        if j.get("online") is False and "mqtt" in j:
            with self.lock:
                self.final[j["serial_number"]] = j["mqtt"]["records_made"]

    def batch(self, payload, now_ns):
        if payload[0:2] != b"QR" or payload[2] != 1:
            return
        n = int.from_bytes(payload[6:8], "little")
        seq = int.from_bytes(payload[8:12], "little")
        dropped = int.from_bytes(payload[12:16], "little")
        first = int.from_bytes(payload[16:24], "little")
        serial = int.from_bytes(payload[24:32], "little")
        recs = np.frombuffer(payload, dtype=RECORD, count=n, offset=HEADER)
        with self.lock:
            p = self.per.setdefault(serial, {"seqs": set(), "next": None, "gaps": 0,
                                             "hb": None, "hb_gaps": 0, "dropped": 0,
                                             "records": 0, "dups": 0})
            if seq in p["seqs"]:
                p["dups"] += 1
                return
            p["seqs"].add(seq)
            if p["next"] is not None and first > p["next"]:
                p["gaps"] += first - p["next"]
            p["next"] = first + n
            hb = recs["heartbeat"].astype(np.int64)
            if p["hb"] is not None and n:
                p["hb_gaps"] += max(0, int(hb[0]) - p["hb"] - 1)
            if n > 1:
                d = np.diff(hb)
                p["hb_gaps"] += int(d[d > 1].sum() - (d > 1).sum())
            if n:
                p["hb"] = int(hb[-1])
            p["dropped"] = dropped
            p["records"] += n
            self.records += n
            self.delays.append((now_ns - recs["wall_ns"]) / 1e6)


def run_rate(args, broker_port, rate, seconds, number_base):
    args.tally.reset()
    procs = []
    serials = []
    for i in range(args.servers):
        serial = 290000 + number_base + i
        serials.append(serial)
        cmd = [args.server, "--sim", "--sim-address", "127.0.29.%d" % (number_base + i + 1),
               "--sim-serial", str(serial), "--sim-rate", str(rate), "--listen", "127.0.0.1:0",
               "--mqtt", "127.0.0.1:%d" % broker_port]
        if args.sim_batch:
            cmd += ["--sim-batch", str(args.sim_batch)]
        procs.append(subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                      text=True))
    https = []
    for p in procs:
        http = None
        for line in p.stdout:
            if "listening on http://" in line:
                http = line.split("listening on ", 1)[1].strip()
            if "publishing to the MQTT broker" in line:
                break
        if http is None:
            sys.exit("mqtt_fleet: a server did not start")
        https.append(http)

    def api(http):
        with urllib.request.urlopen(http.rstrip("/") + "/api/status", timeout=5) as r:
            return json.load(r)

    tally = args.tally
    # Warm up until every server's records arrive, then measure a window.
    wait_until(lambda: len(tally.per) >= args.servers and
               all(v["records"] > 0 for v in tally.per.values()), 30, "every server's records")
    tally.reset()
    hb0 = [api(h)["stream"]["heartbeats_missing"] for h in https]
    cpu0 = [cpu_seconds(p.pid) for p in procs]
    bcpu0 = cpu_seconds(args.broker_pid)
    scpu0 = cpu_seconds(os.getpid())
    t0 = time.monotonic()
    time.sleep(seconds)  # the measured window (a benchmark, not a test)
    elapsed = time.monotonic() - t0
    cpu1 = [cpu_seconds(p.pid) for p in procs]
    bcpu1 = cpu_seconds(args.broker_pid)
    scpu1 = cpu_seconds(os.getpid())
    hb1 = [api(h)["stream"]["heartbeats_missing"] for h in https]
    statuses = [api(h) for h in https]
    # A clean stop sends what is left, then the offline status with the
    # number of records made: every record up to it has arrived by then.
    for p in procs:
        p.send_signal(signal.SIGTERM)
    for p in procs:
        p.wait(timeout=20)
    wait_until(lambda: all(s in tally.final for s in serials), 20, "every server's last status")

    with tally.lock:
        per = dict(tally.per)
        delays = np.concatenate(tally.delays) if tally.delays else np.array([0.0])
        got = tally.records
    gaps = sum(v["gaps"] for v in per.values())
    tail = sum(max(0, tally.final[s] - per[s]["next"]) for s in serials if s in per)
    dups = sum(v["dups"] for v in per.values())
    hb_gaps = sum(v["hb_gaps"] for v in per.values())
    dropped = sum(s.get("clients", {}).get("full_rate_dropped", 0) for s in statuses)
    link_missing = sum(b - a for a, b in zip(hb0, hb1))
    servers_cpu = [(b - a) / elapsed * 100 for a, b in zip(cpu0, cpu1)]
    return {
        "rate_hz": rate,
        "servers": args.servers,
        "seconds": round(elapsed, 1),
        "records_received": got,
        "records_lost_mqtt": gaps + tail,
        "record_number_gaps": gaps,
        "records_missing_at_the_end": tail,
        "duplicate_batches": dups,
        "heartbeat_gaps_seen": hb_gaps,
        "link_heartbeats_missing": link_missing,
        "fanout_dropped": dropped,
        "delay_ms_median": round(float(np.median(delays)), 2),
        "delay_ms_p99": round(float(np.percentile(delays, 99)), 2),
        "delay_ms_max": round(float(delays.max()), 2),
        "cpu_percent_per_server_mean": round(sum(servers_cpu) / len(servers_cpu), 1),
        "cpu_percent_per_server_max": round(max(servers_cpu), 1),
        "cpu_percent_broker": round((bcpu1 - bcpu0) / elapsed * 100, 1),
        "cpu_percent_subscriber": round((scpu1 - scpu0) / elapsed * 100, 1),
    }


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.path.join(here, "..", "..", "build", "release"))
    ap.add_argument("--servers", type=int, default=8)
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--rate", type=float, default=1000)
    ap.add_argument("--search", default="", help="per-tracker rates to try after, comma-separated")
    ap.add_argument("--search-seconds", type=float, default=15)
    ap.add_argument("--sim-batch", type=int, default=0, help="records per simulator datagram")
    args = ap.parse_args()
    args.server = os.path.join(args.build, "apps", "server", "tracker-server")

    tmp = tempfile.mkdtemp(prefix="mqtt-fleet-")
    port = free_port()
    conf = os.path.join(tmp, "mosquitto.conf")
    with open(conf, "w") as f:
        f.write("listener %d 127.0.0.1\nallow_anonymous true\nmax_queued_messages 0\n"
                "max_inflight_messages 0\nuser %s\n" % (port, pwd.getpwuid(os.getuid()).pw_name))
    broker = subprocess.Popen(["/usr/sbin/mosquitto", "-c", conf], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    args.broker_pid = broker.pid

    def accepting():
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return True
        except OSError:
            return False

    wait_until(accepting, 10, "the broker")
    args.tally = Tally()
    c = paho.Client(client_id="fleet-subscriber", protocol=paho.MQTTv5)
    c.message_callback_add("quorin/+/records",
                           lambda cl, u, m: args.tally.batch(m.payload, time.time_ns()))
    c.message_callback_add("quorin/+/status", lambda cl, u, m: args.tally.status(m.payload))
    c.connect("127.0.0.1", port, keepalive=30)
    c.subscribe([("quorin/+/records", 1), ("quorin/+/status", 1)])
    c.loop_start()
    try:
        results = [run_rate(args, port, args.rate, args.seconds, 0)]
        print(json.dumps(results[-1]), flush=True)
        for i, r in enumerate(x for x in args.search.split(",") if x):
            res = run_rate(args, port, float(r), args.search_seconds, 10 * (i + 1))
            print(json.dumps(res), flush=True)
            results.append(res)
            if res["records_lost_mqtt"] or res["link_heartbeats_missing"]:
                break
    finally:
        c.loop_stop()
        c.disconnect()
        broker.terminate()
        broker.wait(timeout=10)


if __name__ == "__main__":
    main()
