"""Scene scripts through render_native: drawing, the context map and props,
the errors a script author meets, the engine limits at their boundaries,
print output and cancellation.

Frames are small (64x48 or less) so the suite stays quick on two cores.
"""
import json
import os
import subprocess
import time

import pytest

import _orvane

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def write_script(tmp_path, text, name="scene.rhai"):
    path = tmp_path / name
    path.write_text(text)
    return str(path)


def rgba_pixels(png):
    """The RGBA bytes of an image, read back through FFmpeg."""
    return subprocess.run(["ffmpeg", "-v", "error", "-i", png, "-f", "rawvideo", "-pix_fmt", "rgba", "-"],
                          check=True, capture_output=True).stdout


def render_png(tmp_path, script, frame=0, width=64, height=48, duration=10, **kwargs):
    out = str(tmp_path / ("f%d.png" % frame))
    _orvane.render_native(out, script=write_script(tmp_path, script), codec="png", width=width,
                          height=height, duration=duration, frame_start=frame, frame_end=frame, **kwargs)
    return out


def failure(tmp_path, script, **kwargs):
    with pytest.raises(RuntimeError) as info:
        render_png(tmp_path, script, **kwargs)
    return str(info.value)


def thrown(tmp_path, expression, frame=0, **kwargs):
    """What the script sees of an expression at a frame, carried out in the frame's error.
    (The render also asks for frame 0 first, so the other frames must succeed.)"""
    script = ("fn render(ctx, props) {\n  if ctx.frame == %d { throw (%s).to_debug(); }\n  scene()\n}"
              % (frame, expression))
    text = failure(tmp_path, script, frame=frame, **kwargs)
    head = "Failed to render frame %d: Rhai error: Runtime error: " % frame
    assert head in text, text
    value = text.split(head, 1)[1]
    at = " (line 2, position 23)"  # the throw
    assert value.endswith(at), value
    return value[:-len(at)]


SHAPES = """
fn render(ctx, props) {
    let s = scene();
    s.rect(0.0, 0.0, 64.0, 48.0, "#000000");
    s.linear_gradient(0.0, 0.0, 16.0, 48.0, 0.0, "red", "red");
    s.circle(40.0, 12.0, 6.0, "#00ff00");
    s.path("M 48 32 L 64 32 L 64 48 L 48 48 Z", "blue", "", 0.0, 1.0);
    let inner = scene();
    inner.rect(0.0, 0.0, 4.0, 4.0, "white");
    let outer = scene();
    outer.group(inner, 2.0, 2.0, 1.0, 0.0, 1.0);
    s.group(outer, 20.0, 30.0, 2.0, 0.0, 1.0);
    s
}
"""


def pixel(data, x, y, width=64):
    i = (y * width + x) * 4
    return tuple(data[i:i + 4])


def test_shapes_paths_gradients_and_nested_groups(tmp_path):
    data = rgba_pixels(render_png(tmp_path, SHAPES))
    assert pixel(data, 8, 24) == (255, 0, 0, 255)      # gradient
    assert pixel(data, 40, 12) == (0, 255, 0, 255)     # circle
    assert pixel(data, 56, 40) == (0, 0, 255, 255)     # path
    # inner rect at (2, 2) size 4, inside a group scaled 2 and moved to (20, 30)
    assert pixel(data, 29, 39) == (255, 255, 255, 255)
    assert pixel(data, 23, 33) == (0, 0, 0, 255)
    assert pixel(data, 30, 20) == (0, 0, 0, 255)


# Path data as design tools and SVG write it: relative commands, repeated number
# groups, exponents, numbers run together and smooth curves, in `path` and in the
# `path` elements of `svg`. Each text outlines one 12 x 12 square (the smooth
# curves with control points on its edges, so they stay straight).
PATH_SQUARES = [
    "m 2 2 l 12 0 l 0 12 l -12 0 z",
    "M 18 2 L 30 2 30 14 18 14 Z",
    "M 3.4e1 2e0 H 4.6E1 V 1.4e+1 H 34 Z",
    "M50,2l12-0 0 12-12 0z",
    "M 66 2 C 66 2 78 2 78 2 S 78 14 78 14 L 66 14 Z",
    "M 82 2 Q 82 2 94 2 T 94 14 L 82 14 Z",
]
SVG_SQUARES = [
    "m2 18 12 0 0 12-12 0z",
    "M18 18h1.2e1v12h-12Z",
    "M34 18c0 0 12 0 12 0s0 12 0 12h-12z",
]


