"""Path functions from Python: rotate_path, reverse_path, make_ellipse,
get_bounding_box, get_tangent_at_length."""
import math

import pytest

import _orvane


@pytest.mark.parametrize("args, kwargs, expected", [
    (("M 0 0 L 10 0", 0.0), {}, "M 0.0000 0.0000 L 10.0000 0.0000"),
    (("M 10 0 L 20 0", math.pi / 2), {}, "M 0.0000 10.0000 L 0.0000 20.0000"),
    (("M 0 10", math.pi), {}, "M -0.0000 -10.0000"),
    (("M 10 10", math.pi / 2), {"cx": 5, "cy": 5.0}, "M 0.0000 10.0000"),
    (("M 10 10", math.pi / 2, 5, 5), {}, "M 0.0000 10.0000"),
    (("M 0 0 A 5 5 350 0 1 10 0", math.pi), {}, "M 0.0000 0.0000 A 5.0000 5.0000 170.0000 0 1 -10.0000 0.0000"),
    (("M 0 0 L x", 1.0), {}, "M 0 0 L x"),
    ((" 10 20 ", 1.0), {}, " 10 20 "),
    (("   ", 1.0), {}, ""),
])
def test_rotate_path(args, kwargs, expected):
    assert _orvane.rotate_path(*args, **kwargs) == expected


@pytest.mark.parametrize("path, expected", [
    ("M 0 0 L 10 0 L 10 10 Z", "M 10.0000 10.0000 L 10.0000 0.0000 L 0.0000 0.0000 Z"),
    ("M 0 0 A 5 5 30 1 0 10 0", "M 10.0000 0.0000 A 5.0000 5.0000 30.0000 1 1 0.0000 0.0000"),
    ("M 0 0 L 1 0 M 5 5 L 6 5", "M 1.0000 0.0000 L 0.0000 0.0000 M 6.0000 5.0000 L 5.0000 5.0000"),
    # every edge survives drawing after a Close
    ("M 0 0 L 10 0 Z L 5 5", "M 10.0000 0.0000 L 0.0000 0.0000 Z M 5.0000 5.0000 L 0.0000 0.0000"),
    ("M 0 0 L x", "M 0 0 L x"),
    ("  ", "  "),
])
def test_reverse_path(path, expected):
    assert _orvane.reverse_path(path) == expected


@pytest.mark.parametrize("rx, ry, expected", [
    (50, 30, "M 50 0 A 50 30 0 1 0 50 60 A 50 30 0 1 0 50 0 Z"),
    (0.1, 2.5, "M 0.1 0 A 0.1 2.5 0 1 0 0.1 5 A 0.1 2.5 0 1 0 0.1 0 Z"),
    (-4, math.nan, "M 0 0 A 0 0 0 1 0 0 0 A 0 0 0 1 0 0 0 Z"),
])
def test_make_ellipse(rx, ry, expected):
    assert _orvane.make_ellipse(rx, ry) == expected
    assert _orvane.make_ellipse(ry=ry, rx=rx) == expected


@pytest.mark.parametrize("path, expected", [
    ("M 10 20 L 30 60", {"x": 10.0, "y": 20.0, "width": 20.0, "height": 40.0}),
    ("M 5 5", {"x": 5.0, "y": 5.0, "width": 0.0, "height": 0.0}),
    ("M 0 0 C 0 10 10 10 10 0", {"x": 0.0, "y": 0.0, "width": 10.0, "height": 7.5}),
    ("", None),
    ("Z", None),
    ("M 0 0 L x", None),
])
def test_get_bounding_box(path, expected):
    box = _orvane.get_bounding_box(path)
    assert box == expected
    if box is not None:
        assert list(box) == ["x", "y", "width", "height"]


def test_get_bounding_box_of_an_arc():
    box = _orvane.get_bounding_box("M 0 0 A 5 5 0 0 1 10 0")
    assert (box["x"], box["width"]) == (0.0, 10.0)
    assert box["y"] == pytest.approx(-5.0, abs=1e-4)
    assert box["height"] == pytest.approx(5.0, abs=1e-4)


