#!/usr/bin/env python3
"""Runs benchmark programs briefly with JSON output and fails on what would
hide a figure: a program that aborts or exits with an error, standard output
that is not one JSON document, a benchmark that reports an error, a run on
the simulated chip without its bus counts, or a counter above 10^9 per
operation (a wrapped difference of the chip's counters).

usage: bench_smoke.py [--min-time T] [--skip REGEX] [--jobs N] [--first] PROGRAM[=FILTER] ...

Each PROGRAM runs in a process of its own, with --benchmark_filter=FILTER
when one is given; benchmarks whose names match REGEX (Python syntax) are
left out; with --first only the first of each family runs (its first
arguments, the smallest size where sizes grow). Up to N programs run at
once.
"""
import concurrent.futures
import json
import os
import re
import subprocess
import sys
import tempfile

BUS_COUNTS = ("reg_rd/op", "reg_wr/op", "mem_rd/op", "mem_wr/op", "cmds/op")
LIMIT = 1e9
FIRST = False
# Counters that are rates (per second), not per-operation figures.
RATES = ("bytes_per_second", "items_per_second")
# Keys of a run's record that are not counters.
FIELDS = {
    "name", "family_index", "per_family_instance_index", "run_name", "run_type", "repetitions",
    "repetition_index", "threads", "iterations", "real_time", "cpu_time", "time_unit", "error_occurred",
    "error_message", "aggregate_name", "aggregate_unit", "big_o", "rms", "complexity_n", "label", "skipped",
    "skip_message",
}


def names(program, flt, skip):
    """The benchmarks the filter selects, less the skipped ones."""
    args = [program, "--benchmark_list_tests=true"]
    if flt:
        args.append("--benchmark_filter=" + flt)
    run = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False)
    listed = [n for n in run.stdout.decode(errors="replace").split() if not (skip and re.search(skip, n))]
    if FIRST:
        seen = set()
        listed = [n for n in listed if not (n.split("/", 1)[0] in seen or seen.add(n.split("/", 1)[0]))]
    return listed


def check(program, flt, min_time, skip):
    name = program + (" (" + flt + ")" if flt else "")
    selected = names(program, flt, skip)
    if not selected:
        return [], 0
    # the selection as one exact alternation (the library's own filter)
    exact = "^(" + "|".join(re.sub(r"([][(){}.*+?^$|\\])", r"\\\1", n) for n in selected) + ")$"
    # The figures go to a file of their own: what the driver or the chip
    # prints on standard output (a trace's blank line) cannot spoil them.
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "figures.json")
        args = [program, "--benchmark_out=" + out, "--benchmark_out_format=json",
                "--benchmark_min_time=" + min_time, "--benchmark_filter=" + exact]
        run = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
        faults = []
        if run.returncode != 0:
            tail = run.stderr.decode(errors="replace").strip().splitlines()[-5:]
            faults.append("%s: exit status %d: %s" % (name, run.returncode, " | ".join(tail)))
        try:
            with open(out, encoding="utf-8", errors="replace") as f:
                doc = json.load(f)
        except (OSError, ValueError) as e:
            faults.append("%s: the figures are not one JSON document (%s)" % (name, e))
            return faults, 0
    runs = doc.get("benchmarks", [])
    if not runs:
        faults.append("%s: no benchmark ran" % name)
    for b in runs:
        bname = b.get("name", "?")
        if b.get("error_occurred"):
            faults.append("%s: %s: error: %s" % (name, bname, b.get("error_message", "")))
            continue
        if b.get("run_type") == "aggregate":
            continue
        counters = {k: v for k, v in b.items() if k not in FIELDS and isinstance(v, (int, float))}
        # Bus counts per operation (reg_rd/op ... cmds/op), or per the
        # benchmark's own unit (reg_rd/frame ...) beside its own figures. A
        # benchmark that several threads run is not metered.
        units = {k.split("/", 1)[1] for k in counters if k.startswith("reg_rd/")}
        if "op" in units:
            missing = [k for k in BUS_COUNTS if k not in counters]
            if missing:
                faults.append("%s: %s: bus counts missing: %s" % (name, bname, ", ".join(missing)))
        elif units:
            if not any("reg_wr/" + u in counters for u in units):
                faults.append("%s: %s: register writes missing" % (name, bname))
        elif b.get("threads", 1) == 1:
            faults.append("%s: %s: no bus counts" % (name, bname))
        for k, v in counters.items():
            if k in RATES:
                continue
            if abs(v) > LIMIT:
                faults.append("%s: %s: counter %s = %g, above 10^9" % (name, bname, k, v))
    return faults, len(runs)


def main(argv):
    min_time = "0.001"
    skip = None
    jobs = 1
    items = []
    i = 0
    while i < len(argv):
        if argv[i] == "--first":
            global FIRST
            FIRST = True
            i += 1
            continue
        if argv[i] in ("--min-time", "--skip", "--jobs"):
            if argv[i] == "--min-time":
                min_time = argv[i + 1]
            elif argv[i] == "--skip":
                skip = argv[i + 1]
            else:
                jobs = int(argv[i + 1])
            i += 2
            continue
        items.append(argv[i])
        i += 1
    faults = []
    total = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
        runs = [pool.submit(check, *item.partition("=")[::2], min_time, skip) for item in items]
        for r in runs:
            f, n = r.result()
            faults += f
            total += n
    for f in faults:
        print(f)
    print("%d benchmark runs, %d faults" % (total, len(faults)))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
