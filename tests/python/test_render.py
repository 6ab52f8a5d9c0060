"""render_native end to end: HelloWorld through FFmpeg into every output
format, progress callbacks, argument checks and failure clean-up.

Sizes and frame counts are small so the suite stays quick on two cores.
"""
import json
import os
import stat
import subprocess
import sys
import threading

import pytest

import _orvane

SMALL = dict(composition="HelloWorld", width=320, height=180, duration=12)


def probe(path):
    out = subprocess.run(
        ["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
         "-show_entries", "stream=codec_name,width,height,nb_read_frames",
         "-of", "json", path],
        check=True, capture_output=True, text=True).stdout
    return json.loads(out)["streams"][0]


def frame_png(video, png, at=0.2):
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-ss", str(at), "-i", video,
                    "-frames:v", "1", png], check=True)
    return png


def temporaries(directory):
    return [n for n in os.listdir(directory) if n.startswith(".orvane-render-")]


@pytest.mark.parametrize("name,codec,expected_codec,frames", [
    ("h265.mp4", "hevc", "hevc", "12"),
    ("vp9.webm", "vp9", "vp9", "12"),
    ("av1.webm", "av1", "av1", "12"),
    ("prores.mov", "PRORES", "prores", "12"),
    ("anim.gif", "gif", "gif", "12"),
])
def test_video_codecs(tmp_path, name, codec, expected_codec, frames):
    out = str(tmp_path / name)
    _orvane.render_native(out, codec=codec, crf=30 if codec in ("vp9", "av1") else 18, **SMALL)
    stream = probe(out)
    assert (stream["codec_name"], stream["width"], stream["height"],
            stream["nb_read_frames"]) == (expected_codec, 320, 180, frames)
    assert temporaries(tmp_path) == []


def test_full_hd_h264_by_default(tmp_path):
    out = str(tmp_path / "hd.mp4")
    _orvane.render_native(out, composition="HelloWorld", duration=30, preset="ultrafast")
    stream = probe(out)
    assert (stream["codec_name"], stream["width"], stream["height"],
            stream["nb_read_frames"]) == ("h264", 1920, 1080, "30")
    # One frame looked at: the dark background, not a blank or garbage frame.
    png = frame_png(out, str(tmp_path / "hd.png"), at=0.5)
    assert os.path.getsize(png) > 10000


@pytest.mark.parametrize("name,codec,expected", [
    ("still.png", "png", "png"),
    ("still.jpg", "JPG", "mjpeg"),
    ("still.webp", "webp", "webp"),
])
def test_stills(tmp_path, name, codec, expected):
    out = str(tmp_path / name)
    _orvane.render_native(out, codec=codec, frame_start=5, **SMALL)
    stream = probe(out)
    assert (stream["codec_name"], stream["width"], stream["height"]) == (expected, 320, 180)
    assert stat.S_IMODE(os.stat(out).st_mode) == 0o666 & ~current_umask()


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


@pytest.mark.parametrize("mask", [0o022, 0o077])
def test_output_modes_follow_the_umask_unless_replacing(tmp_path, mask):
    """A finished video or still has the mode of any new file under the umask
    (a video is not left at its temporary file's 0600); a replaced file keeps
    its own mode."""
    video, still, replaced = (str(tmp_path / n) for n in ("new.mp4", "new.png", "replaced.mp4"))
    with open(replaced, "w") as f:
        f.write("old")
    os.chmod(replaced, 0o640)
    old_mask = os.umask(mask)
    try:
        _orvane.render_native(video, frame_end=2, preset="ultrafast", **SMALL)
        _orvane.render_native(still, codec="png", frame_start=1, **SMALL)
        _orvane.render_native(replaced, frame_end=2, preset="ultrafast", **SMALL)
    finally:
        os.umask(old_mask)
    modes = [stat.S_IMODE(os.stat(p).st_mode) for p in (video, still, replaced)]
    assert modes == [0o666 & ~mask, 0o666 & ~mask, 0o640]
    assert probe(replaced)["codec_name"] == "h264"


def test_progress_dicts_in_order(tmp_path):
    events = []
    _orvane.render_native(str(tmp_path / "p.mp4"), frame_start=3, frame_end=5,
                          progress_callback=events.append, **SMALL)
    assert events == [
        {"completed_frames": 1, "total_frames": 3, "frame": 3},
        {"completed_frames": 2, "total_frames": 3, "frame": 4},
        {"completed_frames": 3, "total_frames": 3, "frame": 5},
    ]
    assert [list(e) for e in events] == [["completed_frames", "total_frames", "frame"]] * 3


