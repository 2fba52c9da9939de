"""Every document the service serves, checked with Debian's
python3-jsonschema against DMTF's own JSON schemas (the folder
QX_REDFISH_TOOLS names, schemas/json-schema): each resource reachable from
the service root, every entry at its own path and in the collection, and
every Event the stream sends.  A document is checked against the newest
version of its schema that the folder holds (a reference to a version it
does not hold resolves to that newest one; the newer versions only add
properties).  Beyond what a schema can say: no unfilled placeholder in a
Message, Created with its offset, entries the same at their path, in the
collection and in the stream; and the check has teeth (mutated entries are
refused).  Without QX_REDFISH_TOOLS it is skipped (exit status 77).

usage: schema_check.py CATALOG TEST_HOST
       schema_check.py CATALOG --dmd QXIPCL_DMD EXAMPLES_DIR [--target-examples DIR]"""

import copy
import glob
import json
import os
import re
import sys
import urllib.request

import jsonschema

from host import ENTRIES, Host, all_entries, open_service

SKIP = 77
PREFIX = "http://redfish.dmtf.org/schemas/v1/"


class Schemas:
    def __init__(self, folder):
        self.files = {os.path.basename(p): p for p in glob.glob(os.path.join(folder, "*.json"))}
        self.loaded = {}

    def newest(self, name):
        """The file of the newest version of schema name that the folder holds."""
        versions = [f for f in self.files if re.fullmatch(re.escape(name) + r"\.v\d+_\d+_\d+\.json", f)]
        key = lambda f: tuple(int(x) for x in re.findall(r"\d+", f.split(".", 1)[1]))
        return max(versions, key=key) if versions else name + ".json"

    def document(self, uri):
        base = uri.split("#")[0]
        name = base[len(PREFIX):] if base.startswith(PREFIX) else base
        if name not in self.files:
            m = re.fullmatch(r"(\w+)\.v\d+_\d+_\d+\.json", name)
            name = self.newest(m.group(1)) if m else name
        if name not in self.files:
            raise RuntimeError("no local schema for %s" % uri)
        if name not in self.loaded:
            self.loaded[name] = json.load(open(self.files[name]))
        return self.loaded[name]

    def validator(self, odata_type):
        """The validator of a document of that @odata.type."""
        t = odata_type.lstrip("#").split(".")
        name = t[0]
        file = self.newest(name) if len(t) == 3 else name + ".json"
        schema = {"$ref": PREFIX + file + "#/definitions/" + t[-1]}
        resolver = jsonschema.RefResolver("urn:qx:check", schema, handlers={
            "http": self.document, "https": self.document})
        return jsonschema.Draft7Validator(schema, resolver=resolver)


