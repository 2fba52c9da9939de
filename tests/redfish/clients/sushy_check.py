"""Debian's sushy against the Redfish service: connect to the service root
with Basic credentials, load the message registries the service serves,
walk the event log's entries with sushy's own collection code, and render
each entry's MessageId and MessageArgs with sushy's message-registry
parser: the text must equal the entry's Message.

usage: sushy_check.py CATALOG TEST_HOST
       sushy_check.py CATALOG --dmd QXIPCL_DMD EXAMPLES_DIR"""

import os
import sys
import tempfile
import types

import sushy
import sushy.main
from sushy import auth
from sushy.resources import base
from sushy.resources.registry import message_registry

from host import ENTRIES, open_service, owner_only_file

# Debian's package comes without sushy's bundled standard registries;
# its loader of them would fail, and they are not what is checked here.
sushy.main.Sushy._get_standard_message_registry_collection = lambda self: []


class LogEntry(base.ResourceBase):
    identity = base.Field('Id', required=True)
    message_id = base.Field('MessageId')
    message = base.Field('Message')
    message_args = base.Field('MessageArgs')


class LogEntryCollection(base.ResourceCollectionBase):
    @property
    def _resource_type(self):
        return LogEntry


def main():
    catalog = sys.argv[1]
    user, password = "operator", "pw-" + os.urandom(6).hex()
    with tempfile.TemporaryDirectory() as d:
        service, _ = open_service(sys.argv[2:], catalog, "--credentials",
                                  owner_only_file(d, "%s:%s\n" % (user, password)))
        with service as h:
            return check(h, user, password)


def check(h, user, password):
    expected = h.log_events()
    root = sushy.Sushy(h.base, auth=auth.BasicAuth(username=user, password=password))
    print("service root: %s, Redfish %s" % (root.identity, root.redfish_version))
    registries = root.registries
    names = sorted(k for k in registries if k.count(".") == 2)
    print("registries: %s" % ", ".join(names))
    if not names:
        print("FAIL: no registry loaded")
        return 1
    entries = LogEntryCollection(root._conn, ENTRIES, redfish_version=root.redfish_version)
    failures = 0
    checked = 0
    for e in entries.get_members():
        field = types.SimpleNamespace(message_id=e.message_id, message_args=e.message_args,
                                      message=None, severity=None, resolution=None)
        message_registry.parse_message(registries, field)
        known = field.message != "unknown"
        print("entry %s: %s\n  ours:  %s\n  sushy: %s" % (e.identity, e.message_id,
                                                      e.message, field.message))
        if not known:
            # Not in any registry: sushy has no sentence to render; ours
            # is the record's own text.
            if e.message_id.count(".") == 3:
                print("FAIL: a registry-form MessageId sushy cannot find")
                failures += 1
            continue
        checked += 1
        if field.message != e.message:
            print("FAIL: sushy renders another text")
            failures += 1
    if (expected is not None and checked != expected) or checked == 0:
        print("FAIL: %d entries rendered, %s expected" % (checked, expected))
        failures += 1
    print("%d entries rendered by sushy, %d failures" % (checked, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
