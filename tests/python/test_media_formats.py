"""Media files whose content names other files: an HLS playlist, a DASH manifest
and an ffconcat list, kept inside the sandbox under an ordinary media name and
naming a red, loud clip outside it (the list through a symbolic link inside the
root). FFmpeg picks these formats by content, so every way a media file reaches
FFmpeg (audio node, video node, audio visualiser, get_audio_spectrum,
get_video_metadata) must refuse the file by its format, with an error naming
it, and nothing of the outside clip may reach the output. Files of the formats
that are read still work.
"""
import json
import os
import re
import shutil
import subprocess

import pytest

import _orvane

pytestmark = pytest.mark.skipif(shutil.which("ffmpeg") is None, reason="needs the ffmpeg program")


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", *args], check=True)


def clip(path, *codecs):
    """A red 64x48 picture with a loud 1 kHz tone, one second."""
    ffmpeg("-f", "lavfi", "-i", "color=c=red:s=64x48:r=30:d=1", "-f", "lavfi", "-i",
           "sine=frequency=1000:duration=1", *codecs, "-shortest", str(path))


DASH = """<?xml version="1.0" encoding="utf-8"?>
<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" profiles="urn:mpeg:dash:profile:isoff-on-demand:2011"
     type="static" mediaPresentationDuration="PT1S" minBufferTime="PT1S">
  <Period>
    <AdaptationSet mimeType="video/mp4"><Representation id="0" bandwidth="100000">
      <BaseURL>{clip}</BaseURL></Representation></AdaptationSet>
    <AdaptationSet mimeType="audio/mp4"><Representation id="1" bandwidth="100000">
      <BaseURL>{clip}</BaseURL></Representation></AdaptationSet>
  </Period>
</MPD>
"""

# The demuxer FFmpeg picks for each content, and its description.
FORMATS = {
    "hls": "media format 'hls' (Apple HTTP Live Streaming)",
    "dash": "media format 'dash' (Dynamic Adaptive Streaming over HTTP)",
    "ffconcat": "media format 'concat' (Virtual concatenation script)",
}
ALLOWED = "mov,mp4,m4a,matroska,webm,avi,mpegts,gif,mp3,aac,wav,aiff,flac,ogg,mulaw"


@pytest.fixture(scope="module")
def outside(tmp_path_factory):
    """The clip outside the sandbox, as an MPEG-TS segment and an MP4 file."""
    folder = tmp_path_factory.mktemp("outside")
    clip(folder / "clip.ts", "-c:v", "mpeg4", "-c:a", "aac")
    clip(folder / "clip.mp4", "-c:v", "mpeg4", "-c:a", "aac")
    return folder


def hostile(root, outside, kind, name):
    """`root/name` holding a list of the given kind that names the outside clip."""
    path = root / name
    if kind == "hls":
        path.write_text("#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:1,\n%s\n#EXT-X-ENDLIST\n" % (outside / "clip.ts"))
    elif kind == "dash":
        path.write_text(DASH.format(clip=outside / "clip.mp4"))
    else:
        # A relative name, which FFmpeg's safe mode admits, of a link inside the root.
        (root / "link.mp4").symlink_to(outside / "clip.mp4")
        path.write_text("ffconcat version 1.0\nfile link.mp4\n")
    return str(path)


SCENES = {
    "audio": 's.audio(props.path, 1.0);',
    "video": 's.video(0.0, 0.0, 64.0, 48.0, props.path, ctx.time, "fill", 1.0);',
    "visualizer": 's.audio_visualizer(0.0, 0.0, 64.0, 48.0, props.path, ctx.time, "bars", "#ffffff");',
}


def render(root, route, path, output):
    script = root / "scene.rhai"
    script.write_text("fn render(ctx, props) {\n let s = scene();\n s.rect(0.0, 0.0, 64.0, 48.0, \"#000000\");\n"
                      " %s\n s\n}\n" % SCENES[route])
    codec = dict(codec="png") if output.endswith(".png") else dict(preset="ultrafast")
    _orvane.render_native(output, script=str(script), props_json=json.dumps({"path": path}), width=64, height=48,
                          duration=15, **codec)