def test_path_data_as_svg_writes_it_draws_in_path_and_svg(tmp_path):
    calls = "".join('    s.path("%s", "#0000ff", "", 0.0, 1.0);\n' % d for d in PATH_SQUARES)
    markup = "".join('<path d="%s" fill="#00ff00"/>' % d for d in SVG_SQUARES)
    script = ("fn render(ctx, props) {\n    let s = scene();\n    s.rect(0.0, 0.0, 96.0, 32.0, \"black\");\n"
              + calls + '    s.svg(`<svg width="96" height="32">' + markup + '</svg>`);\n    s\n}\n')
    data = rgba_pixels(render_png(tmp_path, script, width=96, height=32))
    for i, d in enumerate(PATH_SQUARES):
        assert pixel(data, 8 + 16 * i, 8, width=96) == (0, 0, 255, 255), d
    for i, d in enumerate(SVG_SQUARES):
        assert pixel(data, 8 + 16 * i, 24, width=96) == (0, 255, 0, 255), d
    # Outside the squares the frame stays black.
    assert pixel(data, 15, 8, width=96) == (0, 0, 0, 255)
    assert pixel(data, 8, 16, width=96) == (0, 0, 0, 255)


def test_script_to_video(tmp_path):
    out = str(tmp_path / "s.mp4")
    script = write_script(tmp_path, SHAPES)
    _orvane.render_native(out, script=script, width=64, height=48, duration=6, preset="ultrafast")
    streams = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_entries",
                              "stream=width,height,nb_read_frames", "-of", "json", out],
                             check=True, capture_output=True, text=True).stdout
    stream = json.loads(streams)["streams"][0]
    assert (stream["width"], stream["height"], stream["nb_read_frames"]) == (64, 48, "6")


def test_context_map(tmp_path):
    assert thrown(tmp_path, "ctx.progress", frame=1, duration=4) == "0.3333333432674408"
    assert thrown(tmp_path, "ctx", frame=2, duration=4, width=32, height=16, fps=25.0) == (
        '#{"duration": 4, "fps": 25.0, "frame": 2, "height": 16, "progress": 0.6666666865348816, '
        '"time": 0.08, "width": 32}')


def test_props_of_every_json_kind(tmp_path):
    props = ('{"a": 1, "b": 1.0, "c": 18446744073709551615, "d": -5, "e": null, "f": true, '
             '"g": "t\\u00e9xt", "h": [1, [2.5]], "i": {"z": 1, "y": {}}}')
    assert thrown(tmp_path, "props", props_json=props) == (
        '#{"a": 1, "b": 1.0, "c": 1.8446744073709552e19, "d": -5, "e": (), "f": true, '
        '"g": "t\u00e9xt", "h": [1, [2.5]], "i": #{"y": #{}, "z": 1}}')
    assert thrown(tmp_path, "props") == "#{}"


