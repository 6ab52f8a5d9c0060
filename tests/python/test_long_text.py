"""Long text is drawn in bounded memory: a line of millions of characters, whether
drawn by text(), as a Mermaid label or as SVG text, costs its shaped glyphs and the
part of it that can show in the frame, not a raster of the whole line.

Each case renders in a child process of its own, whose peak resident size is the
measure (before, these cases peaked at 2.6 to 2.9 GiB).
"""
import json
import subprocess
import sys

import pytest

import _orvane

from conftest import MODULE_DIR, PEAK_KIB

CHILD = r"""
import sys
sys.path.insert(0, sys.argv[1])
import _orvane
with open(sys.argv[4]) as props:
    props_json = props.read()
_orvane.render_native(sys.argv[2], script=sys.argv[3], props_json=props_json, codec="png",
                      width=640, height=360, duration=1)
print((""" + PEAK_KIB + r""") // 1024)
"""

WORDS = "The quick WAVE mm fjord "


def long_line(length):
    return (WORDS * (length // len(WORDS) + 1))[:length]


CASES = {
    "text": ('s.text(10.0, 100.0, props.t, 40.0, "#ffffff");', lambda t: t),
    "mermaid": ("s.mermaid(props.t);", lambda t: "graph TD\nA[" + t + "] --> B"),
    "svg": ("s.svg(props.t);",
            lambda t: "<svg width='600' height='300'><text x='10' y='50' font-size='30'>" + t + "</text></svg>"),
}


@pytest.mark.parametrize("kind,length", [("text", 4_000_000), ("mermaid", 3_500_000), ("svg", 3_500_000)])
def test_long_text_peaks_at_its_glyphs_not_its_raster(tmp_path, kind, length):
    call, wrap = CASES[kind]
    script = tmp_path / "long.rhai"
    script.write_text('fn render(ctx, props) { let s = scene(); s.rect(0.0, 0.0, 640.0, 360.0, "#000000"); '
                      + call + " s }")
    out = tmp_path / "long.png"
    props = tmp_path / "props.json"
    props.write_text(json.dumps({"t": wrap(long_line(length))}))
    done = subprocess.run([sys.executable, "-c", CHILD, MODULE_DIR, str(out), str(script), str(props)],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    peak_mib = int(done.stdout.split()[-1])
    # The shaped glyphs of 4 million characters and shaping's own buffers come to
    # about 320 MiB here, the interpreter and the module to about 60 MiB.
    assert peak_mib < 768, peak_mib
    assert out.stat().st_size > 1000


def test_a_cluster_of_marks_renders_at_any_scale(tmp_path):
    # "a" and 100000 acute accents, as text and in a group scaled 1e6: a cluster shows
    # at most 30 marks, so it shapes in linear time, and the line reaching far beyond a
    # raster draws what falls on the frame (before: about 40 s for each, then "text
    # raster of 561000x4294967295 pixels is too large").
    script = tmp_path / "marks.rhai"
    script.write_text('fn render(ctx, props) { let s = scene(); s.rect(0.0, 0.0, 640.0, 360.0, "#000000"); '
                      's.text(20.0, 340.0, props.t, 40.0, "#ffffff"); let t = scene(); '
                      't.text(0.0, 0.0, props.t, 1.0, "#ffffff"); s.group(t, 100.0, 300.0, 1000000.0, 0.0, 1.0); s }')
    out = tmp_path / "marks.png"
    _orvane.render_native(str(out), script=str(script), props_json=json.dumps({"t": "a" + "\u0301" * 100_000}),
                          codec="png", width=640, height=360, duration=1)
    assert out.stat().st_size > 1000
