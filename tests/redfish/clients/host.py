"""The services the checks with outside clients run against, as context
managers, each on a free loopback port and stopped on exit:

  Host    qxredfish_test_host: the service over an event log in memory,
          with events logged by command (log_events: EVENTS);
  Daemon  qxipcl-dmd, the development data manager, with a database in a
          fresh folder; events are logged by the two examples running as
          processes of their own against it (log_events).

Both offer base, port, get(path) (with auth_headers when a check sets
them), log_events() (returns how many of the
entries logged the catalog knows, or None when not known beforehand) and
log_live() (logs more while a client watches; returns their Ids).  The
checks take either "TEST_HOST" or "--dmd QXIPCL_DMD EXAMPLES_DIR
[--target-examples PPC32BE_EXAMPLES_DIR]" as their first arguments
(open_service); with the target's examples, those run as well, under
qemu-ppc-static, so that the log holds entries of both byte orders."""

import json
import os
import re
import ssl
import signal
import subprocess
import sys
import tempfile
import urllib.request


def owner_only_file(directory, text, name="credentials"):
    """A file readable by its owner only (credentials, a key); returns its path."""
    path = os.path.join(directory, name)
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    os.write(fd, text.encode())
    os.close(fd)
    return path


def tls_files(directory):
    """A self-signed certificate for 127.0.0.1 and its owner-only key, made
    by openssl; returns (certificate, key)."""
    cert, key = os.path.join(directory, "cert.pem"), os.path.join(directory, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1", "-days", "2",
                    "-keyout", key, "-out", cert], check=True, capture_output=True)
    os.chmod(key, 0o600)
    return cert, key


def _context(service):
    """The TLS context that trusts the service's own certificate (None for HTTP)."""
    cafile = getattr(service, "cafile", None)
    return ssl.create_default_context(cafile=cafile) if cafile else None


class Host:
    def __init__(self, program, *options):
        self.program = program
        self.options = list(options)
        self.proc = None
        self.port = None

    def __enter__(self):
        self.proc = subprocess.Popen([self.program] + self.options, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline().strip()
        if not line.startswith("port "):
            self.proc.kill()
            raise RuntimeError("test host did not start: " + line)
        self.port = int(line.split()[1])
        tls = "--certificate" in self.options
        self.base = "%s://127.0.0.1:%d" % ("https" if tls else "http", self.port)
        return self

    def add(self, command):
        """Sends one command ("add ID|TEXT|ARG..."); returns the entry's seq."""
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        answer = self.proc.stdout.readline().strip()
        if not answer.startswith("ok "):
            raise RuntimeError("%s: %s" % (command, answer))
        return int(answer.split()[1])

    def get(self, path, headers=None):
        # auth_headers, when a check sets it, go with every request.
        sent = dict(getattr(self, "auth_headers", {}), **(headers or {}))
        req = urllib.request.Request(self.base + path, headers=sent)
        with urllib.request.urlopen(req, timeout=10, context=_context(self)) as r:
            return json.load(r)

    def log_events(self):
        for e in EVENTS:
            self.add(e)
        return sum(1 for e in EVENTS if not e.startswith("add ZZZ"))

    def byte_orders(self):
        return {"LittleEndian", "BigEndian"}  # EVENTS has one the other way round

    def log_live(self):
        return [str(self.add("add TMP0042|logged while the page is open|PSU-BAY-2|97|85"))]

    def __exit__(self, *exc):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        return False


ENTRIES = "/redfish/v1/Systems/system/LogServices/EventLog/Entries"

# Events the checks log: every kind of entry the service writes.
EVENTS = [
    "add TMP0042|Temperature out of range|CPU1|-5|90",   # the catalog's sentence, 3 arguments
    "add AGT0001|Agent started: <watch> & log",          # no arguments, escaped text
    "addswapped TMP0042||DIMM A&B|-40|85",               # from a host of the other byte order
    "add FAN0107|Fan speed low",                         # arguments none, catalog sentence
    "add ZZZ0001|Not in any catalog",                    # unknown ID: the record's text
    "add ZZZ0002|<img src=x onerror=alert(1)> stays text",  # markup from a client
]


class Daemon:
    def __init__(self, program, examples, target_examples, *options):
        self.program = program
        self.examples = examples
        self.target_examples = target_examples
        self.options = list(options)

    def __enter__(self):
        self.dir = tempfile.TemporaryDirectory()
        self.socket = os.path.join(self.dir.name, "dmd.sock")
        self.proc = subprocess.Popen(
            [self.program, "--socket", self.socket, "--database",
             os.path.join(self.dir.name, "events.db"), "--http", "127.0.0.1:0"] + self.options,
            stdout=subprocess.PIPE, text=True)
        url = None
        for line in self.proc.stdout:
            m = re.match(r"qxipcl-dmd: Redfish on (https?://[^/]+)/redfish/v1", line)
            if m:
                url = m.group(1)
            if line.startswith("qxipcl-dmd: listening on"):
                break
        if url is None:
            self.proc.kill()
            raise RuntimeError("qxipcl-dmd did not start")
        self.base = url
        self.port = int(url.rsplit(":", 1)[1])
        return self

    get = Host.get

    def run_examples(self, *names):
        runs = [[]]
        if self.target_examples:
            runs.append(["qemu-ppc-static", "-L", "/usr/powerpc-linux-gnu"])
        for prefix in runs:
            folder = self.target_examples if prefix else self.examples
            for name in names:
                subprocess.run(prefix + [os.path.join(folder, name), "--dmd", self.socket],
                               check=True, stdout=subprocess.DEVNULL, timeout=60)

    def log_events(self):
        self.run_examples("populator_example", "agent_example")
        return None

    def byte_orders(self):
        """The byte orders the log must hold entries of."""
        orders = {"LittleEndian" if sys.byteorder == "little" else "BigEndian"}
        if self.target_examples:
            orders.add("BigEndian")
        return orders

    def log_live(self):
        before = self.get(ENTRIES)["Members@odata.count"]
        self.run_examples("agent_example")
        after = self.get(ENTRIES + "?$skip=%d" % before)
        return [m["Id"] for m in after["Members"]]

    def __exit__(self, *exc):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()
        self.dir.cleanup()
        return False


def open_service(argv, catalog, *options):
    """The service named by argv: [TEST_HOST, ...] or ["--dmd", DMD, EXAMPLES, ...];
    returns it (not yet entered) and the arguments after its own."""
    if argv[0] == "--dmd":
        # The daemon names its options after the service they are for.
        names = {"--credentials": "--http-credentials", "--certificate": "--http-certificate",
                 "--key": "--http-key"}
        options = [names.get(o, o) for o in options]
        target, rest = None, argv[3:]
        if rest[:1] == ["--target-examples"]:
            target, rest = rest[1], rest[2:]
        return Daemon(argv[1], argv[2], target, "--catalog", catalog, *options), rest
    return Host(argv[0], "--catalog", catalog, *options), argv[1:]


def all_entries(service):
    """Every entry of the collection, following its nextLinks."""
    out, link = [], ENTRIES
    while link:
        page = service.get(link)
        out += page["Members"]
        link = page.get("Members@odata.nextLink")
    return out