@pytest.mark.parametrize("script,message", [
    ("", "Render failed: Failed to render frame 0: Rhai error: Function not found: render"),
    ("fn render(ctx) { scene() }",
     "Render failed: Failed to render frame 0: Rhai error: Function not found: render"),
    ("fn render(ctx, props) { 42 }",
     "Render failed: Failed to render frame 0: Rhai error: Output type incorrect: i64 (expecting Scene)"),
    ("fn render(ctx, props) { }",
     "Render failed: Failed to render frame 0: Rhai error: Output type incorrect: () (expecting Scene)"),
    ("fn render(ctx, props) {\n  let = 1;\n}",
     "Render failed: Failed to prepare composition: Rhai compile error: "),
    ('import "helpers" as h;\nfn render(ctx, props) { scene() }',
     "Render failed: Failed to render frame 0: Rhai error: Module not found: helpers (line 1, position 1)"),
    ('fn render(ctx, props) {\n  let s = scene();\n  s.rect(0, 0, 10, 10, "red");\n  s\n}',
     "Render failed: Failed to render frame 0: Rhai error: Function not found: rect (Scene, i64, i64, i64, "
     "i64, string) (line 3, position 5)"),
    ('fn render(ctx, props) {\n  let s = scene();\n  s.rect(0.0, 0.0, -1.0, 10.0, "red");\n  s\n}',
     "Render failed: Failed to render frame 0: Rhai error: Runtime error: width must not be negative "
     "(line 3, position 5)"),
])
def test_script_errors(tmp_path, script, message):
    text = failure(tmp_path, script)
    assert text.startswith(message), text


@pytest.mark.parametrize("codec", ["png", "h264"])
def test_a_script_error_names_its_frame_once(tmp_path, codec):
    # A still of frame 5 draws it after frame 0; a video meets it first in the
    # audio pass. Either way the message is the script's, as it said it.
    script = write_script(tmp_path, 'fn render(ctx, props) {\n  if ctx.frame == 5 { throw "boom"; }\n  scene()\n}')
    with pytest.raises(RuntimeError) as info:
        _orvane.render_native(str(tmp_path / ("out." + ("png" if codec == "png" else "mp4"))), script=script,
                              codec=codec, width=64, height=48, duration=10, frame_start=5, frame_end=5)
    assert str(info.value) == "Render failed: Failed to render frame 5: Rhai error: Runtime error: boom (line 2, position 23)"


def test_compile_error_names_its_position(tmp_path):
    text = failure(tmp_path, "fn render(ctx, props) {\n  let x = ;\n}")
    assert text.startswith("Render failed: Failed to prepare composition: Rhai compile error: ")
    assert text.endswith("(line 2, position 11)"), text


@pytest.mark.parametrize("script,message", [
    # A line of 20 MiB after an unfinished character literal: read up to the
    # string limit, and named by its position.
    ("fn render(ctx, props) {\n  let c = 'a" + "b" * (20 << 20) + "\n}",
     "Render failed: Failed to prepare composition: Rhai compile error: Length of character literal exceeds "
     "the maximum limit (1048576) (line 2, position 11)"),
    # Names are quoted short wherever a message names them.
    ('fn render(ctx, props) {\n  let s = "";\n  s.pad(100000, "x");\n  eval(s);\n  scene()\n}',
     "Render failed: Failed to render frame 0: Rhai error: Length of identifier exceeds the maximum limit "
     "(1024)"),
    ('fn render(ctx, props) {\n  let s = "";\n  s.pad(1000, "x");\n  eval(s);\n  scene()\n}',
     "Render failed: Failed to render frame 0: Rhai error: Variable not found: " + "x" * 48 +
     "... (1000 bytes) (line 1, position 1)"),
    ('fn render(ctx, props) {\n  let s = "";\n  s.pad(1000000, "1");\n  parse_json(s);\n  scene()\n}',
     "Render failed: Failed to render frame 0: Rhai error: Runtime error: Length of JSON number exceeds the "
     "maximum limit (1024) (line 4, position 3)"),
])
def test_long_tokens_stop_at_their_limits_and_are_named_short(tmp_path, script, message):
    assert failure(tmp_path, script) == message


def test_a_script_longer_than_can_compile_is_not_read(tmp_path):
    # Compiling reads 25,600,000 bytes at most, as a frame's operations allow:
    # a longer file is refused by its size, unread.
    script = write_script(tmp_path, "// " + "a" * (30 << 20) + "\nfn render(ctx, props) { scene() }")
    with pytest.raises(RuntimeError) as info:
        _orvane.render_native(str(tmp_path / "out.png"), script=script, codec="png")
    assert str(info.value) == (
        "Render failed: Failed to prepare composition: failed to read Rhai script %s: file of 31457317 bytes "
        "exceeds the limit of 25600000 bytes, the longest script text that can compile" % script)


