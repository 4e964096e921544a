"""The parameters of a plug-in: Parameter and the Parameters mapping, by name or index, and the
attribute names of pedalboard (snake_case from the plug-in's name and unit).

A parameter's type, units, range and valid values are derived as pedalboard derives them: from
the plug-in's own display text, sampled over the normalised range, where the plug-in's answer to
effGetParameterProperties (a switch, an integer range) chooses the points to sample first.
"""
import collections.abc as _abc
import difflib as _difflib

import numpy as np

from ._metadata import _Info, as_number, strip_float_suffixes  # noqa: F401


def python_name(name, label):
    """pedalboard's attribute name of a parameter: its name and unit in snake_case ASCII
    ("Threshold" "dB" -> "threshold_db", "Low-Mid Freq" "Hz" -> "low_mid_freq_hz")."""
    if label and not label.startswith(":"):
        name = f"{name} {label}"
    name = name.lower().strip()
    name = name.replace("#", "_sharp").replace("\u266f", "_sharp").replace("\u266d", "_flat")
    chars = [c if c.isalnum() and c.isprintable() and ord(c) < 128 else "_" for c in name]
    collapsed = []
    for c in chars:
        if c == "_" and collapsed and collapsed[-1] == "_":
            continue
        collapsed.append(c)
    return "".join(collapsed).strip("_")


