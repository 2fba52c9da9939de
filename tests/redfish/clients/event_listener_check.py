"""DMTF's Event Listener and Tacklebox's rf_event_service.py against the
service's pushed subscriptions, everything on 127.0.0.1:

- the Event Listener (RedfishEventListener_v1.py as shipped, listening on
  127.0.0.1 over HTTP) subscribes with a session login, receives every
  entry logged afterwards as an Event with its Context, in order, and
  deletes its subscription when it is stopped (SIGTERM);
- rf_event_service.py creates a subscription, lists it (info), and
  deletes it; a test event submitted meanwhile (EventService.SubmitTestEvent)
  reaches the destination it named.

The tools come from the folder QX_REDFISH_TOOLS names; without it the check
is skipped (exit status 77), saying so.

usage: event_listener_check.py CATALOG TEST_HOST
       event_listener_check.py CATALOG --dmd QXIPCL_DMD EXAMPLES_DIR"""

import base64
import http.server
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

from host import Host, open_service, owner_only_file

SKIP = 77
USER, PASSWORD = "admin", "listener-pw"
SUBS = "/redfish/v1/EventService/Subscriptions"
BOUND = 120  # seconds: every wait of this check


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, done):
    until = time.monotonic() + BOUND
    while not done():
        if time.monotonic() > until:
            raise RuntimeError("not within %d s: %s" % (BOUND, what))
        time.sleep(0.05)


def pushed_events(path):
    """The Event payloads the Event Listener recorded, in arrival order."""
    if not os.path.exists(path):
        return []
    out = []
    for line in open(path, errors="replace"):
        if line.startswith("Event Details:"):
            out.append(json.loads(line[len("Event Details:"):]))
    return out


def event_listener(tools, s, work, auth):
    port = free_port()
    folder = os.path.join(work, "listener")
    os.mkdir(folder)
    config = os.path.join(folder, "config.ini")
    with open(config, "w") as f:
        f.write("[SystemInformation]\nListenerIP = 127.0.0.1\nListenerPort = %d\nUseSSL = off\n"
                "[CertificateDetails]\ncertfile = none\nkeyfile = none\n"
                "[SubscriptionDetails]\nDestination = http://127.0.0.1:%d/\n"
                "Context = qxipcl listener\n"
                "[ServerInformation]\nServerIPs = [\"%s\"]\nUserNames = [\"%s\"]\n"
                "Passwords = [\"%s\"]\nLoginType = [\"Session\"]\n"
                % (port, port, s.base, USER, PASSWORD))
    env = dict(os.environ, PYTHONPATH=":".join(os.path.join(tools, p) for p in (
        "dmtf/python-redfish-library/src", "dmtf/Redfish-Tacklebox")))
    script = os.path.join(tools, "dmtf/Redfish-Event-Listener/RedfishEventListener_v1.py")
    log = open(os.path.join(folder, "out.txt"), "w")
    proc = subprocess.Popen(["/usr/bin/python3", script, "-c", config, "-v"], cwd=folder,
                            env=env, stdout=log, stderr=subprocess.STDOUT)
    faults = 0
    try:
        wait_for("the listener's subscription", lambda: s.get(SUBS, auth)["Members@odata.count"] == 1)
        sub = s.get(s.get(SUBS, auth)["Members"][0]["@odata.id"], auth)
        print("subscribed: %s, Context %s, State %s" % (sub["Destination"], sub["Context"],
                                                         sub["Status"]["State"]))
        before = {m["Id"] for m in s.get(ENTRIES, auth)["Members"]}
        s.log_events()
        ids = [m["Id"] for m in s.get(ENTRIES, auth)["Members"] if m["Id"] not in before]
        events = os.path.join(folder, "Events_127.0.0.1.txt")
        wait_for("%d events pushed" % len(ids), lambda: len(pushed_events(events)) >= len(ids))
        got = pushed_events(events)
        got_ids = [e["Events"][0]["EventId"] for e in got]
        if got_ids != ids:
            print("FAIL: pushed %s, logged %s" % (got_ids, ids))
            faults += 1
        for e in got:
            if e.get("Context") != "qxipcl listener" or "MessageId" not in e["Events"][0]:
                print("FAIL: an Event without its Context or MessageId: %s" % e)
                faults += 1
        print("Event Listener: %d Events received, EventIds %s" % (len(got), " ".join(got_ids)))
    finally:
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=BOUND)
        log.close()
    wait_for("the listener's unsubscription", lambda: s.get(SUBS, auth)["Members@odata.count"] == 0)
    print(open(os.path.join(folder, "out.txt")).read()[-1500:])
    return faults


