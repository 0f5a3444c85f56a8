"""quorin.Simulator's scenarios (a file or a dict) and the duplicate and
reorder faults, seen from a plain UDP socket with literal frames.
Loopback addresses 127.0.13.12x."""

import os
import socket
import struct
import time

import pytest

import quorin

PING = bytes.fromhex("80808080 9A000BFF 81818181")
ACK = bytes.fromhex("80808080 9A0030FF 81818181")
START_STREAM = bytes.fromhex("80808080 9A0037FF 81818181")
ESSENTIAL = bytes.fromhex("80808080 9A0036FF")
DEMO = os.path.join(os.path.dirname(__file__), "..", "..", "sim", "scenarios", "demo.yaml")


class Peer:
    """The host's end: a socket on the simulator's address, any port."""

    def __init__(self, address):
        self.address = address
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((address, 0))

    def send(self, data):
        self.sock.sendto(data, (self.address, 40975))

    def receive(self, timeout=2.0):
        """The next datagram, or None after `timeout` seconds."""
        self.sock.settimeout(timeout)
        try:
            return self.sock.recvfrom(65536)[0]
        except socket.timeout:
            return None

    def heartbeats(self, count):
        """Heartbeats (first payload word) of the next `count` essential-data
        datagrams."""
        out = []
        while len(out) < count:
            d = self.receive()
            assert d is not None, "the stream stopped"
            if d[:8] == ESSENTIAL:
                out.append(struct.unpack_from("<i", d, 8)[0])
        return out

    def close(self):
        self.sock.close()


def test_faults_duplicate_and_reorder_reach_the_link():
    with quorin.Simulator("127.0.13.120", faults=quorin.Faults(duplicate=1.0)) as sim:
        assert sim.faults.duplicate == 1.0 and sim.faults.reorder == 0.0
        peer = Peer("127.0.13.120")
        peer.send(PING)
        assert peer.receive() == ACK
        assert peer.receive() == ACK, "every answer twice"
        sim.faults = quorin.Faults()
        peer.send(PING)
        assert peer.receive() == ACK
        assert peer.receive(0.2) is None, "once without the fault"
        peer.close()

    for reorder, shuffled in ((0.0, False), (0.5, True)):
        with quorin.Simulator("127.0.13.121", faults=quorin.Faults(reorder=reorder), seed=3):
            peer = Peer("127.0.13.121")
            peer.send(START_STREAM)
            got = peer.heartbeats(320)
            peer.close()
        # Nothing lost either way: a datagram held back leaves right after
        # the next, so the first 300 are all among the 320 received.
        assert sorted(got)[:300] == list(range(min(got), min(got) + 300)), reorder
        assert (sorted(got) != got) == shuffled, (reorder, got[:20])


def restart_scenario(at, seconds):
    return {"version": 1, "steps": [{"at": at, "restart": {"for": seconds}}]}


def test_a_scenario_given_as_a_dict_restarts_the_controller_at_its_time():
    with quorin.Simulator("127.0.13.122", scenario=restart_scenario(0.3, 0.3)) as sim:
        begun = time.monotonic()
        peer = Peer("127.0.13.122")
        peer.send(START_STREAM)
        last = None
        # The stream runs until the restart; then nothing comes.
        until = time.monotonic() + 3.0
        while True:
            d = peer.receive(0.15)
            if d is None:
                break
            assert time.monotonic() < until, "the stream did not stop"
            if d[:8] == ESSENTIAL:
                last = struct.unpack_from("<i", d, 8)[0]
        assert last is not None
        assert 240 <= last <= 360, last
        # Answered again once the restart is over, a new stream counting from 1.
        until = time.monotonic() + 3.0
        while True:
            peer.send(PING)
            if peer.receive(0.05) == ACK:
                break
            assert time.monotonic() < until, "no answer after the restart"
        assert time.monotonic() - begun >= 0.6 - 0.05
        peer.send(START_STREAM)
        assert peer.heartbeats(1) == [1]
        assert sim.stream_counters()["next_heartbeat"] > 1
        peer.close()


def test_a_malformed_scenario_is_refused_before_the_simulator_starts(tmp_path):
    bad = tmp_path / "bad.yaml"
    bad.write_text("version: 1\nsteps:\n  - at: later\n    mode: track\n")
    with pytest.raises(ValueError, match=r"bad\.yaml:3: steps\[0\]\.at: must be a number"):
        quorin.Simulator("127.0.13.123", scenario=str(bad))
    with pytest.raises(ValueError, match=r"steps\[0\]\.restart\.for: missing"):
        quorin.Simulator(
            "127.0.13.123", scenario={"version": 1, "steps": [{"at": 0, "restart": {}}]}
        )
    with pytest.raises(TypeError):
        quorin.Simulator("127.0.13.123", scenario=3)
    # The documented example loads.
    sim = quorin.Simulator("127.0.13.123", scenario=DEMO, start=False)
    assert not sim.running
