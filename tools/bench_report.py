#!/usr/bin/env python3
"""Benchmark counting and reporting for libqxipcl.

  bench_report.py count  BUILD_DIR OUT.json [--runs N] [--filter REGEX]
      Runs every countable case of qxipcl_bench_count under callgrind and
      writes, per case, the instructions per call split into the library,
      the support library, libc and the rest, the calls of malloc and of
      pthread_mutex_lock per call, and the escaper's inclusive share.

  bench_report.py count-ppc BUILD_DIR OUT.json [--runs A B] [--filter REGEX] [--jobs N]
      The same counts for the target: every countable case of the
      ppc32be-bench build's qxipcl_bench_count under qemu-ppc-static
      (tools/qemu_count.py: exact guest instructions, two run counts
      differenced), split the same way, with the barrier instructions
      (sync, lwsync, isync, lwarx/stwcx.) and malloc calls per call.

  bench_report.py report TIMES.json[,MORE.json] COUNTS.json OUT.md [PPC_COUNTS.json]
      Writes the Markdown report: each case beside its floor (median
      times, ratio), the instruction split and allocations, the thread
      table and the machine.

  bench_report.py counts COUNTS.json PPC_COUNTS.json OUT.md
      The instruction table of both targets side by side and the target's
      figures against their goals, from the count files alone.

  bench_report.py compare BEFORE_DIR AFTER_DIR OUT.md
      Median times and instruction counts of two runs side by side (the
      JSON files the report command leaves in its build directory).
"""
import json
import os
import platform
import re
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qemu_count  # noqa: E402

OBJECT_CLASSES = (("libqxipcl.so", "library"), ("libqxsupt.so", "support"),
                  ("libc.so", "libc"))


def object_class(name):
    for key, cls in OBJECT_CLASSES:
        if key in name:
            return cls
    return "other"


def parse_callgrind(path):
    """Self instructions per object class, call counts per target function
    name (and per calling object class), inclusive cost per function."""
    names = {"ob": {}, "fn": {}}
    self_by_class = {}
    calls = {}
    calls_from = {}
    inclusive = {}
    ob = fn = None
    cfn = None
    pending_call = False

    def name_of(kind, value):
        m = re.match(r"\((\d+)\)(?: (.*))?$", value)
        if not m:
            return value
        if m.group(2) is not None:
            names[kind][m.group(1)] = m.group(2)
        return names[kind].get(m.group(1), "?")

    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                continue
            head = line[0]
            if head.isdigit() or head in "+-*":
                parts = line.split()
                cost = int(parts[1]) if len(parts) > 1 else 0
                if pending_call:
                    inclusive[fn] = inclusive.get(fn, 0) + cost
                    pending_call = False
                else:
                    cls = object_class(ob or "")
                    self_by_class[cls] = self_by_class.get(cls, 0) + cost
                    inclusive[fn] = inclusive.get(fn, 0) + cost
                continue
            key, _, value = line.partition("=")
            if key == "ob":
                ob = name_of("ob", value)
            elif key == "fn":
                fn = name_of("fn", value)
            elif key == "cob":
                name_of("ob", value)
            elif key == "cfn":
                cfn = name_of("fn", value)
            elif key == "calls":
                n = int(value.split()[0])
                calls[cfn] = calls.get(cfn, 0) + n
                k = (object_class(ob or ""), cfn)
                calls_from[k] = calls_from.get(k, 0) + n
                pending_call = True
    return self_by_class, calls, calls_from, inclusive


