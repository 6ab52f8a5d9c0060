"""3D in scene scripts through render_native: the example script with its
skinned, animated model, rendered as small stills."""
import importlib.util
import json
import os
import subprocess

import _orvane

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
WIDTH, HEIGHT = 192, 108


def example_module():
    spec = importlib.util.spec_from_file_location("model_3d", os.path.join(ROOT, "examples", "model_3d.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def still(tmp_path, frame, props):
    out = str(tmp_path / ("f%d.png" % frame))
    _orvane.render_native(out, script=os.path.join(ROOT, "examples", "model_3d.rhai"), codec="png",
                          width=WIDTH, height=HEIGHT, duration=120, frame_start=frame, frame_end=frame,
                          props_json=json.dumps(props))
    pixels = subprocess.run(["ffmpeg", "-v", "error", "-i", out, "-f", "rawvideo", "-pix_fmt", "rgba", "-"],
                            check=True, capture_output=True).stdout
    return [tuple(pixels[i:i + 4]) for i in range(0, len(pixels), 4)]


def pink(pixel):
    r, g, b, _ = pixel
    return r > 120 and r > g + 40 and b > g


def test_example_draws_the_model_posed_by_the_frame_time(tmp_path):
    glb = example_module().tentacle_glb()
    model = "data:model/gltf-binary;base64," + __import__("base64").b64encode(glb).decode()
    at_rest = still(tmp_path, 0, {"model": model})
    swayed = still(tmp_path, 30, {"model": model})
    without = still(tmp_path, 0, {})
    assert sum(map(pink, at_rest)) > 40
    assert sum(map(pink, without)) == 0
    # The tentacle sways between the two frames: its pixels move.
    moved = sum(pink(a) != pink(b) for a, b in zip(at_rest, swayed))
    assert moved > 20


SOLIDS_SCRIPT = """
fn render(ctx, props) {
    let s = scene();
    let a = props.turns[ctx.frame][0];
    let b = props.turns[ctx.frame][1];
    s.torus_3d(85.0, 75.0, 40.0, 16.0, a, b, "#2563eb");
    s.sphere_3d(250.0, 75.0, 50.0, a, b, "#ffffff");
    s.mesh_3d("torus", #{ x: 85.0, y: 235.0, size: 100.0, pitch: a * 57.3, yaw: b * 57.3, roll: 20.0 });
    s.mesh_3d("sphere", #{ x: 250.0, y: 235.0, size: 110.0, pitch: b * 57.3, yaw: a * 57.3 });
    s
}
"""


def test_solids_cover_every_pixel_inside_their_outline(tmp_path):
    # On a transparent frame, a pixel whose neighbours up to 2 px away all hold
    # some of a solid lies inside its outline (the solids stand apart): it must
    # be opaque, also where the edges of overlapping faces cross in one pixel.
    # Seams between faces and faces left out leave such pixels far from opaque.
    script = tmp_path / "solids.rhai"
    script.write_text(SOLIDS_SCRIPT)
    turns = [[0.3 + 0.71 * i, -1.2 + 0.53 * i] for i in range(6)]
    width, height = 340, 320
    for frame in range(len(turns)):
        out = str(tmp_path / ("s%d.png" % frame))
        _orvane.render_native(out, script=str(script), codec="png", width=width, height=height, duration=len(turns),
                              fps=1, frame_start=frame, frame_end=frame, props_json=json.dumps({"turns": turns}))
        pixels = subprocess.run(["ffmpeg", "-v", "error", "-i", out, "-f", "rawvideo", "-pix_fmt", "rgba", "-"],
                                check=True, capture_output=True).stdout
        alpha = [pixels[i + 3] for i in range(0, len(pixels), 4)]
        short = []
        for y in range(2, height - 2):
            for x in range(2, width - 2):
                a = alpha[y * width + x]
                if a == 255:
                    continue
                if all(alpha[(y + dy) * width + x + dx] > 0 for dy in range(-2, 3) for dx in range(-2, 3)):
                    short.append((x, y, a))
        assert short == [], "frame %d: %d pixels inside an outline not opaque, e.g. %s" % (frame, len(short), short[:5])