def test_missing_and_unreadable_scripts(tmp_path):
    with pytest.raises(RuntimeError) as info:
        _orvane.render_native(str(tmp_path / "x.png"), script=str(tmp_path / "nope.rhai"), codec="png")
    assert str(info.value) == "Render failed: Rhai script file not found: %s" % (tmp_path / "nope.rhai")
    bad = tmp_path / "bad.rhai"
    bad.write_bytes(b"fn render(c, p) { scene() } // \xff")
    with pytest.raises(RuntimeError) as info:
        _orvane.render_native(str(tmp_path / "x.png"), script=str(bad), codec="png")
    assert str(info.value) == ("Render failed: Failed to prepare composition: failed to read Rhai script "
                               "%s: stream did not contain valid UTF-8" % bad)


def repeat(item, count, sep=", "):
    return sep.join(item.format(i=i) for i in range(count))


# Each limit: (script at the limit, script one past it, the failure's text).
LIMITS = {
    "call depth": (
        "fn down(n) { if n > 0 { down(n - 1) } }\nfn render(c, p) { down(30); scene() }",
        "fn down(n) { if n > 0 { down(n - 1) } }\nfn render(c, p) { down(31); scene() }",
        "Rhai error: Stack overflow"),
    "variables": (
        "fn render(c, p) {\n%s\nscene() }" % repeat("let v{i} = 0;", 254, "\n"),
        "fn render(c, p) {\n%s\nscene() }" % repeat("let v{i} = 0;", 255, "\n"),
        "Rhai error: Too many variables defined"),
    "functions": (
        "%s\nfn render(c, p) { scene() }" % repeat("fn f{i}() {{ 0 }}", 127, "\n"),
        "%s\nfn render(c, p) { scene() }" % repeat("fn f{i}() {{ 0 }}", 128, "\n"),
        "Rhai compile error: Number of functions defined exceeds maximum limit"),
    "functions with a closure in the last body": (
        "%s\nfn render(c, p) { let f = || 1; scene() }" % repeat("fn f{i}() {{ 0 }}", 126, "\n"),
        "%s\nfn render(c, p) { let f = || 1; scene() }" % repeat("fn f{i}() {{ 0 }}", 127, "\n"),
        "Rhai compile error: Number of functions defined exceeds maximum limit"),
    "array literal": (
        "let a = [%s];\nfn render(c, p) { scene() }" % repeat("0", 4096),
        "let a = [%s];\nfn render(c, p) { scene() }" % repeat("0", 4097),
        "Rhai compile error: Size of array literal exceeds the maximum limit (4096)"),
    "map literal": (
        "let m = #{%s};\nfn render(c, p) { scene() }" % repeat("k{i}: 0", 1024),
        "let m = #{%s};\nfn render(c, p) { scene() }" % repeat("k{i}: 0", 1025),
        "Rhai compile error: Number of properties in object map literal exceeds the maximum limit (1024)"),
    "string": (
        "fn render(c, p) { let s = \"\"; s.pad(1048576, 'a'); scene() }",
        "fn render(c, p) { let s = \"\"; s.pad(1048577, 'a'); scene() }",
        "Rhai error: Length of string too large"),
    "array": (
        "fn render(c, p) { let a = []; a.pad(4096, 0); scene() }",
        "fn render(c, p) { let a = []; a.pad(4097, 0); scene() }",
        "Rhai error: Size of array/BLOB too large"),
    "map": (
        "fn render(c, p) { let m = #{}; for i in 0..1024 { m[`k${i}`] = i; } scene() }",
        "fn render(c, p) { let m = #{}; for i in 0..1025 { m[`k${i}`] = i; } scene() }",
        "Rhai error: Size of object map too large"),
    "expression depth at the top level": (
        "let x = %s1%s;\nfn render(c, p) { scene() }" % ("(" * 63, ")" * 63),
        "let x = %s1%s;\nfn render(c, p) { scene() }" % ("(" * 64, ")" * 64),
        "Rhai compile error: Expression exceeds maximum complexity"),
    "expression depth in a function": (
        "fn render(c, p) { let x = %s1%s; scene() }" % ("(" * 30, ")" * 30),
        "fn render(c, p) { let x = %s1%s; scene() }" % ("(" * 31, ")" * 31),
        "Rhai compile error: Expression exceeds maximum complexity"),
}


