"""render_native on the browser backend, end to end, with the protocol's test
worker (tests/browser/workers/test_worker.py run by /usr/bin/python3) and the
pycairo example worker. Every test checks that no worker process is left.
"""
import ctypes
import json
import os
import subprocess
import time

import pytest

import _orvane
from conftest import interrupted_child
from test_render import probe

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
TEST_WORKER = os.path.join(ROOT, "tests", "browser", "workers", "test_worker.py")
WRAPPED_WORKER = os.path.join(ROOT, "tests", "browser", "workers", "wrapped_worker.sh")
CAIRO_WORKER = os.path.join(ROOT, "examples", "browser_worker_cairo.py")
SMALL = dict(width=64, height=36, duration=6)


class Workers:
    """The browser environment of one test; remembers the workers started."""

    def __init__(self, tmp_path, monkeypatch):
        self.pids = tmp_path / "pids"
        self.pids.mkdir()
        self.log = tmp_path / "requests.log"
        self.monkeypatch = monkeypatch
        monkeypatch.setenv("TMPDIR", str(tmp_path))  # where file payloads must lie
        monkeypatch.setenv("ORVANE_BROWSER_NODE", "/usr/bin/python3")
        monkeypatch.setenv("ORVANE_BROWSER_WORKER", TEST_WORKER)
        monkeypatch.setenv("ORVANE_BROWSER_CONCURRENCY", "2")
        monkeypatch.setenv("ORVANE_BROWSER_FRAME_TIMEOUT_MS", "5000")
        self.use()

    def use(self, query="payload=rgba"):
        self.monkeypatch.setenv(
            "ORVANE_BROWSER_URL", f"test://worker?pids={self.pids}&log={self.log}&{query}")

    def requests(self):
        if not self.log.exists():
            return []
        return [json.loads(line) for line in self.log.read_text().splitlines()
                if '"render"' in line]

    def groups(self):
        """The process groups of the workers started, as they wrote them."""
        return [int((self.pids / pid).read_text()) for pid in os.listdir(self.pids)]

    def assert_none_left(self):
        for pid in os.listdir(self.pids):
            assert not os.path.exists(f"/proc/{pid}"), f"worker {pid} outlived the render"
        for group in self.groups():
            with pytest.raises(ProcessLookupError):
                os.killpg(group, 0)
        # Nor any other child of this process, running or unreaped.
        with pytest.raises(ChildProcessError):
            os.waitpid(-1, os.WNOHANG)


@pytest.fixture
def workers(tmp_path, monkeypatch):
    w = Workers(tmp_path, monkeypatch)
    yield w
    w.assert_none_left()


@pytest.mark.parametrize("name,codec", [("web.mp4", "h264"), ("web.gif", "gif")])
def test_video_of_a_composition_only_the_workers_know(tmp_path, workers, name, codec):
    out = str(tmp_path / name)
    _orvane.render_native(out, composition="OnlyTheWorkersKnow", backend="browser", codec=codec,
                          props_json='{"title":"Hi"}', **SMALL)
    stream = probe(out)
    assert (stream["width"], stream["height"], stream["nb_read_frames"]) == (64, 36, "6")
    requests = workers.requests()
    assert [r["frame"] for r in requests] == [0, 1, 2, 3, 4, 5]
    assert {r["composition"] for r in requests} == {"OnlyTheWorkersKnow"}
    assert requests[0]["props"] == {"title": "Hi"}
    assert requests[0]["transport"] == "file"
    assert len(os.listdir(workers.pids)) == 2


@pytest.mark.parametrize("payload", ["png", "file", "video_file"])
def test_still_from_each_payload(tmp_path, workers, payload):
    workers.use(f"payload={payload}")
    out = str(tmp_path / "web.png")
    _orvane.render_native(out, composition="Card", backend="browser", codec="png",
                          frame_start=3, **SMALL)
    pixel = subprocess.run(
        ["ffmpeg", "-v", "error", "-i", out, "-f", "rawvideo", "-pix_fmt", "rgba",
         "-vf", "crop=1:1:0:0", "-"], check=True, capture_output=True).stdout
    assert pixel == bytes([48, 128, 207, 255])  # the test worker's colour of frame 3
    assert [r["frame"] for r in workers.requests()] == [3]
    # Files handed over by the worker were deleted after reading.
    assert [n for n in os.listdir(tmp_path) if n.startswith("orvane-test-frame-")] == []


def test_worker_that_exits_at_once(tmp_path, workers):
    workers.use("start=exit")
    with pytest.raises(RuntimeError) as raised:
        _orvane.render_native(str(tmp_path / "x.mp4"), composition="X", backend="browser", **SMALL)
    assert str(raised.value) == (
        "Render failed: Browser backend init failed: Backend initialization failed: browser "
        "worker exited before its handshake: exit status 0")
    assert not (tmp_path / "x.mp4").exists()


STALLED_RENDER = r"""
import signal, sys, _orvane
signal.signal(signal.SIGINT, signal.default_int_handler)
try:
    _orvane.render_native(sys.argv[1], composition="X", backend="browser", width=64, height=36,
                          duration=6)
    print("finished")
except KeyboardInterrupt:
    print("interrupted")
"""


