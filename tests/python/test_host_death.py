"""What a render's host leaves when it is killed outright: every program the
render started ends with it, and what it left on disk (the temporary output,
the folder of links to the inputs, the props file) is swept by the next render
that meets it, while the files of a live render stay.

The bounds below are generous liveness bounds, not measures of speed: a
program of a dead host is killed as the host dies.
"""
import json
import os
import re
import signal
import subprocess
import sys
import time

import pytest

import _orvane

# Sound, a video and an SVG image: an FFmpeg encoder that pads the sound to
# the whole declared length, FFmpeg decoders, ffprobe and the SVG helper.
SCRIPT = r"""
fn render(ctx, props) {
    let s = scene();
    s.rect(0.0, 0.0, 64.0, 64.0, "#000000");
    s.video(0.0, 0.0, 32.0, 32.0, props.video, ctx.time, "fill", 1.0, true);
    s.image(32.0, 0.0, 32.0, 32.0, props.svg, "fill", 1.0);
    s.audio(props.audio, 1.0);
    s
}
"""

HOST = r"""
import sys, _orvane
target, script, props = sys.argv[1:4]
# Hours of frames: the render is under way when the host is killed.
_orvane.render_native(target, script=script, props_json=props, width=64, height=64,
                      duration=1000000, preset="ultrafast")
"""

SVG = '<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32"><circle cx="16" cy="16" r="12" fill="red"/></svg>'


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", *args], check=True)


def stat_fields(pid):
    """The fields of /proc/{pid}/stat after the command name, or None."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            text = f.read()
    except OSError:
        return None
    return text[text.rindex(")") + 2:].split()


def children_of(pid):
    """{child pid: (start time, command)} of the running children of `pid`."""
    found = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        fields = stat_fields(int(name))
        if fields is None or int(fields[1]) != pid:
            continue
        try:
            with open("/proc/%s/comm" % name) as f:
                command = f.read().strip()
        except OSError:
            continue
        found[int(name)] = (fields[19], command)
    return found


def running(pid, start):
    fields = stat_fields(pid)
    return fields is not None and fields[19] == start and fields[0] not in ("Z", "X")


def owner_tag():
    """This process's owner tag, as the engine writes it into its names."""
    start = stat_fields(os.getpid())[19]
    namespace = os.readlink("/proc/self/ns/pid")[len("pid:["):-1]
    return "%d_%s_%s_" % (os.getpid(), start, namespace)


@pytest.fixture
def media(tmp_path):
    video = str(tmp_path / "green.mp4")
    ffmpeg("-f", "lavfi", "-i", "color=c=green:s=32x32:r=30:d=1", "-pix_fmt", "yuv420p", video)
    audio = str(tmp_path / "tone.wav")
    ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:duration=1", audio)
    svg = tmp_path / "dot.svg"
    svg.write_text(SVG)
    script = tmp_path / "scene.rhai"
    script.write_text(SCRIPT)
    return {"script": str(script), "props": {"video": video, "audio": audio, "svg": str(svg)}}


@pytest.mark.parametrize("how", [signal.SIGKILL, signal.SIGTERM])
def test_a_killed_host_takes_its_programs_along_and_the_next_render_sweeps_its_files(
        tmp_path, monkeypatch, media, how):
    out = tmp_path / "out"
    out.mkdir()
    temp = tmp_path / "tmp"  # the hosts' temporary folder: link folders and props files
    temp.mkdir()
    env = dict(os.environ, PYTHONPATH=os.path.dirname(_orvane.__file__), TMPDIR=str(temp))
    host = subprocess.Popen([sys.executable, "-c", HOST, str(out / "killed.mp4"), media["script"],
                             json.dumps(media["props"])], env=env, stderr=subprocess.PIPE)
    try:
        # Under way: the encoder and the SVG helper run, the temporary output exists.
        deadline = time.monotonic() + 60
        while True:
            assert host.poll() is None, host.stderr.read().decode()[-2000:]
            children = children_of(host.pid)
            commands = {command for _, command in children.values()}
            if ("ffmpeg" in commands and "orvane-svg-rend" in commands
                    and any(n.startswith(".orvane-render-") for n in os.listdir(out))):
                break
            assert time.monotonic() < deadline, "the render never got under way: %s" % commands
            time.sleep(0.02)
        host.send_signal(how)
        assert host.wait(timeout=30) == -how
    finally:
        host.kill()
        host.wait()

    # Every program it started ends with it.
    deadline = time.monotonic() + 3
    while any(running(pid, start) for pid, (start, _) in children.items()) and time.monotonic() < deadline:
        time.sleep(0.02)
    alive = [command for pid, (start, command) in children.items() if running(pid, start)]
    for pid, (start, _) in children.items():
        if running(pid, start):
            os.kill(pid, signal.SIGKILL)
    assert alive == [], "still running after the host died"

    # It removed nothing itself.
    left_outputs = [n for n in os.listdir(out) if n.startswith(".orvane-render-")]
    left_temp = sorted(n for n in os.listdir(temp) if n.startswith(("orvane-inputs-", "orvane_props_")))
    assert len(left_outputs) == 1
    assert {n.split("-")[1] if n.startswith("orvane-") else "props" for n in left_temp} == {"inputs", "props"}

    # A live render's names: this process's own, which the sweep must leave.
    tag = owner_tag()
    live = [out / (".orvane-render-" + tag + "Live01.mp4"), temp / ("orvane_props_" + tag + "Live01.json")]
    for path in live:
        path.write_bytes(b"live")
    live_folder = temp / ("orvane-inputs-" + tag + "Live01")
    live_folder.mkdir()
    os.symlink("/dev/fd/3", live_folder / "0.wav")

    # The next render that meets them sweeps the dead host's, and only those.
    monkeypatch.setenv("TMPDIR", str(temp))
    _orvane.render_native(str(out / "next.mp4"), composition="HelloWorld", width=64, height=36,
                          duration=2, preset="ultrafast")
    assert sorted(os.listdir(out)) == sorted([".orvane-render-" + tag + "Live01.mp4", "next.mp4"])
    assert sorted(os.listdir(temp)) == sorted(["orvane-inputs-" + tag + "Live01",
                                               "orvane_props_" + tag + "Live01.json"])
    assert os.listdir(live_folder) == ["0.wav"]


