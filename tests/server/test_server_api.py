"""tracker-server's API from clients that are not the server's own code:
Python requests, a WebSocket client (websocket-client) and curl."""

import json
import os
import socket
import stat
import subprocess
import time

import pytest
import requests
import websocket

# The fixtures come from the support module (not a conftest.py: the Python
# module's tests have one of their own, and pytest would take one for the other).
from server_support import next_address, wait_for
from server_support import server_factory, sim_process, sim_server  # noqa: F401 (fixtures)

MOVE_TO = "9A/24"  # TckServoMoveTo as the simulator's log names it (class 0x9A, sub-code 0x18)
GO_HOME = "9A/22"  # TckGoHome


def get(server, path, **kw):
    return requests.get(server.url + path, headers={**server.auth(), **kw.pop("headers", {})},
                        timeout=10, **kw)


def post(server, path, body=None, lease=None, data=None, headers=None):
    h = {**server.auth(), **(headers or {})}
    if lease:
        h["X-Lease"] = lease
    if data is None and body is not None:
        data = json.dumps(body)
    return requests.post(server.url + path, data=data, headers=h, timeout=10)


def take_lease(server):
    r = post(server, "/api/lease")
    assert r.status_code == 200, r.text
    return r.json()["token"]


def stream(server, query="", **kw):
    ws = websocket.create_connection(server.ws_url + "/api/stream" + query,
                                     header=[f"{k}: {v}" for k, v in server.auth().items()],
                                     timeout=10, **kw)
    hello = json.loads(ws.recv().splitlines()[0])
    assert hello["event"] == "hello"
    return ws


def records(ws, n):
    """The next n records of a stream (control lines set aside)."""
    out = []
    while len(out) < n:
        for line in ws.recv().splitlines():
            m = json.loads(line)
            if "event" not in m:
                out.append(m)
    return out


# ---- watching ------------------------------------------------------------------------


def test_status_names_the_tracker_and_the_stream_carries_stamped_records(sim_server):
    s = get(sim_server, "/api/status").json()
    assert s["identity"]["serial_number"] == 7654321
    assert s["link"]["state"] == "open"
    assert s["accessory"]["kind"] == "tracker"
    wait_for(lambda: get(sim_server, "/api/status").json()["stream"]["records_per_second"] > 100,
             what="records per second above 100")
    assert get(sim_server, "/api/health").json()["ok"] is True

    ws = stream(sim_server)
    got = records(ws, 300)
    ws.close()
    beats = [r["heartbeat"] for r in got]
    assert beats == sorted(beats) and len(set(beats)) == len(beats), "in order, none twice"
    assert beats[-1] - beats[0] == len(beats) - 1, "none missing at full rate"
    now = time.time_ns()
    # The arrival stamp is the wall clock of this host when the record came.
    assert all(abs(now - r["wall_ns"]) < 30e9 for r in got)
    monos = [r["mono_ns"] for r in got]
    assert monos == sorted(monos)
    for key in ("mode", "elevation", "azimuth", "distance", "status"):
        assert key in got[0]


def test_a_reduced_rate_stream_keeps_to_its_rate(sim_server):
    ws = stream(sim_server, "?rate=20")
    got = records(ws, 6)
    ws.close()
    gaps = [b["mono_ns"] - a["mono_ns"] for a, b in zip(got, got[1:])]
    # At most 20 a second: never two records closer than 50 ms of arrival time.
    assert min(gaps) >= 50_000_000, gaps
    # ...and it skipped the others (the source runs at 1 kHz).
    assert got[-1]["heartbeat"] - got[0]["heartbeat"] >= 5 * 40


def test_position_environment_and_the_command_list(sim_server):
    p = get(sim_server, "/api/position")
    assert p.status_code == 200 and len(p.json()["encoders"]) == 4
    e = get(sim_server, "/api/environment").json()
    assert e["pressure_mmhg"] == pytest.approx(760.0) and e["temperature_c"] == pytest.approx(20.0)
    names = {c["name"] for c in get(sim_server, "/api/commands").json()}
    assert {"servo", "idle", "track", "search", "home", "move-to", "move-by", "environment-set",
            "laser", "stream-start", "stream-stop", "capture-start", "capture-stop"} <= names


