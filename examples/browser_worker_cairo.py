#!/usr/bin/env python3
# Run: (from the folder that holds examples/, with _orvane on the Python path)
#   ORVANE_BROWSER_NODE=python3 ORVANE_BROWSER_WORKER=examples/browser_worker_cairo.py \
#   python3 -c 'import json, _orvane; _orvane.render_native("web.mp4", composition="Intro",
#       backend="browser", props_json=json.dumps({"title": "Hello"}), width=640, height=360,
#       duration=90)'
"""A browser-backend worker that draws its frames with pycairo.

render_native(..., backend="browser") starts workers like this one and asks
them for frames over their standard streams, one JSON object per line:

    worker -> engine   {"type":"ready","protocol":1,"compositions":[...]}   (first line)
    engine -> worker   {"type":"render","composition":...,"frame":12,"fps":30.0,
                        "width":1920,"height":1080,"props":{...},"time_events":[...],
                        "transport":"file" or null, ...}
    worker -> engine   {"type":"frame","frame":12,"width":1920,"height":1080,
                        "png_base64":"..."}  or  "file_path":"/tmp/..."
                   or  {"type":"error","frame":12,"message":"why"}
    engine -> worker   {"type":"shutdown"}

Write nothing else on standard output (diagnostics go to standard error). A
file handed over by "file_path" must be a regular file in the system
temporary directory ($TMPDIR, else /tmp); the engine deletes it after reading.

The command above renders a video with it. It needs pycairo (Debian:
apt-get install python3-cairo).

Replace draw() with your own drawing; a real browser worker would load
--url in a page and capture it instead.
"""
import base64
import io
import json
import math
import os
import sys
import tempfile

import cairo


def draw(request):
    """One frame of the requested size as a cairo surface."""
    width, height = request["width"], request["height"]
    fps = request["fps"] or 30.0
    seconds = request["frame"] / fps
    props = request.get("props") or {}
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, width, height)
    cr = cairo.Context(surface)

    background = cairo.LinearGradient(0, 0, width, height)
    background.add_color_stop_rgb(0, 0.06, 0.09, 0.16)
    background.add_color_stop_rgb(1, 0.20, 0.10, 0.35)
    cr.set_source(background)
    cr.paint()

    # A ball that circles the middle once every two seconds.
    radius = min(width, height) * 0.12
    angle = seconds * math.pi
    cr.arc(width / 2 + math.cos(angle) * width * 0.3,
           height / 2 + math.sin(angle) * height * 0.25, radius, 0, 2 * math.pi)
    cr.set_source_rgb(0.23, 0.51, 0.96)
    cr.fill()

    title = str(props.get("title", request.get("composition") or ""))
    cr.select_font_face("sans-serif", cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_BOLD)
    cr.set_font_size(max(8.0, height * 0.1))
    extents = cr.text_extents(title)
    cr.move_to((width - extents.width) / 2 - extents.x_bearing, height * 0.9)
    cr.set_source_rgb(1, 1, 1)
    cr.show_text(title)
    return surface


def answer(request):
    png = io.BytesIO()
    draw(request).write_to_png(png)
    reply = {"type": "frame", "frame": request["frame"],
             "width": request["width"], "height": request["height"]}
    if request.get("transport") == "file":
        fd, path = tempfile.mkstemp(prefix="cairo-frame-", suffix=".png")
        with os.fdopen(fd, "wb") as f:
            f.write(png.getvalue())
        reply["file_path"] = path
    else:
        reply["png_base64"] = base64.b64encode(png.getvalue()).decode("ascii")
    return reply


def send(message):
    sys.stdout.write(json.dumps(message, separators=(",", ":")) + "\n")
    sys.stdout.flush()


def main():
    send({"type": "ready", "protocol": 1, "compositions": []})
    for line in sys.stdin:
        message = json.loads(line)
        if message.get("type") == "shutdown":
            return
        if message.get("type") != "render":
            continue
        try:
            send(answer(message))
        except Exception as error:  # report it for this frame, keep serving
            send({"type": "error", "frame": message.get("frame"), "message": str(error)})


if __name__ == "__main__":
    main()
