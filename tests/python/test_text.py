"""Text helpers from Python: fit_text, scramble_text, typewriter_text; emoji in the text
of scene scripts, drawn and measured."""
import math

import pytest

import _orvane

from test_script import pixel, render_png, rgba_pixels

SCRAMBLE_SET = set("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789#@$%&*!?/\\+=~<>")


@pytest.mark.parametrize("args, kwargs, expected", [
    (("Hello", 100, 100), {}, 36.3636360168457),  # width-limited, 32-bit rounding shows
    (("Hello", 1000, 1000), {}, 120.0),  # the maximum
    (("", 100, 10), {}, 12.0),  # height bound 8 raised to the minimum
    (("\u00e9\u00e9\u00e9\u00e9", 100, 1000), {}, 45.45454406738281),  # four characters, not eight bytes
    (("Hello", 100, 100), {"min_font_size": 40.0}, 40.0),
    (("Hello", 100, 100), {"max_font_size": 20}, 20.0),
    (("Hello", math.nan, 100), {}, 80.0),  # a NaN bound yields to the other
    (("Hi", math.nan, math.nan), {}, None),  # both NaN: the estimate stays NaN
])
def test_fit_text(args, kwargs, expected):
    result = _orvane.fit_text(*args, **kwargs)
    assert type(result) is float
    if expected is None:
        assert math.isnan(result)
    else:
        assert result == expected


@pytest.mark.parametrize("kwargs", [
    {"min_font_size": 50.0, "max_font_size": 40.0},
    {"min_font_size": math.nan},
    {"max_font_size": math.nan},
])
def test_fit_text_refuses_bad_bounds(kwargs):
    with pytest.raises(ValueError) as info:
        _orvane.fit_text("Hello", 100, 100, **kwargs)
    assert str(info.value) == "fit_text requires min_font_size <= max_font_size, both numbers"


@pytest.mark.parametrize("function, args, message", [
    (_orvane.fit_text, (5, 100, 100), "fit_text() argument 'text' must be a str"),
    (_orvane.fit_text, ("a", "wide", 100), "fit_text() argument 'max_width' must be a float"),
    (_orvane.scramble_text, ("a", 0.5, 1.5), "scramble_text() argument 'seed' must be an int"),
    (_orvane.scramble_text, (b"a", 0.5), "scramble_text() argument 'target_text' must be a str"),
    (_orvane.typewriter_text, ("a", 0.5, 1), "typewriter_text() argument 'show_cursor' must be a bool"),
    (_orvane.typewriter_text, ("a", 0.5, True, 7), "typewriter_text() argument 'cursor_char' must be a str"),
])
def test_argument_types(function, args, message):
    with pytest.raises(TypeError) as info:
        function(*args)
    assert str(info.value) == message


@pytest.mark.parametrize("seed", [-1, 2**64])
def test_scramble_seed_out_of_range(seed):
    with pytest.raises(OverflowError):
        _orvane.scramble_text("abc", 0.5, seed)


def test_scramble_text():
    text = "Hello world\tand\nmore"
    assert _orvane.scramble_text(text, 1.0) == text
    assert _orvane.scramble_text(text, 7.0) == text
    assert _orvane.scramble_text("", 0.3) == ""
    hidden = _orvane.scramble_text(text, 0.0)
    assert len(hidden) == len(text)
    for original, shown in zip(text, hidden):
        if original.isspace():
            assert shown == original
        else:
            assert shown in SCRAMBLE_SET
    # Deterministic, and a seed given by keyword or as an int subclass counts.
    assert _orvane.scramble_text(text, 0.3, 7) == _orvane.scramble_text(text, 0.3, seed=7)
    assert _orvane.scramble_text(text, 0.3) == _orvane.scramble_text(text, 0.3, 42)
    assert _orvane.scramble_text(text, 0.3, 2**64 - 1) != _orvane.scramble_text(text, 0.3, 0)
    # Same step (floor(p * 50) = 25): unrevealed positions agree.
    a = _orvane.scramble_text(text, 0.50)
    b = _orvane.scramble_text(text, 0.51)
    revealed = math.floor(len(text) * 0.51)
    assert a[revealed:] == b[revealed:]
    assert a[:math.floor(len(text) * 0.5)] == text[:math.floor(len(text) * 0.5)]


@pytest.mark.parametrize("args, kwargs, expected", [
    (("Hello", 0.5), {}, "Hel|"),  # round(2.5) = 3
    (("Hello", 1.0), {}, "Hello"),
    (("Hello", 0.5), {"show_cursor": False}, "Hel"),
    (("Hello", 0.5), {"cursor_char": ""}, "Hel|"),
    (("Hello", 0.5), {"cursor_char": "_#"}, "Hel_"),
    (("Hello", -1.0), {}, "|"),
    (("", 0.0), {}, ""),
    (("\U0001F525ab", 0.34), {}, "\U0001F525|"),
])
def test_typewriter_text(args, kwargs, expected):
    assert _orvane.typewriter_text(*args, **kwargs) == expected


EMOJI_TEXT = """
fn render(ctx, props) {
    let s = scene();
    s.text(4.0, 40.0, "%s", 20.0, "white");
    let l = s.flex_row(#{});
    l.text("%s", 20.0, "white");
    l.rect(10, 10, "#ff0000");
    s.add(l);
    s
}
"""


def is_painted(rgba):
    """A pixel of the painter's yellow designs (the star, the smiley's face): never
    white text, nor the empty box a missing glyph draws."""
    r, g, b, a = rgba
    return a == 255 and r > 200 and g > 150 and b < 120


@pytest.mark.parametrize("emoji", ["\u2b50", "\u2b55", "\u231a", "\u2b1b", "\u00a9\ufe0f", "\u25b6\ufe0f"])
def test_emoji_beyond_the_symbol_blocks_are_pictures_measured_as_drawn(tmp_path, emoji):
    # Each is painted in its 20 px box (the star its own design, the others the
    # smiley), four in a row 1.08 x 20 px apart; in a layout (at the frame's top
    # left) it takes 21.6 px, so the rect after it starts at x 21.6.
    data = rgba_pixels(render_png(tmp_path, EMOJI_TEXT % (emoji * 4, emoji), width=128, height=96))
    for i in range(4):
        assert is_painted(pixel(data, round(4 + 21.6 * i + 10), 33, width=128)), i
    assert pixel(data, 23, 5, width=128) == (255, 0, 0, 255)
    assert pixel(data, 20, 5, width=128) != (255, 0, 0, 255)


@pytest.mark.parametrize("text", ["\u2139\ufe0f", "#\ufe0f", "\u00a9", "\u25b6"])
def test_letters_ascii_and_plain_symbols_stay_text(tmp_path, text):
    data = rgba_pixels(render_png(tmp_path, EMOJI_TEXT % (text, text), width=128, height=96))
    assert not any(is_painted(pixel(data, x, y, width=128)) for x in range(128) for y in range(96))