def count(build_dir, out_path, runs, pattern):
    driver = os.path.join(build_dir, "benchmarks", "qxipcl_bench_count")
    listing = subprocess.run([driver, "--list"], check=True, capture_output=True, text=True)
    results = {}
    for line in listing.stdout.splitlines():
        name, floor = line.split("\t")
        if pattern and not re.search(pattern, name):
            continue
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "callgrind.out")
            proc = subprocess.run(
                ["valgrind", "--tool=callgrind", "--collect-atstart=no",
                 "--callgrind-out-file=" + out, driver, name, str(runs)],
                capture_output=True, text=True)
            if proc.returncode != 0:
                sys.stderr.write(proc.stderr)
                raise SystemExit("callgrind run of %s failed" % name)
            m = re.search(r"mallocs (\d+) runs (\d+) warmup (\d+)", proc.stdout)
            if not m:
                raise SystemExit("no counts from the run of %s" % name)
            mallocs = int(m.group(1))
            calls_per = runs + int(m.group(3))
            self_by_class, calls, calls_from, inclusive = parse_callgrind(out)

        def per(v):
            return v / runs

        # Calls are counted by callgrind during the warm-up too.
        def calls_named(sub, frm=None):
            if frm is None:
                n = sum(v for k, v in calls.items() if k and re.fullmatch("_*" + sub + "(@.*)?", k))
            else:
                n = sum(v for (c, k), v in calls_from.items()
                        if k and re.fullmatch("_*" + sub + "(@.*)?", k) and c == frm)
            return n / calls_per

        total = sum(self_by_class.values())
        results[name] = {
            "floor": None if floor == "-" else floor,
            "ir": per(total),
            "library": per(self_by_class.get("library", 0)),
            "support": per(self_by_class.get("support", 0)),
            "libc": per(self_by_class.get("libc", 0)),
            "other": per(self_by_class.get("other", 0)),
            "escaper": per(inclusive.get("SMXGEscapeXMLUTF8Str", 0)),
            "mallocs": per(mallocs),
            "support_mallocs": calls_named("malloc", "support"),
            "mutex_locks": calls_named("pthread_mutex_lock"),
        }
        sys.stderr.write("counted %-40s %8.1f instructions\n" % (name, per(total)))
    with open(out_path, "w") as f:
        json.dump({"runs": runs, "cases": results}, f, indent=1)


def count_ppc(build_dir, out_path, runs, pattern, jobs):
    """Per-call counts of every countable case on the target, under qemu."""
    driver = os.path.join(build_dir, "benchmarks", "qxipcl_bench_count")
    listing = subprocess.run(["qemu-ppc-static", "-L", "/usr/powerpc-linux-gnu", "-E",
                              "LD_LIBRARY_PATH=" + os.path.abspath(build_dir), driver, "--list"],
                             check=True, capture_output=True, text=True)
    cases = []
    for line in listing.stdout.splitlines():
        name, floor = line.split("\t")
        if not pattern or re.search(pattern, name):
            cases.append((name, None if floor == "-" else floor))
    with tempfile.TemporaryDirectory(prefix="qxcount.") as tmp:
        preload = qemu_count.build_preload("powerpc-linux-gnu-gcc", tmp)

        def one(case):
            name, floor = case
            res = qemu_count.count([driver, name, "{runs}"], runs, preload=preload,
                                   env=["LD_LIBRARY_PATH=" + os.path.abspath(build_dir)])
            mallocs = [int(re.search(r"mallocs (\d+)", o).group(1)) for o in res["stdout"]]
            bars = res["barriers"]
            sys.stderr.write("counted %-40s %8.1f ppc32be instructions\n" % (
                name, res["instructions"]))
            return name, {
                "floor": floor,
                "ir": res["instructions"],
                "library": res["classes"]["library"],
                "support": res["classes"]["support"],
                "libc": res["classes"]["libc"],
                "other": res["classes"]["other"],
                "mallocs": (mallocs[1] - mallocs[0]) / float(runs[1] - runs[0]),
                "sync": bars.get("sync", 0.0) + bars.get("hwsync", 0.0),
                "lwsync": bars.get("lwsync", 0.0),
                "isync": bars.get("isync", 0.0),
                "larx_stcx": bars.get("lwarx", 0.0) + bars.get("stwcx.", 0.0),
                "barriers": bars,
                "barrier_classes": res["barrier_classes"],
            }
        with ThreadPoolExecutor(max_workers=jobs) as pool:
            results = dict(pool.map(one, cases))
    with open(out_path, "w") as f:
        json.dump({"runs": list(runs), "cases": results}, f, indent=1)


