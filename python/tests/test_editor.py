"""The editor from Python: show_editor until its event is set or its window is closed, with the
GIL released and the editor's changes in the plug-in's parameters afterwards; screenshots of
editors as arrays and PNG files; and the errors, of pedalboard's types where it has them.

The tests that open a window need an X display (the test command runs them under xvfb-run) and
xdotool, which finds the window and moves the pointer (XTest); without them they are skipped.
"""
import ctypes
import ctypes.util
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import threading
import time
import zlib

import numpy as np
import pytest

import nuvhost
from conftest import plugin_path

XDOTOOL = shutil.which("xdotool")
needs_display = pytest.mark.skipif(
    not os.environ.get("DISPLAY") or not XDOTOOL,
    reason="an X display (DISPLAY, as under xvfb-run) and xdotool are needed to show editors",
)
EQ = "3BandEQ-vst.so"
EQ_SIZE = (372, 392)  # 3BandEQ's editor rectangle (effEditGetRect), height and width
LIMIT = 30.0  # seconds: the generous limit of every wait for a window or a change


def xdotool(*args):
    return subprocess.run(
        [XDOTOOL, *map(str, args)], capture_output=True, text=True, timeout=LIMIT, check=True
    ).stdout


def wait_for_window(title):
    """The id of the shown window titled exactly `title`, once it is there (xdotool --sync)."""
    found = xdotool("search", "--sync", "--onlyvisible", "--name", f"^{re.escape(title)}$")
    return int(found.split()[0])


def window_size(window):
    """(height, width) of an X window."""
    out = xdotool("getwindowgeometry", window)
    width, height = re.search(r"Geometry: (\d+)x(\d+)", out).groups()
    return int(height), int(width)


