"""render_native where a user can lose work: paths the system would cut short,
long renders stopped with Ctrl-C, audio scans that must not outlast the frames
rendered, and FFmpeg failures that must say why.

Sizes and frame counts are small so the suite stays quick on two cores.
"""
import os
import signal
import subprocess
import sys
import time

import pytest

import _orvane

from conftest import PEAK_KIB, interrupted_child

SMALL = dict(composition="HelloWorld", width=64, height=36, duration=3)


def temporaries(directory):
    return [n for n in os.listdir(directory) if n.startswith(".orvane-render-")]


@pytest.mark.parametrize("name,codec", [("victim.txt\0.mp4", "h264"),
                                        ("victim.txt\0.png", "png")])
def test_nul_in_the_output_path_leaves_the_other_file_alone(tmp_path, name, codec):
    victim = tmp_path / "victim.txt"
    victim.write_bytes(b"precious")
    output = str(tmp_path) + "/" + name
    with pytest.raises(RuntimeError) as info:
        _orvane.render_native(output, codec=codec, **SMALL)
    assert str(info.value) == ('Render failed: Invalid output path "%s": file name contained '
                               'an unexpected NUL byte' % output.replace("\0", "\\0"))
    assert victim.read_bytes() == b"precious"
    assert sorted(os.listdir(tmp_path)) == ["victim.txt"]


@pytest.mark.parametrize("kwargs,role", [
    (dict(composition=None, script="{dir}/scene.rhai\0x"), "script"),
    (dict(sandbox_roots=["{dir}\0x"]), "sandbox root"),
])
def test_nul_in_other_paths_is_refused(tmp_path, kwargs, role):
    (tmp_path / "scene.rhai").write_text("")
    args = dict(SMALL, **{k: ([p.format(dir=tmp_path) for p in v] if isinstance(v, list)
                              else v.format(dir=tmp_path) if isinstance(v, str) else v)
                          for k, v in kwargs.items()})
    with pytest.raises(RuntimeError) as info:
        _orvane.render_native(str(tmp_path / "o.mp4"), **args)
    assert str(info.value).startswith("Render failed: Invalid %s path " % role)
    assert str(info.value).endswith(": file name contained an unexpected NUL byte")
    assert sorted(os.listdir(tmp_path)) == ["scene.rhai"]


INTERRUPTED_RENDER = r"""
import os, signal, sys, threading, time
import _orvane

signal.signal(signal.SIGINT, signal.default_int_handler)
target, codec, with_callback = sys.argv[1], sys.argv[2], sys.argv[3] == "1"
directory = os.path.dirname(target)
events = []
first_frame = threading.Event()

def rendering():
    if with_callback:
        return first_frame.wait(0.001)
    return any(n.startswith(".orvane-render-") for n in os.listdir(directory))

def ctrl_c():
    while not rendering():
        time.sleep(0.001)
    os.kill(os.getpid(), signal.SIGINT)

def callback(event):
    events.append(event)
    first_frame.set()

threading.Thread(target=ctrl_c, daemon=True).start()
try:
    # Hours of frames unless the signal stops the render.
    _orvane.render_native(target, composition="HelloWorld", width=64, height=36,
                          duration=1000000, codec=codec,
                          progress_callback=callback if with_callback else None)
    print("finished")
except KeyboardInterrupt:
    try:
        os.waitpid(-1, os.WNOHANG)
        print("a child process is left")
    except ChildProcessError:
        print("interrupted")
"""


@pytest.mark.parametrize("name,codec,with_callback", [
    ("ctrl-c.gif", "gif", "0"),
    ("ctrl-c.mp4", "h264", "0"),
    ("ctrl-c.gif", "gif", "1"),
])
def test_ctrl_c_stops_a_render(tmp_path, name, codec, with_callback):
    # SIGINT reaches the render while frames are drawn, or while the callable
    # runs: either way the call ends with KeyboardInterrupt at once, the old
    # target is kept, no temporary file is left and FFmpeg is reaped.
    target = tmp_path / name
    target.write_bytes(b"precious")
    env = dict(os.environ, PYTHONPATH=os.path.dirname(_orvane.__file__))
    result = subprocess.run(
        [sys.executable, "-c", INTERRUPTED_RENDER, str(target), codec, with_callback],
        env=env, capture_output=True, text=True, timeout=120)
    assert result.stdout == "interrupted\n", result.stdout + result.stderr[-2000:]
    assert target.read_bytes() == b"precious"
    assert temporaries(tmp_path) == []


