#!/usr/bin/python3
"""Renders a list of jobs that survives its plug-ins: nuvhost.render_many with isolated
plug-ins, where some jobs crash and some hang, writing every good render and recording every
bad one, in one run.

    render_jobs.py DYING_PLUGIN OUT_DIR [--jobs 2000] [--workers 8] [--crash-every 100]
                   [--hangs 5] [--effect PLUGIN] [--seconds 0.5] [--rate 48000]

Each job renders its own noise through EFFECT (when given) and the dying test plug-in
(tests/fixtures/dying), whose "Fault" parameter tells it how to die: every CRASH_EVERY-th job
segfaults in its processing, HANGS jobs spread over the list loop forever (each stopped at the
block's time limit, about a second). OUT_DIR receives one WAV file (32-bit float) per good job
and failures.jsonl, one record per bad job (the job, the plug-in, the signal or the hang, the
call); the counts and the time are printed.
"""
import argparse
import json
import os
import pathlib
import sys
import time

import numpy as np

import nuvhost

SEGV, HANG = 1, 9  # the dying plug-in's faults, set as the value fault / 32


def make_jobs(args, out_dir):
    frames = int(args.seconds * args.rate)
    hangs = {int((k + 0.5) * args.jobs / args.hangs) + 3 for k in range(args.hangs)}
    jobs = []
    for i in range(args.jobs):
        fault = HANG if i in hangs else SEGV if i % args.crash_every == 7 else 0
        audio = (np.random.default_rng(i).standard_normal((2, frames)) * 0.1).astype(np.float32)
        plugins = [args.effect] if args.effect else []
        plugins.append({"path": args.dying, "parameters": {"Gain": 0.4, "Fault": fault / 32}})
        jobs.append({"plugins": plugins, "input": audio, "sample_rate": args.rate,
                     "output": out_dir / f"job{i:05d}.wav", "expected": fault})
    return jobs


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("dying", help="the dying test plug-in")
    parser.add_argument("output", type=pathlib.Path, help="folder for the renders")
    parser.add_argument("--jobs", type=int, default=2000)
    parser.add_argument("--workers", type=int, default=8)
    parser.add_argument("--crash-every", type=int, default=100)
    parser.add_argument("--hangs", type=int, default=5)
    parser.add_argument("--effect", help="a plug-in before the dying one in every chain")
    parser.add_argument("--seconds", type=float, default=0.5)
    parser.add_argument("--rate", type=float, default=48000.0)
    args = parser.parse_args(argv)
    args.output.mkdir(parents=True, exist_ok=True)
    jobs = make_jobs(args, args.output)
    started = time.monotonic()
    records = nuvhost.render_many(jobs, workers=args.workers)
    elapsed = time.monotonic() - started
    good = [r for r in records if r["ok"]]
    bad = [r for r in records if not r["ok"]]
    with open(args.output / "failures.jsonl", "w") as f:
        for record in bad:
            f.write(json.dumps(dict(record, output=os.fspath(record["output"]))) + "\n")
    crashed = sum(1 for r in bad if r["signal"] is not None)
    hung = sum(1 for r in bad if r["hang"])
    written = sum(1 for r in good if os.path.exists(r["output"]))
    expected_bad = sum(1 for job in jobs if job["expected"])
    unexpected = [r["job"] for r in records if r["ok"] == bool(jobs[r["job"]]["expected"])]
    print(f"{len(jobs)} jobs in {elapsed:.1f} s with {args.workers} workers: {len(good)} written "
          f"({written} files), {len(bad)} recorded ({crashed} crashed, {hung} hung, "
          f"{len(bad) - crashed - hung} other); {expected_bad} were told to fail")
    if unexpected or written != len(good) or len(bad) != expected_bad:
        print(f"render_jobs: jobs that did not end as told: {unexpected[:20]}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
