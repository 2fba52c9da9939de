#!/usr/bin/env python3
"""Exact guest instruction and barrier counts of a target (ppc32be) program
under qemu-user, per operation, split by the object the code runs in.

  qemu_count.py [options] -- PROGRAM ARG...

An argument holding {runs} is replaced by the number of operations the
program is to make (it must make exactly that many, plus whatever fixed
work it does around them).  The program runs twice, with --runs A and B
operations (default 200 and 1200), under

    qemu-ppc-static -d in_asm,exec,nochain

`in_asm` logs every translated block's guest instructions once, `exec`
logs every execution of a block, and `nochain` makes every execution pass
the logging (no block jumps straight into the next).  The instructions of
a run are the sum, over the executed blocks, of each block's instructions;
the difference of the two runs divided by B - A is the cost of one
operation, with start-up, set-up and exit cancelled out.  Each block is
attributed to the object mapped at its address, from the guest's own
/proc/self/maps (written by a small preloaded library, qemu_maps_dump.c,
built for the target on first use), and its barrier instructions (sync,
lwsync, isync, eieio, lwarx, stwcx.) are counted the same way.

Options:
  --runs A B        the two operation counts (default 200 1200)
  --sysroot DIR     the target's root for qemu -L (default /usr/powerpc-linux-gnu)
  --qemu PATH       the emulator (default qemu-ppc-static)
  --cc PATH         the target's C compiler for the preload (default powerpc-linux-gnu-gcc)
  --env K=V         set in the guest's environment (repeatable)
  --singlestep      also count with -singlestep (one instruction per block, one
                    exec line per instruction) and print both: checks the method
  --json OUT        write the result as JSON (else a table is printed)

The result, per operation: "instructions" in all, "objects" (instructions
per object file name), "classes" (library = libqxipcl, support =
libqxsupt, libc, other), "barriers" (per mnemonic, and per class).  As a
module: count(argv, ...) returns the same dictionary.
"""
import bisect
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
BARRIERS = ("sync", "lwsync", "hwsync", "isync", "eieio", "lwarx", "stwcx.")
OBJECT_CLASSES = (("libqxipcl.so", "library"), ("libqxsupt.so", "support"),
                  ("libc.so", "libc"))

_INSN = re.compile(r"^0x([0-9a-f]+):\s+[0-9a-f]{8}\s+(\S+)")
_TRACE = re.compile(r"^Trace \d+: \S+ \[[0-9a-f]+/([0-9a-f]+)/")


def object_class(path):
    for key, cls in OBJECT_CLASSES:
        if key in os.path.basename(path):
            return cls
    return "other"


class Maps:
    """The guest's mappings: the object at an address."""

    def __init__(self, text):
        self.starts, self.ends, self.paths = [], [], []
        rows = []
        for line in text.splitlines():
            parts = line.split(None, 5)
            if len(parts) < 6 or not parts[5].startswith("/"):
                continue
            lo, hi = (int(x, 16) for x in parts[0].split("-"))
            rows.append((lo, hi, parts[5].strip()))
        for lo, hi, path in sorted(rows):
            self.starts.append(lo)
            self.ends.append(hi)
            self.paths.append(path)

    def object_at(self, addr):
        i = bisect.bisect_right(self.starts, addr) - 1
        if i >= 0 and addr < self.ends[i]:
            return os.path.basename(self.paths[i])
        return "?"


def build_preload(cc, out_dir):
    """The maps-dumping library for the target, built into out_dir."""
    so = os.path.join(out_dir, "libqxmapsdump.so")
    subprocess.run([cc, "-O2", "-shared", "-fPIC", "-o", so,
                    os.path.join(HERE, "qemu_maps_dump.c")], check=True)
    return so


def parse_log(log_path, maps):
    """Instructions and barriers of one run, per object: a block's
    instructions are taken from its latest translation before it runs."""
    blocks = {}   # pc -> (object, count, {barrier: n})
    insns = {}    # object -> instructions executed
    barriers = {}  # (object, mnemonic) -> executed
    cur_pc = None
    cur_count = 0
    cur_bar = {}

    def close_block():
        if cur_pc is not None:
            blocks[cur_pc] = (maps.object_at(cur_pc), cur_count, dict(cur_bar))

    with open(log_path, errors="replace") as f:
        for line in f:
            c = line[:1]
            if c == "T":
                m = _TRACE.match(line)
                if not m:
                    continue
                if cur_pc is not None:
                    close_block()
                    cur_pc = None
                b = blocks.get(int(m.group(1), 16))
                if b is None:
                    continue
                obj, n, bars = b
                insns[obj] = insns.get(obj, 0) + n
                for k, v in bars.items():
                    barriers[(obj, k)] = barriers.get((obj, k), 0) + v
            elif c == "0":
                m = _INSN.match(line)
                if not m:
                    continue
                addr = int(m.group(1), 16)
                if cur_pc is None:
                    cur_pc, cur_count, cur_bar = addr, 0, {}
                cur_count += 1
                mn = m.group(2)
                if mn in BARRIERS:
                    cur_bar[mn] = cur_bar.get(mn, 0) + 1
            elif c == "I" and line.startswith("IN:"):
                if cur_pc is not None:
                    close_block()
                cur_pc = None
    return insns, barriers


def parse_singlestep(log_path, maps):
    """With one instruction per block: one exec line per instruction."""
    insns = {}
    with open(log_path, errors="replace") as f:
        for line in f:
            if line.startswith("Trace"):
                m = _TRACE.match(line)
                if m:
                    obj = maps.object_at(int(m.group(1), 16))
                    insns[obj] = insns.get(obj, 0) + 1
    return insns


