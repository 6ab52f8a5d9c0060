"""A browser worker for the tests: it speaks the worker protocol on its
standard streams and behaves as its --url asks, without any browser.

The URL is a query string (what precedes "?" is ignored):

  start=ready|silent|exit|killed|closed|protocol2|log_first|not_ready|bad_utf8|crlf|deaf
        what the worker does before its first request (default ready);
        deaf: ready, then it never reads its input again (nor exits);
        killed: it kills itself with SIGKILL; closed: it closes its standard
        output and goes on running until its input ends
  payload=png|rgba|file|video|video_file|none
        how a frame is answered (default png): a solid frame of the requested
        size whose red channel is frame * 16 % 256
  answers=PATH
        answer templates, one per line, used in turn (the last one repeats);
        {frame}, {width}, {height}, {png}, {rgba}, {png_file}, {rgba_file}
        {jpeg} (the base64 of the file named by jpeg=PATH) and {png_2x2} (a
        2 x 2 PNG of the frame's colour, whatever size was asked) are filled in; "@silent" answers nothing, "@exit" exits at once, "@kill" kills itself with SIGKILL,
        "@close" closes its standard output and runs on until its input ends,
        "@sleep=MS TEMPLATE" answers TEMPLATE after MS milliseconds
  log=PATH      every line read is appended to PATH
  pids=DIR      the worker writes its process group ID to DIR/<pid>
  read_delay=MS once a request starts to arrive, the worker waits MS
                milliseconds before it reads it
  fail_after=N  with pids: a worker that finds N process IDs written already
                exits at once (so the N+1-th start fails its handshake)
  counter=PATH  answer templates are taken in turn across all workers that
                share PATH (a respawned worker goes on where the last stopped)
  shutdown=ignore
        the shutdown line is ignored (the worker must then be killed)
  status=N      the exit status of a worker that ends (default 0)
"""
import base64
import json
import os
import signal
import struct
import sys
import tempfile
import time
import urllib.parse
import zlib


def arguments():
    url = ""
    for arg in sys.argv[1:]:
        if arg.startswith("--url="):
            url = arg[len("--url="):]
    query = url.split("?", 1)[1] if "?" in url else url
    return dict(urllib.parse.parse_qsl(query))


def frame_rgba(frame, width, height):
    return bytes([(frame * 16) % 256, 128, 255 - (frame * 16) % 256, 255]) * (width * height)


def png_bytes(width, height, rgba):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    rows = b"".join(b"\x00" + rgba[y * width * 4:(y + 1) * width * 4] for y in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows))
            + chunk(b"IEND", b""))


def temp_file(data, suffix):
    fd, path = tempfile.mkstemp(prefix="orvane-test-frame-", suffix=suffix)
    with os.fdopen(fd, "wb") as f:
        f.write(data)
    return path


def b64(data):
    return base64.b64encode(data).decode("ascii")


def write(text):
    sys.stdout.buffer.write(text.encode("utf-8") + b"\n")
    sys.stdout.buffer.flush()


def default_answer(kind, frame, width, height):
    rgba = frame_rgba(frame, width, height)
    head = '{"type":"frame","frame":%d,"width":%d,"height":%d' % (frame, width, height)
    if kind == "png":
        return head + ',"png_base64":"%s"}' % b64(png_bytes(width, height, rgba))
    if kind == "rgba":
        return head + ',"rgba_base64":"%s"}' % b64(rgba)
    if kind == "file":
        return head + ',"file_path":"%s"}' % temp_file(png_bytes(width, height, rgba), ".png")
    if kind == "video":
        return head + (',"video_frame":{"width":%d,"height":%d,"timestamp_us":500000,'
                       '"rgba_base64":"%s"}}' % (width, height, b64(rgba)))
    if kind == "video_file":
        return head + (',"video_frame":{"width":%d,"height":%d,"timestamp_us":500000,'
                       '"file_path":"%s"}}' % (width, height, temp_file(rgba, ".rgba")))
    return head + "}"


