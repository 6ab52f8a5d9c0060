"""The demo: shows the most complete thing the engine does in this build.

Prints a few results of the animation, path and caption functions, renders the
built-in compositions to out/<id>.mp4, renders the example scene script
examples/title_card.rhai to out/title_card.mp4 and examples/charts_and_diagrams.rhai
to out/charts_and_diagrams.mp4 and .png, renders examples/captioned_clip.rhai over a
clip made with FFmpeg to out/captioned_clip.mp4, and tiles three moments of each built-in
composition and the title card into out/contact_sheet.png.
"""
import json
import os
import subprocess
import sys
import tempfile

import _orvane

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
OUT_DIR = os.path.join(ROOT, "out")
TITLE_CARD = os.path.abspath(os.path.join(ROOT, "examples", "title_card.rhai"))
CHARTS = os.path.abspath(os.path.join(ROOT, "examples", "charts_and_diagrams.rhai"))
CAPTIONED = os.path.abspath(os.path.join(ROOT, "examples", "captioned_clip.rhai"))


def show(label, call):
    try:
        print(f"{label}: {call()}")
    except Exception as error:  # the demo reports and goes on
        print(f"{label}: failed: {error}")


def main():
    print(f"_orvane {_orvane.get_version()}")
    show("spring curve (frames 0..30 step 5)",
         lambda: [round(_orvane.spring(f), 5) for f in range(0, 31, 5)])
    show("interpolate(15, [0, 30], [0, 1])", lambda: _orvane.interpolate(15, [0, 30], [0, 1]))
    show("interpolate_colors('red', 'blue', 0.5)",
         lambda: _orvane.interpolate_colors("red", "blue", 0.5))
    show("get_safe_area_insets('tiktok')", lambda: _orvane.get_safe_area_insets("tiktok"))
    show("rotate_path('M 0 0 L 10 0', pi/2)",
         lambda: _orvane.rotate_path("M 0 0 L 10 0", 3.141592653589793 / 2))
    show("parse_srt", lambda: _orvane.parse_srt("1\n00:00:01,000 --> 00:00:02,000\nHello world\n"))

    compositions = _orvane.list_compositions()
    print(f"built-in compositions: {compositions}")
    # NamedTimeEventsDemo follows named time events, which renders started
    # from Python do not carry: it fails at its first frame by design.
    showcase = [c for c in compositions if c != "NamedTimeEventsDemo"]
    os.makedirs(OUT_DIR, exist_ok=True)
    for composition in showcase:
        output = os.path.abspath(os.path.join(OUT_DIR, f"{composition}.mp4"))
        _orvane.render_native(output, composition=composition, width=1280, height=720,
                              duration=180)
        print(f"rendered {composition} -> {output}")
    output = os.path.abspath(os.path.join(OUT_DIR, "title_card.mp4"))
    _orvane.render_native(output, script=TITLE_CARD, props_json='{"accent": "#f59e0b"}',
                          width=1280, height=720, duration=90)
    print(f"rendered the scene script {TITLE_CARD} -> {output}")
    # The charts example is laid out for a full HD frame: a video and its last frame.
    output = os.path.abspath(os.path.join(OUT_DIR, "charts_and_diagrams.mp4"))
    _orvane.render_native(output, script=CHARTS, width=1920, height=1080, duration=60)
    still = os.path.abspath(os.path.join(OUT_DIR, "charts_and_diagrams.png"))
    _orvane.render_native(still, script=CHARTS, width=1920, height=1080, duration=60,
                          codec="png", frame_start=59, frame_end=59)
    print(f"rendered the scene script {CHARTS} -> {output} and {still}")
    show("captioned clip", captioned_clip)
    sheet = contact_sheet(showcase + [TITLE_CARD])
    print(f"contact sheet of the first, middle and last frames -> {sheet}")
    return 0


def captioned_clip():
    """Makes a short clip and its sound track with FFmpeg, then renders the
    captioned-clip example over them."""
    clip = os.path.join(OUT_DIR, "clip.mp4")
    sound = os.path.join(OUT_DIR, "clip.wav")
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc2=s=640x360:r=30:d=4", "-pix_fmt", "yuv420p", clip], check=True)
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "sine=frequency=330:duration=4", sound], check=True)
    output = os.path.abspath(os.path.join(OUT_DIR, "captioned_clip.mp4"))
    _orvane.render_native(output, script=CAPTIONED, props_json=json.dumps({"video": clip, "audio": sound}),
                          width=1280, height=720, duration=120, sandbox_roots=[OUT_DIR])
    return output


def contact_sheet(compositions, width=640, height=360, frames=(0, 89, 179)):
    """Renders each composition (an ID or a script path) at three moments and tiles
    the stills, one row each."""
    stills = []
    with tempfile.TemporaryDirectory() as scratch:
        for composition in compositions:
            source = (dict(script=composition) if composition.endswith(".rhai")
                      else dict(composition=composition))
            for frame in frames:
                still = os.path.join(scratch, f"{os.path.basename(composition)}_{frame}.png")
                _orvane.render_native(still, width=width, height=height, codec="png",
                                      frame_start=frame, frame_end=frame, **source)
                stills.append(still)
        inputs = []
        for still in stills:
            inputs += ["-i", still]
        cells = "|".join(f"{(i % len(frames)) * width}_{(i // len(frames)) * height}"
                         for i in range(len(stills)))
        graph = "".join(f"[{i}:v]" for i in range(len(stills)))
        graph += f"xstack=inputs={len(stills)}:layout={cells}[sheet]"
        output = os.path.abspath(os.path.join(OUT_DIR, "contact_sheet.png"))
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", *inputs,
                        "-filter_complex", graph, "-map", "[sheet]", output], check=True)
    return output


if __name__ == "__main__":
    sys.exit(main())
