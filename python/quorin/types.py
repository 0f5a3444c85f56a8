"""The vector values, the operating modes and the parameter block."""

import dataclasses
import enum
from typing import List, NamedTuple

from . import _quorin


class Vector2(NamedTuple):
    """Two values (x, y)."""

    x: float
    y: float


class Vector3(NamedTuple):
    """Three values (x, y, z)."""

    x: float
    y: float
    z: float


class Vector4(NamedTuple):
    """Four values (x, y, z, w); for angles x is the elevation, y the azimuth."""

    x: float
    y: float
    z: float
    w: float


Mode = enum.IntEnum("Mode", [(name, value) for name, _cxx, value in _quorin._modes()],
                    module=__name__)
Mode.__doc__ = """The tracker's operating modes the library selects itself (the tracker
may report other values too, which stay plain ints); names and values are the
library's enumerators (IDLE, SERVO, TRACK, TRACK_TUNE, INDEX_SEARCH,
TARGET_SEARCH, ADM_SEARCH, PRELOAD)."""


def _rows(count, width, value=0.0):
    return lambda: [[value] * width for _ in range(count)]


@dataclasses.dataclass
class ParamBlock:
    """The parameter block that Tracker.param_setup() pushes to the tracker.

    The fields are the members of the library's parameter record in
    snake_case (its reserved words are left out; they travel as 0):

        pid_a               8 records of 6 floats: words 0-3 of record i are
                            control law i's block (words 4 and 5 are not used)
        pid_b               8 records of 4 floats: the blocks of control laws
                            8, 9, 10, 11, 14, 15, 12, 13, in that order
        home_pos            the home position (x, y, z, w)
        init_track_distance the initial tracking distance
        photo_threshold     the base photo-sensor's threshold
        photo_setpt         the base photo-sensor's set point (x, y)
        adm_factor          the absolute distance laser's factor
        encoder             4 pairs (lines, subdivision), encoders 0 to 3
        photo_factor        the base photo-sensor's four factors
        env_coeffs1         environment sensor 1: three coefficients and a fourth value
        env_coeffs0         environment sensor 0: the same
        roll_factors        the roll detector's two factors

    The defaults are zeros, unit factors and the encoders' own 5000 lines
    and subdivision 256.
    """

    pid_a: List[List[float]] = dataclasses.field(default_factory=_rows(8, 6))
    pid_b: List[List[float]] = dataclasses.field(default_factory=_rows(8, 4))
    home_pos: Vector4 = Vector4(0.0, 0.0, 0.0, 0.0)
    init_track_distance: float = 0.0
    photo_threshold: float = 0.0
    photo_setpt: Vector2 = Vector2(0.0, 0.0)
    adm_factor: float = 1.0
    encoder: List[List[int]] = dataclasses.field(
        default_factory=lambda: [[5000, 256] for _ in range(4)]
    )
    photo_factor: Vector4 = Vector4(1.0, 1.0, 1.0, 1.0)
    env_coeffs1: List[float] = dataclasses.field(default_factory=lambda: [0.0] * 4)
    env_coeffs0: List[float] = dataclasses.field(default_factory=lambda: [0.0] * 4)
    roll_factors: Vector2 = Vector2(1.0, 1.0)
