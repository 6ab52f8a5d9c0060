"""Script frames that try to hold gigabytes: each one fails with the limit's
message while its process stays small.

Each render runs in a child process of its own, which reports its peak
resident size: the figure asserted is the child's, not this process's.
"""
import os
import subprocess
import sys

import pytest

import _orvane

from conftest import PEAK_KIB

CHILD = r"""
import sys, _orvane
try:
    _orvane.render_native(sys.argv[1], script=sys.argv[2], codec="png", width=8, height=8, duration=1)
    print("rendered")
except RuntimeError as error:
    print(error)
print(""" + PEAK_KIB + r""")
"""


def render_in_child(tmp_path, script):
    """The render's outcome (its error text, or "rendered") and the child's peak
    resident size in MiB."""
    path = tmp_path / "bomb.rhai"
    path.write_text(script)
    env = dict(os.environ, PYTHONPATH=os.path.dirname(_orvane.__file__))
    result = subprocess.run([sys.executable, "-c", CHILD, str(tmp_path / "bomb.png"), str(path)],
                            env=env, capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr[-2000:]
    outcome, peak_kib = result.stdout.strip().splitlines()[-2:]
    return outcome, int(peak_kib) // 1024


# The module and a failed frame of an 8x8 render stay far below this; the
# bombs below held 1 to 4 GiB before the limits counted what they stored.
PEAK_MIB = 256


def string_bomb(setup, store):
    """4000 distinct strings of 1 MiB, each stored by `store` (which sees it as
    `u` and the round as `i`): 4 GiB if nothing counted them."""
    return ("fn render(c, p) {\n"
            "  let t = \"\"; t.pad(1048575, \"a\");\n"
            "  %s\n"
            "  for i in 0..4000 { let u = t + i %% 10; %s }\n"
            "  scene()\n"
            "}\n" % (setup, store))


# A limit error ends the whole run: it carries no position out of `render`.
STRING_LIMIT = "Render failed: Failed to render frame 0: Rhai error: Length of string too large"

# (what stores the strings, its setup, its statement)
STORES = [
    ("push", "let b = [];", "b.push(u);"),
    ("append operator", "let b = [];", "b += [u];"),
    ("append", "let b = [];", "b.append([u]);"),
    ("insert", "let b = [];", "b.insert(0, u);"),
    ("pad", "let b = [];", "b.pad(b.len() + 1, u);"),
    ("element assignment", "let b = []; b.pad(4000, 0);", "b[i] = u;"),
    ("map entry assignment", "let m = #{};", "m[`k${i}`] = u;"),
    ("push through a property", "let m = #{b: []};", "m.b.push(u);"),
    ("property assignment in an element", "let b = []; b.pad(4000, #{});", "b[i].s = u;"),
    ("curried into a function pointer", "let b = [];", "b.push(Fn(\"f\").curry(u));"),
    ("map key", "let m = #{}; let k = t.sub_string(0, 1048570);", "m[k + i] = i;"),
]


@pytest.mark.parametrize("name,setup,store", STORES, ids=[s[0] for s in STORES])
def test_nested_strings_are_counted_however_they_are_stored(tmp_path, name, setup, store):
    outcome, peak = render_in_child(tmp_path, string_bomb(setup, store))
    assert outcome == STRING_LIMIT
    assert peak < PEAK_MIB, (name, peak)


def test_nested_maps_count_all_their_entries(tmp_path):
    # 600 maps of two keys are 1200 entries: the 513th map passes 1024.
    script = ("fn render(c, p) {\n"
              "  let b = []; for i in 0..600 { b.push(#{x: i, y: i}); }\n"
              "  scene()\n"
              "}\n")
    outcome, _ = render_in_child(tmp_path, script)
    assert outcome == ("Render failed: Failed to render frame 0: Rhai error: "
                       "Size of object map too large")


NODE_LIMIT = ("Render failed: Failed to render frame 0: Rhai error: Runtime error: scene node limit "
              "exceeded: one frame may build at most 1000000 nodes (line 5, position %d)")


@pytest.mark.parametrize("kind,make,leaf,position", [
    ("layout", "s.flex_row(#{})", "rect(1.0, 1.0, \"red\")", 35),
    ("scene", "scene()", "rect(0.0, 0.0, 1.0, 1.0, \"red\")", 35),
])
def test_copies_of_scenes_and_layouts_count_towards_the_node_budget(tmp_path, kind, make, leaf, position):
    # A value of 10,000 leaves copied 4096 times (each copy changed, so that it
    # is a copy of its own): 40 million leaves, 2.8 GiB in 1000 layout copies
    # before copies were charged.
    script = ("fn render(c, p) {\n"
              "  let s = scene(); let l = %s;\n"
              "  for i in 0..10000 { l.%s; }\n"
              "  let b = [];\n"
              "  for i in 0..4096 { let c = l; c.%s; b.push(c); }\n"
              "  s\n"
              "}\n" % (make, leaf, leaf))
    outcome, peak = render_in_child(tmp_path, script)
    assert outcome == NODE_LIMIT % position
    # One frame's budget of nodes, held as layout leaves, and no more.
    assert peak < 768, (kind, peak)
