"""The Redfish test host (qxredfish_test_host) as a context manager: the
service over an event log in memory, on a free loopback port, stopped on
exit.  Shared by the checks with outside clients."""

import json
import os
import subprocess
import urllib.request


def owner_only_file(directory, text):
    """A credentials file readable by its owner only; returns its path."""
    path = os.path.join(directory, "credentials")
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    os.write(fd, text.encode())
    os.close(fd)
    return path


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
        self.base = "http://127.0.0.1:%d" % self.port
        return self

    def add(self, command):
        """Sends one command ("add ID|TEXT|ARG..."); returns the entry's seq."""
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        answer = self.proc.stdout.readline().strip()
        if not answer.startswith("ok "):
            raise RuntimeError("%s: %s" % (command, answer))
        return int(answer.split()[1])

    def get(self, path):
        with urllib.request.urlopen(self.base + path, timeout=10) as r:
            return json.load(r)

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
