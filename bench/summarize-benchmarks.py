#!/usr/bin/env python3
"""Summarises Google Benchmark JSON files of several runs (NAME-RUN.json) as the tables of
docs/performance.md: the CPU-time medians of each run, their least, middle and largest value,
and for each comparison the ratio in every run with its goal, judged at the worst run."""
import json
import re
import statistics
import sys
from collections import defaultdict

# (benchmark, compared with, goal or None, what it shows)
COMPARISONS = [
    ("CallbackStatic/hosts:8/plugins:16", "CallbackStatic/hosts:1/plugins:1", 1.5,
     "callback, 8 x 16 against 1 x 1"),
    ("CallbackStatic/hosts:1/plugins:1", "CallbackDirect/hosts:1/plugins:1", 1.5,
     "callback 1 x 1, static against direct"),
    ("CallbackStatic/hosts:8/plugins:16", "CallbackDirect/hosts:8/plugins:16", None,
     "callback 8 x 16, static against direct"),
    ("DeliverList/plugin:bare", "CopyRecords/plugin:bare", 2.0, "MIDI list, bare plug-in"),
    ("DeliverList/plugin:probe", "CopyRecords/plugin:probe", 2.0, "MIDI list, probe"),
    ("DeliverPacked/plugin:bare", "CopyRecords/plugin:bare", 2.0, "MIDI packed, bare plug-in"),
    ("DeliverPacked/plugin:probe", "CopyRecords/plugin:probe", 2.0, "MIDI packed, probe"),
    ("DeliverListOneElsewhere/plugin:bare", "CopyRecords/plugin:bare", None,
     "MIDI list with one message elsewhere, bare"),
    ("ProcessInPlace/plugin:probe/frames:64", "ProcessReplacingDirect/plugin:probe/frames:64", 1.03,
     "in place, probe, 64 frames"),
    ("ProcessInPlace/plugin:probe/frames:512", "ProcessReplacingDirect/plugin:probe/frames:512",
     None, "in place, probe, 512 frames"),
    ("ProcessInPlace/plugin:bare/frames:64", "ProcessReplacingDirect/plugin:bare/frames:64", None,
     "in place, bare plug-in, 64 frames"),
    ("ProcessInPlace/plugin:bare/frames:512", "ProcessReplacingDirect/plugin:bare/frames:512", None,
     "in place, bare plug-in, 512 frames"),
    ("ProcessInPlace/plugin:3BandEQ/frames:64", "ProcessReplacingDirect/plugin:3BandEQ/frames:64",
     None, "in place, 3BandEQ, 64 frames"),
    ("ProcessInPlace/plugin:3BandEQ/frames:512",
     "ProcessReplacingDirect/plugin:3BandEQ/frames:512", None, "in place, 3BandEQ, 512 frames"),
    ("BM_WriteBank", "BM_PlainFwriteSyncRename", 2.0,
     "bank write, probe, against a synced fwrite and rename"),
    ("BM_WriteBankBarePlugin", "BM_PlainFwriteSyncRename", 2.0,
     "bank write, bare plug-in, against a synced fwrite and rename"),
    ("BM_WriteBank", "BM_PlainFwrite", None, "bank write, probe, against a plain fwrite"),
    ("BM_WriteBankBarePlugin", "BM_PlainFwrite", None,
     "bank write, bare plug-in, against a plain fwrite"),
    ("BM_PlainFwriteSyncRename", "BM_PlainFwrite", None,
     "synced fwrite and rename, against a plain fwrite"),
    ("BM_ReadBank", "BM_PlainFread", None, "bank read, probe, against fread"),
    ("BM_ReadBankBarePlugin", "BM_PlainFread", None, "bank read, bare plug-in, against fread"),
    ("BM_ReadBankBarePlugin", "BM_ReadBankFloorBarePlugin", None,
     "bank read, bare plug-in, against its floor"),
    ("RenderEngine/frames:512/iterations:1", "RenderRaw/frames:512/iterations:1", 1.02,
     "render engine, 60 s through 3 plug-ins, 512 frames, against a raw loop"),
    ("RenderEngine/frames:64/iterations:1", "RenderRaw/frames:64/iterations:1", 1.05,
     "render engine, 60 s through 3 plug-ins, 64 frames, against a raw loop"),
    ("Search/chain256_visited", "Search/chain256_every_path", None, "cycle search, chain"),
    ("Search/lattice6x6_visited", "Search/lattice6x6_every_path", None, "cycle search, 6 x 6"),
]

# Benchmarks that measure both sides of a comparison in one iteration, taking turns, and
# report their ratio as the counter `ratio`: (benchmark, goal, what it shows).
PAIRED = [
    ("RenderPaired/frames:512/iterations:1", 1.02,
     "render engine against a raw loop, taking turns, 512 frames"),
    ("RenderPaired/frames:64/iterations:1", 1.05,
     "render engine against a raw loop, taking turns, 64 frames"),
]