@pytest.mark.parametrize("path, length, expected", [
    ("M 0 0 L 100 0", 0, (1.0, 0.0)),
    ("M 0 0 L 100 0", 50.0, (1.0, 0.0)),
    ("M 0 0 L 100 0", 100, (1.0, 0.0)),
    ("M 0 0 L 100 0", 500, (1.0, 0.0)),
    ("M 0 0 L 10 0 L 10 10", 15, (0.0, 1.0)),
    ("M 5 5", 1, None),
    ("M 0 0 L 100 0", math.inf, None),
    ("M 0 0 L 100 0", math.nan, None),
    ("M 0 0 L inf 0", 1, None),
    ("M 0 0 L x", 1, None),
])
def test_get_tangent_at_length(path, length, expected):
    tangent = _orvane.get_tangent_at_length(path, length)
    if expected is None:
        assert tangent is None
    else:
        assert type(tangent) is tuple
        assert tangent == pytest.approx(expected, abs=1e-12)


def curve_tangent_at_length(point, derivative, length):
    """The unit tangent B'(t) of a curve at the t where `length` falls along its
    16 chords (t interpolated inside the chord), as the engine measures curves."""
    samples = [point(k / 16) for k in range(17)]
    walked, t = 0.0, 1.0
    for k in range(16):
        chord = math.dist(samples[k], samples[k + 1])
        if walked + chord >= length:
            t = (k + (length - walked) / chord) / 16
            break
        walked += chord
    dx, dy = derivative(t)
    norm = math.hypot(dx, dy)
    return dx / norm, dy / norm


@pytest.mark.parametrize("path,point,derivative", [
    ("M 0 0 C 0 10 10 10 10 0",
     lambda t: (30 * (1 - t) * t * t + 10 * t ** 3, 30 * (1 - t) ** 2 * t + 30 * (1 - t) * t * t),
     lambda t: (60 * t * (1 - t), 30 * (1 - t) ** 2 - 30 * t * t)),
    ("M 0 0 Q 5 10 10 0",
     lambda t: (10 * t, 20 * (1 - t) * t),
     lambda t: (10.0, 20 * (1 - t) - 20 * t)),
])
def test_tangent_along_curves(path, point, derivative):
    # Every length along the curve has a direction: the direction of the chord
    # it falls on, so within half a chord's turn (at most about 14 degrees for
    # a sixteenth of these curves) of the curve's exact tangent.
    for length in [0, 0.5, 1, 2, 5, 9.9, 10, 12.5, 15, 19, 25]:
        tangent = _orvane.get_tangent_at_length(path, length)
        assert tangent is not None, length
        ex, ey = curve_tangent_at_length(point, derivative, length)
        angle = math.degrees(math.atan2(ex * tangent[1] - ey * tangent[0],
                                        ex * tangent[0] + ey * tangent[1]))
        assert abs(angle) < 7.5, (length, tangent, (ex, ey))


class Half:
    def __float__(self):
        return 0.5


def test_float_parameters_take_what_float_takes():
    assert _orvane.make_ellipse(Half(), 1) == "M 0.5 0 A 0.5 1 0 1 0 0.5 2 A 0.5 1 0 1 0 0.5 0 Z"
    assert _orvane.rotate_path(path="M 1 0", angle_rad=0) == "M 1.0000 0.0000"


@pytest.mark.parametrize("function, args, message", [
    (_orvane.rotate_path, (1, 0.0), "rotate_path() argument 'path' must be a str"),
    (_orvane.rotate_path, ("M 0 0", "x"), "rotate_path() argument 'angle_rad' must be a float"),
    (_orvane.rotate_path, ("M 0 0", 0.0, None), "rotate_path() argument 'cx' must be a float"),
    (_orvane.rotate_path, ("M 0 0", 0.0, 0.0, []), "rotate_path() argument 'cy' must be a float"),
    (_orvane.reverse_path, (b"M 0 0",), "reverse_path() argument 'path' must be a str"),
    (_orvane.reverse_path, ("M 0 0\udc00",),
     "reverse_path() argument 'path' must be a str without lone surrogates"),
    (_orvane.make_ellipse, ("1", 1), "make_ellipse() argument 'rx' must be a float"),
    (_orvane.make_ellipse, (1, "1"), "make_ellipse() argument 'ry' must be a float"),
    (_orvane.get_bounding_box, (None,), "get_bounding_box() argument 'path' must be a str"),
    (_orvane.get_tangent_at_length, ("M 0 0", "1"), "get_tangent_at_length() argument 'length' must be a float"),
    (_orvane.get_tangent_at_length, (3, 1), "get_tangent_at_length() argument 'path' must be a str"),
])
def test_argument_types(function, args, message):
    with pytest.raises(TypeError) as info:
        function(*args)
    assert str(info.value) == message
