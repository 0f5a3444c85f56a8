"""tracker-server as a member of an MQTT fleet, checked with real parts: a
Mosquitto broker of the test's own on a free loopback port, a
`tracker-server --sim --mqtt` beside it, and clients that are not the
server's code (mosquitto_sub, mosquitto_rr and paho-mqtt). The record
batches are decoded here from their documented layout, at literal offsets.

Each test's simulator has its own loopback address (127.0.28.N) and serial
number; nothing waits by sleeping: every wait polls a condition against a
deadline."""

import contextlib
import json
import os
import pwd
import queue
import shutil
import signal
import socket
import struct
import subprocess
import threading
import time
import urllib.request
import uuid

import paho.mqtt.client as paho
import pytest
from paho.mqtt.packettypes import PacketTypes
from paho.mqtt.properties import Properties
from server_support import wait_for

ROOT = os.path.join(os.path.dirname(__file__), "..", "..")
BUILD = os.environ.get("QUORIN_BUILD_DIR", os.path.join(ROOT, "build", "release"))
SERVER = os.path.join(BUILD, "apps", "server", "tracker-server")
MOSQUITTO = "/usr/sbin/mosquitto"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Broker:
    """Mosquitto on 127.0.0.1:port; stop() and start() again on the same port.
    With persist=True it keeps its sessions across a restart (in the test's
    directory), so a subscriber's queued records survive the broker's stop."""

    def __init__(self, directory, persist=False, users=None):
        self.port = free_port()
        self.dir = directory
        self.conf = os.path.join(directory, "mosquitto.conf")
        lines = [
            "listener %d 127.0.0.1" % self.port,
            "allow_anonymous true",
            "max_queued_messages 0",
            "max_inflight_messages 0",
            # Started by root, the broker would become the user "mosquitto",
            # who cannot write the test's directory.
            "user " + pwd.getpwuid(os.getuid()).pw_name,
        ]
        if persist:
            lines += ["persistence true", "persistence_location %s/" % directory]
        if users:
            # A broker that asks every client for a user name and password.
            lines[1] = "allow_anonymous false"
            passwords = os.path.join(directory, "passwords")
            for i, (user, password) in enumerate(users.items()):
                subprocess.run(["mosquitto_passwd", "-b"] + (["-c"] if i == 0 else []) +
                               [passwords, user, password], check=True, capture_output=True)
            lines.append("password_file " + passwords)
        with open(self.conf, "w") as f:
            f.write("\n".join(lines) + "\n")
        self.proc = None
        self.start()

    def start(self):
        log = open(os.path.join(self.dir, "mosquitto.log"), "ab")
        self.proc = subprocess.Popen([MOSQUITTO, "-c", self.conf], stdout=log, stderr=log)
        log.close()

        def accepting():
            assert self.proc.poll() is None, "mosquitto exited"
            with contextlib.suppress(OSError), socket.create_connection(
                ("127.0.0.1", self.port), timeout=0.2
            ):
                return True
            return False

        wait_for(accepting, 10, "the broker to listen")

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=10)
        self.proc = None


class Server:
    """tracker-server --sim --mqtt on the broker; its HTTP API on a free
    loopback port (read from its first lines)."""

    def __init__(self, broker, number, extra=()):
        self.serial = 280000 + number
        self.prefix = "quorin/%d/" % self.serial
        args = [
            SERVER,
            "--sim",
            "--sim-address",
            "127.0.28.%d" % number,
            "--sim-serial",
            str(self.serial),
            "--listen",
            "127.0.0.1:0",
            "--mqtt",
            "127.0.0.1:%d" % broker.port,
            *extra,
        ]
        self.proc = subprocess.Popen(
            args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True
        )
        self.lines = queue.Queue()
        self.errors = []
        threading.Thread(target=self._read, daemon=True).start()
        threading.Thread(target=lambda: self.errors.extend(self.proc.stderr),
                         daemon=True).start()
        self.http = None
        published = False
        until = time.monotonic() + 20
        while self.http is None or not published:
            try:
                line = self.lines.get(timeout=max(0.01, until - time.monotonic()))
            except queue.Empty:
                line = None
            if line is None:
                self.proc.kill()
                self.proc.wait(timeout=10)
                pytest.fail("tracker-server did not start: " + "".join(self.errors))
            if "listening on http://" in line:
                self.http = line.split("listening on ", 1)[1].strip()
            published = published or "publishing to the MQTT broker" in line

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line)
        self.lines.put(None)

    def api(self, path):
        with urllib.request.urlopen(self.http.rstrip("/") + path, timeout=5) as r:
            return json.load(r)

    def stop(self, sig=signal.SIGTERM):
        """Stops the server; after SIGTERM it must have exited cleanly (a
        sanitizer's finding makes the exit status non-zero)."""
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            self.proc.wait(timeout=15)
            if sig == signal.SIGTERM and self.proc.returncode != 0:
                pytest.fail("tracker-server exited with %d: %s"
                            % (self.proc.returncode, "".join(self.errors)[-4000:]))


