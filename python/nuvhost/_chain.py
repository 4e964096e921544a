"""The Chain class: plug-ins in series, a mutable list as pedalboard's Pedalboard."""

import collections.abc as _abc

import numpy as np

from ._plugin import Plugin
from ._renderer import _Renderer

class Chain(_Renderer, _abc.MutableSequence):
    """Plug-ins in series, like pedalboard's ``Pedalboard([...])``: each plug-in's outputs
    feed the next one's inputs (channel c to channel c, a mono output to every input). MIDI
    goes to the first plug-in. The plug-ins may be loaded separately, each by
    ``load_plugin(path)``. A chain renders on one thread; a plug-in may appear once in a chain,
    and while the chain renders none of its plug-ins (nor one that shares a host with them) may
    process elsewhere: that render raises RuntimeError at once.

    A chain is a mutable list, as pedalboard's is: ``append``, ``insert``, ``remove``,
    ``index``, ``chain[i] = plugin``, ``del chain[i]``; a slice is a chain; a chain may hold
    chains, which render in place as their plug-ins.

    ``automation`` keys are (node, parameter): the node's position among the chain's plug-ins
    (chains inside counted as their plug-ins) and the parameter's name or index.
    """

    __module__ = "nuvhost"

    def __init__(self, plugins=()):
        self.plugins = []
        for plugin in plugins:
            self.plugins.append(self._checked(plugin))

    @staticmethod
    def _checked(plugin):
        if not isinstance(plugin, (Plugin, Chain)):
            raise TypeError(f"a Chain holds nuvhost.Plugin or Chain objects, not {plugin!r}")
        return plugin

    def __len__(self):
        return len(self.plugins)

    def __getitem__(self, index):
        if isinstance(index, slice):
            return Chain(self.plugins[index])
        return self.plugins[index]

    def __setitem__(self, index, value):
        if isinstance(index, slice):
            values = [self._checked(v) for v in value]
            self.plugins[index] = values
        else:
            self.plugins[index] = self._checked(value)

    def __delitem__(self, index):
        del self.plugins[index]

    def insert(self, index, plugin):
        """Inserts a plug-in (or a chain) before position `index`."""
        self.plugins.insert(index, self._checked(plugin))

    def __iter__(self):
        return iter(self.plugins)

    def __eq__(self, other):
        return isinstance(other, Chain) and self.plugins == other.plugins

    __hash__ = None  # type: ignore[assignment]  # a mutable list is not hashable

    def _flat(self, seen=None):
        seen = set() if seen is None else seen
        if id(self) in seen:
            raise ValueError("a chain holds itself")
        seen.add(id(self))
        nodes = []
        for item in self.plugins:
            nodes.extend(item._flat(seen) if isinstance(item, Chain) else [item])
        seen.discard(id(self))
        return nodes

    def _nodes(self):
        nodes = self._flat()
        if not nodes:
            raise ValueError("the chain is empty")
        return nodes

    def _parameter_change(self, key, node_count):
        if not (isinstance(key, tuple) and len(key) == 2):
            raise ValueError(f"a chain's automation key is (node, parameter), not {key!r}")
        node, parameter = key
        if not isinstance(node, (int, np.integer)) or not 0 <= node < node_count:
            raise ValueError(f"automation names node {node!r} of a chain of {node_count}")
        return int(node), self._flat()[node].parameters.index_of(parameter)

    def __repr__(self):
        count = len(self.plugins)
        return f"<nuvhost.Chain with {count} plugin{'' if count == 1 else 's'}: {self.plugins!r}>"

    def __str__(self):
        return " -> ".join(
            f"[{item}]" if isinstance(item, Chain) else (item.name if not item.closed else "closed")
            for item in self.plugins
        ) or "(empty chain)"
