"""Type stub of nuvhost: VST2 plug-ins in Python with numpy arrays."""
import os
import threading
from typing import (
    Any,
    Dict,
    Iterable,
    Iterator,
    List,
    Mapping,
    MutableSequence,
    Optional,
    Sequence,
    Tuple,
    Union,
    overload,
)

import numpy as np
import numpy.typing as npt

__version__: str
# The native module, which the package's Python files use.
_native: Any

_PathLike = Union[str, bytes, os.PathLike]
# MIDI: (bytes, seconds) tuples, mido messages (time: seconds from the start), or a MIDI file.
_MidiMessage = Union[Tuple[bytes, float], Any]
_Midi = Union[_PathLike, Iterable[_MidiMessage]]
# A parameter by index or name; for a chain (node, index or name).
_ParameterKey = Union[int, str]
_Automation = Mapping[
    Union[_ParameterKey, Tuple[int, _ParameterKey]], Union[Sequence[Tuple[float, float]], Any]
]
_AudioArray = npt.ArrayLike

class LoadError(ImportError, RuntimeError):
    """The plug-in did not load; ``reason`` is the library's text. An ImportError, as
    pedalboard's load errors are."""

    path: str  # type: ignore[assignment]
    reason: str

class PluginError(RuntimeError):
    """The plug-in threw during the named call; it is marked crashed."""

class PluginCrashed(PluginError):
    """An isolated plug-in's worker crashed or hung in the named call; the interpreter lives
    on."""

    signal: Optional[int]
    hang: bool
    call: str
    reason: str

class Parameter:
    """One parameter: its index, name, unit, display text and normalised value, and what its
    display text shows (pedalboard's AudioProcessorParameter)."""

    index: int
    def __init__(self, plugin: "Plugin", index: int) -> None: ...
    @property
    def name(self) -> str: ...
    @property
    def label(self) -> str: ...
    @property
    def units(self) -> str: ...
    @property
    def display(self) -> str: ...
    @property
    def string_value(self) -> str: ...
    @property
    def properties(self) -> Dict[str, Any]: ...
    @property
    def value(self) -> float: ...
    @value.setter
    def value(self, value: float) -> None: ...
    @property
    def raw_value(self) -> float: ...
    @raw_value.setter
    def raw_value(self, value: float) -> None: ...
    @property
    def python_name(self) -> str: ...
    @property
    def type(self) -> type: ...
    @property
    def min_value(self) -> Union[None, float, bool]: ...
    @property
    def max_value(self) -> Union[None, float, bool]: ...
    @property
    def valid_values(self) -> List[Union[float, bool, str]]: ...
    @property
    def range(self) -> Tuple[Any, Any, Any]: ...
    @property
    def step_size(self) -> Optional[float]: ...
    @property
    def approximate_step_size(self) -> Optional[float]: ...
    def current(self) -> Union[float, bool, str]: ...
    def raw_value_for(self, value: Union[float, bool, str]) -> float: ...
    def __float__(self) -> float: ...

class Parameters(Mapping[str, Parameter]):
    """The parameters of a plug-in by name or index; iterating gives the names."""

    def __init__(self, plugin: "Plugin") -> None: ...
    def __getitem__(self, key: _ParameterKey) -> Parameter: ...
    def __setitem__(self, key: _ParameterKey, value: float) -> None: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...
    def __contains__(self, key: object) -> bool: ...
    def index_of(self, key: _ParameterKey) -> int: ...

