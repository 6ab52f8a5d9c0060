"""One scene script that uses every text, media, confetti and shader function of
a Scene, rendered from Python with media files made by the test itself."""
import json
import os
import re
import shutil
import subprocess

import pytest

import _orvane

pytestmark = pytest.mark.skipif(shutil.which("ffmpeg") is None, reason="needs the ffmpeg program")

W, H = 1920, 1080


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", *args], check=True)


def lottie_json(colour="#0000ff", size=100):
    transform = {"o": {"a": 0, "k": 100}, "p": {"a": 0, "k": [0, 0, 0]}, "a": {"a": 0, "k": [0, 0, 0]},
                 "s": {"a": 0, "k": [100, 100, 100]}, "r": {"a": 0, "k": 0}}
    return {"v": "5.5.2", "fr": 30, "ip": 0, "op": 30, "w": size, "h": size,
            "layers": [{"ty": 1, "ind": 1, "ip": 0, "op": 31, "st": 0, "sc": colour, "sw": size, "sh": size,
                        "ks": transform}]}


SCRIPT = r"""
fn render(ctx, props) {
    let s = scene();
    s.rect(0.0, 0.0, 1920.0, 1080.0, "#202020");
    s.image(0.0, 0.0, 400.0, 300.0, props.image, "fill", 1.0);
    s.video(500.0, 0.0, 400.0, 300.0, props.video, ctx.time, "fill", 1.0);
    s.video(1000.0, 0.0, 400.0, 300.0, props.video, ctx.time, "fill", 1.0, true);
    s.lottie(1500.0, 0.0, 300.0, 300.0, props.lottie, ctx.time);
    s.emoji(0.0, 400.0, 128.0, "🎉");
    s.audio(props.audio, 0.8);
    s.audio(props.audio, 0.0, 0.0, 0.5, 0.5, 1.0, false);
    s.audio_ducked(props.audio, 1.0, [[0.0, 1.0], [0.2, 0.3]]);
    s.audio_visualizer(500.0, 400.0, 400.0, 200.0, props.audio, ctx.time, "radial", "#ffcc00");
    s.shader("glow", #{x: 1000.0, y: 400.0, w: 400.0, h: 200.0, params: [1.0, 0.2, 0.2]});
    s.text(100.0, 700.0, "Plain", 48.0, "white");
    s.text_bold(400.0, 700.0, "Bold", 48.0, "white");
    s.text_font(700.0, 700.0, "Font", 48.0, "white", props.font);
    s.text_box(1000.0, 650.0, 500.0, 200.0, "A caption that wraps inside its box", 48.0, 12.0, 3, "white", "",
               "center");
    s.confetti(960.0, 900.0, #{frame: ctx.frame + 10, count: 40});
    s.confetti_cannon("left", #{frame: ctx.frame + 5, count: 20});
    s
}
"""


@pytest.fixture
def media(tmp_path):
    image = str(tmp_path / "red.png")
    ffmpeg("-f", "lavfi", "-i", "color=c=red:s=64x48", "-frames:v", "1", image)
    video = str(tmp_path / "green.mp4")
    ffmpeg("-f", "lavfi", "-i", "color=c=green:s=64x48:r=30:d=1", "-pix_fmt", "yuv420p", video)
    audio = str(tmp_path / "tone.wav")
    ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:duration=1", audio)
    lottie = tmp_path / "blue.json"
    lottie.write_text(json.dumps(lottie_json()))
    fonts = [p for p in ("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",) if os.path.exists(p)]
    return {"image": image, "video": video, "audio": audio, "lottie": str(lottie),
            "font": fonts[0] if fonts else " "}


def pixel(data, x, y):
    i = (y * W + x) * 4
    return tuple(data[i:i + 4])


