"""Debian's chromium, headless, against the service's web page: the page
lists the events logged before it loaded, newest first, each with its time,
severity, message rendered from the catalog, arguments, message ID and
the process that logged it (name and pid), and adds an
event logged while it is open (from the event stream).  Checked on the DOM
chromium dumps.  With --screenshot PATH it also writes a screenshot.

usage: browser_check.py CATALOG TEST_HOST [--screenshot PATH]
       browser_check.py CATALOG --dmd QXIPCL_DMD EXAMPLES_DIR [--screenshot PATH]"""

import base64
import html.parser
import json
import os
import subprocess
import sys
import tempfile
import time

from host import all_entries, open_service


class Rows(html.parser.HTMLParser):
    """The cells of each <tr class="entry">, and the state line."""

    def __init__(self):
        super().__init__()
        self.rows, self.cell, self.state, self.in_state = [], None, "", False

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "tr" and a.get("class") == "entry":
            self.rows.append([])
        elif tag == "td" and self.rows:
            self.cell = ""
        elif a.get("id") == "state":
            self.in_state = True

    def handle_endtag(self, tag):
        if tag == "td" and self.cell is not None:
            self.rows[-1].append(self.cell)
            self.cell = None
        elif tag == "div":
            self.in_state = False

    def handle_data(self, data):
        if self.cell is not None:
            self.cell += data
        elif self.in_state:
            self.state += data


class Chromium:
    """Headless chromium driven over its DevTools pipe (fds 3 and 4), so
    that the test reads the live DOM when it wants, not at page load."""

    def __init__(self, profile):
        cmd = ["chromium", "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update",
               "--disable-sync", "--user-data-dir=" + profile, "--remote-debugging-pipe",
               "--window-size=1280,560"]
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
        self.session = None

    def call(self, method, **params):
        self.next_id += 1
        msg = {"id": self.next_id, "method": method, "params": params}
        if self.session and not method.startswith("Target."):
            msg["sessionId"] = self.session
        os.write(self.to_browser, json.dumps(msg).encode() + b"\0")
        while True:
            while b"\0" not in self.buf:
                chunk = os.read(self.from_browser, 65536)
                if not chunk:
                    raise RuntimeError("chromium ended")
                self.buf += chunk
            raw, self.buf = self.buf.split(b"\0", 1)
            reply = json.loads(raw)
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError("%s: %s" % (method, reply["error"]))
                return reply["result"]

    def open(self, url):
        target = self.call("Target.createTarget", url=url)["targetId"]
        self.session = self.call("Target.attachToTarget", targetId=target,
                                 flatten=True)["sessionId"]

    def dom(self):
        # While the page is still being navigated to there is no document yet.
        result = self.call("Runtime.evaluate", expression="document.documentElement.outerHTML",
                           returnByValue=True)["result"]
        return result.get("value", "") if result.get("type") == "string" else ""

    def screenshot(self, path):
        data = self.call("Page.captureScreenshot", format="png")["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def close(self):
        try:
            self.call("Browser.close")
        except RuntimeError:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        os.close(self.to_browser)
        os.close(self.from_browser)


def rows_until(browser, want, seconds=20):
    """The page's rows once at least `want` are shown (or the time is up)."""
    until = time.time() + seconds
    while True:
        page = Rows()
        page.feed(browser.dom())
        if len(page.rows) >= want or time.time() > until:
            return page
        time.sleep(0.2)


def main():
    catalog = sys.argv[1]
    service, rest = open_service(sys.argv[2:], catalog)
    screenshot = rest[1] if len(rest) > 1 and rest[0] == "--screenshot" else None
    failures = 0
    with service as h, tempfile.TemporaryDirectory() as profile:
        h.log_events()
        entries = all_entries(h)
        browser = Chromium(profile)
        try:
            browser.open(h.base + "/")
            rows_until(browser, len(entries))
            # More events, logged while the page is open: the stream brings them.
            live = h.log_live()
            entries = all_entries(h)
            page = rows_until(browser, len(entries))
            dom = browser.dom()
            if screenshot:
                browser.screenshot(screenshot)
                print("screenshot: %s (%d bytes)" % (screenshot, os.path.getsize(screenshot)))
        finally:
            browser.close()
        print("page state: %s" % page.state.strip())
        if "<img" in dom:
            print("FAIL: text from an event became markup")
            failures += 1
        for r in page.rows:
            print("  row: " + " | ".join(r))
        shown = {r[0]: r for r in page.rows if r}
        ids = [r[0] for r in page.rows if r]
        if ids != sorted(ids, key=int, reverse=True):
            print("FAIL: rows are not newest first: %s" % ids)
            failures += 1
        for e in entries:
            row = shown.get(e["Id"])
            if row is None:
                print("FAIL: entry %s is not on the page" % e["Id"])
                failures += 1
                continue
            own = e["Oem"]["Qxipcl"]
            text = e.get("Message", own.get("Text", ""))
            if own.get("Catalog", {}).get("Match", "Match") != "Match":
                text += " [%s]" % own["Catalog"]["Mark"]  # the page marks a disagreement
            name, pid = own.get("Process", ""), own.get("ProcessId", 0)
            sender = ("%s (pid %d)" % (name, pid) if name else "pid %d" % pid) if name or pid else ""
            want = [e["Id"], e["Created"], e.get("Severity", ""), text,
                    ", ".join(e["MessageArgs"]), e["MessageId"], sender]
            if row != want:
                print("FAIL: entry %s shows %s, expected %s" % (e["Id"], row, want))
                failures += 1
        if not live or any(i not in shown for i in live):
            print("FAIL: the entries logged while the page was open did not arrive")
            failures += 1
    print("chromium: %d rows, %d failures" % (len(page.rows), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
