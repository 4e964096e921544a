"""SysEx both ways and the MIDI key names, on the probe that sends back every MIDI event it
receives (NUV_PROBE_MIDI): what goes in comes out at the same frame, bytes for bytes."""
import os

import pytest

import nuvhost

RATE = 48000
DUMP = bytes([0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7])


@pytest.fixture
def echo():
    path = os.environ.get("NUV_PROBE_MIDI")
    if not path:
        pytest.skip("NUV_PROBE_MIDI is not set")
    plugin = nuvhost.load_plugin(path)
    yield plugin
    plugin.close()


class SysexMessage:
    """What mido.Message('sysex', data=..., time=...) gives a render: bytes() from F0 to F7."""

    is_meta = False

    def __init__(self, data, time):
        self.data, self.time = list(data), time

    def bytes(self):
        return [0xF0] + self.data + [0xF7]


@pytest.mark.parametrize(
    "message",
    [
        pytest.param((DUMP, 0.01), id="bytes"),
        pytest.param((list(DUMP), 0.01), id="list"),
        pytest.param(SysexMessage(DUMP[1:-1], 0.01), id="mido-like"),
    ],
)
def test_sysex_reaches_the_plugin_and_comes_back_at_its_frame(echo, message):
    note = (bytes([0x90, 60, 100]), 0.02)
    echo([message, note], 0.05, RATE)
    assert echo.last_midi_output == [(DUMP, 480 / RATE), (note[0], 960 / RATE)]


def test_a_real_mido_sysex_message(echo):
    mido = pytest.importorskip("mido")
    echo([mido.Message("sysex", data=[0x7D, 1, 2], time=0.01)], 0.05, RATE)
    assert echo.last_midi_output == [(bytes([0xF0, 0x7D, 1, 2, 0xF7]), 480 / RATE)]


@pytest.mark.parametrize(
    "data, reason",
    [
        (bytes([0xF0, 0x7E, 0x01]), "ends with F7"),
        (bytes([0xF0, 0x7E, 0x90, 0xF7]), "0 to 127"),
        (bytes([0xF0]) + bytes(65535) + bytes([0xF7]), "at most 65536"),
    ],
    ids=["no-f7", "status-inside", "too-long"],
)
def test_malformed_sysex_is_refused(echo, data, reason):
    with pytest.raises(ValueError, match=reason):
        echo([(data, 0.0)], 0.05, RATE)


def test_sysex_in_a_midi_file_reaches_the_plugin_and_is_written_back(echo, tmp_path):
    path = tmp_path / "in.mid"
    nuvhost.write_midi_file(path, [(DUMP, 0.25), (bytes([0x90, 64, 90]), 0.5)])
    echo(str(path), sample_rate=RATE)
    assert echo.last_midi_output == [(DUMP, 0.25), (bytes([0x90, 64, 90]), 0.5)]
    again = tmp_path / "out.mid"
    nuvhost.write_midi_file(again, echo.last_midi_output)
    assert again.read_bytes() == path.read_bytes()


def test_midi_key_names_are_the_ones_the_plugin_gives(echo):
    assert echo.midi_key_names() == {36: "Kick", 38: "Snare", 42: "Closed Hat"}
    assert echo.midi_key_names(channel=9) == echo.midi_key_names()


@pytest.mark.parametrize("channel, program", [(-1, 0), (16, 0), (0, -1)])
def test_midi_key_names_out_of_range_are_refused(echo, channel, program):
    with pytest.raises(ValueError):
        echo.midi_key_names(channel, program)


# Debian's MIDI plug-ins answer no key (Kars, Nekobi, amsynth, ZynAddSubFX and LSP's samplers
# and triggers, measured): an empty dict, not a guess.
@pytest.mark.parametrize(
    "path", ["/usr/lib/vst/Kars-vst.so", "/usr/lib/vst/lsp-plugins/multisampler-x12-do.so"]
)
def test_a_plugin_that_names_no_key_gives_an_empty_dict(path):
    if not os.path.exists(path):
        pytest.skip(f"{path} is not installed")
    plugin = nuvhost.load_plugin(path)
    try:
        assert plugin.midi_key_names() == {}
    finally:
        plugin.close()
