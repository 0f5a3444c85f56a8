"""Support of the tracker-server tests (imported by them; the fixtures too): the server (and, where a test must
see what reached the tracker, a separate tracker-sim whose log lists every
message it received), each on its own loopback address and a free port the
system picks. Nothing here sleeps for a while: every wait polls a condition
with a deadline."""

import itertools
import os
import pathlib
import re
import select
import subprocess
import threading
import time

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("QUORIN_BUILD_DIR", ROOT / "build" / "release"))
SERVER = BUILD / "apps" / "server" / "tracker-server"
SIM = BUILD / "apps" / "tracker-sim"

# Loopback addresses of these tests: 127.0.27.x (nobody else's).
_addresses = (f"127.0.27.{n}" for n in itertools.count(100))


def next_address():
    return next(_addresses)


def wait_for(pred, timeout=10.0, what="the condition"):
    """Polls pred() until it is true (returns its value) or fails at the deadline."""
    deadline = time.monotonic() + timeout
    while True:
        value = pred()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"{what} did not hold within {timeout} s")
        time.sleep(0.02)


class LineReader:
    """Keeps the lines a child writes (a thread reads the pipe)."""

    def __init__(self, stream, keep=lambda line: True):
        self.lines = []
        self._keep = keep
        self._cv = threading.Condition()
        self._thread = threading.Thread(target=self._run, args=(stream,), daemon=True)
        self._thread.start()

    def _run(self, stream):
        for raw in stream:
            line = raw.decode(errors="replace").rstrip("\n")
            if self._keep(line):
                with self._cv:
                    self.lines.append(line)
                    self._cv.notify_all()

    def wait_closed(self, timeout=10.0):
        self._thread.join(timeout)

    def wait_line(self, pattern, timeout=10.0):
        rx = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self._cv:
            while True:
                for line in self.lines:
                    m = rx.search(line)
                    if m:
                        return m
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"no line /{pattern}/ within {timeout} s: {self.lines[-5:]}")
                self._cv.wait(left)

    def count(self, pattern):
        rx = re.compile(pattern)
        with self._cv:
            return sum(1 for line in self.lines if rx.search(line))


class Server:
    def __init__(self, proc, out, err, url, token=None):
        self.proc, self.out, self.err, self.url, self.token = proc, out, err, url, token

    @property
    def ws_url(self):
        return self.url.replace("https://", "wss://").replace("http://", "ws://")

    def auth(self):
        return {"Authorization": f"Bearer {self.token}"} if self.token else {}

    def stop(self):
        """Stops it as a user does (SIGTERM) and checks that it closed
        cleanly: exit status 0 and no sanitizer report."""
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
                raise AssertionError("tracker-server did not stop within 15 s of SIGTERM")
        self.err.wait_closed()
        reports = [line for line in self.err.lines if "Sanitizer" in line or "runtime error" in line]
        assert not reports, "\n".join(self.err.lines[-40:])
        assert self.proc.returncode == 0, (self.proc.returncode, self.err.lines[-10:])


def start_server(*args, env=None, token=None, expect_fail=False, timeout=15.0):
    """Starts tracker-server with `args` (plus --listen 127.0.0.1:0 unless
    given) and waits for its "listening on" line."""
    if not SERVER.exists():
        pytest.fail(f"{SERVER} is not built (cmake --build --preset release)")
    argv = [str(SERVER), *args]
    if "--listen" not in args:
        argv += ["--listen", "127.0.0.1:0"]
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env={**os.environ, **(env or {})})
    out = LineReader(proc.stdout)
    err = LineReader(proc.stderr)
    if expect_fail:
        proc.wait(timeout=timeout)
        return proc, err
    try:
        m = out.wait_line(r"listening on (https?://\S+?)/?$", timeout=timeout)
    except AssertionError:
        proc.kill()
        proc.wait()
        raise AssertionError(f"tracker-server did not start: {err.lines[-10:]}")
    url = m.group(1).replace("0.0.0.0", "127.0.0.1")
    return Server(proc, out, err, url, token)


@pytest.fixture
def server_factory():
    started = []

    def make(*args, **kw):
        s = start_server(*args, **kw)
        if isinstance(s, Server):
            started.append(s)
        return s

    yield make
    for s in started:
        s.stop()


@pytest.fixture(scope="module")
def sim_server():
    """One server on the simulator in its own process, shared by a module's
    read-only checks."""
    s = start_server("--sim", "--sim-address", next_address(), "--sim-serial", "7654321")
    yield s
    s.stop()


class SimProcess:
    """tracker-sim on its own address; `heard` keeps the messages it received."""

    def __init__(self):
        if not SIM.exists():
            pytest.fail(f"{SIM} is not built")
        self.address = next_address()
        self.proc = subprocess.Popen([str(SIM), "--address", self.address],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        # Its log: what it sent (tx) is left out, the stream would flood it.
        self.heard = LineReader(self.proc.stdout, keep=lambda line: not line.startswith("tx "))
        self._err = LineReader(self.proc.stderr)
        self.heard.wait_line(r"^tracker-sim: udp ")

    def received(self, cls_sub):
        """How many messages 'CLS/SUB' (hex class, decimal sub-code, as the
        log prints them) it received."""
        return self.heard.count(r"^rx\s+" + re.escape(cls_sub) + r"\s")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=10)


@pytest.fixture
def sim_process():
    s = SimProcess()
    yield s
    s.stop()
