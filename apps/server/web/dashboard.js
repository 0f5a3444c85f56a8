// The dashboard of tracker-server: the status (polled), the records (a
// reduced-rate WebSocket stream) drawn as plots over time and as a 3-D path,
// and the commands, enabled only while this page holds control. Chart.js and
// three.js come from Debian's packages, served by the server (/lib/).
"use strict";

const dashboard = (() => {
  const PLOT_RATE_HZ = 50;      // records a second the page asks for
  const PLOT_SECONDS = 20;      // seconds of history in the plots
  const PATH_POINTS = 3000;     // points of the 3-D path
  const STATUS_PERIOD_MS = 500;

  const $ = (id) => document.getElementById(id);
  let lease = "";               // the token while this page holds control
  let leaseTimeoutMs = 30000;
  let renewTimer = null;
  let ws = null;
  let holdsControl = false;

  function message(text, bad) {
    const m = $("message");
    m.textContent = text;
    m.className = "message" + (bad ? " bad" : "");
  }

  // ---- commands -----------------------------------------------------------------
  async function send(name, args) {
    const headers = { "Content-Type": "application/json" };
    if (lease) headers["X-Lease"] = lease;
    const res = await fetch("/api/commands/" + name, {
      method: "POST", headers, body: JSON.stringify(args || {}),
    });
    let body = {};
    try { body = await res.json(); } catch (e) { body = { error: "no JSON in the answer" }; }
    if (res.ok) {
      message(name + ": done" + (body.file ? " (" + body.file + ")" : ""), false);
    } else {
      message(name + " refused (" + res.status + "): " + (body.error || ""), true);
    }
    pollStatus();
    return { status: res.status, body };
  }

  function number(id) { return Number($(id).value); }

  function wireButtons() {
    for (const b of document.querySelectorAll("button.cmd")) {
      b.addEventListener("click", () => send(b.dataset.command));
    }
    $("move-to").addEventListener("click", () =>
      send("move-to", { elevation: number("move-el"), azimuth: number("move-az") }));
    $("move-by").addEventListener("click", () =>
      send("move-by", { elevation: number("move-el"), azimuth: number("move-az") }));
    $("env-set").addEventListener("click", () =>
      send("environment-set",
           { temperature: number("env-t"), pressure: number("env-p"), humidity: number("env-h") }));
    $("laser-on").addEventListener("click", () => send("laser", { on: true }));
    $("laser-off").addEventListener("click", () => send("laser", { on: false }));
    $("take").addEventListener("click", takeControl);
    $("release").addEventListener("click", releaseControl);
  }

  function setControl(mine) {
    holdsControl = mine;
    for (const b of document.querySelectorAll(".needs-lease")) b.disabled = !mine;
    $("take").disabled = mine;
    const c = $("control-state");
    c.textContent = mine ? "you hold control" : "watching";
    c.className = "badge" + (mine ? " mine" : "");
  }

  // ---- the lease, over the stream's connection (it ends when the page goes) ----
  function takeControl() {
    if (ws && ws.readyState === WebSocket.OPEN) ws.send(JSON.stringify({ op: "take" }));
  }
  function releaseControl() {
    if (ws && ws.readyState === WebSocket.OPEN) ws.send(JSON.stringify({ op: "release" }));
  }
  function onControlEvent(e) {
    if (e.event === "lease") {
      lease = e.token;
      leaseTimeoutMs = e.timeout_ms || leaseTimeoutMs;
      clearInterval(renewTimer);
      renewTimer = setInterval(() => {
        if (ws && ws.readyState === WebSocket.OPEN) ws.send(JSON.stringify({ op: "renew" }));
      }, Math.max(1000, leaseTimeoutMs / 3));
      message("control taken", false);
      setControl(true);
    } else if (e.event === "lease-refused" || e.event === "lease-lost") {
      message("control refused: " + e.error, true);
      dropLease();
    } else if (e.event === "released") {
      message("control given back", false);
      dropLease();
    } else if (e.event === "dropped") {
      message("stream: " + e.error, true);
    }
  }
  function dropLease() {
    lease = "";
    clearInterval(renewTimer);
    setControl(false);
  }

  // ---- status -----------------------------------------------------------------------
  async function pollStatus() {
    try {
      const sentWith = lease;
      const headers = sentWith ? { "X-Lease": sentWith } : {};
      const res = await fetch("/api/status", { headers });
      if (!res.ok) throw new Error("status " + res.status);
      showStatus(await res.json(), sentWith);
    } catch (e) {
      const c = $("connection");
      c.textContent = "no answer";
      c.className = "badge bad";
    }
  }

  function showStatus(s, sentWith) {
    $("serial").textContent = s.identity.serial_number;
    $("serial-title").textContent = s.identity.serial_number;
    $("model").textContent = s.identity.model;
    $("controller").textContent = s.identity.controller;
    $("mode").textContent = s.mode.name + " (" + s.mode.value + ")";
    const link = s.link;
    $("link").textContent = link.state + (link.last_fault ? ", " + link.last_fault : "") +
      ", last byte " + link.last_byte_age_ms + " ms ago";
    $("accessory").textContent = s.accessory.kind + " (state " + s.accessory.state + ")";
    $("stream").textContent = (s.stream.on ? "on" : "off") + ", " + s.stream.records + " records";
    $("rate").textContent = s.stream.records_per_second.toFixed(1);
    $("crc").textContent = s.stream.checksum_failures;
    $("drops").textContent = "library " + s.stream.library_drops + ", heartbeats missing " +
      s.stream.heartbeats_missing + ", clients dropped " + s.clients.full_rate_dropped +
      ", skipped " + s.clients.reduced_rate_skipped;
    $("clients").textContent = s.clients.streams + " (" + s.clients.full_rate + " full rate)";
    const cap = s.capture;
    $("capture-state").textContent = cap.active ? "capturing " + cap.file + " (" + cap.records + " records)"
      : (cap.last_file ? "last: " + cap.last_file : "");
    $("capture-download").style.visibility = cap.last_file ? "visible" : "hidden";
    const c = $("connection");
    c.textContent = link.state === "open" ? "link open" : "link " + link.state;
    c.className = "badge " + (link.state === "open" ? "good" : "bad");
    // The server says whether the token this poll carried holds control
    // (a poll sent before the lease came, or with an older token, says
    // nothing about the current one).
    if (sentWith && sentWith === lease && !(s.lease && s.lease.yours)) {
      message("control ended (time-out or taken back)", true);
      dropLease();
    }
  }

  // ---- plots --------------------------------------------------------------------------
  const plots = {};
  function makePlot(id, label, color) {
    const chart = new Chart($(id), {
      type: "line",
      data: { datasets: [{ label, data: [], borderColor: color, borderWidth: 1.5,
                           pointRadius: 0, tension: 0 }] },
      options: {
        animation: false, responsive: true, maintainAspectRatio: false, parsing: false,
        normalized: true,
        scales: { x: { type: "linear", title: { display: true, text: "s" } } },
        plugins: { legend: { display: true, position: "top", align: "start" } },
      },
    });
    return chart;
  }

  let t0 = null;
  const points = { elevation: [], azimuth: [], distance: [] };
  function addRecord(r) {
    const t = r.mono_ns / 1e9;
    if (t0 === null) t0 = t;
    const x = t - t0;
    for (const k of ["elevation", "azimuth", "distance"]) {
      if (r[k] === null) continue;
      points[k].push({ x, y: r[k] });
    }
    addPathPoint(r);
  }
  function trimAndDraw() {
    for (const k of Object.keys(points)) {
      const p = points[k];
      if (p.length === 0) continue;
      const last = p[p.length - 1].x;
      let cut = 0;
      while (cut < p.length && p[cut].x < last - PLOT_SECONDS) cut++;
      if (cut > 0) p.splice(0, cut);
      if (plots[k]) {
        plots[k].data.datasets[0].data = p;
        plots[k].update("none");
      }
    }
    if (view) view.draw();
  }

  // ---- 3-D path -------------------------------------------------------------------------
  let view = null;
  function makeView() {
    const el = $("view3d");
    let renderer;
    try {
      renderer = new THREE.WebGLRenderer({ antialias: true, preserveDrawingBuffer: true });
    } catch (e) {
      el.textContent = "the 3-D view needs WebGL: " + e.message;
      return null;
    }
    const w = el.clientWidth || 400, h = el.clientHeight || 300;
    renderer.setSize(w, h);
    renderer.setClearColor(0xffffff);
    el.appendChild(renderer.domElement);
    const scene = new THREE.Scene();
    const camera = new THREE.PerspectiveCamera(45, w / h, 1, 100000);
    scene.add(new THREE.AxesHelper(500));
    const positions = new Float32Array(PATH_POINTS * 3);
    const geometry = new THREE.BufferGeometry();
    geometry.setAttribute("position", new THREE.BufferAttribute(positions, 3));
    geometry.setDrawRange(0, 0);
    const line = new THREE.Line(geometry, new THREE.LineBasicMaterial({ color: 0x1d4ed8 }));
    scene.add(line);
    const marker = new THREE.Mesh(new THREE.SphereGeometry(12, 12, 8),
                                  new THREE.MeshBasicMaterial({ color: 0xdc2626 }));
    scene.add(marker);
    const grid = new THREE.GridHelper(2000, 20, 0x999999, 0xdddddd);
    scene.add(grid);
    let count = 0;
    // The camera frames the path's box (the tracker's axes at the origin
    // show where it stands when the path is near).
    const box = new THREE.Box3();
    const centre = new THREE.Vector3();
    const size = new THREE.Vector3();
    return {
      add(x, y, z) {
        if (count === PATH_POINTS) {
          positions.copyWithin(0, 3);
          count--;
        }
        positions.set([x, y, z], count * 3);
        count++;
        geometry.setDrawRange(0, count);
        geometry.attributes.position.needsUpdate = true;
        marker.position.set(x, y, z);
      },
      points() { return count; },
      draw() {
        if (count === 0) return;
        box.makeEmpty();
        for (let i = 0; i < count; i++) {
          box.expandByPoint(centre.set(positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]));
        }
        box.getCenter(centre);
        box.getSize(size);
        const r = Math.max(size.length() * 1.8, 600);
        grid.position.set(centre.x, box.min.y - 50, centre.z);
        camera.position.set(centre.x + r * 0.7, centre.y + r * 0.5, centre.z + r * 0.7);
        camera.lookAt(centre);
        renderer.render(scene, camera);
      },
    };
  }
  // The tracker's angles and distance as a point: the y axis up, elevation
  // from the horizontal plane, azimuth around the vertical.
  function addPathPoint(r) {
    if (!view || r.distance === null || r.elevation === null || r.azimuth === null) return;
    const el = r.elevation * Math.PI / 180, az = r.azimuth * Math.PI / 180, d = r.distance;
    view.add(d * Math.cos(el) * Math.cos(az), d * Math.sin(el), d * Math.cos(el) * Math.sin(az));
  }

  // ---- the stream ---------------------------------------------------------------------------
  function connect() {
    const scheme = location.protocol === "https:" ? "wss://" : "ws://";
    ws = new WebSocket(scheme + location.host + "/api/stream?rate=" + PLOT_RATE_HZ);
    ws.onmessage = (ev) => {
      for (const line of ev.data.split("\n")) {
        if (!line) continue;
        let m;
        try { m = JSON.parse(line); } catch (e) { continue; }
        if (m.event) onControlEvent(m);
        else addRecord(m);
      }
    };
    ws.onclose = () => {
      dropLease();
      const c = $("connection");
      c.textContent = "stream closed";
      c.className = "badge bad";
      setTimeout(connect, 2000);
    };
  }

  function start() {
    setControl(false);
    wireButtons();
    plots.elevation = makePlot("plot-elevation", "elevation (deg)", "#1d4ed8");
    plots.azimuth = makePlot("plot-azimuth", "azimuth (deg)", "#15803d");
    plots.distance = makePlot("plot-distance", "distance (mm)", "#b45309");
    view = makeView();
    connect();
    pollStatus();
    setInterval(pollStatus, STATUS_PERIOD_MS);
    setInterval(trimAndDraw, 200);
  }

  return {
    start, send, takeControl, releaseControl,
    holdsControl: () => holdsControl,
    pathPoints: () => (view ? view.points() : 0),
  };
})();

window.dashboard = dashboard;
window.addEventListener("load", dashboard.start);
