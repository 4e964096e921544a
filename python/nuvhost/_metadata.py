"""What a parameter's display text tells: numbers read from it, and the sampling of it over the
normalised range (its runs of equal text, type, range and valid values), as pedalboard derives
them. The plug-in's answer to effGetParameterProperties chooses the points to sample first.
"""

# Suffixes that a number's display text may carry, stripped before it is read as a number.
_FLOAT_SUFFIXES = ("dbtp", "seconds", "sec", "hz", "ms", "db", "x", "%", "*", ",", ".")
_TRUE_WORDS = {"on", "yes", "true", "enabled"}
# How many points of the normalised range are sampled for a parameter without an integer range.
_SAMPLE_STEPS = 200


def strip_float_suffixes(text):
    """`text` without the units pedalboard strips from a number's text ("-6.0 dB" -> "-6.0"); a
    "kHz" value is given in Hz."""
    text = text.strip()
    lower = text.lower()
    if lower.endswith("khz") and len(text) > 3:
        try:
            return str(float(text[:-3]) * 1000)
        except ValueError:
            return text
    stripped = True
    while stripped and text:
        stripped = False
        for suffix in _FLOAT_SUFFIXES:
            if lower.endswith(suffix) and len(text) > len(suffix):
                text = text[: -len(suffix)].strip()
                lower = text.lower()
                stripped = True
                break
    return text


def as_number(text):
    """The number a display text shows, or None."""
    try:
        return float(strip_float_suffixes(text))
    except ValueError:
        return None


def _sampling_properties(handle, index):
    """What the plug-in tells of parameter `index`, for choosing the points to sample: the
    library's answer (_native.parameter_properties), through the worker for an isolated
    plug-in."""
    from . import _native

    return _native.parameter_properties(handle, index)


class _Info:
    """What sampling a parameter's display text found: its runs of equal text over the raw
    range, its type, range and valid values."""

    __slots__ = ("runs", "type", "min_value", "max_value", "step_size", "approximate_step_size",
                 "valid_values", "properties")

    def __init__(self, handle, index):
        self.properties = _sampling_properties(handle, index)
        points = self._points(self.properties)
        original = handle.get_parameter(index)
        texts = []
        try:
            for raw in points:
                handle.set_parameter(index, raw)
                texts.append(handle.parameter_display(index))
        finally:
            handle.set_parameter(index, original)
        # Runs of equal text: [first raw, last raw, text]
        self.runs = []
        for raw, text in zip(points, texts):
            if self.runs and self.runs[-1][2] == text:
                self.runs[-1][1] = raw
            else:
                self.runs.append([raw, raw, text])
        self.min_value = self.max_value = self.step_size = self.approximate_step_size = None
        numbers = [as_number(run[2]) for run in self.runs]
        words = {run[2].strip().lower() for run in self.runs}
        switch = bool(self.properties["switch"])
        if all(n is not None for n in numbers) and not (switch and len(self.runs) == 2):
            self.type = float
            self.min_value, self.max_value = min(numbers), max(numbers)
            ordered = sorted(set(numbers))
            steps = {round(abs(b - a), 8) for a, b in zip(ordered, ordered[1:])}
            if len(steps) == 1:
                self.step_size = next(iter(steps))
            elif steps:
                self.approximate_step_size = sum(steps) / len(steps)
            self.valid_values = numbers
        elif len(self.runs) == 2 and (switch or _TRUE_WORDS & words):
            self.type = bool
            self.min_value, self.max_value, self.step_size = False, True, 1
            self.valid_values = [self._is_true(run) for run in self.runs]
        else:
            self.type = str
            self.valid_values = list(dict.fromkeys(run[2] for run in self.runs))

    @staticmethod
    def _points(properties):
        if properties["switch"]:
            return [0.0, 1.0]
        if properties["integer_range"] is not None:
            low, high = properties["integer_range"]
            span = high - low
            if 0 < span <= 1000:
                return [k / span for k in range(span + 1)]
        return [k / _SAMPLE_STEPS for k in range(_SAMPLE_STEPS + 1)]

    def _is_true(self, run):
        word = run[2].strip().lower()
        if any(r[2].strip().lower() in _TRUE_WORDS for r in self.runs):
            return word in _TRUE_WORDS
        return run[1] >= 1.0  # a switch whose words are not yes and no: on at the top
