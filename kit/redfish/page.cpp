// page.cpp - the web page, self-contained (no outside resource): it reads
// the newest entries of the collection, shows them newest first, and adds
// each entry the event stream brings.  Texts from the log are set as text
// (textContent), never as markup.
#include "page.h"

namespace qx::redfish {

namespace {

const char kPage[] = R"QXPAGE(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Event log</title>
<style>
body { font-family: sans-serif; margin: 1.5em; color: #222; }
h1 { font-size: 1.3em; }
#state { color: #555; font-size: 0.9em; }
table { border-collapse: collapse; width: 100%; margin-top: 0.8em; }
th, td { text-align: left; padding: 0.3em 0.6em; border-bottom: 1px solid #ddd; vertical-align: top; }
th { background: #f0f0f0; }
td.sev-Critical { color: #fff; background: #b00020; }
td.sev-Warning { background: #ffd54f; }
td.sev-OK { background: #c8e6c9; }
td.id, td.time, td.process { white-space: nowrap; font-family: monospace; }
</style>
</head>
<body>
<h1>Event log</h1>
<div id="state">loading</div>
<table>
<thead><tr><th>#</th><th>Time</th><th>Severity</th><th>Message</th><th>Arguments</th><th>Message ID</th><th>Process</th></tr></thead>
<tbody id="entries"></tbody>
</table>
<script>
"use strict";
const entriesPath = "@ENTRIES@";
const newest = 200;
const body = document.getElementById("entries");
const state = document.getElementById("state");
const shown = new Set();
let count = 0;

function cell(row, text, cls) {
  const td = document.createElement("td");
  td.textContent = text;
  if (cls) td.className = cls;
  row.appendChild(td);
}

// Who logged it, as the data manager recorded: "fand (pid 812)".
function sender(own) {
  const name = own.Process || "";
  const pid = own.ProcessId || 0;
  if (!name && !pid) return "";
  return name ? name + " (pid " + pid + ")" : "pid " + pid;
}

function show(e) {
  if (shown.has(e.Id)) return;
  shown.add(e.Id);
  const row = document.createElement("tr");
  row.className = "entry";
  row.dataset.id = e.Id;
  const sev = e.Severity || "";
  let text = e.Message;
  const own = (e.Oem && e.Oem.Qxipcl) || {};
  if (text === undefined) text = own.Text !== undefined ? own.Text : "";
  if (own.Catalog && own.Catalog.Match !== "Match") text += " [" + own.Catalog.Mark + "]";
  cell(row, e.Id, "id");
  cell(row, e.Created || "", "time");
  cell(row, sev, sev ? "sev-" + sev : "");
  cell(row, text, "message");
  cell(row, (e.MessageArgs || []).join(", "), "args");
  cell(row, e.MessageId || "", "msgid");
  cell(row, sender(own), "process");
  // Newest first: entries come with rising Ids.
  let before = body.firstChild;
  while (before && Number(before.dataset.id) > Number(e.Id)) before = before.nextSibling;
  body.insertBefore(row, before);
  count = shown.size;
  state.textContent = count + (count === 1 ? " entry" : " entries") + " shown; live";
}

async function load() {
  const first = await (await fetch(entriesPath + "?$top=1")).json();
  const total = first["Members@odata.count"] || 0;
  let skip = Math.max(0, total - newest);
  while (skip < total) {
    const page = await (await fetch(entriesPath + "?$skip=" + skip + "&$top=100")).json();
    const members = page.Members || [];
    if (members.length === 0) break;
    members.forEach(show);
    skip += members.length;
  }
  state.textContent = shown.size + (shown.size === 1 ? " entry" : " entries") + " shown; live";
}

function listen() {
  const es = new EventSource("/redfish/v1/EventService/SSE");
  // Each event links the entry it announces: the row shows the entry.
  es.onmessage = (m) => {
    let ev;
    try { ev = JSON.parse(m.data); } catch (err) { return; }
    (ev.Events || []).forEach((r) => {
      if (r.LogEntry && r.LogEntry["@odata.id"])
        fetch(r.LogEntry["@odata.id"]).then((x) => x.json()).then(show).catch(() => {});
    });
  };
  es.onerror = () => { state.textContent = shown.size + " entries shown; reconnecting"; };
}

listen();
load().catch((err) => { state.textContent = "cannot read the log: " + err; });
</script>
</body>
</html>
)QXPAGE";

}  // namespace

std::string pageHtml(const std::string &entriesPath)
{
    std::string page = kPage;
    const std::string mark = "@ENTRIES@";
    page.replace(page.find(mark), mark.size(), entriesPath);
    return page;
}

}  // namespace qx::redfish