# ---- the API document against the routes --------------------------------------------


def test_every_documented_route_answers_as_documented(sim_server):
    doc = get(sim_server, "/api/openapi.json").json()
    assert doc["openapi"].startswith("3.")
    paths = doc["paths"]
    assert len(paths) >= 20
    for path, ops in paths.items():
        for method, op in ops.items():
            r = requests.request(method.upper(), sim_server.url + path, headers=sim_server.auth(),
                                 timeout=10)
            if (method, path) == ("post", "/api/lease") and r.status_code == 200:
                requests.delete(sim_server.url + path, headers={"X-Lease": r.json()["token"]},
                                timeout=10)
            documented = {int(code) for code in op["responses"]}
            assert r.status_code in documented, (method, path, r.status_code, r.text)
            assert r.status_code not in (404, 405), (method, path)
            # A known path answers other methods with 405 and says which it takes.
            other = "PUT"
            w = requests.request(other, sim_server.url + path, timeout=10)
            assert w.status_code == 405 and method.upper() in w.headers["Allow"], (path, w.text)
    # Every command the server runs is in the document, with its argument schema.
    for c in get(sim_server, "/api/commands").json():
        op = paths[c["path"]]["post"]
        assert op["requestBody"]["content"]["application/json"]["schema"] == c["arguments"]
        assert any(p["name"] == "X-Lease" for p in op["parameters"])
    # And what is not documented is not there.
    for path in ("/api/commands/self-destruct", "/api/statuss", "/api", "/api/stream/x"):
        assert get(sim_server, path).status_code == 404, path


# ---- control ---------------------------------------------------------------------------


def test_commands_need_the_lease_and_a_refused_one_never_reaches_the_tracker(sim_process,
                                                                               server_factory):
    server = server_factory("--address", sim_process.address, "--no-stream")
    assert get(server, "/api/status").json()["mode"]["name"] == "idle"
    # No lease, a made-up one, and a lease that another client holds.
    holder = take_lease(server)
    for lease in (None, "0" * 32, holder[::-1]):
        r = post(server, "/api/commands/home", {}, lease=lease)
        assert r.status_code == 409, r.text
        assert "control" in r.json()["error"]
    assert post(server, "/api/lease").status_code == 409, "one holder at a time"
    # The holder's command goes out, and it is the only one the simulator heard.
    r = post(server, "/api/commands/home", {}, lease=holder)
    assert r.status_code == 200, r.text
    sim_process.heard.wait_line(r"^rx\s+9A/22\s")
    assert sim_process.received(GO_HOME) == 1
    r = post(server, "/api/commands/servo", lease=holder)
    assert r.status_code == 200 and r.json()["mode"] == "servo"
    assert wait_for(lambda: get(server, "/api/status").json()["mode"]["name"] == "servo")
    # Released: the next client may take it, and the old token is worth nothing.
    assert requests.delete(server.url + "/api/lease", headers={"X-Lease": holder},
                           timeout=10).status_code == 200
    assert post(server, "/api/commands/home", {}, lease=holder).status_code == 409
    assert sim_process.received(GO_HOME) == 1
    take_lease(server)


def control_event(ws):
    """The next control line of a stream (records set aside)."""
    while True:
        for line in ws.recv().splitlines():
            m = json.loads(line)
            if "event" in m:
                return m


def test_a_stream_connections_lease_ends_with_the_connection(sim_server):
    ws = stream(sim_server, "?rate=5")
    ws.send(json.dumps({"op": "take"}))
    e = control_event(ws)
    assert e["event"] == "lease", e
    token = e["token"]
    # A second connection is refused while the first holds it.
    ws2 = stream(sim_server, "?rate=5")
    ws2.send(json.dumps({"op": "take"}))
    assert control_event(ws2)["event"] == "lease-refused"
    ws2.send("not json")
    assert control_event(ws2)["event"] == "error"
    ws2.close()
    assert get(sim_server, "/api/status", headers={"X-Lease": token}).json()["lease"]["yours"]
    assert post(sim_server, "/api/lease").status_code == 409
    ws.close()
    wait_for(lambda: not get(sim_server, "/api/status").json()["lease"]["held"],
             what="the lease ended with its connection")
    assert post(sim_server, "/api/commands/idle", lease=token).status_code == 409
    # Someone else may take it now.
    other = take_lease(sim_server)
    assert requests.delete(sim_server.url + "/api/lease", headers={"X-Lease": other},
                           timeout=10).status_code == 200


