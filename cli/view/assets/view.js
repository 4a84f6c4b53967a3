// The line view's page: draws what /api/overview says, follows /events to draw it again when the
// records change, and shows a unit's record on demand. Every text from the records is put into
// the page as text (textContent, createTextNode), never as markup.
"use strict";

const state = {
  batch: "",
  loading: false,
  again: false,
  source: null,
  retryTimer: 0,
  lost: false,
};

// ---- small DOM helpers ----------------------------------------------------------------------

function el(tag, attrs, ...children) {
  const node = document.createElement(tag);
  setAttrs(node, attrs);
  for (const child of children) {
    if (child === null || child === undefined) continue;
    node.appendChild(typeof child === "object" ? child : document.createTextNode(String(child)));
  }
  return node;
}

const SVG_NS = "http://www.w3.org/2000/svg";

function svg(tag, attrs, text) {
  const node = document.createElementNS(SVG_NS, tag);
  setAttrs(node, attrs);
  if (text !== undefined) node.textContent = String(text);
  return node;
}

function setAttrs(node, attrs) {
  for (const [name, value] of Object.entries(attrs || {})) {
    if (value !== null && value !== undefined) node.setAttribute(name, String(value));
  }
}

function clear(node) {
  while (node.firstChild) node.removeChild(node.firstChild);
  return node;
}

function $(id) {
  return document.getElementById(id);
}

// ---- formats --------------------------------------------------------------------------------

function pad2(n) {
  return String(n).padStart(2, "0");
}

function timeText(ms) {
  if (!ms) return "";
  const d = new Date(ms);
  const hms = pad2(d.getHours()) + ":" + pad2(d.getMinutes()) + ":" + pad2(d.getSeconds());
  const today = new Date();
  if (d.toDateString() === today.toDateString()) return hms;
  return d.getFullYear() + "-" + pad2(d.getMonth() + 1) + "-" + pad2(d.getDate()) + " " + hms;
}

function durationText(ms) {
  if (ms === null || ms === undefined) return "";
  if (ms < 1000) return ms + " ms";
  if (ms < 60000) return (ms / 1000).toFixed(1) + " s";
  return Math.floor(ms / 60000) + " min " + Math.round((ms % 60000) / 1000) + " s";
}

function percentText(x) {
  return x === null || x === undefined ? "—" : (100 * x).toFixed(1) + " %";
}

function dayStart() {
  const d = new Date();
  d.setHours(0, 0, 0, 0);
  return d.getTime();
}

function query(params) {
  const parts = [];
  for (const [k, v] of Object.entries(params)) {
    if (v !== "" && v !== null && v !== undefined) {
      parts.push(encodeURIComponent(k) + "=" + encodeURIComponent(String(v)));
    }
  }
  return parts.length ? "?" + parts.join("&") : "";
}

// ---- talking to the server ------------------------------------------------------------------

async function getJson(path) {
  const res = await fetch(path, { credentials: "same-origin", cache: "no-store" });
  if (res.status === 401) {
    window.location.assign("/login");
    throw new Error("the token is needed");
  }
  let body = null;
  try {
    body = await res.json();
  } catch (e) {
    body = null;
  }
  if (!res.ok) {
    throw new Error((body && body.error) || "the view answered " + res.status);
  }
  return body;
}

// A message with one stop at its end (libpq's own end with "?" or ".").
function stopped(text) {
  const t = String(text || "").trim();
  return /[.!?]$/.test(t) ? t : t + ".";
}

// The same as a sentence of its own: a capital first.
function sentence(text) {
  const t = stopped(text);
  return t.charAt(0).toUpperCase() + t.slice(1);
}

function showProblem(text) {
  const box = $("problem");
  if (text) {
    box.textContent = text;
    box.hidden = false;
  } else {
    box.hidden = true;
    box.textContent = "";
  }
}

function setLive(kind, text) {
  const badge = $("live");
  badge.className = "badge " + kind;
  badge.textContent = text;
}

async function loadOverview() {
  if (state.loading) {
    state.again = true;
    return;
  }
  state.loading = true;
  try {
    do {
      state.again = false;
      const data = await getJson("/api/overview" + query({ since: dayStart(), batch: state.batch }));
      draw(data);
      showProblem("");
    } while (state.again);
  } catch (e) {
    showProblem(sentence(e.message) + " The page tries again by itself.");
  } finally {
    state.loading = false;
  }
}

