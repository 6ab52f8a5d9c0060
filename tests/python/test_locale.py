"""Numbers and letter case do not follow the process locale: after Python's
locale.setlocale() picks a locale whose decimal separator is a comma, scripts,
their props, path data, SVG markup and chart code read and write numbers as
under "C", and to_upper maps letters the same way.

The comma locale is an installed one, else de_DE compiled by localedef into a
temporary directory named by LOCPATH (Debian's locales package holds its
source); without either the tests are skipped and say so.
"""
import contextlib
import locale
import os
import shutil
import subprocess

import pytest

from test_script import render_png, rgba_pixels, thrown

INSTALLED = ("de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "es_ES.UTF-8", "it_IT.UTF-8")


@contextlib.contextmanager
def process_locale(name):
    saved = locale.setlocale(locale.LC_ALL)
    locale.setlocale(locale.LC_ALL, name)
    try:
        yield
    finally:
        locale.setlocale(locale.LC_ALL, saved)


def has_comma_decimal(name):
    try:
        with process_locale(name):
            return locale.localeconv()["decimal_point"] == ","
    except locale.Error:
        return False


@pytest.fixture(scope="module")
def comma_locale(tmp_path_factory):
    for name in INSTALLED:
        if has_comma_decimal(name):
            yield name
            return
    name = "de_DE.UTF-8"
    if not shutil.which("localedef") or not os.path.exists("/usr/share/i18n/locales/de_DE"):
        pytest.skip("no comma-decimal locale installed and none can be compiled: "
                    "needs Debian's locales package (or de_DE.UTF-8 generated)")
    directory = tmp_path_factory.mktemp("locales")
    # The C library remembers a locale it failed to find under LOCPATH, so the
    # files are written before the first look.
    subprocess.run(["localedef", "-i", "de_DE", "-f", "UTF-8", str(directory / name)], capture_output=True)
    saved = os.environ.get("LOCPATH")
    os.environ["LOCPATH"] = str(directory)
    try:
        if not has_comma_decimal(name):
            pytest.skip("localedef did not produce a usable de_DE.UTF-8")
        yield name
    finally:
        if saved is None:
            del os.environ["LOCPATH"]
        else:
            os.environ["LOCPATH"] = saved


def test_script_values_under_a_decimal_comma(tmp_path, comma_locale):
    with process_locale(comma_locale):
        assert locale.localeconv()["decimal_point"] == ","
        assert thrown(tmp_path, "1.5 + 0.25") == "1.75"
        assert thrown(tmp_path, "`${0.5} ${2.5e-3} ${parse_float(\"1.25\")}`") == '"0.5 0.0025 1.25"'
        assert thrown(tmp_path, "props.scale * 2.0", props_json='{"scale": 0.75, "n": [1.5e2]}') == "1.5"
        assert thrown(tmp_path, "props.n", props_json='{"scale": 0.75, "n": [1.5e2]}') == "[150.0]"
        assert thrown(tmp_path, '["straße à".to_upper(), "ΟΔΟΣ".to_lower(), \'é\'.to_upper()]') == (
            '["STRASSE À", "οδος", \'É\']')


# Decimals in every reader a frame passes through: script literals, props,
# colour text, path data, SVG markup, and chart code whose data, markup and
# locale formatting carry fractions.
DRAWING = """
fn render(ctx, props) {
    let s = scene();
    s.rect(0.0, 0.0, 64.0, 48.0, "#101010");
    s.rect(2.5, 2.5, props.w, 10.25, "rgba(255, 128, 0, 0.5)");
    s.path("M 1.5 20.5 L 30.25 20.5 L 30.25 40.75 Z", "#00ff00", "", 0.0, 1.0);
    s.svg(`<svg width="64" height="48"><circle cx="40.5" cy="12.5" r="7.25" fill="#0000ff" opacity="0.75"/></svg>`);
    s.d3_eval(`const y = (1234.5).toLocaleString() === '1,234.5' ? 30.5 : 0;
               return '<svg width="64" height="48"><rect x="' + (data.x * 2) + '" y="' + y + '" width="12.5" height="9.75" fill="#ffffff"/></svg>';`,
              #{ x: 20.25 });
    s
}
"""


def test_drawing_under_a_decimal_comma_matches_the_c_locale(tmp_path, comma_locale):
    (tmp_path / "c").mkdir()
    (tmp_path / "comma").mkdir()
    # The comma locale first: the chart engine's default locale would be fixed
    # by whichever locale is current at its first use.
    with process_locale(comma_locale):
        actual = rgba_pixels(render_png(tmp_path / "comma", DRAWING, props_json='{"w": 20.5}'))
    with process_locale("C"):
        expected = rgba_pixels(render_png(tmp_path / "c", DRAWING, props_json='{"w": 20.5}'))
    assert actual == expected
    # Each part drew: the chart's white rectangle at x 40.5..53, the path's green.
    i = (35 * 64 + 45) * 4
    assert tuple(expected[i:i + 4]) == (255, 255, 255, 255)
    i = (24 * 64 + 25) * 4
    assert tuple(expected[i:i + 3]) == (0, 255, 0)
