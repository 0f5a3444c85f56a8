"""Opening and closing, the command families' main paths, and failures
raised with the library's reason."""

import threading
import time

import pytest

import quorin
from conftest import eventually, link

CLOSE = (0x9A, 8)  # the host's close, as the simulator counts it


def test_open_ping_and_close_as_a_closing_host():
    with quorin.Simulator("127.0.13.1") as sim:
        with quorin.Tracker("127.0.13.1") as tracker:
            assert tracker.is_open and tracker.link == "udp 127.0.13.1"
            # The opening checked the link with one ping, answered before it returned.
            assert sim.received(0x9A, 11) == 1
            tracker.ping()
            assert eventually(lambda: sim.received(0x9A, 11) == 2)
        # Leaving the block told the tracker (Close), then closed the link (Quit).
        assert eventually(lambda: sim.received(*CLOSE) == 1)
        assert not tracker.is_open
        with pytest.raises(quorin.Error) as e:
            tracker.ping()
        assert e.value.code == quorin.ErrorCode.NOT_OPEN
        tracker.close()  # closing again does nothing
        assert sim.received(*CLOSE) == 1


def test_a_host_name_is_resolved_to_its_ipv4_address():
    # "localhost" is in the machine's hosts file.
    with quorin.Simulator("127.0.0.1") as sim:
        with quorin.Tracker("localhost") as tracker:
            assert tracker.link == "udp 127.0.0.1"
            # The opening ping, then this one.
            tracker.ping()
            assert eventually(lambda: sim.received(0x9A, 11) == 2)


@pytest.mark.parametrize(
    "kwargs, code, words",
    [
        ({"address": "127.0.13.300"}, quorin.ErrorCode.BAD_ARGUMENT, "127.0.13.300"),
        # A host name that does not resolve: the name and the resolver's reason.
        ({"address": "no-such-host.invalid"}, quorin.ErrorCode.BAD_ARGUMENT,
         "cannot resolve no-such-host.invalid: "),
        ({"serial": "/dev/quorin-no-such-port"}, quorin.ErrorCode.LINK, "/dev/quorin-no-such-port"),
    ],
)
def test_opening_failure_carries_the_reason(kwargs, code, words):
    with pytest.raises(quorin.Error) as e:
        quorin.Tracker(**kwargs)
    assert e.value.code == code
    assert e.value.call == "open"
    assert words in e.value.message and words in str(e.value)
    assert e.value.code_name == quorin.error_code_name(int(code))


def test_opening_where_nothing_answers_raises_and_check_false_sends_nothing():
    # No simulator on this address: the link opens, the opening ping goes unanswered.
    started = time.monotonic()
    with pytest.raises(quorin.Error) as e:
        quorin.Tracker("127.0.13.8")
    assert time.monotonic() - started >= 0.9  # the ping's 1000 ms
    assert (e.value.call, e.value.code) == ("open", quorin.ErrorCode.TIMEOUT)
    assert "127.0.13.8" in e.value.message and "opening ping" in e.value.message
    assert "no answer" in e.value.message  # the library's own reason, kept
    with quorin.Simulator("127.0.13.8") as sim:
        with quorin.Tracker("127.0.13.8", check=False) as tracker:
            assert tracker.is_open
            assert sim.received(0x9A, 11) == 0
            tracker.ping()
            assert eventually(lambda: sim.received(0x9A, 11) == 1)


def test_firmware_objects_before_bind_and_after_close_raise_not_bound():
    with link("127.0.13.2", bind=False) as (_sim, tracker):
        laser = tracker.abs_laser
        with pytest.raises(quorin.Error) as e:
            laser.reading()
        assert e.value.code == quorin.ErrorCode.NOT_BOUND and e.value.call == "reading"
        tracker.bind()
        assert laser.reading() == pytest.approx(2500.0)
    with pytest.raises(quorin.Error) as e:
        laser.reading()
    assert e.value.code == quorin.ErrorCode.NOT_BOUND


