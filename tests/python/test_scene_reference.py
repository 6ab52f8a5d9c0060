"""The examples of the scene-script reference (docs/scene-api.md) run as written.

Every ```rhai block of the reference is a complete script: each is rendered to
a small PNG without props and must draw something. Every group of functions has
an example of its own. (That the reference names exactly the registered
functions is checked by the C++ test SceneApiReference.)
"""
import os
import re
import subprocess

import pytest

import _orvane

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
REFERENCE = os.path.join(ROOT, "docs", "scene-api.md")
WIDTH, HEIGHT = 320, 180


def reference_text():
    with open(REFERENCE, encoding="utf-8") as f:
        return f.read()


def sections(text):
    """(title, body) of every level-2 section."""
    parts = re.split(r"^## (.+)$", text, flags=re.M)
    return list(zip(parts[1::2], parts[2::2]))


def rhai_blocks(text):
    return re.findall(r"^```rhai\n(.*?)^```$", text, flags=re.M | re.S)


def examples():
    found = []
    for title, body in [("Introduction", reference_text())] + sections(reference_text()):
        if title == "Introduction":
            body = body.split("\n## ", 1)[0]
        for k, block in enumerate(rhai_blocks(body)):
            found.append(pytest.param(block, id="%s-%d" % (re.sub(r"\W+", "-", title).strip("-").lower(), k)))
    return found


def rgba_pixels(png):
    """The RGBA bytes of an image, read back through FFmpeg."""
    return subprocess.run(["ffmpeg", "-v", "error", "-i", png, "-f", "rawvideo", "-pix_fmt", "rgba", "-"],
                          check=True, capture_output=True).stdout


def test_every_group_has_an_example():
    groups = [title for title, _ in sections(reference_text()) if title != "Conventions"]
    assert len(groups) == 10, groups
    missing = [title for title, body in sections(reference_text()) if title in groups and not rhai_blocks(body)]
    assert not missing, "groups without a rhai example: %s" % missing


@pytest.mark.parametrize("script", examples())
def test_example_renders_a_frame(tmp_path, script):
    assert "fn render(ctx, props)" in script
    path = tmp_path / "example.rhai"
    path.write_text(script, encoding="utf-8")
    out = str(tmp_path / "frame.png")
    _orvane.render_native(out, script=str(path), codec="png", width=WIDTH, height=HEIGHT, duration=30)
    pixels = rgba_pixels(out)
    assert len(pixels) == WIDTH * HEIGHT * 4
    colours = {pixels[i:i + 4] for i in range(0, len(pixels), 4)}
    # A background alone is one colour; every example draws shapes over it.
    assert len(colours) >= 3, "the frame is (nearly) empty: %d colours" % len(colours)
