// page.cpp - the web page, its script and its style sheet (see page.h):
// static texts, self-contained (no outside resource).  The script builds
// every row with textContent, so that a process name or an argument a
// client chose is shown as the text it is.
#include "page.h"

namespace qx::redfish {

namespace {

// The script finds its elements by the ids and field names used here, and getElementById gives
// null for one that was renamed, so page and script change together. The nine headings stand in
// the order in which rowOf makes its nine cells. An option without a value attribute submits its
// text, so "Warning" is both the label and the severity compared, while "any" has an empty value
// that means no filter. The script element comes last in the body so that the elements exist when
// it runs. The clearing buttons start hidden until the script has decided about them.
const char kPage[] = R"QXPAGE(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Event log</title>
<link rel="stylesheet" href="/page.css">
</head>
<body data-log="@LOG@">
<header>
<h1>Event log</h1>
<form id="filters" autocomplete="off">
<label>Severity <select name="severity">
<option value="">any</option><option>OK</option><option>Warning</option><option>Critical</option>
</select></label>
<label>Message ID <input name="messageId" size="26" placeholder="QxExamples.1.0.TMP0042"></label>
<label>Process <input name="process" size="14" placeholder="name or pid"></label>
<label>Text <input name="text" size="20" placeholder="in any of the texts"></label>
<button type="submit">Apply</button>
<button type="reset">Reset</button>
</form>
<div id="bar"><span id="state">loading</span>
<span id="clearing"><button id="clear" type="button" hidden>Clear log</button>
<button id="confirm" type="button" hidden>Clear every entry</button>
<button id="cancel" type="button" hidden>Keep them</button></span></div>
</header>
<table>
<thead><tr><th>#</th><th>Created</th><th>Severity</th><th>Message</th><th>Record text</th><th>Arguments</th><th>Message ID</th><th>Process</th><th>PID</th></tr></thead>
<tbody id="entries"></tbody>
</table>
<p id="more"><button id="older" type="button" disabled>Older entries</button></p>
<script src="/page.js"></script>
</body>
</html>
)QXPAGE";

// Each filter or clear makes a new view object, and code that has waited for an answer compares
// its own with the current one, so a late answer adds no row to a newer view. The set of shown Ids
// drops an entry that both stream and pages deliver. Example of older(): with lowest 1001, oldest
// 1 and 50 wanted, from is 950 and Ids 951 to 1000 are read. If the filter keeps only 3, lowest
// becomes 951, the width doubles to 100 and from becomes 850. The width stops growing at 1000, so
// a rare match costs few requests.
const char kScript[] = R"QXSCRIPT("use strict";
// The event log page: what it reads of the service, and how, is in the
// service's page.h.  Texts from the log are set with textContent only.
(() => {
  const pageSize = 50;   // rows one reading of older entries adds
  const widest = 1000;   // Ids one request reads at most (the service's largest page)
  const retryMs = 5000;  // before a refused stream is asked for again
  const watchMs = 15000; // between two looks at whether the log was cleared
  const byId = (id) => document.getElementById(id);
  const rows = byId("entries"), state = byId("state"), form = byId("filters");
  const olderButton = byId("older"), clearButton = byId("clear");
  const confirmButton = byId("confirm"), cancelButton = byId("cancel");
  const logPath = document.body.dataset.log;
  const severities = ["OK", "Warning", "Critical"];
  let entriesPath = "", streamPath = "", clearTarget = "";
  let view = null;   // what is shown now; a new filter or a clear makes a new one
  let clears = null; // the log's ClearCount when last looked at (null: not known)

  // From the origin, never from the page's URL (which may hold a login).
  const at = (path) => new URL(path, location.origin).href;

  async function read(path) {
    const r = await fetch(at(path), {headers: {"Accept": "application/json"}, cache: "no-store"});
    if (!r.ok) throw new Error(path + " answered " + r.status);
    return r.json();
  }

  function filtersOfForm() {
    const f = form.elements;
    return {severity: f.severity.value, messageId: f.messageId.value.trim(),
            process: f.process.value.trim(), text: f.text.value.trim().toLowerCase()};
  }
  const quoted = (s) => "'" + s.replace(/'/g, "''") + "'";
  const pidLike = /^[0-9]{1,9}$/;
  const registryId = /^[A-Za-z0-9]+\.[0-9]+\.[0-9]+\.[A-Za-z0-9.]+$/;

  // The collection's $filter for all filters but the text.
  function entryFilter(f) {
    const parts = [];
    if (f.severity) parts.push("Severity eq " + quoted(f.severity));
    if (f.messageId) parts.push("MessageId eq " + quoted(f.messageId));
    if (pidLike.test(f.process)) parts.push("Oem/Qxipcl/ProcessId eq " + Number(f.process));
    else if (f.process) parts.push("Oem/Qxipcl/Process eq " + quoted(f.process));
    return parts.join(" and ");
  }
  // The stream's: it announces an entry whose MessageId is in no registry
  // as another message, so only a registry's MessageId narrows it.
  const streamFilter = (f) => registryId.test(f.messageId) ? "MessageId eq " + quoted(f.messageId) : "";

  const own = (e) => (e.Oem && e.Oem.Qxipcl) || {};
  const text = (v) => typeof v === "string" ? v : "";
  function message(e) {
    const o = own(e);
    let m = text(e.Message);
    if (o.Catalog && o.Catalog.Match !== "Match" && o.Catalog.Mark) m += " [" + text(o.Catalog.Mark) + "]";
    return m;
  }
  const args = (e) => (Array.isArray(e.MessageArgs) ? e.MessageArgs : []).map(text).join(", ");

  // Whether every filter keeps e (the service applied all but the text to
  // the pages; the stream's entries come unfiltered but for the MessageId).
  function keeps(f, e) {
    const o = own(e);
    if (f.severity && e.Severity !== f.severity) return false;
    if (f.messageId && e.MessageId !== f.messageId) return false;
    if (pidLike.test(f.process)) {
      if (o.ProcessId !== Number(f.process)) return false;
    } else if (f.process && o.Process !== f.process) {
      return false;
    }
    if (f.text) {
      const all = [message(e), text(o.Text), args(e)].join("\n").toLowerCase();
      if (!all.includes(f.text)) return false;
    }
    return true;
  }

  function rowOf(e) {
    const o = own(e);
    const sev = severities.includes(e.Severity) ? e.Severity : "";
    const tr = document.createElement("tr");
    tr.className = "entry";
    tr.dataset.id = String(Number(e.Id));
    for (const [value, cls] of [[text(e.Id), "id"], [text(e.Created), "time"],
                                [sev, sev ? "sev sev-" + sev : "sev"], [message(e), "message"],
                                [text(o.Text), "text"], [args(e), "args"],
                                [text(e.MessageId), "msgid"], [text(o.Process), "process"],
                                [Number.isInteger(o.ProcessId) ? String(o.ProcessId) : "", "pid"]]) {
      const td = document.createElement("td");
      td.className = cls;
      td.textContent = value;
      tr.appendChild(td);
    }
    return tr;
  }

  // Adds e's row where its Id puts it (newest first); false when shown.
  function place(v, e) {
    const id = Number(e.Id);
    if (!Number.isSafeInteger(id) || v.shown.has(id)) return false;
    v.shown.add(id);
    const tr = rowOf(e);
    const last = rows.lastElementChild;
    let before = null;
    if (last && Number(last.dataset.id) < id) {
      before = rows.firstElementChild;
      while (before && Number(before.dataset.id) > id) before = before.nextElementSibling;
    }
    rows.insertBefore(tr, before);
    return true;
  }

  function tell(v) {
    if (v !== view) return;
    const n = v.shown.size;
    const filtered = entryFilter(v.filters) || v.filters.text ? " (filtered)" : "";
    const older = v.lowest > v.oldest ? "older entries remain" : "back to the oldest held";
    state.textContent = (v.note ? v.note + "; " : "") + n + (n === 1 ? " entry" : " entries") +
        " shown" + filtered + "; " + older + "; " + v.live;
    olderButton.disabled = v.busy || !(v.lowest > v.oldest);
  }

  // The oldest Id the log holds (Infinity when it holds none) and the count.
  async function oldestHeld() {
    const first = await read(entriesPath + "?$top=1");
    const m = first.Members || [];
    return {oldest: m.length ? Number(m[0].Id) : Infinity, count: first["Members@odata.count"] || 0};
  }

  // Up to want more rows, older than every one shown: windows of Ids below
  // v.lowest, each read from its start ($skiptoken) and filtered by the
  // service, widened while they hold too few.
  async function older(v, want) {
    v.busy = true;
    tell(v);
    try {
      v.oldest = (await oldestHeld()).oldest;
      const q = entryFilter(v.filters);
      let added = 0, width = want;
      while (v === view && added < want && v.lowest > v.oldest) {
        const from = Math.max(v.oldest - 1, v.lowest - 1 - width);
        let path = entriesPath + "?$skiptoken=" + from + "&$top=" + (v.lowest - 1 - from);
        if (q) path += "&$filter=" + encodeURIComponent("(" + q + ") and Id lt " + v.lowest);
        const page = await read(path);
        if (v !== view) return;
        const found = (page.Members || [])
            .filter((e) => Number(e.Id) < v.lowest && keeps(v.filters, e))
            .sort((a, b) => Number(b.Id) - Number(a.Id));
        let bottom = from + 1;
        for (const e of found) {
          if (added === want) break;
          if (place(v, e)) added++;
          bottom = Number(e.Id);
        }
        v.lowest = added === want ? bottom : from + 1;
        width = Math.min(widest, width * 2);
      }
    } finally {
      v.busy = false;
      tell(v);
    }
  }

  // The newest entries, up to a page of them.
  async function newest(v) {
    const held = await oldestHeld();
    v.oldest = held.oldest;
    if (held.count === 0) {
      v.lowest = v.oldest;
      return;
    }
    const last = await read(entriesPath + "?$skip=" + (held.count - 1) + "&$top=1");
    const m = last.Members || [];
    v.lowest = (m.length ? Number(m[0].Id) : v.oldest + held.count - 1) + 1;
    v.newest = Math.max(v.newest, v.lowest - 1);
    await older(v, pageSize);
  }

  // What was logged after v.newest, read from the log: after the stream
  // was refused (too many open) and then opened again.
  async function catchUp(v) {
    const q = entryFilter(v.filters);
    let path = entriesPath + "?$skiptoken=" + v.newest + "&$top=" + widest +
        (q ? "&$filter=" + encodeURIComponent(q) : "");
    while (path && v === view) {
      const page = await read(path);
      for (const e of page.Members || []) {
        if (v === view && keeps(v.filters, e)) place(v, e);
      }
      path = page["Members@odata.nextLink"];
    }
    tell(v);
  }

  // The stream, filtered as far as it can be; resolves once it is open (or
  // failed), so that what the log then holds is read after it listens.
  function listen(v) {
    const sf = streamFilter(v.filters);
    const es = new EventSource(at(streamPath + (sf ? "?$filter=" + encodeURIComponent(sf) : "")));
    v.stream = es;
    es.onmessage = (m) => {
      const id = Number(m.lastEventId);
      if (Number.isSafeInteger(id)) v.newest = Math.max(v.newest, id);
      let ev;
      try { ev = JSON.parse(m.data); } catch (err) { return; }
      for (const r of Array.isArray(ev.Events) ? ev.Events : []) {
        const link = r && r.LogEntry && r.LogEntry["@odata.id"];
        if (typeof link !== "string" || !link.startsWith(entriesPath + "/")) continue;
        read(link).then((e) => {
          if (v === view && keeps(v.filters, e) && place(v, e)) tell(v);
        }).catch(() => {});
      }
    };
    return new Promise((resolve) => {
      es.onopen = () => { v.live = "live"; tell(v); resolve(); };
      es.onerror = () => {
        // The browser reconnects by itself (sending the last Id, from
        // which the service goes on) unless the service refused the
        // stream: then the page tries again a while later.
        const refused = es.readyState === EventSource.CLOSED;
        v.live = refused ? "not live, trying again" : "reconnecting";
        tell(v);
        resolve();
        if (refused) {
          setTimeout(() => {
            if (v === view) listen(v).then(() => v.live === "live" && catchUp(v)).catch(failed);
          }, retryMs);
        }
      };
    });
  }

  let typing = 0;   // the pause after a key in a filter's field

  async function show(note) {
    clearTimeout(typing);
    if (view && view.stream) view.stream.close();
    rows.replaceChildren();
    const v = {filters: filtersOfForm(), shown: new Set(), lowest: 0, oldest: 0, newest: 0,
               live: "connecting", busy: false, note: note || "", stream: null};
    view = v;
    tell(v);
    await listen(v);
    if (v === view) await newest(v);
  }

  const failed = (err) => { state.textContent = "cannot read the log: " + err.message; };

  // The Clear button, for a caller whose role has ConfigureComponents
  // (page.h says how the page learns it).
  async function mayClear(root) {
    if (!clearTarget || !root.AccountService) return false;
    const has = (role, p) => Array.isArray(role.AssignedPrivileges) && role.AssignedPrivileges.includes(p);
    const service = await read(root.AccountService["@odata.id"]);
    const listed = (await read(service.Accounts["@odata.id"])).Members || [];
    if (listed.length === 0) return true;
    if (listed.length === 1) {
      const mine = await read(listed[0]["@odata.id"]);
      return has(await read(mine.Links.Role["@odata.id"]), "ConfigureComponents");
    }
    const all = (await read(service.Roles["@odata.id"])).Members || [];
    const roles = await Promise.all(all.map((m) => read(m["@odata.id"])));
    const managers = roles.filter((r) => has(r, "ConfigureUsers") || has(r, "ConfigureManager"));
    return managers.length > 0 && managers.every((r) => has(r, "ConfigureComponents"));
  }

  function asking(yes) {
    clearButton.hidden = yes;
    confirmButton.hidden = cancelButton.hidden = !yes;
  }

  async function clearLog() {
    asking(false);
    const r = await fetch(at(clearTarget), {method: "POST", body: "{}", cache: "no-store",
                                            headers: {"Content-Type": "application/json"}});
    if (!r.ok) {
      view.note = "the log was not cleared (" + r.status + ")";
      tell(view);
      return;
    }
    clears = null;   // this clear is shown already
    await show("log cleared");
  }

  // A clear made elsewhere is announced by no event: the LogService's
  // count of clears is looked at now and then, and a change reads the log
  // again.
  const clearCount = (log) => log.Oem && log.Oem.Qxipcl && log.Oem.Qxipcl.ClearCount;
  async function watchClears() {
    try {
      const n = clearCount(await read(logPath));
      if (typeof n === "number") {
        const changed = clears !== null && n !== clears;
        clears = n;
        if (changed) await show("the log was cleared");
      }
    } catch (err) {
      // the next look may fare better
    }
    setTimeout(watchClears, watchMs);
  }

  form.addEventListener("submit", (ev) => { ev.preventDefault(); show().catch(failed); });
  form.elements.severity.addEventListener("change", () => show().catch(failed));
  form.addEventListener("reset", () => setTimeout(() => show().catch(failed), 0));
  form.addEventListener("input", (ev) => {
    if (ev.target.tagName !== "INPUT") return;
    clearTimeout(typing);
    typing = setTimeout(() => show().catch(failed), 400);
  });
  olderButton.addEventListener("click", () => older(view, pageSize).catch(failed));
  clearButton.addEventListener("click", () => asking(true));
  cancelButton.addEventListener("click", () => asking(false));
  confirmButton.addEventListener("click", () => clearLog().catch(failed));

  (async () => {
    const root = await read("/redfish/v1");
    streamPath = text((await read(root.EventService["@odata.id"])).ServerSentEventUri);
    const log = await read(logPath);
    entriesPath = log.Entries["@odata.id"];
    const action = log.Actions && log.Actions["#LogService.ClearLog"];
    clearTarget = action && typeof action.target === "string" ? action.target : "";
    if (typeof clearCount(log) === "number") clears = clearCount(log);
    await show();
    clearButton.hidden = !(await mayClear(root).catch(() => false));
    document.body.dataset.ready = "true";   // read, and the buttons decided
    setTimeout(watchClears, watchMs);
  })().catch(failed);
})();
)QXSCRIPT";

// The class names are those rowOf gives its cells: a Critical entry gets "sev sev-Critical" and so
// the red ground, while a severity the script does not know gets "sev" alone and stays uncoloured.
// The order of rules matters for td.process: it is first set to nowrap with the other monospaced
// cells, and the later rule of equal weight turns wrapping on again, so that a long name breaks
// within its 14em. No rule sets display on the buttons, and none should, because it would override
// the hidden attribute with which the script hides the clearing buttons.
const char kStyle[] = R"QXSTYLE(body { font-family: sans-serif; margin: 1.2em; color: #222; }
h1 { font-size: 1.3em; margin: 0 0 0.5em; }
form { display: flex; flex-wrap: wrap; gap: 0.4em 1em; align-items: center; font-size: 0.9em; }
#bar { display: flex; justify-content: space-between; align-items: center; margin-top: 0.6em; }
#state { color: #555; font-size: 0.9em; }
#confirm { background: #b00020; color: #fff; border: 1px solid #7a0016; }
table { border-collapse: collapse; width: 100%; margin-top: 0.8em; font-size: 0.88em; }
th, td { text-align: left; padding: 0.25em 0.5em; border-bottom: 1px solid #ddd; vertical-align: top; }
th { background: #f0f0f0; position: sticky; top: 0; }
td.sev-Critical { color: #fff; background: #b00020; }
td.sev-Warning { background: #ffd54f; }
td.sev-OK { background: #c8e6c9; }
td.id, td.time, td.msgid, td.process, td.pid { white-space: nowrap; font-family: monospace; }
td.id, td.pid { text-align: right; }
td.message { min-width: 20em; }
td.text { color: #555; min-width: 10em; }
td.process { white-space: normal; overflow-wrap: anywhere; max-width: 14em; }
#more { text-align: center; }
)QXSTYLE";

}  // namespace

// Makes the page for one log by writing its path into the body's data-log attribute; the script
// reads it back as the address of the LogService resource and learns the entries' path from there.
// The path is inserted as it is, between double quotes, so it must hold no quote or other
// character that HTML would need escaped. It should start with a slash, since the script resolves
// it against the origin of the site. For "/a/b" the tag becomes body data-log="/a/b".
std::string pageHtml(const std::string &logPath)
{
    // A new string for each call, because the replacement below changes the text, while kPage is
    // constant and serves all calls. The length is found by looking for the terminating zero, so
    // the template must not contain a zero character of its own.
    std::string page = kPage;
    // Has to be spelled exactly as in kPage, where it stands once. A second mark in the template
    // would reach the browser unreplaced, because only the first one found is exchanged.
    const std::string mark = "@LOG@";
    // Takes out the five characters of the mark and puts in the path, whatever its length; the
    // rest of the page moves along. An empty path leaves data-log="" behind. The result of find is
    // used without a test: if the mark were missing from the template, find would give npos, a
    // position past the end, and replace would throw std::out_of_range. An edit of kPage that
    // loses the mark therefore makes every call fail with an exception, and does not produce a
    // page without a path. The inserted path is not searched again.
    page.replace(page.find(mark), mark.size(), logPath);
    // Returned by value, so the caller owns the text and nothing of it is shared with another
    // call, even when two pages are made at the same time.
    return page;
}

// Unlike the page, the script has nothing filled in: the log's path reaches it through the page's
// data-log attribute, so one script text fits whatever log the page was made for. The pointer is
// to a constant array that lives as long as the program, so a caller must not free it and may keep
// it. The text ends at its terminating zero. kPage loads it from /page.js, so it has to be served
// under that path or the page stays at "loading" with an empty table.
const char *pageScript() { return kScript; }
// The same kind of pointer as pageScript gives, to text that is never altered or freed. The page
// links it as /page.css. The script does not depend on it, so without it the table would still
// fill, only without colours and layout.
const char *pageStyle() { return kStyle; }

}  // namespace qx::redfish
