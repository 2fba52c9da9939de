"""Debian's redfishtool against the Redfish service: raw GETs of the
service root, the log service, its entries and each entry succeed with
the credentials and parse as the resources they should be; without them
an entry is refused.

usage: redfishtool_check.py TEST_HOST CATALOG"""

import json
import subprocess
import os
import sys
import tempfile

from host import ENTRIES, EVENTS, Host, owner_only_file

LOG = ENTRIES.rsplit("/", 1)[0]


def redfishtool(port, path, user=None, password=None):
    cmd = ["redfishtool", "-r", "127.0.0.1:%d" % port, "-S", "Never", "-T", "10"]
    if user is not None:
        cmd += ["-u", user, "-p", password]
    cmd += ["raw", "GET", path]
    return subprocess.run(cmd, capture_output=True, text=True, timeout=30)


def main():
    program, catalog = sys.argv[1:3]
    user, password = "operator", "pw-" + os.urandom(6).hex()
    failures = 0
    with tempfile.TemporaryDirectory() as d, \
            Host(program, "--catalog", catalog, "--credentials",
                 owner_only_file(d, "%s:%s\n" % (user, password))) as h:
        for e in EVENTS:
            h.add(e)
        expected_types = {
            "/redfish/v1": "#ServiceRoot.",
            LOG: "#LogService.",
            ENTRIES: "#LogEntryCollection.",
        }
        for i in range(1, len(EVENTS) + 1):
            expected_types["%s/%d" % (ENTRIES, i)] = "#LogEntry."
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
        collection = json.loads(redfishtool(h.port, ENTRIES, user, password).stdout)
        if collection.get("Members@odata.count") != len(EVENTS):
            print("FAIL: Members@odata.count %r" % collection.get("Members@odata.count"))
            failures += 1
        refused = redfishtool(h.port, ENTRIES + "/1")
        ok = refused.returncode != 0 and "401" in refused.stderr
        print("%s without credentials: exit %d, %s" % ("ok  " if ok else "FAIL",
                                                       refused.returncode,
                                                       refused.stderr.strip().splitlines()[0]))
        failures += not ok
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
