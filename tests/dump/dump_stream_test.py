#!/usr/bin/python3
"""qxipcl-dump as a user runs it on live and hostile input.

Run by ctest with QX_DUMP (the program), QX_EMULATOR ("|"-separated
command prefix, empty natively) and QX_WORKDIR.  Every wait on the
program's output is bounded; nothing sleeps and hopes.

  - it decodes as it reads: an event from a pipe is printed before the
    writer has finished;
  - --follow prints each event of a growing request log as it lands, an
    entry written in two parts included, and ends cleanly on SIGINT;
  - no byte of the input reaches the terminal raw, in text, JSON or an
    error message, and an ESC byte never prints as the text "\\x1b" does;
  - --hex reads what xxd, xxd -p, xxd -g1, od -An -tx1 and hexdump -C
    write, repeated lines ("*") included;
  - --json writes Redfish LogEntry objects and --collection one
    LogEntryCollection, valid against a schema of the properties written.
"""
import json
import os
import select
import shutil
import signal
import struct
import subprocess
import sys
import time
import unittest

DUMP = os.environ["QX_DUMP"]
EMULATOR = [p for p in os.environ.get("QX_EMULATOR", "").split("|") if p]
WORKDIR = os.environ["QX_WORKDIR"]
WAIT = 20.0  # seconds any one awaited line may take (qemu included)


def command(*args):
    return EMULATOR + [DUMP] + list(args)


def run(*args, stdin=None):
    return subprocess.run(command(*args), input=stdin, capture_output=True, timeout=60)


# Records are written big-endian and read with --big-endian, so that the
# bytes are the same whatever host runs the test.
def sleh(msgid, text=None, args=None, items=(), secs=1600000000):
    body = b""
    for tag, value in items:
        body += struct.pack(">BH", tag, len(value)) + value
    if args is not None:
        value = b"".join(a + b"\0" for a in args) + b"\0"
        body += struct.pack(">BH", 6, len(value)) + value
    if text is not None:
        value = text + b"\0"
        body += struct.pack(">BH", 3, len(value)) + value
    count = len(items) + (args is not None) + (text is not None)
    return struct.pack(">IIHB9s", 0, secs, 20 + len(body), count, msgid) + body


def entry(record, oid=77):
    request = struct.pack(">III", oid, 0x105, 0) + record
    return struct.pack(">I", len(request)) + request


class Reader:
    """Lines of a running program's standard output, awaited with a deadline."""

    def __init__(self, proc):
        self.proc = proc
        self.buf = b""

    def wait_for(self, text):
        deadline = time.monotonic() + WAIT
        while text not in self.buf:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("no %r within %.0f s; output so far: %r" % (text, WAIT, self.buf))
            ready, _, _ = select.select([self.proc.stdout], [], [], left)
            if ready:
                chunk = os.read(self.proc.stdout.fileno(), 65536)
                if not chunk:
                    raise AssertionError("output ended before %r: %r" % (text, self.buf))
                self.buf += chunk
        return self.buf


def finish(proc):
    if proc.stdin is not None:
        if not proc.stdin.closed:
            proc.stdin.close()
        proc.stdin = None
    try:
        out, err = proc.communicate(timeout=WAIT)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        raise AssertionError("the program did not end")
    return out, err