// The event stream: "change" when the records changed, "store" when the store went away or came
// back. EventSource reconnects by itself after a network failure; after an error answer it
// gives up, and the page starts it again.
function follow() {
  if (state.source) state.source.close();
  const source = new EventSource("/events");
  state.source = source;
  source.addEventListener("open", () => {
    setLive("ok", "live");
    if (state.lost) {
      state.lost = false;
      loadOverview();  // whatever changed while the connection was lost
    }
  });
  source.addEventListener("hello", (ev) => onStoreState(JSON.parse(ev.data)));
  source.addEventListener("change", () => loadOverview());
  source.addEventListener("store", (ev) => {
    onStoreState(JSON.parse(ev.data));
    loadOverview();
  });
  source.addEventListener("error", () => {
    state.lost = true;
    setLive("wait", "connection lost: reconnecting…");
    if (source.readyState === EventSource.CLOSED && !state.retryTimer) {
      state.retryTimer = window.setTimeout(() => {
        state.retryTimer = 0;
        follow();
      }, 3000);
    }
  });
}

function onStoreState(s) {
  if (s.store_ok) {
    setLive("ok", "live");
    showProblem("");
  } else {
    setLive("bad", "store unreachable");
    showProblem("The records store cannot be read: " + stopped(s.error) + " The page follows it and shows the line again as soon as it can.");
  }
}

// ---- drawing the overview -------------------------------------------------------------------

function draw(data) {
  $("store").textContent = data.store;
  $("updated").textContent = "as of " + timeText(data.now);
  drawStations(data.stations);
  drawFigures($("today"), data.today);
  drawBatchChoice(data.batches, data.batch);
  drawHourly(data.hourly);
  const scope = data.batch ? "(batch " + data.batch.name + ")" : "(today)";
  $("failures-scope").textContent = scope;
  $("times-scope").textContent = scope;
  drawPareto(data.batch ? data.batch.failures : data.today.failures);
  drawStepTimes(data.step_times);
  const since = dayStart();
  $("dl-today-csv").href = "/export" + query({ format: "csv", since });
  $("dl-today-json").href = "/export" + query({ format: "json", since });
}

function unitLink(u) {
  const a = el("a", { class: "unit-link", href: "#unit=" + u.id, "data-unit": u.id }, u.serial || "(no number)");
  return a;
}

function resultCell(result) {
  return el("td", { class: "result-" + result }, result);
}

function drawStations(stations) {
  const box = clear($("stations"));
  if (!stations.length) {
    box.appendChild(el("p", { class: "muted" }, "No station has recorded a unit yet."));
    return;
  }
  for (const st of stations) {
    const card = el("article", { class: "station" + (st.up ? "" : " silent"), "data-name": st.name, "data-up": st.up ? "1" : "0" });
    card.appendChild(el("h3", null, el("span", { class: "name" }, st.name),
      el("span", { class: "badge " + (st.up ? "ok" : "bad") }, st.up ? "up" : "silent")));
    const meta = [];
    if (st.host) meta.push("host " + st.host);
    if (st.profile) meta.push("profile " + st.profile);
    if (st.batch) meta.push("batch " + st.batch);
    if (st.heartbeat) meta.push(st.under_way + " under way");
    meta.push((st.heartbeat ? "last heartbeat " : "no heartbeat, last record ") + timeText(st.last_seen));
    card.appendChild(el("div", { class: "meta" }, meta.join(" · ")));

    const under = st.units_under_way;
    card.appendChild(el("h4", null, "Under way (" + under.length + ")"));
    if (under.length) {
      const body = el("tbody");
      for (const u of under) {
        const pct = u.steps_expected ? Math.min(99, Math.round((100 * u.steps_done) / u.steps_expected)) : null;
        const bar = el("span", { class: "progress", title: pct === null ? "" : pct + " %" }, el("span"));
        bar.firstChild.style.width = (pct === null ? 10 : pct) + "%";
        body.appendChild(el("tr", { "data-serial": u.serial },
          el("td", null, unitLink(u)), el("td", null, u.port), el("td", null, u.step || "starting"),
          el("td", null, bar)));
      }
      card.appendChild(el("table", { class: "under-way" },
        el("thead", null, el("tr", null, el("th", null, "unit"), el("th", null, "port"), el("th", null, "step"), el("th", null, "progress"))), body));
    }
    card.appendChild(el("h4", null, "Last units"));
    if (!st.last_units.length) {
      card.appendChild(el("p", { class: "muted" }, "none ended yet"));
      box.appendChild(card);
      continue;
    }
    const body = el("tbody");
    for (const u of st.last_units) {
      body.appendChild(el("tr", { "data-serial": u.serial, "data-result": u.result },
        el("td", null, unitLink(u)), resultCell(u.result),
        el("td", null, u.error ? u.error : "firmware " + u.firmware), el("td", { class: "nowrap" }, timeText(u.end || u.start))));
    }
    card.appendChild(el("table", { class: "last-units" },
      el("thead", null, el("tr", null, el("th", null, "unit"), el("th", null, "result"), el("th", null, "what"), el("th", null, "ended"))), body));
    box.appendChild(card);
  }
}