@pytest.fixture
def broker(tmp_path):
    b = Broker(str(tmp_path))
    yield b
    b.stop()


@contextlib.contextmanager
def running(broker, number, extra=()):
    s = Server(broker, number, extra)
    try:
        yield s
    finally:
        s.stop()


def mqtt_client(broker, client_id=None, clean=True, expiry=0, login=None):
    """A connected paho MQTT 5 client with its network loop running."""
    c = paho.Client(client_id=client_id or "test-" + uuid.uuid4().hex[:12],
                    protocol=paho.MQTTv5)
    if login:
        c.username_pw_set(*login)
    connected = threading.Event()
    c.on_connect = lambda *a: connected.set()
    c.reconnect_delay_set(min_delay=1, max_delay=1)
    props = Properties(PacketTypes.CONNECT)
    if expiry:
        props.SessionExpiryInterval = expiry
    c.connect("127.0.0.1", broker.port, keepalive=10, clean_start=clean, properties=props)
    c.loop_start()
    assert connected.wait(10), "the test's client did not connect"
    return c


def retained(broker, topic, login=()):
    """The retained message of `topic`, through mosquitto_sub."""
    out = subprocess.run(
        ["mosquitto_sub", "-V", "5", "-h", "127.0.0.1", "-p", str(broker.port), "-t", topic,
         "-C", "1", "-W", "10", "--retained-only"] +
        (["-u", login[0], "-P", login[1]] if login else []),
        capture_output=True, text=True, timeout=15,
    )
    assert out.returncode == 0, out.stderr
    return json.loads(out.stdout)


# ---- the record batches, decoded from the documented layout ---------------------

HEADER = 32
RECORD = 56


def decode_batch(data):
    """(header dict, list of record dicts) of one binary batch."""
    assert data[0:2] == b"QR", data[:4]
    assert data[2] == 1 and data[3] == HEADER
    (record_size,) = struct.unpack_from("<H", data, 4)
    (count,) = struct.unpack_from("<H", data, 6)
    assert record_size == RECORD
    assert len(data) == HEADER + count * RECORD
    header = {
        "sequence": struct.unpack_from("<I", data, 8)[0],
        "dropped": struct.unpack_from("<I", data, 12)[0],
        "first": struct.unpack_from("<Q", data, 16)[0],
        "serial": struct.unpack_from("<Q", data, 24)[0],
    }
    records = []
    for i in range(count):
        at = HEADER + i * RECORD
        records.append({
            "wall_ns": struct.unpack_from("<q", data, at + 0)[0],
            "mono_ns": struct.unpack_from("<q", data, at + 8)[0],
            "heartbeat": struct.unpack_from("<i", data, at + 16)[0],
            "mode": struct.unpack_from("<i", data, at + 20)[0],
            "elevation": struct.unpack_from("<d", data, at + 24)[0],
            "azimuth": struct.unpack_from("<d", data, at + 32)[0],
            "distance": struct.unpack_from("<d", data, at + 40)[0],
            "status": struct.unpack_from("<i", data, at + 48)[0],
        })
    return header, records


