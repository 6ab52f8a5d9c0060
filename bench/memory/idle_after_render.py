"""Resident memory of a Python process that rendered once and now sits idle.

Renders HelloWorld at 1920x1080 (30 frames, H.264 preset ultrafast) into a
temporary file, then reports the process's resident set (VmRSS) and its peak
(VmHWM) from /proc/self/status: before the render, right after the call
returns, and after a second of idling. Not run by CI.

    ORVANE_BUILD_DIR=build /usr/bin/python3 bench/memory/idle_after_render.py [frames]
"""
import os
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD_DIR = os.path.abspath(os.environ.get("ORVANE_BUILD_DIR", os.path.join(ROOT, "build")))
sys.path.insert(0, os.path.join(BUILD_DIR, "python"))

import _orvane  # noqa: E402


def status_mib(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024  # the kernel reports kB
    raise RuntimeError(field + " missing from /proc/self/status")


def report(when):
    print("%-26s VmRSS %7.1f MiB   VmHWM %7.1f MiB" % (when, status_mib("VmRSS"), status_mib("VmHWM")))


def main():
    frames = int(sys.argv[1]) if len(sys.argv) > 1 else 30
    report("before the render")
    with tempfile.TemporaryDirectory() as directory:
        started = time.monotonic()
        _orvane.render_native(os.path.join(directory, "idle.mp4"), composition="HelloWorld",
                              width=1920, height=1080, duration=frames, preset="ultrafast")
        elapsed = time.monotonic() - started
    report("after the call returned")
    time.sleep(1.0)
    report("idle one second later")
    print("HelloWorld 1920x1080, %d frames in %.2f s, %d cores" % (
        frames, elapsed, len(os.sched_getaffinity(0))))


if __name__ == "__main__":
    main()