// A rate over the first minutes of work says little (eight units in four seconds would read as
// 7000 an hour): it is shown from a quarter of an hour of work on.
const RATE_AFTER_MS = 15 * 60 * 1000;

function rateText(s) {
  if (s.units_per_hour === null) return "—";
  if (s.last - s.first < RATE_AFTER_MS) return "— (under 15 min)";
  return s.units_per_hour.toFixed(1);
}

function drawFigures(dl, s) {
  clear(dl);
  const rows = [
    ["units", s.units], ["passed", s.passed], ["failed", s.failed], ["interrupted", s.interrupted],
    ["under way", s.running], ["yield", percentText(s.yield)], ["units per hour", rateText(s)],
  ];
  for (const [name, value] of rows) {
    dl.appendChild(el("dt", null, name));
    dl.appendChild(el("dd", { "data-figure": name }, value));
  }
}

function drawBatchChoice(batches, batch) {
  const select = $("batch-choice");
  const known = Array.from(select.options).map((o) => o.value);
  for (const b of batches) {
    if (!known.includes(b)) select.appendChild(el("option", { value: b }, b));
  }
  if (batch) {
    drawFigures($("batch"), batch);
    $("dl-batch").hidden = false;
    $("dl-batch-csv").href = "/export" + query({ format: "csv", batch: batch.name });
    $("dl-batch-json").href = "/export" + query({ format: "json", batch: batch.name });
  } else {
    clear($("batch")).appendChild(el("dd", { class: "muted" }, "no batch chosen"));
    $("dl-batch").hidden = true;
  }
}

// Stacked bars: passed below, failed above, one per hour.
function drawHourly(hours) {
  const chart = clear($("hourly"));
  const W = 600, H = 200, left = 34, bottom = 22, top = 8;
  const max = Math.max(1, ...hours.map((h) => h.passed + h.failed));
  const step = (W - left - 4) / Math.max(1, hours.length);
  const scale = (H - bottom - top) / max;
  chart.appendChild(svg("line", { class: "axis", x1: left, y1: H - bottom, x2: W - 2, y2: H - bottom }));
  chart.appendChild(svg("line", { class: "axis", x1: left, y1: top, x2: left, y2: H - bottom }));
  chart.appendChild(svg("text", { x: left - 4, y: top + 8, "text-anchor": "end" }, max));
  chart.appendChild(svg("text", { x: left - 4, y: H - bottom, "text-anchor": "end" }, 0));
  hours.forEach((h, i) => {
    const x = left + i * step + 2;
    const w = Math.max(2, step - 4);
    const g = svg("g", { class: "hour", "data-start": h.start, "data-passed": h.passed, "data-failed": h.failed });
    const hp = h.passed * scale, hf = h.failed * scale;
    g.appendChild(svg("rect", { class: "passed", x, y: H - bottom - hp, width: w, height: hp }));
    g.appendChild(svg("rect", { class: "failed", x, y: H - bottom - hp - hf, width: w, height: hf }));
    const d = new Date(h.start);
    g.appendChild(svg("text", { x: x + w / 2, y: H - 6, "text-anchor": "middle" }, pad2(d.getHours()) + "h"));
    g.appendChild(svg("title", null, pad2(d.getHours()) + ":00 — passed " + h.passed + ", failed " + h.failed));
    chart.appendChild(g);
  });
}

