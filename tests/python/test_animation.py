"""Animation maths from Python: interpolate, interpolate_colors, spring, random."""
import math

import pytest

import _orvane

EXTRAPOLATE_ERROR = "Unsupported extrapolate '{}'. Supported: extend, identity, clamp"
COLOR_FORMS_ERROR = (
    "interpolate_colors requires either (input: float, input_range: list[float], "
    "output_range: list[str]) or (from_color: str, to_color: str, progress: float)")


@pytest.mark.parametrize("args, kwargs, expected", [
    ((5, [0, 10], [0, 100]), {}, 50.0),
    ((15, [0, 10], [0, 100]), {}, 150.0),
    ((15, [0, 10], [0, 100]), {"extrapolate_right": "clamp"}, 100.0),
    ((15, [0, 10], [0, 100]), {"extrapolate_right": "identity"}, 15.0),
    ((-5, [0, 10], [0, 100]), {"extrapolate_left": "CLAMP"}, 0.0),
    ((-5, [0, 10], [0, 100]), {"extrapolate_left": "identity", "extrapolate_right": "clamp"}, -5.0),
    ((-5, [0, 10], [0, 100], "Extend", "Extend"), {}, -50.0),
    ((1, [0, 0], [3, 7]), {}, 3.0),
    ((25, (0, 10, 20), (0, 100, 0)), {}, -50.0),
    ((10, [0, 10, 10, 20], [0, 1, 5, 6]), {}, 5.0),
    ((True, [0, 2], [0, 10]), {}, 5.0),
])
def test_interpolate_values(args, kwargs, expected):
    result = _orvane.interpolate(*args, **kwargs)
    assert type(result) is float
    assert result == expected


def test_interpolate_nan_input_uses_first_segment():
    assert math.isnan(_orvane.interpolate(math.nan, [0, 10, 20], [0, 1, 2], "clamp", "clamp"))
    assert _orvane.interpolate(math.nan, [5, 5, 20], [4, 1, 2]) == 4.0


@pytest.mark.parametrize("args, kwargs, message", [
    ((0, [0, 1], [0, 1]), {"extrapolate_left": " clamp"}, EXTRAPOLATE_ERROR.format(" clamp")),
    ((0, [0, 1], [0, 1]), {"extrapolate_right": "Wrap "}, EXTRAPOLATE_ERROR.format("wrap ")),
    # A bad mode is reported before bad lengths, the left one first.
    ((0, [0], [0, 1], "x", "y"), {}, EXTRAPOLATE_ERROR.format("x")),
    ((0, [1], [1, 2]), {}, "input_range and output_range must have the same length"),
    ((0, [1], [1, 2, 3]), {}, "input_range and output_range must have the same length"),
    ((0, [1], [2]), {}, "input_range must have at least 2 elements"),
    ((0, [], []), {}, "input_range must have at least 2 elements"),
])
def test_interpolate_value_errors(args, kwargs, message):
    with pytest.raises(ValueError) as info:
        _orvane.interpolate(*args, **kwargs)
    assert str(info.value) == message


@pytest.mark.parametrize("args, kwargs, message", [
    (("5", [0, 1], [0, 1]), {}, "argument 'input' must be a float"),
    ((5, "01", [0, 1]), {}, "argument 'input_range' must be a sequence of float"),
    ((5, [0, "1"], [0, 1]), {}, "argument 'input_range' must be a sequence of float"),
    ((5, [0, 1], None), {}, "argument 'output_range' must be a sequence of float"),
    ((5, [0, 1], [0, 1]), {"extrapolate_left": 1}, "argument 'extrapolate_left' must be a str"),
    ((5, [0, 1], [0, 1]), {"extrapolate_right": None}, "argument 'extrapolate_right' must be a str"),
])
def test_interpolate_type_errors_name_the_parameter(args, kwargs, message):
    with pytest.raises(TypeError) as info:
        _orvane.interpolate(*args, **kwargs)
    assert str(info.value) == "interpolate() " + message


