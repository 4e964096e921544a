"""Shared fixtures of the nuvhost tests: the real plug-ins they play and the reference renders.

CTest passes the build's paths in the environment: PYTHONPATH (the package in the build),
NUV_ENGINE_RENDER (the C++ reference render), NUV_VST2_RENDER (the render tool, when built) and
NUV_PROBE_NOENTRY (a plug-in file without an entry point).
"""
import os
import subprocess
import time

import numpy as np
import pytest

FOLDERS = ["/usr/lib/vst", "/usr/lib/lxvst"]


def plugin_path(name):
    """The path of a Debian plug-in file, or a skip when its package is not installed."""
    for folder in FOLDERS:
        path = os.path.join(folder, name)
        if os.path.exists(path):
            return path
    pytest.skip(f"{name} is not installed in {' or '.join(FOLDERS)}")


def gone(pid, seconds=20.0):
    """Whether process `pid` has ended (or is a zombie), waited for up to `seconds`."""
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        try:
            with open(f"/proc/{pid}/stat") as stat:
                if stat.read().rsplit(")", 1)[1].split()[0] in ("Z", "X"):
                    return True
        except FileNotFoundError:
            return True
        time.sleep(0.01)
    return False


def write_planar(path, array):
    """The reference tools' raw format: channels, frames (int32), then planar float32."""
    array = np.ascontiguousarray(array, dtype=np.float32)
    with open(path, "wb") as f:
        f.write(np.array(array.shape, dtype=np.int32).tobytes())
        f.write(array.tobytes())


def read_planar(path):
    with open(path, "rb") as f:
        channels, frames = np.frombuffer(f.read(8), dtype=np.int32)
        return np.frombuffer(f.read(), dtype=np.float32).reshape(channels, frames)


def reference_render(tmp_path, plugins, array, sample_rate, block):
    """The same render outside Python: vst2-render --tail 0 when it is built, else the C++
    engine render. Returns (output, which tool)."""
    tool = os.environ.get("NUV_VST2_RENDER")
    if tool and os.path.exists(tool):
        import soundfile

        source, target = tmp_path / "in.wav", tmp_path / "out.wav"
        soundfile.write(source, np.asarray(array, dtype=np.float32).T, int(sample_rate),
                        subtype="FLOAT")
        subprocess.run(
            [tool, "--quiet", "-i", str(source), "-o", str(target), "--rate", str(int(sample_rate)),
             "--block", str(block), "--tail", "0", *plugins],
            check=True,
        )
        data, _ = soundfile.read(target, dtype="float32", always_2d=True)
        return np.ascontiguousarray(data.T), "vst2-render"
    engine = os.environ.get("NUV_ENGINE_RENDER")
    if not engine:
        pytest.skip("neither vst2-render nor the C++ engine render is given")
    source, target = tmp_path / "in.raw", tmp_path / "out.raw"
    write_planar(source, array)
    subprocess.run([engine, str(sample_rate), str(block), str(source), str(target), *plugins],
                   check=True, stdout=subprocess.DEVNULL)
    return read_planar(target), "engine"


@pytest.fixture
def noise():
    """One second of stereo noise at 48 kHz with an impulse, the same in every run."""
    rng = np.random.default_rng(23)
    array = (rng.standard_normal((2, 48000)) * 0.1).astype(np.float32)
    array[:, 1000] = 0.9
    return array


def fresh_render(name, *args, setup=None, **kwargs):
    """A render by a newly loaded instance: some plug-ins (MVerb, Nekobi) keep sound across
    effMainsChanged off and on, so a second render on one instance may start with the first
    one's reverb or voices."""
    import nuvhost

    with nuvhost.load_plugin(plugin_path(name)) as plugin:
        if setup:
            setup(plugin)
        return plugin(*args, **kwargs)
