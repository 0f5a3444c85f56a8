"""The parameter block, the control laws, the beeper and the LEDs, the radio
pass-through and the further commands, checked against the frames the
simulator received."""

import dataclasses
import struct

import pytest

import quorin
from conftest import eventually, link


def word(x):
    """The bit pattern of a float as it travels."""
    return struct.unpack("<I", struct.pack("<f", x))[0]


def floats(words):
    return [struct.unpack("<f", struct.pack("<I", w))[0] for w in words]


def frames(sim, cls, sub):
    """(object index, payload words) of the frames of (cls, sub) received."""
    return [(index, words) for _c, index, _s, words in sim.history(cls, sub)]


def synced(sim, tracker):
    """Returns once the simulator has handled everything sent before: a ping
    is answered only after the frames ahead of it."""
    pings = sim.received(0x9A, 11)
    tracker.ping()
    assert eventually(lambda: sim.received(0x9A, 11) == pings + 1)


# ---- the parameter block ---------------------------------------------------------


def distinct_block():
    return quorin.ParamBlock(
        pid_a=[[i + 0.5, i + 0.25, -float(i), 2.0 * i, 99.0, 98.0] for i in range(8)],
        pid_b=[[100.0 + r, 0.5, -r - 0.75, 8.0] for r in range(8)],
        home_pos=quorin.Vector4(1.0, 2.0, 3.0, 4.0),
        init_track_distance=1750.0,
        photo_threshold=0.375,
        photo_setpt=(0.125, -0.25),
        adm_factor=1.25,
        encoder=[[4000 + i, 128 + i] for i in range(4)],
        photo_factor=(0.5, 0.75, 1.5, 2.5),
        env_coeffs1=[1.0, 2.0, 3.0, 4.0],
        env_coeffs0=[5.0, 6.0, 7.0, 8.0],
        roll_factors=(0.5, 2.0),
    )


def expected_setup_frames(b):
    """Every frame the setup sends, in its order: (class, index, sub-code, words)."""
    out = [(0x92, i, 6, [word(v) for v in b.pid_a[i][:4]]) for i in range(8)]
    # The block holds laws 8 to 15 as 8, 9, 10, 11, 14, 15, 12, 13; they are
    # sent as 8, 9, 10, 11, 15, 14, 13, 12.
    for law, record in ((8, 0), (9, 1), (10, 2), (11, 3), (15, 5), (14, 4), (13, 7), (12, 6)):
        out.append((0x92, law, 6, [word(v) for v in b.pid_b[record]]))
    out.append((0x94, 0, 5, [word(b.adm_factor)]))
    for i, (lines, subdivision) in enumerate(b.encoder):
        out += [(0x95, i, 7, [lines]), (0x95, i, 9, [subdivision])]
    out.append((0x9D, 1, 1, [word(v) for v in b.env_coeffs1]))
    out.append((0x9D, 0, 1, [word(v) for v in b.env_coeffs0]))
    out.append((0x91, 0, 4, [word(v) for v in b.photo_factor]))
    out.append((0x91, 0, 6, [word(v) for v in b.photo_setpt]))
    out.append((0x91, 0, 8, [word(b.photo_threshold)]))
    out.append((0x9A, 0, 0x2D, [word(v) for v in b.home_pos]))
    out.append((0x9A, 0, 0x2F, [word(b.init_track_distance)]))
    out.append((0x9B, 0, 5, [word(v) for v in b.roll_factors]))
    return out


def test_param_setup_sends_every_setting_in_order_from_a_dataclass_or_a_dict():
    block = distinct_block()
    with link("127.0.13.30") as (sim, t):
        for params in (block, dataclasses.asdict(block)):
            sim.clear_history()
            t.param_setup(params)
            assert sim.history() == expected_setup_frames(block)
        # The tracker keeps what it was sent: read back through the objects.
        assert t.encoders[2].lines() == 4002 and t.encoders[3].subdivision() == 131
        assert t.pids[13].control_params() == (107.0, 0.5, -7.75, 8.0)
        assert t.home_position() == (1.0, 2.0, 3.0, 4.0)


@pytest.mark.parametrize(
    "bind, params, raised, words",
    [
        (False, quorin.ParamBlock(), quorin.Error, "not bound"),
        (True, {"pid_a": []}, ValueError, "pid_a"),
        (True, quorin.ParamBlock(pid_b=[[0.0] * 4] * 7), ValueError, "pid_b: 8 records"),
        (True, quorin.ParamBlock(encoder=[[1, 2, 3]] * 4), ValueError, "encoder[0]: 2 values"),
        (True, quorin.ParamBlock(home_pos=(1.0, "x", 0.0, 0.0)), ValueError, "home_pos[1]"),
    ],
)
def test_param_setup_refuses_before_bind_and_a_malformed_block_sending_nothing(
    bind, params, raised, words
):
    with link("127.0.13.31", bind=bind) as (sim, t):
        with pytest.raises(raised) as e:
            t.param_setup(params)
        assert words in str(e.value)
        if raised is quorin.Error:
            assert e.value.code == quorin.ErrorCode.NOT_BOUND and e.value.call == "param_setup"
        synced(sim, t)
        assert sim.history(0x92) == []


