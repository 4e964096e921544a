"""Type stub of nuvhost: VST2 plug-ins in Python with numpy arrays."""
import os
from typing import Any, Dict, Iterable, Iterator, List, Mapping, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

__version__: str

PathLike = Union[str, bytes, os.PathLike]
# MIDI: (bytes, seconds) tuples, mido messages (time: seconds from the start), or a MIDI file.
MidiMessage = Union[Tuple[bytes, float], Any]
Midi = Union[PathLike, Iterable[MidiMessage]]
# A parameter by index or name; for a chain (node, index or name).
ParameterKey = Union[int, str]
Automation = Mapping[Union[ParameterKey, Tuple[int, ParameterKey]], Sequence[Tuple[float, float]]]
AudioArray = npt.ArrayLike

class LoadError(RuntimeError):
    """The plug-in did not load; ``reason`` is the library's text."""

    path: str
    reason: str

class PluginError(RuntimeError):
    """The plug-in threw during the named call; it is marked crashed."""

class Parameter:
    """One parameter: index, name, label, display and value (0 to 1, settable)."""

    index: int
    @property
    def name(self) -> str: ...
    @property
    def label(self) -> str: ...
    @property
    def display(self) -> str: ...
    @property
    def value(self) -> float: ...
    @value.setter
    def value(self, value: float) -> None: ...
    def __float__(self) -> float: ...

class Parameters(Mapping[str, Parameter]):
    """The parameters of a plug-in by name or index; iterating gives the names."""

    def __getitem__(self, key: ParameterKey) -> Parameter: ...
    def __setitem__(self, key: ParameterKey, value: float) -> None: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...
    def __contains__(self, key: object) -> bool: ...
    def index_of(self, key: ParameterKey) -> int: ...

class _Renderer:
    last_render: Optional[Dict[str, Any]]
    def process(
        self,
        input_array: Optional[AudioArray] = ...,
        sample_rate: Optional[float] = ...,
        buffer_size: int = ...,
        reset: bool = ...,
        *,
        midi: Optional[Midi] = ...,
        duration: Optional[float] = ...,
        tail: Union[None, str, float] = ...,
        max_tail: float = ...,
        automation: Optional[Automation] = ...,
        mix_down: bool = ...,
        max_length: float = ...,
    ) -> npt.NDArray[np.float32]:
        """Renders audio and MIDI; returns float32 (channels, frames)."""
    def __call__(
        self,
        input_array: Union[None, AudioArray, Midi] = ...,
        sample_rate: Optional[float] = ...,
        buffer_size: int = ...,
        reset: bool = ...,
        *,
        midi: Optional[Midi] = ...,
        duration: Optional[float] = ...,
        tail: Union[None, str, float] = ...,
        max_tail: float = ...,
        automation: Optional[Automation] = ...,
        mix_down: bool = ...,
        max_length: float = ...,
    ) -> npt.NDArray[np.float32]:
        """Same as process(); the first argument may be MIDI for an instrument."""

class Plugin(_Renderer):
    """A loaded VST2 plug-in with a host of its own."""

    def __init__(self, path: PathLike, host: Optional["Plugin"] = ...) -> None: ...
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
    def wants_midi(self) -> bool: ...
    @property
    def latency(self) -> int: ...
    @property
    def tail_size(self) -> int: ...
    @property
    def closed(self) -> bool: ...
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
    def load_preset(self, path: PathLike) -> None: ...
    def save_preset(self, path: PathLike) -> None: ...
    def load_bank(self, path: PathLike) -> None: ...
    def save_bank(self, path: PathLike) -> None: ...
    def close(self) -> None: ...
    def __enter__(self) -> "Plugin": ...
    def __exit__(self, *exc: object) -> bool: ...

class Chain(_Renderer):
    """Plug-ins in series, like pedalboard's Pedalboard([...])."""

    plugins: List[Plugin]
    def __init__(self, plugins: Iterable[Plugin] = ...) -> None: ...
    def __len__(self) -> int: ...
    def __getitem__(self, index: int) -> Plugin: ...
    def __iter__(self) -> Iterator[Plugin]: ...
    def append(self, plugin: Plugin) -> None: ...

def load_plugin(path: PathLike, host: Optional[Plugin] = ...) -> Plugin:
    """Loads the VST2 plug-in at path, into a host of its own or into the host of `host` (plug-ins
    of any hosts chain): FileNotFoundError when nothing is there, LoadError when it does not
    load."""
