"""Shared pieces of the Python tests: a simulator and a session on one
loopback address (each test names its own, 127.0.13.N), and the polling wait
with a deadline."""

import contextlib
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
