#!/usr/bin/python3
"""Renders a synth through every program of its bank at several notes into a labelled dataset,
with the jobs run on Dask's distributed scheduler.

    render_dataset.py SYNTH OUT_DIR [--bank FILE.fxb] [--notes 48,60,72] [--velocity 100]
                      [--seconds 1.0] [--release 0.5] [--rate 44100] [--programs N]
                      [--scheduler tcp://HOST:8786 | --workers 4]

One job per program renders every note of that program. Each note is rendered from the same
start, whatever worker gets the job and whatever it rendered before: by an isolated instance
(nuvhost.load_plugin(path, isolated=True)), a worker process of its own that loads the synth,
loads the bank and chooses the program. (A new instance in the same process is not enough for
every synth: amsynth keeps state for the whole process, so that a note rendered by a new
instance after other renders in the same process differs from the same note rendered first.)
A note whose synth crashes or hangs is recorded in failures.csv and the dataset goes on: no
Dask worker is lost to a plug-in. Without --scheduler a LocalCluster of --workers processes
runs the jobs on this machine; with it, any running Dask cluster does (its workers must reach
this script, the plug-in, the bank and OUT_DIR at the same paths).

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

import numpy as np
import soundfile

import nuvhost


def render_note(path, bank, program, note, velocity, seconds, release, rate, out_dir):
    """Renders one note of one program by a newly loaded isolated instance; writes the file and
    returns its label."""
    with nuvhost.load_plugin(path, isolated=True) as synth:
        if bank:
            synth.load_bank(bank)
        synth.program = program
        name = synth.program_names[program]
        midi = [(bytes([0x90, note, velocity]), 0.0), (bytes([0x80, note, 0]), seconds)]
        audio = synth(midi, sample_rate=rate, duration=seconds + release)
    safe = re.sub(r"[^A-Za-z0-9]+", "-", name).strip("-") or "program"
    file = f"p{program:04d}-{safe}-n{note:03d}.wav"
    soundfile.write(os.path.join(out_dir, file), audio.T, int(rate), subtype="FLOAT")
    return {
        "file": file, "program": program, "program_name": name, "note": note,
        "frequency": round(440.0 * 2 ** ((note - 69) / 12), 3), "velocity": velocity,
        "seconds": audio.shape[1] / rate, "peak": float(np.abs(audio).max()),
    }


def render_program(path, bank, program, notes, velocity, seconds, release, rate, out_dir):
    """The job of one program, run on a Dask worker: every note by an isolated instance, so
    that each starts from the same state. Returns the labels and the failures: a note whose
    synth crashed or hung (its signal, or the hang, and the call)."""
    rows, failures = [], []
    for note in notes:
        try:
            rows.append(render_note(path, bank, program, note, velocity, seconds, release, rate,
                                    out_dir))
        except nuvhost.PluginCrashed as error:
            failures.append({"program": program, "note": note, "signal": error.signal,
                             "hang": error.hang, "call": error.call, "error": str(error)})
    return rows, failures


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
    argv = sys.argv[1:] if argv is None else argv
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
        jobs = [client.submit(render_program, path, bank, p, notes, args.velocity,
                              args.seconds, args.release, args.rate, out_dir, pure=False)
                for p in range(programs)]
        results = client.gather(jobs)
        rows = [row for job_rows, _ in results for row in job_rows]
        failures = [failure for _, job_failures in results for failure in job_failures]
    finally:
        client.close()
        if cluster is not None:
            cluster.close()

    fields = list(rows[0]) if rows else ["file", "program", "program_name", "note", "frequency",
                                         "velocity", "seconds", "peak"]
    with open(args.output / "labels.csv", "w", newline="") as f:
        writer = csv.DictWriter(f, fieldnames=fields)
        writer.writeheader()
        writer.writerows(rows)
    if failures:
        with open(args.output / "failures.csv", "w", newline="") as f:
            writer = csv.DictWriter(f, fieldnames=list(failures[0]))
            writer.writeheader()
            writer.writerows(failures)
    print(f"{len(rows)} files of {programs} programs in {args.output}"
          + (f", {len(failures)} notes failed (failures.csv)" if failures else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
