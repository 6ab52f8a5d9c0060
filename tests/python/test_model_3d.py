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