def test_a_temporary_folder_that_does_not_exist_falls_back_to_the_system_one(tmp_path, monkeypatch):
    # FFmpeg knows a headerless mu-law track only by its extension, which it
    # sees through a link in the temporary folder.
    monkeypatch.setenv("TMPDIR", str(tmp_path / "missing"))
    audio = str(tmp_path / "tone.ul")
    ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-f", "mulaw", audio)
    script = tmp_path / "sound.rhai"
    script.write_text('fn render(ctx, props) { let s = scene(); s.audio(props.audio, 1.0); s }')
    out = str(tmp_path / "sound.mp4")
    _orvane.render_native(out, script=str(script), props_json=json.dumps({"audio": audio}), width=64,
                          height=64, duration=30, preset="ultrafast")
    err = subprocess.run(["ffmpeg", "-hide_banner", "-nostats", "-i", out, "-map", "0:a", "-af", "volumedetect",
                          "-f", "null", "-"], check=True, capture_output=True, text=True).stderr
    # The sine is at 1/8 of full scale (about -21 dB); what FFmpeg reads
    # without the extension is noise or nothing.
    assert float(re.search(r"mean_volume: (-?[0-9.]+) dB", err).group(1)) == pytest.approx(-21, abs=3)
    assert not os.path.exists(tmp_path / "missing")


NAMESPACED = r"""
import json, sys, _orvane
script, out = sys.argv[1:3]
_orvane.render_native(out, script=script, props_json=json.dumps({"colour": "#ff0000"}), width=32, height=32,
                      duration=3, preset="ultrafast")
"""


def test_a_render_in_a_child_pid_namespace_that_sees_its_parents_proc_keeps_its_props_file(tmp_path):
    # `unshare -r -p -f` without --mount-proc, as some sandboxes start programs:
    # the render is process 1 of its namespace, and /proc/1 is another process.
    probe = subprocess.run(["unshare", "-r", "-p", "-f", "true"], capture_output=True, text=True)
    if probe.returncode != 0:
        pytest.skip("user and PID namespaces cannot be made here: " + probe.stderr.strip())
    script = tmp_path / "props.rhai"
    script.write_text('fn render(ctx, props) { let s = scene(); s.rect(0.0, 0.0, 32.0, 32.0, props.colour); s }')
    temp = tmp_path / "tmp"
    temp.mkdir()
    out = tmp_path / "out.mp4"
    env = dict(os.environ, PYTHONPATH=os.path.dirname(_orvane.__file__), TMPDIR=str(temp))
    run = subprocess.run(["unshare", "-r", "-p", "-f", sys.executable, "-c", NAMESPACED, str(script), str(out)],
                         env=env, capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr[-2000:]
    assert out.stat().st_size > 0
    assert os.listdir(temp) == []


def test_the_module_binds_its_library_functions_when_it_loads():
    # A child between clone and exec runs on the module's memory and must not
    # go through the dynamic linker's lazy binder: DT_FLAGS holds BIND_NOW.
    import struct
    with open(_orvane.__file__, "rb") as f:
        elf = f.read()
    assert elf[:5] == b"\x7fELF\x02"  # 64-bit
    phoff, = struct.unpack_from("<Q", elf, 0x20)
    phentsize, phnum = struct.unpack_from("<HH", elf, 0x36)
    flags = {}
    for i in range(phnum):
        p_type, _, p_offset, _, _, p_filesz = struct.unpack_from("<IIQQQQ", elf, phoff + i * phentsize)
        if p_type != 2:  # PT_DYNAMIC
            continue
        for at in range(p_offset, p_offset + p_filesz, 16):
            tag, value = struct.unpack_from("<qQ", elf, at)
            flags[tag] = value
    DT_FLAGS, DF_BIND_NOW, DT_FLAGS_1, DF_1_NOW = 30, 0x8, 0x6ffffffb, 0x1
    assert flags.get(DT_FLAGS, 0) & DF_BIND_NOW or flags.get(DT_FLAGS_1, 0) & DF_1_NOW
