"""Pictures of a stream: angles and distance over time, the target's 3-D path,
and markers where records are missing (dropped, or failed their checksum).

    python3 -m quorin.plot --simulator --seconds 3 --output stream.png
    python3 -m quorin.plot --address 192.168.0.1 --seconds 10      # live window
    python3 -m quorin.plot --records records.npy --output stream.png
    python3 -m quorin.plot --log Tck_Raw_1.dat --output stream.png
    python3 -m quorin.plot --capture session.pcap --output stream.png

From Python: quorin.plot.plot_records(records, checksum_marks=..., output="x.png").

Elevation, azimuth and distance are drawn over time, each on its own axis;
the path is drawn in the tracker's frame (mm) with one scale on its three
axes. Time is when each record arrived where the records have arrival stamps
(time_axis), else the heartbeat (one per data message) divided by the stream's
rate (--rate, 1000 messages/s by default). A missing heartbeat is a record
that did not arrive, marked with a tick on a strip under the time axis: where
the session counted checksum failures at that point as a failed checksum
(red), otherwise as lost (orange).
"""

import argparse
import os
import sys

import numpy as np

_FIELDS = {
    # name in the record array: the names the data log files give the column
    "HeartBeat": ("HeartBeat", "Heartbeat"),
    "elevation": ("CurPos.x", "Tracker EL"),
    "azimuth": ("CurPos.y", "Tracker AZ"),
    "distance": ("ADMDistance(mm)", "ADMDistance", "ADM Distance"),
}


def time_axis(records, stamps=None, rate_hz=1000.0):
    """The time axis of a picture: (seconds, label), one time per record.

    With `stamps` (the records' arrival stamps: a numpy array with a
    "wall_ns" field, one row per record, as read_capture() and
    stream(..., stamps=True) give them) the time is when each record arrived,
    in seconds from the first record's wall-clock stamp. Without, it is the
    records' heartbeat (records["HeartBeat"], one per data message) counted
    from the first record's, divided by `rate_hz` (the stream's messages per
    second).
    """
    hb = np.asarray(records["HeartBeat"], dtype=np.int64)
    if stamps is not None:
        wall = np.asarray(stamps["wall_ns"], dtype=np.int64)
        if wall.shape != hb.shape:
            raise ValueError(f"{wall.size} arrival stamps for {hb.size} records")
        t = (wall - (wall[0] if wall.size else 0)).astype(np.float64) / 1e9
        return t, "time (s): when each record arrived, from the first"
    hb0 = int(hb[0]) if hb.size else 0
    return (hb - hb0) / float(rate_hz), f"time (s): heartbeat \u2212 {hb0}, at {rate_hz:g} messages/s"


class Series:
    """The columns a picture needs: heartbeat, elevation, azimuth (degrees, as
    the tracker reports them), distance (mm), the checksum failures as
    (heartbeat or record index, count) pairs, and the records' arrival stamps
    when there are any (see time_axis)."""

    def __init__(self, heartbeat, elevation, azimuth, distance, failures=(),
                 failures_by_heartbeat=False, stamps=None):
        self.heartbeat = np.asarray(heartbeat, dtype=np.int64)
        self.elevation = np.asarray(elevation, dtype=np.float64)
        self.azimuth = np.asarray(azimuth, dtype=np.float64)
        self.distance = np.asarray(distance, dtype=np.float64)
        self.failures = list(failures)
        self.failures_by_heartbeat = failures_by_heartbeat
        self.stamps = stamps

    @classmethod
    def from_records(cls, records, checksum_marks=None, stamps=None):
        """From an array of quorin.ESSENTIAL_DTYPE; checksum_marks as
        Tracker.last_stream["checksum_marks"] gives them; stamps, when given,
        one arrival stamp per record (see time_axis)."""
        marks = [] if checksum_marks is None else [tuple(int(v) for v in m) for m in checksum_marks]
        return cls(
            records["HeartBeat"],
            records["CurPos"]["x"],
            records["CurPos"]["y"],
            records["ADMDistance"],
            marks,
            stamps=stamps,
        )

    def times(self, rate_hz=1000.0):
        """(seconds, label) of the records' time axis (time_axis)."""
        return time_axis({"HeartBeat": self.heartbeat}, self.stamps, rate_hz)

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


# The kinds of missing record: gap kind, colour, what the picture calls them.
_KINDS = (
    ("checksum", "tab:red", "failed checksum"),
    ("dropped", "tab:orange", "lost"),
)


def missing_times(series, t):
    """{kind: times} of every missing record (kinds as Series.gaps() names
    them): each missing heartbeat placed on the time axis `t` between the
    records around it."""
    hb = series.heartbeat
    out = {kind: [] for kind, _, _ in _KINDS}
    for pos, missing, kind in series.gaps():
        lost = int(hb[pos - 1]) + 1 + np.arange(missing)
        out[kind].extend(np.interp(lost, hb, t))
    return {k: np.asarray(v, dtype=np.float64) for k, v in out.items()}


