"""Pictures of a stream: angles and distance over time, the target's 3-D path,
and markers where records are missing (dropped, or failed their checksum).

    python3 -m quorin.plot --simulator --seconds 3 --output stream.png
    python3 -m quorin.plot --address 192.168.0.1 --seconds 10      # live window
    python3 -m quorin.plot --records records.npy --output stream.png
    python3 -m quorin.plot --log Tck_Raw_1.dat --output stream.png
    python3 -m quorin.plot --capture session.pcap --output stream.png

From Python: quorin.plot.plot_records(records, checksum_marks=..., output="x.png").

Time is real time when the records come with their arrival stamps (a live
stream, a capture): seconds since the first record arrived. Without stamps
(a saved record array, a data log) it is the heartbeat (one per data
message) divided by the stream's rate (--rate, 1000 Hz by default). A
missing heartbeat is a record that did not
arrive: where the session counted checksum failures at that point it is
marked as a checksum failure (red), otherwise as dropped (orange).
"""

import argparse
import sys

import numpy as np

_FIELDS = {
    # name in the record array: the names the data log files give the column
    "HeartBeat": ("HeartBeat", "Heartbeat"),
    "elevation": ("CurPos.x", "Tracker EL"),
    "azimuth": ("CurPos.y", "Tracker AZ"),
    "distance": ("ADMDistance(mm)", "ADMDistance", "ADM Distance"),
}


class Series:
    """The columns a picture needs: heartbeat, elevation, azimuth (degrees, as
    the tracker reports them),
    distance (mm), the checksum failures as (heartbeat or record index,
    count) pairs, and the records' arrival stamps (quorin.STAMP_DTYPE) or
    None."""

    def __init__(self, heartbeat, elevation, azimuth, distance, failures=(), failures_by_heartbeat=False,
                 stamps=None):
        self.heartbeat = np.asarray(heartbeat, dtype=np.int64)
        self.stamps = stamps
        self.elevation = np.asarray(elevation, dtype=np.float64)
        self.azimuth = np.asarray(azimuth, dtype=np.float64)
        self.distance = np.asarray(distance, dtype=np.float64)
        self.failures = list(failures)
        self.failures_by_heartbeat = failures_by_heartbeat

    @classmethod
    def from_records(cls, records, checksum_marks=None, stamps=None):
        """From an array of quorin.ESSENTIAL_DTYPE; checksum_marks as
        Tracker.last_stream["checksum_marks"] gives them; stamps as
        stream(stamps=True) or read_capture() give them."""
        marks = [] if checksum_marks is None else [tuple(int(v) for v in m) for m in checksum_marks]
        return cls(
            records["HeartBeat"],
            records["CurPos"]["x"],
            records["CurPos"]["y"],
            records["ADMDistance"],
            marks,
            stamps=stamps,
        )

    @classmethod
    def from_log(cls, path):
        """From a data log file (tab-separated, a header line); a line whose
        first field is not a number is a checksum failure line
        ("<label> <heartbeat> <bytes>")."""
        with open(path, encoding="ascii", errors="replace") as f:
            header = f.readline().rstrip("\n").split("\t")
            index = {}
            for key, names in _FIELDS.items():
                for n in names:
                    if n in header:
                        index[key] = header.index(n)
                        break
                else:
                    raise ValueError(f"{path}: no column {' or '.join(names)}")
            rows, failures = [], []
            for line in f:
                parts = line.rstrip("\n").split("\t")
                try:
                    rows.append([float(parts[index[k]]) for k in _FIELDS])
                except (ValueError, IndexError):
                    if len(parts) > 1 and parts[1].lstrip("-").isdigit():
                        failures.append((int(parts[1]), 1))
        a = np.array(rows, dtype=np.float64).reshape(-1, 4)
        return cls(a[:, 0], a[:, 1], a[:, 2], a[:, 3], failures, failures_by_heartbeat=True)

    def gaps(self):
        """(position, missing, kind) for every place where heartbeats are
        missing: position is the index of the record after the gap, kind
        "checksum" when the failures counted there cover it, else "dropped"."""
        hb = self.heartbeat
        if hb.size < 2:
            return []
        steps = np.diff(hb)
        where = np.nonzero(steps > 1)[0]
        out = [[int(i) + 1, int(steps[i]) - 1, "dropped"] for i in where]
        # A count seen after `at` records were taken covers missing records
        # before record `at` (gaps at positions up to `at`); each gap takes
        # from the nearest count at or after it.
        budget = []
        for at, count in self.failures:
            pos = int(np.searchsorted(hb, at, side="right")) if self.failures_by_heartbeat else at
            budget.append([pos, count])
        for g in reversed(out):
            for b in budget:
                if b[1] > 0 and b[0] >= g[0]:
                    take = min(b[1], g[1])
                    b[1] -= take
                    if take:
                        g[2] = "checksum"
                    break
        return [tuple(g) for g in out]


