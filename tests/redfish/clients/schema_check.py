"""The LogEntry documents the service writes, checked with Debian's
python3-jsonschema against the properties the kit emits
(logentry.schema.json): the collection, every entry at its own path and
every entry the event stream sends.  A document with a fault, and a schema
that would let one through (a mutated entry must be refused), fail.

usage: schema_check.py TEST_HOST CATALOG SCHEMA"""

import copy
import json
import sys
import urllib.request

import jsonschema

from host import ENTRIES, EVENTS, Host


def main():
    program, catalog, schema_file = sys.argv[1:4]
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

    with Host(program, "--catalog", catalog) as h:
        stream = urllib.request.urlopen(h.base + "/redfish/v1/EventService/SSE", timeout=10)
        for e in EVENTS:
            h.add(e)
        h.add("add TMP0042|two arguments only|CPU1|-5")  # Message left out, not unfilled
        count = len(EVENTS) + 1
        streamed = []
        while len(streamed) < count:
            line = stream.readline().decode()
            if line.startswith("data: "):
                streamed.append(json.loads(line[6:]))
        stream.close()
        collection = h.get(ENTRIES)
        check(collection_v, collection, "collection")
        for i in range(1, count + 1):
            entry = h.get("%s/%d" % (ENTRIES, i))
            check(entry_v, entry, "entry %d" % i)
            check(entry_v, streamed[i - 1], "streamed entry %d" % i)
        print("%d entries, the collection and %d streamed entries checked"
              % (count, len(streamed)))
        if "Message" in h.get("%s/%d" % (ENTRIES, count)):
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
