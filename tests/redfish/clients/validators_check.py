"""DMTF's own conformance tools against the service, over TLS with a
credentials file (an Administrator and a ReadOnly account whose password is
a crypt(3) hash): the Service Validator over every resource from the root,
the Protocol Validator (run/rpv_loopback.py, with RPV_ENABLE_SSE=1) while
events keep arriving, and Tacklebox's rf_logs.py as shipped (it logs in with
a session).  Each must report FAIL 0; the Service Validator's warnings may
only be the deprecated Severity that a message registry made from a catalog
carries beside MessageSeverity.

The log holds every kind of entry the service writes: catalogued with
arguments, an ID in no catalog, a request that does not decode, both byte
orders (the test host), or the examples' events (the data manager, both
byte orders when the target's examples are given), and with a capacity
below what was logged, so that the oldest were dropped.

The tools come from the folder QX_REDFISH_TOOLS names; without it the check
is skipped (exit status 77), saying so.

usage: validators_check.py CATALOG TEST_HOST
       validators_check.py CATALOG --dmd QXIPCL_DMD EXAMPLES_DIR [--target-examples DIR]"""

import base64
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading

from host import Host, open_service, owner_only_file, tls_files

SKIP = 77
USER, PASSWORD = "admin", "validator-pw"
READER, READER_PASSWORD = "reader", "reader-pw"
TIMEOUT = 300  # seconds, for each tool


def run(argv, env, what):
    r = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=TIMEOUT)
    if r.returncode not in (0, 1):  # the validators exit 1 when something failed
        print(r.stdout[-3000:], r.stderr[-3000:])
        raise RuntimeError("%s exited with %d" % (what, r.returncode))
    return r.stdout + r.stderr


def service_validator(tools, url, work, cafile):
    schemas = os.path.join(work, "schemas")
    shutil.copytree(os.path.join(tools, "schemas", "csdl"), schemas)
    logs = os.path.join(work, "rsv")
    env = dict(os.environ, PYTHONPATH=":".join(
        os.path.join(tools, p) for p in ("run/shims", "dmtf/Redfish-Service-Validator",
                                         "dmtf/python-redfish-library/src",
                                         "dmtf/Redfish-Tacklebox")),
               REQUESTS_CA_BUNDLE=cafile, CURL_CA_BUNDLE=cafile)
    out = run(["/usr/bin/python3", os.path.join(tools, "run/rsv_offline.py"), "-u", USER,
               "-p", PASSWORD, "-r", url, "--authtype", "Basic", "--schema_directory",
               schemas, "--logdir", logs], env, "the Service Validator")
    m = re.search(r"\|\s*PASS\s*\|\s*WARN\s*\|\s*FAIL\s*\|\s*NOT TESTED\s*\|\s*\n[+-]+\n"
                  r"\|\s*(\d+)\s*\|\s*(\d+)\s*\|\s*(\d+)\s*\|\s*(\d+)\s*\|", out)
    if not m:
        print(out[-3000:])
        return 1, "no summary"
    passed, warned, failed, _ = map(int, m.groups())
    faults = 0
    for log in glob.glob(os.path.join(logs, "*", "*Debug*.log")):
        for line in open(log, errors="replace"):
            if " - ERROR - " in line or " - CRITICAL - " in line:
                print("Service Validator:", line.strip())
            if " - WARN - " in line and not re.search(
                    r"WARN - /Messages/[^/ ]+/Severity .*Deprecated Property", line):
                print("Service Validator, a warning the service causes:", line.strip())
                faults += 1
    summary = "Service Validator: PASS %d, WARN %d, FAIL %d" % (passed, warned, failed)
    return faults + failed + (passed == 0), summary


