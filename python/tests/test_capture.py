"""quorin.read_capture on damaged files (a capture cut short raises with the
reason, as tracker-cli replay reports it), on paths it must refuse, and the
memory a long capture takes (its records held once)."""

import os
import subprocess
import sys
import textwrap

import pytest

import quorin
from conftest import GOLDEN, long_capture, pcap_records

CORRUPT = os.path.join(GOLDEN, "udp_corrupt.pcap")


def _cut(tmp_path, end):
    with open(CORRUPT, "rb") as f:
        data = f.read()
    path = tmp_path / "cut.pcap"
    path.write_bytes(data[:end])
    return str(path), pcap_records(data)


@pytest.mark.parametrize("where", ["inside the data", "inside the record header"])
def test_a_capture_cut_inside_a_record_raises_naming_the_damage(tmp_path, where):
    _, records = _cut(tmp_path, 0)
    at, length = records[len(records) // 2]
    path, _ = _cut(tmp_path, at + (length - 10 if where == "inside the data" else 9))
    with pytest.raises(quorin.Error) as e:
        quorin.read_capture(path)
    assert e.value.code == quorin.ErrorCode.BAD_ARGUMENT and e.value.call == "read_capture"
    message = e.value.message
    assert path in message and "damaged record" in message, message
    assert f"after {len(records) // 2} intact records" in message, message
    # libpcap's own words for the damage.
    assert "truncated" in message, message


def test_a_capture_that_ends_between_records_is_read_whole(tmp_path):
    _, records = _cut(tmp_path, 0)
    whole = quorin.read_capture(CORRUPT)
    at, _ = records[-4]  # the stop and the close left out
    path, _ = _cut(tmp_path, at)
    c = quorin.read_capture(path)
    assert (c["records"] == whole["records"]).all()
    assert c["crc_errors"] == whole["crc_errors"] == 10


def test_a_path_with_a_nul_is_refused(tmp_path):
    with pytest.raises(quorin.Error) as e:
        quorin.read_capture(CORRUPT + "\0.junk")
    assert e.value.code == quorin.ErrorCode.BAD_ARGUMENT
    assert "NUL" in e.value.message


def test_a_long_capture_takes_its_records_memory_once(tmp_path):
    # 200,000 records (89 MB of them): the peak resident size of the reading
    # process grows by little more than the array it returns.
    path = tmp_path / "long.pcap"
    expected = long_capture(path, 200_000 // 17 + 1)
    script = textwrap.dedent(
        f"""
        import resource
        import quorin
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        c = quorin.read_capture({str(path)!r})
        peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        print(len(c["records"]), c["records"].nbytes, (peak - before) * 1024)
        """
    )
    out = subprocess.run(
        [sys.executable, "-c", script], capture_output=True, text=True, check=True, timeout=120
    ).stdout.split()
    records, nbytes, grown = (int(x) for x in out)
    assert records == expected
    assert grown < 1.25 * nbytes, f"peak grew by {grown / nbytes:.2f} times the records' size"


def test_the_records_caller_part_is_zero():
    # The library never writes callerFloats: the replay hands out zeros, not
    # what its memory held before.
    records = quorin.read_capture(CORRUPT)["records"]
    assert (records["callerFloats"] == 0).all()
