"""Debian's sushy against the Redfish service: connect to the service root
with Basic credentials, load the message registries the service serves,
walk the event log's entries with sushy's own collection code, and render
each entry's MessageId and MessageArgs with sushy's message-registry
parser: the text must equal the entry's Message.

usage: sushy_check.py TEST_HOST CATALOG"""

import os
import sys
import tempfile
import types

import sushy
import sushy.main
from sushy import auth
from sushy.resources import base
from sushy.resources.registry import message_registry

from host import ENTRIES, EVENTS, Host, owner_only_file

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
    program, catalog = sys.argv[1:3]
    user, password = "operator", "pw-" + os.urandom(6).hex()
    with tempfile.TemporaryDirectory() as d, \
            Host(program, "--catalog", catalog, "--credentials",
                 owner_only_file(d, "%s:%s\n" % (user, password))) as h:
        for e in EVENTS:
            h.add(e)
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
        expected = sum(1 for e in EVENTS if not e.startswith("add ZZZ"))
        if checked != expected:
            print("FAIL: %d entries rendered, %d expected" % (checked, expected))
            failures += 1
        print("%d entries rendered by sushy, %d failures" % (checked, failures))
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
