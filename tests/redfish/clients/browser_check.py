"""Debian's chromium, headless, against the service's web page, logged in
through the browser's own Basic login (the DevTools protocol answers the
browser's challenge as a person at the prompt would):

  - the newest page: each entry's Id, time, severity, catalog message,
    the record's own text, arguments, message ID, process and pid, newest
    first; Older entries pages back until the oldest is shown;
  - an event logged while the page is open arrives from the event stream;
    when the service refuses the page's stream (as many open as it
    serves), the page asks again and shows what was logged meanwhile;
  - the Clear button shows for an Administrator and an Operator and not
    for a ReadOnly account (whose POST of the action the service refuses),
    and clears; a page open elsewhere then reads the log again;
(the daemon's log is filled past a page by the examples' runs)
against the test host also, over a log it fills for the purpose:
  - the severity, message ID, process and text filters narrow the rows,
    paging goes on through the filtered entries, and an entry logged while
    filters are set shows only when they keep it;
  - a process named as markup shows as that text and nothing runs.

Every wait polls the page's DOM for its condition, bounded by BOUND
seconds; the whole check takes about 15 s on an idle machine.  Without
chromium it is skipped (status 77).  With --screenshot PATH it writes a
screenshot of the page over the filled log and exits.

usage: browser_check.py CATALOG TEST_HOST [--screenshot PATH]
       browser_check.py CATALOG --dmd QXIPCL_DMD EXAMPLES_DIR"""

import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

from host import ENTRIES, Host, all_entries, open_service, owner_only_file

BOUND = 90          # seconds any one condition may take on a busy machine
PAGE = 50           # the rows one reading of the page adds
HOSTILE = "<img src=x onerror=document.title='owned'>"
USERS = {"alice": ("alice-pw", "Administrator"), "olga": ("olga-pw", "Operator"),
         "rob": ("rob-pw", "ReadOnly")}


