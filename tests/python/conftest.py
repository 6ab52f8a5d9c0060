"""Puts the freshly built module first on sys.path.

ORVANE_BUILD_DIR names the CMake build directory (default: build/ at the root).
"""
import os
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD_DIR = os.path.abspath(os.environ.get("ORVANE_BUILD_DIR", os.path.join(ROOT, "build")))
MODULE_DIR = os.path.join(BUILD_DIR, "python")

sys.path.insert(0, MODULE_DIR)

# Python text that evaluates, in a child process, to that process's peak resident
# size in KiB. It reads VmHWM, which starts afresh at exec: getrusage's ru_maxrss
# in a child started by the suite also counts the suite's own size at the fork.
PEAK_KIB = "int(next(l for l in open('/proc/self/status') if l.startswith('VmHWM:')).split()[1])"


def interrupted_child(code, args, when_rendering, cap=20):
    """Runs the Python `code` with `args` in a child process that imports this
    build's module, calls `when_rendering(child)` until the render is under
    way, then gives the child SIGINT and waits at most `cap` seconds for it to
    end: returns its standard output and error. A child still running at the
    cap fails the test (subprocess.TimeoutExpired) and is killed."""
    import subprocess
    import signal
    import _orvane
    env = dict(os.environ, PYTHONPATH=os.path.dirname(_orvane.__file__))
    child = subprocess.Popen([sys.executable, "-c", code, *args], env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        when_rendering(child)
        child.send_signal(signal.SIGINT)
        return child.communicate(timeout=cap)
    finally:
        child.kill()
        child.wait()
