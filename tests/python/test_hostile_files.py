"""render_native given files that are not what their names say: outputs that
are FIFOs or directories, media files that are FIFOs, devices or sparse files
of gigabytes, and Lottie files whose repeaters would fill the memory. Each
ends at once with a clear error; the renders that could hang or grow run in a
child process with a time-out and an address-space cap, so a regression fails
the test instead of the suite.
"""
import json
import os
import subprocess
import sys

import pytest

import _orvane

SMALL = dict(composition="HelloWorld", width=64, height=36, duration=3)


def temporaries(directory):
    return [n for n in os.listdir(directory) if n.startswith(".orvane-render-")]


def special_outputs(directory, extension):
    """(kind, path) of outputs that exist but are not regular files."""
    fifo = directory / ("fifo." + extension)
    os.mkfifo(fifo)
    link = directory / ("link." + extension)
    link.symlink_to(fifo)
    folder = directory / ("folder." + extension)
    folder.mkdir()
    return [("fifo", fifo), ("link to a fifo", link), ("directory", folder)]


@pytest.mark.parametrize("codec,extension", [("png", "png"), ("h264", "mp4")])
def test_an_output_that_is_not_a_regular_file_is_refused(tmp_path, codec, extension):
    for kind, target in special_outputs(tmp_path, extension):
        before = os.lstat(target).st_mode
        with pytest.raises(RuntimeError) as info:
            _orvane.render_native(str(target), codec=codec, **SMALL)
        assert str(info.value) == ("Render failed: Image encode error: Output path exists and is not a "
                                   "regular file: %s" % target), kind
        assert os.lstat(target).st_mode == before, kind
        assert temporaries(tmp_path) == []


def test_a_replaced_output_keeps_only_its_permission_bits(tmp_path):
    target = tmp_path / "still.png"
    target.write_bytes(b"old")
    os.chmod(target, 0o6755)
    _orvane.render_native(str(target), codec="png", **SMALL)
    assert os.stat(target).st_mode & 0o7777 == 0o755


SCENE = r"""
fn render(ctx, props) {
    let s = scene();
    if props.kind == "lottie" {
        s.lottie(0.0, 0.0, 64.0, 36.0, props.path, ctx.time);
    } else if props.kind == "audio" {
        s.audio(props.path, 1.0);
    } else if props.kind == "video" {
        s.video(0.0, 0.0, 64.0, 36.0, props.path, ctx.time, "fill", 1.0);
    } else if props.kind == "visualizer" {
        s.audio_visualizer(0.0, 0.0, 64.0, 36.0, props.path, ctx.time, "bars", "#ffffff");
    } else {
        s.image(0.0, 0.0, 64.0, 36.0, props.path, "fill", 1.0);
    }
    s
}
"""

# Renders one second of SCENE (a still, or with sound an H.264 video) in a
# child capped at 2 GiB of address space and 60 s; prints the error text, or
# "ok".
CHILD = r"""
import json, resource, sys
import _orvane
cap = 2 << 30
resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
script, output, props, permissive = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4] == "1"
codec = dict(codec="h264", preset="ultrafast") if output.endswith(".mp4") else dict(codec="png")
try:
    _orvane.render_native(output, script=script, props_json=props, width=64, height=36,
                          duration=1, permissive=permissive, **codec)
    print("ok")
except RuntimeError as e:
    print(e)
"""


