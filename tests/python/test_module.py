"""The module as the interpreter sees it: import, function table, signatures, exports."""
import glob
import inspect
import os
import shutil
import subprocess
import sys

import pytest

import _orvane
from conftest import MODULE_DIR

TABLE_ORDER = [
    "get_version", "list_compositions", "render_native", "random", "interpolate",
    "interpolate_colors", "spring", "static_file", "get_video_metadata", "parse_whisper",
    "parse_srt", "parse_vtt", "calculate_ducking", "get_audio_spectrum", "get_bounding_box",
    "rotate_path", "reverse_path", "get_tangent_at_length", "make_ellipse",
    "get_safe_area_insets", "fit_text", "typewriter_text", "scramble_text",
]

MODULE_FILE = os.path.join(MODULE_DIR, "_orvane.abi3.so")


def test_all_lists_functions_in_table_order():
    assert _orvane.__all__ == TABLE_ORDER
    for name in TABLE_ORDER:
        function = getattr(_orvane, name)
        assert function.__module__ == "_orvane"
        assert function.__name__ == name


def test_module_doc():
    assert _orvane.__doc__ == "Python module initialization."


SIGNATURES = {
    "render_native": "(output, composition=None, script=None, props_json=None, width=1920, "
                     "height=1080, fps=30.0, duration=180, backend='native', codec='h264', "
                     "frame_start=0, frame_end=None, crf=18, preset='fast', hw_accel='auto', "
                     "sandbox_roots=None, permissive=False, progress_callback=None)",
    "interpolate": "(input, input_range, output_range, extrapolate_left='extend', "
                   "extrapolate_right='extend')",
    "spring": "(frame, fps=30.0, damping=10.0, mass=1.0, stiffness=100.0, "
              "overshoot_clamping=False)",
    "calculate_ducking": "(intervals, total_duration, base_volume=0.8, duck_volume=0.15, "
                         "attack_sec=0.25, release_sec=0.4, hold_threshold_sec=0.35)",
    "get_version": "()",
    "typewriter_text": "(text, progress, show_cursor=True, cursor_char='|')",
}


# The text signature (verbatim) and the description of every function's doc text.
DOC_TEXTS = [
    ("get_version", "()", "Return the current Orvane engine version."),
    ("list_compositions", "()", "Return the list of registered built-in composition IDs."),
    ("render_native",
     '(output, composition=None, script=None, props_json=None, width=1920, height=1080, '
     'fps=30.0, duration=180, backend="native", codec="h264", frame_start=0, frame_end=None, '
     'crf=18, preset="fast", hw_accel="auto", sandbox_roots=None, permissive=False, '
     'progress_callback=None)',
     "Render a video composition or Rhai script to an output file.\n\n"
     "Releases the Python GIL during rendering for high-performance concurrency."),
    ("random", "(seed)", "Deterministic pseudo-random number generator."),
    ("interpolate",
     '(input, input_range, output_range, extrapolate_left="extend", extrapolate_right="extend")',
     "Map an input value from an input range to an output range."),
    ("interpolate_colors", "(arg1, arg2, arg3)", None),
    ("spring",
     "(frame, fps=30.0, damping=10.0, mass=1.0, stiffness=100.0, overshoot_clamping=False)",
     "Physics-based spring oscillation curve."),
    ("static_file", "(path)",
     "Resolve a static asset file relative to project public or asset directories."),
    ("get_video_metadata", "(path)",
     "Probe video metadata including resolution, fps, duration, and aspect ratio."),
    ("parse_whisper", "(json_str)",
     "Parse OpenAI / Faster-Whisper JSON into a list of word tokens."),
    ("parse_srt", "(srt_str)", "Parse SRT subtitle file content into a list of word tokens."),
    ("parse_vtt", "(vtt_str)", "Parse WebVTT subtitle file content into a list of word tokens."),
    ("calculate_ducking",
     "(intervals, total_duration, base_volume=0.8, duck_volume=0.15, attack_sec=0.25, "
     "release_sec=0.40, hold_threshold_sec=0.35)",
     "Calculate background music auto-ducking volume keyframes from speech intervals."),
    ("get_audio_spectrum", "(src, time_secs, n_bars=32)",
     "Compute frequency spectrum band magnitudes for an audio file at a given timestamp."),
    ("get_bounding_box", "(path)", "Compute the axis-aligned bounding box of an SVG path."),
    ("rotate_path", "(path, angle_rad, cx=0.0, cy=0.0)",
     "Rotate an SVG path by `angle_rad` around `(cx, cy)`."),
    ("reverse_path", "(path)", "Reverse the drawing direction of an SVG path."),
    ("get_tangent_at_length", "(path, length)",
     "Get the normalized 2D tangent vector (dx, dy) at arc length along an SVG path."),
    ("make_ellipse", "(rx, ry)", "Generate SVG path string for an ellipse of radii `rx` and `ry`."),
    ("get_safe_area_insets", "(platform, width=1080.0, height=1920.0)",
     "Get safe area insets for TikTok, Instagram Reels, or YouTube Shorts."),
    ("fit_text", "(text, max_width, max_height, min_font_size=12.0, max_font_size=120.0)",
     "Calculate optimal font size to fit text within `max_width` and `max_height`."),
    ("typewriter_text", '(text, progress, show_cursor=True, cursor_char="|")',
     "Typewriter text reveal effect."),
    ("scramble_text", "(target_text, progress, seed=42)",
     "Cyberpunk / matrix scrambled text decoding effect."),
]