// A Pareto chart: the failures by step and reason, most first, with their running share. The
// bars are numbered; the table under the chart names each one whole (a reason is too long to
// stand under its bar).
function drawPareto(failures) {
  const chart = clear($("pareto"));
  const body = clear($("pareto-table").tBodies[0]);
  $("pareto-table").hidden = !failures.length;
  const W = 600, H = 180, left = 34, bottom = 22, top = 10;
  const shown = failures.slice(0, 12);
  if (!shown.length) {
    chart.appendChild(svg("text", { x: W / 2, y: H / 2, "text-anchor": "middle", class: "empty" }, "no failures"));
    return;
  }
  const total = failures.reduce((n, f) => n + f.units, 0);
  const max = shown[0].units;
  const step = (W - left - 40) / shown.length;
  const scale = (H - bottom - top) / max;
  chart.appendChild(svg("line", { class: "axis", x1: left, y1: H - bottom, x2: W - 40, y2: H - bottom }));
  chart.appendChild(svg("text", { x: left - 4, y: top + 8, "text-anchor": "end" }, max));
  chart.appendChild(svg("text", { x: left - 4, y: H - bottom, "text-anchor": "end" }, 0));
  let running = 0;
  const points = [];
  failures.forEach((f, i) => {
    running += f.units;
    const share = (100 * running) / total;
    if (i < shown.length) {
      const w = Math.min(60, Math.max(2, step - 6));
      const x = left + i * step + (step - w) / 2;
      const h = f.units * scale;
      points.push((x + w / 2).toFixed(1) + "," + (top + (H - bottom - top) * (1 - running / total)).toFixed(1));
      const g = svg("g", { class: "failure", "data-step": f.step, "data-reason": f.reason, "data-units": f.units });
      g.appendChild(svg("rect", { class: "failed", x, y: H - bottom - h, width: w, height: h }));
      g.appendChild(svg("text", { x: x + w / 2, y: H - bottom - h - 3, "text-anchor": "middle" }, f.units));
      g.appendChild(svg("text", { x: x + w / 2, y: H - 6, "text-anchor": "middle" }, i + 1));
      g.appendChild(svg("title", null, (f.step || "?") + ": " + f.reason + " — " + f.units + " units"));
      chart.appendChild(g);
    }
    body.appendChild(el("tr", { "data-step": f.step },
      el("td", { class: "num" }, i + 1), el("td", { class: "nowrap" }, f.step || "?"), el("td", null, f.reason),
      el("td", { class: "num" }, f.units), el("td", { class: "num" }, share.toFixed(0) + " %")));
  });
  chart.appendChild(svg("polyline", { class: "cumulative", points: points.join(" ") }));
  chart.appendChild(svg("text", { x: W - 36, y: top + 8 }, "100 %"));
}

function drawStepTimes(times) {
  const body = clear($("step-times").tBodies[0]);
  for (const t of times) {
    body.appendChild(el("tr", { "data-step": t.step },
      el("td", null, t.step), el("td", { class: "num" }, t.count),
      el("td", { class: "num" }, durationText(t.median_ms)), el("td", { class: "num" }, durationText(t.p95_ms))));
  }
}

// ---- search and a unit's page ---------------------------------------------------------------

async function search(serial) {
  const box = clear($("search-results"));
  if (!serial) return;
  try {
    const data = await getJson("/api/search" + query({ serial }));
    if (!data.units.length) {
      box.appendChild(el("p", { class: "muted" }, "No unit has or had the number " + serial + "."));
      return;
    }
    const body = el("tbody");
    for (const u of data.units) {
      body.appendChild(el("tr", { "data-serial": u.serial },
        el("td", null, unitLink(u)), el("td", null, u.station), el("td", null, u.port), resultCell(u.result),
        el("td", null, u.error), el("td", null, timeText(u.start))));
    }
    box.appendChild(el("table", { class: "search-results" },
      el("thead", null, el("tr", null, el("th", null, "unit"), el("th", null, "station"), el("th", null, "port"),
        el("th", null, "result"), el("th", null, "failure"), el("th", null, "started"))), body));
    box.appendChild(el("p", { class: "downloads" }, "These records: ",
      el("a", { id: "dl-search-csv", download: "", href: "/export" + query({ format: "csv", serial }) }, "CSV"), " · ",
      el("a", { id: "dl-search-json", download: "", href: "/export" + query({ format: "json", serial }) }, "JSON")));
  } catch (e) {
    box.appendChild(el("p", { class: "problem-text" }, e.message));
  }
}

