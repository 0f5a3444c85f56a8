"""The asyncio forms: astream() yielding the stream while awaitable commands
complete, every record of a stream once and in order, the failures of
awaitable calls as quorin.Error, the close completing what waits with
CANCELLED, and a tracker whose last reference a call's completion drops after
its loop has closed."""

import asyncio
import weakref

import numpy as np
import pytest

import quorin
from conftest import eventually, link


async def _collect(tracker, **limits):
    return [batch async for batch in tracker.astream(**limits)]


def _with_late_ones(tracker, sim, batches):
    """The records collected and the one message the simulator may have had
    under way when the stop was acknowledged (it waits in the queue)."""
    records = np.concatenate(batches)
    late = [records[:0]]
    sent = sim.stream_counters()["sent_good"]
    eventually(lambda: late.append(tracker.read()) or sum(map(len, late)) + len(records) >= sent)
    assert sum(map(len, late)) <= 1
    return np.concatenate([records] + late)


def test_astream_runs_while_awaitable_commands_complete():
    with link("127.0.13.90", rate_hz=1000.0) as (sim, t):
        t.detect_accessory()
        serial = t.serial_number()

        async def main():
            sizes = []
            first = asyncio.Event()

            async def consume():
                async for batch in t.astream(seconds=1.5):
                    assert batch.dtype == quorin.ESSENTIAL_DTYPE
                    sizes.append(len(batch))
                    first.set()

            task = asyncio.create_task(consume())
            woken = asyncio.ensure_future(first.wait())
            await asyncio.wait([woken, task], return_when=asyncio.FIRST_COMPLETED)
            if task.done():
                task.result()  # raises what ended the stream before its first batch
            before = len(sizes)
            # Pings one after the other until a few batches have come
            # meanwhile (a ping takes well under a millisecond on loopback).
            for _ in range(2000):
                assert await t.ping_async() is None
                if len(sizes) - before >= 3:
                    break
            got = (await t.serial_number_async(), await t.position_async())
            during = len(sizes) - before
            running = not task.done()
            await task
            return sizes, during, running, got

        sizes, during, running, (serial_async, position) = asyncio.run(main())
        # The commands completed while the stream went on, and batches came
        # in while they were awaited.
        assert running and during >= 3
        assert serial_async == serial
        assert isinstance(position, quorin.Vector4)
        assert sum(sizes) == t.last_stream["records"] >= 1000
        assert sim.stream_counters()["starts"] == sim.stream_counters()["stops"] == 1


def test_astream_yields_every_record_of_the_stream_once_in_order():
    with link("127.0.13.91", rate_hz=5000.0, corrupt_share=0.01, seed=5) as (sim, t):
        t.detect_accessory()
        batches = asyncio.run(_collect(t, seconds=1.0))
        info = t.last_stream
        records = _with_late_ones(t, sim, batches)
        hb = records["HeartBeat"]
        sent = sim.stream_counters()
        assert len(records) == sent["sent_good"] >= 4500
        corrupted = set(sim.corrupted_heartbeats())
        assert len(corrupted) == sent["sent_corrupted"] > 0
        assert hb.tolist() == [n for n in range(hb[0], hb[-1] + 1) if n not in corrupted]
        assert info["records"] >= len(records) - 1 and info["dropped"] == 0
        assert info["checksum_marks"][:, 1].sum() == info["crc_errors"] >= sent["sent_corrupted"] - 1
        # A count ends it at exactly that many, in batches of at most batch_records.
        batches = asyncio.run(_collect(t, max_records=3000, batch_records=500))
        assert all(0 < len(b) <= 500 for b in batches)
        hb = np.concatenate(batches)["HeartBeat"]
        assert len(hb) == 3000 and np.all(np.diff(hb) >= 1) and hb[0] > records["HeartBeat"][-1]


def _silent(sim, _t):
    sim.acknowledge_commands = False


def _closed(_sim, t):
    t.close()


