"""Every example runs as its header says, from the repository root and from a
copy of examples/ elsewhere.

The header convention (see examples/): near the top of each example a comment
line starting with "Run:" ("// Run:" in a scene script, "# Run:" in Python),
then the shell command, each of its lines a comment line indented by at least
two spaces after the comment marker; the first line that is not ends it. The
command is run as written from the folder that holds examples/, with the
freshly built module on the Python path and `python3` naming this interpreter.

Only the first frame of each render is drawn: a sitecustomize module put on
the Python path wraps _orvane.render_native so that frame_end is frame_start,
and writes each output path to the file named by EXAMPLE_RENDER_LOG. The
command itself is not changed.
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import textwrap

import pytest

from conftest import MODULE_DIR, ROOT

EXAMPLES_DIR = os.path.join(ROOT, "examples")
EXAMPLE_FILES = sorted(
    path for path in glob.glob(os.path.join(EXAMPLES_DIR, "*"))
    if path.endswith((".rhai", ".py")))

HEADER_SCAN_LINES = 40

FIRST_FRAME_ONLY = textwrap.dedent('''
    import inspect
    import os

    try:
        import _orvane
    except ImportError:
        _orvane = None

    if _orvane is not None and not hasattr(_orvane, "_first_frame_only"):
        _render = _orvane.render_native
        _signature = inspect.signature(_render)

        def render_native(*args, **kwargs):
            bound = _signature.bind(*args, **kwargs)
            bound.apply_defaults()
            bound.arguments["frame_end"] = bound.arguments["frame_start"]
            with open(os.environ["EXAMPLE_RENDER_LOG"], "a") as log:
                log.write(os.path.abspath(bound.arguments["output"]) + "\\n")
            return _render(**bound.arguments)

        _orvane.render_native = render_native
        _orvane._first_frame_only = True
''')


def header_command(path):
    """The command of the example's "Run:" header, or None when it has none."""
    marker = "//" if path.endswith(".rhai") else "#"
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()[:HEADER_SCAN_LINES]
    run = re.compile(re.escape(marker) + r" Run:")
    command_line = re.compile(re.escape(marker) + r"  +(\S.*)$")
    for i, line in enumerate(lines):
        if not run.match(line):
            continue
        command = []
        for following in lines[i + 1:]:
            match = command_line.match(following)
            if not match:
                break
            command.append(match.group(1))
        return "\n".join(command) or None
    return None


def needs(command):
    """Why the command cannot run on this machine, or None."""
    if "browser_worker_cairo.py" in command:
        probe = subprocess.run([sys.executable, "-c", "import cairo"], capture_output=True)
        if probe.returncode != 0:
            return "pycairo (Debian: python3-cairo) is not installed"
    return None


@pytest.fixture(scope="module")
def harness(tmp_path_factory):
    """A sitecustomize that renders first frames only, and a `python3` that is
    this interpreter."""
    folder = tmp_path_factory.mktemp("harness")
    (folder / "sitecustomize.py").write_text(FIRST_FRAME_ONLY)
    bin_dir = folder / "bin"
    bin_dir.mkdir()
    (bin_dir / "python3").symlink_to(sys.executable)
    return folder


def run_header(command, cwd, harness, log):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([str(harness), MODULE_DIR])
    env["PATH"] = os.pathsep.join([str(harness / "bin"), env.get("PATH", "")])
    env["EXAMPLE_RENDER_LOG"] = str(log)
    # Generous: one frame takes seconds; this only catches a hang.
    return subprocess.run(["bash", "-c", command], cwd=cwd, env=env, capture_output=True,
                          text=True, timeout=300)


def test_every_example_has_a_header():
    assert EXAMPLE_FILES, "no examples found"
    missing = [os.path.basename(p) for p in EXAMPLE_FILES if header_command(p) is None]
    assert missing == []


@pytest.mark.parametrize("place", ["repository root", "copy elsewhere"])
@pytest.mark.parametrize("example", EXAMPLE_FILES, ids=os.path.basename)
def test_header_command_renders_first_frame(example, place, harness, tmp_path):
    command = header_command(example)
    assert command is not None, "no Run: header"
    reason = needs(command)
    if reason:
        pytest.skip(reason)
    if place == "repository root":
        # The repository's own examples/, through a link, so that the outputs
        # (named relative to the working folder) do not land in the repository.
        cwd = tmp_path / "root"
        cwd.mkdir()
        os.symlink(EXAMPLES_DIR, cwd / "examples")
    else:
        cwd = tmp_path / "project"
        shutil.copytree(EXAMPLES_DIR, cwd / "examples")
    log = tmp_path / "renders.log"
    result = run_header(command, cwd, harness, log)
    assert result.returncode == 0, f"{command}\n{result.stdout}\n{result.stderr}"
    outputs = log.read_text().split() if log.exists() else []
    assert outputs, "the command rendered nothing"
    for output in outputs:
        assert os.path.getsize(output) > 0, output
