"""The parameters of a plug-in: Parameter and the Parameters mapping, by name or index."""
import collections.abc as _abc

import numpy as np


class Parameter:
    """One parameter of a plug-in: its index, name, unit label, displayed value and value.

    ``value`` is the plug-in's normalised value, 0 to 1; setting it sets the parameter.
    ``display`` is the value as the plug-in shows it, with ``label`` as its unit.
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
    def display(self):
        """The current value as the plug-in displays it (text)."""
        return self._plugin._handle.parameter_display(self.index)

    @property
    def value(self):
        """The normalised value, 0 to 1. Setting it outside that range raises ValueError."""
        return self._plugin._handle.get_parameter(self.index)

    @value.setter
    def value(self, value):
        self._plugin._handle.set_parameter(self.index, float(value))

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

    def __float__(self):
        return float(self.value)

    def __repr__(self):
        return (
            f"<nuvhost.Parameter {self.index} {self.name!r} value={self.value:.6g} "
            f"display={self.display!r}{' ' + self.label if self.label else ''}>"
        )


class Parameters(_abc.Mapping):
    """The parameters of a plug-in, by name or by index.

    ``plugin.parameters["Mix"]`` and ``plugin.parameters[7]`` give a :class:`Parameter`;
    ``plugin.parameters["Mix"] = 0.4`` sets its value. Iterating gives the names in index order;
    ``len()`` the count. A name that several parameters share is ambiguous: use the index.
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