class Parameter:
    """One parameter of a plug-in, as pedalboard's AudioProcessorParameter has it.

    ``raw_value`` (also ``value``) is the plug-in's normalised value, 0 to 1; setting it sets
    the parameter. ``string_value`` (also ``display``) is the value as the plug-in shows it,
    with ``label`` (also ``units``) as its unit. ``type`` is float, bool or str, as derived
    from the display text; ``min_value``, ``max_value``, ``range`` and ``valid_values`` are in
    the parameter's units. ``python_name`` is the attribute name on the plug-in.
    """

    __slots__ = ("_plugin", "index")

    def __init__(self, plugin, index):
        self._plugin = plugin
        self.index = index

    @property
    def name(self):
        """The parameter's name, as the plug-in gives it."""
        return self._plugin._handle.parameter_name(self.index)

    @property
    def label(self):
        """The unit of the displayed value ("dB", "Hz", "%"), possibly empty."""
        return self._plugin._handle.parameter_label(self.index)

    @property
    def units(self):
        """The same as :attr:`label` (pedalboard's other name)."""
        return self.label

    @property
    def display(self):
        """The current value as the plug-in displays it (text)."""
        return self._plugin._handle.parameter_display(self.index)

    @property
    def string_value(self):
        """The same as :attr:`display` (pedalboard's name)."""
        return self.display

    @property
    def value(self):
        """The normalised value, 0 to 1. Setting it outside that range raises ValueError."""
        return self._plugin._handle.get_parameter(self.index)

    @value.setter
    def value(self, value):
        self._plugin._handle.set_parameter(self.index, float(value))

    raw_value = value

    @property
    def python_name(self):
        """The name of the parameter as an attribute of the plug-in (pedalboard's)."""
        return python_name(self.name, self.label)

    def _info(self):
        cache = self._plugin._parameter_info
        info = cache.get(self.index)
        if info is None:
            info = cache[self.index] = _Info(self._plugin._handle, self.index)
        return info

    @property
    def type(self):
        """float, bool or str, as the display text shows the values."""
        return self._info().type

    @property
    def min_value(self):
        """The least value, in the parameter's units (False for a switch, None for text)."""
        return self._info().min_value

    @property
    def max_value(self):
        """The greatest value, in the parameter's units (True for a switch, None for text)."""
        return self._info().max_value

    @property
    def valid_values(self):
        """The values found by sampling, in the parameter's units."""
        return list(self._info().valid_values)

    @property
    def properties(self):
        """What the plug-in tells of the parameter beyond its name and unit, as a dict:
        ``answered`` (False when the plug-in does not answer effGetParameterProperties; every
        other field but ``can_be_automated`` is then None, nothing guessed), ``switch``,
        ``can_ramp``, ``label``, ``short_label``, ``integer_range`` (min, max),
        ``integer_step`` (step, large), ``float_step`` (step, small, large), ``category``
        (index, label, parameters in it) and ``display_index``, each None where the
        plug-in's flags do not give it; ``can_be_automated`` is effCanBeAutomated's answer."""
        from . import _native

        return _native.parameter_properties(self._plugin._handle, self.index)

    @property
    def range(self):
        """(min_value, max_value, step_size) as pedalboard gives it; the step is None where
        the steps differ."""
        info = self._info()
        return info.min_value, info.max_value, info.step_size

    @property
    def step_size(self):
        """The step between values, or None where the steps differ."""
        return self._info().step_size

    @property
    def approximate_step_size(self):
        """The mean step between values where they differ, else None."""
        return self._info().approximate_step_size

    def current(self):
        """The value in the parameter's units: a float, a bool or the display text."""
        info = self._info()
        text = self.display
        if info.type is float:
            number = as_number(text)
            return number if number is not None else text
        if info.type is bool:
            for run in info.runs:
                if run[2] == text:
                    return info.valid_values[info.runs.index(run)]
            return self.raw_value >= 0.5
        return text

    def raw_value_for(self, value):
        """The normalised value at which the plug-in shows `value` (in units); ValueError for a
        value out of range or not one of the valid values."""
        info = self._info()
        if info.type is bool:
            if not isinstance(value, (bool, np.bool_)) and value not in (0, 1):
                raise ValueError(
                    f"parameter {self.python_name!r} is a switch: give True or False, not "
                    f"{value!r}"
                )
            for run, state in zip(info.runs, info.valid_values):
                if state == bool(value):
                    return run[0] if run[0] == 0.0 else run[1]
        if info.type is str:
            text = str(value)
            for run in info.runs:
                if run[2] == text:
                    return (run[0] + run[1]) / 2
            raise ValueError(
                f"value {value!r} of parameter {self.python_name!r} is not one of its valid "
                f"values: {info.valid_values}"
            )
        return self._raw_for_number(info, value)

    def _raw_for_number(self, info, value):
        label = self.label
        if isinstance(value, str):
            text = value.strip()
            if label and text.endswith(label):
                text = text[: -len(label)]
            number = as_number(text)
        else:
            try:
                number = float(value)
            except (TypeError, ValueError):
                number = None
        if number is None or number != number:
            raise ValueError(
                f"value {value!r} of parameter {self.python_name!r} must be a number"
                + (f" (or a text with the unit {label!r})" if label else "")
            )
        if not info.min_value <= number <= info.max_value:
            unit = f" {label}" if label else ""
            raise ValueError(
                f"value {value!r} of parameter {self.python_name!r} is out of its range "
                f"[{info.min_value}{unit}, {info.max_value}{unit}]"
            )
        points = []
        for run in info.runs:
            n = as_number(run[2])
            points.append((run[0], n))
            if run[1] != run[0]:
                points.append((run[1], n))
        for raw, n in points:
            if n == number:
                return raw
        # Between two sampled points whose values bracket it: halved on the plug-in's own text.
        for (low, a), (high, b) in zip(points, points[1:]):
            if min(a, b) <= number <= max(a, b):
                return self._bisect(low, high, a < b, number)
        return min(points, key=lambda p: abs(p[1] - number))[0]

    def _bisect(self, low, high, rising, number):
        handle, index = self._plugin._handle, self.index
        original = handle.get_parameter(index)
        best, best_error = low, None
        try:
            for _ in range(40):
                middle = (low + high) / 2
                handle.set_parameter(index, middle)
                shown = as_number(handle.parameter_display(index))
                if shown is None:
                    break
                error = abs(shown - number)
                if best_error is None or error < best_error:
                    best, best_error = middle, error
                if shown == number:
                    break
                if (shown < number) == rising:
                    low = middle
                else:
                    high = middle
        finally:
            handle.set_parameter(index, original)
        return best

    def __float__(self):
        return float(self.value)

    def __repr__(self):
        unit = f" {self.label}" if self.label else ""
        return (
            f"<nuvhost.Parameter {self.index} {self.name!r} value={self.value:.6g} "
            f"display={self.display!r}{unit}>"
        )

    def __str__(self):
        unit = f" {self.label}" if self.label else ""
        return f"{self.name}: {self.display.strip()}{unit}"