def machine():
    cpu = "?"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    cxx = subprocess.run(["c++", "--version"], capture_output=True, text=True).stdout
    return {
        "cpu": cpu,
        "cores": os.cpu_count(),
        "system": "%s %s %s" % (platform.system(), platform.release(), platform.machine()),
        "compiler": cxx.splitlines()[0] if cxx else "?",
    }


def load_cases(path):
    if path and os.path.exists(path):
        with open(path) as f:
            return json.load(f)["cases"]
    return {}


def fmt(v, d=1):
    return "-" if v is None else ("%.*f" % (d, v))


def side_by_side(x86, ppc, names=None):
    """Per case, x86_64 (callgrind) and ppc32be (qemu) counts per call:
    library, support library and C library instructions, all of them, the
    floor's and the ratio; on ppc32be the barriers; allocations."""
    lines = ["| case | x86 lib | x86 supt | x86 libc | x86 all | x86 floor | x86 ratio | "
             "ppc lib | ppc supt | ppc libc | ppc all | ppc floor | ppc ratio | "
             "sync | lwsync | isync | lwarx+stwcx. | mallocs |",
             "|---|" + "---|" * 18]
    order = list(names or []) + [n for n in list(x86) + list(ppc) if n not in (names or [])]
    seen = set()
    for name in order:
        if name in seen or (name not in x86 and name not in ppc):
            continue
        seen.add(name)
        row = [name]
        for counts in (x86, ppc):
            c = counts.get(name, {})
            fl = counts.get(c.get("floor") or "", {})
            ratio = c["ir"] / fl["ir"] if c and fl.get("ir") else None
            row += [fmt(c.get("library"), 0), fmt(c.get("support"), 0), fmt(c.get("libc"), 0),
                    fmt(c.get("ir"), 0), fmt(fl.get("ir"), 0), fmt(ratio, 2)]
        c = ppc.get(name, {})
        row += [fmt(c.get("sync"), 1), fmt(c.get("lwsync"), 1), fmt(c.get("isync"), 1),
                fmt(c.get("larx_stcx"), 1),
                fmt(x86.get(name, {}).get("mallocs", c.get("mallocs")), 1)]
        lines.append("| " + " | ".join(row) + " |")
    return lines


def ppc_targets(ppc):
    """The target's figures against their goals."""
    def get(n, k="ir"):
        return ppc.get(n, {}).get(k)

    def ratio(n):
        c = ppc.get(n)
        f = ppc.get((c or {}).get("floor") or "")
        return c["ir"] / f["ir"] if c and f and f.get("ir") else None
    rows = []
    for road in ("QXIPCLSubmitEvent", "RVLOGCMNSubmitEvent"):
        for t, goal in (("NoText", 1.6), ("Text64", 1.25)):
            r = ratio("%s/%s" % (road, t))
            if r is not None:
                rows.append(("%s/%s instructions over its floor" % (road, t), "%.2f" % r,
                             "at most %.2f" % goal, "met" if r <= goal else "missed"))
    for road, goal in (("QXIPCLSubmitEvent", 2), ("RVLOGCMNSubmitEvent", 0)):
        v = get(road + "/NoText", "sync")
        if v is not None:
            rows.append(("sync per %s" % road, "%.1f" % v, "at most %d" % goal,
                         "met" if v <= goal + 1e-9 else "missed"))
    for road in ("RVLOGSUPTCreateEvent", "QXIPCLSubmitEvent", "RVLOGCMNSubmitEvent"):
        a, b = ppc.get(road + "/Text64"), ppc.get(road + "/Text255")
        if a and b:
            ext = (b["libc"] + b["support"] - a["libc"] - a["support"]) / 191.0
            own = (b["library"] - a["library"]) / 191.0
            rows.append(("%s C library + support instructions per plain text character" % road,
                         "%.2f" % ext, "at most 8", "met" if ext <= 8 else "missed"))
            rows.append(("%s library instructions per plain text character" % road,
                         "%.2f" % own, "at most 2.4", "met" if own <= 2.4 else "missed"))
    for kind in ("Plain", "Words"):
        a, b = ppc.get("SMXGEscapeXMLUTF8Str/%s64" % kind), ppc.get("SMXGEscapeXMLUTF8Str/%s255" % kind)
        if a and b:
            rows.append(("stand-in escaper (support) instructions per %s character" % (
                "plain" if kind == "Plain" else "word-and-space"),
                "%.2f" % ((b["support"] - a["support"]) / 191.0), "-", "-"))
    for n in ("RVLOGSUPTValidateMessageID/7", "RVLOGSUPTValidateMessageID/8"):
        v = get(n, "library")
        if v is not None:
            rows.append(("%s library instructions" % n, "%.0f" % v,
                         "at most 60" if n.endswith("/8") else "-",
                         ("met" if v <= 60 else "missed") if n.endswith("/8") else "-"))
    lines = ["| figure (ppc32be, exact) | measured | target | |", "|---|---|---|---|"]
    lines += ["| %s | %s | %s | %s |" % r for r in rows]
    return lines