def main():
    tools = os.environ.get("QX_REDFISH_TOOLS")
    folder = os.path.join(tools or "", "schemas", "json-schema")
    if not tools or not os.path.isdir(folder):
        print("skipped: QX_REDFISH_TOOLS does not name the folder of DMTF's Redfish schemas")
        return SKIP
    catalog = sys.argv[1]
    service, _ = open_service(sys.argv[2:], catalog)
    schemas = Schemas(folder)
    failures = 0

    def check(doc, what):
        nonlocal failures
        v = schemas.validator(doc["@odata.type"])
        errors = sorted(v.iter_errors(doc), key=str)
        for e in errors:
            print("FAIL %s: %s at %s" % (what, e.message[:300], "/".join(map(str, e.path))))
        failures += len(errors)
        return not errors

    def own_rules(entry, what, quiet=False):
        nonlocal failures
        if re.search(r"%\d", entry.get("Message", "")):
            quiet or print("FAIL %s: an unfilled placeholder in %r" % (what, entry["Message"]))
            failures += 1
        if not re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d", entry.get("Created", "")):
            quiet or print("FAIL %s: Created %r has no offset" % (what, entry.get("Created")))
            failures += 1

    with service as h:
        stream = urllib.request.urlopen(h.base + "/redfish/v1/EventService/SSE", timeout=10)
        h.log_events()
        short = None
        if isinstance(h, Host):
            h.add("garbage")
            short = str(h.add("add TMP0042|two arguments only|CPU1|-5"))  # no Message
        entries = all_entries(h)
        count = len(entries)
        streamed = []
        while len(streamed) < count:
            line = stream.readline().decode()
            if line.startswith("data: "):
                streamed.append(json.loads(line[6:]))
        stream.close()

        # Every resource reachable from the root, the registries' documents
        # (a Location's Uri) included.
        todo, seen = ["/redfish/v1"], set()
        while todo:
            path = todo.pop()
            if path in seen or "/EventService/SSE" in path:
                continue
            seen.add(path)
            doc = h.get(path)
            check(doc, path)

            def links(v):
                if isinstance(v, dict):
                    for k, x in v.items():
                        if k in ("@odata.id", "Uri") and isinstance(x, str):
                            todo.append(x.split("#")[0])
                        else:
                            links(x)
                elif isinstance(v, list):
                    for x in v:
                        links(x)
            links({k: v for k, v in doc.items() if k != "@odata.id"})
        print("%d resources checked" % len(seen))

        orders = {e["Oem"]["Qxipcl"]["ByteOrder"] for e in entries}
        print("entries from clients of byte order %s" % ", ".join(sorted(orders)))
        if orders != h.byte_orders():
            print("FAIL: expected entries of %s" % ", ".join(sorted(h.byte_orders())))
            failures += 1
        for listed, sent in zip(entries, streamed):
            entry = h.get("%s/%s" % (ENTRIES, listed["Id"]))
            own_rules(entry, "entry %s" % listed["Id"])
            check(sent, "streamed event %s" % sent.get("Id"))
            if entry != listed:
                print("FAIL: entry %s differs between its path and the collection" % listed["Id"])
                failures += 1
            rec = sent["Events"][0]
            own = entry.get("MessageId", "").count(".") >= 3  # a registry's: the entry's message
            if (rec["LogEntry"]["@odata.id"] != entry["@odata.id"] or
                    (own and (rec["MessageId"], rec.get("Message")) !=
                     (entry["MessageId"], entry.get("Message"))) or
                    (not own and rec["MessageId"] != "ResourceEvent.1.4.ResourceCreated")):
                print("FAIL: the event streamed for entry %s does not tell it" % listed["Id"])
                failures += 1
        print("%d entries and %d streamed events checked" % (count, len(streamed)))
        if short is not None and "Message" in h.get("%s/%s" % (ENTRIES, short)):
            print("FAIL: an entry with too few arguments has a Message")
            failures += 1
        # The checks have teeth: each mutation must be refused.
        sample = h.get(ENTRIES + "/1")
        mutations = {
            "severity outside the enum": ("Severity", "Informational"),
            "a number argument": ("MessageArgs", ["CPU1", -5, 90]),
            "a property of no one": ("Length", 3),
            "MessageSeverity, which LogEntry does not have": ("MessageSeverity", "OK"),
            "an Oem object of an unknown shape": ("Oem", {"Qxipcl": 3}),
        }
        v = schemas.validator(sample["@odata.type"])
        for why, (key, value) in mutations.items():
            bad = copy.deepcopy(sample)
            bad[key] = value
            if v.is_valid(bad):
                print("FAIL: the schema lets through %s" % why)
                failures += 1
        before = failures
        own_rules(dict(sample, Message="Temperature probe %1 reads"), "mutation", True)
        own_rules(dict(sample, Created="2020-09-13T12:26:40"), "mutation", True)
        if failures != before + 2:
            print("FAIL: an unfilled placeholder or a time without offset goes through")
            failures += 1
        else:
            failures = before
    print("jsonschema: %d faults" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