def _plain(axis):
    """Tick labels as the values are: no offset or power of ten written
    apart at the axis' end (where a 3-D panel cuts it off)."""
    from matplotlib.ticker import ScalarFormatter

    fmt = ScalarFormatter(useOffset=False)
    fmt.set_scientific(False)
    axis.set_major_formatter(fmt)


def _equal_aspect(ax, x, y, z):
    """One scale on the three axes of a 3-D panel: each gets the same span
    (the largest of the three, with a margin) around the middle of its data,
    in a cubic box, so a circle looks round and a flat path looks flat."""
    if not x.size:
        return
    lo = np.array([x.min(), y.min(), z.min()])
    hi = np.array([x.max(), y.max(), z.max()])
    half = max(float((hi - lo).max()) * 0.55, 1.0)
    mid = (lo + hi) / 2
    ax.set_xlim(mid[0] - half, mid[0] + half)
    ax.set_ylim(mid[1] - half, mid[1] + half)
    ax.set_zlim(mid[2] - half, mid[2] + half)
    ax.set_box_aspect((1, 1, 1))


def _figure(series, rate_hz, title, fig=None):
    import matplotlib.pyplot as plt
    from matplotlib.ticker import MaxNLocator

    if fig is None:
        fig = plt.figure(figsize=(14, 8.5))
    fig.clf()
    grid = fig.add_gridspec(4, 2, width_ratios=(1.45, 1.0), height_ratios=(1, 1, 1, 0.4),
                            left=0.10, right=0.98, top=0.90, bottom=0.08, hspace=0.22,
                            wspace=0.08)
    ax_el = fig.add_subplot(grid[0, 0])
    ax_az = fig.add_subplot(grid[1, 0], sharex=ax_el)
    ax_dist = fig.add_subplot(grid[2, 0], sharex=ax_el)
    ax_miss = fig.add_subplot(grid[3, 0], sharex=ax_el)
    ax_path = fig.add_subplot(grid[0:3, 1], projection="3d")

    s = series
    t, t_label = s.times(rate_hz)
    # Each quantity on its own axis with its own scale: an elevation swing of
    # a few degrees stays visible beside an azimuth near 90.
    for ax, values, color, label in (
        (ax_el, s.elevation, "tab:blue", "elevation (deg)"),
        (ax_az, s.azimuth, "tab:green", "azimuth (deg)"),
        (ax_dist, s.distance, "tab:purple", "ADM distance (mm)"),
    ):
        ax.plot(t, values, lw=1.0, color=color)
        ax.set_ylabel(label)
        ax.grid(alpha=0.3)
        _plain(ax.yaxis)
        ax.tick_params(labelbottom=False)
    ax_el.set_title("the records' angles and distance, in the units the tracker reports them",
                    fontsize=10, loc="left")

    # The missing records as short marks on the time axis: one row per kind,
    # one tick per record that did not arrive.
    missing = missing_times(s, t)
    counts = {kind: int(v.size) for kind, v in missing.items()}
    for row, (kind, color, _words) in enumerate(_KINDS):
        ax_miss.plot(missing[kind], np.full(missing[kind].size, row), linestyle="none",
                     marker="|", markersize=10, markeredgewidth=1.2, color=color)
    ax_miss.set_yticks(range(len(_KINDS)))
    ax_miss.set_yticklabels([f"{words}: {counts[kind]}" for kind, _, words in _KINDS], fontsize=8)
    for tick, (_, color, _) in zip(ax_miss.get_yticklabels(), _KINDS):
        tick.set_color(color)
    ax_miss.set_ylim(-0.7, len(_KINDS) - 0.3)
    ax_miss.set_title("records that did not arrive (one tick each)", fontsize=9, loc="left")
    ax_miss.grid(axis="x", alpha=0.3)
    ax_miss.set_xlabel(t_label)
    if t.size:
        margin = 0.01 * (float(t[-1] - t[0]) or 1.0)
        ax_miss.set_xlim(t[0] - margin, t[-1] + margin)

    # The reflector's path: the distance along the beam at (azimuth,
    # elevation above the horizontal), in the tracker's frame: origin at the
    # tracker, z up, x towards azimuth 0, y towards azimuth 90.
    elevation, azimuth = np.radians(s.elevation), np.radians(s.azimuth)
    horizontal = s.distance * np.cos(elevation)
    x = horizontal * np.cos(azimuth)
    y = horizontal * np.sin(azimuth)
    z = s.distance * np.sin(elevation)
    ax_path.plot(x, y, z, lw=0.8, color="tab:purple", label="path")
    if x.size:
        ax_path.scatter(x[:1], y[:1], z[:1], color="tab:green", s=30, label="first record")
        ax_path.scatter(x[-1:], y[-1:], z[-1:], color="black", s=30, label="last record")
    gaps = s.gaps()
    for kind, color, words in _KINDS:
        at = np.array([pos for pos, _m, k in gaps if k == kind], dtype=np.int64)
        ax_path.scatter(x[at], y[at], z[at], color=color, s=14, marker="x",
                        label=f"first record after {words} ones")
    _equal_aspect(ax_path, x, y, z)
    if x.size:
        # The path's shadow on the panel's floor: where it goes in plan.
        floor = ax_path.get_zlim()[0]
        ax_path.plot(x, y, np.full(x.size, floor), lw=0.7, color="0.6", label="path seen from above")
    for axis in (ax_path.xaxis, ax_path.yaxis, ax_path.zaxis):
        _plain(axis)
        axis.set_major_locator(MaxNLocator(5))
    ax_path.set_xlabel("x (mm)", labelpad=10)
    ax_path.set_ylabel("y (mm)", labelpad=10)
    ax_path.set_zlabel("z, up (mm)", labelpad=10)
    ax_path.set_title("reflector path in the tracker frame (mm, one scale on all axes):\n"
                      "origin at the tracker, x at azimuth 0, y at azimuth 90, z up",
                      fontsize=10)
    # The legend below the panel, clear of the path.
    ax_path.legend(loc="upper center", bbox_to_anchor=(0.5, 0.0), ncol=2, fontsize=8,
                   frameon=False)

    n = s.heartbeat.size
    span = float(t[-1] - t[0]) if n else 0.0
    fig.suptitle(
        f"{title}: {n} records over {span:.2f} s, "
        f"{counts['checksum']} failed checksum, {counts['dropped']} lost"
    )
    return fig


