"""Media functions: static_file, get_video_metadata, calculate_ducking, get_audio_spectrum."""
import json
import os
import shutil
import struct
import subprocess

import pytest

import _orvane


# --- static_file ---------------------------------------------------------------------

@pytest.fixture
def project(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    monkeypatch.delenv("ORVANE_PUBLIC_DIR", raising=False)
    return tmp_path


def touch(path):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(b"x")


@pytest.mark.parametrize("files, public_dir, expected", [
    (["public/logo.png", "assets/logo.png", "logo.png"], None, "public/logo.png"),
    (["assets/logo.png", "logo.png"], None, "assets/logo.png"),
    (["logo.png"], None, "./logo.png"),
    (["custom/logo.png", "public/logo.png"], "custom", "custom/logo.png"),
    (["public/logo.png"], "custom", "public/logo.png"),  # the variable's folder lacks the file
])
def test_static_file_searches_the_asset_folders_in_order(project, monkeypatch, files, public_dir, expected):
    for name in files:
        touch(project / name)
    if public_dir is not None:
        monkeypatch.setenv("ORVANE_PUBLIC_DIR", public_dir)
    assert _orvane.static_file("logo.png") == expected


def test_static_file_absolute_paths(project):
    touch(project / "a" / "clip.mp4")
    absolute = str(project / "a" / "clip.mp4")
    assert _orvane.static_file(absolute) == absolute
    missing = str(project / "missing.mp4")
    with pytest.raises(ValueError) as raised:
        _orvane.static_file(missing)
    assert str(raised.value) == f"static_file error: File not found: {missing}"
    with pytest.raises(TypeError):
        _orvane.static_file(b"logo.png")


def test_a_nul_byte_names_no_file(project):
    # "clip.mp4" exists, but a path that merely begins with it is another name.
    touch(project / "clip.mp4")
    with pytest.raises(ValueError) as raised:
        _orvane.static_file("clip.mp4\0x")
    assert str(raised.value) == "static_file error: File not found: clip.mp4\0x"
    with pytest.raises(ValueError) as raised:
        _orvane.get_video_metadata("clip.mp4\0x")
    assert str(raised.value) == "get_video_metadata error: File not found: clip.mp4\0x"


# --- get_video_metadata ----------------------------------------------------------------

FAKE_FFPROBE = """#!/bin/sh
printf '%s\\n' "$@" > "$FAKE_PROBE_ARGS"
cat "$FAKE_PROBE_OUT"
printf '%s' "$FAKE_PROBE_ERR" >&2
exit "${FAKE_PROBE_STATUS:-0}"
"""


@pytest.fixture
def fake_ffprobe(tmp_path, monkeypatch):
    """An ffprobe on PATH that prints a canned answer; returns a function setting it."""
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    script = bin_dir / "ffprobe"
    script.write_text(FAKE_FFPROBE)
    script.chmod(0o755)
    monkeypatch.setenv("PATH", f"{bin_dir}:{os.environ['PATH']}")
    monkeypatch.setenv("FAKE_PROBE_ARGS", str(tmp_path / "args.txt"))
    monkeypatch.setenv("FAKE_PROBE_OUT", str(tmp_path / "out.json"))
    video = tmp_path / "video.mp4"
    video.write_bytes(b"")

    def answer(out, status=0, err=""):
        (tmp_path / "out.json").write_text(out if isinstance(out, str) else json.dumps(out))
        monkeypatch.setenv("FAKE_PROBE_STATUS", str(status))
        monkeypatch.setenv("FAKE_PROBE_ERR", err)
        return str(video)

    answer.args = lambda: (tmp_path / "args.txt").read_text().splitlines()
    return answer


@pytest.mark.parametrize("stream, format_, expected", [
    ({"width": 1920, "height": 1080, "avg_frame_rate": "30000/1001", "duration": "10.010000"}, {},
     {"width": 1920, "height": 1080, "fps": 29.97002997002997, "duration_in_seconds": 10.01,
      "duration_in_frames": 300, "aspect_ratio": 1.7777777777777777, "is_landscape": True}),
    ({"width": 1080, "height": 1920, "avg_frame_rate": "0/0", "r_frame_rate": "25/1"}, {"duration": "4.0"},
     {"width": 1080, "height": 1920, "fps": 25.0, "duration_in_seconds": 4.0,
      "duration_in_frames": 100, "aspect_ratio": 0.5625, "is_landscape": False}),
    ({"width": 640}, {},
     {"width": 640, "height": 1080, "fps": 30.0, "duration_in_seconds": 0.0,
      "duration_in_frames": 0, "aspect_ratio": 640 / 1080, "is_landscape": False}),
    ({"width": -5, "height": "720", "duration": "N/A"}, {"duration": "oops"},
     {"width": 1920, "height": 1080, "fps": 30.0, "duration_in_seconds": 0.0,
      "duration_in_frames": 0, "aspect_ratio": 1.7777777777777777, "is_landscape": True}),
    ({"width": 500, "height": 0, "avg_frame_rate": "30"}, {},
     {"width": 500, "height": 0, "fps": 30.0, "duration_in_seconds": 0.0,
      "duration_in_frames": 0, "aspect_ratio": 1.7777777777777777, "is_landscape": True}),
    ({"width": 10, "height": 10, "avg_frame_rate": "1e9", "duration": "1e6"}, {},
     {"width": 10, "height": 10, "fps": 1e9, "duration_in_seconds": 1e6,
      "duration_in_frames": 4294967295, "aspect_ratio": 1.0, "is_landscape": True}),
])
def test_get_video_metadata_reads_the_first_stream(fake_ffprobe, stream, format_, expected):
    path = fake_ffprobe({"streams": [stream], "format": format_})
    metadata = _orvane.get_video_metadata(path)
    assert metadata == expected
    assert list(metadata) == list(expected)  # keys in their fixed order
    assert type(metadata["duration_in_frames"]) is int


def test_get_video_metadata_passes_the_specified_arguments(fake_ffprobe, monkeypatch, tmp_path):
    path = fake_ffprobe({"streams": [{}]})
    _orvane.get_video_metadata(path)
    assert fake_ffprobe.args() == [
        "-v", "error", "-select_streams", "v:0", "-show_entries",
        "stream=width,height,avg_frame_rate,r_frame_rate,duration", "-show_entries", "format=duration",
        "-of", "json", "-format_whitelist", "mov,mp4,m4a,matroska,webm,avi,mpegts,gif,mp3,aac,wav,aiff,flac,ogg,mulaw",
        path]
    # A relative name that looks like an option reaches ffprobe as a path.
    monkeypatch.chdir(tmp_path)
    (tmp_path / "-i.mp4").write_bytes(b"")
    _orvane.get_video_metadata("-i.mp4")
    assert fake_ffprobe.args()[-1] == "./-i.mp4"


@pytest.mark.parametrize("out, status, err, message", [
    ({"streams": []}, 0, "", "Failed to parse ffprobe output: No video stream found"),
    ({"format": {}}, 0, "", "Failed to parse ffprobe output: No video stream found"),
    ('{"streams": [{}]} trailing', 0, "", "Failed to parse ffprobe output: trailing characters at line 1 column 19"),
    ("", 1, "x.mp4: No such file\n", "Failed to execute ffprobe: x.mp4: No such file\n"),
])
def test_get_video_metadata_failures(fake_ffprobe, out, status, err, message):
    path = fake_ffprobe(out, status, err)
    with pytest.raises(ValueError) as raised:
        _orvane.get_video_metadata(path)
    assert str(raised.value) == "get_video_metadata error: " + message


def test_get_video_metadata_missing_file_and_missing_program(tmp_path, monkeypatch):
    missing = str(tmp_path / "nothing.mp4")
    with pytest.raises(ValueError) as raised:
        _orvane.get_video_metadata(missing)
    assert str(raised.value) == f"get_video_metadata error: File not found: {missing}"
    video = tmp_path / "v.mp4"
    video.write_bytes(b"")
    monkeypatch.setenv("PATH", str(tmp_path / "empty-bin"))
    with pytest.raises(ValueError) as raised:
        _orvane.get_video_metadata(str(video))
    assert str(raised.value) == ("get_video_metadata error: Failed to execute ffprobe: "
                                 "No such file or directory (os error 2)")


@pytest.mark.skipif(shutil.which("ffmpeg") is None, reason="needs the ffmpeg program")
def test_get_video_metadata_with_real_ffprobe(tmp_path):
    video = tmp_path / "real.mp4"
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                    "testsrc=size=32x16:rate=25:duration=0.4", "-c:v", "mpeg4", str(video)], check=True)
    metadata = _orvane.get_video_metadata(str(video))
    assert (metadata["width"], metadata["height"], metadata["fps"]) == (32, 16, 25.0)
    assert metadata["duration_in_frames"] == 10
    assert metadata["aspect_ratio"] == 2.0


