"""The fixtures of the tracker-server tests (tests/server/server_support.py)."""

from server_support import server_factory, sim_process, sim_server  # noqa: F401