class Parameters(_abc.Mapping):
    """The parameters of a plug-in, by name or by index.

    ``plugin.parameters["Mix"]`` and ``plugin.parameters[7]`` give a :class:`Parameter`;
    ``plugin.parameters["Mix"] = 0.4`` sets its value. A name may also be pedalboard's
    attribute name (``plugin.parameters["mix"]``). Iterating gives the plug-in's names in index
    order; ``len()`` the count. A name that several parameters share is ambiguous: use the
    index.
    """

    __slots__ = ("_plugin",)

    def __init__(self, plugin):
        self._plugin = plugin

    def __len__(self):
        return self._plugin._handle.num_parameters

    def __iter__(self):
        handle = self._plugin._handle
        return iter([handle.parameter_name(i) for i in range(handle.num_parameters)])

    def index_of(self, key):
        """The index of a parameter given by index or by name; KeyError or IndexError else."""
        count = len(self)
        if isinstance(key, (int, np.integer)) and not isinstance(key, bool):
            index = int(key)
            if index < 0:
                index += count
            if not 0 <= index < count:
                raise IndexError(
                    f"parameter index {key} out of range: the plug-in has {count} parameters"
                )
            return index
        if isinstance(key, str):
            names = list(self)
            found = [i for i, name in enumerate(names) if name == key]
            if len(found) == 1:
                return found[0]
            if found:
                raise KeyError(
                    f"the parameter name {key!r} is ambiguous: indices {found}; use an index"
                )
            index = self._plugin._python_names().get(key)
            if index is not None:
                return index
            raise KeyError(f"no parameter {key!r}; the parameters are: {', '.join(names)}")
        raise TypeError(f"a parameter is given by index (int) or name (str), not {key!r}")

    def __getitem__(self, key):
        return Parameter(self._plugin, self.index_of(key))

    def __setitem__(self, key, value):
        self[key].value = value

    def __contains__(self, key):
        try:
            self.index_of(key)
        except (KeyError, IndexError, TypeError):
            return False
        return True

    def __repr__(self):
        return f"<nuvhost.Parameters of {self._plugin.name!r}: {len(self)} parameters>"


def closest_names(name, names):
    """The names closest to `name`, for an error message."""
    return _difflib.get_close_matches(name, names, n=3, cutoff=0.5)


class FloatValue(float):
    """A parameter's value in its units, as a float that also gives the parameter's attributes
    (``plugin.mix.raw_value``), as pedalboard's values do."""

    def __new__(cls, value, parameter):
        result = float.__new__(cls, value)
        result._parameter = parameter
        return result

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        return getattr(self._parameter, name)


class StrValue(str):
    """A parameter's value as its display text, also giving the parameter's attributes."""

    def __new__(cls, value, parameter):
        result = str.__new__(cls, value)
        result._parameter = parameter
        return result

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        return getattr(self._parameter, name)


class BoolValue:
    """A switch's value: true or false as a bool is, also giving the parameter's attributes."""

    __slots__ = ("_value", "_parameter")

    def __init__(self, value, parameter):
        self._value = bool(value)
        self._parameter = parameter

    def __bool__(self):
        return self._value

    def __eq__(self, other):
        return self._value == (bool(other) if isinstance(other, BoolValue) else other)

    def __hash__(self):
        return hash(self._value)

    def __repr__(self):
        return repr(self._value)

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        return getattr(self._parameter, name)


def value_object(parameter):
    """The attribute value of a parameter: FloatValue, BoolValue or StrValue."""
    value = parameter.current()
    if isinstance(value, bool):
        return BoolValue(value, parameter)
    if isinstance(value, float):
        return FloatValue(value, parameter)
    return StrValue(value, parameter)