# --- calculate_ducking ------------------------------------------------------------------

@pytest.mark.parametrize("intervals, total, expected", [
    ([], 10.0, [(0.0, 0.8), (10.0, 0.8)]),
    ([(2.0, 4.0)], 0.0, []),
    ([(2.0, 4.0)], 10.0, [(0.0, 0.8), (1.75, 0.8), (2.0, 0.15), (4.0, 0.15), (4.4, 0.8), (10.0, 0.8)]),
    ([(1, 2), (2.3, 3)], 10, [(0.0, 0.8), (0.75, 0.8), (1.0, 0.15), (3.0, 0.15), (3.4, 0.8), (10.0, 0.8)]),
    ([(0.0, 1.0)], 10.0, [(0.0, 0.15), (1.0, 0.15), (1.4, 0.8), (10.0, 0.8)]),
    ([(5.0, 3.0), (-1.0, 2.0), (4.0, 4.0)], 10.0, [(0.0, 0.8), (2.75, 0.8), (3.0, 0.15), (5.0, 0.15), (5.4, 0.8), (10.0, 0.8)]),
    # speech after the end of the track is clipped away: no keyframe past 10
    ([(12.0, 13.0)], 10.0, [(0.0, 0.8), (10.0, 0.8)]),
    ((i for i in [(2.0, 4.0)]), 10.0, None),  # a generator is not a sequence
])
def test_calculate_ducking(intervals, total, expected):
    if expected is None:
        with pytest.raises(TypeError):
            _orvane.calculate_ducking(intervals, total)
        return
    assert _orvane.calculate_ducking(intervals, total) == expected