class Streaming(unittest.TestCase):
    def test_an_event_is_printed_before_the_input_ends(self):
        proc = subprocess.Popen(command("--kind", "requests", "--big-endian", "-"),
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        reader = Reader(proc)
        try:
            proc.stdin.write(entry(sleh(b"FAN0001", b"first")))
            proc.stdin.flush()
            reader.wait_for(b"Message:     first\n")
            proc.stdin.write(entry(sleh(b"FAN0002", b"second")))
            proc.stdin.close()
        finally:
            out, err = finish(proc)
        self.assertEqual(proc.returncode, 0, err)
        self.assertIn(b"event 2\n", reader.buf + out)

    def test_follow_prints_each_event_as_it_lands(self):
        path = os.path.join(WORKDIR, "growing.log")
        with open(path, "wb"):
            pass
        # No --kind: the kind is recognised once the first entry is there.
        proc = subprocess.Popen(command("--follow", "--big-endian", path),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        reader = Reader(proc)
        try:
            with open(path, "ab", buffering=0) as log:
                first = entry(sleh(b"FAN0001", b"spins"))
                log.write(first[:9])  # an entry written in two parts
                time.sleep(0.3)       # (not a wait for the program: a gap in the writing)
                log.write(first[9:])
                reader.wait_for(b"Message:     spins\n")
                log.write(entry(sleh(b"FAN0002", b"stops", args=[b"7"])))
                reader.wait_for(b"MessageArgs: \"7\"\n")
                # Interrupted while an entry is half written: no fault.
                log.write(entry(sleh(b"FAN0003", b"half"))[:10])
            proc.send_signal(signal.SIGINT)
        finally:
            out, err = finish(proc)
        self.assertEqual(proc.returncode, 0, err)
        self.assertIn(b"read as a request log", err)
        self.assertNotIn(b"entry 3", err)
        self.assertIn(b"event 2\n", reader.buf + out)
        self.assertNotIn(b"event 3\n", reader.buf + out)


def unsafe_bytes(data):
    """What in data a terminal would act on: bytes that are not UTF-8, and
    the C0 (but the newline), DEL and C1 controls."""
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as e:
        return "not UTF-8 at %d: %r" % (e.start, data[e.start:e.start + 4])
    bad = [c for c in text if (ord(c) < 0x20 and c != "\n") or 0x7F <= ord(c) <= 0x9F]
    return "controls %r" % bad if bad else None


HOSTILE_TEXT = (b"A\x1b[31mB\\x1bC\xc2\x9bD\x7fE&#x1b;F\xe2\x80\xa6G\x9bH&#x9b;")
HOSTILE_ARGS = [b"\x1b]0;title\x07", b"back\\slash", b"\xc2\x9d8;;"]


class TerminalSafety(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.path = os.path.join(WORKDIR, "hostile.bin")
        with open(cls.path, "wb") as f:
            f.write(sleh(b"ESC\x1b[2J", HOSTILE_TEXT, args=HOSTILE_ARGS))

    def test_outputs_hold_no_raw_control(self):
        for why, args in [("text", []), ("JSON", ["--json"]),
                          ("a collection", ["--json", "--collection"])]:
            with self.subTest(why):
                r = run("--big-endian", *args, self.path)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIsNone(unsafe_bytes(r.stdout), r.stdout)
                self.assertIsNone(unsafe_bytes(r.stderr), r.stderr)

    def test_text_tells_an_escape_from_its_spelling(self):
        r = run("--big-endian", self.path)
        self.assertIn(b"MessageId:   ESC\\x1b[2J\n", r.stdout)
        self.assertIn(b"Message:     A\\x1b[31mB\\\\x1bC\\xc2\\x9bD\\x7fE\\x1bF\xe2\x80\xa6G\\x9bH\\xc2\\x9b\n",
                      r.stdout)
        self.assertIn(b'MessageArgs: "\\x1b]0;title\\x07", "back\\\\slash", "\\xc2\\x9d8;;"\n',
                      r.stdout)

    def test_json_escapes_every_control(self):
        r = run("--big-endian", "--json", self.path)
        entry_ = json.loads(r.stdout)
        # The text survives the escaping: only the byte that is not UTF-8 is replaced.
        self.assertEqual(entry_["Oem"]["Qxipcl"]["Text"] if "Text" in entry_["Oem"]["Qxipcl"]
                         else entry_["Message"],
                         "A\x1b[31mB\\x1bC\x9bD\x7fE\x1bF\u2026G\ufffdH\x9b")
        self.assertEqual(entry_["MessageArgs"], ["\x1b]0;title\x07", "back\\slash", "\x9d8;;"])

    def test_errors_echo_no_raw_input(self):
        hexfile = os.path.join(WORKDIR, "hostile.hex")
        with open(hexfile, "wb") as f:
            f.write(b"0x12 0x3\x1b]0;owned\x07\n")
        cases = [
            ("a hex token", ["--hex", hexfile], b'"0x3\\x1b]0;owned\\x07" is not hex'),
            ("a file name", [os.path.join(WORKDIR, "no\x1b[2Jfile")],
             b"no\\x1b[2Jfile: No such file or directory"),
            ("a kind", ["--kind", "\x1b[2J", self.path], b'"\\x1b[2J" is none of'),
            ("a status code", ["--status", "\x9b2J"], b'"\\xc2\\x9b2J" is not a 32-bit status code'),
        ]
        for why, args, want in cases:
            with self.subTest(why):
                r = run(*args)
                self.assertNotEqual(r.returncode, 0)
                self.assertIn(want, r.stderr)
                self.assertIsNone(unsafe_bytes(r.stderr), r.stderr)


class HexForms(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # A record with runs of equal 16-byte lines, which dumpers squeeze.
        record = sleh(b"HEX0001", b"hex & dumps", args=[b"a", b"b"], items=[(9, bytes(70))])
        cls.raw = os.path.join(WORKDIR, "forms.bin")
        with open(cls.raw, "wb") as f:
            f.write(record + record)
        r = run("--big-endian", cls.raw)
        assert r.returncode == 0, r.stderr
        cls.reference = r.stdout

    def dump_of(self, tool):
        return subprocess.run(tool + [self.raw], capture_output=True, check=True, timeout=30).stdout

    def test_each_form_gives_the_bytes(self):
        forms = [
            ("xxd", ["xxd"]),
            ("xxd -p", ["xxd", "-p"]),
            ("xxd -g1", ["xxd", "-g1"]),
            ("xxd -a squeezes repeated lines", ["xxd", "-a"]),
            ("od -An -tx1 -v", ["od", "-An", "-tx1", "-v"]),
            ("hexdump -C squeezes repeated lines", ["hexdump", "-C"]),
            ("hexdump -C -v", ["hexdump", "-C", "-v"]),
        ]
        for why, tool in forms:
            with self.subTest(why):
                text = self.dump_of(tool)
                path = os.path.join(WORKDIR, "forms.hex")
                with open(path, "wb") as f:
                    f.write(text)
                r = run("--big-endian", "--hex", path)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout, self.reference)

    def test_od_without_offsets_cannot_fill_a_squeeze(self):
        text = self.dump_of(["od", "-An", "-tx1"])
        self.assertIn(b"*", text)
        r = run("--big-endian", "--hex", "-", stdin=text)
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"od -v", r.stderr)

    def test_hex_text_without_hex_gets_the_hint(self):
        r = run("--big-endian", "-", stdin=self.dump_of(["xxd"]))
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"looks like hex text: read it with --hex", r.stderr)


CATALOG = {
    "RegistryPrefix": "QxTest",
    "RegistryVersion": "1.2.0",
    "OwningEntity": "qxipcl tests",
    "Messages": {
        "FAN0001": {
            "Description": "A fan stopped.",
            "Message": "Fan %1 stopped.",
            "Severity": "Critical",
            "NumberOfArgs": 1,
            "ParamTypes": ["string"],
            "Resolution": "Replace the fan.",
        }
    },
}

SEVERITY = {"enum": ["OK", "Warning", "Critical"]}
LOG_ENTRY = {
    "type": "object",
    "required": ["@odata.id", "@odata.type", "Id", "Name", "EntryType", "Created",
                 "MessageId", "MessageArgs"],
    "additionalProperties": False,
    "properties": {
        "@odata.id": {"type": "string", "pattern": "^/redfish/v1/.+/[^/]+$"},
        "@odata.type": {"type": "string", "pattern": r"^#LogEntry\.v1_[0-9]+_[0-9]+\.LogEntry$"},
        "Id": {"type": "string", "minLength": 1},
        "Name": {"type": "string"},
        "EntryType": {"enum": ["Event", "SEL", "Oem"]},
        "Created": {"type": "string",
                    "pattern": r"^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\+00:00$"},
        "MessageId": {"type": "string",
                      "pattern": r"^([A-Za-z0-9]+\.[0-9]+\.[0-9]+\.)?[A-Za-z][A-Za-z0-9]*$"},
        "Message": {"type": "string", "not": {"pattern": "%[0-9]"}},
        "MessageArgs": {"type": "array", "items": {"type": "string"}},
        "Severity": SEVERITY,
        "MessageSeverity": SEVERITY,
        "Resolution": {"type": "string"},
        "Oem": {"type": "object", "required": ["Qxipcl"]},
    },
}
COLLECTION = {
    "type": "object",
    "required": ["@odata.id", "@odata.type", "Name", "Members", "Members@odata.count"],
    "additionalProperties": False,
    "properties": {
        "@odata.id": {"type": "string"},
        "@odata.type": {"const": "#LogEntryCollection.LogEntryCollection"},
        "Name": {"type": "string"},
        "Description": {"type": "string"},
        "Members": {"type": "array", "items": LOG_ENTRY},
        "Members@odata.count": {"type": "integer", "minimum": 0},
    },
}


class LogEntryJson(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        import jsonschema  # Debian's python3-jsonschema
        cls.jsonschema = jsonschema
        cls.catalog = os.path.join(WORKDIR, "catalog.json")
        with open(cls.catalog, "w") as f:
            json.dump(CATALOG, f)
        cls.log = os.path.join(WORKDIR, "entries.log")
        with open(cls.log, "wb") as f:
            f.write(entry(sleh(b"FAN0001", b"Fan %1 stopped", args=[b"FAN3"])))
            f.write(entry(sleh(b"PSU0002", b"left %1 unfilled")))   # no argument for %1
            f.write(entry(sleh(b"OTH0003")))                        # no text at all

    def validate(self, doc, schema):
        self.jsonschema.Draft7Validator(schema).validate(doc)

    def test_each_line_is_a_log_entry(self):
        r = run("--big-endian", "--json", "--catalog", self.catalog, self.log)
        self.assertEqual(r.returncode, 0, r.stderr)
        entries = [json.loads(line) for line in r.stdout.splitlines()]
        self.assertEqual(len(entries), 3)
        for e in entries:
            self.validate(e, LOG_ENTRY)
        first = entries[0]
        self.assertEqual(first["MessageId"], "QxTest.1.2.FAN0001")
        self.assertEqual(first["Message"], "Fan FAN3 stopped.")
        self.assertEqual(first["Severity"], "Critical")
        self.assertEqual(first["@odata.id"],
                         "/redfish/v1/Systems/system/LogServices/EventLog/Entries/1")
        self.assertNotIn("Message", entries[1])
        print("one LogEntry:", json.dumps(first, indent=1))

    def test_collection_with_its_base(self):
        base = "/redfish/v1/Managers/bmc/LogServices/Journal/Entries"
        r = run("--big-endian", "--json", "--collection", "--base", base, self.log)
        self.assertEqual(r.returncode, 0, r.stderr)
        doc = json.loads(r.stdout)
        self.validate(doc, COLLECTION)
        self.assertEqual(doc["Members@odata.count"], 3)
        self.assertEqual(len(doc["Members"]), 3)
        self.assertEqual(doc["@odata.id"], base)
        self.assertEqual(doc["Members"][2]["@odata.id"], base + "/3")

    def test_empty_collection(self):
        empty = os.path.join(WORKDIR, "empty.log")
        with open(empty, "wb"):
            pass
        r = run("--kind", "requests", "--json", "--collection", empty)
        self.assertEqual(r.returncode, 0, r.stderr)
        doc = json.loads(r.stdout)
        self.validate(doc, COLLECTION)
        self.assertEqual(doc["Members"], [])

    def test_text_and_json_write_time_alike(self):
        text = run("--big-endian", self.log).stdout
        js = [json.loads(line) for line in run("--big-endian", "--json", self.log).stdout.splitlines()]
        self.assertIn(("Created:     %s\n" % js[0]["Created"]).encode(), text)


if __name__ == "__main__":
    os.makedirs(WORKDIR, exist_ok=True)
    unittest.main(verbosity=2)