def _time_axis(series, rate_hz):
    """The records' times (s) and the axis's label: seconds since the first
    record's arrival when the series has a stamp per record (the monotonic
    clock), else the heartbeat counted at rate_hz."""
    stamps = series.stamps
    if stamps is not None and len(stamps) == series.heartbeat.size and len(stamps):
        arrived = np.asarray(stamps["monotonic_ns"], dtype=np.int64)
        return (arrived - arrived[0]) / 1e9, "time (s since the first record arrived)"
    hb0 = int(series.heartbeat[0]) if series.heartbeat.size else 0
    return (series.heartbeat - hb0) / rate_hz, f"time (s, heartbeat {hb0} + n at {rate_hz:g} Hz)"


def _figure(series, rate_hz, title, fig=None):
    import matplotlib.pyplot as plt

    if fig is None:
        fig = plt.figure(figsize=(13, 7.5))
    fig.clf()
    grid = fig.add_gridspec(2, 2, width_ratios=(1.6, 1.0))
    ax_angles = fig.add_subplot(grid[0, 0])
    ax_dist = fig.add_subplot(grid[1, 0], sharex=ax_angles)
    ax_path = fig.add_subplot(grid[:, 1], projection="3d")

    s = series
    t, time_label = _time_axis(s, rate_hz)
    ax_angles.plot(t, s.elevation, lw=1.0, color="tab:blue", label="elevation")
    ax_angles.plot(t, s.azimuth, lw=1.0, color="tab:green", label="azimuth")
    ax_angles.set_ylabel("angle (deg)")
    ax_dist.plot(t, s.distance, lw=1.0, color="tab:purple", label="distance")
    ax_dist.set_ylabel("distance (mm)")
    ax_dist.set_xlabel(time_label)

    gaps = s.gaps()
    counts = {"dropped": 0, "checksum": 0}
    for pos, missing, kind in gaps:
        counts[kind] += missing
        x = t[pos - 1] + 1.0 / rate_hz
        color = "tab:red" if kind == "checksum" else "tab:orange"
        for ax in (ax_angles, ax_dist):
            ax.axvline(x, color=color, lw=0.8, alpha=0.8)
    # Legend entries for the markers, even when there are none to show.
    for kind, color in (("checksum", "tab:red"), ("dropped", "tab:orange")):
        ax_dist.plot([], [], color=color, lw=0.8, label=f"{kind}: {counts[kind]} missing")
    ax_angles.legend(loc="upper right", fontsize=8)
    ax_dist.legend(loc="upper right", fontsize=8)
    ax_angles.grid(alpha=0.3)
    ax_dist.grid(alpha=0.3)

    # The target's path: distance along the beam at (azimuth, elevation above
    # the horizontal), in the tracker's frame.
    elevation, azimuth = np.radians(s.elevation), np.radians(s.azimuth)
    horizontal = s.distance * np.cos(elevation)
    x = horizontal * np.cos(azimuth)
    y = horizontal * np.sin(azimuth)
    z = s.distance * np.sin(elevation)
    ax_path.plot(x, y, z, lw=0.8, color="tab:purple")
    if x.size:
        ax_path.scatter(x[:1], y[:1], z[:1], color="tab:green", s=25, label="first record")
        ax_path.scatter(x[-1:], y[-1:], z[-1:], color="black", s=25, label="last record")
    for pos, _missing, kind in gaps:
        ax_path.scatter(x[pos:pos + 1], y[pos:pos + 1], z[pos:pos + 1],
                        color="tab:red" if kind == "checksum" else "tab:orange", s=12, marker="x")
    ax_path.set_xlabel("x (mm)")
    ax_path.set_ylabel("y (mm)")
    ax_path.set_zlabel("z (mm)")
    ax_path.set_title("target path")
    ax_path.legend(loc="upper left", fontsize=8)

    n = s.heartbeat.size
    span = (t[-1] - t[0] + 1.0 / rate_hz) if n else 0.0
    fig.suptitle(
        f"{title}: {n} records over {span:.2f} s, "
        f"{counts['checksum']} failed checksum, {counts['dropped']} dropped"
    )
    fig.tight_layout()
    return fig