class Receiver(http.server.BaseHTTPRequestHandler):
    got = []

    def do_POST(self):
        body = self.rfile.read(int(self.headers["Content-Length"]))
        Receiver.got.append(json.loads(body))
        self.send_response(204)
        self.end_headers()

    def log_message(self, *args):
        pass


def rf_event_service(tools, s, auth):
    server = http.server.HTTPServer(("127.0.0.1", 0), Receiver)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    dest = "http://127.0.0.1:%d/events" % server.server_address[1]
    env = dict(os.environ, PYTHONPATH=":".join(os.path.join(tools, p) for p in (
        "dmtf/python-redfish-library/src", "dmtf/Redfish-Tacklebox")))
    script = os.path.join(tools, "dmtf/Redfish-Tacklebox/scripts/rf_event_service.py")

    def run(*args):
        r = subprocess.run(["/usr/bin/python3", script, "-u", USER, "-p", PASSWORD, "-r", s.base]
                           + list(args), env=env, capture_output=True, text=True, timeout=BOUND)
        print("$ rf_event_service.py %s\n%s%s" % (" ".join(args), r.stdout, r.stderr))
        return r
    faults = 0
    made = run("subscribe", "--destination", dest, "--context", "tacklebox")
    members = s.get(SUBS, auth)["Members"]
    if made.returncode != 0 or len(members) != 1:
        return 1
    sub_id = members[0]["@odata.id"].rsplit("/", 1)[1]
    info = run("info")
    if dest not in info.stdout or "tacklebox" not in info.stdout:
        print("FAIL: info does not list the subscription")
        faults += 1
    req = urllib.request.Request(
        s.base + "/redfish/v1/EventService/Actions/EventService.SubmitTestEvent",
        data=json.dumps({"MessageId": "Base.1.22.Success", "EventId": "tb-1"}).encode(),
        headers=dict(auth, **{"Content-Type": "application/json"}), method="POST")
    with urllib.request.urlopen(req, timeout=BOUND) as r:
        print("SubmitTestEvent: %d" % r.status)
    wait_for("the test event", lambda: Receiver.got)
    ev = Receiver.got[0]
    print("test event received: %s" % json.dumps(ev))
    if ev["Events"][0]["EventId"] != "tb-1" or ev.get("Context") != "tacklebox":
        faults += 1
    run("unsubscribe", "--id", sub_id)
    if s.get(SUBS, auth)["Members@odata.count"] != 0:
        print("FAIL: the subscription is still there")
        faults += 1
    if "No subscriptions" not in run("info").stdout:
        faults += 1
    server.shutdown()
    return faults


ENTRIES = "/redfish/v1/Systems/system/LogServices/EventLog/Entries"


def main():
    tools = os.environ.get("QX_REDFISH_TOOLS")
    if not tools or not os.path.isdir(os.path.join(tools, "dmtf")):
        print("skipped: QX_REDFISH_TOOLS does not name the folder of DMTF's Redfish tools")
        return SKIP
    with tempfile.TemporaryDirectory() as work:
        creds = owner_only_file(work, "%s:%s\n" % (USER, PASSWORD))
        service, _ = open_service(sys.argv[2:], sys.argv[1], "--credentials", creds)
        auth = {"Authorization": "Basic " + base64.b64encode(
            ("%s:%s" % (USER, PASSWORD)).encode()).decode()}
        with service as s:
            faults = event_listener(tools, s, work, auth)
            faults += rf_event_service(tools, s, auth)
    print("event listener check: %d faults" % faults)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
