// Quorrel's single-page front end: plain DOM code, no build step. User data is always placed with
// textContent, never parsed as HTML.
"use strict";

const api = "/api/v1";
const $ = (id) => document.getElementById(id);
let token = localStorage.getItem("quorrel.token");
let currentCounter = null;

async function call(method, path, body) {
  const headers = { Accept: "application/json" };
  if (body !== undefined) headers["Content-Type"] = "application/json";
  if (token) headers.Authorization = "Bearer " + token;
  const response = await fetch(api + path, {
    method, headers, body: body === undefined ? undefined : JSON.stringify(body),
  });
  let data = null;
  try { data = await response.json(); } catch (_) { /* empty body */ }
  if (response.status === 401 && token) { logout(); }
  if (!response.ok) throw new Error((data && data.error) || "Request failed (" + response.status + ")");
  return data;
}

function notify(message) {
  const notice = $("notice");
  notice.textContent = message || "";
  notice.hidden = !message;
}

function show(view) {
  for (const id of ["auth-view", "list-view", "counter-view"]) $(id).hidden = id !== view;
  $("session").hidden = view === "auth-view";
}

function logout() {
  token = null;
  localStorage.removeItem("quorrel.token");
  show("auth-view");
}

function formValues(form) { return Object.fromEntries(new FormData(form).entries()); }

async function signIn(path, form) {
  notify("");
  try {
    const result = await call("POST", path, formValues(form));
    token = result.token;
    localStorage.setItem("quorrel.token", token);
    form.reset();
    await start();
  } catch (e) { notify(e.message); }
}

async function loadCounters() {
  const search = $("search").value;
  const list = await call("GET", "/counters" + (search ? "?search=" + encodeURIComponent(search) : ""));
  const ul = $("counters");
  ul.replaceChildren();
  for (const counter of list || []) {
    const li = document.createElement("li");
    const name = document.createElement("span");
    name.textContent = counter.name;
    const total = document.createElement("span");
    total.className = "total";
    total.textContent = counter.total_value;
    li.append(name, total);
    li.addEventListener("click", () => openCounter(counter.id));
    ul.append(li);
  }
  if (!list) {
    const li = document.createElement("li");
    li.textContent = search ? "No counter matches." : "No counters yet: add one above.";
    ul.append(li);
  }
}

function day(text) { return text.slice(0, 10); }

async function openCounter(id) {
  notify("");
  try {
    const counter = await call("GET", "/counters/" + id);
    currentCounter = counter;
    $("counter-name").textContent = counter.name;
    $("counter-description").textContent = counter.description;
    const totals = $("counter-totals");
    totals.replaceChildren();
    for (const [label, value] of [["Today", counter.today_value], ["7 days", counter.week_value],
        ["Month", counter.month_value], ["All time", counter.total_value], ["Entries", counter.entry_count]]) {
      const dt = document.createElement("dt");
      dt.textContent = label;
      const dd = document.createElement("dd");
      dd.textContent = value;
      totals.append(dt, dd);
    }
    const rename = $("rename-form");
    rename.name.value = counter.name;
    rename.description.value = counter.description;
    await Promise.all([loadStats(), loadEntries()]);
    show("counter-view");
  } catch (e) { notify(e.message); }
}

async function loadStats() {
  const result = await call("GET", "/counters/" + currentCounter.id + "/stats?days=" + $("days").value);
  const stats = (result.daily_stats || []).slice().reverse();
  const peak = Math.max(1, ...stats.map((s) => Math.abs(s.total)));
  const chart = $("chart");
  chart.replaceChildren();
  for (const stat of stats) {
    const bar = document.createElement("div");
    bar.style.height = (100 * Math.abs(stat.total) / peak) + "%";
    if (stat.total < 0) bar.className = "negative";
    bar.title = day(stat.date) + ": " + stat.total;
    chart.append(bar);
  }
}

async function loadEntries() {
  const entries = await call("GET", "/counters/" + currentCounter.id + "/entries");
  const ul = $("entries");
  ul.replaceChildren();
  for (const entry of entries || []) {
    const li = document.createElement("li");
    const when = document.createElement("span");
    when.textContent = day(entry.date);
    const value = document.createElement("span");
    value.className = "total";
    value.textContent = (entry.value > 0 ? "+" : "") + entry.value;
    li.append(when, value);
    ul.append(li);
  }
}

async function increment(value) {
  if (!Number.isInteger(value) || value === 0) { notify("Enter a whole number other than 0."); return; }
  try {
    await call("POST", "/counters/" + currentCounter.id + "/increment", { value });
    await openCounter(currentCounter.id);
  } catch (e) { notify(e.message); }
}

async function start() {
  if (!token) { show("auth-view"); return; }
  try {
    const me = await call("GET", "/auth/me");
    $("whoami").textContent = me.username;
    await loadCounters();
    show("list-view");
  } catch (e) { if (token) notify(e.message); }
}

$("login-form").addEventListener("submit", (e) => { e.preventDefault(); signIn("/auth/login", e.target); });
$("register-form").addEventListener("submit", (e) => { e.preventDefault(); signIn("/auth/register", e.target); });
$("logout").addEventListener("click", logout);
$("back").addEventListener("click", async () => { notify(""); await loadCounters(); show("list-view"); });
$("search").addEventListener("input", () => loadCounters().catch((e) => notify(e.message)));
$("days").addEventListener("change", () => loadStats().catch((e) => notify(e.message)));
$("create-form").addEventListener("submit", async (e) => {
  e.preventDefault();
  try {
    await call("POST", "/counters", formValues(e.target));
    e.target.reset();
    await loadCounters();
  } catch (err) { notify(err.message); }
});
$("rename-form").addEventListener("submit", async (e) => {
  e.preventDefault();
  try {
    await call("PUT", "/counters/" + currentCounter.id, formValues(e.target));
    await openCounter(currentCounter.id);
  } catch (err) { notify(err.message); }
});
$("delete").addEventListener("click", async () => {
  if (!confirm("Delete this counter and all its entries?")) return;
  try {
    await call("DELETE", "/counters/" + currentCounter.id);
    await loadCounters();
    show("list-view");
  } catch (e) { notify(e.message); }
});
$("increment-form").addEventListener("click", (e) => {
  const step = e.target.dataset && e.target.dataset.step;
  if (step) increment(Number(step));
});
$("increment-form").addEventListener("submit", (e) => {
  e.preventDefault();
  increment(Number(e.target.value.value));
  e.target.reset();
});

start();