def protocol_validator(tools, url, work, cafile):
    env = dict(os.environ, RPV_ENABLE_SSE="1", PYTHONPATH=":".join(
        os.path.join(tools, p) for p in ("run/shims", "dmtf/Redfish-Protocol-Validator")),
        # requests takes these over a session's own verify setting.
        REQUESTS_CA_BUNDLE=cafile, CURL_CA_BUNDLE=cafile)
    report = os.path.join(work, "rpv")
    out = run(["/usr/bin/python3", os.path.join(tools, "run/rpv_loopback.py"), "-u", USER,
               "-p", PASSWORD, "-r", url, "--ca-bundle", cafile, "--report-dir", report],
              env, "the Protocol Validator")
    m = re.search(r"Summary - PASS: (\d+), WARN: (\d+), FAIL: (\d+), NOT_TESTED: (\d+)", out)
    if not m:
        print(out[-3000:])
        return 1, "no summary"
    passed, _, failed, _ = map(int, m.groups())
    for tsv in glob.glob(os.path.join(report, "*.tsv")):
        for line in open(tsv, errors="replace"):
            if "\tFAIL\t" in line:
                print("Protocol Validator:", line.strip()[:300])
    return failed + (passed == 0), m.group(0).replace("Summary", "Protocol Validator")


def rf_logs(tools, url, cafile, want):
    env = dict(os.environ, REQUESTS_CA_BUNDLE=cafile, CURL_CA_BUNDLE=cafile,
               PYTHONPATH=":".join(os.path.join(tools, p) for p in (
                   "dmtf/python-redfish-library/src", "dmtf/Redfish-Tacklebox")))
    out = run(["/usr/bin/python3",
               os.path.join(tools, "dmtf/Redfish-Tacklebox/scripts/rf_logs.py"),
               "-u", READER, "-p", READER_PASSWORD, "-r", url, "-s", "system", "-l",
               "EventLog"], env, "rf_logs.py")
    listed = re.findall(r"^\s*(\d+)\s*\|", out, re.M)
    missing = [i for i in want if i not in listed]
    if missing:
        print(out[-2000:])
        print("FAIL: rf_logs.py does not list entries %s" % ", ".join(missing))
    return len(missing), "rf_logs.py: %d entries listed" % len(listed)


def main():
    tools = os.environ.get("QX_REDFISH_TOOLS")
    if not tools or not os.path.isdir(os.path.join(tools, "dmtf")):
        print("skipped: QX_REDFISH_TOOLS does not name the folder of DMTF's Redfish tools")
        return SKIP
    catalog = sys.argv[1]
    with tempfile.TemporaryDirectory() as work:
        cert, key = tls_files(work)
        hashed = subprocess.run(["mkpasswd", "-m", "yescrypt", READER_PASSWORD],
                                check=True, capture_output=True, text=True).stdout.strip()
        creds = owner_only_file(work, "%s:%s\n%s:%s:ReadOnly\n" % (USER, PASSWORD, READER, hashed))
        service, _ = open_service(sys.argv[2:], catalog, "--credentials", creds, "--certificate",
                                  cert, "--key", key, "--capacity", "6")
        service.cafile = cert
        with service as s:
            s.log_events()
            if isinstance(s, Host):
                s.add("garbage")  # a stored request that does not decode
                s.add("addswapped ZZZ0003|other order, in no catalog")
            s.log_events()  # past the capacity: the oldest are dropped
            auth = {"Authorization": "Basic " + base64.b64encode(
                ("%s:%s" % (USER, PASSWORD)).encode()).decode()}
            log = s.get("/redfish/v1/Systems/system/LogServices/EventLog", auth)
            print("log: %d entries held, %d dropped" % (log["Oem"]["Qxipcl"]["EntryCount"],
                                                        log["Oem"]["Qxipcl"]["DroppedEntries"]))
            faults = 0 if log["Oem"]["Qxipcl"]["DroppedEntries"] > 0 else 1
            results = [service_validator(tools, s.base, work, cert)]
            # Events keep coming while the Protocol Validator reads the stream.
            stop = threading.Event()

            def keep_logging():
                while not stop.wait(0.5):
                    if isinstance(s, Host):
                        s.add("add AGT0001|tick")
                    else:
                        s.run_examples("agent_example")
            ticker = threading.Thread(target=keep_logging)
            ticker.start()
            try:
                results.append(protocol_validator(tools, s.base, work, cert))
            finally:
                stop.set()
                ticker.join()
            entries = s.get("/redfish/v1/Systems/system/LogServices/EventLog/Entries", auth)
            results.append(rf_logs(tools, s.base, cert, [m["Id"] for m in entries["Members"]]))
    for n, summary in results:
        print(summary)
        faults += n
    print("validators: %d faults" % faults)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
