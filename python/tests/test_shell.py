"""Shell plug-ins, one file that holds several: load_plugin(path, plugin_name=NAME) loads one of
them by the name the shell lists (exact, then without case) or by its unique ID, in process and
isolated; a name it does not list raises ValueError with the names it holds, as pedalboard's
message gives them; Plugin.get_plugin_names_for_file lists them; a file of one plug-in keeps
its check of plugin_name. Shown on the probe made into a shell of three plug-ins that differ in
their counts (NUV_PROBE_SHELL), since no Debian file is a shell.
"""
import os

import numpy as np
import pytest

import nuvhost

NAMES = ["Probe Shell Delay", "Probe Shell Chorus", "Probe Shell Synth"]
# What each sub-plug-in is: name, inputs, outputs, parameters, instrument.
FACTS = {
    "Probe Shell Delay": ("Probe Shell Delay", 2, 2, 3, False),
    "Probe Shell Chorus": ("Probe Shell Chorus", 1, 2, 5, False),
    "Probe Shell Synth": ("Probe Shell Synth", 0, 2, 7, True),
}


def fixture(name):
    path = os.environ.get(name)
    if not path or not os.path.exists(path):
        pytest.skip(f"{name} is not given")
    return path


@pytest.fixture
def shell():
    return fixture("NUV_PROBE_SHELL")


@pytest.fixture(params=[False, True], ids=["in process", "isolated"])
def isolated(request):
    if request.param and not os.environ.get("NUV_VST2_WORKER"):
        pytest.skip("NUV_VST2_WORKER is not given")
    return request.param


@pytest.mark.parametrize("plugin_name, expected", [
    ("Probe Shell Chorus", "Probe Shell Chorus"),   # exactly as listed
    ("probe shell SYNTH", "Probe Shell Synth"),     # without case
    ("PrS0", "Probe Shell Delay"),                  # its ID in four characters
    ("1349669681", "Probe Shell Chorus"),           # its ID as a number
    ("0x50725332", "Probe Shell Synth"),            # and in hexadecimal
])
def test_a_shells_plugin_loads_by_name_or_id(shell, isolated, plugin_name, expected):
    name, inputs, outputs, parameters, instrument = FACTS[expected]
    with nuvhost.load_plugin(shell, plugin_name=plugin_name, isolated=isolated) as plugin:
        assert plugin.name == name
        assert (plugin.num_inputs, plugin.num_outputs) == (inputs, outputs)
        assert len(plugin.parameters) == parameters
        assert plugin.is_instrument == instrument


def test_the_loaded_plugin_renders_as_itself(shell, isolated):
    # The chorus takes one input into two outputs: the probe copies input 0 to output 0 and
    # leaves output 1 silent. The shell whole takes two inputs and copies both.
    audio = np.linspace(-0.5, 0.5, 1024, dtype=np.float32)[np.newaxis, :]
    with nuvhost.load_plugin(shell, plugin_name="Probe Shell Chorus", isolated=isolated) as chorus:
        out = chorus(audio, 48000)
    assert out.shape == (2, 1024)
    np.testing.assert_array_equal(out[0], audio[0])
    assert not np.any(out[1])
    with nuvhost.load_plugin(shell, isolated=isolated) as whole:
        assert whole.name == "Probe Shell"
        assert whole.num_inputs == 2


def test_a_name_the_shell_does_not_list_is_refused_with_its_names(shell, isolated):
    with pytest.raises(ValueError) as raised:
        nuvhost.load_plugin(shell, plugin_name="Probe Shell Flanger", isolated=isolated)
    message = str(raised.value)
    assert "contains 3 plugins" in message
    assert "'Probe Shell Flanger' matched no plugins" in message
    for name in NAMES:
        assert f'"{name}"' in message


def test_the_names_in_a_file_are_listed(shell):
    assert nuvhost.Plugin.get_plugin_names_for_file(shell) == NAMES
    single = fixture("NUV_PROBE_SCANNED")
    assert nuvhost.Plugin.get_plugin_names_for_file(single) == ["Probe Scanned"]


def test_a_file_of_one_plugin_keeps_its_check_of_the_name():
    single = fixture("NUV_PROBE_SCANNED")
    with nuvhost.load_plugin(single, plugin_name="Probe Scanned") as plugin:
        assert plugin.name == "Probe Scanned"
    with pytest.raises(ValueError, match="holds the plug-in 'Probe Scanned' only"):
        nuvhost.load_plugin(single, plugin_name="Probe Shell Delay")


def test_a_new_instance_is_the_shells_plugin_again(shell, isolated):
    # A plug-in that keeps sound past a reset is replaced by a new instance of its file (the
    # render's reset): it must be the same sub-plug-in of the shell again.
    with nuvhost.load_plugin(shell, plugin_name="Probe Shell Chorus", isolated=isolated) as chorus:
        old = chorus._handle
        chorus._reload()
        assert chorus._handle is not old
        assert chorus.name == "Probe Shell Chorus"
        assert (chorus.num_inputs, chorus.num_outputs) == (1, 2)
