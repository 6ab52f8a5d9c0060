"""SVG images through the module: rendered at the size they are shown at by the
renderer program that sits beside the module, and images over the cache budget
refused with a message that names the variable raising it."""
import base64
import json
import os
import shutil
import subprocess
import sys

import pytest

import _orvane


def rgba_pixels(png):
    return subprocess.run(["ffmpeg", "-v", "error", "-i", png, "-f", "rawvideo", "-pix_fmt", "rgba", "-"],
                          check=True, capture_output=True).stdout


def data_uri(kind, data):
    return "data:%s;base64,%s" % (kind, base64.b64encode(data).decode())


# A black left half on a transparent 10 x 10 canvas: one straight vertical edge.
HALF = data_uri("image/svg+xml", b"<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'>"
                                 b"<rect width='5' height='10'/></svg>")


def render(tmp_path, body, width=300, height=300):
    script = tmp_path / "scene.rhai"
    script.write_text("fn render(ctx, props) { let s = scene(); %s s }" % body)
    out = str(tmp_path / "still.png")
    _orvane.render_native(out, script=str(script), codec="png", width=width, height=height,
                          duration=1, props_json=json.dumps({"src": HALF}))
    return out


@pytest.mark.parametrize("body", [
    's.image(0.0, 0.0, 300.0, 300.0, props.src, "fill", 1.0);',
    'let g = scene(); g.image(0.0, 0.0, 30.0, 30.0, props.src, "fill", 1.0);'
    ' s.group(g, 0.0, 0.0, 10.0, 0.0, 1.0);',
], ids=["box of 300", "group scaled by 10"])
def test_an_enlarged_svg_keeps_its_edges_sharp(tmp_path, body):
    # Enlarged from its own 10 x 10 pixels the edge was a ramp of 39 pixels.
    pixels = rgba_pixels(render(tmp_path, body))
    row = pixels[150 * 300 * 4:151 * 300 * 4]
    alphas = row[3::4]
    assert sum(1 for a in alphas if 0 < a < 255) <= 1
    assert alphas[149] == 255 and alphas[150] == 0


def test_an_image_over_the_cache_budget_is_refused(tmp_path, monkeypatch):
    monkeypatch.setenv("ORVANE_IMAGE_CACHE_BYTES", "1000")
    png = str(tmp_path / "big.png")
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=red:s=32x32", "-frames:v", "1",
                    png], check=True)
    script = tmp_path / "scene.rhai"
    script.write_text('fn render(ctx, props) { let s = scene(); s.image(0.0, 0.0, 8.0, 8.0, props.src, "fill", 1.0); s }')
    with pytest.raises(RuntimeError) as info:
        _orvane.render_native(str(tmp_path / "x.png"), script=str(script), codec="png", width=8, height=8,
                              duration=1, props_json=json.dumps({"src": png}))
    assert str(info.value) == (
        "Render failed: Image asset error for %s: decoded image of 32x32 pixels needs 4096 bytes, more than "
        "the image cache budget of 1000 bytes (ORVANE_IMAGE_CACHE_BYTES sets it)" % png)


# A child process renders the SVG file argv[1] in a 10 x 10 still with the module
# found on its path, and prints the error it gets (or "ok"). (A file, not a data
# URI: messages name a path whole.)
RENDER_HALF = r"""
import json, sys, os
import _orvane
folder = os.path.dirname(sys.argv[1])  # the script beside it, so the sandbox allows it
script = os.path.join(folder, "scene.rhai")
open(script, "w").write('fn render(ctx, props) { let s = scene(); s.image(0.0, 0.0, 10.0, 10.0, props.src, "fill", 1.0); s }')
try:
    _orvane.render_native(os.path.join(folder, "x.png"), script=script, codec="png", width=10, height=10,
                          duration=1, props_json=json.dumps({"src": sys.argv[1]}))
    print("ok")
except RuntimeError as error:
    print(error)
"""


