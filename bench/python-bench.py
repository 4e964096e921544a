#!/usr/bin/python3
"""Benchmarks of the Python module nuvhost (not a test): figures for docs/performance.md.

    bench/python-bench.py [BUILD_DIR] [--runs 3] [--seconds 60]

1. 60 s of stereo noise through MVerb at 48 kHz in 512-frame blocks: from Python, as one call
   (plugin.process, buffer_size=512) and streamed in 512-frame chunks (reset=False), against
   the same render in C++ (the engine, python/reference/EngineRender.cpp), side by side in one
   run, each the median of --runs runs. The C++ time covers the render alone; the Python times
   cover the call, the conversion of the input and the output array.
2. Eight threads, each rendering its own MVerb instance, against one thread rendering the same
   eight renders one after the other: wall time.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import numpy as np

MVERB = "/usr/lib/vst/MVerb-vst.so"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=60.0)
    args = parser.parse_args()
    sys.path.insert(0, os.path.join(args.build, "python"))
    import nuvhost

    engine = os.path.join(args.build, "python", "nuv_engine_render")
    rate, block = 48000, 512
    frames = int(args.seconds * rate)
    audio = (np.random.default_rng(1).standard_normal((2, frames)) * 0.1).astype(np.float32)

    with tempfile.TemporaryDirectory() as work:
        source, target = os.path.join(work, "in.raw"), os.path.join(work, "out.raw")
        with open(source, "wb") as f:
            f.write(np.array(audio.shape, dtype=np.int32).tobytes() + audio.tobytes())
        cpp, whole, streamed = [], [], []
        for _ in range(args.runs):
            run = subprocess.run([engine, str(rate), str(block), source, target, MVERB],
                                 capture_output=True, text=True, check=True)
            cpp.append(float(run.stdout.split()[-1]))
            with nuvhost.load_plugin(MVERB) as plugin:
                plugin(audio[:, :block], sample_rate=rate, buffer_size=block)  # initialised
                start = time.perf_counter()
                plugin.process(audio, sample_rate=rate, buffer_size=block)
                whole.append(time.perf_counter() - start)
            with nuvhost.load_plugin(MVERB) as plugin:
                plugin(audio[:, :block], sample_rate=rate, buffer_size=block)
                start = time.perf_counter()
                for i in range(0, frames, block):
                    plugin.process(audio[:, i : i + block], sample_rate=rate, buffer_size=block,
                                   reset=False)
                streamed.append(time.perf_counter() - start)
    c, w, s = (statistics.median(x) for x in (cpp, whole, streamed))
    print(f"MVerb, {args.seconds:g} s stereo at {rate} Hz, {block}-frame blocks, median of "
          f"{args.runs}:")
    print(f"  C++ engine render        {c:8.3f} s  {args.seconds / c:7.0f}x real time")
    print(f"  Python, one call         {w:8.3f} s  {args.seconds / w:7.0f}x real time  "
          f"ratio {w / c:.3f}")
    print(f"  Python, {block}-frame calls  {s:8.3f} s  {args.seconds / s:7.0f}x real time  "
          f"ratio {s / c:.3f}")

    # Eight instances: one thread after the other, then eight threads at once.
    count = 8
    piece = audio
    plugins = [nuvhost.load_plugin(MVERB) for _ in range(count)]
    for plugin in plugins:
        plugin(piece[:, :block], sample_rate=rate, buffer_size=block)
    start = time.perf_counter()
    for plugin in plugins:
        plugin(piece, sample_rate=rate, buffer_size=block)
    one = time.perf_counter() - start
    threads = [threading.Thread(target=p, args=(piece,), kwargs={"sample_rate": rate,
                                                                 "buffer_size": block})
               for p in plugins]
    start = time.perf_counter()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    eight = time.perf_counter() - start
    for plugin in plugins:
        plugin.close()
    load = os.getloadavg()[0]
    print(f"{count} renders of {piece.shape[1] / rate:g} s through {count} MVerb instances "
          f"(load average {load:.1f} on {os.cpu_count()} cores):")
    print(f"  one thread   {one:7.3f} s")
    print(f"  {count} threads    {eight:7.3f} s  speed-up {one / eight:.2f}x")


if __name__ == "__main__":
    main()