class Records:
    """Collects the server's batches: duplicates (a QoS 1 redelivery) are
    dropped by sequence; the rest kept in arrival order."""

    def __init__(self, client, prefix):
        self.lock = threading.Lock()
        self.batches = []
        self.json = {}
        self.seen = set()
        self.duplicates = 0
        client.message_callback_add(prefix + "records", self._binary)
        client.message_callback_add(prefix + "records/json", self._json)
        client.subscribe(prefix + "records/#", qos=1)

    def _binary(self, client, userdata, msg):
        header, records = decode_batch(msg.payload)
        with self.lock:
            if header["sequence"] in self.seen:
                self.duplicates += 1
                return
            self.seen.add(header["sequence"])
            self.batches.append((header, records))

    def _json(self, client, userdata, msg):
        j = json.loads(msg.payload)
        with self.lock:
            self.json[j["sequence"]] = j

    def count(self):
        with self.lock:
            return sum(len(r) for _, r in self.batches)

    def snapshot(self):
        with self.lock:
            return list(self.batches)


def check_unbroken(batches, serial):
    """Every batch follows the one before: sequence +1, first record
    contiguous, heartbeats +1 record to record, arrival stamps in order, and
    nothing dropped. Returns the number of records."""
    assert batches, "no batch arrived"
    total = 0
    prev_h = prev_r = None
    for header, records in batches:
        assert header["serial"] == serial
        assert header["dropped"] == 0
        assert records, "an empty batch"
        if prev_h is not None:
            assert header["sequence"] == prev_h["sequence"] + 1, (prev_h, header)
            assert header["first"] == prev_h["first"] + prev_n, (prev_h, header)
        for r in records:
            if prev_r is not None:
                assert r["heartbeat"] == prev_r["heartbeat"] + 1, (prev_r, r)
                assert r["mono_ns"] >= prev_r["mono_ns"]
            prev_r = r
        prev_h, prev_n = header, len(records)
        total += len(records)
    return total


# ---- the tests --------------------------------------------------------------------


def test_status_health_and_every_record_of_the_stream(broker):
    with running(broker, 1, ["--mqtt-batch", "50", "--mqtt-batch-ms", "20", "--mqtt-json"]) as s:
        # The retained status, as any client that comes later sees it.
        st = wait_for(lambda: (lambda j: j if j.get("online") else None)(
            retained(broker, s.prefix + "status")), 10, "the retained status")
        assert st["serial_number"] == s.serial
        assert st["identity"]["serial_number"] == s.serial
        assert st["stream"]["on"] is True
        assert st["mqtt"]["connected"] is True

        c = mqtt_client(broker)
        try:
            health = queue.Queue()
            c.message_callback_add(s.prefix + "health", lambda *a: health.put(json.loads(a[2].payload)))
            c.subscribe(s.prefix + "health", qos=1)
            rec = Records(c, s.prefix)
            h = health.get(timeout=5)
            assert h["ok"] is True and h["link"] == "open" and h["streaming"] is True

            # Two seconds of a 1 kHz stream, every record in order.
            wait_for(lambda: rec.count() >= 2000, 20, "2000 records")
            batches = rec.snapshot()
            n = check_unbroken(batches, s.serial)
            assert n >= 2000
            assert max(len(r) for _, r in batches) <= 50
            # The arrival stamps are the server's clocks: wall near now.
            last = batches[-1][1][-1]
            assert abs(last["wall_ns"] / 1e9 - time.time()) < 30
            assert last["distance"] > 0

            # The JSON form carries the same batches.
            seq = batches[-1][0]["sequence"]
            j = wait_for(lambda: rec.json.get(seq), 5, "the JSON form of a batch")
            assert j["first_record"] == batches[-1][0]["first"]
            assert [r["heartbeat"] for r in j["records"]] == [
                r["heartbeat"] for r in batches[-1][1]]
            assert [r["mono_ns"] for r in j["records"]] == [
                r["mono_ns"] for r in batches[-1][1]]

            # The status is published again at least every second.
            stamps = queue.Queue()
            c.message_callback_add(s.prefix + "status",
                                   lambda *a: stamps.put(time.monotonic()))
            c.subscribe(s.prefix + "status", qos=1)
            first = stamps.get(timeout=5)  # the retained one, or a fresh one
            for _ in range(2):
                t = stamps.get(timeout=2.5)
            assert t - first < 4.0
        finally:
            c.loop_stop()
            c.disconnect()