def test_the_callback_runs_on_the_calling_thread(tmp_path):
    # The render runs on a thread of its own; the callable is called on the
    # thread that called render_native, the main one or any other.
    def render(name, seen):
        _orvane.render_native(str(tmp_path / name), progress_callback=lambda e: seen.append(
            threading.get_ident()), **SMALL)
        return threading.get_ident()

    seen_main = []
    caller = render("main.mp4", seen_main)
    seen_other, callers = [], []
    other = threading.Thread(target=lambda: callers.append(render("other.mp4", seen_other)))
    other.start()
    other.join()
    assert seen_main == [caller] * SMALL["duration"]
    assert callers and callers[0] != caller
    assert seen_other == callers * SMALL["duration"]


@pytest.mark.parametrize("codec,name", [("h264", "c.mp4"), ("png", "c.png")])
def test_raising_callback_cancels(tmp_path, codec, name):
    calls = []

    def callback(event):
        calls.append(event)
        raise ValueError("bad")

    out = tmp_path / name
    with pytest.raises(RuntimeError) as info:
        _orvane.render_native(str(out), codec=codec, progress_callback=callback, **SMALL)
    assert str(info.value) == "Render progress callback failed: ValueError: bad"
    assert len(calls) == 1
    assert not out.exists() if codec == "h264" else out.exists()
    assert temporaries(tmp_path) == []


@pytest.mark.parametrize("raised,expected", [
    (SystemExit(3), None),  # sys.exit(3)
    (KeyboardInterrupt(), None),
    (GeneratorExit(), None),
    (LookupError("gone"), "Render progress callback failed: LookupError: gone"),
], ids=["SystemExit", "KeyboardInterrupt", "GeneratorExit", "Exception"])
def test_what_the_callback_raises_reaches_the_caller(tmp_path, raised, expected):
    # An Exception is the callable's failure; anything else asks to stop the
    # call and is raised as it is, once the render has stopped.
    calls = []

    def callback(event):
        calls.append(event)
        raise raised

    out = tmp_path / "stop.mp4"
    with pytest.raises(BaseException) as info:
        _orvane.render_native(str(out), progress_callback=callback, **SMALL)
    if expected is None:
        assert info.value is raised
    else:
        assert type(info.value) is RuntimeError and str(info.value) == expected
    assert len(calls) == 1
    assert not out.exists()
    assert temporaries(tmp_path) == []


def test_callback_that_is_not_callable(tmp_path):
    with pytest.raises(RuntimeError) as info:
        _orvane.render_native(str(tmp_path / "n.mp4"), progress_callback=5, **SMALL)
    assert str(info.value) == ("Render progress callback failed: TypeError: "
                               "'int' object is not callable")


def test_other_threads_run_during_a_render(tmp_path):
    ticks = []
    stop = threading.Event()

    def ticker():
        while not stop.is_set():
            ticks.append(1)
            stop.wait(0.001)

    thread = threading.Thread(target=ticker)
    thread.start()
    seen_during = []
    try:
        _orvane.render_native(str(tmp_path / "t.mp4"),
                              progress_callback=lambda e: seen_during.append(len(ticks)),
                              **SMALL)
    finally:
        stop.set()
        thread.join()
    # The ticker advanced between the first and the last progress event.
    assert seen_during[-1] > seen_during[0]


def test_json_summary_line(tmp_path):
    out = str(tmp_path / "s.mp4")
    code = ("import _orvane; _orvane.render_native(%r, composition='HelloWorld', "
            "width=64, height=36, duration=3)" % out)
    env = dict(os.environ, ORVANE_JSON="", PYTHONPATH=os.path.dirname(_orvane.__file__))
    result = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True,
                            text=True, check=True)
    line = result.stdout.strip()
    summary = json.loads(line)
    assert list(summary) == ["backend", "codec", "elapsed_ms", "frame_end", "frame_start",
                             "frames", "ok", "output"]
    assert {k: v for k, v in summary.items() if k != "elapsed_ms"} == {
        "backend": "native", "codec": "h264", "frame_end": 2, "frame_start": 0,
        "frames": 3, "ok": True, "output": out}
    assert isinstance(summary["elapsed_ms"], float)
    assert "[*] [Orvane Progress] 3 / 3 frames (100.0%)..." in result.stderr
    assert "[*] [Orvane Encoding] 3 / 3 frames (100.0%)..." in result.stderr