def test_doc_texts_follow_the_table_order():
    assert [name for name, _, _ in DOC_TEXTS] == TABLE_ORDER


@pytest.mark.parametrize("name, signature, description", DOC_TEXTS)
def test_doc_texts(name, signature, description):
    function = getattr(_orvane, name)
    assert function.__text_signature__ == signature
    if description is None:
        # interpolate_colors: a heading and one numbered line per call form.
        lines = function.__doc__.split("\n")
        assert lines[0] == "Interpolate colors, supporting both:"
        assert len(lines) == 3
        assert lines[1].startswith("1. ") and "interpolate_colors(input, input_range, output_range)" in lines[1]
        assert lines[2].startswith("2. ") and "interpolate_colors(from, to, progress)" in lines[2]
    else:
        assert function.__doc__ == description


@pytest.mark.parametrize("name", sorted(SIGNATURES))
def test_text_signatures(name):
    assert str(inspect.signature(getattr(_orvane, name))) == SIGNATURES[name]


def test_render_native_doc_and_required_output():
    assert _orvane.render_native.__doc__.startswith(
        "Render a video composition or Rhai script to an output file.")
    with pytest.raises(TypeError, match="output"):
        _orvane.render_native()


def test_no_argument_functions_refuse_arguments():
    with pytest.raises(TypeError):
        _orvane.get_version(1)


@pytest.mark.skipif(shutil.which("nm") is None, reason="nm is not installed")
def test_only_the_entry_point_is_exported():
    out = subprocess.run(["nm", "-D", "--defined-only", MODULE_FILE],
                         capture_output=True, text=True, check=True).stdout
    symbols = [line.split()[-1] for line in out.splitlines() if line.strip()]
    assert symbols == ["PyInit__orvane"]


def _other_interpreters():
    """Every CPython >= 3.10 on the machine other than the one running the tests."""
    candidates = set()
    for directory in os.environ.get("PATH", "").split(os.pathsep) + ["/usr/bin", "/usr/local/bin"]:
        if "shims" in directory:
            continue  # version-manager shims resolve to the interpreters listed below
        candidates.update(glob.glob(os.path.join(directory, "python3")))
        candidates.update(glob.glob(os.path.join(directory, "python3.[0-9]*")))
    candidates.update(glob.glob(os.path.expanduser("~/.pyenv/versions/*/bin/python3")))
    own = os.path.realpath(sys.executable)
    found = {}
    for path in sorted(candidates):
        if not os.access(path, os.X_OK) or path.endswith("-config"):
            continue
        real = os.path.realpath(path)
        if real == own or real in found:
            continue
        try:
            version = subprocess.run(
                [path, "-c", "import sys, platform; print(platform.python_implementation(), "
                             "sys.version_info[0], sys.version_info[1])"],
                capture_output=True, text=True, timeout=20).stdout.split()
        except (OSError, subprocess.TimeoutExpired):
            continue
        if len(version) == 3 and version[0] == "CPython" and (int(version[1]), int(version[2])) >= (3, 10):
            found[real] = path
    return sorted(found.values())


def test_same_file_imports_in_other_interpreters():
    interpreters = _other_interpreters()
    if not interpreters:
        pytest.skip("no other CPython >= 3.10 on this machine")
    for interpreter in interpreters:
        result = subprocess.run(
            [interpreter, "-c", "import sys; sys.path.insert(0, sys.argv[1]); import _orvane; "
                                "print(len(getattr(_orvane, '__all__', [])))", MODULE_DIR],
            capture_output=True, text=True, timeout=60)
        assert result.returncode == 0, (interpreter, result.stderr)
        assert result.stdout.strip() == str(len(getattr(_orvane, "__all__", [])))