class Requester:
    """MQTT 5 requests with a response topic and correlation data of their
    own; answers matched by correlation data."""

    def __init__(self, broker, prefix):
        self.c = mqtt_client(broker)
        self.prefix = prefix
        self.reply = "test/replies/" + uuid.uuid4().hex
        self.answers = {}
        self.cv = threading.Condition()
        self.c.message_callback_add(self.reply, self._answer)
        sub = threading.Event()
        self.c.on_subscribe = lambda *a: sub.set()
        self.c.subscribe(self.reply, qos=1)
        assert sub.wait(5)

    def _answer(self, client, userdata, msg):
        cd = getattr(msg.properties, "CorrelationData", None)
        with self.cv:
            self.answers[cd] = json.loads(msg.payload)
            self.cv.notify_all()

    def send(self, name, payload=b"", lease=None, response=True):
        props = Properties(PacketTypes.PUBLISH)
        cd = uuid.uuid4().bytes
        if response:
            props.ResponseTopic = self.reply
            props.CorrelationData = cd
        if lease is not None:
            props.UserProperty = ("lease", lease)
        if isinstance(payload, str):
            payload = payload.encode()
        self.c.publish(self.prefix + "cmd/" + name, payload, qos=1, properties=props)
        return cd

    def ask(self, name, payload=b"", lease=None, timeout=5):
        cd = self.send(name, payload, lease)
        with self.cv:
            assert self.cv.wait_for(lambda: cd in self.answers, timeout), "no answer to " + name
            return self.answers.pop(cd)

    def close(self):
        self.c.loop_stop()
        self.c.disconnect()


def test_commands_with_response_topic_and_correlation_data_under_the_lease(broker):
    with running(broker, 2) as s:
        r = Requester(broker, s.prefix)
        try:
            mode = lambda: s.api("/api/status")["mode"]["name"]  # noqa: E731
            before = mode()
            assert before == "idle"

            # Refused, and nothing sent to the tracker: the mode stays.
            cases = [
                # (command, payload, lease, status, words in the reason)
                ("mode", '{"mode":"servo"}', None, 409, "take the lease"),
                ("mode", '{"mode":"servo"}', "0" * 32, 409, "does not hold"),
                ("mode", '{"mode":"servo"', None, 400, "not JSON"),
                ("mode", '{"mode":"sideways"}', None, 422, "must be one of"),
                ("mode", '{"mode":"servo","x":1}', None, 400, "x"),
                ("move-to", '{"elevation":1000,"azimuth":0}', None, 422, "elevation"),
                ("no-such-command", "{}", None, 404, "no-such-command"),
                ("mode", "x" * (16 * 1024 + 1), None, 413, "larger"),
            ]
            for name, payload, lease, status, words in cases:
                a = r.ask(name, payload, lease)
                assert a["status"] == status, (name, payload, a)
                assert a["ok"] is False
                assert words in a["body"]["error"], (name, a)
            assert mode() == before

            # The lease: taken once, refused to a second taker, then the
            # command with it runs on the tracker.
            taken = r.ask("lease-take")
            assert taken["status"] == 200
            token = taken["body"]["lease"]
            assert len(token) == 32
            assert r.ask("lease-take")["status"] == 409
            # Still refused without it while another holds it.
            assert r.ask("mode", '{"mode":"servo"}')["status"] == 409
            a = r.ask("mode", '{"mode":"servo"}', token)
            assert a["status"] == 200 and a["ok"] is True, a
            wait_for(lambda: mode() == "servo", 5, "the mode to become servo")
            # Reads need no lease.
            p = r.ask("position")
            assert p["status"] == 200 and "azimuth" in p["body"]

            # An independent client: mosquitto_rr sends with its own
            # response topic and correlation data and prints the answer.
            out = subprocess.run(
                ["mosquitto_rr", "-h", "127.0.0.1", "-p", str(broker.port),
                 "-t", s.prefix + "cmd/laser", "-e", "test/rr/" + uuid.uuid4().hex,
                 "-m", '{"on":true}', "-D", "publish", "user-property", "lease", token,
                 "-D", "publish", "correlation-data", "abc", "-W", "10"],
                capture_output=True, text=True, timeout=15,
            )
            assert out.returncode == 0, out.stderr
            a = json.loads(out.stdout)
            assert a["command"] == "laser" and a["status"] == 200, a

            # A request without a response topic is not run.
            r.send("mode", '{"mode":"idle"}', token, response=False)
            released = r.ask("lease-release", lease=token)
            assert released["status"] == 200
            st = wait_for(lambda: (lambda j: j if j["mqtt"]["commands_unanswerable"] >= 1
                                   else None)(retained(broker, s.prefix + "status")),
                          5, "the unanswerable request counted")
            assert st["lease"]["held"] is False
            assert mode() == "servo"
            # Released: the token no longer commands.
            assert r.ask("mode", '{"mode":"idle"}', token)["status"] == 409
        finally:
            r.close()


