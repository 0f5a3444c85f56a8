"""Streams as arrays: the record layouts, a 1 kHz stream with every record
once and in order and its values as the simulator sent them, the iterator
form, an accessory stream, and collections that sleep while no record
comes."""

import numpy as np
import pytest

import quorin
from conftest import eventually, link


def test_dtypes_have_the_records_layouts():
    # Byte offsets and sizes of the C++ records, written out.
    e = quorin.ESSENTIAL_DTYPE
    assert e.itemsize == 444
    for name, offset in (("HeartBeat", 0), ("OpMode", 8), ("CurPos", 12), ("fLaser", 60),
                         ("callerFloats", 80), ("StatusWord2", 118), ("ADMDistance", 156),
                         ("sProbeTriggerCounter", 168), ("sIntensity", 196), ("DiagByte", 206),
                         ("bOpticalRefSwitchOn", 228), ("MrvAngle", 260), ("Gyro", 308),
                         ("fYaw", 420), ("Level", 428), ("extraWord", 440)):
        assert e.fields[name][1] == offset, name
    assert e["CurPos"].names == ("x", "y", "z", "w") and e["CurPos"].itemsize == 16
    assert e["Gyro"].shape == (4,) and e["Gyro"].base.itemsize == 28
    assert e["Gyro"].base.fields["temp"][1] == 24
    d = quorin.DIAGNOSIS_DTYPE
    assert d.itemsize == 524 and d.fields["essential"][1] == 80 and d.fields["diag8"][1] == 76
    assert d["essential"] == e
    la = quorin.LATCHED_DTYPE
    assert la.itemsize == 40 and la.fields["values"][1] == 8 and la.fields["status"][1] == 36


def test_stream_at_1khz_every_record_once_in_order_with_the_values_sent():
    with link("127.0.13.10", rate_hz=1000.0, corrupt_share=0.01, seed=7) as (sim, t):
        assert t.detect_accessory() == 1
        crc0 = t.crc_errors
        records = t.stream(seconds=3.0)
        info = t.last_stream
        streamed = records["HeartBeat"].tolist()
        sent = sim.stream_counters()
        # A message the simulator's stream thread had under way when the stop
        # was acknowledged may arrive just after it: it waits in the queue.
        late = [records[:0]]
        eventually(lambda: late.append(t.read()) or sum(map(len, late)) + len(records) >= sent["sent_good"])
        assert sum(map(len, late)) <= 1
        records = np.concatenate([records] + late)
        assert records.dtype == quorin.ESSENTIAL_DTYPE
        hb = records["HeartBeat"]
        # Every message sent with a good checksum arrived, once, in order; the
        # ones sent with a wrong one are exactly the missing heartbeats.
        assert len(records) == sent["sent_good"] >= 2900
        assert np.all(np.diff(hb) > 0)
        corrupted = set(sim.corrupted_heartbeats())
        assert len(corrupted) == sent["sent_corrupted"] > 0
        expected = [n for n in range(hb[0], hb[-1] + 1) if n not in corrupted]
        assert hb.tolist() == expected
        assert info["records"] >= len(records) - 1
        assert t.crc_errors - crc0 == sent["sent_corrupted"]
        assert info["dropped"] == 0 and t.dropped_records == 0
        # The heartbeats tell the link's story: nothing repeated or late, and
        # exactly the rejected ones between the first and the last missing.
        assert info["repeated"] == 0 and info["backwards"] == 0
        assert info["missing"] == len([n for n in corrupted if streamed[0] < n < streamed[-1]]) > 0
        assert info["checksum_marks"][:, 1].sum() == info["crc_errors"] >= sent["sent_corrupted"] - 1
        # The fields hold what the simulator put into each message.
        want = [quorin.Simulator.sample(int(n)) for n in hb]
        elevation = np.array([w["elevation"] for w in want], dtype=np.float32)
        azimuth = np.array([w["azimuth"] for w in want], dtype=np.float32)
        distance = np.array([w["distance"] for w in want], dtype=np.float32)
        laser = np.array([w["laser"] for w in want], dtype=np.float32)
        assert np.array_equal(records["CurPos"]["x"], elevation)
        assert np.array_equal(records["CurPos"]["y"], azimuth)
        assert np.array_equal(records["ADMDistance"], distance)
        # The laser value may leave a few ulps high (to keep marker runs out).
        assert np.allclose(records["fLaser"], laser, rtol=1e-6, atol=0)
        assert np.all(records["OpMode"] == 0)  # idle, at rest


