"""Pictures of a stream: written without a display, not blank, and their
markers where the simulator broke messages."""

import glob
import os

import numpy as np
import pytest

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


def test_time_axis_from_arrival_stamps_or_heartbeats():
    records = np.zeros(4, dtype=quorin.ESSENTIAL_DTYPE)
    records["HeartBeat"] = [10, 11, 13, 14]
    stamps = np.zeros(4, dtype=[("wall_ns", "<i8"), ("monotonic_ns", "<i8")])
    stamps["wall_ns"] = 1_700_000_000_000_000_000 + np.array([0, 1_500_000, 2_000_000, 250_000_000])
    stamps["monotonic_ns"] = [5, 6, 7, 8]
    t, label = plot.time_axis(records, stamps)
    assert t.tolist() == [0.0, 0.0015, 0.002, 0.25] and "arrived" in label
    t, label = plot.time_axis(records, rate_hz=500.0)
    assert t.tolist() == [0.0, 0.002, 0.006, 0.008] and "heartbeat" in label and "500" in label
    with pytest.raises(ValueError):
        plot.time_axis(records, stamps[:3])
    # The picture's series takes its time from the same place: the missing
    # record (heartbeat 12) sits between the stamps of its neighbours.
    series = plot.Series.from_records(records, stamps=stamps)
    assert series.times()[0].tolist() == [0.0, 0.0015, 0.002, 0.25]
    gap = plot.missing_times(series, series.times()[0])
    assert gap["dropped"].tolist() == pytest.approx([0.00175]) and gap["checksum"].size == 0


def _numbers(labels):
    return [float(l.get_text().replace("\u2212", "-")) for l in labels if l.get_text()]


def test_picture_layout_axes_units_frame_and_missing_ticks():
    import matplotlib

    matplotlib.use("Agg", force=True)
    import matplotlib.pyplot as plt

    # The reflector at elevation 45, azimuth 90, 2500 mm out, swinging a
    # little in elevation; heartbeats 300-302 lost, 700 failed its checksum.
    hb = np.array([n for n in range(1, 1001) if n not in (300, 301, 302, 700)])
    elevation = 45.0 + 0.5 * np.sin(hb / 150.0)
    s = plot.Series(hb, elevation, np.full(hb.size, 90.0), np.full(hb.size, 2500.0),
                    failures=[(699, 1)])
    fig = plot._figure(s, 1000.0, "test")
    fig.canvas.draw()
    flat = [ax for ax in fig.axes if not hasattr(ax, "zaxis")]
    (path,) = [ax for ax in fig.axes if hasattr(ax, "zaxis")]
    labels = [ax.get_ylabel() for ax in flat]
    # Elevation and azimuth each on an axis of its own, every quantity with its unit.
    assert "elevation (deg)" in labels and "azimuth (deg)" in labels and "ADM distance (mm)" in labels
    el = flat[labels.index("elevation (deg)")]
    assert el.get_ylim()[1] - el.get_ylim()[0] < 2.0  # the 1-degree swing fills the axis
    assert "time (s)" in flat[-1].get_xlabel()
    # The path: every axis in mm, the frame said, one scale on all three, and
    # tick labels that are the values (z near 1768 mm, not an offset's remainder).
    assert all("(mm)" in l for l in (path.get_xlabel(), path.get_ylabel(), path.get_zlabel()))
    assert "tracker frame" in path.get_title()
    spans = [hi - lo for lo, hi in (path.get_xlim(), path.get_ylim(), path.get_zlim())]
    assert max(spans) - min(spans) < 1e-6 * max(spans)
    z = _numbers(path.get_zticklabels())
    assert z and all(1700 <= v <= 1840 for v in z), z
    assert path.zaxis.get_offset_text().get_text() == ""
    y = _numbers(path.get_yticklabels())
    assert y and all(1700 <= v <= 1840 for v in y), y
    # The legend below the path panel, clear of its data.
    legend = path.get_legend()
    assert legend.get_window_extent().y1 <= path.get_window_extent().y0 + 2
    assert all(ax.get_legend() is None for ax in flat)
    # The missing records: one short tick each on the time strip, at their times.
    strip = flat[-1]
    ticks = {line.get_color(): sorted(line.get_xdata()) for line in strip.get_lines()}
    assert ticks["tab:orange"] == pytest.approx([0.299, 0.3, 0.301])
    assert ticks["tab:red"] == pytest.approx([0.699])
    assert all(line.get_linestyle() == "None" and line.get_marker() == "|" for line in strip.get_lines())
    plt.close(fig)


def test_a_missing_file_is_named_once_on_one_line_and_exits_2(tmp_path, capsys):
    for option in ("--capture", "--log", "--records"):
        path = str(tmp_path / f"missing{option}.pcap")
        assert plot.main([option, path, "--output", str(tmp_path / "x.png")]) == 2
        out, err = capsys.readouterr()
        assert out == "" and err.count("\n") == 1 and err.count(path) == 1
        assert "no such file" in err
    assert not (tmp_path / "x.png").exists()
    # A file that is there but is not what the option says: its reason, on one line.
    junk = tmp_path / "junk.bin"
    junk.write_bytes(b"not a capture, a log or a record array\n" * 3)
    for option, words in (("--capture", "unknown file format"), ("--log", "no column"),
                          ("--records", "")):
        assert plot.main([option, str(junk), "--output", str(tmp_path / "x.png")]) == 2
        out, err = capsys.readouterr()
        assert out == "" and err.count("\n") == 1 and err.count(str(junk)) == 1 and words in err
