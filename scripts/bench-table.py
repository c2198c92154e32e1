#!/usr/bin/env python3
"""One table of library against reference from Google Benchmark JSON files.

    scripts/bench-table.py RESULT.json [RESULT.json ...]

Each benchmark is run with repetitions and aggregates; medians are compared. A case
either measures library and reference alternately in one benchmark (the counters
reference_ns and ratio of bench/support/BenchSupport.h: its ratio is the median of
the ratios of the repetitions), or pairs a library case with the reference case of the
same name after its prefix: Library... with Reference..., Layer... with Libmodbus...
(the ratio of the medians). The rules below give each pair its line and its target.
"""

import json
import re
import sys

PREFIXES = [("Library", "Reference"), ("Layer", "Libmodbus")]

FAMILY = {"1": "S7", "0": "Unity"}

PARAM_INPUT = {"10MB": "10 MB file", "3000classes": "3,000 classes"}

# (pattern on the library name, text of the line, target ratio, group), in the order
# of the table. Lines of one group are also summed into one line of that group.
RULES = [
    (r"Library/S7/(recv|send)/(\d+)",
     lambda m: f"PLC::{m[1]} S7 block, {m[2]} B / Cli_DB{'Read' if m[1] == 'recv' else 'Write'}",
     1.03, None),
    (r"Library/Modbus/(recv|send)/(\d+)",
     lambda m: f"PLC::{m[1]} Modbus block, {m[2]} B / libmodbus", 1.00, None),
    (r"Layer(Read|Write)/(\d+)",
     lambda m: f"IeMB{m[1].lower()}Data {m[2]} B / libmodbus", None, None),
    (r"Library/Modbus100/read",
     lambda m: "one 100-register read / raw TCP 12 B + 209 B", 1.5, None),
    (r"Library/ModbusN/read/(\d+)",
     lambda m: f"read of {m[1]} registers / {-(-int(m[1]) // 100)} x 100-register read", 1.05, None),
    (r"Library(Import|Export)/(\d)",
     lambda m: f"{m[1].lower()} 1,000 registers {FAMILY.get(m[2], m[2])} / copy+swap", None,
     lambda m: (f"import + export 1,000 registers {FAMILY.get(m[2], m[2])} / copy+swap", 2.0)),
    (r"Library/Cluster8/recv/(\w+)",
     lambda m: f"Cluster::recv 8 x {m[1]}, 5 ms replies / one PLC::recv", 1.3, None),
    (r"Library/DisabledLog/(\w+)",
     lambda m: f"1,024 disabled log records ({m[1]}) / bare mask tests", 1.1, None),
    # A target ("time", seconds) limits the library's own time, not the ratio.
    (r"Library/ParamFile/(build|check)/(\w+)",
     lambda m: f"{m[1]} {PARAM_INPUT.get(m[2], m[2])} / libxml2 parse", ("time", 1.0), None),
    (r"Library/ParamFile/controllers/(\d+)",
     lambda m: f"{m[1]} controllers of one file / file read for each", ("time", 0.2), None),
]


def load(paths):
    """Median wall-clock times (ns) and counters, by run name."""
    medians, counters, repetitions = {}, {}, set()
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        for b in data.get("benchmarks", []):
            if b.get("aggregate_name") != "median" or b.get("error_occurred"):
                continue
            name = b["run_name"]
            # What the run name tells about how it was run is not part of the case.
            name = re.sub(r"/(repeats:\d+|real_time|manual_time|threads:\d+|min_time:[\d.]+)",
                          "", name)
            medians[name] = b["real_time"] * scale[b.get("time_unit", "ns")]
            counters[name] = {k: b[k] for k in ("allocs/op", "reference_ns", "ratio") if k in b}
            repetitions.add(b.get("repetitions", 0))
    return medians, counters, repetitions


def reference_of(name):
    for lib, ref in PREFIXES:
        if name.startswith(lib):
            return ref + name[len(lib):]
    return None


def duration(ns):
    for unit, size in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= size:
            return f"{ns / size:.4g} {unit}"
    return f"{ns:.4g} ns"


def numeric_key(name):
    return [int(t) if t.isdigit() else t for t in re.split(r"(\d+)", name)]


def rows(medians, counters):
    """(text, library ns, reference ns, ratio, target, allocations) in table order."""
    pairs = {}
    for name in medians:
        own = counters[name]
        if "reference_ns" in own and "ratio" in own:
            pairs[name] = (own["reference_ns"], own["ratio"])
            continue
        ref = reference_of(name)
        if ref is not None and ref in medians:
            pairs[name] = (medians[ref], medians[name] / medians[ref])
    lines, used = [], set()
    for pattern, text, target, group in RULES:
        groups = {}
        for name in sorted(pairs, key=numeric_key):
            m = re.fullmatch(pattern, name)
            if not m:
                continue
            used.add(name)
            lib, (ref, ratio) = medians[name], pairs[name]
            lines.append((text(m), lib, ref, ratio, target, counters[name].get("allocs/op")))
            if group:
                label, group_target = group(m)
                total = groups.setdefault(label, [0.0, 0.0, group_target])
                total[0] += lib
                total[1] += ref
        for label, (lib, ref, group_target) in groups.items():
            lines.append((label, lib, ref, lib / ref, group_target, None))
    for name in sorted(set(pairs) - used, key=numeric_key):
        ref, ratio = pairs[name]
        lines.append((name, medians[name], ref, ratio, None, counters[name].get("allocs/op")))
    return lines


def main(paths):
    medians, counters, repetitions = load(paths)
    lines = rows(medians, counters)
    if not lines:
        print("no benchmark results to compare")
        return 1
    header = ("case", "library", "reference", "ratio", "target", "met", "allocs/op")
    table = []
    missed = []
    for label, lib, ref, ratio, target, allocs in lines:
        if target is None:
            met, target_text = "", ""
        elif isinstance(target, tuple):
            met = "yes" if lib <= target[1] * 1e9 else "NO"
            target_text = f"<= {duration(target[1] * 1e9)}"
        else:
            met = "yes" if ratio <= target else "NO"
            target_text = f"<= {target:.2f}"
        if met == "NO":
            missed.append(label)
        table.append((label, duration(lib), duration(ref), f"{ratio:.3f}", target_text, met,
                      "" if allocs is None else f"{allocs:g}"))
    widths = [max(len(row[i]) for row in table + [header]) for i in range(len(header))]
    align = ["<", ">", ">", ">", ">", "^", ">"]

    def show(row):
        print("  ".join(f"{cell:{a}{w}}" for cell, a, w in zip(row, align, widths)).rstrip())

    show(header)
    print("  ".join("-" * w for w in widths))
    for row in table:
        show(row)
    reps = ", ".join(str(r) for r in sorted(repetitions))
    print(f"\nmedians of {reps} repetitions, wall-clock time; ratio = library / reference")
    print("(cases run alternately in one benchmark: median of the ratios of the repetitions)")
    if missed:
        print("targets missed: " + "; ".join(missed))
    else:
        print("every target met")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
