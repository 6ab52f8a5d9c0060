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