def test_an_unused_lease_ends_after_its_time_out(server_factory):
    server = server_factory("--sim", "--sim-address", next_address(), "--no-stream",
                            "--lease-seconds", "1")
    token = take_lease(server)
    assert post(server, "/api/commands/idle", lease=token).status_code == 200
    wait_for(lambda: not get(server, "/api/status").json()["lease"]["held"], timeout=5,
             what="the lease to time out")
    assert post(server, "/api/commands/idle", lease=token).status_code == 409
    assert get(server, "/api/status").json()["lease"]["expired"] == 1


# ---- bad input ---------------------------------------------------------------------------

BAD_INPUT = [
    # (what, path, body bytes, status, words of the error)
    ("malformed JSON", "/api/commands/move-to", b'{"elevation": 1, "azimuth": ', 400, "not JSON"),
    ("not an object", "/api/commands/move-to", b"[1, 2]", 400, "JSON object"),
    ("wrong type", "/api/commands/move-to", b'{"elevation": "up", "azimuth": 0}', 400,
     "must be a number"),
    ("missing argument", "/api/commands/move-to", b'{"elevation": 1}', 400, "missing"),
    ("unknown argument", "/api/commands/move-to", b'{"elevation": 1, "azimuth": 0, "fast": 1}',
     400, "no argument"),
    ("out of range", "/api/commands/move-to", b'{"elevation": 1, "azimuth": 720}', 422,
     "out of range"),
    ("wrong word", "/api/commands/mode", b'{"mode": "warp"}', 422, "one of"),
    ("oversized", "/api/commands/move-to", b'{"elevation": 1, "azimuth": 0, "pad": "' +
     b"x" * 40000 + b'"}', 413, "larger than"),
    ("unknown command", "/api/commands/launch", b"{}", 404, "no route"),
    ("unknown route", "/api/teleport", b"{}", 404, "no route"),
]


@pytest.mark.parametrize("what,path,body,status,says", BAD_INPUT, ids=[b[0] for b in BAD_INPUT])
def test_bad_input_is_refused_with_its_reason_and_changes_nothing(sim_process, server_factory,
                                                                  what, path, body, status, says):
    server = server_factory("--address", sim_process.address, "--no-stream")
    lease = take_lease(server)  # the holder: the refusal is about the input alone
    before = get(server, "/api/status").json()
    r = post(server, path, data=body, lease=lease, headers={"Content-Type": "application/json"})
    assert r.status_code == status, r.text
    assert says in r.json()["error"], r.text
    # Nothing reached the tracker, and the server is as it was.
    r = post(server, "/api/commands/home", {}, lease=lease)
    assert r.status_code == 200
    sim_process.heard.wait_line(r"^rx\s+9A/22\s")
    assert sim_process.received(MOVE_TO) == 0
    after = get(server, "/api/status").json()
    assert after["mode"] == before["mode"]
    assert after["lease"]["taken"] == before["lease"]["taken"]


def test_a_stream_with_a_bad_rate_is_refused(sim_server):
    for q in ("?rate=fast", "?rate=-3", "?rate=5000", "?rate=nan"):
        with pytest.raises(websocket.WebSocketBadStatusException) as e:
            websocket.create_connection(sim_server.ws_url + "/api/stream" + q, timeout=10)
        assert e.value.status_code == 400, q
    r = get(sim_server, "/api/stream")  # a plain GET on the stream's route
    assert r.status_code == 426


