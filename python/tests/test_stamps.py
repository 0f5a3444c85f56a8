"""Arrival stamps from Python: stream(), batches() and astream() with
stamps=True give (records, stamps) pairs of equal length, the stamps of
quorin.STAMP_DTYPE on both clocks around the collection; read_capture()
gives the capture's packet times; the plot draws against them."""

import asyncio
import os
import struct
import time

import numpy as np

import quorin
from conftest import GOLDEN, link
from quorin import plot


def _clocks():
    return time.time_ns(), time.monotonic_ns()


def _check_pair(records, stamps, before, after):
    assert records.dtype == quorin.ESSENTIAL_DTYPE
    assert stamps.dtype == quorin.STAMP_DTYPE
    assert len(records) == len(stamps) > 0
    # Every record arrived during the collection, on both clocks, and the
    # monotonic stamps never go back.
    assert (stamps["wall_ns"] >= before[0]).all() and (stamps["wall_ns"] <= after[0]).all()
    assert (stamps["monotonic_ns"] >= before[1]).all()
    assert (stamps["monotonic_ns"] <= after[1]).all()
    assert (np.diff(stamps["monotonic_ns"]) >= 0).all()


def test_the_stamp_dtype_is_two_little_endian_64_bit_integers():
    assert quorin.STAMP_DTYPE == np.dtype([("wall_ns", "<i8"), ("monotonic_ns", "<i8")])
    assert quorin.STAMP_DTYPE.itemsize == 16


def test_stream_batches_and_astream_give_records_with_their_stamps():
    with link("127.0.13.140", rate_hz=1000.0) as (sim, t):
        assert t.detect_accessory() == 1
        before = _clocks()
        records, stamps = t.stream(seconds=0.3, stamps=True)
        after = _clocks()
        _check_pair(records, stamps, before, after)
        # At 1 kHz from one sender the records arrive about a millisecond
        # apart: the stamps span about the collection's records.
        span = (stamps["monotonic_ns"][-1] - stamps["monotonic_ns"][0]) / 1e9
        assert 0.5 * len(records) / 1000.0 < span < 2.0 * len(records) / 1000.0
        # Without stamps: the array alone, as before.
        plain = t.stream(max_records=5)
        assert isinstance(plain, np.ndarray) and len(plain) == 5

        before = _clocks()
        it = t.batches(seconds=0.3, stamps=True)
        pairs = list(it)
        after = _clocks()
        assert pairs
        for r, s in pairs:
            assert len(r) == len(s)
        _check_pair(np.concatenate([r for r, _ in pairs]), np.concatenate([s for _, s in pairs]),
                    before, after)

        async def collect():
            got = []
            async for r, s in t.astream(seconds=0.3, stamps=True):
                assert len(r) == len(s)
                got.append((r, s))
            return got

        before = _clocks()
        got = asyncio.run(collect())
        after = _clocks()
        _check_pair(np.concatenate([r for r, _ in got]), np.concatenate([s for _, s in got]),
                    before, after)


def _packet_times(path):
    """The pcap record times (ns) of the controller's essential-data
    datagrams (class 0x9A, sub-code 54) of a nanosecond pcap file, decoded
    here from the file's own bytes."""
    with open(path, "rb") as f:
        data = f.read()
    (magic,) = struct.unpack_from("<I", data, 0)
    assert magic == 0xA1B23C4D, "a nanosecond capture"
    (linktype,) = struct.unpack_from("<I", data, 20)
    out, at = [], 24
    while at < len(data):
        sec, nsec, captured, _ = struct.unpack_from("<IIII", data, at)
        packet = data[at + 16 : at + 16 + captured]
        at += 16 + captured
        ip = packet[4:] if linktype == 0 else packet  # DLT_NULL's 4-byte family
        udp = ip[(ip[0] & 15) * 4 :]
        (src_port,) = struct.unpack_from(">H", udp, 0)
        payload = udp[8:]
        if src_port == 40975 and payload[4] == 0x9A and payload[6] == 54:
            out.append(sec * 1_000_000_000 + nsec)
    return out


def test_read_capture_gives_the_captures_packet_times():
    path = os.path.join(GOLDEN, "udp_stream.pcap")
    c = quorin.read_capture(path)
    records, stamps = c["records"], c["stamps"]
    assert stamps.dtype == quorin.STAMP_DTYPE and len(stamps) == len(records) == 17
    expected = _packet_times(path)
    # As tcpdump -tt --time-stamp-precision=nano prints them.
    assert expected[:2] == [1798198727314007503, 1798198727314977909]
    assert expected[-1] == 1798198727329999638
    assert stamps["wall_ns"].tolist() == expected
    assert (stamps["monotonic_ns"] == stamps["wall_ns"]).all()


def test_the_plot_draws_against_the_stamps_when_it_has_them(tmp_path):
    c = quorin.read_capture(os.path.join(GOLDEN, "udp_stream.pcap"))
    with_stamps = plot.Series.from_records(c["records"], c["checksum_marks"], c["stamps"])
    t, label = plot._time_axis(with_stamps, 1000.0)
    ns = c["stamps"]["monotonic_ns"]
    assert np.allclose(t, (ns - ns[0]) / 1e9) and t[0] == 0.0
    assert "arrived" in label
    # The same records without stamps: heartbeats at the rate.
    t, label = plot._time_axis(plot.Series.from_records(c["records"]), 500.0)
    assert np.allclose(t, (c["records"]["HeartBeat"] - 1) / 500.0) and "500 Hz" in label
    out = tmp_path / "stamped.png"
    fig = plot.plot_records(c["records"], c["checksum_marks"], output=str(out), stamps=c["stamps"])
    assert out.stat().st_size > 10_000
    assert fig.axes[1].get_xlabel() == "time (s since the first record arrived)"