class _Renderer:
    @property
    def last_render(self) -> Optional[Dict[str, Any]]: ...
    # pedalboard's two orders: (input_array, sample_rate, buffer_size, reset) for audio, and
    # (midi_messages, duration, sample_rate, num_channels, buffer_size, reset) for MIDI first.
    @overload
    def process(
        self,
        input_array: Optional[_AudioArray] = ...,
        sample_rate: Optional[float] = ...,
        buffer_size: int = ...,
        reset: bool = ...,
        *,
        midi: Optional[_Midi] = ...,
        midi_messages: Optional[_Midi] = ...,
        duration: Optional[float] = ...,
        num_channels: Optional[int] = ...,
        tail: Union[None, str, float] = ...,
        max_tail: float = ...,
        automation: Optional[_Automation] = ...,
        mix_down: bool = ...,
        max_length: float = ...,
        midi_output: bool = ...,
        sidechain: Optional[_AudioArray] = ...,
    ) -> Any: ...
    @overload
    def process(
        self,
        midi_messages: _Midi,
        duration: float,
        sample_rate: float,
        num_channels: Optional[int] = ...,
        buffer_size: int = ...,
        reset: bool = ...,
        *,
        tail: Union[None, str, float] = ...,
        max_tail: float = ...,
        automation: Optional[_Automation] = ...,
        max_length: float = ...,
        midi_output: bool = ...,
    ) -> Any: ...
    @overload
    def __call__(
        self,
        input_array: Optional[_AudioArray] = ...,
        sample_rate: Optional[float] = ...,
        buffer_size: int = ...,
        reset: bool = ...,
        *,
        midi: Optional[_Midi] = ...,
        midi_messages: Optional[_Midi] = ...,
        duration: Optional[float] = ...,
        num_channels: Optional[int] = ...,
        tail: Union[None, str, float] = ...,
        max_tail: float = ...,
        automation: Optional[_Automation] = ...,
        mix_down: bool = ...,
        max_length: float = ...,
        midi_output: bool = ...,
        sidechain: Optional[_AudioArray] = ...,
    ) -> Any: ...
    @overload
    def __call__(
        self,
        midi_messages: _Midi,
        duration: float,
        sample_rate: float,
        num_channels: Optional[int] = ...,
        buffer_size: int = ...,
        reset: bool = ...,
        *,
        tail: Union[None, str, float] = ...,
        max_tail: float = ...,
        automation: Optional[_Automation] = ...,
        max_length: float = ...,
        midi_output: bool = ...,
    ) -> Any: ...
    def flush(self, tail: Union[None, str, float] = ..., max_tail: float = ...) -> npt.NDArray[np.float32]:
        """Ends a stream of reset=False calls: the frames still inside the plug-ins."""
    def reset(self) -> None:
        """Clears the plug-ins' memory; a plug-in that keeps sound is loaded anew."""

class Plugin(_Renderer):
    """A loaded VST2 plug-in with a host of its own."""

    def __init__(
        self, path: _PathLike, host: Optional["Plugin"] = ..., shell_plugin: str = ...
    ) -> None: ...
    @classmethod
    def get_plugin_names_for_file(cls, filename: _PathLike) -> List[str]: ...
    @property
    def channels(self) -> Optional[Tuple[int, int]]: ...
    @channels.setter
    def channels(self, value: Optional[Tuple[int, int]]) -> None: ...
    @property
    def input_pins(self) -> List[Optional[Dict[str, Any]]]: ...
    @property
    def output_pins(self) -> List[Optional[Dict[str, Any]]]: ...
    @property
    def speaker_arrangement(self) -> Optional[Tuple[Optional[Dict[str, Any]], Optional[Dict[str, Any]]]]: ...
    @property
    def path(self) -> str: ...
    @property
    def name(self) -> str: ...
    @property
    def vendor(self) -> str: ...
    @property
    def product(self) -> str: ...
    @property
    def unique_id(self) -> int: ...
    @property
    def version(self) -> int: ...
    @property
    def num_inputs(self) -> int: ...
    @property
    def num_outputs(self) -> int: ...
    @property
    def is_instrument(self) -> bool: ...
    @property
    def is_effect(self) -> bool: ...
    @property
    def manufacturer_name(self) -> str: ...
    @property
    def reported_latency_samples(self) -> int: ...
    @property
    def descriptive_name(self) -> str: ...
    @property
    def wants_midi(self) -> bool: ...
    def midi_key_names(self, channel: int = 0, program: int = 0) -> Dict[int, str]: ...
    @property
    def latency(self) -> int: ...
    @property
    def tail_size(self) -> int: ...
    @property
    def closed(self) -> bool: ...
    @property
    def last_midi_output(self) -> List[Tuple[bytes, float]]: ...
    @property
    def crashed(self) -> bool: ...
    @property
    def parameters(self) -> Parameters: ...
    @property
    def num_programs(self) -> int: ...
    @property
    def program(self) -> int: ...
    @program.setter
    def program(self, index: int) -> None: ...
    @property
    def program_names(self) -> List[str]: ...
    @property
    def state(self) -> bytes: ...
    @state.setter
    def state(self, value: bytes) -> None: ...
    @property
    def raw_state(self) -> bytes: ...
    @raw_state.setter
    def raw_state(self, value: bytes) -> None: ...
    def load_preset(self, path: _PathLike) -> None: ...
    def save_preset(self, path: _PathLike) -> None: ...
    def load_bank(self, path: _PathLike) -> None: ...
    def save_bank(self, path: _PathLike) -> None: ...
    def show_editor(self, close_event: Optional[threading.Event] = ...) -> None: ...
    def editor_screenshot(self, path: Optional[_PathLike] = ...) -> npt.NDArray[np.uint8]: ...
    def close(self) -> None: ...
    def __enter__(self) -> "Plugin": ...
    def __exit__(self, *exc: object) -> bool: ...
    def _repr_html_(self) -> str: ...
    # Parameters as attributes in their units (pedalboard's snake_case names).
    def __getattr__(self, name: str) -> Any: ...
    def __setattr__(self, name: str, value: Any) -> None: ...