def report(times_path, counts_path, out_path, ppc_path=None):
    times = None
    for path in times_path.split(","):
        with open(path) as f:
            part = json.load(f)
        if times is None:
            times = part
        else:
            times["benchmarks"] += part["benchmarks"]
    counts = {}
    if counts_path and os.path.exists(counts_path):
        with open(counts_path) as f:
            counts = json.load(f)["cases"]
    medians = {}
    order = []
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
    for b in times["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        name = b.get("run_name", b["name"])
        medians[name] = b["real_time"] * scale[b.get("time_unit", "ns")]
        order.append(name)
    m = machine()
    ctx = times["context"]
    lines = ["# libqxipcl benchmark report", ""]
    lines += ["Machine: %s, %s cores (%d logical CPUs seen by the benchmark, %s MHz), %s; %s." % (
        m["cpu"], m["cores"], ctx.get("num_cpus", 0), ctx.get("mhz_per_cpu", "?"), m["system"],
        m["compiler"]), ""]
    lines += ["Times are Google Benchmark medians of the repetitions (ns per call, wall clock); "
              "instructions are exact callgrind counts per call (self instructions, split by the "
              "object they run in); allocations are malloc calls per call (all objects, and of "
              "those the support library's blocks). The data manager of the benchmarks accepts "
              "every request and allocates nothing: its ObjList is one list it keeps.", ""]
    lines += ["| case | ns | floor | floor ns | ratio | instr | library | support | libc | "
              "other | floor instr | mallocs (support) | mutex locks |",
              "|---|---|---|---|---|---|---|---|---|---|---|---|---|"]
    names = order
    seen = set()
    for name in names:
        if name in seen or "/threads:" in name:
            continue
        seen.add(name)
        t = medians.get(name)
        c = counts.get(name, {})
        floor = c.get("floor")
        ft = medians.get(floor) if floor else None
        fc = counts.get(floor, {}) if floor else {}

        def fmt(v, d=1):
            return "-" if v is None else ("%.*f" % (d, v))
        lines.append("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            name, fmt(t), floor or "-", fmt(ft), fmt(t / ft if t and ft else None, 2),
            fmt(c.get("ir"), 0), fmt(c.get("library"), 0), fmt(c.get("support"), 0),
            fmt(c.get("libc"), 0), fmt(c.get("other"), 0), fmt(fc.get("ir"), 0),
            "%s (%s)" % (fmt(c.get("mallocs"), 1), fmt(c.get("support_mallocs"), 1)) if c else "-",
            fmt(c.get("mutex_locks"), 1) if c else "-"))
    lines.append("")

    # Derived figures against the targets.
    def ir(n, k="ir"):
        return counts.get(n, {}).get(k)

    def ratio(a, b):
        return medians[a] / medians[b] if a in medians and b in medians else None
    derived = []
    w = ir("PopDPDMDDataObjRefreshSingle")
    d = ir("Floor/DirectSlotCall")
    if w is not None and d is not None:
        derived.append(("wrapper instructions above the direct slot call", "%.0f" % (w - d),
                        "at most 8"))
    for road in ("RVLOGSUPTCreateEvent", "QXIPCLSubmitEvent", "RVLOGCMNSubmitEvent"):
        floor = {"RVLOGSUPTCreateEvent": "Floor/CreateEvent",
                 "QXIPCLSubmitEvent": "Floor/SubmitEvent",
                 "RVLOGCMNSubmitEvent": "Floor/CmnSubmitEvent"}[road]
        rs = [ratio("%s/%s" % (road, t), "%s/%s" % (floor, t))
              for t in ("NoText", "Text64", "Text255")]
        if None not in rs:
            derived.append(("%s time over floor, no text / 64 / 255" % road,
                            " / ".join("%.2f" % r for r in rs), "at most 1.25"))
        irs = [(ir("%s/%s" % (road, t)), ir("%s/%s" % (floor, t)))
               for t in ("NoText", "Text64", "Text255")]
        if all(a is not None and b for a, b in irs):
            derived.append(("%s instructions over floor, no text / 64 / 255" % road,
                            " / ".join("%.2f" % (a / b) for a, b in irs), "(exact counts)"))
        lib0 = ir(road + "/NoText", "library")
        l64 = ir(road + "/Text64", "library")
        l255 = ir(road + "/Text255", "library")
        if None not in (lib0, l64, l255):
            derived.append(("%s library instructions without text" % road, "%.0f" % lib0,
                            "at most 150"))
            derived.append(("%s library instructions per text character" % road,
                            "%.2f" % ((l255 - l64) / 191.0), "at most 3"))
    e64 = ir("SMXGEscapeXMLUTF8Str/Plain64", "escaper")
    e255 = ir("SMXGEscapeXMLUTF8Str/Plain255", "escaper")
    if e64 is not None and e255 is not None:
        derived.append(("stand-in escaper instructions per plain character (with the C "
                        "library calls it makes)", "%.2f" % ((e255 - e64) / 191.0), "at most 4"))
    for road in ("RVLOGSUPTCreateEvent", "QXIPCLSubmitEvent", "RVLOGCMNSubmitEvent"):
        esc = ir(road + "/Text255", "escaper")
        tot = ir(road + "/Text255")
        if esc is not None and tot:
            derived.append(("escaper share of %s/Text255 (instructions)" % road,
                            "%.0f %%" % (100.0 * esc / tot), "below 30 %"))
    for n in ("2", "5"):
        r = ratio("QXIPCLSubmitEventPrintfStyle/" + n, "Floor/Printf/" + n)
        if r is not None:
            derived.append(("printf-style, %s conversions, time over floor" % n, "%.2f" % r,
                            "at most 1.25"))
        a, b = ir("QXIPCLSubmitEventPrintfStyle/" + n), ir("Floor/Printf/" + n)
        if a is not None and b:
            derived.append(("printf-style, %s conversions, instructions over floor" % n,
                            "%.2f" % (a / b), "(exact counts)"))
    for t, target in (("NoText", 5), ("Text64", 5), ("Text255", 3)):
        r = ratio("Alternative/SnprintfSendto/" + t, "QXIPCLSubmitEvent/" + t)
        if r is not None:
            derived.append(("snprintf + sendto time over QXIPCLSubmitEvent, %s" % t, "%.1f" % r,
                            "at least %d" % target))
    locks = ir("QXIPCLSubmitEvent/NoText", "mutex_locks")
    if locks is not None:
        derived.append(("mutex locks per QXIPCLSubmitEvent", "%.0f" % locks, "2"))
    f1 = ir("SMBIOSFindString/16")
    f255 = ir("SMBIOSFindString/255")
    if f1 is not None and f255 is not None:
        derived.append(("SMBIOSFindString instructions per string passed (16 to 255)",
                        "%.1f" % ((f255 - f1) / 239.0), "linear"))
    ppc = load_cases(ppc_path)
    if ppc:
        lines += ["## Instructions per call, x86_64 and ppc32be", "",
                  "x86_64: callgrind, self instructions per object; ppc32be: qemu-ppc-static, "
                  "exact guest instructions per object (tools/qemu_count.py), with the barrier "
                  "instructions executed per call. lib = libqxipcl, supt = libqxsupt, libc = the C "
                  "library; all = every instruction of the call, the benchmark's own included; "
                  "ratio = all / the floor's all; mallocs = malloc calls per call.", ""]
        lines += side_by_side(counts, ppc, order)
        lines += ["", "## ppc32be against the targets", ""]
        lines += ppc_targets(ppc)
        lines.append("")
    lines += ["## Against the targets", "", "| figure | measured | target |", "|---|---|---|"]
    lines += ["| %s | %s | %s |" % row for row in derived]
    lines.append("")

    lines += thread_section(times["benchmarks"], scale)
    with open(out_path, "w") as f:
        f.write("\n".join(lines))


