#!/usr/bin/python3
# Writes the seed corpus of fuzz_session (fuzz/corpus/session): whole, valid
# frames for every route of a bound session, under a spread of session states.
# Input layout: state byte, chunking byte, then the received bytes.
import os
import struct
import sys

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus", "session")
os.makedirs(out, exist_ok=True)

START = b"\x80" * 4
END = b"\x81" * 4


def frame(cls, index, sub, words):
    body = bytes([cls, index, sub, 0xFF])
    for w in words:
        body += struct.pack("<I", w & 0xFFFFFFFF)
    return START + body + END


def f32(v):
    return struct.unpack("<I", struct.pack("<f", v))[0]


def payload(n, seed):
    # Small integers and ordinary floats, as a tracker sends them.
    return [(i + seed) if i % 2 else f32(1.5 * (i + seed)) for i in range(n)]


seeds = []
# The tracker's own routes (class 0x9A and the others the session takes).
tracker = [(0x91, 10, 0), (0x91, 11, 8), (0x9A, 45, 4), (0x9A, 47, 1), (0x9A, 48, 0), (0x9A, 49, 0),
           (0x9A, 50, 0), (0x9A, 51, 0), (0x9A, 64, 4), (0x9A, 82, 1), (0x9A, 84, 1), (0x9A, 96, 40),
           (0x9A, 107, 1), (0x9A, 115, 4), (0x9A, 117, 1), (0x9A, 121, 1), (0x9A, 141, 2),
           (0x9A, 150, 1), (0x9A, 168, 16), (0x9A, 194, 2), (0x9A, 196, 4), (0x9F, 3, 0),
           (0xA1, 1, 2), (0xA1, 2, 8)]
for cls, sub, n in tracker:
    seeds.append(("t_%02x_%d" % (cls, sub), frame(cls, 0, sub, payload(n, sub))))
# The streams: essential and diagnosis data of several lengths.
for sub in (54, 179):
    for n in (16, 40, 64, 100, 160):
        seeds.append(("s_%d_%d" % (sub, n), frame(0x9A, 0, sub, payload(n, n))))
# Every firmware object's routes and deliveries.
for cls in range(0x91, 0x9F):
    if cls == 0x9A:
        continue
    for sub in range(0, 24):
        for index in (0, 1):
            seeds.append(("o_%02x_%d_%d" % (cls, index, sub), frame(cls, index, sub, payload(4, sub))))

states = [0x00, 0x01, 0x13, 0x25, 0x47, 0x58, 0x69, 0x83, 0xE4, 0xF9]
for i, (name, body) in enumerate(seeds):
    state = states[i % len(states)]
    chunking = [0x00, 0x01, 0x07, 0x84][i % 4]
    with open(os.path.join(out, name), "wb") as f:
        f.write(bytes([state, chunking]) + body)
# A burst of several frames, split one byte at a time.
burst = b"".join(body for _, body in seeds[:24])
with open(os.path.join(out, "burst"), "wb") as f:
    f.write(bytes([0x47, 0x01]) + burst)
print(len(seeds) + 1, "seeds in", out)
