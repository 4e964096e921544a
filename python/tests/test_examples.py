"""The two Python examples, run as a user runs them: a folder of audio files through an effect,
and a labelled dataset of synth notes rendered on a Dask LocalCluster."""
import csv
import os
import subprocess
import sys

import numpy as np
import pytest
import soundfile

import nuvhost
from conftest import fresh_render, plugin_path

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples",
                        "python")


def run_example(name, *args):
    run = subprocess.run([sys.executable, os.path.join(EXAMPLES, name), *map(str, args)],
                         capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr[-3000:]
    return run.stdout


def test_process_folder(tmp_path, noise):
    eq = plugin_path("3BandEQ-vst.so")
    source, target = tmp_path / "in", tmp_path / "out"
    source.mkdir()
    inputs = {"a.wav": noise, "b.flac": noise[:, :20000] * 0.5, "mono.wav": noise[:1]}
    for name, audio in inputs.items():
        soundfile.write(source / name, audio.T, 48000,
                        subtype="PCM_24" if name.endswith("flac") else "FLOAT")
    run_example("process_folder.py", eq, source, target, "--param", "Low=0.9", "--param", "2=0.2")
    for name in inputs:
        out, rate = soundfile.read(target / name, dtype="float32", always_2d=True)
        read, _ = soundfile.read(source / name, dtype="float32", always_2d=True)

        def settings(plugin):
            plugin.parameters["Low"].value = 0.9
            plugin.parameters[2].value = 0.2

        expected = fresh_render("3BandEQ-vst.so", read.T, sample_rate=48000, setup=settings)
        assert rate == 48000 and out.shape == (read.shape[0], 2), name
        tolerance = 2.0 ** -22 if name.endswith("flac") else 0
        np.testing.assert_allclose(out.T, expected, atol=tolerance, rtol=0, err_msg=name)


def without_write_time(data):
    """A WAV file's bytes with the time of writing that libsndfile stamps into the PEAK chunk of
    a float file (its second field) set to 0; every other byte as it is."""
    data = bytearray(data)
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE"
    offset = 12
    while offset + 8 <= len(data):
        size = int.from_bytes(data[offset + 4:offset + 8], "little")
        if data[offset:offset + 4] == b"PEAK":
            data[offset + 12:offset + 16] = bytes(4)
        offset += 8 + size + (size & 1)
    return bytes(data)


def render_dataset(synth, out, workers):
    run_example("render_dataset.py", synth, out, "--programs", "3", "--notes", "60,72",
                "--seconds", "0.3", "--release", "0.2", "--workers", workers)
    return {path.name: path.read_bytes() if path.suffix != ".wav"
            else without_write_time(path.read_bytes()) for path in sorted(out.iterdir())}


def test_render_dataset_on_a_local_cluster(tmp_path):
    synth = plugin_path("amsynth_vst.so")
    out = tmp_path / "dataset"
    files = render_dataset(synth, out, 2)
    with open(out / "labels.csv") as f:
        rows = list(csv.DictReader(f))
    assert sorted((int(r["program"]), int(r["note"])) for r in rows) == [
        (p, n) for p in range(3) for n in (60, 72)]
    assert sorted(files) == sorted([r["file"] for r in rows] + ["labels.csv"])
    sounds = {}
    for row in rows:
        audio, rate = soundfile.read(out / row["file"], dtype="float32", always_2d=True)
        assert rate == 44100 and audio.shape[0] == int(0.5 * 44100), row
        assert float(row["peak"]) == pytest.approx(np.abs(audio).max(), rel=1e-6)
        assert float(row["peak"]) > 0.01, row
        sounds[(row["program"], row["note"])] = audio
    # Every program sounds different.
    assert not np.array_equal(sounds[("0", "60")], sounds[("1", "60")])
    assert not np.array_equal(sounds[("1", "60")], sounds[("2", "60")])
    # One worker makes the same dataset, byte for byte but for the time of writing: every render
    # starts from the same state, whichever worker renders it after whatever it rendered before.
    single = render_dataset(synth, tmp_path / "single", 1)
    assert sorted(single) == sorted(files)
    differing = [name for name in files if single[name] != files[name]]
    assert not differing, f"{len(differing)} of {len(files)} files differ: {differing}"


@pytest.mark.skipif(not os.environ.get("NUV_DYING"), reason="the dying test plug-in is not given")
def test_render_jobs_that_crash_and_hang(tmp_path):
    out = tmp_path / "out"
    printed = run_example("render_jobs.py", os.environ["NUV_DYING"], out, "--jobs", "120",
                          "--workers", "4", "--crash-every", "40", "--hangs", "1")
    assert "116 written (116 files), 4 recorded (3 crashed, 1 hung, 0 other)" in printed
    failures = [line for line in (out / "failures.jsonl").read_text().splitlines() if line]
    assert len(failures) == 4
    assert len([name for name in os.listdir(out) if name.endswith(".wav")]) == 116
