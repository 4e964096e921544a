"""SysEx both ways and the MIDI key names, on the probe that sends back every MIDI event it
receives (NUV_PROBE_MIDI), in process and isolated alike: what goes in comes out at the same
frame, bytes for bytes; through chains of probes in process, isolated, mixed and in one worker
as through the chain in process."""
import os

import pytest

import nuvhost

RATE = 48000
DUMP = bytes([0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7])


def probe_path():
    path = os.environ.get("NUV_PROBE_MIDI")
    if not path:
        pytest.skip("NUV_PROBE_MIDI is not set")
    return path


@pytest.fixture(params=[False, True], ids=["in-process", "isolated"])
def echo(request):
    plugin = nuvhost.load_plugin(probe_path(), isolated=request.param)
    assert getattr(plugin, "isolated", False) == request.param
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


LONG = bytes([0xF0]) + bytes(range(100)) * 3 + bytes([0xF7])  # 302 bytes
# At whole frames, so that the times come back as given.
MESSAGES = [
    (DUMP, 480 / RATE),
    (bytes([0x90, 36, 100]), 480 / RATE),
    (list(LONG), 960 / RATE),
    (bytes([0xF0, 0x7D, 0xF7]), 965 / RATE),
    (bytes([0x80, 36, 0]), 1440 / RATE),
]
SENT = [(bytes(data), time) for data, time in MESSAGES]


def probes(hosts):
    """A chain of probes, each in process (False) or isolated (True); "shared" for all of them
    in one worker."""
    path = probe_path()
    if hosts == "shared":
        return nuvhost.load_chain([path, path], isolated=True)
    return nuvhost.Chain([nuvhost.load_plugin(path, isolated=isolated) for isolated in hosts])


def sent_by(chain):
    """What the nodes of the chain sent out in its last render (its first plug-in keeps it), in
    time order, as (bytes, seconds)."""
    return sorted(chain[0].last_midi_output, key=lambda event: (event[1], event[0]))


@pytest.mark.parametrize(
    "hosts",
    [(True,), (True, True), (True, False), (False, True), "shared"],
    ids=["isolated", "two-isolated", "isolated-then-in-process", "in-process-then-isolated",
         "one-worker"],
)
def test_sysex_through_chains_of_probes_as_in_process(hosts):
    chain = probes(hosts)
    twin = probes((False,) * (len(hosts) if hosts != "shared" else 1))
    try:
        chain(MESSAGES, 0.05, RATE)
        twin(MESSAGES, 0.05, RATE)
        # Each node of the chain sends back what reached it; one worker is one node.
        assert sent_by(twin) == sorted(SENT * len(twin), key=lambda e: (e[1], e[0]))
        assert sent_by(chain) == sent_by(twin)
    finally:
        for plugin in list(chain) + list(twin):
            plugin.close()


def test_sysex_of_a_midi_file_through_a_chain_in_one_worker(tmp_path):
    path = tmp_path / "in.mid"
    nuvhost.write_midi_file(path, [(DUMP, 0.25), (bytes([0x90, 64, 90]), 0.5), (LONG, 0.5)])
    chain = probes("shared")
    try:
        chain(str(path), sample_rate=RATE)
        expected = [(DUMP, 0.25), (bytes([0x90, 64, 90]), 0.5), (LONG, 0.5)]
        assert chain[0].last_midi_output == expected
    finally:
        for plugin in chain:
            plugin.close()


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


# A SysEx message of the longest length, 64 KiB from F0 to F7.
BIG = bytes([0xF0]) + bytes(65534) + bytes([0xF7])


def test_sysex_delivered_call_after_call_passes_the_queued_bound_in_total(echo):
    """SysEx queued and delivered in each streaming call leaves its room to the next: more than
    the 64 MiB that may wait at once, in all, reaches the plug-in (one message a block)."""
    calls, each = 3, 400
    midi = [(BIG, i * 512 / RATE) for i in range(each)]
    for _ in range(calls):
        echo(midi, each * 512 / RATE, RATE, buffer_size=512, reset=False)
    assert echo.last_render["stream"]["nodes"][0]["events_delivered"] == calls * each


def test_sysex_of_a_midi_file_past_the_queued_bound_raises(echo, tmp_path):
    """A MIDI file whose SysEx would make more than the 64 MiB that may wait at once raises
    instead of losing the messages past it."""
    path = tmp_path / "big.mid"
    nuvhost.write_midi_file(path, [(BIG, 0.5)] * 1100)
    with pytest.raises(ValueError, match="queued SysEx messages would pass 67108864 bytes"):
        echo(str(path), sample_rate=RATE)