def render_half_in_child(svg_path, module_dir, renderer_variable=None):
    with open(svg_path, "wb") as svg:
        svg.write(base64.b64decode(HALF.split(",", 1)[1]))
    env = {k: v for k, v in os.environ.items() if k != "ORVANE_SVG_RENDERER"}
    env["PYTHONPATH"] = module_dir
    if renderer_variable is not None:
        env["ORVANE_SVG_RENDERER"] = renderer_variable
    done = subprocess.run([sys.executable, "-c", RENDER_HALF, str(svg_path)], env=env, capture_output=True,
                          text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return done.stdout.strip()


def test_the_renderer_is_found_beside_the_module(tmp_path):
    assert render_half_in_child(tmp_path / "half.svg", os.path.dirname(_orvane.__file__)) == "ok"


def test_a_module_without_its_renderer_says_where_it_looked(tmp_path):
    # The module alone in an empty folder: nothing runs from the machine it was built on.
    module_dir = tmp_path / "module"
    module_dir.mkdir()
    shutil.copy(_orvane.__file__, module_dir / os.path.basename(_orvane.__file__))
    svg = tmp_path / "half.svg"
    assert render_half_in_child(svg, str(module_dir)) == (
        "Render failed: Image asset error for %s: SVG renderer not found: %s/orvane-svg-render is missing "
        "or not executable (keep orvane-svg-render beside _orvane.abi3.so)" % (svg, module_dir))


@pytest.mark.parametrize("value, reason", [
    ("/nonexistent/orvane-svg-render",
     "SVG renderer not found: /nonexistent/orvane-svg-render is missing or not executable "
     "(keep orvane-svg-render beside _orvane.abi3.so)"),
    ("orvane-svg-render", 'ORVANE_SVG_RENDERER must be an absolute path, got "orvane-svg-render"'),
], ids=["missing", "relative"])
def test_the_renderer_variable_names_an_absolute_path(tmp_path, value, reason):
    svg = tmp_path / "half.svg"
    assert render_half_in_child(svg, os.path.dirname(_orvane.__file__), value) == (
        "Render failed: Image asset error for %s: %s" % (svg, reason))


def test_the_module_holds_no_path_to_the_renderer():
    # Only the program's name may appear, never a path ending in it.
    text = subprocess.run(["strings", "-n", "6", _orvane.__file__], check=True, capture_output=True,
                          text=True).stdout
    assert [line for line in text.splitlines() if "/orvane-svg-render" in line] == []


# A 300 px icon with a glow whose filter region is twice its size.
GLOWING_ICON = data_uri("image/svg+xml", (
    "<svg xmlns='http://www.w3.org/2000/svg' width='300' height='300'>"
    "<filter id='b' x='-50%' y='-50%' width='200%' height='200%'><feGaussianBlur stdDeviation='8'/>"
    "<feOffset dx='4' dy='6'/><feColorMatrix type='saturate' values='2'/>"
    "<feComposite in2='SourceAlpha' operator='out' result='glow'/><feFlood flood-color='gold' flood-opacity='0.3'/>"
    "<feComposite in2='glow' operator='in'/><feMerge><feMergeNode in='glow'/><feMergeNode/>"
    "<feMergeNode in='SourceGraphic'/></feMerge></filter>"
    "<g filter='url(#b)'><circle cx='150' cy='150' r='90' fill='teal'/>"
    "<path d='M40 260L260 40' stroke='orange' stroke-width='14'/></g></svg>").encode())


@pytest.mark.parametrize("x, y, shows", [
    (960 / 14 - 150, 540 / 14 - 150, True),  # its middle on the middle of the frame
    (10000 / 14 + 1920 / 14, 0.0, False),   # 10,000 pixels right of the frame
], ids=["on the frame", "off the frame"])
def test_a_glowing_icon_zoomed_14_times(tmp_path, x, y, shows):
    script = tmp_path / "scene.rhai"
    script.write_text("fn render(ctx, props) { let s = scene(); let g = scene();"
                      ' g.image(%r, %r, 300.0, 300.0, props.src, "fill", 1.0);'
                      " s.group(g, 0.0, 0.0, 14.0, 0.0, 1.0); s }" % (float(x), float(y)))
    out = str(tmp_path / "still.png")
    _orvane.render_native(out, script=str(script), codec="png", width=1920, height=1080, duration=1,
                          props_json=json.dumps({"src": GLOWING_ICON}))
    pixels = rgba_pixels(out)
    centre = pixels[(540 * 1920 + 960) * 4:(540 * 1920 + 960) * 4 + 4]
    if shows:
        assert centre[3] == 255 and centre[0] > 200  # the orange diagonal
    else:
        assert not any(pixels)


def render_image_at(tmp_path, svg, x, y, width, height, frame):
    script = tmp_path / "scene.rhai"
    script.write_text('fn render(ctx, props) { let s = scene(); s.image(%r, %r, %r, %r, props.src, "fill", 1.0); s }'
                      % (float(x), float(y), float(width), float(height)))
    out = str(tmp_path / "still.png")
    _orvane.render_native(out, script=str(script), codec="png", width=frame, height=frame, duration=1,
                          props_json=json.dumps({"src": data_uri("image/svg+xml", svg.encode())}))
    return rgba_pixels(out)


def test_an_icon_with_a_drop_shadow_shows_it(tmp_path):
    icon = ("<svg xmlns='http://www.w3.org/2000/svg' width='36' height='36'><filter id='s'>"
            "<feDropShadow dx='4' dy='4' stdDeviation='0.5' flood-color='#f00'/></filter>"
            "<rect x='6' y='6' width='20' height='20' fill='#00f' filter='url(#s)'/></svg>")
    pixels = render_image_at(tmp_path, icon, 0, 0, 36, 36, 36)
    at = lambda x, y: pixels[(y * 36 + x) * 4:(y * 36 + x) * 4 + 4]
    assert at(15, 15) == bytes([0, 0, 255, 255])  # the icon
    assert at(28, 28)[0] > 200 and at(28, 28)[3] > 200  # its red shadow


# The SVG library stops on a fault of its own on this document's window at (-10, -2)
# of a 16 x 16 frame; drawn whole, it draws (a red circle at (20, 12)).
def test_a_window_the_svg_library_stops_on_is_drawn_from_the_whole_document(tmp_path):
    svg = ('<svg xmlns="http://www.w3.org/2000/svg" width="33" height="22"><defs><filter id="f1" '
           'filterUnits="userSpaceOnUse" y="-10%" width="120%" height="120%"><feImage href="#s0"/></filter></defs>'
           '<g transform="matrix(-1.1  1.9  1.7 -0.6 -2.1e0 -2.6)"><g><rect id="s0" y="0" width="100%" '
           'height="2.7%" fill="#0a0" style="filter:url(#f1)"/></g><use href="#s0" '
           'transform="scale(1,0.8) translate(5,5)"/></g><circle cx="20" cy="12" r="8" fill="red"/></svg>')
    pixels = render_image_at(tmp_path, svg, -10, -2, 33, 22, 16)
    centre = (10 * 16 + 10) * 4
    assert pixels[centre:centre + 4] == bytes([255, 0, 0, 255])
