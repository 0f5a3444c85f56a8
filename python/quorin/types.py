"""The vector values and the operating modes."""

import enum
from typing import NamedTuple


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


class Mode(enum.IntEnum):
    """The tracker's operating modes (it may report other values too)."""

    IDLE = 0
    SERVO = 1
    TRACK = 2
    TRACK_TUNE = 4
    INDEX_SEARCH = 5
    TARGET_SEARCH = 7
    ADM_SEARCH = 8
    PRELOAD = 10
