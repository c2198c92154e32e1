"use strict";
// The live page of vexlor serve: builds its elements with DOM calls and sets every
// name and value as text, never as markup, since they come from a parameter file.
(() => {
  const span = 300;        // seconds the plots look back
  const maxPoints = 600;
  const series = new Map(); // key -> [[epoch, value], ...]
  const views = new Map();  // controller name -> its elements
  let interval = 1;

  const keyOf = (...parts) => JSON.stringify(parts);

  // ISO 8601 local time to the second, as the registers' time stamps read.
  function isoLocal(date) {
    const two = (n) => String(n).padStart(2, "0");
    return date.getFullYear() + "-" + two(date.getMonth() + 1) + "-" + two(date.getDate()) +
      "T" + two(date.getHours()) + ":" + two(date.getMinutes()) + ":" + two(date.getSeconds());
  }

  function el(tag, className, text) {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function controllerView(c) {
    const root = el("section", "controller");
    const title = el("h2");
    const name = el("span", "name", c.name);
    const address = el("span", "address", c.address);
    const link = el("span", "link");
    const counts = el("span", "counts");
    title.append(name, address, link, counts);
    const reason = el("p", "reason");
    const blocks = el("div", "blocks");
    root.append(title, reason, blocks);
    // A click on the title shows or folds the blocks; a controller whose link is down
    // folds to its title and reason until the link is up again.
    title.addEventListener("click", () => (blocks.hidden = !blocks.hidden));
    document.getElementById("controllers").append(root);
    return { root, link, counts, reason, blocks, tables: new Map(), up: null };
  }

  function blockView(view, c, b) {
    const box = el("div", "block");
    const title = el("h3", "", b.device + " / " + b.block);
    const reason = el("p", "reason");
    const table = el("table");
    const head = el("tr");
    for (const label of ["Register", "Value", "Time", "Last minutes"]) head.append(el("th", "", label));
    table.append(head);
    box.append(title, reason, table);
    view.blocks.append(box);
    return { reason, table, rows: new Map() };
  }

  function plotted(r) {
    return typeof r.value === "number" && r.format !== "Date";
  }

  function registerRow(block, c, b, r) {
    const row = el("tr", "register");
    Object.assign(row.dataset, { controller: c.name, device: b.device, block: b.block, register: r.name });
    const value = el("td", "value");
    const time = el("td", "time");
    const plot = el("td", "plotcell");
    row.append(el("td", "name", r.name), value, time, plot);
    let canvas = null;
    if (plotted(r)) {
      canvas = el("canvas", "plot");
      canvas.width = 260;
      canvas.height = 44;
      plot.append(canvas);
    }
    block.table.append(row);
    return { value, time, canvas, key: keyOf(c.name, b.device, b.block, r.name) };
  }

  function remember(key, epoch, value) {
    let points = series.get(key);
    if (!points) series.set(key, (points = []));
    if (points.length && points[points.length - 1][0] >= epoch) return;
    points.push([epoch, value]);
    while (points.length > maxPoints || (points.length && points[0][0] < epoch - span)) points.shift();
  }

  // The line over the last minutes, or from the first point when it is younger.
  function draw(canvas, points, now) {
    const g = canvas.getContext("2d");
    const w = canvas.width, h = canvas.height;
    g.clearRect(0, 0, w, h);
    g.strokeStyle = "#d8dde4";
    g.strokeRect(0.5, 0.5, w - 1, h - 1);
    const shown = points.filter((p) => p[0] >= now - span && Number.isFinite(p[1]));
    if (!shown.length) return;
    const first = Math.min(shown[0][0], now - 1);
    let lo = Math.min(...shown.map((p) => p[1]));
    let hi = Math.max(...shown.map((p) => p[1]));
    const range = lo.toPrecision(4) + " … " + hi.toPrecision(4);
    if (hi === lo) { hi += 1; lo -= 1; }
    const x = (t) => ((t - first) / (now - first)) * (w - 4) + 2;
    const y = (v) => h - 4 - ((v - lo) / (hi - lo)) * (h - 16);
    g.strokeStyle = "#2f6fd0";
    g.lineWidth = 1.5;
    g.beginPath();
    shown.forEach((p, i) => (i ? g.lineTo(x(p[0]), y(p[1])) : g.moveTo(x(p[0]), y(p[1]))));
    g.lineTo(x(now), y(shown[shown.length - 1][1]));
    g.stroke();
    g.fillStyle = "#5f6b7a";
    g.font = "10px sans-serif";
    g.fillText(range, 4, 10);
  }

  function updateRegister(row, r, now) {
    const text = r.time === null ? "(not received yet)" : r.text;
    if (row.value.textContent !== text) {
      row.value.textContent = text;
      row.value.classList.add("changed");
      setTimeout(() => row.value.classList.remove("changed"), 600);
    }
    row.time.textContent = r.time === null ? "" : r.time;
    if (!row.canvas) return;
    if (r.time !== null && typeof r.value === "number") remember(row.key, r.epoch, r.value);
    draw(row.canvas, series.get(row.key) || [], now);
  }

  function updateController(c, now) {
    let view = views.get(c.name);
    if (!view) views.set(c.name, (view = controllerView(c)));
    view.link.textContent = c.link;
    view.link.className = "link " + c.link;
    const errors = Object.values(c.errors).reduce((a, b) => a + b, 0);
    view.counts.textContent = c.polls + " polls, " + c.transfers + " receives, " + errors + " failed";
    const up = c.link === "up";
    view.reason.textContent = up ? "" : c.reason;
    if (up !== view.up) {
      view.blocks.hidden = !up;
      view.root.classList.toggle("folded", !up);
      view.up = up;
    }
    for (const b of c.blocks) {
      const blockKey = keyOf(b.device, b.block);
      let block = view.tables.get(blockKey);
      if (!block) view.tables.set(blockKey, (block = blockView(view, c, b)));
      block.reason.textContent = b.result === 0 ? "" : "error " + b.result + ": " + b.reason;
      for (const r of b.registers) {
        let row = block.rows.get(r.name);
        if (!row) block.rows.set(r.name, (row = registerRow(block, c, b, r)));
        updateRegister(row, r, now);
      }
    }
  }

  async function poll() {
    const status = document.getElementById("status");
    try {
      const reply = await fetch("api/state", { cache: "no-store" });
      const state = await reply.json();
      interval = state.interval;
      const now = Date.now() / 1000;
      for (const c of state.controllers) updateController(c, now);
      status.textContent = "updated " + isoLocal(new Date());
    } catch (e) {
      status.textContent = "vexlor serve does not answer";
    }
    // Twice per poll of the controllers, so that a new value shows within one poll.
    setTimeout(poll, Math.max(100, interval * 500));
  }

  async function start() {
    try {
      const reply = await fetch("api/history", { cache: "no-store" });
      const history = await reply.json();
      for (const c of history.controllers)
        for (const s of c.series)
          for (const [t, v] of s.points) remember(keyOf(c.name, s.device, s.block, s.register), t, v);
    } catch (e) {
      // The plots then start empty.
    }
    poll();
  }

  start();
})();