@pytest.mark.parametrize("kind", FORMATS)
@pytest.mark.parametrize("route", ["audio", "video", "visualizer"])
def test_a_render_refuses_a_media_file_that_names_others(tmp_path, outside, kind, route):
    root = tmp_path / "root"
    root.mkdir()
    # The ordinary extension of the route: FFmpeg goes by content.
    path = hostile(root, outside, kind, "song.mp3" if route != "video" else "clip.mp4")
    output = str(tmp_path / ("out.mp4" if route == "audio" else "out.png"))
    with pytest.raises(RuntimeError) as raised:
        render(root, route, path, output)
    assert str(raised.value) == ("Render failed: Security violation for %s: %s is not one FFmpeg may read here; "
                                 "allowed: %s" % (path, FORMATS[kind], ALLOWED))
    assert os.listdir(tmp_path) == ["root"]  # no output, no temporary output


@pytest.mark.parametrize("kind", FORMATS)
def test_the_media_functions_refuse_a_file_that_names_others(tmp_path, outside, kind):
    path = hostile(tmp_path, outside, kind, "clip.mp4")
    reason = "Security violation for %s: %s is not one FFmpeg may read here; allowed: %s" % (
        path, FORMATS[kind], ALLOWED)
    with pytest.raises(RuntimeError) as raised:
        _orvane.get_audio_spectrum(path, 0.5)
    assert str(raised.value) == "Failed to decode audio: " + reason
    with pytest.raises(ValueError) as raised:
        _orvane.get_video_metadata(path)
    assert str(raised.value) == "get_video_metadata error: " + reason


def mean_volume(path):
    err = subprocess.run(["ffmpeg", "-hide_banner", "-nostats", "-i", path, "-map", "0:a", "-af", "volumedetect",
                          "-f", "null", "-"], check=True, capture_output=True, text=True).stderr
    return float(re.search(r"mean_volume: (-?[0-9.]+) dB", err).group(1))


def red_in_the_middle(png):
    frame = subprocess.run(["ffmpeg", "-v", "error", "-i", png, "-f", "rawvideo", "-pix_fmt", "rgba", "-"],
                           check=True, capture_output=True).stdout
    r, g, b, _ = frame[(24 * 64 + 32) * 4:(24 * 64 + 32) * 4 + 4]
    return r > 200 and g < 60 and b < 60


# (file name, ffmpeg arguments, has a picture, has sound): a file of every format read.
READ_FORMATS = [
    ("clip.mp4", ["-c:v", "mpeg4", "-c:a", "aac"], True, True),
    ("clip.mov", ["-c:v", "mpeg4", "-c:a", "aac"], True, True),
    ("clip.m4a", ["-vn", "-c:a", "aac"], False, True),
    ("clip.mkv", ["-c:v", "mpeg4", "-c:a", "flac"], True, True),
    ("clip.webm", ["-c:v", "libvpx-vp9", "-c:a", "libopus"], True, True),
    ("clip.avi", ["-c:v", "mpeg4", "-c:a", "mp3"], True, True),
    ("clip.ts", ["-c:v", "mpeg4", "-c:a", "aac"], True, True),
    ("clip.gif", ["-an"], True, False),
    ("tone.mp3", ["-vn"], False, True),
    ("tone.aac", ["-vn"], False, True),
    ("tone.wav", ["-vn"], False, True),
    ("tone.aiff", ["-vn"], False, True),
    ("tone.flac", ["-vn"], False, True),
    ("tone.ogg", ["-vn", "-c:a", "libvorbis"], False, True),
    ("tone.opus", ["-vn", "-c:a", "libopus"], False, True),
    ("tone.ul", ["-vn", "-f", "mulaw"], False, True),  # headerless: known by its extension only
]


@pytest.mark.parametrize("name,codecs,picture,sound", READ_FORMATS)
def test_every_format_read_still_reads(tmp_path, name, codecs, picture, sound):
    path = str(tmp_path / name)
    clip(path, *codecs)
    if picture:
        metadata = _orvane.get_video_metadata(path)
        assert (metadata["width"], metadata["height"]) == (64, 48)
        render(tmp_path, "video", path, str(tmp_path / "frame.png"))
        assert red_in_the_middle(str(tmp_path / "frame.png"))
    if sound:
        # The 1 kHz tone (at 1/8 of full scale, -21 dB) shows in its band, which
        # silence or noise read from a wrong format would not, and in the
        # sound track of a render.
        assert max(_orvane.get_audio_spectrum(path, 0.5)) > 0.02
        render(tmp_path, "audio", path, str(tmp_path / "sound.mp4"))
        assert mean_volume(str(tmp_path / "sound.mp4")) > -30