// Laid out two spaces a level, a list of plain values (a date, the identity's texts) on one line.
function pretty(value) {
  if (value === null || value === undefined) return el("pre", null, "(none)");
  const text = JSON.stringify(value, null, 2).replace(/\[\n\s*([^\[\]{}]*?)\n\s*\]/g,
    (whole, inner) => "[" + inner.split(/,\n\s*/).join(", ") + "]");
  return el("pre", null, text);
}

async function showUnit(id) {
  const section = $("unit");
  const body = clear($("unit-body"));
  section.hidden = false;
  $("unit-title").textContent = "#" + id;
  try {
    const r = await getJson("/api/unit/" + encodeURIComponent(id));
    $("unit-title").textContent = (r.serial_number || "(no number)") + " · record " + r.id;
    const facts = el("dl", { class: "figures" });
    const add = (name, value) => {
      facts.appendChild(el("dt", null, name));
      facts.appendChild(el("dd", { "data-field": name }, value === undefined || value === null ? "" : value));
    };
    add("serial number", r.serial_number);
    if (r.serial_before) add("number before", r.serial_before);
    add("station", r.station);
    if (r.host) add("host", r.host);
    if (r.operator) add("operator", r.operator);
    if (r.batch) add("batch", r.batch);
    add("port", r.port);
    if (r.port_back) add("came back on", r.port_back);
    add("result", r.result);
    add("failure", r.error);
    add("started", timeText(Date.parse(r.start)));
    add("ended", r.end ? timeText(Date.parse(r.end)) : "");
    add("firmware", (r.firmware_before || "?") + " → " + (r.firmware_after || "?"));
    if (r.tvane_version) add("tvane", r.tvane_version);
    if (r.rework_of) add("redoes record", r.rework_of);
    if (r.redone_by) add("redone by record", r.redone_by);
    const steps = el("tbody");
    for (const s of r.steps || []) {
      const start = Date.parse(s.start), end = Date.parse(s.end);
      steps.appendChild(el("tr", { "data-step": s.name },
        el("td", null, s.name), el("td", { class: "result-" + (s.result === "ok" ? "passed" : s.result) }, s.result),
        el("td", { class: "detail" }, s.detail), el("td", null, timeText(start)), el("td", null, timeText(end)),
        el("td", { class: "num" }, isNaN(end - start) ? "" : durationText(end - start))));
    }
    body.appendChild(el("div", { class: "unit-top" },
      el("div", null, facts),
      el("div", null, el("h4", null, "Steps"), el("table", { class: "steps" },
        el("thead", null, el("tr", null, el("th", null, "step"), el("th", null, "result"), el("th", null, "detail"),
          el("th", null, "started"), el("th", null, "ended"), el("th", { class: "num" }, "took"))), steps))));
    body.appendChild(el("div", { class: "unit-grid" },
      el("div", { class: "identity-before" }, el("h4", null, "Identity before"), pretty(r.identity_before)),
      el("div", { class: "identity-after" }, el("h4", null, "Identity after"), pretty(r.identity_after)),
      el("div", { class: "config" }, el("h4", null, "Configuration written"), pretty(r.config))));
    if (r.serial_number) {
      const serial = r.serial_number;
      body.appendChild(el("p", { class: "downloads" }, "This number's records: ",
        el("a", { download: "", href: "/export" + query({ format: "csv", serial }) }, "CSV"), " · ",
        el("a", { download: "", href: "/export" + query({ format: "json", serial }) }, "JSON")));
    }
    section.scrollIntoView({ block: "start" });
  } catch (e) {
    body.appendChild(el("p", { class: "problem-text" }, e.message));
  }
}

function onHash() {
  const m = /^#unit=(\d+)$/.exec(window.location.hash);
  if (m) {
    showUnit(m[1]);
  } else {
    $("unit").hidden = true;
  }
}

// ---- start ----------------------------------------------------------------------------------

function start() {
  $("batch-choice").addEventListener("change", (ev) => {
    state.batch = ev.target.value;
    loadOverview();
  });
  $("search-form").addEventListener("submit", (ev) => {
    ev.preventDefault();
    search($("search-serial").value.trim());
  });
  $("unit-close").addEventListener("click", () => {
    history.replaceState(null, "", window.location.pathname);
    $("unit").hidden = true;
  });
  window.addEventListener("hashchange", onHash);
  loadOverview();
  follow();
  onHash();
}

document.addEventListener("DOMContentLoaded", start);