# ---- firmware objects: control laws, beeper, LEDs, identity --------------------


@pytest.mark.parametrize(
    "target, call, args, frame, after",
    [
        (("pids", 3), "change_setpoint", (12.5,), (0x92, 3, 3, [0x41480000]), ("setpoint", 12.5)),
        (
            ("pids", 5),
            "update_control_params",
            ((1.0, 0.5, 0.25, 0.0),),
            (0x92, 5, 6, [0x3F800000, 0x3F000000, 0x3E800000, 0]),
            ("control_params", (1.0, 0.5, 0.25, 0.0)),
        ),
        (
            ("pids", 15),
            "update_arvel_control_params",
            ([2.0, -1.0, 0.0, 3.0],),
            (0x92, 15, 10, [word(2.0), word(-1.0), 0, word(3.0)]),
            None,
        ),
        (("pids", 0), "init", (), (0x92, 0, 1, []), None),
        ("beeper", "beep", (1, 2, 3, 4, 5), (0x9C, 0, 1, [1, 2, 3, 5]), None),
        ("beeper", "disable", (), (0x9C, 0, 2, []), None),
        ("beeper", "enable", (), (0x9C, 0, 3, []), None),
        ("leds", "set_status", (7,), (0x9E, 0, 1, [2]), ("status", 2)),
        ("leds", "set_status", (3,), (0x9E, 0, 1, [3]), ("status", 3)),
        ("leds", "set_accessory_led", (0xA5,), (0x9E, 0, 3, [0xA5]), None),
        ("sensor_id", "set_remote_id", (0x1234,), (0x99, 0, 0x0D, [0x1234]), ("remote_id", 0x34)),
        (
            "sensor_id",
            "set_target_serial_number",
            (4242,),
            (0x99, 0, 0x11, [4242]),
            ("target_serial_number", 4242),
        ),
    ],
)
def test_object_operations_send_their_request(target, call, args, frame, after):
    with link("127.0.13.32") as (sim, t):
        if isinstance(target, tuple):
            obj = getattr(t, target[0])[target[1]]
        else:
            obj = getattr(t, target)
        sim.clear_history()
        assert getattr(obj, call)(*args) is None
        assert sim.history(frame[0], frame[2]) == [frame]
        if after is not None:
            assert getattr(obj, after[0])() == after[1]


@pytest.mark.parametrize("law_type, law", [(1, 4), (2, 5), (3, 0), (4, 1)])
def test_readback_pid_reads_the_block_of_the_law_its_type_selects(law_type, law):
    with link("127.0.13.33") as (sim, t):
        block = (float(law), 0.5, -2.0, 1e-3)
        t.pids[law].update_control_params(params=block)
        sim.clear_history()
        assert t.readback_pid(law_type=law_type) == pytest.approx(block)
        assert frames(sim, 0x92, 7) == [(law, [])]


def test_object_failures_carry_the_reason():
    with link("127.0.13.34", bind=False) as (sim, t):
        for call in (lambda: t.pids[0].init(), t.beeper.enable, t.leds.status):
            with pytest.raises(quorin.Error) as e:
                call()
            assert e.value.code == quorin.ErrorCode.NOT_BOUND
        t.bind()
        with pytest.raises(quorin.Error) as e:
            t.readback_pid(7)
        assert e.value.code == quorin.ErrorCode.BAD_ARGUMENT and "type 7" in e.value.message
        # A control law that does not answer: the request's time-out.
        sim.answer_objects = False
        with pytest.raises(quorin.Error) as e:
            t.pids[6].setpoint()
        assert e.value.code == quorin.ErrorCode.TIMEOUT and e.value.call == "setpoint"
        assert frames(sim, 0x92, 2) == [(6, [])]


# ---- the radio --------------------------------------------------------------------