def test_a_full_rate_client_that_falls_behind_is_told_and_dropped_and_the_others_go_on(
        server_factory):
    server = server_factory("--sim", "--sim-address", next_address(), "--sim-rate", "20000",
                            "--sim-batch", "20", "--stream-queue", "256")
    # A client that does not read: small socket buffers, so it is behind soon.
    stalled = stream(server, sockopt=((socket.SOL_SOCKET, socket.SO_RCVBUF, 4096),))
    reader = stream(server)
    beats = []
    deadline = time.monotonic() + 30
    while get(server, "/api/status").json()["clients"]["full_rate_dropped"] < 1:
        assert time.monotonic() < deadline, "the stalled client was never dropped"
        beats += [r["heartbeat"] for r in records(reader, 2000)]
    beats += [r["heartbeat"] for r in records(reader, 2000)]
    reader.close()
    assert beats[-1] - beats[0] == len(beats) - 1, "the reading client lost nothing"
    # The stalled client reads at last: what was queued, then the notice, then the close.
    last = None
    try:
        while True:
            msg = stalled.recv()
            if not msg:
                break
            last = msg
    except websocket.WebSocketConnectionClosedException:
        pass
    assert last is not None and json.loads(last.splitlines()[-1])["event"] == "dropped"


# ---- the credential ------------------------------------------------------------------------


def test_without_the_token_everything_is_refused_and_nothing_done(server_factory, tmp_path):
    token = "s3cret-token-0123456789abcdef"
    tf = tmp_path / "token"
    tf.write_text(token + "\n")
    tf.chmod(0o600)
    server = server_factory("--sim", "--sim-address", next_address(), "--no-stream",
                            "--token-file", str(tf), token=token)
    cases = [("no token", {}), ("wrong token", {"Authorization": "Bearer " + token[:-1] + "X"}),
             ("wrong scheme", {"Authorization": "Basic " + token}),
             ("cookie with a wrong token", {"Cookie": "quorin_token=nope"})]
    for what, headers in cases:
        for method, path in (("GET", "/api/status"), ("POST", "/api/lease"),
                             ("POST", "/api/commands/servo"), ("GET", "/"),
                             ("GET", "/api/openapi.json"), ("GET", "/api/nothing")):
            r = requests.request(method, server.url + path, headers=headers, timeout=10)
            assert r.status_code == 401, (what, method, path, r.text)
            assert "token" in r.json()["error"]
        with pytest.raises(websocket.WebSocketBadStatusException) as e:
            websocket.create_connection(server.ws_url + "/api/stream",
                                        header=[f"{k}: {v}" for k, v in headers.items()],
                                        timeout=10)
        assert e.value.status_code == 401, what
    # Nothing was done: no lease was handed out, the mode is as it was.
    s = get(server, "/api/status").json()
    assert s["lease"]["taken"] == 0 and s["mode"]["name"] == "idle"
    # The dashboard's way in: /?token= sets the cookie and leaves the address.
    r = requests.get(server.url + "/?token=" + token, allow_redirects=False, timeout=10)
    assert r.status_code == 303 and r.headers["Location"] == "/"
    assert "HttpOnly" in r.headers["Set-Cookie"] and "SameSite=Strict" in r.headers["Set-Cookie"]
    assert requests.get(server.url + "/api/status", timeout=10,
                        cookies={"quorin_token": token}).status_code == 200
    # A stream with the token is accepted.
    stream(server).close()


def test_beyond_loopback_the_token_is_made_in_a_file_only_the_user_reads(server_factory,
                                                                          tmp_path):
    env = {"XDG_CONFIG_HOME": str(tmp_path / "config")}
    server = server_factory("--sim", "--sim-address", next_address(), "--no-stream",
                            "--listen", "0.0.0.0:0", env=env)
    tf = tmp_path / "config" / "quorin" / "server-token"
    assert stat.S_IMODE(tf.stat().st_mode) == 0o600
    assert stat.S_IMODE(tf.parent.stat().st_mode) == 0o700
    server.token = tf.read_text().strip()
    assert len(server.token) == 64
    assert requests.get(server.url + "/api/status", timeout=10).status_code == 401
    assert get(server, "/api/status").status_code == 200
    server.stop()
    # A token file others may read is refused: the server does not start.
    tf.chmod(0o644)
    proc, err = server_factory("--sim", "--sim-address", next_address(), "--listen",
                               "0.0.0.0:0", env=env, expect_fail=True)
    assert proc.returncode == 1
    assert any("others may read" in line for line in err.lines), err.lines