def test_every_function_in_one_scene(tmp_path, media):
    script = tmp_path / "all.rhai"
    script.write_text(SCRIPT)
    if media["font"] == " ":
        pytest.skip("no font file to hand")
    png = str(tmp_path / "frame.png")
    _orvane.render_native(png, script=str(script), props_json=json.dumps(media), codec="png", width=W, height=H,
                          duration=3, frame_start=1, frame_end=1)
    data = subprocess.run(["ffmpeg", "-v", "error", "-i", png, "-f", "rawvideo", "-pix_fmt", "rgba", "-"],
                          check=True, capture_output=True).stdout
    r, g, b, _ = pixel(data, 200, 150)
    assert r > 200 and g < 60 and b < 60          # the image
    r, g, b, _ = pixel(data, 700, 150)
    assert g > 90 and r < 60 and b < 60           # the video
    r, g, b, _ = pixel(data, 1200, 150)
    assert g > 90 and r < 60 and b < 60           # the looping video
    r, g, b, _ = pixel(data, 1650, 150)
    assert b > 200 and r < 60 and g < 60          # the Lottie
    assert pixel(data, 1900, 20) == (32, 32, 32, 255)  # backdrop untouched

    video = str(tmp_path / "all.mp4")
    _orvane.render_native(video, script=str(script), props_json=json.dumps(media), width=W, height=H,
                          duration=3, preset="ultrafast")
    streams = json.loads(subprocess.run(
        ["ffprobe", "-v", "error", "-show_entries", "stream=codec_type,width,height", "-of", "json", video],
        check=True, capture_output=True, text=True).stdout)["streams"]
    kinds = sorted(s["codec_type"] for s in streams)
    assert kinds == ["audio", "video"]


FADED_SOUND = r"""
fn render(ctx, props) {
    let s = scene();
    s.rect(0.0, 0.0, 64.0, 64.0, "#000000");
    let sound = scene();
    if props.ducked {
        sound.audio_ducked(props.audio, 1.0, [[0.0, 1.0], [10.0, 1.0]]);
    } else {
        sound.audio(props.audio, 1.0);
    }
    s.group(sound, 0.0, 0.0, 1.0, 0.0, props.opacity);
    s
}
"""


def mean_volume(path):
    err = subprocess.run(["ffmpeg", "-hide_banner", "-nostats", "-i", path, "-map", "0:a", "-af", "volumedetect",
                          "-f", "null", "-"], check=True, capture_output=True, text=True).stderr
    return float(re.search(r"mean_volume: (-?[0-9.]+) dB", err).group(1))


def test_a_faded_group_scales_its_audio_once(tmp_path, media):
    script = tmp_path / "faded.rhai"
    script.write_text(FADED_SOUND)
    levels = {}
    for opacity, ducked in [(1.0, True), (0.5, True), (0.5, False)]:
        out = str(tmp_path / f"faded-{opacity}-{ducked}.mp4")
        props = {"audio": media["audio"], "opacity": opacity, "ducked": ducked}
        _orvane.render_native(out, script=str(script), props_json=json.dumps(props), width=64, height=64,
                              duration=30, preset="ultrafast")
        levels[opacity, ducked] = mean_volume(out)
    # Half the amplitude is 20 log10(0.5) = -6.02 dB; the factor applied twice
    # would give -12.04 dB. The bound leaves room for the AAC encoding.
    assert levels[0.5, True] - levels[1.0, True] == pytest.approx(-6.02, abs=0.5)
    assert levels[0.5, True] == pytest.approx(levels[0.5, False], abs=0.5)


@pytest.mark.parametrize("name,format_args", [
    ("tone.ul", ["-f", "mulaw"]),  # headerless: FFmpeg knows it only by its extension
    ("tone.mp3", ["-f", "wav"]),   # a WAV file whose extension lies: found by its content
])
def test_a_track_is_read_as_its_file_name_and_content_say(tmp_path, monkeypatch, name, format_args):
    temp = tmp_path / "tmp"  # where FFmpeg's names for the checked files are made
    temp.mkdir()
    monkeypatch.setenv("TMPDIR", str(temp))
    audio = str(tmp_path / name)
    ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:duration=1", *format_args, audio)
    script = tmp_path / "sound.rhai"
    script.write_text(FADED_SOUND)
    out = str(tmp_path / "sound.mp4")
    props = {"audio": audio, "opacity": 1.0, "ducked": False}
    _orvane.render_native(out, script=str(script), props_json=json.dumps(props), width=64, height=64,
                          duration=30, preset="ultrafast")
    # The sine is at 1/8 of full scale (about -21 dB); silence or noise read
    # from the wrong format would be far from it.
    assert mean_volume(out) == pytest.approx(-21, abs=3)
    assert os.listdir(temp) == []