def in_child(*arguments):
    env = dict(os.environ, PYTHONPATH=os.path.dirname(_orvane.__file__))
    result = subprocess.run([sys.executable, "-c", *arguments], env=env, capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr[-2000:]
    return result.stdout.strip()


def render_in_child(tmp_path, kind, path, permissive=False):
    script = tmp_path / "scene.rhai"
    script.write_text(SCENE)
    output = tmp_path / ("out.mp4" if kind == "audio" else "out.png")
    return in_child(CHILD, str(script), str(output), json.dumps({"kind": kind, "path": str(path)}),
                    "1" if permissive else "0")


# Evaluates a call of the module in a child (60 s at most); prints the error
# text, or "ok".
CALL = r"""
import sys
import _orvane
try:
    eval(sys.argv[1])
    print("ok")
except (RuntimeError, ValueError) as e:
    print(e)
"""


def lottie(shapes):
    transform = {"o": {"a": 0, "k": 100}, "p": {"a": 0, "k": [0, 0, 0]}, "a": {"a": 0, "k": [0, 0, 0]},
                 "s": {"a": 0, "k": [100, 100, 100]}, "r": {"a": 0, "k": 0}}
    return json.dumps({"v": "5.5.2", "fr": 30, "ip": 0, "op": 30, "w": 64, "h": 36,
                       "layers": [{"ty": 4, "ind": 1, "ip": 0, "op": 30, "st": 0, "ks": transform,
                                   "shapes": shapes}]})


SQUARE = [{"ty": "rc", "d": 1, "s": {"a": 0, "k": [8, 8]}, "p": {"a": 0, "k": [4, 4]}, "r": {"a": 0, "k": 0}},
          {"ty": "fl", "c": {"a": 0, "k": [1, 0, 0, 1]}, "o": {"a": 0, "k": 100}}]


def repeater(copies):
    return {"ty": "rp", "c": {"a": 0, "k": copies}, "o": {"a": 0, "k": 0}, "m": 1,
            "tr": {"ty": "tr", "p": {"a": 0, "k": [1, 0]}, "a": {"a": 0, "k": [0, 0]},
                   "s": {"a": 0, "k": [100, 100]}, "r": {"a": 0, "k": 0},
                   "so": {"a": 0, "k": 100}, "eo": {"a": 0, "k": 100}}}


def test_media_that_are_not_regular_files_fail_at_once(tmp_path):
    fifo = tmp_path / "fifo.png"
    os.mkfifo(fifo)
    fifo_lottie = tmp_path / "fifo.json"
    os.mkfifo(fifo_lottie)
    sparse = tmp_path / "sparse.png"
    with open(sparse, "wb") as f:
        f.truncate(3 << 30)  # 3 GiB that cost nothing on disk
    assert render_in_child(tmp_path, "image", fifo) == (
        "Render failed: Image asset error for %s: not a regular file" % fifo)
    assert render_in_child(tmp_path, "lottie", fifo_lottie) == (
        "Render failed: Image asset error for %s: failed to read Lottie file: not a regular file" % fifo_lottie)
    assert render_in_child(tmp_path, "image", sparse) == (
        "Render failed: Image asset error for %s: file of 3221225472 bytes exceeds the limit of "
        "536870912 bytes" % sparse)
    # Outside any sandbox, a device is still no image.
    assert render_in_child(tmp_path, "image", "/dev/zero", permissive=True) == (
        "Render failed: Image asset error for /dev/zero: not a regular file")


# Sound and video files are streamed by FFmpeg: a FIFO, a folder or a device
# is refused before it is opened by every route (ffprobe waited on a FIFO for
# ever; the audio visualiser drew silence), a sound file is held to 512 MiB,
# and one in which no sound comes within 16 MiB read is not read further (a
# sparse file of zeros named .mp3 kept FFmpeg reading it whole, 16 s a GiB).
# A file of a sound-only format is held to both as a video too.
def test_sound_and_video_inputs_are_regular_files_of_bounded_cost(tmp_path):
    fifo = tmp_path / "fifo.mp3"
    os.mkfifo(fifo)
    folder = tmp_path / "folder.mp3"
    folder.mkdir()
    sparse = tmp_path / "sparse.mp3"
    quiet = tmp_path / "quiet.mp3"
    for path, size in ((sparse, 20 << 30), (quiet, 256 << 20)):
        with open(path, "wb") as f:
            f.truncate(size)  # zeros that cost nothing on disk
    too_large = "file of 21474836480 bytes exceeds the limit of 536870912 bytes"
    no_sound = "no sound found within 16777216 bytes read"
    # (path, the reason as a sound file, as a video, and the visualiser's outcome)
    cases = [
        (fifo, "not a regular file", "not a regular file", None),
        (folder, "Is a directory (os error 21)", "Is a directory (os error 21)", None),
        (sparse, too_large, too_large + " for sound files (format 'mp3')", None),
        (quiet, no_sound, no_sound, "ok"),  # the visualiser draws silence
    ]
    for path, reason, as_video, visualised in cases:
        refused = "Render failed: Media asset error for %s: %s"
        assert render_in_child(tmp_path, "audio", path) == refused % (path, reason)
        assert render_in_child(tmp_path, "visualizer", path) == (visualised or refused % (path, reason))
        assert render_in_child(tmp_path, "video", path) == refused % (path, as_video)
        opening = "" if path == quiet else "failed to open audio file: "
        assert in_child(CALL, "_orvane.get_audio_spectrum(%r, 0.5)" % str(path)) == (
            "Failed to decode audio: Image asset error for %s: %s%s" % (path, opening, reason))
        assert in_child(CALL, "_orvane.get_video_metadata(%r)" % str(path)) == (
            "get_video_metadata error: Cannot read %s: %s" % (path, as_video))


def test_lottie_repeaters_are_bounded(tmp_path):
    bomb = tmp_path / "bomb.json"
    bomb.write_text(lottie(SQUARE + [repeater(10_000_000)]))
    nested = tmp_path / "nested.json"
    nested.write_text(lottie([{"ty": "gr", "it": [{"ty": "gr", "it": SQUARE + [repeater(100)]}, repeater(100)]},
                              repeater(100)]))
    # Precompositions shown ten times each, six deep: four million layers and shapes.
    fanned = tmp_path / "fanned.json"
    document = json.loads(lottie(SQUARE))
    shape_layer = document["layers"][0]
    document["assets"] = [{"id": "a%d" % level,
                           "layers": [dict(shape_layer, ty=0, refId="a%d" % (level + 1), shapes=[])] * 10
                           if level < 5 else [shape_layer]} for level in range(6)]
    document["layers"] = [dict(shape_layer, ty=0, refId="a0", shapes=[])] * 10
    fanned.write_text(json.dumps(document))
    fine = tmp_path / "fine.json"
    fine.write_text(lottie(SQUARE + [repeater(50)]))
    for path, count in [(bomb, "10000000"), (nested, "1010100")]:
        assert render_in_child(tmp_path, "lottie", path) == (
            "Render failed: Media asset error for %s: Lottie repeaters make %s copies of their shapes, "
            "over the limit of 100000" % (path, count))
    assert render_in_child(tmp_path, "lottie", fanned) == (
        "Render failed: Media asset error for %s: Lottie animation builds 4111110 layers and shapes, "
        "over the limit of 200000" % fanned)
    assert render_in_child(tmp_path, "lottie", fine) == "ok"