def test_batches_arrive_as_they_come_and_join_up():
    with link("127.0.13.11", rate_hz=1000.0) as (sim, t):
        t.detect_accessory()
        it = t.batches(seconds=1.0, batch_records=256)
        batches = list(it)
        assert len(batches) > 10  # more than one batch per 100 ms
        assert all(0 < len(b) <= 256 for b in batches)
        records = np.concatenate(batches)
        hb = records["HeartBeat"]
        assert hb.tolist() == list(range(hb[0], hb[0] + len(hb)))
        assert len(records) == sim.stream_counters()["sent_good"] == it.records
        assert it.crc_errors == 0
        # max_records ends a collection at the count, leaving the rest queued
        # for the next one.
        t.start_stream()
        first = t.stream(max_records=100, start=False)
        second = t.stream(max_records=100, start=False)
        t.stop_stream()
        rest = t.read()
        assert len(first) == len(second) == 100
        joined = np.concatenate([first, second, rest])["HeartBeat"]
        assert joined.tolist() == list(range(hb[-1] + 1, hb[-1] + 1 + len(joined)))
        assert len(joined) == sim.stream_counters()["sent_good"] - len(records)


@pytest.mark.parametrize("accessory", ["probe", "scanner"])
def test_accessory_stream_records_hold_the_accessory_values(accessory):
    address = {"probe": "127.0.13.12", "scanner": "127.0.13.13"}[accessory]
    with link(address, accessory=accessory, rate_hz=500.0) as (sim, t):
        t.detect_accessory()
        if accessory == "scanner":
            t.start_scan()
        records = t.stream(seconds=1.0)
        if accessory == "scanner":
            t.stop_scan()
        assert len(records) >= 400
        hb = records["HeartBeat"]
        assert np.all(np.diff(hb) == 1)
        for rec in records[:: max(1, len(records) // 50)]:
            s = sim.accessory_sample(int(rec["HeartBeat"]))
            assert rec["CurPos"]["x"] == np.float32(s["elevation"])
            assert rec["CurPos"]["y"] == np.float32(s["azimuth"])
            assert rec["sProbeTriggerCounter"] == s["probe_trigger"]
            assert rec["bPICStatus"] == s["pic_status"]


def _sleeps():
    """How often the calling thread has gone to sleep so far (its voluntary
    context switches)."""
    with open("/proc/thread-self/status") as f:
        for line in f:
            if line.startswith("voluntary_ctxt_switches:"):
                return int(line.split()[1])
    raise AssertionError("no voluntary_ctxt_switches in /proc/thread-self/status")


@pytest.mark.parametrize("collection", ["stream", "batches"])
def test_a_collection_sleeps_until_a_record_comes_instead_of_looking(collection):
    with link("127.0.13.98", rate_hz=1000.0) as (_sim, t):
        t.detect_accessory()
        collect = {"stream": lambda: [t.stream(seconds=0.5, start=False)],
                   "batches": lambda: list(t.batches(seconds=0.5, start=False))}[collection]
        # Nothing streams: half a second of waiting. Looking every
        # millisecond sleeps about 500 times; waiting for the records'
        # event wakes once per 50 ms slice (Ctrl-C is seen between slices).
        before = _sleeps()
        assert sum(map(len, collect())) == 0
        slept = _sleeps() - before
        assert slept < 100, slept
        # The same collection takes records as they come.
        t.start_stream()
        assert sum(map(len, collect())) >= 400
        t.stop_stream()