def test_radio_sends_bytes_and_collects_the_answer_once_complete():
    with link("127.0.13.35", bind=False) as (sim, t):
        t.radio_send(b"AB")
        (index, words), = frames(sim, 0x9A, 0xA7)
        assert index == 0 and struct.pack("<I", words[0])[:3] == b"\x02AB"
        # The simulated radio answers with the data and a carriage return.
        text, _stamp = t.radio_receive(timeout=1.0)
        assert text == b"AB\r"
        # Packets wait until the newest ends with a carriage return.
        sim.forward_radio(b"hello ", packet_bytes=4)
        sim.forward_radio(b"world\r", packet_bytes=4)
        text, _stamp = t.radio_receive(timeout=1.0)
        assert text == b"hello world\r"
        assert t.radio_receive() is None
        assert t.radio_dropped == 0
        # The logic version arrives with its request.
        assert t.logic_version() == bytes(12)
        t.request_logic_version()
        assert eventually(lambda: t.logic_version() == b"HV2-L01.04\0\0")


@pytest.mark.parametrize("size", [0, 1, 242, 243, 300])
def test_radio_send_takes_at_most_242_bytes(size):
    with link("127.0.13.36", bind=False) as (sim, t):
        data = bytes(range(256))[:size] if size <= 256 else b"x" * size
        if size <= 242:
            t.radio_send(data)
            (_index, words), = frames(sim, 0x9A, 0xA7)
            sent = b"".join(struct.pack("<I", w) for w in words)
            assert sent[0] == size and sent[1 : 1 + size] == data
        else:
            with pytest.raises(quorin.Error) as e:
                t.radio_send(data)
            assert e.value.code == quorin.ErrorCode.BAD_ARGUMENT
            assert f"{size} data bytes" in e.value.message and "242" in e.value.message
            synced(sim, t)
            assert frames(sim, 0x9A, 0xA7) == []


# ---- further session commands -------------------------------------------------------


@pytest.mark.parametrize(
    "call, args, frame",
    [
        ("set_scanner_head_led", (1,), (0x9F, 0, 0x10, [0x3F])),
        ("set_scanner_head_led", (7,), (0x9F, 0, 0x10, [0x00])),
        ("set_scanner_rgb_led", (1,), (0x9F, 0, 0x0E, [0x0C])),
        ("set_scanner_laser", (3,), (0x9F, 0, 0x0F, [3])),
        ("set_scanner_sound", (2,), (0x9F, 0, 0x0F, [0x0A])),
        ("set_encoder_mode", (2,), (0x9A, 0, 0xB1, [0x02020202])),
        ("set_tach", (5, (1.0, 2.0)), (0x9A, 0, 0xB0, [5, word(1.0), word(2.0)])),
        ("set_hd", ((1.0, 2.0, 3.0, 4.0),), (0x9A, 0, 0xB7, [word(v) for v in (1, 2, 3, 4)])),
        ("optical_switch_mode", (3, 77), (0x9A, 0, 0xC0, [3, 77])),
        ("send_search_frequency", (2.0,), (0x9A, 0, 0x52, [0x40000000])),
        ("send_search_multiplier", (1.5,), (0x9A, 0, 0x54, [word(1.5)])),
        ("request_dual_level", (), (0x9A, 0, 0x96, [])),
    ],
)
def test_further_commands_send_their_frame(call, args, frame):
    with link("127.0.13.37", bind=False) as (sim, t):
        getattr(t, call)(*args)
        # Some are sent without waiting for an answer.
        assert eventually(lambda: sim.history(frame[0], frame[2]) == [frame])


def test_scanner_output_is_sent_only_when_it_changes_and_ttl_mode_reads_back():
    with link("127.0.13.38", bind=False) as (sim, t):
        t.set_scanner_laser(3)
        t.set_scanner_laser(3)
        t.set_scanner_laser(4)
        synced(sim, t)
        assert [w for _i, w in frames(sim, 0x9F, 0x0F)] == [[3], [4]]
        for on in (1, 0):
            t.start_ttl_trigger(on)
            assert t.ttl_mode() == on
        assert len(frames(sim, 0x9A, 0x8D)) == 2


def test_reference_map_and_6dof_state_through_the_new_names():
    with link("127.0.13.39", bind=False, accessory="6dof") as (_sim, t):
        assert t.object_id() == ("RU-DEROVUR", (5 << 32) | 3, 1)
        assert t.crc(b"123456789") == 0x31C3  # the CRC-16/XMODEM check value
        assert t.transport_kind == 1 and not t.low_speed_link
        assert not t.mrv_present
        t.detect_accessory()
        assert eventually(lambda: t.mrv_present)
        t.start_reference_map(1)
        assert eventually(lambda: t.reference_map_complete)
        records = t.reference_map_records()
        assert records.dtype == quorin.REFERENCE_MAP_DTYPE
        assert list(records["mapIndex"]) == [0, 1, 2, 3]
        assert list(records["sample3"]) == [20.0, 21.0, 22.0, 23.0]
        assert t.reference_map_query() == (1, 4)
        assert len(t.reference_map_records()) == 0


