#!/usr/bin/env python3
"""One table of library against reference and floor from Google Benchmark JSON files.

    scripts/bench-table.py RESULT.json [RESULT.json ...]

Each benchmark is run with repetitions and aggregates; medians are compared (a case
run once, such as the controllers opened at once, gives its one run). A case either
measures library and reference alternately in one benchmark (the counters reference_ns
and ratio of bench/support/BenchSupport.h: its ratio is the median of the ratios of the
repetitions), or pairs a library case with the reference cases of the same name after
its prefix: Library... with Reference... and with Floor..., Layer... with Libmodbus...
(the ratio of the medians). A run made in a placement (its context "placement": 1 CPU,
2 CPUs) gives its lines with the placement appended. The rules below give each pair its
line and its target: a ratio, and for some lines a time the library must not exceed.
"""

import json
import re
import sys

PREFIXES = [("Library", "Reference"), ("Library", "Floor"), ("Layer", "Libmodbus")]

FAMILY = {"1": "S7", "0": "Unity"}
MS = 1e6

PARAM_INPUT = {"10MB": "10 MB file", "3000classes": "3,000 classes"}


def codec(m):
    return f"{m[1].lower()} 1,000 registers {FAMILY.get(m[2], m[2])}"


def group_text(m):
    delay = ", 5 ms replies" if m[2] else ", immediate peers"
    return f"Cluster::recv {m[1]} {int(m[3]):,} x 64 B{delay} / one PLC::recv"


def group_target(m):
    if m[2]:
        return 1.3
    # A group of 256 within 3 ms, whatever one transfer costs.
    return (None, 3 * MS) if m[3] == "256" else None


# (pattern on the library name, with "~Floor" appended for the floor pairs; text of the
# line; target: a ratio, or (ratio or None, most library ns), or a function of the match
# giving one; group), in the order of the table. Lines of one group are also summed into
# one line of that group.
RULES = [
    (r"Library/S7/(recv|send)/(\d+)",
     lambda m: f"PLC::{m[1]} S7 block, {m[2]} B / Cli_DB{'Read' if m[1] == 'recv' else 'Write'}",
     1.03, None),
    (r"Library/S7Floor/recv/64",
     lambda m: "PLC::recv S7 64 B, immediate peer / raw TCP 31 B + 89 B", 1.2, None),
    (r"Library/S7Server/recv/(\d+)",
     lambda m: f"PLC::recv S7 {int(m[1]):,} B, Snap7 server / Cli_DBRead PDU 960",
     lambda m: (0.05, 1 * MS) if m[1] == "16384" else 0.05, None),
    (r"Library/S7Jobs/recv/(\d+)",
     lambda m: f"PLC::recv S7 {int(m[1]):,} B, 8 parallel jobs / 1 job", None, None),
    (r"Library/Modbus/(recv|send)/(\d+)",
     lambda m: f"PLC::{m[1]} Modbus block, {m[2]} B / libmodbus", 1.00, None),
    (r"Layer(Read|Write)/(\d+)",
     lambda m: f"IeMB{m[1].lower()}Data {m[2]} B / libmodbus", None, None),
    (r"Library/Modbus100/read",
     lambda m: "one 100-register read / raw TCP 12 B + 209 B", 1.5, None),
    (r"Library/ModbusN/read/(\d+)",
     lambda m: f"read of {m[1]} registers / {-(-int(m[1]) // 100)} x 100-register read", 1.05, None),
    (r"Library(Import|Export)/(\d)",
     lambda m: f"{codec(m)} / copy+swap per register", None,
     lambda m: (f"import + export 1,000 registers {FAMILY.get(m[2], m[2])} / copy+swap per "
                "register", 2.0)),
    (r"Library(Import|Export)/(\d)~Floor",
     lambda m: f"{codec(m)} / copy+swap of precomputed runs", None,
     lambda m: (f"import + export 1,000 registers {FAMILY.get(m[2], m[2])} / precomputed runs",
                1.5)),
    (r"Library/Cluster8/recv/(\w+)",
     lambda m: f"Cluster::recv 8 x {m[1]}, 5 ms replies / one PLC::recv", 1.3, None),
    (r"Library/Group(S7|Modbus)(Delay)?/recv/(\d+)", group_text, group_target, None),
    (r"Library/Group(S7|Modbus)/recv/(\d+)~Floor",
     lambda m: f"Cluster::recv {m[1]} {int(m[2]):,} x 64 B / raw links in one epoll loop", None,
     None),
    (r"Library/Group/recv/(\d+)",
     lambda m: f"Cluster::recv Modbus {int(m[1]):,} x 64 B, libmodbus peers / one PLC::recv", None,
     None),
    (r"Library/Group/recv/(\d+)~Floor",
     lambda m: f"Cluster::recv Modbus {int(m[1]):,} x 64 B, libmodbus peers / raw links in one "
     "epoll loop", None, None),
    (r"Library/Group(Dead|Silent)/recv/(\d+)",
     lambda m: f"Cluster::recv Modbus {m[2]} + 10 % {'refusing' if m[1] == 'Dead' else 'silent'}"
     " on their schedule / all live", 1.2, None),
    (r"Library/Python/recv/(\d+)",
     lambda m: f"Python PLC.recv S7 block, {m[1]} B / C++ PLC::recv", None, None),
    (r"Library/Python/recvIdle/(\d+)",
     lambda m: f"Python PLC.recv, {m[1]} B, link never opened / C++ PLC::recv", None, None),
    # Time limits of the library's own time, not of the ratio.
    (r"Library/ParamFile/(build|check)/(\w+)",
     lambda m: f"{m[1]} {PARAM_INPUT.get(m[2], m[2])} / libxml2 parse", (None, 1000 * MS), None),
    (r"Library/ParamFile/controllers/(\d+)",
     lambda m: f"{m[1]} controllers of one file / file read for each", (None, 200 * MS), None),
    (r"Library/DisabledLog/(\w+)",
     lambda m: f"1,024 disabled log records ({m[1]}) / bare mask tests", 1.1, None),
]

