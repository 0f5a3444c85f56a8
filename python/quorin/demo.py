"""The demo's picture: a session streams for a few seconds and the records are
drawn (quorin.plot).

    python3 -m quorin.demo --plot stream.png                 # the simulator, in this process
    python3 -m quorin.demo --plot stream.png --address A.B.C.D

Against the simulator a small share of the messages is sent with a wrong
checksum for the whole stream, and for its middle second the simulator also
loses a share of its datagrams, so the picture shows both kinds of markers.
"""

import argparse
import sys
import time

import quorin
from quorin import plot


# What the simulated tracker does while the demo streams (times from the
# simulator's start, sim/README.md "Scenarios"): it finds the reflector at rest
# on its beam, follows it round a circle, loses it when something crosses the
# beam, and finds it again.
SCENARIO = {
    "version": 1,
    "steps": [
        {"at": 0.6, "mode": "search"},
        # The reflector at rest is at elevation 45, azimuth 90, 2500 mm out; a
        # circle starts at its centre + (radius, 0, 0).
        {"at": 1.0, "path": {"kind": "circle", "centre": [-200, 1767.767, 1767.767],
                             "radius": 200, "speed": 120}},
        {"at": 2.4, "beam-break": {"for": 0.15}},
        {"at": 2.6, "mode": "search"},
    ],
}


def main(argv=None):
    """The command line (python3 -m quorin.demo --help); returns the exit status."""
    p = argparse.ArgumentParser(prog="python3 -m quorin.demo", description=__doc__.split("\n\n")[0])
    p.add_argument("--plot", required=True, metavar="FILE", help="the picture to write (PNG, ...)")
    p.add_argument("--address", help="a controller at this IPv4 address instead of the simulator")
    p.add_argument("--sim-address", default="127.0.0.75", help="the simulator's address")
    p.add_argument("--seconds", type=float, default=3.0, help="how long to stream")
    args = p.parse_args(argv)

    sim = None
    address = args.address
    if address is None:
        sim = quorin.Simulator(args.sim_address, rate_hz=1000.0, corrupt_share=0.003,
                               scenario=SCENARIO)
        address = args.sim_address
        print(f"simulator   {sim.endpoint}, 1000 messages/s, 0.3% with a wrong checksum")
    try:
        with quorin.Tracker(address) as tracker:
            t0 = time.monotonic()
            tracker.ping()
            tracker.bind()
            print(f"session     {tracker.link}, bound in {1000 * (time.monotonic() - t0):.0f} ms")
            print(f"identity    model {tracker.model_number()}, serial number {tracker.serial_number()}, "
                  f"revision {tracker.major_revision()}.{tracker.minor_revision()}")
            pos = tracker.position()
            print(f"position    elevation {pos.x:.4f}, azimuth {pos.y:.4f}; distance {tracker.distance():.2f} mm")
            print(f"accessory   state {tracker.detect_accessory()}")
            parts, stamps, infos = [], [], []
            tracker.start_stream()
            third = args.seconds / 3
            for faults in (None, quorin.Faults(drop_sent=0.004), quorin.Faults()):
                if sim is not None and faults is not None:
                    sim.faults = faults
                recs, when = tracker.stream(seconds=third, start=False, stamps=True)
                parts.append(recs)
                stamps.append(when)
                infos.append(tracker.last_stream)
            tracker.stop_stream()
            recs, when = tracker.read(stamps=True)
            parts.append(recs)
            stamps.append(when)
            infos.append(tracker.last_stream)
    finally:
        if sim is not None:
            sim.stop()

    import numpy as np

    records = np.concatenate(parts)
    # The checksum marks of each part count records from that part's start.
    offsets = np.cumsum([0] + [len(a) for a in parts[:-1]])
    rows = []
    for offset, info in zip(offsets, infos):
        for at, count in info["checksum_marks"]:
            rows.append((int(at) + int(offset), int(count)))
    # The time axis: when each record arrived.
    series = plot.Series.from_records(records, rows, np.concatenate(stamps))
    gaps = series.gaps()
    checksum = sum(m for _, m, k in gaps if k == "checksum")
    dropped = sum(m for _, m, k in gaps if k == "dropped")
    print(f"stream      {len(records)} records, heartbeats {records['HeartBeat'][0]} to "
          f"{records['HeartBeat'][-1]}; missing: {checksum} failed checksum, {dropped} lost")
    plot.plot_series(series, 1000.0, f"{address}" + (" (simulator)" if sim else ""), args.plot)
    print(f"picture     {args.plot}")
    return 0

if __name__ == "__main__":
    sys.exit(main())
