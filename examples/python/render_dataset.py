#!/usr/bin/python3
"""Renders a synth through every program of its bank at several notes into a labelled dataset,
with the jobs run on Dask's distributed scheduler.

    render_dataset.py SYNTH OUT_DIR [--bank FILE.fxb] [--notes 48,60,72] [--velocity 100]
                      [--seconds 1.0] [--release 0.5] [--rate 44100] [--programs N]
                      [--scheduler tcp://HOST:8786 | --workers 4]

One job per program renders every note of that program; each worker loads its own instance of
the synth (one per worker thread) and keeps it for the jobs it gets. Without --scheduler a
LocalCluster of --workers processes runs the jobs on this machine; with it, any running Dask
cluster does (its workers must reach the plug-in, the bank and OUT_DIR at the same paths).

OUT_DIR receives one WAV file (32-bit float) per program and note and labels.csv with the file
name, the program's index and name, the note, its frequency, the velocity, the length in
seconds and the peak level.
"""
import argparse
import csv
import os
import pathlib
import re
import sys
import threading

import numpy as np
import soundfile

import nuvhost


def worker_synth(path, bank):
    """This worker thread's own instance of the synth, loaded on its first job and kept on the
    Dask worker for the jobs that follow (a plug-in object processes on one thread at a time)."""
    from dask.distributed import get_worker

    worker = get_worker()
    cache = worker.__dict__.setdefault("nuvhost_synths", {})
    key = (threading.get_ident(), path, bank)
    if key not in cache:
        synth = nuvhost.load_plugin(path)
        if bank:
            synth.load_bank(bank)
        cache[key] = synth
    return cache[key]


def render_program(path, bank, program, notes, velocity, seconds, release, rate, out_dir):
    """Renders one program at every note; writes the files and returns their labels."""
    synth = worker_synth(path, bank)
    synth.program = program
    name = synth.program_names[program]
    rows = []
    for note in notes:
        midi = [(bytes([0x90, note, velocity]), 0.0), (bytes([0x80, note, 0]), seconds)]
        audio = synth(midi, sample_rate=rate, duration=seconds + release)
        safe = re.sub(r"[^A-Za-z0-9]+", "-", name).strip("-") or "program"
        file = f"p{program:04d}-{safe}-n{note:03d}.wav"
        soundfile.write(os.path.join(out_dir, file), audio.T, int(rate), subtype="FLOAT")
        rows.append({
            "file": file, "program": program, "program_name": name, "note": note,
            "frequency": round(440.0 * 2 ** ((note - 69) / 12), 3), "velocity": velocity,
            "seconds": audio.shape[1] / rate, "peak": float(np.abs(audio).max()),
        })
    return rows


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("synth", help="the VST2 instrument")
    parser.add_argument("output", type=pathlib.Path, help="folder for the dataset")
    parser.add_argument("--bank", help="a bank (.fxb) to load into every instance")
    parser.add_argument("--notes", default="48,60,72", help="MIDI notes (48,60,72)")
    parser.add_argument("--velocity", type=int, default=100)
    parser.add_argument("--seconds", type=float, default=1.0, help="note length (1.0)")
    parser.add_argument("--release", type=float, default=0.5, help="after the note-off (0.5)")
    parser.add_argument("--rate", type=float, default=44100.0)
    parser.add_argument("--programs", type=int, help="only the first N programs")
    parser.add_argument("--scheduler", help="address of a running Dask scheduler")
    parser.add_argument("--workers", type=int, default=os.cpu_count() or 2,
                        help="processes of the LocalCluster (without --scheduler)")
    return parser.parse_args(argv)


def main(argv=None):
    from dask.distributed import Client, LocalCluster

    args = parse_arguments(argv)
    notes = [int(n) for n in args.notes.split(",")]
    args.output.mkdir(parents=True, exist_ok=True)
    out_dir = str(args.output.resolve())
    path = os.path.abspath(args.synth)
    bank = os.path.abspath(args.bank) if args.bank else None
    with nuvhost.load_plugin(path) as synth:
        if not synth.is_instrument:
            print(f"render_dataset: {synth.name} is not an instrument", file=sys.stderr)
            return 1
        programs = synth.num_programs
    if args.programs:
        programs = min(programs, args.programs)

    cluster = None
    if args.scheduler:
        client = Client(args.scheduler)
    else:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               dashboard_address=None)
        client = Client(cluster)
    try:
        jobs = [client.submit(render_program, path, bank, p, notes, args.velocity, args.seconds,
                              args.release, args.rate, out_dir, pure=False)
                for p in range(programs)]
        rows = [row for job in client.gather(jobs) for row in job]
    finally:
        client.close()
        if cluster is not None:
            cluster.close()

    with open(args.output / "labels.csv", "w", newline="") as f:
        writer = csv.DictWriter(f, fieldnames=list(rows[0]))
        writer.writeheader()
        writer.writerows(rows)
    print(f"{len(rows)} files of {programs} programs in {args.output}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