def thread_section(benchmarks, scale):
    """The thread table: events per second of every thread case, the
    median of all its repetitions (both rounds of tools/bench-threads.sh),
    the churn cases' counters the same way, and the figures against their
    targets.  Takes a run's median aggregate where its repetitions were
    not kept."""
    samples, aggregates, order = {}, {}, []
    for b in benchmarks:
        m = re.match(r"^(.*)/threads:(\d+)(.*)$", b.get("run_name", b["name"]))
        if m is None:
            continue
        key = (m.group(1) + m.group(3), int(m.group(2)))
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                aggregates.setdefault(key, []).append(b)
            continue
        if key not in samples:
            order.append(key)
        samples.setdefault(key, []).append(b)
    for key in aggregates:
        if key not in samples:
            order.append(key)
            samples[key] = aggregates[key]

    def median(values):
        v = sorted(values)
        n = len(v)
        return None if n == 0 else (v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2.0)

    def rate(b, n):
        r = b.get("items_per_second")
        return r if r is not None else n * 1e9 / (b["real_time"] * scale[b.get("time_unit", "ns")])

    lines = ["## Threads", ""]
    cases = []
    for c, _ in order:
        if c not in cases:
            cases.append(c)
    events = [(c, n) for c in cases if "Churn" not in c
              for n in sorted(n for cc, n in samples if cc == c)]
    churn = [k for k in order if "Churn" in k[0]]
    if not events and not churn:
        return lines + ["No thread cases in this run.", ""]
    rates = {}
    if events:
        lines += ["Events per second of all threads together (wall clock), the median of all "
                  "repetitions of both rounds; one-thread figures come from a process of their "
                  "own. The ratio is to the same case at one thread.", "",
                  "| case | threads | events/s | repetitions | ratio to 1 thread |",
                  "|---|---|---|---|---|"]
        for case, n in events:
            r = median(rate(b, n) for b in samples[(case, n)])
            rates[(case, n)] = r
            base = rates.get((case, 1))
            lines.append("| %s | %d | %.3g | %d | %s |" % (
                case, n, r, len(samples[(case, n)]), "-" if not base else "%.2f" % (r / base)))
        lines.append("")
    if churn:
        lines += ["Attach/detach churn of four threads beside one thread looking up the current "
                  "entry (medians of all repetitions): base:1 keeps a registration present, "
                  "base:0 lets the registry be created and torn down.", "",
                  "| case | churn pairs/s | lookups/s | lookup p99.9 us | longest lookup us | "
                  "repetitions |", "|---|---|---|---|---|---|"]
        for key in churn:
            runs = samples[key]

            def counter(name):
                return median(b[name] for b in runs if name in b)
            lines.append("| %s | %.3g | %.3g | %.0f | %.0f | %d |" % (
                key[0], counter("churn_per_s"), counter("lookups_per_s"),
                counter("stall_p999_us"), counter("stall_max_us"), len(runs)))
        lines.append("")
    extra = []
    for case in sorted({c for c, _ in rates}):
        if "RegistrySubmit" in case and (case, 8) in rates:
            floor = case.replace("RegistrySubmit", "RegistryFloorSharedMutex")
            if (floor, 8) in rates:
                extra.append(("QXIPCLSubmitEvent at 8 threads over the two-shared-mutex floor",
                              "%.2f" % (rates[(case, 8)] / rates[(floor, 8)]), "at least 0.88"))
        if "BindingSubmit" in case and (case, 8) in rates and (case, 1) in rates:
            extra.append(("RVLOGCMNSubmitEvent, 8 threads over 1 thread",
                          "%.2f" % (rates[(case, 8)] / rates[(case, 1)]), "at least 5"))
    if extra:
        lines += ["| figure | measured | target |", "|---|---|---|"]
        lines += ["| %s | %s | %s |" % row for row in extra]
        lines.append("")
    return lines