class Chromium:
    """Headless chromium driven over its DevTools pipe (fds 3 and 4).  Each
    tab lives in a browser context of its own (its own login) and answers
    the browser's Basic challenges with its user's credentials."""

    def __init__(self, profile, width=1400, height=900):
        cmd = ["chromium", "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update",
               "--disable-sync", "--user-data-dir=" + profile, "--remote-debugging-pipe",
               "--window-size=%d,%d" % (width, height)]
        if os.geteuid() == 0:
            cmd.append("--no-sandbox")
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()

        def fds():
            os.dup2(to_browser_r, 3)
            os.dup2(from_browser_w, 4)

        self.proc = subprocess.Popen(cmd + ["about:blank"], preexec_fn=fds, pass_fds=(3, 4),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.buf = b""
        self.next_id = 0
        self.logins = {}  # session -> (user, password)

    def send(self, method, params, session=None):
        self.next_id += 1
        msg = {"id": self.next_id, "method": method, "params": params}
        if session:
            msg["sessionId"] = session
        os.write(self.to_browser, json.dumps(msg).encode() + b"\0")
        return self.next_id

    def call(self, method, session=None, **params):
        want = self.send(method, params, session)
        while True:
            while b"\0" not in self.buf:
                chunk = os.read(self.from_browser, 65536)
                if not chunk:
                    raise RuntimeError("chromium ended")
                self.buf += chunk
            raw, self.buf = self.buf.split(b"\0", 1)
            msg = json.loads(raw)
            if msg.get("id") == want:
                if "error" in msg:
                    raise RuntimeError("%s: %s" % (method, msg["error"]))
                return msg["result"]
            self.event(msg)

    def event(self, msg):
        """Requests paused by the Fetch domain go on; a challenge is answered."""
        s, p = msg.get("sessionId"), msg.get("params", {})
        if msg.get("method") == "Fetch.requestPaused":
            self.send("Fetch.continueRequest", {"requestId": p["requestId"]}, s)
        elif msg.get("method") == "Fetch.authRequired":
            user, password = self.logins.get(s, ("", ""))
            answer = {"response": "ProvideCredentials", "username": user, "password": password}
            self.send("Fetch.continueWithAuth",
                      {"requestId": p["requestId"], "authChallengeResponse": answer}, s)

    def tab(self, url, user=None):
        context = self.call("Target.createBrowserContext")["browserContextId"]
        target = self.call("Target.createTarget", url="about:blank",
                           browserContextId=context)["targetId"]
        session = self.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        if user:
            self.logins[session] = (user, USERS[user][0])
            self.call("Fetch.enable", session, handleAuthRequests=True)
        self.call("Page.navigate", session, url=url)
        return Tab(self, session)

    def close(self):
        try:
            self.call("Browser.close")
        except (RuntimeError, OSError):
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        os.close(self.to_browser)
        os.close(self.from_browser)


class Tab:
    def __init__(self, browser, session):
        self.browser, self.session = browser, session

    def run(self, expression):
        """The value of a JavaScript expression in the page (None while the
        page is not there yet or the expression throws)."""
        r = self.browser.call("Runtime.evaluate", self.session, expression=expression,
                              returnByValue=True, awaitPromise=True)
        return None if "exceptionDetails" in r else r["result"].get("value")

    def rows(self):
        return self.run("Array.from(document.querySelectorAll('tr.entry'),"
                        " (tr) => Array.from(tr.cells, (td) => td.textContent))") or []

    def until(self, what, condition, value):
        """Polls value() until condition(it) holds; the last value, and
        whether it held within BOUND seconds."""
        end = time.time() + BOUND
        while True:
            v = value()
            if condition(v):
                return v, True
            if time.time() > end:
                fail("%s: not within %d s (last: %s)" % (what, BOUND, str(v)[:400]))
                return v, False
            time.sleep(0.1)

    def rows_until(self, what, ids):
        """The rows once they are exactly the entries ids, newest first."""
        want = sorted(ids, key=int, reverse=True)
        rows, ok = self.until(what, lambda r: [x[0] for x in r] == want, self.rows)
        return rows, ok

    def ready(self):
        return self.until("the page has read the log", lambda v: v == "true",
                          lambda: self.run("document.body && document.body.dataset.ready"))[1]

    def set_filters(self, **values):
        """Sets the filter fields (severity, messageId, process, text) and
        applies them as the Apply button does."""
        js = "(() => { const f = document.getElementById('filters').elements;"
        for k in ("severity", "messageId", "process", "text"):
            js += " f.%s.value = %s;" % (k, json.dumps(values.get(k, "")))
        js += " document.getElementById('filters').requestSubmit(); return true; })()"
        return self.run(js)

    def click(self, button):
        return self.run("(() => { const b = document.getElementById(%s);"
                        " if (!b || b.disabled || b.hidden) return false; b.click(); return true; })()"
                        % json.dumps(button))

    def shown(self, button):
        return self.run("(() => { const b = document.getElementById(%s);"
                        " return !!b && !b.hidden && getComputedStyle(b).display !== 'none'; })()"
                        % json.dumps(button))

    def navigate(self, url):
        self.browser.call("Page.navigate", self.session, url=url)

    def screenshot(self, path):
        data = self.browser.call("Page.captureScreenshot", self.session, format="png")["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))


def cells(e):
    """The row the page shows for entry e."""
    own = e["Oem"]["Qxipcl"]
    message = e.get("Message", "")
    if own.get("Catalog", {}).get("Match", "Match") != "Match" and own["Catalog"].get("Mark"):
        message += " [%s]" % own["Catalog"]["Mark"]  # the page marks a disagreement
    sev = e.get("Severity", "")
    return [e["Id"], e["Created"], sev if sev in ("OK", "Warning", "Critical") else "", message,
            own.get("Text", ""), ", ".join(e["MessageArgs"]), e.get("MessageId", ""),
            own.get("Process", ""), str(own["ProcessId"]) if "ProcessId" in own else ""]


def auth(user):
    return {"Authorization": "Basic " +
            base64.b64encode(("%s:%s" % (user, USERS[user][0])).encode()).decode()}


def post(service, path, user, body=b"{}"):
    """The status of a POST of body to path as user."""
    req = urllib.request.Request(service.base + path, data=body, method="POST",
                                 headers=dict(auth(user), **{"Content-Type": "application/json"}))
    try:
        with urllib.request.urlopen(req, timeout=10) as r:
            return r.status
    except urllib.error.HTTPError as e:
        return e.code


FAILURES = []


def fail(what):
    print("FAIL: " + what)
    FAILURES.append(what)


class Check:
    def expect(self, ok, what):
        if not ok:
            fail(what)
        return ok


# The test host's log for the filters and the screenshot: a few dozen
# entries of each severity from a few processes, entries no catalog knows,
# and one from a process named as markup.
FILL = [
    ("thermald|311", "add TMP0100|Probe CPU%d reads 104 C"),                       # Critical
    ("fand|412", "add FAN0107|Fan %d at 1200 rpm"),                                # Warning
    ("thermald|311", "add TMP0042||DIMM%d|-40|85"),                                # Warning
    ("agentd|513", "add AGT0001|agent %d registered"),                             # OK
]


def fill(h):
    """Logs FILL round after round (30 each), then the odd ones; returns
    the Id of the entry from the process named as markup."""
    for i in range(30):
        for process, event in FILL:
            h.add("process " + process)
            h.add(event.replace("%d", str(i)))
    h.add("process legacyd|614")
    for i in range(3):
        h.add("add ZZZ0001|Not in any catalog, round %d" % i)
    h.add("process %s|666" % HOSTILE)
    hostile = str(h.add("add ZZZ0002|<b>markup</b> from a client stays text"))
    h.add("process thermald|311")
    return hostile


def check_page(c, h, browser, filled):
    """What every service shows: the newest page, paging, the live entry,
    and the Clear button by role (then clearing)."""
    entries = {e["Id"]: e for e in all_entries(h)}
    ids = list(entries)
    admin = browser.tab(h.base + "/", "alice")
    c.expect(admin.ready(), "the page of an Administrator is ready")
    newest = sorted(ids, key=int, reverse=True)[:PAGE]
    rows, ok = admin.rows_until("the newest page", newest)
    if ok:
        for r in rows:
            c.expect(r == cells(entries[r[0]]),
                     "entry %s shows %s, expected %s" % (r[0], r, cells(entries[r[0]])))
    # Older entries, page after page, until the oldest.
    for n in range(len(ids) // PAGE + 1):
        if len(admin.rows()) == len(ids):
            break
        before = len(admin.rows())
        admin.until("the Older button", lambda v: v, lambda: admin.click("older"))
        admin.until("older rows", lambda v: len(v) > before, admin.rows)
    rows, ok = admin.rows_until("every entry, paged to the oldest", ids)
    c.expect(ok and all(r == cells(entries[r[0]]) for r in rows), "the older pages' rows")
    c.expect(admin.run("document.getElementById('older').disabled") is True,
             "Older entries is disabled at the oldest")

    live = h.log_live()
    c.expect(admin.rows_until("the entry logged while the page is open", ids + live)[1],
             "a live entry arrives")
    ids += live

    if filled:
        check_filters(c, h, admin, filled)
        ids = [e["Id"] for e in all_entries(h)]  # and those it logged

    # The Clear button: shown to an Administrator, not to a ReadOnly
    # account, whose POST the service refuses.
    reader = browser.tab(h.base + "/", "rob")
    c.expect(reader.ready(), "the page of a ReadOnly account is ready")
    c.expect(reader.shown("clear") is False, "no Clear button for a ReadOnly account")
    action = h.get(ENTRIES.rsplit("/", 1)[0]).get("Actions", {}).get("#LogService.ClearLog")
    if action is None:
        c.expect(admin.shown("clear") is False, "no Clear button where the log offers no ClearLog")
        print("the log offers no ClearLog: clearing not checked")
        return
    c.expect(admin.shown("clear") is True, "a Clear button for an Administrator")
    # An Operator sees only its own account, whose role may clear.
    operator = browser.tab(h.base + "/", "olga")
    c.expect(operator.ready() and operator.shown("clear") is True, "a Clear button for an Operator")
    target = action["target"]
    c.expect(post(h, target, "rob") == 403, "the service refuses ClearLog to a ReadOnly account")
    admin.set_filters()
    admin.rows_until("the unfiltered newest page", sorted(ids, key=int, reverse=True)[:PAGE])
    c.expect(admin.click("clear"), "Clear log can be pressed")
    c.expect(admin.click("confirm"), "the clearing can be confirmed")
    admin.rows_until("no rows once cleared", [])
    c.expect(h.get(ENTRIES)["Members@odata.count"] == 0, "the log is empty once cleared")
    live = h.log_live()
    c.expect(admin.rows_until("a live entry after the clearing", live)[1],
             "an entry logged after the clearing arrives")
    c.expect(reader.rows_until("the other page, once it saw the log cleared", live)[1],
             "a page open elsewhere reads the log again once it was cleared")

    # A stream the service refuses (as many open as it serves): the page
    # asks again, and once it is open shows what was logged meanwhile.
    # Streams are taken here until refused, then a page is opened; should
    # it get a stream closed meanwhile, it is left and more are taken.
    streams = []

    def take_every_stream():
        while len(streams) < 32:
            req = urllib.request.Request(h.base + "/redfish/v1/EventService/SSE",
                                         headers=auth("alice"))
            try:
                streams.append(urllib.request.urlopen(req, timeout=10))
            except urllib.error.HTTPError as e:
                c.expect(e.code == 503, "a stream past the bound gets 503, not %d" % e.code)
                return

    state = lambda tab: lambda: tab.run("document.getElementById('state').textContent") or ""
    try:
        late = None
        for attempt in range(5):
            take_every_stream()
            tab = browser.tab(h.base + "/", "alice")
            tab.ready()  # it has read the log: what comes now only the stream brings
            got, _ = tab.until("the late page's stream", lambda v: "live" in v, state(tab))
            if "not live" in got:
                late = tab
                break
            tab.navigate("about:blank")  # its stream ends
        if c.expect(late is not None, "a page whose stream the service refused"):
            meanwhile = h.log_live()
    finally:
        for s in streams:
            s.close()
    if late is not None:
        c.expect(late.rows_until("what was logged while the stream was refused",
                                 live + meanwhile)[1], "the page catches up once its stream opens")


def check_filters(c, h, tab, hostile):
    """The filters over the filled log (each row's Id against the service's
    own answer), then the process named as markup."""
    entries = all_entries(h)

    def ids(keep):
        return [e["Id"] for e in entries if keep(e)]

    own = lambda e: e["Oem"]["Qxipcl"]
    # What the text filter looks in, as the page shows it.
    hay = lambda e: "\n".join(cells(e)[3:6]).lower()
    cases = [
        ("severity Critical", {"severity": "Critical"},
         ids(lambda e: e.get("Severity") == "Critical")),
        ("message ID", {"messageId": "QxExamples.1.0.TMP0042"},
         ids(lambda e: e.get("MessageId") == "QxExamples.1.0.TMP0042")),
        ("process by name", {"process": "fand"}, ids(lambda e: own(e).get("Process") == "fand")),
        ("process by pid", {"process": "513"}, ids(lambda e: own(e).get("ProcessId") == 513)),
        ("text, in the record's own text", {"text": "Probe CPU1"},
         ids(lambda e: "probe cpu1" in hay(e))),
        ("text and severity together", {"severity": "Warning", "text": "dimm2"},
         ids(lambda e: e.get("Severity") == "Warning" and "dimm2" in hay(e))),
        ("the process named as markup", {"process": HOSTILE}, [hostile]),
    ]
    for why, filters, want in cases:
        c.expect(len(want) > 0, "the filled log has entries for " + why)
        tab.set_filters(**filters)
        first = sorted(want, key=int, reverse=True)[:PAGE]
        if not c.expect(tab.rows_until("filter " + why, first)[1], "filter " + why):
            continue
        # Paging goes on through the filtered entries only.
        while len(tab.rows()) < len(want):
            before = len(tab.rows())
            tab.until("Older, filtered", lambda v: v, lambda: tab.click("older"))
            tab.until("older filtered rows", lambda v: len(v) > before, tab.rows)
        c.expect(tab.rows_until("every entry of filter " + why, want)[1], "paging filter " + why)

    # The process named as markup: its cell holds the name as text, no
    # element was made of it and no handler ran.
    rows = tab.rows()
    c.expect(rows and rows[0][7] == HOSTILE, "the process named as markup shows as text: %s" % rows)
    c.expect(tab.run("document.querySelectorAll('img, b').length") == 0,
             "no element made of text from the log")
    c.expect(tab.run("document.title") == "Event log", "no handler from the log ran")

    # Live, with filters: only what they keep arrives.
    tab.set_filters(messageId="QxExamples.1.0.TMP0042", text="cpu")
    want = ids(lambda e: e.get("MessageId") == "QxExamples.1.0.TMP0042" and "cpu" in hay(e))
    tab.rows_until("the filter before the live entries", want)
    h.add("add TMP0042||DIMM9|-41|85")          # the text filter drops it
    h.add("add FAN0107|Fan CPU9 at 1100 rpm")    # the message ID filter drops it
    kept = str(h.add("add TMP0042||CPU9|101|90"))
    c.expect(tab.rows_until("the live entry the filters keep", want + [kept])[1],
             "live entries with filters set")


def main():
    catalog = sys.argv[1]
    if shutil.which("chromium") is None:
        print("skipped: chromium is not installed (tools/install-deps.sh installs it)")
        return 77
    with tempfile.TemporaryDirectory() as tmp:
        creds = owner_only_file(tmp, "".join("%s:%s:%s\n" % (u, p, r)
                                             for u, (p, r) in USERS.items()))
        service, rest = open_service(sys.argv[2:], catalog, "--credentials", creds)
        screenshot = rest[1] if len(rest) > 1 and rest[0] == "--screenshot" else None
        c = Check()
        with service as h, tempfile.TemporaryDirectory() as profile:
            h.auth_headers = auth("alice")
            filled = None
            if isinstance(h, Host):
                filled = fill(h)
            else:
                # More than a page, so that paging reads the daemon's store.
                h.log_events()
                while h.get(ENTRIES + "?$top=1")["Members@odata.count"] <= PAGE:
                    h.run_examples("agent_example")
            browser = Chromium(profile)
            try:
                if screenshot:
                    tab = browser.tab(h.base + "/", "alice")
                    tab.ready()
                    tab.until("a full page", lambda r: len(r) == PAGE, tab.rows)
                    tab.screenshot(screenshot)
                    print("screenshot: %s (%d bytes)" % (screenshot, os.path.getsize(screenshot)))
                    return 0
                check_page(c, h, browser, filled)
            finally:
                browser.close()
    print("chromium: %d failures" % len(FAILURES))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