def ask_to_close(window):
    """Sends the window the WM_DELETE_WINDOW message a window manager's close button sends."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.c_void_p]
    x11.XFlush.argtypes = x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):  # XClientMessageEvent, padded to an XEvent
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                    ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                    ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]

    display = x11.XOpenDisplay(None)
    assert display, "no connection to the display"
    event = ClientMessage(type=33, window=window, format=32)  # 33: ClientMessage
    event.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)


def wait_for_size(window, size):
    """The window's (height, width) once it is `size`, or as it is after the limit: the window
    is sized to the editor once the editor has opened in it."""
    until = time.monotonic() + LIMIT
    while window_size(window) != size and time.monotonic() < until:
        time.sleep(0.02)
    return window_size(window)


class Shown:
    """show_editor(event) on a thread of its own, ended by setting the event when the block is
    left; what it raised, if anything, in `errors`."""

    def __init__(self, plugin, event):
        self.event = event
        self.errors = []
        self.thread = threading.Thread(target=self._run, args=(plugin, event), daemon=True)

    def _run(self, plugin, event):
        try:
            plugin.show_editor(event)
        except BaseException as error:  # handed to the test
            self.errors.append(error)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        if self.event is not None:
            self.event.set()
        self.thread.join(LIMIT)

    def returned(self):
        self.thread.join(LIMIT)
        return not self.thread.is_alive()


@needs_display
def test_show_editor_shows_the_editor_until_the_event_is_set_and_others_run_meanwhile():
    with nuvhost.load_plugin(plugin_path(EQ)) as eq:
        event = threading.Event()
        with Shown(eq, event) as shown:
            window = wait_for_window(eq.name)
            assert wait_for_size(window, EQ_SIZE) == EQ_SIZE
            # The GIL is free while the editor is shown: this thread renders the same plug-in.
            out = eq(np.full((2, 4410), 0.25, dtype=np.float32), 44100)
            assert out.shape == (2, 4410) and np.abs(out).max() > 0.1
            assert shown.thread.is_alive(), "show_editor returned before the event was set"
            event.set()
            assert shown.returned(), "show_editor did not return once the event was set"
            assert shown.errors == []


@needs_display
def test_show_editor_returns_when_the_window_is_closed():
    with nuvhost.load_plugin(plugin_path(EQ)) as eq:
        with Shown(eq, None) as shown:
            window = wait_for_window(eq.name)
            wait_for_size(window, EQ_SIZE)
            ask_to_close(window)
            assert shown.returned(), "show_editor did not return once its window was closed"
            assert shown.errors == []
        assert eq.parameters[0].raw_value == pytest.approx(0.5)  # the plug-in lives on


@needs_display
def test_closing_the_plugin_on_another_thread_ends_show_editor_with_value_error():
    eq = nuvhost.load_plugin(plugin_path(EQ))
    with Shown(eq, threading.Event()) as shown:
        window = wait_for_window(eq.name)
        wait_for_size(window, EQ_SIZE)
        eq.close()  # the library closes the editor first, then the plug-in
        assert shown.returned(), "show_editor went on after its plug-in was closed"
    assert len(shown.errors) == 1 and isinstance(shown.errors[0], ValueError)
    assert "closed" in str(shown.errors[0])


@needs_display
def test_ctrl_c_ends_show_editor_on_the_main_thread_with_keyboard_interrupt():
    script = (
        "import nuvhost\n"
        f"plugin = nuvhost.load_plugin({plugin_path(EQ)!r})\n"
        "try:\n"
        "    plugin.show_editor()\n"
        "except KeyboardInterrupt:\n"
        "    print('KeyboardInterrupt', flush=True)\n"
    )
    child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, text=True)
    try:
        wait_for_window("3 Band EQ")
        child.send_signal(signal.SIGINT)
        out, _ = child.communicate(timeout=LIMIT)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert "KeyboardInterrupt" in out and child.returncode == 0


@needs_display
def test_a_drag_in_the_editor_changes_the_parameter_python_reads():
    with nuvhost.load_plugin(plugin_path(EQ)) as eq:
        low = eq.parameters[0]
        assert low.name == "Low" and low.raw_value == pytest.approx(0.5)
        event = threading.Event()
        with Shown(eq, event) as shown:
            window = wait_for_window(eq.name)
            assert wait_for_size(window, EQ_SIZE) == EQ_SIZE
            # The Low slider's knob (at 78, 137 in the editor) dragged up by 60 pixels.
            xdotool("mousemove", "--window", window, 78, 137, "mousedown", 1,
                    "mousemove", "--window", window, 78, 110,
                    "mousemove", "--window", window, 78, 77, "mouseup", 1)
            until = time.monotonic() + LIMIT
            while low.raw_value == pytest.approx(0.5) and time.monotonic() < until:
                time.sleep(0.02)
            event.set()
            assert shown.returned() and shown.errors == []
        assert low.raw_value > 0.6, "the drag in the editor did not reach the parameter"


@needs_display
def test_the_window_follows_an_editor_that_asks_for_another_size():
    probe, script = os.environ.get("NUV_PROBE"), os.environ.get("NUV_PROBE_SCRIPT")
    if not (probe and script):
        pytest.skip("the probe and its script module are not given")
    script = ctypes.CDLL(script)
    script.ProbeScriptSizeAnswer.restype = ctypes.c_long
    # A 300 x 200 editor that asks for 500 x 320 at every idle call.
    assert script.ProbeScriptSizingEditor(probe.encode(), 300, 200, 500, 320) == 0
    with nuvhost.load_plugin(probe) as editor:
        with Shown(editor, threading.Event()) as shown:
            window = wait_for_window(editor.name)
            assert wait_for_size(window, (320, 500)) == (320, 500)
        assert shown.errors == []
    assert script.ProbeScriptSizeAnswer(probe.encode()) == 1  # answered: resized


@needs_display
def test_the_window_follows_an_editor_that_asks_for_sizes_from_a_thread_of_its_own():
    probe, script = os.environ.get("NUV_PROBE"), os.environ.get("NUV_PROBE_SCRIPT")
    if not (probe and script):
        pytest.skip("the probe and its script module are not given")
    script = ctypes.CDLL(script)
    script.ProbeScriptThreadSizeAnswer.restype = ctypes.c_long
    # A 300 x 200 editor whose own thread asks 2001 times, from 420 x 260 to 500 x 320 and back,
    # while the editor idles, and 500 x 320 last.
    assert script.ProbeScriptThreadSizingEditor(probe.encode(), 300, 200, 2001, 420, 260,
                                                500, 320) == 0
    with nuvhost.load_plugin(probe) as editor:
        with Shown(editor, threading.Event()) as shown:
            window = wait_for_window(editor.name)
            until = time.monotonic() + LIMIT
            while script.ProbeScriptThreadSizeAnswer(probe.encode()) == -2 and \
                    time.monotonic() < until:
                time.sleep(0.02)
            assert script.ProbeScriptThreadSizeAnswer(probe.encode()) == 1  # answered: resized
            assert wait_for_size(window, (320, 500)) == (320, 500)
            assert shown.thread.is_alive() and shown.errors == []
        assert shown.returned() and shown.errors == []


@needs_display
@pytest.mark.parametrize("file, size", [
    (EQ, EQ_SIZE),
    ("MVerb-vst.so", None),
    # LSP's editor asks for its window's size (audioMasterSizeWindow) as it opens.
    ("lsp-plugins/compressor-stereo.so", (525, 972)),
    ("DragonflyRoomReverb-vst.so", (345, 920)),
])
def test_a_screenshot_is_the_editor_at_its_size_and_not_blank(file, size):
    with nuvhost.load_plugin(plugin_path(file)) as plugin:
        image = plugin.editor_screenshot()
        assert image.dtype == np.uint8 and image.ndim == 3 and image.shape[2] == 3
        if size:
            assert image.shape[:2] == size
        # The window shown by show_editor is sized to the same rectangle.
        with Shown(plugin, threading.Event()) as shown:
            window = wait_for_window(plugin.name)
            assert wait_for_size(window, image.shape[:2]) == image.shape[:2]
        assert shown.errors == []
    # An editor that drew: far from one colour (3BandEQ measured 19), and not the magenta
    # behind an editor that drew nothing.
    assert image.reshape(-1, 3).astype(float).std(axis=0).mean() > 5.0
    assert (image.reshape(-1, 3) != [255, 0, 255]).any(axis=1).mean() > 0.9


def read_png(path):
    """The RGB pixels of a PNG file as the module writes them (8-bit RGB, filter 0)."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    chunks, at = {}, 8
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        chunks[kind] = chunks.get(kind, b"") + data[at + 8:at + 8 + length]
        at += 12 + length
    width, height, depth, colour = struct.unpack(">IIBB", chunks[b"IHDR"][:10])
    assert (depth, colour) == (8, 2)
    rows = np.frombuffer(zlib.decompress(chunks[b"IDAT"]), np.uint8).reshape(height, -1)
    assert (rows[:, 0] == 0).all()
    return rows[:, 1:].reshape(height, width, 3)


