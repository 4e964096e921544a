#!/usr/bin/python3
"""Benchmarks of the Python module nuvhost (not a test): figures for docs/performance.md.

    bench/python-bench.py [BUILD_DIR] [--runs 3] [--seconds 60]

1. 60 s of stereo noise through MVerb at 48 kHz in 512-frame blocks: from Python, as one call
   (plugin.process, buffer_size=512) and streamed in 512-frame chunks (reset=False), against
   the same render in C++ (the engine, python/reference/EngineRender.cpp: the second of two
   renders in its process), side by side in one run, each the median of --runs runs. The C++
   time covers the render alone; the Python times cover the calls, the input's conversion and
   the output arrays. Beside that, within each Python call, the call's time against the
   engine's own time in it (its clock around Process and Finish, from last_render): a ratio
   from one and the same call.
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


def idlest_core(cores, seconds=1.0):
    """The core of `cores` with the most idle time over `seconds` (from /proc/stat)."""

    def idle_times():
        times = {}
        with open("/proc/stat") as f:
            for line in f:
                name, *fields = line.split()
                if name.startswith("cpu") and name != "cpu":
                    times[int(name[3:])] = int(fields[3]) + int(fields[4])
        return times

    before = idle_times()
    time.sleep(seconds)
    after = idle_times()
    return max(cores, key=lambda core: after.get(core, 0) - before.get(core, 0))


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

    # Part 1 on one core for both sides, the one idlest at the start, so that both compete for
    # the same core's time.
    every_core = os.sched_getaffinity(0)
    core = idlest_core(every_core)
    os.sched_setaffinity(0, {core})
    work_folder = tempfile.TemporaryDirectory()
    work = work_folder.name
    if True:
        source, target = os.path.join(work, "in.raw"), os.path.join(work, "out.raw")
        with open(source, "wb") as f:
            f.write(np.array(audio.shape, dtype=np.int32).tobytes() + audio.tobytes())
        cpp, whole, streamed = [], [], []
        # Within each Python call, the engine's own time (last_render's cpu_seconds: its clock
        # around Process and Finish) against the whole call: a ratio from one and the same call,
        # which the machine's drift cannot skew.
        whole_in_call, streamed_in_call = [], []
        for _ in range(args.runs):
            # The second of two renders in one process, as the Python figures are warm too.
            run = subprocess.run(["taskset", "-c", str(core), engine, str(rate), str(block),
                                  source, target, MVERB],
                                 capture_output=True, text=True, check=True,
                                 env=dict(os.environ, NUV_RENDER_REPEAT="2"))
            cpp.append(float(run.stdout.split()[-1]))
            with nuvhost.load_plugin(MVERB) as plugin:
                plugin(audio[:, :block], sample_rate=rate, buffer_size=block)  # initialised
                start = time.perf_counter()
                plugin.process(audio, sample_rate=rate, buffer_size=block)
                whole.append(time.perf_counter() - start)
                whole_in_call.append(whole[-1] / plugin.last_render["cpu_seconds"])
            with nuvhost.load_plugin(MVERB) as plugin:
                plugin(audio[:, :block], sample_rate=rate, buffer_size=block)
                start = time.perf_counter()
                for i in range(0, frames, block):
                    plugin.process(audio[:, i : i + block], sample_rate=rate, buffer_size=block,
                                   reset=False)
                streamed.append(time.perf_counter() - start)
                # A streaming call's figures are its own; the stream's, from its start, are
                # under "stream" (less the first call's block, started before the clock).
                figures = plugin.last_render
                engine_time = figures.get("stream", figures)["cpu_seconds"]
                streamed_in_call.append(streamed[-1] / engine_time)
    os.sched_setaffinity(0, every_core)
    print(f"MVerb, {args.seconds:g} s stereo at {rate} Hz, {block}-frame blocks, {args.runs} "
          f"runs on core {core} (fastest / median):")
    rows = [("C++ engine render", cpp), ("Python, one call", whole),
            (f"Python, {block}-frame calls", streamed)]
    for label, times in rows:
        fast, middle = min(times), statistics.median(times)
        print(f"  {label:26} {fast:7.3f} / {middle:7.3f} s  {args.seconds / fast:5.0f}x real time"
              f"  ratio {fast / min(cpp):.3f} / {middle / statistics.median(cpp):.3f}")
    for label, ratios in (("one call", whole_in_call), (f"{block}-frame calls", streamed_in_call)):
        print(f"  Python {label}: the whole call against the engine's time in it: "
              f"{min(ratios):.3f} (fastest) / {statistics.median(ratios):.3f} (median)")

    # Eight instances: one thread after the other, then eight threads at once.
    count = 8
    piece = audio
    plugins = [nuvhost.load_plugin(MVERB) for _ in range(count)]
    for plugin in plugins:
        plugin(piece[:, :block], sample_rate=rate, buffer_size=block)
    def render(plugin, cpu):
        begin = time.thread_time()
        plugin(piece, sample_rate=rate, buffer_size=block)
        cpu.append(time.thread_time() - begin)

    cpu_alone, cpu_together = [], []
    start = time.perf_counter()
    for plugin in plugins:
        render(plugin, cpu_alone)
    one = time.perf_counter() - start
    threads = [threading.Thread(target=render, args=(p, cpu_together)) for p in plugins]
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
    # Each thread's own CPU time: the same in eight threads as alone when nothing of the module
    # makes them wait for each other; the wall time adds what the machine's other loads take.
    alone, together = statistics.mean(cpu_alone), statistics.mean(cpu_together)
    print(f"  CPU time of one render: {alone:.3f} s alone, {together:.3f} s in {count} threads "
          f"({together / alone:.3f}x)")

    # What the machine gives eight at once anyway: the C++ render in eight processes at once,
    # against one such process.
    def cpp_run(index):
        return subprocess.Popen([engine, str(rate), str(block), source,
                                 os.path.join(work, f"out{index}.raw"), MVERB],
                                stdout=subprocess.DEVNULL)

    start = time.perf_counter()
    cpp_run(0).wait()
    alone = time.perf_counter() - start
    start = time.perf_counter()
    for process in [cpp_run(i) for i in range(count)]:
        process.wait()
    together = time.perf_counter() - start
    print(f"  control: {count} C++ processes at once take {together / alone:.2f}x the time of "
          f"one (the machine's ceiling is a speed-up of {count * alone / together:.2f}x)")
    work_folder.cleanup()


if __name__ == "__main__":
    main()