@pytest.mark.parametrize("args, expected", [
    ((0.5, [0, 1], ["#000000", "#ffffff"]), "rgba(128, 128, 128, 1.0000)"),
    ((0.5, [0, 1], ["red", "blue"]), "rgba(128, 128, 128, 1.0000)"),
    ((5, [], []), "rgba(0, 0, 0, 1.0000)"),
    ((0.5, [0, 1, 2], ["#000000", "#ffffff"]), "rgba(128, 128, 128, 1.0000)"),
    ((99, [0], ["#ff0000"]), "rgba(255, 0, 0, 1.0000)"),
    (("#ff000080", "#ff0000", 0), "rgba(255, 0, 0, 0.5020)"),
    (("#f80c", "#000", 0), "rgba(255, 136, 0, 0.8000)"),
    (("rgba(300, -5, 0, 2)", "#000", 0.0), "rgba(255, 0, 0, 1.0000)"),
    (("red", "blue", 1), "rgba(255, 255, 255, 1.0000)"),
    (("#000000", "#ffffff", -3), "rgba(0, 0, 0, 1.0000)"),
])
def test_interpolate_colors_both_forms(args, expected):
    assert _orvane.interpolate_colors(*args) == expected


@pytest.mark.parametrize("args", [
    (1, 2, 3),
    (0.5, [0, 1], [0, 1]),      # colours must be str
    ("#000", "#fff", "half"),   # progress must be a number
    (None, None, None),
])
def test_interpolate_colors_needs_one_of_the_forms(args):
    with pytest.raises(ValueError) as info:
        _orvane.interpolate_colors(*args)
    assert str(info.value) == COLOR_FORMS_ERROR


def test_interpolate_colors_by_keyword():
    assert _orvane.interpolate_colors(arg1="#000", arg2="#fff", arg3=0.5) == \
        "rgba(128, 128, 128, 1.0000)"


@pytest.mark.parametrize("args, kwargs, expected", [
    ((0,), {}, 0.0),
    ((-7,), {}, 0.0),
    ((10,), {}, 1.15529),
    ((30,), {}, 1.00217),
    ((10,), {"overshoot_clamping": True}, 1.0),
    ((60,), {"fps": 60.0}, 1.00217),
])
def test_spring_values(args, kwargs, expected):
    assert _orvane.spring(*args, **kwargs) == pytest.approx(expected, abs=5e-6)


def test_spring_critically_damped_stays_below_one():
    values = [_orvane.spring(f, damping=20.0) for f in range(0, 90)]
    assert all(v <= 1.0 for v in values)
    assert values == sorted(values)


@pytest.mark.parametrize("args, kwargs, message", [
    ((200000,), {}, "spring calculation exceeded 100000 simulation frames"),
    ((0,), {"fps": 0}, "spring fps must be finite and positive"),
    ((math.nan,), {"mass": 0}, "spring damping, mass and stiffness must be finite and positive"),
    ((math.inf,), {}, "spring frame must be finite"),
])
def test_spring_errors(args, kwargs, message):
    with pytest.raises(ValueError) as info:
        _orvane.spring(*args, **kwargs)
    assert str(info.value) == "Spring error: " + message


@pytest.mark.parametrize("kwargs, message", [
    ({"frame": "1"}, "argument 'frame' must be a float"),
    ({"frame": 1, "stiffness": None}, "argument 'stiffness' must be a float"),
    ({"frame": 1, "overshoot_clamping": 1}, "argument 'overshoot_clamping' must be a bool"),
])
def test_spring_type_errors_name_the_parameter(kwargs, message):
    with pytest.raises(TypeError) as info:
        _orvane.spring(**kwargs)
    assert str(info.value) == "spring() " + message


class Indexable:
    def __index__(self):
        return 42


@pytest.mark.parametrize("seed, expected", [
    (0, 0.26642920868471265),
    ("", 0.26642920868471265),
    (0.0, 0.26642920868471265),
    (math.nan, 0.26642920868471265),
    (42, 0.6042497616726905),
    (Indexable(), 0.6042497616726905),
    ("abc", 0.35655662906356156),
    (1, 0.07301638228818774),
    (True, 0.07301638228818774),
])
def test_random_known_values(seed, expected):
    assert _orvane.random(seed) == expected


def test_random_resolves_the_tenth_decimal_place():
    assert _orvane.random(0.5) != _orvane.random(0.5000000001)
    assert _orvane.random(0.5) == _orvane.random(0.50000000001)
    assert _orvane.random(seed="7") == _orvane.random("7")


@pytest.mark.parametrize("seed", [None, [1], b"abc", 10 ** 400, "\ud800"])
def test_random_refuses_other_seeds(seed):
    with pytest.raises(ValueError) as info:
        _orvane.random(seed)
    assert str(info.value) == "random() seed must be a string or number"
