"""The asyncio forms of quorin.Tracker.

    async def main():
        with quorin.Tracker("192.168.0.1") as tracker:
            await tracker.ping_async()
            async for batch in tracker.astream(seconds=2.0):   # numpy arrays
                ...

Every command of the tracker has an awaitable form named after it with
`_async` (`await tracker.position_async()`, `await tracker.servo_move_to_async(angles)`),
made here from the class's own list of methods. Each is called from a
coroutine and returns an asyncio future. The awaitable forms of one tracker
run on its command runner, a thread of the tracker's: one at a time, in the
order they were called, each doing exactly what the blocking call does
(quorin.Error with the library's reason when it fails). The loop never waits
for the tracker. Cancelling the awaiting task abandons the result; the call
itself still runs. Closing the tracker closes the runner first: the call under
way returns, every call still waiting raises quorin.Error(CANCELLED).

astream() is the asyncio form of batches(): the loop waits for the records'
descriptor (add_reader), never looks by itself.
"""

import asyncio
import functools
import os

from . import _quorin
from .errors import Error

# The methods of quorin.Tracker that have no awaitable form, and why.
NO_ASYNC_FORM = {
    "stream": "a collection of records: astream() is its asyncio form",
    "batches": "a collection of records: astream() is its asyncio form",
    "read": "takes what is queued now and never waits; astream() takes them as they come",
    "close": "closes the runner the awaitable forms run on",
}


def _async_form(name):
    """The awaitable form of the method `name`."""

    def form(self, *args, **kwargs):
        # Handed to the runner now, not when first awaited: the calls run in
        # the order they were made.
        loop = asyncio.get_running_loop()
        future = loop.create_future()

        def settle(result, error, _call):
            # The awaiting task may have been cancelled meanwhile.
            if future.cancelled():
                return
            if error is not None:
                future.set_exception(error)
            else:
                future.set_result(result)

        self._post(name, functools.partial(getattr(self, name), *args, **kwargs), loop, settle)
        return future

    form.__name__ = form.__qualname__ = name + "_async"
    form.__doc__ = (
        f"{name}_async(*args, **kwargs)\n\n"
        f"Awaitable form of {name}(): the same arguments, an asyncio future of the same "
        f"result, run on the tracker's command runner after the awaitable calls made before "
        f"it. Called from a coroutine (the running loop settles the future)."
    )
    return form


def _commands(cls):
    """The names of the methods of `cls` that get an awaitable form."""
    for name, member in vars(cls).items():
        if name.startswith("_") or name in NO_ASYNC_FORM or name.endswith("_async"):
            continue
        if isinstance(member, property) or not callable(member):
            continue
        yield name


async def _readable(loop, descriptors, timeout):
    """Returns once one of the descriptors is readable or `timeout` seconds
    (None: no limit) have passed."""
    woken = loop.create_future()

    def wake():
        if not woken.done():
            woken.set_result(None)

    for fd in descriptors:
        loop.add_reader(fd, wake)
    timer = None if timeout is None else loop.call_later(timeout, wake)
    try:
        await woken
    finally:
        for fd in descriptors:
            loop.remove_reader(fd)
        if timer is not None:
            timer.cancel()


async def astream(
    self, *, seconds=None, max_records=0, batch_records=4096, start=True, stamps=False
):
    """Yields the real-time records as numpy arrays (quorin.ESSENTIAL_DTYPE)
    while they arrive: the asyncio form of batches(), with the same limits.
    With stamps=True each step is a pair (records, stamps) of equal length,
    stamps of quorin.STAMP_DTYPE, as batches(stamps=True) gives.

    Starts the stream (unless start=False; start_stream_async, so it runs in
    order with the other awaitable calls), yields each time the loop finds
    the records' descriptor readable what is queued then (at most
    batch_records), and when `seconds` have passed or `max_records` have come
    stops the stream (stop_stream_async) and yields what the tracker sent
    before the stop. Closing the tracker ends it. Afterwards
    `tracker.last_stream` holds the counts as stream() leaves them.

    Leaving the loop early stops the stream when the generator is closed:
    `async with contextlib.aclosing(tracker.astream(...)) as batches:` closes
    it at once. A step is a collection of the tracker like a step of batches():
    while a stream() of another thread runs, the step waits for it."""
    loop = asyncio.get_running_loop()
    it = self.batches(
        seconds=seconds,
        max_records=max_records,
        batch_records=batch_records,
        start=False,
        stamps=stamps,
    )

    def count(batch):
        return len(batch[0]) if stamps else len(batch)

    # Descriptors of the loop's own: another reader of the same descriptor
    # (a second astream, the program's) keeps its registration.
    descriptors = (os.dup(self.records_descriptor), os.dup(self._closed_descriptor))
    started = False
    try:
        if start:
            # Set before the await: a task cancelled meanwhile still stops the
            # stream, the stop running after the start on the runner.
            started = True
            try:
                await self.start_stream_async()
            except Error:
                started = False
                raise
        while True:
            batch = it._take_ready()
            if count(batch):
                yield batch
                continue
            if it._finished:
                break
            await _readable(loop, descriptors, it._seconds_left)
        if started:
            started = False
            try:
                await self.stop_stream_async()
            except Error:
                if self.is_open:
                    raise
                # Closed meanwhile: the close ended the stream.
            it._stream_stopped()
            batch = it._take_ready()
            if count(batch):
                yield batch
    finally:
        for fd in descriptors:
            os.close(fd)
        it.close()
        if started and self.is_open:
            # Left early (closed, or its task cancelled) while the stream ran.
            try:
                await self.stop_stream_async()
            except Error:
                pass
        self.last_stream = {
            "records": it.records,
            "crc_errors": it.crc_errors,
            "dropped": it.dropped,
            "checksum_marks": it.checksum_marks,
        }


def install(cls=_quorin.Tracker):
    """Gives `cls` (quorin.Tracker) astream() and the awaitable form of every
    command; the methods listed in NO_ASYNC_FORM get none."""
    for name in list(_commands(cls)):
        setattr(cls, name + "_async", _async_form(name))
    cls.astream = astream
