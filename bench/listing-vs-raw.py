#!/usr/bin/env python3
"""vst2-info's listing against a raw loader making the same calls, side by side in one run.

Each Debian VST2 file is listed by `vst2-info` and by `raw-list-loader` (bench/RawListLoader.cpp),
each in a process of its own, the two alternating file by file and round by round, so that both
meet the same machine. The wall time of each process is summed per group: the LSP files whose
worker threads step in 100 ms sleeps (the close waits for the current step), and all the others.

  bench/listing-vs-raw.py VST2-INFO RAW-LIST-LOADER [--rounds N] [--raw-option OPT] [--info-option OPT]

The files come from tools/check-debian-plugins.sh --list. Prints one line per group: the total of
each side per round, and the listing's time as a multiple of the raw loader's.
"""
import argparse
import glob
import os
import re
import subprocess
import sys
import time

# The 16 LSP files whose worker threads sleep in steps of 100 ms, so that their close waits for
# the current step: impulse responses and reverb, room builder, triggers, samplers, art delay,
# profiler.
STEPPING = re.compile(r"/lsp-plugins/(impulse-|room-builder|trigger|sampler-|art-delay|profiler)")


def plugin_files(root):
    listed = subprocess.run([os.path.join(root, "tools/check-debian-plugins.sh"), "--list"],
                            check=True, capture_output=True, text=True).stdout.split()
    return [f for f in listed if os.path.exists(f)]


def code_of(path):
    """The shared object the raw loader opens: the file, or the one inside an X.vst folder."""
    if os.path.isdir(path):
        inside = sorted(glob.glob(os.path.join(path, "*.so")))
        return inside[0] if inside else path
    return path


def timed(command):
    env = dict(os.environ)
    env.pop("DISPLAY", None)  # no editor is asked, on either side
    start = time.perf_counter()
    subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("info")
    parser.add_argument("raw")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--raw-option", action="append", default=[])
    parser.add_argument("--info-option", action="append", default=[])
    args = parser.parse_args()
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    files = plugin_files(root)
    if not files:
        print("no Debian VST2 plug-ins are installed", file=sys.stderr)
        return 1
    totals = {}
    runs = {}  # (path, side) -> every run's seconds
    for round_number in range(args.rounds):
        for i, path in enumerate(files):
            group = "stepping LSP" if STEPPING.search(path) else "other"
            sides = [("info", [args.info] + args.info_option + [path]),
                     ("raw", [args.raw] + args.raw_option + [code_of(path)])]
            if (i + round_number) % 2:
                sides.reverse()
            for side, command in sides:
                totals.setdefault(group, {}).setdefault(side, 0.0)
                seconds = timed(command)
                totals[group][side] += seconds
                runs.setdefault((path, side), []).append(seconds)
    counts = {}
    for path in files:
        group = "stepping LSP" if STEPPING.search(path) else "other"
        counts[group] = counts.get(group, 0) + 1
    print(f"{len(files)} files, {args.rounds} rounds; seconds per round")
    for group in ("other", "stepping LSP"):
        if group not in totals:
            continue
        info = totals[group]["info"] / args.rounds
        raw = totals[group]["raw"] / args.rounds
        print(f"{group:>13} ({counts[group]:3d} files): listing {info:7.3f} s, raw loader "
              f"{raw:7.3f} s, listing / raw {info / raw:5.2f}")
    # A run of a stepping file waited for a step when it took 50 ms more than the fastest run of
    # that file on the same side.
    for side, name in (("info", "listing"), ("raw", "raw loader")):
        stepping = [times for (path, s), times in runs.items()
                    if s == side and STEPPING.search(path)]
        waited = sum(1 for times in stepping for t in times if t > min(times) + 0.05)
        fastest = sum(1 for times in stepping if min(times) < 0.05)
        total = sum(len(times) for times in stepping)
        print(f"{name:>13}: {waited} of {total} runs of the stepping files waited a step more than "
              f"their fastest; {fastest} of {len(stepping)} files had a run that waited none")
    info = sum(t["info"] for t in totals.values()) / args.rounds
    raw = sum(t["raw"] for t in totals.values()) / args.rounds
    print(f"{'all':>13} ({len(files):3d} files): listing {info:7.3f} s, raw loader "
          f"{raw:7.3f} s, listing / raw {info / raw:5.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
