"""The plug-in scanner: what is installed, from the cache that the tools share.

``scan()`` walks the plug-in folders (VST_PATH, LXVST_PATH, then ~/.vst, ~/.lxvst,
/usr/local/lib/vst, /usr/local/lib/lxvst, /usr/lib/vst, /usr/lib/lxvst), examines each file
that is new or changed in a child process with a time limit, and keeps what it learns in the
cache under $XDG_CACHE_HOME/nuvvsthost/ that vst2-info and vst2-render read too. A file that
crashed, hung or did not load is blocklisted until it changes or ``rescan=True``.
"""

import os as _os
import sys as _sys

from . import _native

__all__ = ["ScanEntry", "ScanResult", "scan", "installed_plugins", "find_plugin"]

# The child that examines one file: this Python, with this package importable, calling the
# native examination, which writes the entry on descriptor 3 (the scanner appends the path).
_PACKAGE_PARENT = _os.path.dirname(_os.path.dirname(_os.path.abspath(__file__)))
_EXAMINE = (
    "import sys; sys.path.insert(0, sys.argv[1]); "
    "from nuvhost import _native; sys.exit(_native.examine_to_fd(sys.argv[2]))"
)


def _examiner():
    return [_sys.executable, "-c", _EXAMINE, _PACKAGE_PARENT]


class ScanEntry:
    """What the scan learned of one file, without loading it again.

    Attributes: path, name, vendor, product, unique_id (an int), unique_id_text (its four
    characters), version, category ("effect", "synth", "shell", ...), is_instrument, is_effect,
    num_inputs, num_outputs, midi_inputs, midi_outputs, num_parameters, num_programs,
    has_editor, latency, shell_plugins (a list of (unique_id, name) for a shell), status ("ok",
    "failed", "crashed" or "hung"), reason (why, for the others), blocklisted.
    """

    __slots__ = (
        "path", "status", "reason", "name", "vendor", "product", "unique_id", "version",
        "category", "is_instrument", "num_inputs", "num_outputs", "midi_inputs",
        "midi_outputs", "num_parameters", "num_programs", "has_editor", "latency",
        "shell_plugins", "size", "modified_ns", "hash", "seconds",
    )

    def __init__(self, fields):
        for key in self.__slots__:
            setattr(self, key, fields[key])

    @property
    def blocklisted(self):
        """True for a file that crashed, hung or failed to load: it is not examined again
        until it changes or a scan is given rescan=True."""
        return self.status != "ok"

    @property
    def is_effect(self):
        return self.status == "ok" and not self.is_instrument

    @property
    def unique_id_text(self):
        return "".join(
            chr(c) if 32 <= c < 127 else "." for c in self.unique_id.to_bytes(4, "big")
        )

    def load(self, host=None):
        """Loads the plug-in: nuvhost.load_plugin(self.path, host)."""
        from . import load_plugin

        return load_plugin(self.path, host)

    def __repr__(self):
        if self.blocklisted:
            return f"<nuvhost.ScanEntry {self.path} {self.status}: {self.reason}>"
        return f"<nuvhost.ScanEntry {self.name!r} '{self.unique_id_text}' {self.path}>"


class ScanResult(list):
    """The ScanEntry objects of a scan, one a file found, with what the scan did: examined
    (files examined in a child process), from_cache (entries taken from the cache unchanged)
    and seconds."""

    def __init__(self, entries, examined, from_cache, seconds):
        super().__init__(entries)
        self.examined = examined
        self.from_cache = from_cache
        self.seconds = seconds


def _cache(cache):
    return "" if cache is None else _os.fsdecode(cache)


def scan(folders=None, *, rescan=False, jobs=None, timeout=30.0, cache=None):
    """Scans the plug-in folders into the cache and returns a ScanEntry for every file found
    (a ScanResult: a list that also tells how many files were examined).

    `folders`: the folders to walk (default: the environment's and the usual ones). Only files
    that are new or changed since the last scan are examined, each in a child process with a
    time limit of `timeout` seconds, `jobs` at a time (default: the number of processors);
    ``rescan=True`` examines every file again, blocklisted ones too. `cache`: the cache file
    (default $XDG_CACHE_HOME/nuvvsthost/plugins.cache). Raises OSError when the cache cannot
    be written.
    """
    if isinstance(folders, (str, bytes, _os.PathLike)):
        folders = [folders]
    folders = [_os.fsdecode(f) for f in (folders or [])]
    jobs = 0 if jobs is None else int(jobs)
    if jobs < 0:
        raise ValueError(f"jobs is a number of processes from 1, or None, not {jobs}")
    timeout = float(timeout)
    if not timeout > 0:
        raise ValueError(f"timeout is a number of seconds above 0, not {timeout}")
    result = _native.scan(folders, _cache(cache), _examiner(), jobs, timeout, bool(rescan))
    if not result["ok"]:
        raise OSError(result["error"])
    return ScanResult([ScanEntry(fields) for fields in result["found"]], result["examined"],
                      result["from_cache"], result["seconds"])


def installed_plugins(cache=None):
    """The entries of the cache as the last scan left them, blocklisted files among them;
    nothing is examined."""
    return [ScanEntry(fields) for fields in _native.cached_entries(_cache(cache))]


def find_plugin(name, cache=None, scan_if_missing=True):
    """The path of the plug-in that `name` names: its unique ID (an int, a decimal or 0x text,
    or its four characters), its name, product or file name (without case), or a part of its
    name. A name the cache does not hold makes a scan of the default folders first.

    Raises FileNotFoundError when no plug-in answers, ValueError when several do (their paths
    are in the message and in ``.candidates``, as ScanEntry objects) or when the name is a
    plug-in inside a shell (``.shell_path`` and ``.shell_id`` then say which; load it with
    ``load_plugin(shell_path, plugin_name=...)``, or by its name alone through load_plugin).
    """
    text = str(name) if isinstance(name, int) else name
    found = _find(text, cache, scan_if_missing)
    if found["result"] == "found":
        return found["path"]
    if found["result"] == "not_found":
        where = _cache(cache) or _native.default_cache_path()
        raise FileNotFoundError(f"{found['message']} in the plug-in cache {where}")
    if found["result"] == "in_shell":
        error = ValueError(f"{text!r} is a plug-in inside the shell {found['path']}: load it "
                           f"with load_plugin({found['path']!r}, plugin_name={text!r})")
        error.shell_path, error.shell_id = found["path"], found["shell_id"]
    else:
        error = ValueError(found["message"])
    error.candidates = [ScanEntry(fields) for fields in found["candidates"]]
    raise error


def _find(text, cache, scan_if_missing):
    """The cache's lookup of `text`, after a scan when it holds nothing of that name."""
    found = _native.lookup(text, _cache(cache))
    if found["result"] == "not_found" and scan_if_missing:
        scan(cache=cache)
        found = _native.lookup(text, _cache(cache))
    return found


def _plugin_target(value):
    """The path that load_plugin's argument names and, for a plug-in the cache lists inside a
    shell, its unique ID as text (else None)."""
    text = str(value) if isinstance(value, int) and not isinstance(value, bool) else value
    if isinstance(text, str) and not _native.looks_like_path(text):
        found = _find(text, None, True)
        if found["result"] == "in_shell":
            return found["path"], str(found["shell_id"])
    return _plugin_path(value), None


def _plugin_path(value):
    """The path that load_plugin's argument names: a path as it is, else a name or ID."""
    if isinstance(value, int) and not isinstance(value, bool):
        return find_plugin(value)
    text = _os.fsdecode(value)
    return text if _native.looks_like_path(text) else find_plugin(text)
