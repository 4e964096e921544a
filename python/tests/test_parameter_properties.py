"""What Debian's plug-ins tell of their parameters, through Parameter.properties: DPF's integer
ranges and switches, LSP's labels and short labels, and IEM's (JUCE) files, which do not answer
and are reported so, with nothing filled in."""
import pytest

import nuvhost
from conftest import plugin_path

# (case, file, parameter, the fields expected; those not named are None or False)
CASES = [
    ("DPF integer range", "Nekobi-vst.so", 0,
     {"answered": True, "switch": False, "integer_range": (0, 1), "label": "Waveform"}),
    ("DPF switch", "Kars-vst.so", 0, {"answered": True, "switch": True, "label": "Sustain"}),
    ("LSP short label", "lsp-plugins/sc-compressor-stereo.so", 5,
     {"answered": True, "switch": False, "label": "Sidechain type", "short_label": "sct"}),
    ("IEM does not answer", "iem.at/libStereoEncoder.so", 0,
     {"answered": False, "switch": None, "label": None, "short_label": None}),
]


@pytest.mark.parametrize("case,name,index,expected", CASES, ids=[c[0] for c in CASES])
def test_properties_are_what_the_plugin_answered(case, name, index, expected):
    with nuvhost.load_plugin(plugin_path(name)) as plugin:
        parameter = list(plugin.parameters.values())[index]
        properties = parameter.properties
    for key, value in expected.items():
        assert properties[key] == value, (case, key)
    assert properties["can_be_automated"] is True, case
    if not expected["answered"]:
        assert all(properties[k] is None for k in properties
                   if k not in ("answered", "can_be_automated")), case


def test_an_index_outside_the_parameters_is_an_index_error():
    from nuvhost import _native

    with nuvhost.load_plugin(plugin_path("3BandEQ-vst.so")) as plugin:
        with pytest.raises(IndexError):
            _native.parameter_properties(plugin._handle, len(plugin.parameters))


def test_pins_and_arrangement_as_the_plugin_reports_them():
    with nuvhost.load_plugin(plugin_path("iem.at/libStereoEncoder.so")) as encoder:
        pins = encoder.input_pins
        assert [pin["label"] for pin in pins[:2]] == ["Input L", "Input R"]
        assert len(encoder.output_pins) == encoder.num_outputs
        inputs, outputs = encoder.speaker_arrangement
        assert outputs == {"type": -2, "channels": 64}
    with nuvhost.load_plugin(plugin_path("lsp-plugins/sc-compressor-stereo.so")) as lsp:
        # LSP answers neither: said so, nothing made up.
        assert lsp.input_pins == [None] * 4
        assert lsp.speaker_arrangement is None