def test_command_families_main_paths():
    with link("127.0.13.3") as (sim, t):
        # Identity through the bound identity object and the session.
        assert t.serial_number() == 12345 == t.sensor_id.serial_number()
        assert t.model_number() == t.sensor_id.model_number()
        assert (t.major_revision(), t.minor_revision()) == (3, 14)
        # Motion and mode.
        t.go_home()
        # The frame 9A 00 16 FF went out once (counted once its handler returned).
        assert eventually(lambda: sim.received(0x9A, 0x16) == 1)
        t.enable()
        t.idle()
        t.servo_move_to((0.5, 1.0, 0.0, 0.0))
        t.servo_move_by(quorin.Vector4(0.01, -0.01, 0.0, 0.0))
        t.mode_object.set(quorin.Mode.SERVO)
        assert t.mode_object.get() == quorin.Mode.SERVO
        # Configuration, read back from the tracker.
        t.set_search_frequency(frequency=2.5)
        t.set_search_multiplier(multiplier=1.5)
        assert (t.search_frequency(), t.search_multiplier()) == (2.5, 1.5)
        t.set_home_position(position=(1.0, 2.0, 3.0, 4.0))
        assert t.home_position() == quorin.Vector4(1.0, 2.0, 3.0, 4.0)
        t.set_init_track_distance(1800.0)
        assert t.init_track_distance() == 1800.0
        t.set_environment(temperature=21.5, pressure=755.0, humidity=40.0)
        weather, _further = t.environment()
        assert isinstance(weather, quorin.Vector4)
        # Readings through the firmware objects.
        # The axes end where the last move asked (elevation 0.51, azimuth
        # 0.99); the distance meter keeps what it measured on the reflector.
        assert eventually(lambda: t.position().y == pytest.approx(0.99, abs=1e-3))
        assert t.encoders[0].reading() == pytest.approx(0.51, abs=1e-3)
        assert t.distance() == pytest.approx(2500.0)
        assert t.timer.time() > 0
        # Status queries answered later: the first call asks, the reply is held.
        assert eventually(lambda: t.gimbal_id() == 3)
        assert eventually(lambda: t.target_serial_number() == 0x2A5C)
        # Accessory: identification, then a probe trigger's latched record.
        assert t.detect_accessory() == 1
        t.probe_trigger()
        latched = eventually(t.latched)
        assert latched is not None
        assert latched["value"] == 1
        assert list(latched["values"]) == [0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5]
        # Diagnosis data: switched on, the snapshot fills.
        t.set_diagnostic(1)

        def filled():
            r = t.diagnosis()
            return r if r is not None and r["diagRaw"][0] == 0x00C0FFEE else None

        d = eventually(filled)
        assert d is not None and d["essential"]["HeartBeat"] > 0
        t.set_diagnostic(0)


def test_timeout_raises_with_reason_and_other_threads_run_meanwhile():
    with link("127.0.13.4", bind=False) as (sim, tracker):
        sim.acknowledge_commands = False
        ticks = []
        stop = threading.Event()

        def ticker():
            while not stop.wait(0.001):
                ticks.append(time.monotonic())

        th = threading.Thread(target=ticker)
        th.start()
        t0 = time.monotonic()
        try:
            with pytest.raises(quorin.Error) as e:
                tracker.go_home()
        finally:
            t1 = time.monotonic()
            stop.set()
            th.join()
        sim.acknowledge_commands = True
        assert e.value.code == quorin.ErrorCode.TIMEOUT
        assert "127.0.13.4" in e.value.message
        assert t1 - t0 >= 0.9
        # The other thread ran all through the wait: the GIL was released.
        during = [x for x in ticks if t0 + 0.1 < x < t1 - 0.1]
        assert len(during) > 100


# ---- strings that become C strings, and the library's messages -------------------


@pytest.mark.parametrize(
    "kwargs, what",
    [
        ({"address": "127.0.13.5\0junk"}, "address"),
        ({"serial": "/dev/null\0junk"}, "serial port"),
    ],
)
def test_a_nul_inside_an_address_or_port_name_is_refused(kwargs, what):
    # Cut at the NUL, the name would be another one (the part before it).
    with pytest.raises(quorin.Error) as e:
        quorin.Tracker(**kwargs)
    assert e.value.code == quorin.ErrorCode.BAD_ARGUMENT and e.value.call == "open"
    assert f"the {what} holds a NUL character" in e.value.message
    assert "\0" not in e.value.message and "\\0junk" in e.value.message


def test_a_nul_inside_the_file_server_or_simulator_address_is_refused():
    with link("127.0.13.6", bind=False) as (_sim, tracker):
        with pytest.raises(quorin.Error) as e:
            tracker.set_ftp_server("127.0.0.9\0junk")
        assert e.value.code == quorin.ErrorCode.BAD_ARGUMENT
        assert "NUL" in e.value.message
    with pytest.raises(ValueError, match="NUL"):
        quorin.Simulator("127.0.13.7\0junk")


def test_a_library_message_cut_inside_a_multibyte_character_is_a_quorin_error():
    # The port's name (22 ASCII bytes, then three-byte characters) overflows
    # the library's message buffer (255 bytes), and what is left for it beside
    # the operating system's reason falls inside a character too.
    head = "/dev/quorin-no-port-x/"
    port = head + "€" * 80 + "/" + "€" * 80
    with pytest.raises(quorin.Error) as e:
        quorin.Tracker(serial=port)
    assert e.value.code == quorin.ErrorCode.LINK
    message = e.value.message
    # Cut on a character boundary, and the operating system's reason kept.
    assert "\ufffd" not in message
    assert message.startswith(head + "€€") and message.endswith(": No such file or directory")
    assert port.startswith(message[: -len(": No such file or directory")])
    assert 250 <= len(message.encode()) <= 255


def test_a_message_that_is_not_utf8_is_decoded_leniently():
    # Whatever bytes the library's record holds, the failure is quorin.Error.
    with pytest.raises(quorin.Error) as e:
        quorin._quorin._fail_with_reason(int(quorin.ErrorCode.LINK), b"port \xc3\xa9 \xc3")
    assert e.value.code == quorin.ErrorCode.LINK
    assert e.value.message == "port é \ufffd"