COUNTERS = ("allocs/op", "sleeps/op", "reference_ns", "ratio", "cpu_us/ctl", "fds/ctl",
            "threads/ctl", "kB/ctl", "controllers", "opened", "build_s", "fd_limit")

# What a group row or the controllers opened at once hold, per controller.
HELD = ("cpu_us/ctl", "fds/ctl", "threads/ctl", "kB/ctl")
CPU_PER_CONTROLLER_TARGET = 20.0


def load(paths):
    """Median wall-clock times (ns), counters, errors by (run name, placement)."""
    medians, counters, errors, repetitions = {}, {}, {}, set()
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        placement = data.get("context", {}).get("placement", "as launched")
        placement = "" if placement == "as launched" else placement
        runs = data.get("benchmarks", [])
        aggregated = {b["run_name"] for b in runs if b.get("run_type") == "aggregate"}
        for b in runs:
            # What the run name tells about how it was run is not part of the case.
            name = re.sub(r"/(repeats:\d+|real_time|manual_time|threads:\d+|min_time:[\d.]+|"
                          r"iterations:\d+)", "", b["run_name"])
            key = (name, placement)
            if b.get("error_occurred"):
                errors[key] = b.get("error_message", "failed")
                continue
            single = b.get("run_type") == "iteration" and b["run_name"] not in aggregated
            if b.get("aggregate_name") != "median" and not single:
                continue
            medians[key] = b["real_time"] * scale[b.get("time_unit", "ns")]
            counters[key] = {k: b[k] for k in COUNTERS if k in b}
            repetitions.add(b.get("repetitions", 1))
    return medians, counters, errors, repetitions


def pairs_of(medians, counters):
    """(library key, reference kind) -> (reference ns, ratio)."""
    pairs = {}
    for key in medians:
        name, placement = key
        own = counters[key]
        if "reference_ns" in own and "ratio" in own:
            pairs[(key, "")] = (own["reference_ns"], own["ratio"])
        for lib, ref in PREFIXES:
            other = (ref + name[len(lib):], placement)
            kind = "~Floor" if ref == "Floor" else ""
            if name.startswith(lib) and other in medians and (key, kind) not in pairs:
                pairs[(key, kind)] = (medians[other], medians[key] / medians[other])
    return pairs


def duration(ns):
    for unit, size in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= size:
            return f"{ns / size:.4g} {unit}"
    return f"{ns:.4g} ns"


def sort_key(entry):
    (name, placement), kind = entry
    return [int(t) if t.isdigit() else t for t in re.split(r"(\d+)", name)] + [placement, kind]


def label(text, placement):
    return f"{text} [{placement}]" if placement else text


def held_counters(name, placement, kind, counters):
    """A library line's counters with its floor's CPU per controller; a floor line's marked
    as such, since the library line shows both."""
    own = dict(counters[(name, placement)])
    if kind == "~Floor":
        own["floor_line"] = True
        return own
    floor = counters.get(("Floor" + name[len("Library"):], placement), {})
    if name.startswith("Library") and "cpu_us/ctl" in floor:
        own["floor_cpu_us/ctl"] = floor["cpu_us/ctl"]
    return own


