"""nuvhost.scan() and plug-ins loaded by name: ScanEntry objects with the scanner's fields,
blocklisted files with their reasons, the cache shared with the tools, a name of two plug-ins
refused with its candidates, and load_plugin("Dragonfly Room Reverb").

Every test has a cache and a home folder of its own (XDG_CACHE_HOME, HOME): the user's cache is
never read or written.
"""
import os
import shutil

import pytest

import nuvhost

ROOM = "/usr/lib/lxvst/DragonflyRoomReverb-vst.so"


def fixture(name):
    path = os.environ.get(name)
    if not path or not os.path.exists(path):
        pytest.skip(f"{name} is not given")
    return path


@pytest.fixture(autouse=True)
def own_cache(tmp_path, monkeypatch):
    monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path / "cache"))
    monkeypatch.setenv("HOME", str(tmp_path / "home"))
    monkeypatch.delenv("VST_PATH", raising=False)
    monkeypatch.delenv("LXVST_PATH", raising=False)


@pytest.fixture
def folder(tmp_path):
    """Two copies of the named probe, the shell probe, a file that hangs and one that is not a
    plug-in."""
    plugins = tmp_path / "plugins"
    (plugins / "sub").mkdir(parents=True)
    shutil.copy(fixture("NUV_PROBE_SCANNED"), plugins / "a.so")
    shutil.copy(fixture("NUV_PROBE_SCANNED"), plugins / "sub" / "b.so")
    shutil.copy(fixture("NUV_PROBE_SHELL"), plugins / "shell.so")
    shutil.copy(os.path.join(fixture("NUV_FAULT_PLUGINS"), "fault-hang-load.so"), plugins)
    (plugins / "notes.so").write_text("not a plug-in\n")
    return plugins


def test_scan_gives_entries_with_the_plugins_facts(folder):
    entries = nuvhost.scan(folder, timeout=3)
    by_name = {os.path.relpath(e.path, folder): e for e in entries}
    assert sorted(by_name) == ["a.so", "fault-hang-load.so", "notes.so", "shell.so", "sub/b.so"]
    a = by_name["a.so"]
    assert isinstance(a, nuvhost.ScanEntry)
    assert (a.name, a.vendor, a.unique_id_text, a.unique_id) == (
        "Probe Scanned", "Probe Vendor", "PrNd", 0x50724E64)
    assert (a.num_inputs, a.num_outputs, a.num_parameters, a.num_programs) == (2, 2, 3, 1)
    assert a.is_effect and not a.is_instrument and not a.blocklisted
    assert a.category == "effect"
    shell = by_name["shell.so"]
    assert shell.category == "shell"
    assert shell.shell_plugins == [(0x50725330, "Probe Shell Delay"),
                                   (0x50725331, "Probe Shell Chorus"),
                                   (0x50725332, "Probe Shell Synth")]
    hang, notes = by_name["fault-hang-load.so"], by_name["notes.so"]
    assert (hang.status, hang.blocklisted) == ("hung", True)
    assert "time limit" in hang.reason
    assert (notes.status, notes.blocklisted) == ("failed", True)
    assert "not a loadable VST2 plug-in" in notes.reason
    assert "failed" in repr(notes)

    # The cache holds them for every later reader; a second scan examines nothing, the
    # hanging file included, until rescan=True.
    assert sorted(e.path for e in nuvhost.installed_plugins()) == sorted(e.path for e in entries)
    assert (entries.examined, entries.from_cache) == (5, 0)
    again = nuvhost.scan(folder, timeout=3)
    assert (again.examined, again.from_cache) == (0, 5)
    assert {e.path: e.status for e in again} == {e.path: e.status for e in entries}
    assert nuvhost.scan(folder, timeout=3, rescan=True).examined == 5


def test_names_and_ids_load_through_the_cache(folder):
    nuvhost.scan(folder, timeout=3)
    with nuvhost.load_plugin("Probe Shell") as plugin:
        assert plugin.path == str(folder / "shell.so")
        assert plugin.name == "Probe Shell"
    with nuvhost.load_plugin(0x50725368) as plugin:  # 'PrSh'
        assert plugin.path == str(folder / "shell.so")
    with pytest.raises(ValueError) as raised:
        nuvhost.load_plugin("Probe Scanned")
    assert "names 2 plug-ins" in str(raised.value)
    assert sorted(e.path for e in raised.value.candidates) == [
        str(folder / "a.so"), str(folder / "sub" / "b.so")]
    with pytest.raises(ValueError, match="inside the shell") as raised:
        nuvhost.find_plugin("Probe Shell Synth")
    assert raised.value.shell_path == str(folder / "shell.so")
    assert raised.value.shell_id == 0x50725332
    # load_plugin takes it from the shell the cache names.
    with nuvhost.load_plugin("Probe Shell Synth") as plugin:
        assert plugin.path == str(folder / "shell.so")
        assert (plugin.name, plugin.unique_id) == ("Probe Shell Synth", 0x50725332)
    with pytest.raises(FileNotFoundError, match="no plug-in named"):
        nuvhost.find_plugin("Nothing Of The Kind", scan_if_missing=False)
    # A path stays a path, found or not.
    with pytest.raises(FileNotFoundError):
        nuvhost.load_plugin(str(folder / "missing.so"))


def test_load_plugin_by_name_scans_the_default_folders_first():
    if not os.path.exists(ROOM):
        pytest.skip("Dragonfly Room Reverb is not installed")
    with nuvhost.load_plugin("Dragonfly Room Reverb") as reverb:
        assert reverb.path == ROOM
        assert reverb.name == "Dragonfly Room Reverb"
    names = {e.name for e in nuvhost.installed_plugins() if not e.blocklisted}
    assert "Dragonfly Room Reverb" in names
