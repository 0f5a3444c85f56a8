"""quorin: drive a laser tracker from Python.

    import quorin
    with quorin.Tracker("192.168.0.1") as tracker:
        tracker.bind()
        records = tracker.stream(seconds=2.0)     # numpy array of quorin.ESSENTIAL_DTYPE

    async def main():                             # asyncio: quorin.aio
        with quorin.Tracker("192.168.0.1") as tracker:
            await tracker.ping_async()            # every command: <name>_async
            async for batch in tracker.astream(seconds=2.0):
                ...

Names:
    Tracker       a session over UDP or a serial port (context manager)
    Simulator     the tracker controller simulator, in this process
    Faults        the simulator's fault settings
    Error         a failed call, with the library's reason (code, code_name, message)
    ErrorCode     the library's failure codes
    Mode          the tracker's operating modes
    ParamBlock    the parameter block of Tracker.param_setup()
    Vector2/3/4   the vector values (named tuples)
    ESSENTIAL_DTYPE, DIAGNOSIS_DTYPE, LATCHED_DTYPE, REFERENCE_MAP_DTYPE   the record layouts
    STAMP_DTYPE   arrival stamps (wall_ns, monotonic_ns): stream(..., stamps=True)
    quorin.plot   pictures of a stream (python3 -m quorin.plot --help)
"""

from .errors import Error, ErrorCode
from .types import Mode, ParamBlock, Vector2, Vector3, Vector4
from ._quorin import (
    DIAGNOSIS_DTYPE,
    ESSENTIAL_DTYPE,
    GYRO_DTYPE,
    LATCHED_DTYPE,
    REFERENCE_MAP_DTYPE,
    STAMP_DTYPE,
    VECTOR2_DTYPE,
    VECTOR4_DTYPE,
    Faults,
    Simulator,
    Tracker,
    error_code_name,
    read_capture,
)
from . import aio

aio.install(Tracker)

__all__ = [
    "DIAGNOSIS_DTYPE",
    "ESSENTIAL_DTYPE",
    "GYRO_DTYPE",
    "LATCHED_DTYPE",
    "REFERENCE_MAP_DTYPE",
    "STAMP_DTYPE",
    "VECTOR2_DTYPE",
    "VECTOR4_DTYPE",
    "Error",
    "ErrorCode",
    "Faults",
    "Mode",
    "ParamBlock",
    "Simulator",
    "Tracker",
    "Vector2",
    "Vector3",
    "Vector4",
    "error_code_name",
    "read_capture",
]