def plot_series(series, rate_hz=1000.0, title="stream", output=None):
    """Draws the picture of `series` (a Series): elevation and azimuth
    (deg) and ADM distance (mm) over time, each on its own axis, the missing
    records as ticks on a strip under the time axis, and the reflector's
    path in the tracker frame (mm, one scale on all axes). rate_hz (messages
    per second) makes the time axis of records without arrival stamps. With
    `output` writes the picture there (PNG, ...; Agg, no display needed) and
    closes it. Returns the figure."""
    if output is not None:
        import matplotlib

        matplotlib.use("Agg", force=True)
    import matplotlib.pyplot as plt

    fig = _figure(series, rate_hz, title)
    if output is not None:
        fig.savefig(output, dpi=100)
        plt.close(fig)
    return fig


def plot_records(records, checksum_marks=None, rate_hz=1000.0, title="stream", output=None,
                 stamps=None):
    """Draws an array of quorin.ESSENTIAL_DTYPE (see plot_series); with
    `stamps` (one arrival stamp per record) the time axis is when the records
    arrived, else their heartbeat at `rate_hz`."""
    return plot_series(Series.from_records(records, checksum_marks, stamps), rate_hz, title, output)


def plot_log(path, rate_hz=1000.0, output=None):
    """Draws a data log file (Tck_Raw_N.dat or an accessory log, its
    checksum failure lines marked as failed records) as plot_series does."""
    return plot_series(Series.from_log(path), rate_hz, str(path), output)


def plot_capture(path, rate_hz=1000.0, output=None):
    """Draws the records a link capture holds (quorin.read_capture), with
    markers where data messages were rejected."""
    from . import read_capture

    c = read_capture(str(path))
    # The arrival stamps, where the capture gives them, are the time axis.
    return plot_records(c["records"], c["checksum_marks"], rate_hz, str(path), output,
                        stamps=c.get("stamps"))


def _live(tracker, seconds, rate_hz, title):
    """A window that grows as the batches arrive."""
    import matplotlib.pyplot as plt

    plt.ion()
    fig = plt.figure(figsize=(13, 7.5))
    parts, stamps = [], []
    batches = tracker.batches(seconds=seconds, stamps=True)
    for batch, when in batches:
        parts.append(batch)
        stamps.append(when)
        if not plt.fignum_exists(fig.number):
            batches.close()
            return
        records = np.concatenate(parts)
        _figure(Series.from_records(records, batches.checksum_marks, np.concatenate(stamps)),
                rate_hz, title, fig)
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
                                args.output, stamps=stamps)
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
    for path in (args.records, args.log, args.capture):
        # A file that is not there is named once, on one line (exit 2, as
        # for any other wrong argument).
        if path is not None and not os.path.isfile(path):
            why = "is not a file" if os.path.exists(path) else "no such file"
            print(f"{p.prog}: {path}: {why}", file=sys.stderr)
            return 2
    from .errors import Error

    try:
        if args.records:
            plot_records(np.load(args.records), rate_hz=args.rate, title=args.records,
                         output=args.output)
        elif args.log:
            plot_log(args.log, rate_hz=args.rate, output=args.output)
        elif args.capture:
            plot_capture(args.capture, rate_hz=args.rate, output=args.output)
        else:
            _stream(args)
    except Error as e:
        # The library's reason names the file or address already.
        print(f"{p.prog}: {e.message}", file=sys.stderr)
        return 2
    except (OSError, ValueError) as e:
        # A file that cannot be read or is not what the option says.
        source = args.records or args.log or args.capture
        text = str(e) if source is None or source in str(e) else f"{source}: {e}"
        print(f"{p.prog}: {text}", file=sys.stderr)
        return 2
    if args.output is not None:
        print(f"wrote {args.output}")
    elif args.records or args.log or args.capture:
        import matplotlib.pyplot as plt

        plt.show()
    return 0


if __name__ == "__main__":
    sys.exit(main())