@pytest.mark.parametrize("kwargs,error,message", [
    (dict(codec="H263", backend="nope"), ValueError,
     "Unsupported codec 'h263'. Supported: h264, h265, vp9, av1, prores, gif, png, jpeg, webp"),
    (dict(codec=""), ValueError,
     "Unsupported codec ''. Supported: h264, h265, vp9, av1, prores, gif, png, jpeg, webp"),
    (dict(backend="Metal"), ValueError,
     "Unsupported backend 'metal'. Supported: native, gpu, browser"),
    (dict(hw_accel="cuda"), ValueError,
     "Unsupported hw_accel 'cuda'. Supported: auto, disabled, videotoolbox, nvenc"),
    (dict(composition=None), RuntimeError,
     "Render failed: Provide exactly one composition source: --composition <ID> or "
     "--script <PATH>"),
    (dict(width=0), RuntimeError,
     "Render failed: Invalid resolution: width (0) and height (180) must be greater than 0"),
    (dict(width=321), RuntimeError,
     "Render failed: Invalid resolution: width (321) and height (180) must be even numbers "
     "for video encoding"),
    (dict(fps=0), RuntimeError,
     "Render failed: Invalid FPS: 0 must be a finite number greater than 0"),
    (dict(frame_end=12), RuntimeError,
     "Render failed: Invalid frame range: start 0, end 12, composition duration 12"),
    (dict(crf=52), RuntimeError, "Render failed: Invalid CRF 52 for H264; expected 0..=51"),
    (dict(preset="Fast"), RuntimeError,
     "Render failed: Invalid encoder preset 'Fast'; expected ultrafast, superfast, veryfast, "
     "faster, fast, medium, slow, slower, veryslow, or placebo"),
    (dict(codec="prores"), RuntimeError,
     "Render failed: Output extension '.mp4' is invalid for ProRes; expected .mov"),
    (dict(composition="Nope"), RuntimeError,
     "Render failed: Unknown composition 'Nope'. Available compositions: BarChartRace, "
     "CodeTerminal, ComplexGradients, CyberpunkGrid, HelloWorld, KaraokeCaptions, "
     "NamedTimeEventsDemo, PodcastWaveform, ShapesAndFilters, SpringRects"),
    (dict(props_json="{not json"), RuntimeError, "Render failed: Invalid props JSON in "),
    (dict(width=-1), OverflowError,
     "render_native() argument 'width' must be an integer from 0 to 4294967295"),
    (dict(width=2 ** 32), OverflowError,
     "render_native() argument 'width' must be an integer from 0 to 4294967295"),
    (dict(sandbox_roots="/tmp"), TypeError,
     "render_native() argument 'sandbox_roots' must be a sequence of str"),
    (dict(sandbox_roots={"/tmp"}), TypeError,
     "render_native() argument 'sandbox_roots' must be a sequence of str"),
    (dict(permissive=1), TypeError, "render_native() argument 'permissive' must be a bool"),
])
def test_argument_and_validation_errors(tmp_path, kwargs, error, message):
    args = dict(SMALL, **kwargs)
    out = tmp_path / "v.mp4"
    with pytest.raises(error) as info:
        _orvane.render_native(str(out), **args)
    assert str(info.value).startswith(message)
    assert not out.exists()
    assert not [n for n in os.listdir(os.environ.get("TMPDIR", "/tmp"))
                if n.startswith("orvane_props_%d_" % os.getpid())]


def test_props_json_reaches_the_composition(tmp_path):
    out = str(tmp_path / "props.png")
    _orvane.render_native(out, codec="png", props_json="{}", **SMALL)
    assert os.path.exists(out)


def test_failing_ffmpeg_keeps_the_target(tmp_path, monkeypatch):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    stub = bin_dir / "ffmpeg"
    stub.write_text("#!/bin/sh\necho 'stub: refusing to encode' >&2\ncat >/dev/null\nexit 1\n")
    stub.chmod(0o755)
    monkeypatch.setenv("PATH", "%s:%s" % (bin_dir, os.environ["PATH"]))
    target = tmp_path / "keep.mp4"
    target.write_bytes(b"precious")
    with pytest.raises(RuntimeError) as info:
        _orvane.render_native(str(target), hw_accel="none", **SMALL)
    assert str(info.value) == ("Render failed: Image encode error: FFmpeg exited with non-zero "
                               "status Some(1): stub: refusing to encode")
    assert target.read_bytes() == b"precious"
    assert temporaries(tmp_path) == []


def test_callback_raising_at_the_last_frame_still_fails(tmp_path):
    def callback(event):
        if event["completed_frames"] == event["total_frames"]:
            raise KeyError("late")

    out = tmp_path / "late.mp4"
    with pytest.raises(RuntimeError) as info:
        _orvane.render_native(str(out), progress_callback=callback, **SMALL)
    assert str(info.value) == "Render progress callback failed: KeyError: 'late'"
    assert not out.exists()
    assert temporaries(tmp_path) == []