@pytest.mark.parametrize(
    "call, words",
    [
        (lambda t: t.set_ftp_server("10.0.0.1"), "only a UDP session"),
        (lambda t: t.udp_self_port_to_zero(), "only a UDP session"),
    ],
)
def test_udp_settings_on_a_serial_session_raise_with_the_reason(call, words):
    with quorin.Simulator(pty=True) as sim:
        with quorin.Tracker(serial=sim.slave_path) as t:
            with pytest.raises(quorin.Error) as e:
                call(t)
            assert e.value.code == quorin.ErrorCode.BAD_ARGUMENT and words in e.value.message


# ---- the recording task manager ---------------------------------------------------


def test_recording_task_records_are_retrieved_and_a_missed_packet_resent():
    with link("127.0.13.40") as (sim, t):
        tm = t.task_manager
        tm.init()
        h = tm.create_task()
        assert tm.tasks_created() == 1
        tm.select_channels(h, mask=0x0F000001)  # bits 0, 24, 25, 26: four channels
        tm.set_latch_count(h, count=25)
        tm.start_task(h)
        status = tm.task_status(h)
        assert (status["channel_count"], status["channel_mask"]) == (4, 0x0F000001)
        assert tm.stored_record_count(h) == 25
        # 100 values in packets of 40: the last one is left out, then resent.
        sim.drop_retrieval_packets([2])
        values = tm.retrieve(h, values=100)
        assert eventually(lambda: tm.received_record_count(h) == 20)
        assert tm.missed_packet(h, values=100) == 2
        tm.resend_packet(h, packet=2)
        assert eventually(lambda: tm.missed_packet(h, values=100) is None)
        assert tm.received_record_count(h) == 25
        # Channel c of record k of task h holds h * 100000 + k * 100 + c.
        expected = [h * 100000 + k * 100 + c for k in range(25) for c in range(4)]
        assert values.dtype == "float32" and list(values) == expected
        tm.end_task(h)
        tm.delete_task(h)
        assert tm.tasks_created() == 0
        sent = [(s, w) for _c, _i, s, w in sim.history(0x98)]
        assert sent[0] == (0x01, [])
        assert sent[1][0] == 0x02 and len(sent[1][1]) == 1  # the tag word is the host's own
        assert sent[2:] == [
            (0x0E, [h, 0x0F000001]),
            (0x0B, [h, 25]),
            (0x03, [h]),
            (0x08, [h]),
            (0x09, [h]),
            (0x0A, [h]),
            (0x18, [h, 2]),
            (0x16, [h]),
            (0x07, [h]),
        ]


def test_recording_task_failures_carry_the_reason():
    with link("127.0.13.41") as (_sim, t):
        tm = t.task_manager
        handles = [tm.create_task() for _ in range(10)]
        assert sorted(handles) == list(range(10))
        # The simulated tracker's table is full: its answer names no slot.
        with pytest.raises(quorin.Error) as e:
            tm.create_task()
        assert e.value.code == quorin.ErrorCode.BAD_ARGUMENT
        assert "outside the task table" in e.value.message
        with pytest.raises(quorin.Error) as e:
            tm.missed_packet(handles[0], values=40)
        assert e.value.code == quorin.ErrorCode.BAD_ARGUMENT and "no retrieval" in e.value.message


@pytest.mark.parametrize(
    "read, expected",
    [
        (lambda t: t.identity_target_serial_number(), 4711),
        (lambda t: t.sensor_id.target_serial_number(), 4711),
        (lambda t: t.pids[7].object_id(), ("PID-PROX", 1, 1)),
        (lambda t: t.task_manager.object_id(), ("TRACKER-SIMMGR", 1, 1)),
        (lambda t: t.leds.status(), 2),
    ],
)
def test_readbacks_of_the_bound_objects(read, expected):
    with link("127.0.13.42") as (_sim, t):
        assert read(t) == expected


def test_scanner_record_before_compensation_round_trips():
    import numpy as np

    with link("127.0.13.43", bind=False) as (_sim, t):
        records = np.zeros(1, dtype=quorin.ESSENTIAL_DTYPE)
        records["HeartBeat"] = 77
        records["ADMDistance"] = 1234.5
        records["CurPos"]["y"] = -0.25
        t.set_scanner_before_compensation(records[0])
        got = t.scanner_before_compensation()
        assert (got["HeartBeat"], got["ADMDistance"], got["CurPos"]["y"]) == (77, 1234.5, -0.25)
        with pytest.raises(ValueError):
            t.set_scanner_before_compensation(np.zeros(1, dtype=quorin.LATCHED_DTYPE)[0])
