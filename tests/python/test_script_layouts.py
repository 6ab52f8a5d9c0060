"""Layouts in scene scripts, rendered: leaves land where the layout engine
puts them, a bad option fails the frame with its message, and the card grid
example renders."""
import os

import pytest

import _orvane

from test_script import ROOT, failure, pixel, render_png, rgba_pixels

ROW = """
fn render(ctx, props) {
    let s = scene();
    let l = s.flex_row(#{ gap: 8, padding: 4, bg: "#000000", width: 64, height: 48, align: "center" });
    l.rect(20, 10, "#ff0000");
    l.circle(8, "#00ff00");
    s.add(l);
    s
}
"""


def test_flex_row_renders_at_computed_positions(tmp_path):
    data = rgba_pixels(render_png(tmp_path, ROW))
    # The rect spans x 4..24 and y 19..29 (centred in the 40 high content box).
    assert pixel(data, 14, 24) == (255, 0, 0, 255)
    assert pixel(data, 14, 16) == (0, 0, 0, 255)
    # The circle's box starts 8 after the rect: centre (40, 24), radius 8.
    assert pixel(data, 40, 24) == (0, 255, 0, 255)
    assert pixel(data, 40, 12) == (0, 0, 0, 255)


@pytest.mark.parametrize("call, message", [
    ('s.flex_row(#{ bg: "nope" })', "invalid color 'nope'"),
    ('let l = s.grid(#{}); l.rect(-1, 2, "red")', "width must not be negative"),
    ('let l = s.flex_col(#{}); l.text("x", "big", "red")', "font size must be a valid number"),
])
def test_layout_errors_fail_the_frame(tmp_path, call, message):
    text = failure(tmp_path, "fn render(ctx, props) {\n let s = scene();\n %s;\n s\n}" % call)
    assert message in text


def test_card_grid_example_renders(tmp_path):
    out = str(tmp_path / "cards.png")
    _orvane.render_native(out, script=os.path.join(ROOT, "examples", "card_grid.rhai"), codec="png",
                          width=320, height=180, duration=60, frame_start=50, frame_end=50)
    data = rgba_pixels(out)
    assert len(data) == 320 * 180 * 4
    # Each card's panel colour shows near its top right corner, clear of its content.
    for x, y, colour in [(85, 45, (0x25, 0x63, 0xeb)), (180, 45, (0x7c, 0x3a, 0xed)),
                         (275, 45, (0xdb, 0x27, 0x77)), (85, 110, (0xea, 0x58, 0x0c)),
                         (180, 110, (0x16, 0xa3, 0x4a)), (275, 110, (0x08, 0x91, 0xb2))]:
        assert pixel(data, x, y, 320)[:3] == colour, (x, y)