CANCELLED_BY_SIGINT = r"""
import signal, sys
import _orvane

signal.signal(signal.SIGINT, signal.default_int_handler)
target, script, codec, duration = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
print("rendering", flush=True)
try:
    _orvane.render_native(target, script=script, width=640, height=360, duration=duration,
                          codec=codec, hw_accel="none")
    print("finished")
except KeyboardInterrupt:
    print("interrupted")
"""

# Scenes whose render runs for minutes without ever writing a frame, so no
# progress event comes: only the signal itself can stop them.
HEAVY_SCENES = {
    # One frame of 200,000 full-frame gradients (over a minute at 640 x 360).
    "many nodes in one frame": ("""
fn render(ctx, props) {
    let layer = scene();
    for i in 0..100 { layer.linear_gradient(0.0, 0.0, 640.0, 360.0, i.to_float(), "red", "blue"); }
    let block = scene();
    for i in 0..100 { block.group(layer, 0.0, 0.0, 1.0, 0.0, 1.0); }
    let s = scene();
    for i in 0..20 { s.group(block, 0.0, 0.0, 1.0, 0.0, 1.0); }
    s
}
""", "png", 1),
    # The audio pass asks the script for each of a million frames first.
    "the audio pass": ("""
fn render(ctx, props) {
    let s = scene();
    let x = 0;
    for i in 0..3000 { x += i; }
    s.rect(0.0, 0.0, 10.0, 10.0, "red");
    s
}
""", "h264", 1000000),
}


@pytest.mark.parametrize("scene", list(HEAVY_SCENES))
def test_sigint_stops_a_render_that_reports_no_progress(tmp_path, scene):
    # SIGINT given while the render runs: the call ends within a second or so
    # with KeyboardInterrupt, leaving neither output nor temporary file.
    text, codec, duration = HEAVY_SCENES[scene]
    script = tmp_path / "scene.rhai"
    script.write_text(text)
    out = tmp_path / "out" / ("heavy." + ("png" if codec == "png" else "mp4"))
    out.parent.mkdir()

    def when_rendering(child):
        assert child.stdout.readline() == "rendering\n"
        time.sleep(1.0)  # well inside the render, which would run for minutes

    # The cap: generous for a loaded machine, far below the render's own time
    # (before, the signal waited for the first frame to be written).
    stdout, stderr = interrupted_child(
        CANCELLED_BY_SIGINT, [str(out), str(script), codec, str(duration)], when_rendering)
    assert stdout == "interrupted\n", stdout + stderr[-2000:]
    assert os.listdir(out.parent) == []


ENDED_BY_THE_EXIT = r"""
import os, signal, sys, threading, time
import _orvane

signal.signal(signal.SIGINT, signal.default_int_handler)
target, how = sys.argv[1], sys.argv[2]
directory = os.path.dirname(target)
in_callback = threading.Event()

def callback(event):
    in_callback.set()
    time.sleep(0.2)  # the exit comes while the thread is in here, without the lock

class SlowText(Exception):
    def __str__(self):
        in_callback.set()
        time.sleep(0.2)  # the exit comes while the render's error text is read
        return "slow"

def raising(event):
    raise SlowText()

# Hours of frames unless the exit stops the render.
callables = {"inside the callback": callback, "in str() of the callback's exception": raising}
kwargs = dict(composition="HelloWorld", width=64, height=36, duration=1000000, codec="h264",
              progress_callback=callables.get(how))
thread = threading.Thread(target=_orvane.render_native, args=(target,), kwargs=kwargs,
                          daemon=True)
thread.start()
if how in callables:
    in_callback.wait()
while not any(n.startswith(".orvane-render-") for n in os.listdir(directory)):
    time.sleep(0.001)
print("rendering", flush=True)
if how == "join ended by SIGINT":
    thread.join()
"""