# (address, bound, prepare, the awaitable call, code, words of the message)
FAILURES = [
    ("127.0.13.92", True, _silent, "go_home", (), quorin.ErrorCode.TIMEOUT, "127.0.13.92"),
    ("127.0.13.93", True, None, "set_ftp_server", ("no address",), quorin.ErrorCode.BAD_ARGUMENT,
     "not an IPv4 address: 'no address'"),
    ("127.0.13.94", False, None, "identity_target_serial_number", (), quorin.ErrorCode.NOT_BOUND,
     ""),
    ("127.0.13.95", True, _closed, "ping", (), quorin.ErrorCode.NOT_OPEN,
     "the command runner is closed"),
]


@pytest.mark.parametrize("address,bound,prepare,name,args,code,words", FAILURES,
                         ids=[f[3] for f in FAILURES])
def test_an_awaitable_call_that_fails_raises_the_error_with_code_and_message(
        address, bound, prepare, name, args, code, words):
    with link(address, bind=bound) as (sim, t):
        if prepare:
            prepare(sim, t)
        async def call():
            return await getattr(t, name + "_async")(*args)

        with pytest.raises(quorin.Error) as e:
            asyncio.run(call())
        assert e.value.code == code and e.value.code_name == code.name
        assert e.value.call == name and words in e.value.message
        sim.acknowledge_commands = True
        if code in (quorin.ErrorCode.BAD_ARGUMENT, quorin.ErrorCode.NOT_BOUND):
            # The reason is the one the blocking call gives.
            with pytest.raises(quorin.Error) as blocking:
                getattr(t, name)(*args)
            assert (blocking.value.code, blocking.value.message) == (code, e.value.message)


def test_closing_completes_the_waiting_awaitables_with_cancelled():
    with link("127.0.13.96", bind=False) as (sim, t):
        sim.acknowledge_commands = False
        sim.clear_history()

        async def main():
            running = asyncio.ensure_future(t.go_home_async())  # never answered: 1 s
            waiting = [asyncio.ensure_future(t.ping_async()) for _ in range(5)]
            # go_home is on the wire: it is the call under way.
            assert eventually(lambda: len(sim.history()) >= 1)
            sim.acknowledge_commands = True  # the close is answered
            t.close()
            return await asyncio.gather(running, *waiting, return_exceptions=True)

        outcomes = asyncio.run(main())
        assert all(isinstance(o, quorin.Error) for o in outcomes), outcomes
        # The call under way returned with its own result; the others never ran.
        assert outcomes[0].code == quorin.ErrorCode.TIMEOUT and outcomes[0].call == "go_home"
        for o in outcomes[1:]:
            assert (o.code, o.code_name, o.call) == (quorin.ErrorCode.CANCELLED, "CANCELLED", "ping")
            assert o.message == "the command runner closed before this call ran"
        assert len(sim.history()) == 2  # go_home and the close; no ping went out
        assert quorin.error_code_name(9) == "CANCELLED"


def test_a_tracker_whose_last_reference_goes_with_a_call_after_its_loop_closed_is_let_go():
    with quorin.Simulator("127.0.13.97") as sim:

        async def main():
            t = quorin.Tracker("127.0.13.97")
            sim.acknowledge_commands = False
            asyncio.ensure_future(t.ping_async())  # returns after 1 s, the loop closed by then
            return weakref.ref(t)

        # asyncio.run cancels the task and closes the loop: the call still
        # running holds the last reference to the tracker.
        ref = asyncio.run(main())
        assert ref() is not None
        assert eventually(lambda: ref() is None, timeout=5.0)
        sim.acknowledge_commands = True
        with quorin.Tracker("127.0.13.97") as t:
            t.ping()


def test_closing_the_tracker_ends_an_astream_waiting_without_a_time_limit():
    with link("127.0.13.99", rate_hz=1000.0) as (_sim, t):
        t.detect_accessory()

        async def main():
            waiting = asyncio.ensure_future(_collect(t, max_records=10, start=False))
            # Runs after the task's first step, which waits for records that
            # never come (nothing streams).
            asyncio.get_running_loop().call_soon(t.close)
            return await asyncio.wait_for(waiting, 5.0)

        assert asyncio.run(main()) == []
        assert t.last_stream["records"] == 0