def counts_only(x86_path, ppc_path, out_path):
    """The side-by-side instruction table and the target's figures from
    count files alone (no timing run)."""
    x86, ppc = load_cases(x86_path), load_cases(ppc_path)
    lines = ["# libqxipcl instruction counts", ""] + side_by_side(x86, ppc)
    if ppc:
        lines += ["", ""] + ppc_targets(ppc)
    with open(out_path, "w") as f:
        f.write("\n".join(lines) + "\n")


def compare(before_dir, after_dir, out_path):
    """Before and after, case by case: median times and instruction counts
    of two runs of the report (their build directories), both targets."""
    def load(d):
        t = {}
        threads = sorted(n for n in os.listdir(d) if re.match(r"bench-threads.*\.json$", n))
        for name in ["bench-times.json"] + threads:
            path = os.path.join(d, name)
            if not os.path.exists(path):
                continue
            with open(path) as f:
                for b in json.load(f)["benchmarks"]:
                    if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
                        continue
                    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
                    t[b.get("run_name", b["name"])] = b["real_time"] * scale
        return (t, load_cases(os.path.join(d, "bench-counts.json")),
                load_cases(os.path.join(d, "bench-counts-ppc.json")))
    bt, bc, bp = load(before_dir)
    at, ac, ap = load(after_dir)
    lines = ["| case | ns before | ns after | x86 instr before | x86 instr after | x86 change | "
             "x86 lib before | x86 lib after | ppc instr before | ppc instr after | "
             "ppc lib before | ppc lib after | ppc sync before | ppc sync after |",
             "|---|" + "---|" * 13]

    def change(b, a):
        return "%+.1f %%" % (100.0 * (a - b) / b) if a is not None and b else "-"
    names = []
    for d in (at, ac, ap, bt, bc, bp):
        names += [n for n in d if n not in names]
    for name in names:
        b, a, pb, pa = bc.get(name, {}), ac.get(name, {}), bp.get(name, {}), ap.get(name, {})
        lines.append("| %s |" % name + " %s |" * 13 % (
            fmt(bt.get(name)), fmt(at.get(name)), fmt(b.get("ir"), 0), fmt(a.get("ir"), 0),
            change(b.get("ir"), a.get("ir")), fmt(b.get("library"), 0), fmt(a.get("library"), 0),
            fmt(pb.get("ir"), 0), fmt(pa.get("ir"), 0), fmt(pb.get("library"), 0),
            fmt(pa.get("library"), 0), fmt(pb.get("sync"), 1), fmt(pa.get("sync"), 1)))
    with open(out_path, "w") as f:
        f.write("\n".join(lines) + "\n")