def templated_answer(template, frame, width, height, jpeg_path):
    values = {"frame": frame, "width": width, "height": height}
    if "{png_2x2}" in template:
        values["png_2x2"] = b64(png_bytes(2, 2, frame_rgba(frame, 2, 2)))
    if "{jpeg}" in template:
        with open(jpeg_path, "rb") as f:
            values["jpeg"] = b64(f.read())
    if "{png" in template or "{rgba" in template:
        rgba = frame_rgba(frame, width, height)
        png = png_bytes(width, height, rgba)
        values.update(png=b64(png), rgba=b64(rgba))
        if "{png_file}" in template:
            values["png_file"] = temp_file(png, ".png")
        if "{rgba_file}" in template:
            values["rgba_file"] = temp_file(rgba, ".rgba")
    for key, value in values.items():
        template = template.replace("{%s}" % key, str(value))
    return template


def kill_self():
    os.kill(os.getpid(), signal.SIGKILL)


def close_output_and_wait():
    """A worker that closed its output but still runs: until its input ends."""
    sys.stdout.flush()
    os.dup2(os.open(os.devnull, os.O_WRONLY), 1)  # the pipe's end goes
    sys.stdin.buffer.read()


def main():
    args = arguments()
    if "pids" in args:
        if "fail_after" in args and len(os.listdir(args["pids"])) >= int(args["fail_after"]):
            return
        with open(os.path.join(args["pids"], str(os.getpid())), "w", encoding="ascii") as f:
            f.write(str(os.getpgrp()))
    start = args.get("start", "ready")
    ready = '{"type":"ready","protocol":1,"compositions":["TestComposition"]}'
    if start == "exit":
        return
    if start == "killed":
        kill_self()
    if start == "closed":
        close_output_and_wait()
        return
    if start == "deaf":
        write('{"type":"ready","protocol":1}')
        while True:
            time.sleep(1)
    if start == "silent":
        sys.stdin.buffer.read()  # until the engine closes our input
        while args.get("shutdown") == "ignore":
            time.sleep(1)
        return
    if start == "protocol2":
        ready = '{"type":"ready","protocol":2}'
    elif start == "log_first":
        write("worker starting up")
    elif start == "not_ready":
        ready = '{"type":"error","message":"no browser"}'
    elif start == "bad_utf8":
        sys.stdout.buffer.write(b"\xff\n")
        sys.stdout.buffer.flush()
    elif start == "crlf":
        sys.stdout.buffer.write(ready.encode() + b"\r\n")
        sys.stdout.buffer.flush()
        ready = None
    if ready:
        write(ready)

    templates = []
    if "answers" in args:
        with open(args["answers"], encoding="utf-8") as f:
            templates = [line.rstrip("\n") for line in f if line.strip()]
    requests = 0
    while True:
        if "read_delay" in args:
            # Counted from the request's arrival, not from when the worker
            # started waiting for it.
            sys.stdin.buffer.peek(1)
            time.sleep(int(args["read_delay"]) / 1000)
        raw = sys.stdin.buffer.readline()
        if not raw:
            break
        line = raw.decode("utf-8").rstrip("\n")
        if "log" in args:
            with open(args["log"], "a", encoding="utf-8") as f:
                f.write(line + "\n")
        if line.startswith('{"type":"shutdown"'):
            if args.get("shutdown") == "ignore":
                while True:
                    time.sleep(1)
            return
        request = json.loads(line)
        frame, width, height = request["frame"], request["width"], request["height"]
        if templates:
            if "counter" in args:
                try:
                    with open(args["counter"], encoding="ascii") as f:
                        requests = int(f.read() or 0)
                except FileNotFoundError:
                    requests = 0
                with open(args["counter"], "w", encoding="ascii") as f:
                    f.write(str(requests + 1))
            template = templates[min(requests, len(templates) - 1)]
            requests += 1
            if template == "@silent":
                continue
            if template == "@exit":
                return
            if template == "@kill":
                kill_self()
            if template == "@close":
                close_output_and_wait()
                return
            if template.startswith("@sleep="):
                delay, template = template[len("@sleep="):].split(" ", 1)
                time.sleep(int(delay) / 1000)
            write(templated_answer(template, frame, width, height, args.get("jpeg")))
        else:
            write(default_answer(args.get("payload", "png"), frame, width, height))


if __name__ == "__main__":
    main()
    sys.exit(int(arguments().get("status", 0)))