def test_tls_with_a_certificate_and_key(server_factory, tmp_path):
    cert, key = tmp_path / "cert.pem", tmp_path / "key.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", str(key), "-out", str(cert)], check=True, capture_output=True)
    server = server_factory("--sim", "--sim-address", next_address(), "--no-stream", "--cert",
                            str(cert), "--key", str(key))
    assert server.url.startswith("https://")
    r = requests.get(server.url + "/api/status", verify=str(cert), timeout=10)
    assert r.status_code == 200 and r.json()["identity"]["serial_number"] == 12345
    with pytest.raises(requests.exceptions.ConnectionError):
        requests.get(server.url.replace("https://", "http://") + "/api/status", timeout=10)
    ws = websocket.create_connection(server.ws_url + "/api/stream", timeout=10,
                                     sslopt={"ca_certs": str(cert)})
    assert json.loads(ws.recv().splitlines()[0])["event"] == "hello"
    ws.close()


# ---- curl --------------------------------------------------------------------------------------


def curl(*args):
    r = subprocess.run(["curl", "-s", "-w", "\n%{http_code}", *args], capture_output=True,
                       text=True, timeout=30, check=True)
    body, code = r.stdout.rsplit("\n", 1)
    return int(code), body


def test_curl_drives_the_api(server_factory, tmp_path):
    server = server_factory("--sim", "--sim-address", next_address(), "--capture-dir",
                            str(tmp_path / "captures"))
    code, body = curl(server.url + "/api/status")
    assert code == 200 and json.loads(body)["identity"]["serial_number"] == 12345
    code, body = curl("-X", "POST", server.url + "/api/commands/track")
    assert code == 409
    code, body = curl("-X", "POST", server.url + "/api/lease")
    lease = json.loads(body)["token"]
    code, body = curl("-X", "POST", "-H", "X-Lease: " + lease, "-d",
                      '{"elevation": 10, "azimuth": 20}', server.url + "/api/commands/move-to")
    assert code == 200, body
    code, body = curl("-X", "POST", "-H", "X-Lease: " + lease, "-d", "{oops",
                      server.url + "/api/commands/move-to")
    assert code == 400 and "not JSON" in json.loads(body)["error"]
    # A capture: started, some records into it, stopped, downloaded.
    assert curl("-X", "POST", "-H", "X-Lease: " + lease,
                server.url + "/api/commands/capture-start")[0] == 200
    wait_for(lambda: get(server, "/api/status").json()["capture"]["records"] > 20)
    code, body = curl("-X", "POST", "-H", "X-Lease: " + lease,
                      server.url + "/api/commands/capture-stop")
    assert code == 200, body
    name = json.loads(body)["file"]
    out = tmp_path / "download.pcap"
    r = subprocess.run(["curl", "-s", "-f", "-o", str(out), "-D", "-", server.url + "/api/capture"],
                       capture_output=True, text=True, timeout=30, check=True)
    assert f'filename="{name}"' in r.stdout
    magic = out.read_bytes()[:4]
    assert magic in (b"\xd4\xc3\xb2\xa1", b"\x4d\x3c\xb2\xa1"), magic
    assert os.path.getsize(out) == os.path.getsize(tmp_path / "captures" / name)


def test_a_page_of_another_origin_cannot_drive_the_tracker(sim_server):
    lease = take_lease(sim_server)
    try:
        evil = {"Origin": "http://evil.example"}
        before = get(sim_server, "/api/status").json()["mode"]
        r = post(sim_server, "/api/commands/servo" if before["name"] != "servo" else
                 "/api/commands/idle", lease=lease, headers=evil)
        assert r.status_code == 403 and "origin" in r.json()["error"]
        assert get(sim_server, "/api/status").json()["mode"] == before
        with pytest.raises(websocket.WebSocketBadStatusException) as e:
            websocket.create_connection(sim_server.ws_url + "/api/stream", timeout=10,
                                        origin="http://evil.example")
        assert e.value.status_code == 403
        # Its own origin is welcome.
        own = {"Origin": sim_server.url}
        assert post(sim_server, "/api/commands/servo", lease=lease, headers=own).status_code == 200
        wait_for(lambda: get(sim_server, "/api/status").json()["mode"]["name"] == "servo")
    finally:
        requests.delete(sim_server.url + "/api/lease", headers={"X-Lease": lease}, timeout=10)