def rows(medians, counters):
    """(text, library ns, reference ns, ratio, target, counters) in table order."""
    pairs = pairs_of(medians, counters)
    lines, used = [], set()
    for pattern, text, target, group in RULES:
        groups = {}
        for entry in sorted(pairs, key=sort_key):
            (name, placement), kind = entry
            m = re.fullmatch(pattern, name + kind)
            if not m:
                continue
            used.add(entry)
            lib, (ref, ratio) = medians[(name, placement)], pairs[entry]
            goal = target(m) if callable(target) else target
            lines.append((label(text(m), placement), lib, ref, ratio, goal,
                          held_counters(name, placement, kind, counters)))
            if group:
                title, group_goal = group(m)
                total = groups.setdefault(label(title, placement), [0.0, 0.0, group_goal])
                total[0] += lib
                total[1] += ref
        for title, (lib, ref, group_goal) in groups.items():
            lines.append((title, lib, ref, lib / ref, group_goal, {}))
    for entry in sorted(set(pairs) - used, key=sort_key):
        (name, placement), kind = entry
        ref, ratio = pairs[entry]
        lines.append((label(name + kind, placement), medians[(name, placement)], ref, ratio, None,
                      counters[(name, placement)]))
    return lines


def target_text(goal):
    if goal is None:
        return "", None
    ratio, most = goal if isinstance(goal, tuple) else (goal, None)
    parts = ([f"<= {ratio:.2f}"] if ratio is not None else []) + \
        ([f"<= {duration(most)}"] if most is not None else [])
    return ", ".join(parts), (ratio, most)


def counter_text(values, key):
    return "" if key not in values else f"{values[key]:.3g}"


def show(table, header, align):
    widths = [max(len(row[i]) for row in table + [header]) for i in range(len(header))]
    print("  ".join(f"{cell:{a}{w}}" for cell, a, w in zip(header, align, widths)).rstrip())
    print("  ".join("-" * w for w in widths))
    for row in table:
        print("  ".join(f"{cell:{a}{w}}" for cell, a, w in zip(row, align, widths)).rstrip())


def main_table(lines, missed):
    header = ("case", "library", "reference", "ratio", "target", "met", "allocs/op", "sleeps/op")
    table = []
    for text, lib, ref, ratio, goal, values in lines:
        shown, limits = target_text(goal)
        met = ""
        if limits is not None:
            ratio_goal, most = limits
            ok = (ratio_goal is None or ratio <= ratio_goal) and (most is None or lib <= most)
            met = "yes" if ok else "NO"
            if not ok:
                missed.append(text)
        table.append((text, duration(lib), duration(ref), f"{ratio:.3f}", shown, met,
                      counter_text(values, "allocs/op"), counter_text(values, "sleeps/op")))
    show(table, header, ["<", ">", ">", ">", ">", "^", ">", ">"])


def held_table(lines, medians, counters, missed):
    """What each controller holds and costs: group rows, and controllers opened at once."""
    table = []
    for text, lib, ref, ratio, goal, values in lines:
        if "cpu_us/ctl" in values and "floor_line" not in values and "Delay" not in text and \
                "5 ms" not in text:
            cpu = values["cpu_us/ctl"]
            met = "yes" if cpu <= CPU_PER_CONTROLLER_TARGET else "NO"
            if met == "NO":
                missed.append(text + " (CPU per controller)")
            placement = re.search(r" \[[^]]+\]$", text)
            table.append((text.split(" / ")[0] + (placement[0] if placement else ""), f"{cpu:.3g}",
                          counter_text(values, "floor_cpu_us/ctl"), met,
                          *(counter_text(values, k) for k in HELD[1:])))
    for (name, placement), values in sorted(counters.items()):
        if "opened" not in values:
            continue
        text = label(f"S7 controllers open at once, first group read "
                     f"{duration(medians[(name, placement)])}", placement)
        met = "yes" if values["opened"] >= values["controllers"] else "NO"
        if met == "NO":
            missed.append(text)
        table.append((f"{text}: {values['opened']:g} of {values['controllers']:g} opened",
                      "", "", met, *(counter_text(values, k) for k in HELD[1:])))
    if not table:
        return
    print(f"\nper controller (CPU of the calling thread, whose loop runs every controller, "
          f"per transfer, target <= {CPU_PER_CONTROLLER_TARGET:g} us, and the floor's; "
          "descriptors without the "
          "peers' ends; memory as resident set growth)")
    show(table, ("case", "cpu us", "floor cpu us", "met", "fds", "threads", "kB"),
         ["<", ">", ">", "^", ">", ">", ">"])


def main(paths):
    medians, counters, errors, repetitions = load(paths)
    lines = rows(medians, counters)
    if not lines and not errors:
        print("no benchmark results to compare")
        return 1
    missed = []
    main_table(lines, missed)
    held_table(lines, medians, counters, missed)
    reps = ", ".join(str(r) for r in sorted(repetitions))
    print(f"\nmedians of {reps} repetitions, wall-clock time; ratio = library / reference")
    print("(cases run alternately in one benchmark: median of the ratios of the repetitions)")
    if errors:
        print("left out:")
        for (name, placement), why in sorted(errors.items()):
            print(f"  {label(name, placement)}: {why}")
    if missed:
        print("targets missed: " + "; ".join(missed))
    else:
        print("every target met")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