@pytest.mark.parametrize("limit", sorted(LIMITS))
def test_engine_limits_at_their_boundaries(tmp_path, limit):
    at, past, message = LIMITS[limit]
    render_png(tmp_path, at, width=8, height=8)
    assert message in failure(tmp_path, past, width=8, height=8)


def test_operation_limit_is_shared_by_top_level_and_render(tmp_path):
    def script(top, inside):
        return ("let i = 0; while i < %d { i += 1; }\n"
                "fn render(c, p) { let j = 0; while j < %d { j += 1; } scene() }" % (top, inside))
    fits = 0
    step = 1 << 16
    while step:
        try:
            render_png(tmp_path, script(0, fits + step), width=8, height=8)
            fits += step
        except RuntimeError:
            pass
        step >>= 1
    assert fits > 10000
    assert "Rhai error: Too many operations" in failure(tmp_path, script(0, fits + 1), width=8, height=8)
    # Each part alone fits; together they do not.
    part = fits - fits // 4
    render_png(tmp_path, script(part, 0), width=8, height=8)
    assert "Rhai error: Too many operations" in failure(tmp_path, script(part, part), width=8, height=8)


def test_print_writes_one_line_per_frame_run(tmp_path, capfd):
    script = write_script(tmp_path, 'print("top");\nfn render(c, p) { debug("in render"); scene() }')
    _orvane.render_native(str(tmp_path / "p.png"), script=script, codec="png", width=8, height=8,
                          frame_start=3, frame_end=3)
    out = capfd.readouterr().out
    assert out.splitlines() == ["top", '2:19 | "in render"'] * out.count("top")
    assert out.count("top") >= 1


def test_a_raising_callback_wakes_sleeping_frames(tmp_path):
    script = write_script(tmp_path, "fn render(c, p) { if c.frame > 0 { sleep(1000.0); } scene() }")

    def callback(event):
        raise ValueError("stop")

    # A GIF takes its audio from frame 0 alone, so frames 1.. run only in the frame jobs.
    start = time.monotonic()
    with pytest.raises(RuntimeError) as info:
        _orvane.render_native(str(tmp_path / "c.gif"), script=script, codec="gif", width=16, height=16,
                              duration=8, progress_callback=callback)
    assert str(info.value) == "Render progress callback failed: ValueError: stop"
    assert time.monotonic() - start < 30


def test_title_card_example_renders(tmp_path):
    out = str(tmp_path / "card.png")
    _orvane.render_native(out, script=os.path.join(ROOT, "examples", "title_card.rhai"), codec="png",
                          width=160, height=90, duration=30, frame_start=20, frame_end=20,
                          props_json='{"accent": "#22c55e"}')
    data = rgba_pixels(out)
    assert len(data) == 160 * 90 * 4
    green = sum(1 for i in range(0, len(data), 4) if data[i + 1] > 150 and data[i] < 100)
    assert green > 500  # the bars in the accent colour


def test_print_lines_of_concurrent_frames_never_mix(tmp_path, capfd):
    # Every frame prints one long line of its own letter; frames run on several
    # workers at once, yet every line comes out whole.
    script = write_script(tmp_path, (
        'fn render(c, p) {\n'
        '  let line = ""; line.pad(4000, "abcdefgh".chars()[c.frame % 8]);\n'
        '  print(line);\n'
        '  scene()\n'
        '}'))
    _orvane.render_native(str(tmp_path / "p.gif"), script=script, codec="gif", width=8, height=8,
                          duration=16)
    lines = capfd.readouterr().out.splitlines()
    assert len(lines) >= 16
    assert all(len(line) == 4000 and line == line[0] * 4000 for line in lines), [l[:20] for l in lines]
