"""Debian's redfishtool against the Redfish service: raw GETs of the
service root, the log service, its entries and each entry succeed with
the credentials and parse as the resources they should be; without them
an entry is refused.

usage: redfishtool_check.py CATALOG TEST_HOST
       redfishtool_check.py CATALOG --dmd QXIPCL_DMD EXAMPLES_DIR"""

import json
import subprocess
import os
import sys
import tempfile

from host import ENTRIES, all_entries, open_service, owner_only_file

LOG = ENTRIES.rsplit("/", 1)[0]


def redfishtool(port, path, user=None, password=None):
    cmd = ["redfishtool", "-r", "127.0.0.1:%d" % port, "-S", "Never", "-T", "10"]
    if user is not None:
        cmd += ["-u", user, "-p", password]
    cmd += ["raw", "GET", path]
    return subprocess.run(cmd, capture_output=True, text=True, timeout=30)


def main():
    catalog = sys.argv[1]
    user, password = "operator", "pw-" + os.urandom(6).hex()
    failures = 0
    with tempfile.TemporaryDirectory() as d:
        service, _ = open_service(sys.argv[2:], catalog, "--credentials",
                                  owner_only_file(d, "%s:%s\n" % (user, password)))
        with service as h:
            failures = check(h, user, password)
    return 1 if failures else 0


def check(h, user, password):
    failures = 0
    h.log_events()
    expected_types = {
        "/redfish/v1": "#ServiceRoot.",
        LOG: "#LogService.",
        ENTRIES: "#LogEntryCollection.",
    }
    # Each entry at its own path (the collection needs credentials too).
    refused = redfishtool(h.port, ENTRIES)
    if refused.returncode == 0:
        print("FAIL: the collection answered without credentials")
        failures += 1
    listing = json.loads(redfishtool(h.port, ENTRIES, user, password).stdout)
    ids = [m["Id"] for m in listing["Members"]]
    for i in ids:
        expected_types["%s/%s" % (ENTRIES, i)] = "#LogEntry."
    for path, odata_type in expected_types.items():
        r = redfishtool(h.port, path, user, password)
        try:
            doc = json.loads(r.stdout)
        except ValueError:
            doc = None
        ok = r.returncode == 0 and isinstance(doc, dict) and \
            doc.get("@odata.type", "").startswith(odata_type) and doc.get("@odata.id") == path
        print("%s %s: exit %d, %s" % ("ok  " if ok else "FAIL", path, r.returncode,
                                      doc.get("@odata.type") if doc else r.stderr.strip()))
        failures += not ok
    if not ids or listing.get("Members@odata.count") != len(ids):
        print("FAIL: Members@odata.count %r for %d members"
              % (listing.get("Members@odata.count"), len(ids)))
        failures += 1
    refused = redfishtool(h.port, ENTRIES + "/1")
    ok = refused.returncode != 0 and "401" in refused.stderr
    print("%s without credentials: exit %d, %s" % ("ok  " if ok else "FAIL",
                                                   refused.returncode,
                                                   refused.stderr.strip().splitlines()[0]))
    failures += not ok
    return failures


if __name__ == "__main__":
    sys.exit(main())
