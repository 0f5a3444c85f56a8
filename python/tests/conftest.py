"""Shared pieces of the Python tests: a simulator and a session on one
loopback address (each test names its own, 127.0.13.N), the polling wait
with a deadline, and captures made from the golden ones."""

import contextlib
import os
import struct
import time

import quorin


@contextlib.contextmanager
def link(address, bind=True, **simulator):
    """A simulator on `address` and a session opened on it (bound unless
    bind=False); both closed afterwards."""
    with quorin.Simulator(address, **simulator) as sim:
        with quorin.Tracker(address) as tracker:
            if bind:
                tracker.bind()
            yield sim, tracker


def eventually(predicate, timeout=2.0):
    """Polls `predicate` every millisecond until it is true or `timeout`
    seconds have passed; returns its last value."""
    until = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= until:
            return value
        time.sleep(0.001)


GOLDEN = os.path.join(os.path.dirname(__file__), "..", "..", "tests", "data")


def pcap_records(data):
    """(offset, length) of every record of a classic pcap file's bytes, the
    16-byte record header included."""
    offsets = []
    at = 24
    while at < len(data):
        (captured,) = struct.unpack_from("<I", data, at + 8)
        offsets.append((at, 16 + captured))
        at += 16 + captured
    return offsets


def long_capture(path, repeats):
    """Writes a capture of the library's at `path`: the golden stream capture
    (udp_stream.pcap, a session streaming 17 essential-data messages) with
    its stream messages repeated `repeats` times. Replayed, it yields
    17 * repeats records. Returns that count."""
    with open(os.path.join(GOLDEN, "udp_stream.pcap"), "rb") as f:
        data = f.read()
    records = [data[a : a + n] for a, n in pcap_records(data)]
    # The handshake (7 units), the 17 stream messages, the stop and close.
    head, stream, tail = records[:7], records[7:24], records[24:]
    with open(path, "wb") as f:
        f.write(data[:24])
        f.write(b"".join(head))
        block = b"".join(stream)
        for _ in range(repeats):
            f.write(block)
        f.write(b"".join(tail))
    return len(stream) * repeats
