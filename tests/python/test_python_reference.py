"""docs/python-api.md against the module: every function with its parameters, every
render_native parameter, the codec table, and the error texts it quotes."""
import inspect
import os
import re

import pytest

import _orvane
from conftest import ROOT

REFERENCE = os.path.join(ROOT, "docs", "python-api.md")


@pytest.fixture(scope="module")
def reference():
    with open(REFERENCE, encoding="utf-8") as f:
        return f.read()


def section(text, heading):
    """The text under `heading` up to the next heading of the same or a higher level."""
    level = heading.split(" ")[0]
    start = text.index(heading + "\n")
    rest = text[start + len(heading) + 1:]
    end = re.search(r"^#{1,%d} " % len(level), rest, re.MULTILINE)
    return rest[:end.start()] if end else rest


def documented_parameters(text, name):
    """The parameter names of the signature `name(...)` written in the reference: at
    the start of a line or just after a backtick (not a call such as `_orvane.name(1)`)."""
    written = re.findall(r"(?:^|`)%s\(([^)]*)\)" % re.escape(name), text, re.MULTILINE)
    assert written, f"{name}(...) is not in the reference"
    # Messages such as `name() takes no arguments` show empty parentheses: the
    # signature is the first with parameters, if any has them.
    signature = next((w for w in written if w.strip()), "")
    return [part.split("=")[0].strip() for part in signature.replace("\n", " ").split(",")
            if part.strip()]


@pytest.mark.parametrize("name", _orvane.__all__)
def test_every_function_is_written_with_its_parameters(reference, name):
    parameters = list(inspect.signature(getattr(_orvane, name)).parameters)
    assert documented_parameters(reference, name) == parameters


def test_every_render_native_parameter_has_a_row(reference):
    table = section(reference, "### Parameters")
    rows = [line for line in table.splitlines() if line.startswith("| `")]
    named = set()
    for row in rows:
        first_cell = row.split("|")[1]
        named.update(re.findall(r"`(\w+)`", first_cell))
    assert named == set(inspect.signature(_orvane.render_native).parameters)


def codec_rows(reference):
    """(codec names, extensions) of each row of the codec table."""
    rows = []
    for line in section(reference, "### Codecs and files").splitlines():
        cells = line.split("|")
        if len(cells) < 3:
            continue
        names = re.findall(r"`(\w+)`", cells[1])
        extensions = re.findall(r"`(\.\w+)`", cells[2])
        if names and extensions:  # not the header row
            rows.append((names, extensions))
    return rows


def test_codec_table_names_every_codec_and_its_extensions(reference, tmp_path):
    rows = codec_rows(reference)
    assert len(rows) == 9
    for names, extensions in rows:
        for name in names:
            # A wrong extension fails before anything is drawn, naming the codec's own.
            with pytest.raises(RuntimeError) as caught:
                _orvane.render_native(str(tmp_path / "out.xyz"), composition="HelloWorld",
                                      codec=name, width=16, height=16, duration=2)
            expected = " or ".join(extensions)
            assert re.search(r"is invalid for \w+; expected %s$" % re.escape(expected),
                             str(caught.value)), (name, str(caught.value))


# Calls whose failure text the reference quotes whole (the cases with fixed
# values: nothing is drawn, no file written).
def render(**kwargs):
    arguments = dict(output="out.mp4", composition="HelloWorld", duration=180)
    arguments.update(kwargs)
    _orvane.render_native(**arguments)