@pytest.mark.parametrize("how,returncode", [
    ("main thread ends", 0),
    ("inside the callback", 0),
    ("in str() of the callback's exception", 0),
    ("join ended by SIGINT", -signal.SIGINT),  # how Python ends on KeyboardInterrupt
])
def test_the_interpreter_exit_ends_a_render_on_another_thread(tmp_path, how, returncode):
    # The interpreter, exiting, ends the thread that renders when it takes the
    # interpreter lock back: the process ends as Python ends it (no abort) and
    # only after the render has stopped, leaving no temporary file and no target.
    target = tmp_path / "exit.mp4"
    env = dict(os.environ, PYTHONPATH=os.path.dirname(_orvane.__file__))
    child = subprocess.Popen([sys.executable, "-c", ENDED_BY_THE_EXIT, str(target), how],
                             env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "rendering\n"
        if how == "join ended by SIGINT":
            child.send_signal(signal.SIGINT)
        stdout, stderr = child.communicate(timeout=60)
    finally:
        child.kill()
        child.wait()
    assert child.returncode == returncode, stderr[-2000:]
    assert "FATAL" not in stderr
    assert sorted(os.listdir(tmp_path)) == []


BLOCKED_IN_THE_CALLBACK = r"""
import sys, threading, _orvane

in_callback = threading.Event()

def callback(event):
    in_callback.set()
    threading.Event().wait()  # never returns: nothing will ever set it

threading.Thread(target=_orvane.render_native, args=(sys.argv[1],), daemon=True,
                 kwargs=dict(composition="HelloWorld", width=64, height=36, duration=1000000,
                             codec="h264", progress_callback=callback)).start()
in_callback.wait()
print("blocked", flush=True)
"""


def test_a_callback_that_never_returns_holds_the_exit_for_a_bounded_time(tmp_path):
    # The exit waits for renders still stopping, but a callable blocked for ever
    # must not hold it for ever: the process ends as Python's own exit would.
    env = dict(os.environ, PYTHONPATH=os.path.dirname(_orvane.__file__))
    child = subprocess.Popen([sys.executable, "-c", BLOCKED_IN_THE_CALLBACK, str(tmp_path / "b.mp4")],
                             env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        stdout, stderr = child.communicate(timeout=60)
    finally:
        child.kill()
        child.wait()
    assert stdout == "blocked\n"
    assert child.returncode == 0, stderr[-2000:]
    assert "FATAL" not in stderr
    assert not (tmp_path / "b.mp4").exists()


FORKED_DURING_A_RENDER = r"""
import os, sys, threading, time
import _orvane

target = sys.argv[1]
directory = os.path.dirname(target)
threading.Thread(target=_orvane.render_native, args=(target,), daemon=True,
                 kwargs=dict(composition="HelloWorld", width=64, height=36,
                             duration=1000000, codec="h264")).start()
while not any(n.startswith(".orvane-render-") for n in os.listdir(directory)):
    time.sleep(0.001)
pid = os.fork()
if pid == 0:
    sys.exit(7)  # an ordinary exit, with the interpreter's whole finalisation
# The child exits at once; one that waited for the parent's render would take
# the exit's whole wait of 10 s.
for _ in range(100):
    ended, status = os.waitpid(pid, os.WNOHANG)
    if ended:
        print(os.waitstatus_to_exitcode(status))
        break
    time.sleep(0.05)
else:
    os.kill(pid, 9)
    os.waitpid(pid, 0)
    print("the child hung")
"""


def test_a_child_forked_during_a_render_exits(tmp_path):
    # The exit waits for the renders of its own process only: a child forked
    # while another thread renders has no render to wait for.
    target = tmp_path / "forked.mp4"
    env = dict(os.environ, PYTHONPATH=os.path.dirname(_orvane.__file__))
    result = subprocess.run([sys.executable, "-c", FORKED_DURING_A_RENDER, str(target)],
                            env=env, capture_output=True, text=True, timeout=60)
    assert (result.returncode, result.stdout) == (0, "7\n"), result.stderr[-2000:]
    assert sorted(os.listdir(tmp_path)) == []


def run_in_own_group(code, args, env, cap):
    """Runs the Python `code` with `args` in a process group of its own and
    returns its exit status, standard output and error. At the cap the whole
    group is killed (the process, the children it forked and their FFmpeg)
    and the test fails with subprocess.TimeoutExpired."""
    child = subprocess.Popen([sys.executable, "-c", code, *args], env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        stdout, stderr = child.communicate(timeout=cap)
    finally:
        try:
            os.killpg(child.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        child.wait()
    return child.returncode, stdout, stderr


POOL_MADE_DURING_A_RENDER = r"""
import multiprocessing, sys, threading
import _orvane

in_callback = threading.Event()
pool_made = threading.Event()
finished = threading.Event()

def callback(event):
    in_callback.set()
    pool_made.wait()  # the render, FFmpeg started, waits until the pool's process is forked

def render():
    _orvane.render_native(sys.argv[1], composition="HelloWorld", width=64, height=36, duration=30,
                          codec="h264", progress_callback=callback)
    finished.set()

threading.Thread(target=render, daemon=True).start()
in_callback.wait()
pool = multiprocessing.get_context("fork").Pool(1)
pool_made.set()
print("finished" if finished.wait(20) else "still rendering", flush=True)
pool.terminate()
"""


def test_a_pool_forked_during_a_render_lets_it_end(tmp_path):
    # The pool's process is forked while the encoder's input is open; it must
    # not keep that pipe, or FFmpeg never sees the end of its input and the
    # render never ends while the pool lives.
    target = tmp_path / "pool.mp4"
    env = dict(os.environ, PYTHONPATH=os.path.dirname(_orvane.__file__))
    returncode, stdout, stderr = run_in_own_group(POOL_MADE_DURING_A_RENDER, [str(target)], env, 60)
    assert (returncode, stdout) == (0, "finished\n"), stderr[-2000:]
    assert target.stat().st_size > 0
    assert temporaries(tmp_path) == []


FORKED_IN_THE_CALLBACK = r"""
import os, sys, tempfile
import _orvane

target = sys.argv[1]
child = []

def callback(event):
    if child:
        return
    pid = os.fork()
    if pid:  # the parent: its render waits here until the child has ended
        child.append(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))

try:
    _orvane.render_native(target, composition="HelloWorld", width=64, height=36, duration=30,
                          codec="h264", props_json="{}", progress_callback=callback)
except RuntimeError as error:
    if child:
        raise
    props = [n for n in os.listdir(tempfile.gettempdir()) if n.startswith("orvane_props_")]
    print("child: %s; props files: %d" % (error, len(props)), flush=True)
    sys.exit(5)
print("parent: child exited with %d" % child[0], flush=True)
"""


def test_a_child_forked_in_the_callback_does_not_go_on_with_the_render(tmp_path):
    # The child returns into the call: it gets RuntimeError at once, leaving
    # the parent's files alone, and the parent's render ends normally.
    target = tmp_path / "forked.mp4"
    temp = tmp_path / "tmp"
    temp.mkdir()
    env = dict(os.environ, PYTHONPATH=os.path.dirname(_orvane.__file__), TMPDIR=str(temp))
    returncode, stdout, stderr = run_in_own_group(FORKED_IN_THE_CALLBACK, [str(target)], env, 60)
    assert returncode == 0, stderr[-2000:]
    assert stdout == ("child: A render cannot go on in a forked process: it stays with the process "
                      "that started it; props files: 1\n"
                      "parent: child exited with 5\n"), stderr[-2000:]
    assert target.stat().st_size > 0
    assert sorted(os.listdir(tmp_path)) == ["forked.mp4", "tmp"]
    assert os.listdir(temp) == []


def test_a_huge_duration_with_a_small_range_finishes_at_once(tmp_path):
    # The audio of frames after the last one written cannot reach the output,
    # so only frames 0 to 4 are scanned (not 4 billion); the child's time-out
    # guards the suite should that ever change.
    out = tmp_path / "five.mp4"
    code = ("import _orvane, sys; _orvane.render_native(sys.argv[1], composition='HelloWorld', "
            "width=64, height=36, duration=2**32 - 1, frame_end=4)")
    env = dict(os.environ, PYTHONPATH=os.path.dirname(_orvane.__file__))
    subprocess.run([sys.executable, "-c", code, str(out)], env=env, check=True,
                   capture_output=True, timeout=60)
    assert out.stat().st_size > 0


def test_ffmpeg_says_why_it_stopped_reading(tmp_path):
    # x264 refuses 65536 columns after the first frame; the frames after the
    # pipe's 1 MiB (16 yuv420p frames of 192 KiB) meet a closed pipe, and the
    # error carries FFmpeg's own last line.
    out = tmp_path / "wide.mp4"
    with pytest.raises(RuntimeError) as info:
        _orvane.render_native(str(out), composition="ComplexGradients", width=65536, height=2,
                              duration=16, hw_accel="none")
    message = str(info.value)
    assert message.startswith("Render failed: Image encode error: FFmpeg pipe write error: ")
    assert "; FFmpeg said: " in message
    assert message.endswith("maybe incorrect parameters such as bit_rate, rate, width or height")
    assert not out.exists()
    assert temporaries(tmp_path) == []


def test_deeply_nested_props_are_refused(tmp_path):
    out = tmp_path / "deep.png"
    _orvane.render_native(str(out), codec="png", props_json="[" * 128 + "]" * 128, **SMALL)
    assert out.exists()
    for deep in ("[" * 129 + "]" * 129, '{"a":' * 300000 + "1" + "}" * 300000):
        with pytest.raises(RuntimeError) as info:
            _orvane.render_native(str(out), codec="png", props_json=deep, **SMALL)
        assert str(info.value).startswith("Render failed: Invalid props JSON in ")
        assert str(info.value).endswith(": arrays and objects nest deeper than 128 levels")


@pytest.mark.parametrize("props,reason", [
    ('{"a": 1e400}', "number overflow parsing '1e400'"),
    (" " * ((64 << 20) - 1) + "1", None),  # at the limit
    (" " * (64 << 20) + "1", "props text is longer than the limit of 67108864 bytes"),
], ids=["overflow", "at the limit", "one byte over"])
def test_props_failures_are_render_failures(tmp_path, props, reason):
    out = tmp_path / "props.png"
    if reason is None:
        _orvane.render_native(str(out), codec="png", props_json=props, **SMALL)
        assert out.exists()
        return
    with pytest.raises(RuntimeError) as info:
        _orvane.render_native(str(out), codec="png", props_json=props, **SMALL)
    assert str(info.value).startswith("Render failed: Invalid props JSON in ")
    assert str(info.value).endswith(": " + reason)


# A 200 MiB props text is refused before it is parsed; the render's own peak
# is measured in a process of its own. The module's copy of the text (written
# to the props file) stays; reading and parsing it added about 1 GiB.
OVERSIZED_PROPS = """
import sys
import _orvane
props = '{"a": "' + "x" * (200 << 20) + '"}'
before = """ + PEAK_KIB + """
try:
    _orvane.render_native(sys.argv[1], composition="HelloWorld", width=64, height=36, duration=3,
                          codec="png", props_json=props)
    print("rendered")
except RuntimeError as error:
    print(error)
print(""" + PEAK_KIB + """ - before)
"""


def test_oversized_props_are_refused_before_parsing(tmp_path):
    env = dict(os.environ, PYTHONPATH=os.path.dirname(_orvane.__file__))
    result = subprocess.run([sys.executable, "-c", OVERSIZED_PROPS, str(tmp_path / "x.png")],
                            env=env, check=True, capture_output=True, text=True, timeout=120)
    message, growth_kib = result.stdout.splitlines()[-2:]
    assert message.startswith("Render failed: Invalid props JSON in ")
    assert message.endswith(": props text is longer than the limit of 67108864 bytes")
    assert int(growth_kib) < 320 * 1024, growth_kib
