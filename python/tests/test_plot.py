"""Pictures of a stream: written without a display, not blank, and their
markers where the simulator broke messages."""

import glob
import os

import numpy as np

import quorin
from quorin import plot
from conftest import GOLDEN, link


def _picture_is_drawn(path):
    import matplotlib.image

    img = matplotlib.image.imread(path)
    assert img.shape[0] >= 400 and img.shape[1] >= 600
    rgb = img[:, :, :3].reshape(-1, 3)
    colours = np.unique((rgb * 255).astype(np.uint8), axis=0)
    # A blank (or single-colour) picture has one colour and no spread.
    assert len(colours) > 50
    background = (rgb == rgb[0]).all(axis=1).mean()
    assert background < 0.97  # lines, text and markers cover the rest
    return img


def test_picture_of_a_stream_with_checksum_markers(tmp_path):
    with link("127.0.13.20", rate_hz=1000.0, corrupt_share=0.01, seed=3) as (sim, t):
        t.detect_accessory()
        records = t.stream(seconds=1.5)
        marks = t.last_stream["checksum_marks"]
        corrupted = sorted(sim.corrupted_heartbeats())
    series = plot.Series.from_records(records, marks)
    gaps = series.gaps()
    # Every missing heartbeat is one the simulator broke, marked as a checksum failure.
    missing = [int(records["HeartBeat"][pos - 1]) + k + 1 for pos, m, _ in gaps for k in range(m)]
    inside = [n for n in corrupted if records["HeartBeat"][0] < n < records["HeartBeat"][-1]]
    assert missing == inside and inside
    assert {kind for _, _, kind in gaps} == {"checksum"}
    out = tmp_path / "stream.png"
    plot.plot_records(records, marks, output=str(out))
    _picture_is_drawn(out)


def test_lost_records_are_marked_as_dropped():
    hb = np.array([1, 2, 3, 7, 8, 9, 10, 12])
    s = plot.Series(hb, hb * 0.0, hb * 0.0, hb * 1.0, failures=[(6, 2)])
    # The failures counted after record 6 cover two of the three missing at 4-6;
    # 11 went missing without a failure counted.
    assert s.gaps() == [(3, 3, "checksum"), (7, 1, "dropped")]


def test_picture_from_a_data_log_file(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    with link("127.0.13.21", rate_hz=1000.0, corrupt_share=0.01, seed=5) as (sim, t):
        t.detect_accessory()
        t.start_data_log()
        assert t.data_log_on
        t.stream(seconds=1.0)
        t.stop_data_log()
    raw = glob.glob("Tck_Raw_*.dat")
    assert len(raw) == 1
    series = plot.Series.from_log(raw[0])
    assert series.heartbeat.size > 900
    assert sum(m for _, m, kind in series.gaps() if kind == "checksum") > 0
    out = tmp_path / "log.png"
    assert plot.main(["--log", raw[0], "--output", str(out)]) == 0
    _picture_is_drawn(out)


def test_picture_from_a_link_capture(tmp_path):
    # The golden capture of a stream with ten corrupted messages.
    path = os.path.join(GOLDEN, "udp_corrupt.pcap")
    c = quorin.read_capture(path)
    records = c["records"]
    assert records.dtype == quorin.ESSENTIAL_DTYPE
    assert len(records) == 36 and c["crc_errors"] == 10
    assert (np.diff(records["HeartBeat"]) > 0).all()
    assert c["checksum_marks"][-1][1] == 10
    out = tmp_path / "capture.png"
    assert plot.main(["--capture", path, "--output", str(out)]) == 0
    _picture_is_drawn(out)
    try:
        quorin.read_capture(str(tmp_path / "missing.pcap"))
        raise AssertionError("no error")
    except quorin.Error as e:
        assert e.code_name == "BAD_ARGUMENT"
