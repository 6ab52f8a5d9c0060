"""Information functions: get_version, list_compositions, get_safe_area_insets."""
import pytest

import _orvane

KEYS = ["top", "bottom", "left", "right", "safe_x", "safe_y", "safe_width", "safe_height"]


def test_get_version():
    assert _orvane.get_version() == "1.0.0"
    with pytest.raises(TypeError):
        _orvane.get_version(1)


def test_list_compositions_is_a_fresh_sorted_list_of_str():
    first = _orvane.list_compositions()
    assert type(first) is list
    assert all(type(name) is str for name in first)
    assert first == ["BarChartRace", "CodeTerminal", "ComplexGradients", "CyberpunkGrid",
                     "HelloWorld", "KaraokeCaptions", "NamedTimeEventsDemo", "PodcastWaveform",
                     "ShapesAndFilters", "SpringRects"]
    first.append("Mine")
    assert "Mine" not in _orvane.list_compositions()


@pytest.mark.parametrize("args, expected", [
    (("tiktok",), [120, 340, 40, 120, 40, 120, 920, 1460]),
    (("TikTok", 1080.0, 1920.0), [120, 340, 40, 120, 40, 120, 920, 1460]),
    (("Instagram",), [140, 360, 40, 120, 40, 140, 920, 1420]),
    (("reels",), [140, 360, 40, 120, 40, 140, 920, 1420]),
    (("YouTube",), [120, 380, 40, 140, 40, 120, 900, 1420]),
    (("action",), [96, 96, 54, 54, 54, 96, 972, 1728]),
    (("title",), [192, 192, 108, 108, 108, 192, 864, 1536]),
    (("shorts", 720, 1280), [80.0, 253.33334350585938, 26.666667938232422, 93.33333587646484,
                             26.666667938232422, 80.0, 600.0, 946.6666259765625]),
    (("tiktok", 1920, 1080), [67.5, 191.25, 71.11111450195312, 213.3333282470703,
                              71.11111450195312, 67.5, 1635.5555419921875, 821.25]),
    (("instagram reels",), [120, 340, 40, 120, 40, 120, 920, 1460]),
    (("youtube_shorts",), [120, 340, 40, 120, 40, 120, 920, 1460]),
    ((" tiktok",), [120, 340, 40, 120, 40, 120, 920, 1460]),
    (("",), [120, 340, 40, 120, 40, 120, 920, 1460]),
    (("tiktok", -1080, -1920), [0, 0, 0, 0, 0, 0, 0, 0]),
    (("title", 100, -50), [0, 0, 10, 10, 10, 0, 80, 0]),
])
def test_safe_area_insets(args, expected):
    insets = _orvane.get_safe_area_insets(*args)
    assert list(insets) == KEYS
    assert all(type(v) is float for v in insets.values())
    assert list(insets.values()) == expected


def test_safe_area_insets_by_keyword():
    assert _orvane.get_safe_area_insets(platform="title", height=2000, width=1000)["top"] == 200.0


@pytest.mark.parametrize("kwargs, message", [
    ({"platform": 1}, "argument 'platform' must be a str"),
    ({"platform": "\ud800"}, "argument 'platform' must be a str without lone surrogates"),
    ({"platform": "tiktok", "width": "wide"}, "argument 'width' must be a float"),
    ({"platform": "tiktok", "height": None}, "argument 'height' must be a float"),
])
def test_safe_area_insets_type_errors_name_the_parameter(kwargs, message):
    with pytest.raises(TypeError) as info:
        _orvane.get_safe_area_insets(**kwargs)
    assert str(info.value) == "get_safe_area_insets() " + message