def main():
    args = sys.argv[1:]
    if len(args) >= 3 and args[0] == "count":
        runs, pattern = 2000, None
        rest = args[3:]
        while rest:
            if rest[0] == "--runs":
                runs = int(rest[1])
            elif rest[0] == "--filter":
                pattern = rest[1]
            rest = rest[2:]
        count(args[1], args[2], runs, pattern)
    elif len(args) >= 3 and args[0] == "count-ppc":
        runs, pattern, jobs = (200, 1200), None, 4
        rest = args[3:]
        while rest:
            if rest[0] == "--runs":
                runs = (int(rest[1]), int(rest[2]))
                rest = rest[3:]
                continue
            if rest[0] == "--filter":
                pattern = rest[1]
            elif rest[0] == "--jobs":
                jobs = int(rest[1])
            rest = rest[2:]
        count_ppc(args[1], args[2], runs, pattern, jobs)
    elif len(args) in (4, 5) and args[0] == "report":
        report(args[1], args[2], args[3], args[4] if len(args) == 5 else None)
    elif len(args) == 4 and args[0] == "counts":
        counts_only(args[1], args[2], args[3])
    elif len(args) == 4 and args[0] == "compare":
        compare(args[1], args[2], args[3])
    else:
        sys.stderr.write(__doc__)
        raise SystemExit(2)


if __name__ == "__main__":
    main()