SCALE = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def load(paths):
    """{run: {benchmark: CPU-time median in ns}}, and the load average at each file's start."""
    runs = defaultdict(dict)
    counters = defaultdict(dict)
    loads = []
    for path in paths:
        run = int(re.search(r"-(\d+)\.json$", path).group(1))
        with open(path) as f:
            data = json.load(f)
        loads.append((run, path.split("/")[-1], data["context"].get("load_avg", [])))
        for b in data["benchmarks"]:
            if b.get("aggregate_name") != "median" or b.get("error_occurred"):
                continue
            runs[run][b["run_name"]] = b["cpu_time"] * SCALE[b["time_unit"]]
            if "ratio" in b:
                counters[run][b["run_name"]] = b
    return runs, loads, counters


def spread(values, digits):
    low, mid, high = min(values), statistics.median(values), max(values)
    return f"{low:.{digits}f} / {mid:.{digits}f} / {high:.{digits}f}"


def fmt_time(ns):
    return f"{ns / 1e3:.1f} µs" if ns >= 1e4 else f"{ns:.2f} ns" if ns < 10 else f"{ns:.1f} ns"


def main(paths):
    runs, loads, counters = load(paths)
    order = sorted(runs)
    names = sorted({n for r in runs.values() for n in r})
    print("Load average (1, 5, 15 min) at the start of each binary's run:")
    for run, name, avg in sorted(loads):
        print(f"- run {run}, {name}: " + ", ".join(f"{a:.1f}" for a in avg))
    print("\n| Benchmark | CPU time, median of 10: least / middle / largest of the runs |")
    print("|---|---|")
    for name in names:
        values = [runs[r][name] for r in order if name in runs[r]]
        print(f"| `{name}` | " + " / ".join(fmt_time(v) for v in
              (min(values), statistics.median(values), max(values))) + " |")
    print("\n| Comparison | Ratio in each run | least / middle / largest | Goal | Met at the worst |")
    print("|---|---|---|---|---|")
    for a, b, goal, what in COMPARISONS:
        ratios = [runs[r][a] / runs[r][b] for r in order if a in runs[r] and b in runs[r]]
        if not ratios:
            continue
        met = "—" if goal is None else ("yes" if max(ratios) <= goal else "no")
        print(f"| {what} | " + ", ".join(f"{x:.3f}" for x in ratios) +
              f" | {spread(ratios, 3)} | {'—' if goal is None else f'≤ {goal}'} | {met} |")
    for name, goal, what in PAIRED:
        ratios = [counters[r][name]["ratio"] for r in order if name in counters[r]]
        if not ratios:
            continue
        met = "yes" if max(ratios) <= goal else "no"
        print(f"| {what} | " + ", ".join(f"{x:.3f}" for x in ratios) +
              f" | {spread(ratios, 3)} | ≤ {goal} | {met} |")
    paired = [(r, n, c) for r in order for n, c in sorted(counters[r].items())]
    if paired:
        print("\n| Taking turns: run, benchmark | engine × real time | raw loop × real time |")
        print("|---|---|---|")
        for run, name, c in paired:
            print(f"| {run}, `{name}` | {c['engine_realtime']:.1f} | {c['raw_realtime']:.1f} |")
    # Derived figures.
    def per_run(f):
        return [f(runs[r]) for r in order]
    try:
        detour = per_run(lambda m: m["CallbackStatic/hosts:1/plugins:1"] -
                         m["CallbackDirect/hosts:1/plugins:1"])
        print("\nStatic callback minus direct call, 1 x 1 (the detour through "
              "OnAudioMasterCallback and the host lookup): " +
              ", ".join(f"{d:.2f} ns" for d in detour))
        for plugin in ("probe", "bare", "3BandEQ"):
            key = f"ProcessReplacingDirect/plugin:{plugin}/frames:64"
            share = per_run(lambda m: 100.0 * (m["CallbackStatic/hosts:1/plugins:1"] -
                                               m["CallbackDirect/hosts:1/plugins:1"]) / m[key])
            print(f"- of a 64-frame block of the {plugin}: " +
                  ", ".join(f"{s:.2f} %" for s in share))
        extra = per_run(lambda m: m["ProcessInPlace/plugin:probe/frames:64"] -
                        m["ProcessReplacingDirect/plugin:probe/frames:64"])
        print("In place minus direct, probe, 64 frames: " + ", ".join(f"{d:.2f} ns" for d in extra))
        extra = per_run(lambda m: m["ProcessInPlace/plugin:bare/frames:64"] -
                        m["ProcessReplacingDirect/plugin:bare/frames:64"])
        print("In place minus direct, bare plug-in, 64 frames: " +
              ", ".join(f"{d:.2f} ns" for d in extra))
    except KeyError as missing:
        print(f"\n(derived figures of the real-time paths left out: {missing} was not measured)")
    try:
        share = per_run(lambda m: 100.0 * (m["BM_ReadBankBarePlugin"] -
                                           m["BM_ReadBankFloorBarePlugin"]) /
                        m["BM_ReadBankBarePlugin"])
        print("Library's share of a bank read into the bare plug-in (goal ≤ 25 %): " +
              ", ".join(f"{s:.1f} %" for s in share))
    except KeyError as missing:
        print(f"\n(the bank read's share left out: {missing} was not measured)")


if __name__ == "__main__":
    main(sys.argv[1:])