@pytest.mark.parametrize("sig,reason", [
    (signal.SIGKILL, "connection to the broker was lost"),
    (signal.SIGTERM, "the server stopped"),
])
def test_the_status_says_offline_when_the_server_goes(broker, sig, reason):
    number = 3 if sig == signal.SIGKILL else 4
    s = Server(broker, number)
    try:
        wait_for(lambda: retained(broker, s.prefix + "status").get("online"), 10, "online")
        c = mqtt_client(broker)
        offline = queue.Queue()

        def on_status(client, userdata, msg):
            j = json.loads(msg.payload)
            if j.get("online") is False:
                offline.put(j)

        c.message_callback_add(s.prefix + "status", on_status)
        c.subscribe(s.prefix + "status", qos=1)
        rec = Records(c, s.prefix)
        wait_for(lambda: rec.count() >= 200, 10, "records")
        s.stop(sig)
        j = offline.get(timeout=10)
        assert j["serial_number"] == s.serial and reason in j["reason"]
        if sig == signal.SIGTERM:
            # A clean stop sends every record it took before the offline
            # status, which says how many that was.
            batches = rec.snapshot()
            check_unbroken(batches, s.serial)
            last = batches[-1]
            assert last[0]["first"] + len(last[1]) == j["mqtt"]["records_made"]
        c.loop_stop()
        c.disconnect()
        # Retained: a client that comes later sees it too.
        assert retained(broker, s.prefix + "status")["online"] is False
    finally:
        s.stop(signal.SIGKILL)


def test_records_buffered_while_the_broker_is_away_arrive_after(tmp_path):
    # The broker keeps the subscriber's session across its restart, so what
    # the server sends after the restart waits for the subscriber however
    # the two reconnect.
    broker = Broker(str(tmp_path), persist=True)
    try:
        with running(broker, 5) as s:
            cid = "test-outage-" + uuid.uuid4().hex[:8]
            c = mqtt_client(broker, client_id=cid, clean=False, expiry=600)
            try:
                rec = Records(c, s.prefix)
                wait_for(lambda: rec.count() >= 500, 20, "records before the outage")
                before = s.api("/api/status")["stream"]["records"]
                broker.stop()
                # The server keeps taking records meanwhile: a second's worth.
                wait_for(lambda: s.api("/api/status")["stream"]["records"] >= before + 1000,
                         20, "records made while the broker is away")
                missed = s.api("/api/status")["stream"]["records"]
                broker.start()
                # Everything made during the outage and after it arrives.
                wait_for(lambda: rec.count() >= (missed - before) + 2000, 30,
                         "the buffered records")
                n = check_unbroken(rec.snapshot(), s.serial)
                assert n >= 2500
                st = wait_for(lambda: (lambda j: j if j.get("online") else None)(
                    retained(broker, s.prefix + "status")), 10, "the status again")
                assert st["mqtt"]["records_dropped"] == 0
                assert st["mqtt"]["disconnects"] >= 1
            finally:
                c.loop_stop()
                c.disconnect()
    finally:
        broker.stop()


