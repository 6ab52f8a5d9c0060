"""render_native where a user can lose work: paths the system would cut short,
long renders stopped with Ctrl-C, audio scans that must not outlast the frames
rendered, and FFmpeg failures that must say why.

Sizes and frame counts are small so the suite stays quick on two cores.
"""
import os
import subprocess
import sys

import pytest

import _orvane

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