class Chain(_Renderer, MutableSequence[Union[Plugin, "Chain"]]):
    """Plug-ins in series, like pedalboard's Pedalboard([...]): a mutable list of plug-ins and
    chains."""

    plugins: List[Union[Plugin, "Chain"]]
    def __init__(self, plugins: Iterable[Union[Plugin, "Chain"]] = ...) -> None: ...
    def __len__(self) -> int: ...
    @overload
    def __getitem__(self, index: int) -> Union[Plugin, "Chain"]: ...
    @overload
    def __getitem__(self, index: slice) -> "Chain": ...
    @overload
    def __setitem__(self, index: int, value: Union[Plugin, "Chain"]) -> None: ...
    @overload
    def __setitem__(self, index: slice, value: Iterable[Union[Plugin, "Chain"]]) -> None: ...
    def __delitem__(self, index: Union[int, slice]) -> None: ...
    def insert(self, index: int, plugin: Union[Plugin, "Chain"]) -> None: ...

def write_midi_file(path: _PathLike, events: Iterable[Tuple[bytes, float]]) -> None:
    """Writes (bytes, seconds) messages as a Standard MIDI File (format 0, 120 bpm)."""

def load_plugin(
    path: Union[_PathLike, int],
    parameter_values: Optional[Dict[str, Union[str, int, float, bool]]] = ...,
    plugin_name: Optional[str] = ...,
    initialization_timeout: float = ...,
    host: Optional[Plugin] = ...,
    isolated: bool = ...,
) -> Plugin:
    """Loads the VST2 plug-in at path, or the one a name or unique ID names in the scanner's
    cache, into a host of its own or into the host of `host` (plug-ins of any hosts chain):
    FileNotFoundError when nothing is there, ValueError for a name of several plug-ins,
    LoadError (an ImportError) when it does not load. isolated=True hosts it in a worker
    process of its own, with the same calls and results (streams, keys, MIDI output,
    properties and pins included); a crash there raises PluginCrashed."""

def load_chain(
    paths: Iterable[Union[_PathLike, int]],
    isolated: bool = ...,
) -> Chain:
    """A Chain of the plug-ins at paths, in order; isolated=True loads them all into one worker
    process, which renders the whole chain in one round trip per block."""

class ScanEntry:
    path: str
    status: str  # "ok", "failed", "crashed" or "hung"
    reason: str
    name: str
    vendor: str
    product: str
    unique_id: int
    version: int
    category: str
    is_instrument: bool
    num_inputs: int
    num_outputs: int
    midi_inputs: int
    midi_outputs: int
    num_parameters: int
    num_programs: int
    has_editor: bool
    latency: int
    shell_plugins: List[Tuple[int, str]]
    size: int
    modified_ns: int
    hash: int
    seconds: float
    def __init__(self, fields: Mapping[str, Any]) -> None: ...
    @property
    def blocklisted(self) -> bool: ...
    @property
    def is_effect(self) -> bool: ...
    @property
    def unique_id_text(self) -> str: ...
    def load(self, host: Optional[Plugin] = ...) -> Plugin: ...

class ScanResult(List[ScanEntry]):
    examined: int
    from_cache: int
    seconds: float
    def __init__(
        self, entries: Iterable[ScanEntry], examined: int, from_cache: int, seconds: float
    ) -> None: ...

def scan(
    folders: Optional[Union[_PathLike, Sequence[_PathLike]]] = ...,
    *,
    rescan: bool = ...,
    jobs: Optional[int] = ...,
    timeout: float = ...,
    cache: Optional[_PathLike] = ...,
) -> ScanResult:
    """Scans the plug-in folders into the shared cache; a ScanEntry for every file found."""

def installed_plugins(cache: Optional[_PathLike] = ...) -> List[ScanEntry]:
    """The cache's entries as the last scan left them."""

def find_plugin(
    name: Union[str, int], cache: Optional[_PathLike] = ..., scan_if_missing: bool = ...
) -> str:
    """The path of the plug-in a name or unique ID names."""

def render_many(
    jobs: Iterable[Mapping[str, Any]],
    workers: int = ...,
    *,
    on_result: Optional[Any] = ...,
) -> List[Dict[str, Any]]:
    """Renders every job with isolated plug-ins on `workers` threads: one record per job, an
    output written for each good one and a failure record (plug-in, signal or hang, call) for
    each bad one."""