def plot_series(series, rate_hz=1000.0, title="stream", output=None):
    """Draws `series` (a Series); with `output` writes the picture there
    (Agg, no display needed) and returns the figure."""
    if output is not None:
        import matplotlib

        matplotlib.use("Agg", force=True)
    import matplotlib.pyplot as plt

    fig = _figure(series, rate_hz, title)
    if output is not None:
        fig.savefig(output, dpi=100)
        plt.close(fig)
    return fig


def plot_records(records, checksum_marks=None, rate_hz=1000.0, title="stream", output=None, stamps=None):
    """Draws an array of quorin.ESSENTIAL_DTYPE (see plot_series), against
    real time when `stamps` (quorin.STAMP_DTYPE, one per record) are given."""
    return plot_series(Series.from_records(records, checksum_marks, stamps), rate_hz, title, output)


def plot_log(path, rate_hz=1000.0, output=None):
    """Draws a data log file (see plot_series)."""
    return plot_series(Series.from_log(path), rate_hz, str(path), output)


def plot_capture(path, rate_hz=1000.0, output=None):
    """Draws the records a link capture holds (quorin.read_capture), with
    markers where data messages were rejected."""
    from . import read_capture

    c = read_capture(str(path))
    return plot_records(c["records"], c["checksum_marks"], rate_hz, str(path), output, c["stamps"])


def _live(tracker, seconds, rate_hz, title):
    """A window that grows as the batches arrive."""
    import matplotlib.pyplot as plt

    plt.ion()
    fig = plt.figure(figsize=(13, 7.5))
    parts, marks, taken = [], [], 0
    batches = tracker.batches(seconds=seconds)
    for batch in batches:
        parts.append(batch)
        taken += len(batch)
        if not plt.fignum_exists(fig.number):
            batches.close()
            return
        records = np.concatenate(parts)
        _figure(Series.from_records(records, batches.checksum_marks), rate_hz, title, fig)
        plt.pause(0.2)
    plt.ioff()
    plt.show()


def _stream(args):
    """Records from a session (the simulator's or a controller's)."""
    import quorin

    sim = None
    address = args.address
    if address is None:
        sim = quorin.Simulator(args.sim_address, rate_hz=args.rate, corrupt_share=args.corrupt_share)
        address = args.sim_address
    try:
        with quorin.Tracker(address) as tracker:
            tracker.bind()
            tracker.detect_accessory()
            title = f"{tracker.link}" + (" (simulator)" if sim else "")
            if args.output is None:
                _live(tracker, args.seconds, args.rate, title)
                return None
            records, stamps = tracker.stream(seconds=args.seconds, stamps=True)
            return plot_records(records, tracker.last_stream["checksum_marks"], args.rate, title,
                                args.output, stamps)
    finally:
        if sim is not None:
            sim.stop()


def main(argv=None):
    """The command line (python3 -m quorin.plot --help); returns the exit status."""
    p = argparse.ArgumentParser(prog="python3 -m quorin.plot", description=__doc__.split("\n\n")[0])
    src = p.add_mutually_exclusive_group(required=True)
    src.add_argument("--address", help="stream live from the controller at this IPv4 address")
    src.add_argument("--simulator", action="store_true",
                     help="stream live from the simulator, started in this process")
    src.add_argument("--records", help="a record array saved with numpy.save (.npy)")
    src.add_argument("--log", help="a data log file (Tck_Raw_N.dat and the accessory logs)")
    src.add_argument("--capture", help="a link capture (pcap, the library's or tcpdump's)")
    p.add_argument("--seconds", type=float, default=3.0, help="how long to stream (live)")
    p.add_argument("--rate", type=float, default=1000.0, help="messages per second (the time axis)")
    p.add_argument("--sim-address", default="127.0.0.76", help="the simulator's address")
    p.add_argument("--corrupt-share", type=float, default=0.002,
                   help="share of the simulator's messages sent with a wrong checksum")
    p.add_argument("--output", help="write the picture to this file (PNG, ...) instead of a window")
    args = p.parse_args(argv)
    if args.records:
        plot_records(np.load(args.records), rate_hz=args.rate, title=args.records, output=args.output)
    elif args.log:
        plot_log(args.log, rate_hz=args.rate, output=args.output)
    elif args.capture:
        plot_capture(args.capture, rate_hz=args.rate, output=args.output)
    else:
        _stream(args)
    if args.output is not None:
        print(f"wrote {args.output}")
    elif args.records or args.log or args.capture:
        import matplotlib.pyplot as plt

        plt.show()
    return 0


if __name__ == "__main__":
    sys.exit(main())