@needs_display
def test_a_screenshot_writes_a_png_of_the_same_pixels_and_replaces_a_file_whole(tmp_path):
    target = tmp_path / "eq.png"
    target.write_bytes(b"the old file")
    with nuvhost.load_plugin(plugin_path(EQ)) as eq:
        image = eq.editor_screenshot(target)
        np.testing.assert_array_equal(read_png(target), image)
        assert sorted(os.listdir(tmp_path)) == ["eq.png"]  # no temporary file left
        # A folder is not replaced: the error names the path, and the folder stays.
        folder = tmp_path / "folder"
        folder.mkdir()
        with pytest.raises(OSError) as raised:
            eq.editor_screenshot(folder)
        assert raised.value.filename == str(folder) and folder.is_dir()
        with pytest.raises(FileNotFoundError):
            eq.editor_screenshot(tmp_path / "no such folder" / "eq.png")


@needs_display
def test_a_screenshot_never_replaces_the_plugin_file(tmp_path):
    copy = tmp_path / EQ
    shutil.copyfile(plugin_path(EQ), copy)
    before = copy.read_bytes()
    with nuvhost.load_plugin(copy) as eq:
        with pytest.raises(ValueError, match="own file"):
            eq.editor_screenshot(copy)
    assert copy.read_bytes() == before


@needs_display
def test_one_editor_of_a_plugin_at_a_time():
    with nuvhost.load_plugin(plugin_path(EQ)) as eq:
        event = threading.Event()
        with Shown(eq, event) as shown:
            wait_for_window(eq.name)
            with pytest.raises(RuntimeError, match="open already"):
                eq.editor_screenshot()
            with pytest.raises(RuntimeError, match="open already"):
                eq.show_editor(event)
            event.set()
            assert shown.returned() and shown.errors == []
        assert eq.editor_screenshot().shape[:2] == EQ_SIZE  # and again once it is closed


@pytest.mark.parametrize("call", ["show_editor", "editor_screenshot"])
def test_a_plugin_without_an_editor_raises_runtime_error(call):
    with nuvhost.load_plugin(plugin_path("MaBitcrush-vst.so")) as crush:
        with pytest.raises(RuntimeError, match="has no editor"):
            getattr(crush, call)()


def test_show_editor_refuses_a_close_event_without_is_set():
    with nuvhost.load_plugin(plugin_path(EQ)) as eq:
        with pytest.raises(TypeError, match="threading.Event"):
            eq.show_editor(close_event=5)


def test_an_event_set_already_returns_at_once_once_the_editor_can_be_shown():
    with nuvhost.load_plugin(plugin_path(EQ)) as eq:
        event = threading.Event()
        event.set()
        if os.environ.get("DISPLAY"):
            eq.show_editor(event)  # no window opens: nothing to wait for
        else:
            with pytest.raises(RuntimeError, match="no display"):
                eq.show_editor(event)
    with pytest.raises(ValueError, match="closed"):
        eq.show_editor(event)


@pytest.mark.parametrize("call", ["show_editor()", "editor_screenshot()"])
def test_without_a_display_both_calls_raise_runtime_error(call):
    script = (
        "import nuvhost\n"
        f"plugin = nuvhost.load_plugin({plugin_path(EQ)!r})\n"
        "try:\n"
        f"    plugin.{call}\n"
        "except RuntimeError as error:\n"
        "    print('RuntimeError:', error)\n"
    )
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    out = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True,
                         timeout=LIMIT)
    assert "RuntimeError:" in out.stdout and "no display" in out.stdout, out.stdout + out.stderr


@pytest.mark.skipif(not os.environ.get("NUV_VST2_WORKER"), reason="the worker is not given")
@pytest.mark.parametrize("call", ["show_editor", "editor_screenshot"])
def test_an_isolated_plugin_shows_no_editor(call):
    with nuvhost.load_plugin(plugin_path(EQ), isolated=True) as eq:
        with pytest.raises(RuntimeError, match="isolated"):
            getattr(eq, call)()