QUOTED_FAILURES = [
    (lambda: render(fps="30"), TypeError),
    (lambda: render(sandbox_roots="abc"), TypeError),
    (lambda: render(permissive=1), TypeError),
    (lambda: render(width=-1), OverflowError),
    (lambda: render(codec="mpeg2"), ValueError),
    (lambda: render(backend="metal"), ValueError),
    (lambda: render(hw_accel="quicksync"), ValueError),
    (lambda: render(output="a\0.mp4"), RuntimeError),
    (lambda: render(script="x.rhai"), RuntimeError),
    (lambda: render(composition=None), RuntimeError),
    (lambda: render(composition="  "), RuntimeError),
    (lambda: render(composition=None, script="missing.rhai"), RuntimeError),
    (lambda: render(width=0), RuntimeError),
    (lambda: render(width=641, height=360), RuntimeError),
    (lambda: render(fps=0), RuntimeError),
    (lambda: render(duration=0), RuntimeError),
    (lambda: render(frame_end=180), RuntimeError),
    (lambda: render(crf=52), RuntimeError),
    (lambda: render(preset="Fast"), RuntimeError),
    (lambda: render(output="a.png"), RuntimeError),
    (lambda: render(backend="gpu", duration=2, width=16, height=16), RuntimeError),
    (lambda: _orvane.random(None), ValueError),
    (lambda: _orvane.interpolate(5, [0], [0]), ValueError),
    (lambda: _orvane.interpolate(5, [0, 10], [0, 1, 2]), ValueError),
    (lambda: _orvane.interpolate(45, [0, 30], [0, 1], extrapolate_right="wrap"), ValueError),
    (lambda: _orvane.interpolate_colors("red", 2, 0.5), ValueError),
    (lambda: _orvane.spring(10, mass=0), ValueError),
    (lambda: _orvane.spring(10, fps=0), ValueError),
    (lambda: _orvane.spring(float("nan")), ValueError),
    (lambda: _orvane.fit_text("Hello", 800, 200, 50, 20), ValueError),
    (lambda: _orvane.parse_vtt("WEBVTT\n\n00:01.000 --> xx\nHi\n"), ValueError),
    (lambda: _orvane.parse_whisper("[]"), ValueError),
    (lambda: _orvane.parse_whisper("   "), ValueError),
    (lambda: _orvane.static_file("logo.png"), ValueError),
    (lambda: _orvane.get_audio_spectrum("README.md", 1.0, 2**21), ValueError),
    (lambda: _orvane.calculate_ducking([[1, 2]], 10), TypeError),
    (lambda: _orvane.calculate_ducking([(1, 2, 3)], 10), ValueError),
    (lambda: _orvane.get_version(1), TypeError),
]


@pytest.mark.parametrize("call,exception", QUOTED_FAILURES)
def test_quoted_failure_texts_are_the_module_s(reference, call, exception, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(exception) as caught:
        call()
    text = str(caught.value)
    if text.startswith("Render failed: "):
        # The validation table quotes the reason after the prefix.
        text = text[len("Render failed: "):]
    escaped = text.replace("\0", "\\0")
    assert escaped in reference, text


def test_documented_examples_return_what_the_reference_says(reference):
    # A few results written out in the reference, computed here.
    results = {
        "_orvane.random(42)": repr(_orvane.random(42)),
        "_orvane.interpolate(45, [0, 30], [0, 1], extrapolate_right=\"clamp\")":
            repr(_orvane.interpolate(45, [0, 30], [0, 1], extrapolate_right="clamp")),
        "_orvane.interpolate_colors(\"#ff0000\", \"#0000ff\", 0.5)":
            repr(_orvane.interpolate_colors("#ff0000", "#0000ff", 0.5)),
        "_orvane.spring(15)": repr(_orvane.spring(15)),
        "_orvane.typewriter_text(\"Hello\", 0.5)": repr(_orvane.typewriter_text("Hello", 0.5)),
        "_orvane.calculate_ducking([], 10)": repr(_orvane.calculate_ducking([], 10)),
    }
    for call, result in results.items():
        assert re.search(re.escape(call) + r"\s+# " + re.escape(result), reference), (call, result)
    assert repr(_orvane.interpolate_colors("red", "blue", 0.5)) in reference
    assert repr(_orvane.list_compositions()) in reference
