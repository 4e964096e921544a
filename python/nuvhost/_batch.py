"""Datasets that survive their plug-ins: :func:`render_many` renders a list of jobs, each with
isolated plug-ins, on a pool of threads (a render releases the GIL). A job whose plug-in crashes
or hangs gives a failure record instead of an output; no thread and no job after it is lost.
"""

import concurrent.futures as _futures
import os as _os
import re as _re
import struct as _struct
import time as _time
import wave as _wave

import numpy as np

from . import _native


def _write_wav_float(path, audio, sample_rate):
    """A 32-bit float WAV file of `audio` (channels, frames), written whole under a temporary
    name and renamed into place, so that a failed write leaves no part of a file."""
    audio = np.ascontiguousarray(np.asarray(audio, dtype="<f4").T)
    channels = audio.shape[1] if audio.ndim == 2 else 1
    data = audio.tobytes()
    rate = int(sample_rate)
    header = b"RIFF" + _struct.pack("<I", 36 + len(data)) + b"WAVE"
    header += b"fmt " + _struct.pack("<IHHIIHH", 16, 3, channels, rate, rate * channels * 4,
                                     channels * 4, 32)
    header += b"data" + _struct.pack("<I", len(data))
    temporary = f"{path}.part{_os.getpid()}"
    with open(temporary, "wb") as out:
        out.write(header)
        out.write(data)
    _os.replace(temporary, path)


def _write_output(path, audio, sample_rate):
    path = _os.fspath(path)
    if path.endswith(".npy"):
        temporary = f"{path}.part{_os.getpid()}.npy"
        np.save(temporary, audio)
        _os.replace(temporary, path)
    elif path.endswith(".wav"):
        _write_wav_float(path, audio, sample_rate)
    else:
        raise ValueError(f"an output ends in .npy or .wav, not {path!r}")


def _read_input(source):
    """The job's input as an array: an array as it is, a .npy file, or a 16-bit PCM WAV file
    (its rate given back too)."""
    if source is None or isinstance(source, np.ndarray):
        return source, None
    path = _os.fspath(source)
    if path.endswith(".npy"):
        return np.load(path), None
    with _wave.open(path, "rb") as wav:
        if wav.getsampwidth() != 2:
            raise ValueError(f"{path}: render_many reads 16-bit PCM WAV files and .npy arrays")
        frames = np.frombuffer(wav.readframes(wav.getnframes()), dtype="<i2")
        audio = frames.reshape(-1, wav.getnchannels()).T.astype(np.float32) / 32768.0
        return audio, wav.getframerate()


def _plugin_spec(entry):
    if isinstance(entry, (str, bytes, _os.PathLike)):
        return _os.fsdecode(entry), {}
    return _os.fsdecode(entry["path"]), dict(entry.get("parameters", {}))


def _failure(index, job, path, error, call_default):
    return {
        "job": index,
        "ok": False,
        "output": _os.fspath(job["output"]),
        "plugin": path,
        "signal": getattr(error, "signal", None),
        "hang": bool(getattr(error, "hang", False)),
        "call": getattr(error, "call", "") or call_default,
        "error": str(error),
    }


def _crashed_member(error, paths):
    """The path of the plug-in a chain in one worker names in its error, by its place."""
    found = _re.search(r"\((\d+) of (\d+) in the chain\)", str(error))
    if found and int(found.group(2)) == len(paths) and 1 <= int(found.group(1)) <= len(paths):
        return paths[int(found.group(1)) - 1]
    return None


def _run_job(index, job, load_plugin, load_chain):
    """One job: its plug-ins loaded isolated (several of them as one chain in one worker), set,
    rendered and the output written; the result record, which a failure of a plug-in or of the
    job's own arguments fills in."""
    plugins, paths, current = [], [], None
    started = _time.monotonic()
    try:
        specs = [_plugin_spec(entry) for entry in job["plugins"]]
        paths = [path for path, _ in specs]
        current = paths[0] if paths else None
        if len(specs) == 1:
            chain = load_plugin(current, isolated=True)
            plugins.append(chain)
        else:
            chain = load_chain(paths, isolated=True)
            plugins.extend(chain)
        for plugin, (current, parameters) in zip(plugins, specs):
            for key, value in parameters.items():
                index_of = plugin.parameters.index_of(key)
                plugin._handle.set_parameter(index_of, float(value))
        current = None
        audio, file_rate = _read_input(job.get("input"))
        rate = job.get("sample_rate") or file_rate
        kwargs = {k: job[k] for k in ("midi", "duration", "tail", "automation") if k in job}
        output = chain.process(audio, rate, job.get("buffer_size", 512), **kwargs)
        _write_output(job["output"], output, rate)
        return {"job": index, "ok": True, "output": _os.fspath(job["output"]),
                "frames": int(output.shape[1]), "seconds": _time.monotonic() - started}
    except _native.PluginCrashed as error:
        crashed = (_crashed_member(error, paths) or current or
                   next((p.path for p in plugins if p.crashed), ""))
        return _failure(index, job, crashed, error, "load" if current else "process")
    except Exception as error:  # the job's own fault: a bad file, argument or plug-in error
        record = _failure(index, job, getattr(error, "path", None) or current or "", error, "")
        record["signal"], record["hang"] = None, False
        return record
    finally:
        for plugin in plugins:
            plugin.close()


def render_many(jobs, workers=4, *, on_result=None):
    """Renders every job with isolated plug-ins on `workers` threads and gives one record per
    job, in the jobs' order.

    A job is a dict: ``plugins`` (a list of paths, or of dicts with ``path`` and
    ``parameters`` {name or index: value 0..1}; several of them are one chain in one worker,
    as :func:`load_chain` loads it), ``output`` (a .wav file, 32-bit float, or a
    .npy file), and as Plugin.process takes them ``input`` (an array, a .npy file or a 16-bit
    WAV file), ``sample_rate`` (else the WAV file's), ``buffer_size``, ``midi``, ``duration``,
    ``tail`` and ``automation``.

    A record is ``{"job", "ok": True, "output", "frames", "seconds"}`` for a job that was
    written, else ``{"job", "ok": False, "output", "plugin", "signal", "hang", "call",
    "error"}``: the plug-in that crashed (its signal number, or None for an exit) or hung, and
    the call it did that in; no output is written for it. A plug-in that crashes or hangs ends
    only its own worker process: no thread of the pool is lost, and every other job renders.
    `on_result(record)`, when given, is called as each job ends (on the calling thread).
    """
    from . import load_chain, load_plugin

    jobs = list(jobs)
    records = [None] * len(jobs)
    with _futures.ThreadPoolExecutor(max_workers=max(1, int(workers))) as pool:
        pending = {pool.submit(_run_job, i, job, load_plugin, load_chain): i
                   for i, job in enumerate(jobs)}
        for done in _futures.as_completed(pending):
            record = done.result()
            records[pending[done]] = record
            if on_result is not None:
                on_result(record)
    return records