def test_buffer_bound_drops_the_oldest_and_counts_them(tmp_path):
    broker = Broker(str(tmp_path))
    try:
        with running(broker, 6, ["--mqtt-buffer", "300", "--mqtt-batch", "100",
                                 "--mqtt-inflight", "2"]) as s:
            wait_for(lambda: retained(broker, s.prefix + "status").get("online"), 10, "online")
            before = s.api("/api/status")["stream"]["records"]
            broker.stop()
            wait_for(lambda: s.api("/api/status")["stream"]["records"] >= before + 1500,
                     20, "records made while the broker is away")
            broker.start()
            c = mqtt_client(broker)
            try:
                rec = Records(c, s.prefix)
                # After the outage the batches tell of the drop.
                batches = wait_for(lambda: [b for b in rec.snapshot() if b[0]["dropped"] > 0],
                                   20, "a batch after the drop")
                st = wait_for(lambda: (lambda j: j if j["mqtt"]["records_dropped"] > 0
                                       else None)(retained(broker, s.prefix + "status")),
                              10, "the drop in the status")
                assert st["mqtt"]["records_dropped"] >= 1000
                assert batches[0][0]["dropped"] <= st["mqtt"]["records_dropped"]
            finally:
                c.loop_stop()
                c.disconnect()
    finally:
        broker.stop()


@pytest.mark.parametrize("args,words", [
    (["--mqtt", "127.0.0.1:99999"], "port is not a number"),
    (["--mqtt", "[::1"], "unclosed"),
    (["--mqtt", "127.0.0.1", "--mqtt-password-file", "{open}", "--mqtt-user", "u"],
     "may be read by others"),
    (["--mqtt", "127.0.0.1", "--mqtt-password-file", "{private}"], "needs a user name"),
    (["--mqtt", "127.0.0.1", "--mqtt-password-file", "{missing}", "--mqtt-user", "u"],
     "cannot be read"),
    (["--mqtt", "127.0.0.1", "--mqtt-prefix", "a/#"], "without + or #"),
    (["--mqtt", "127.0.0.1", "--mqtt-batch", "0"], "--mqtt-batch"),
])
def test_mqtt_options_that_cannot_work_are_refused_before_anything_starts(tmp_path, args, words):
    files = {"open": 0o644, "private": 0o600}
    for name, mode in files.items():
        path = tmp_path / name
        path.write_text("secret\n")
        path.chmod(mode)
    args = [a.format(open=tmp_path / "open", private=tmp_path / "private",
                     missing=tmp_path / "missing") for a in args]
    out = subprocess.run([SERVER, "--sim", "--sim-address", "127.0.28.20", "--listen",
                          "127.0.0.1:0", *args], capture_output=True, text=True, timeout=30)
    assert out.returncode == 2, out
    assert words in out.stderr
    # Refused before the session: the simulator was never started.
    assert "controller" not in out.stdout + out.stderr


def test_a_broker_that_asks_for_a_password_gets_it_from_the_file_or_the_environment(tmp_path):
    broker = Broker(str(tmp_path), users={"tracker": "s3cret pass", "viewer": "v"})
    try:
        pw = tmp_path / "pw"
        pw.write_text("s3cret pass\n")
        pw.chmod(0o600)
        ways = [
            (7, ["--mqtt-user", "tracker", "--mqtt-password-file", str(pw)], {}),
            (8, ["--mqtt-user", "tracker"], {"QUORIN_MQTT_PASSWORD": "s3cret pass"}),
        ]
        for number, extra, env in ways:
            saved = dict(os.environ)
            os.environ.update(env)
            try:
                s = Server(broker, number, extra)
            finally:
                os.environ.clear()
                os.environ.update(saved)
            try:
                st = wait_for(lambda: (lambda j: j if j.get("online") else None)(
                    retained(broker, s.prefix + "status", ("viewer", "v"))), 10, "the status")
                assert st["mqtt"]["connected"] is True
                # The password is in no argument of the process.
                with open("/proc/%d/cmdline" % s.proc.pid, "rb") as f:
                    assert b"s3cret" not in f.read()
            finally:
                s.stop()
    finally:
        broker.stop()