def test_sigint_stops_a_render_waiting_on_a_stalled_worker(tmp_path, workers, monkeypatch):
    # The worker takes the request and never answers; the frame time-out is a
    # minute and a retry is left. SIGINT ends the wait at once, and no worker
    # is started for the retry.
    answers = tmp_path / "answers.txt"
    answers.write_text("@silent\n")
    workers.use(f"answers={answers}")
    monkeypatch.setenv("ORVANE_BROWSER_CONCURRENCY", "1")
    monkeypatch.setenv("ORVANE_BROWSER_FRAME_TIMEOUT_MS", "60000")
    monkeypatch.setenv("ORVANE_BROWSER_TRANSPORT_RETRIES", "1")
    out = tmp_path / "out" / "stalled.mp4"
    out.parent.mkdir()

    def when_rendering(child):
        deadline = time.monotonic() + 60
        while not workers.requests() and time.monotonic() < deadline:
            time.sleep(0.01)
        assert workers.requests(), "the worker was never asked for a frame"

    # The cap: far below the minute the worker would be waited for.
    stdout, stderr = interrupted_child(STALLED_RENDER, [str(out)], when_rendering)
    assert stdout == "interrupted\n", stdout + stderr[-2000:]
    assert len(os.listdir(workers.pids)) == 1
    assert len(workers.requests()) == 1
    assert os.listdir(out.parent) == []


def test_failed_frame_and_cancellation_leave_no_worker(tmp_path, workers):
    answers = tmp_path / "answers.txt"
    answers.write_text('{"type":"error","frame":2,"message":"page crashed"}\n')
    workers.use(f"answers={answers}")
    with pytest.raises(RuntimeError, match=r"^Render failed: Failed to render frame 2: page crashed$"):
        _orvane.render_native(str(tmp_path / "x.mp4"), composition="X", backend="browser", **SMALL)
    workers.assert_none_left()

    workers.use("payload=rgba")

    def stop(progress):
        if progress["completed_frames"] == 2:
            raise KeyError("enough")

    with pytest.raises(RuntimeError, match="Render progress callback failed"):
        _orvane.render_native(str(tmp_path / "y.mp4"), composition="X", backend="browser",
                              progress_callback=stop, **SMALL)
    assert not (tmp_path / "y.mp4").exists()


def adopt_orphans(on):
    """Makes this process the parent of its orphaned descendants, so that a
    killed grandchild is reaped here rather than left a zombie."""
    PR_SET_CHILD_SUBREAPER = 36
    assert ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, int(on), 0, 0, 0) == 0


def reap_group(group, patience=10.0):
    """Reaps the adopted members of a process group until none is left."""
    deadline = time.monotonic() + patience
    while time.monotonic() < deadline:
        try:
            while os.waitpid(-group, os.WNOHANG)[0] > 0:
                pass
        except ChildProcessError:
            pass
        try:
            os.killpg(group, 0)
        except ProcessLookupError:
            return
        time.sleep(0.01)


def test_worker_that_stops_reading_fails_the_render(tmp_path, workers, monkeypatch):
    # A worker behind a wrapper script (so a grandchild of the engine) that
    # never reads a request; a model in props makes the request line longer
    # than a pipe holds. The render fails after the frame time-out of each
    # attempt, and no process of any worker is left.
    monkeypatch.setenv("ORVANE_BROWSER_NODE", "/bin/sh")
    monkeypatch.setenv("ORVANE_BROWSER_WORKER", WRAPPED_WORKER)
    monkeypatch.setenv("ORVANE_BROWSER_FRAME_TIMEOUT_MS", "300")
    workers.use("start=deaf")
    adopt_orphans(True)
    try:
        with pytest.raises(RuntimeError, match=r"^Render failed: Failed to render frame 0: browser worker "
                           r"transport failed: .*browser worker did not read the request within 300ms$"):
            _orvane.render_native(str(tmp_path / "x.mp4"), composition="X", backend="browser",
                                  props_json=json.dumps({"model": "m" * (256 << 10)}), **SMALL)
        assert len(workers.groups()) == 3  # two for the pool, one to retry the first frame
        for group in workers.groups():
            reap_group(group)
    finally:
        adopt_orphans(False)
    assert not (tmp_path / "x.mp4").exists()


def test_builtin_composition_on_the_browser_backend(tmp_path, workers):
    out = str(tmp_path / "hello.mp4")
    _orvane.render_native(out, composition="HelloWorld", backend="browser", **SMALL)
    assert {r["composition"] for r in workers.requests()} == {"HelloWorld"}


def test_cairo_example_worker(tmp_path, workers, monkeypatch):
    monkeypatch.setenv("ORVANE_BROWSER_WORKER", CAIRO_WORKER)
    out = str(tmp_path / "cairo.mp4")
    _orvane.render_native(out, composition="Intro", backend="browser",
                          props_json='{"title":"Drawn by pycairo"}', width=160, height=90,
                          duration=4)
    stream = probe(out)
    assert (stream["width"], stream["height"], stream["nb_read_frames"]) == (160, 90, "4")