def run_once(argv, runs, opts, tmp, preload, singlestep=False):
    log = os.path.join(tmp, "qemu-%d%s.log" % (runs, "-ss" if singlestep else ""))
    maps_file = os.path.join(tmp, "maps-%d" % runs)
    cmd = [opts.get("qemu", "qemu-ppc-static"), "-L", opts.get("sysroot", "/usr/powerpc-linux-gnu"),
           "-E", "LD_PRELOAD=" + preload, "-E", "QXCOUNT_MAPS=" + maps_file]
    for kv in opts.get("env", []):
        cmd += ["-E", kv]
    cmd += ["-d", "in_asm,exec,nochain", "-D", log]
    if singlestep:
        cmd.append("-singlestep")
    cmd += [a.replace("{runs}", str(runs)) for a in argv]
    proc = subprocess.run(cmd, capture_output=True, text=True)
    if proc.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (" ".join(argv), proc.returncode, proc.stderr))
    with open(maps_file) as f:
        maps = Maps(f.read())
    if singlestep:
        result = (parse_singlestep(log, maps), {})
    else:
        result = parse_log(log, maps)
    os.unlink(log)
    return result, proc.stdout


def per_operation(a, b, runs_a, runs_b):
    (ia, ba), (ib, bb) = a, b
    span = float(runs_b - runs_a)
    objects = {}
    for obj in set(ia) | set(ib):
        v = (ib.get(obj, 0) - ia.get(obj, 0)) / span
        if v:
            objects[obj] = v
    classes = {"library": 0.0, "support": 0.0, "libc": 0.0, "other": 0.0}
    for obj, v in objects.items():
        classes[object_class(obj)] += v
    bar = {}
    bar_classes = {}
    for key in set(ba) | set(bb):
        v = (bb.get(key, 0) - ba.get(key, 0)) / span
        if v:
            obj, mn = key
            bar[mn] = bar.get(mn, 0.0) + v
            cls = object_class(obj)
            bar_classes.setdefault(cls, {})
            bar_classes[cls][mn] = bar_classes[cls].get(mn, 0.0) + v
    return {"instructions": sum(objects.values()), "objects": objects, "classes": classes,
            "barriers": bar, "barrier_classes": bar_classes}


def count(argv, runs=(200, 1200), preload=None, **opts):
    """Counts per operation of the program argv (see the module's text).
    The result also holds "stdout": the program's output of each run."""
    with tempfile.TemporaryDirectory(prefix="qxcount.") as tmp:
        if preload is None:
            preload = build_preload(opts.get("cc", "powerpc-linux-gnu-gcc"), tmp)
        ra, out_a = run_once(argv, runs[0], opts, tmp, preload)
        rb, out_b = run_once(argv, runs[1], opts, tmp, preload)
        res = per_operation(ra, rb, runs[0], runs[1])
        res["runs"] = list(runs)
        res["stdout"] = [out_a, out_b]
        if opts.get("singlestep"):
            sa, _ = run_once(argv, runs[0], opts, tmp, preload, True)
            sb, _ = run_once(argv, runs[1], opts, tmp, preload, True)
            res["singlestep"] = per_operation(sa, sb, runs[0], runs[1])["instructions"]
            res["singlestep_totals"] = [sum(sa[0].values()), sum(sb[0].values())]
            res["block_totals"] = [sum(ra[0].values()), sum(rb[0].values())]
    return res


def main():
    args = sys.argv[1:]
    if "--" not in args:
        sys.stderr.write(__doc__)
        raise SystemExit(2)
    split = args.index("--")
    argv, rest = args[split + 1:], args[:split]
    opts = {"env": []}
    runs = (200, 1200)
    out = None
    while rest:
        a = rest.pop(0)
        if a == "--runs":
            runs = (int(rest.pop(0)), int(rest.pop(0)))
        elif a in ("--sysroot", "--qemu", "--cc"):
            opts[a[2:]] = rest.pop(0)
        elif a == "--env":
            opts["env"].append(rest.pop(0))
        elif a == "--singlestep":
            opts["singlestep"] = True
        elif a == "--json":
            out = rest.pop(0)
        else:
            sys.stderr.write(__doc__)
            raise SystemExit(2)
    if not argv or shutil.which(opts.get("qemu", "qemu-ppc-static")) is None:
        raise SystemExit("qemu_count.py: no program given, or no qemu-ppc-static")
    res = count(argv, runs, **opts)
    if out:
        with open(out, "w") as f:
            json.dump(res, f, indent=1)
        return
    print("per operation (runs %d and %d):" % runs)
    print("  instructions  %.1f" % res["instructions"])
    for cls, v in res["classes"].items():
        print("    %-10s  %.1f" % (cls, v))
    for obj, v in sorted(res["objects"].items(), key=lambda kv: -kv[1]):
        print("      %-24s %.1f" % (obj, v))
    print("  barriers      %s" % (", ".join("%s %.2f" % kv for kv in sorted(res["barriers"].items()))
                                  or "none"))
    for cls, bars in sorted(res["barrier_classes"].items()):
        print("    %-10s  %s" % (cls, ", ".join("%s %.2f" % kv for kv in sorted(bars.items()))))
    if "singlestep" in res:
        print("  -singlestep   %.1f per operation; run totals blocks %s, single steps %s" % (
            res["singlestep"], res["block_totals"], res["singlestep_totals"]))


if __name__ == "__main__":
    main()
