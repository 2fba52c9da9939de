"""The LogEntry documents the service writes, checked with Debian's
python3-jsonschema against the properties the kit emits
(logentry.schema.json): the collection, every entry at its own path and
every entry the event stream sends.  A document with a fault, and a schema
that would let one through (a mutated entry must be refused), fail.

usage: schema_check.py CATALOG SCHEMA TEST_HOST
       schema_check.py CATALOG SCHEMA --dmd QXIPCL_DMD EXAMPLES_DIR"""

import copy
import json
import sys
import urllib.request

import jsonschema

from host import ENTRIES, Host, all_entries, open_service


def main():
    catalog, schema_file = sys.argv[1:3]
    service, _ = open_service(sys.argv[3:], catalog)
    schema = json.load(open(schema_file))
    jsonschema.Draft202012Validator.check_schema(schema)
    collection_v = jsonschema.Draft202012Validator(schema)
    entry_schema = dict(schema["$defs"]["logEntry"], **{"$defs": schema["$defs"]})
    entry_v = jsonschema.Draft202012Validator(entry_schema)
    failures = 0

    def check(v, doc, what):
        nonlocal failures
        errors = sorted(v.iter_errors(doc), key=str)
        for e in errors:
            print("FAIL %s: %s at %s" % (what, e.message, "/".join(map(str, e.path))))
        failures += len(errors)

    with service as h:
        stream = urllib.request.urlopen(h.base + "/redfish/v1/EventService/SSE", timeout=10)
        h.log_events()
        short = None
        if isinstance(h, Host):
            short = str(h.add("add TMP0042|two arguments only|CPU1|-5"))  # no Message
        entries = all_entries(h)
        count = len(entries)
        streamed = []
        while len(streamed) < count:
            line = stream.readline().decode()
            if line.startswith("data: "):
                streamed.append(json.loads(line[6:]))
        stream.close()
        check(collection_v, h.get(ENTRIES), "collection")
        orders = {e["Oem"]["Qxipcl"]["ByteOrder"] for e in entries}
        print("entries from clients of byte order %s" % ", ".join(sorted(orders)))
        if orders != h.byte_orders():
            print("FAIL: expected entries of %s" % ", ".join(sorted(h.byte_orders())))
            failures += 1
        for listed, sent in zip(entries, streamed):
            entry = h.get("%s/%s" % (ENTRIES, listed["Id"]))
            check(entry_v, entry, "entry %s" % listed["Id"])
            check(entry_v, sent, "streamed entry %s" % sent.get("Id"))
            if entry != listed or entry != sent:
                print("FAIL: entry %s differs between its path, the collection and the stream"
                      % listed["Id"])
                failures += 1
        print("%d entries, the collection and %d streamed entries checked"
              % (count, len(streamed)))
        if short is not None and "Message" in h.get("%s/%s" % (ENTRIES, short)):
            print("FAIL: an entry with too few arguments has a Message")
            failures += 1
        # The schema has teeth: each mutation must be refused.
        sample = h.get(ENTRIES + "/1")
        mutations = {
            "unfilled placeholder": ("Message", "Temperature probe %1 reads"),
            "severity outside the enum": ("Severity", "Informational"),
            "a number argument": ("MessageArgs", ["CPU1", -5, 90]),
            "time without offset": ("Created", "2020-09-13T12:26:40"),
            "a property of no one": ("Length", 3),
        }
        for why, (key, value) in mutations.items():
            bad = copy.deepcopy(sample)
            bad[key] = value
            if entry_v.is_valid(bad):
                print("FAIL: the schema lets through %s" % why)
                failures += 1
    print("jsonschema: %d faults" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