def test_calculate_ducking_keywords():
    assert _orvane.calculate_ducking(intervals=[(3.0, 4.0)], total_duration=20.0, base_volume=1,
                                     duck_volume=0.5, attack_sec=1, release_sec=2,
                                     hold_threshold_sec=0) == [
        (0.0, 1.0), (2.0, 1.0), (3.0, 0.5), (4.0, 0.5), (6.0, 1.0), (20.0, 1.0)]


@pytest.mark.parametrize("intervals, error, message", [
    ("ab", TypeError, "calculate_ducking() argument 'intervals' must be a sequence of (float, float) tuples"),
    ([[1.0, 2.0]], TypeError, "calculate_ducking() argument 'intervals' must be a sequence of (float, float) tuples"),
    ([(1.0, "x")], TypeError, "calculate_ducking() argument 'intervals' must be a sequence of (float, float) tuples"),
    ([(1.0, 2.0, 3.0)], ValueError,
     "calculate_ducking() argument 'intervals': expected tuple of length 2, but got tuple of length 3"),
])
def test_calculate_ducking_refuses_bad_intervals(intervals, error, message):
    with pytest.raises(error) as raised:
        _orvane.calculate_ducking(intervals, 10.0)
    assert str(raised.value) == message


# --- get_audio_spectrum ------------------------------------------------------------------

def wav(path, samples, rate=8000):
    data = struct.pack(f"<{len(samples)}h", *samples)
    header = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " + struct.pack(
        "<IHHIIHH", 16, 1, 1, rate, rate * 2, 2, 16) + b"data" + struct.pack("<I", len(data))
    path.write_bytes(header + data)
    return str(path)


def test_get_audio_spectrum(tmp_path):
    import math
    tone = [int(20000 * math.sin(2 * math.pi * 300 * i / 8000)) for i in range(8000)]
    path = wav(tmp_path / "tone.wav", tone)
    levels = _orvane.get_audio_spectrum(path, 0.5)
    assert len(levels) == 32 and all(type(v) is float and 0.0 <= v <= 1.0 for v in levels)
    # 300 Hz lies at bin 300 / 8000 x 1024 = 38.4 of the 256-point block; band 16
    # analyses bin (16 / 32) ** 1.8 x 128 = 36.8, the nearest.
    assert levels.index(max(levels)) == 15
    assert _orvane.get_audio_spectrum(path, 0.5, n_bars=0) == []
    assert _orvane.get_audio_spectrum(path, 99.0, 4) == [0.0] * 4  # past the end
    assert len(_orvane.get_audio_spectrum(src=path, time_secs=0, n_bars=True)) == 1


def test_get_audio_spectrum_failures(tmp_path):
    missing = str(tmp_path / "none.wav")
    with pytest.raises(RuntimeError) as raised:
        _orvane.get_audio_spectrum(missing, 0.0)
    assert str(raised.value) == (f"Failed to decode audio: Image asset error for {missing}: "
                                 "failed to open audio file: No such file or directory (os error 2)")
    path = wav(tmp_path / "a.wav", [0] * 100)
    with pytest.raises(RuntimeError) as raised:
        _orvane.get_audio_spectrum(path + "\0x", 0.0)
    assert str(raised.value) == (f"Failed to decode audio: Image asset error for {path}\0x: "
                                 "failed to open audio file: file name contained an unexpected NUL byte")
    with pytest.raises(OverflowError):
        _orvane.get_audio_spectrum(path, 0.0, -1)
    with pytest.raises(OverflowError):
        _orvane.get_audio_spectrum(path, 0.0, 2 ** 64)
    with pytest.raises(ValueError) as raised:
        _orvane.get_audio_spectrum(path, 0.0, 2 ** 64 - 1)
    assert str(raised.value) == "get_audio_spectrum() argument 'n_bars' must be at most 1048576"
    with pytest.raises(TypeError):
        _orvane.get_audio_spectrum(path, 0.0, 2.5)
