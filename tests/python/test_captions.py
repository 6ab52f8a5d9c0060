"""Caption functions from Python: parse_srt, parse_vtt, parse_whisper."""
import pytest

import _orvane

UNRECOGNIZED = ("Whisper parse error: Failed to parse JSON: Unrecognized Whisper JSON schema. "
                "Expected verbose segments or list of word objects.")

SRT = ("1\n00:00:01,000 --> 00:00:03,000\nHello brave new world\n\n"
       "2\n00:00:05,000 --> 00:00:05,002\none two three four five\n")


def spans(tokens):
    return [(t["text"], t["start_ms"], t["end_ms"]) for t in tokens]


def test_token_dicts_have_five_keys_in_order():
    tokens = _orvane.parse_srt(SRT)
    assert type(tokens) is list
    first = tokens[0]
    assert list(first) == ["text", "start_ms", "end_ms", "start", "end"]
    assert first == {"text": "Hello", "start_ms": 1000, "end_ms": 1500, "start": 1.0, "end": 1.5}
    assert [type(first[k]) for k in first] == [str, int, int, float, float]
    assert [t["start"] for t in tokens[:4]] == [1.0, 1.5, 2.0, 2.5]


@pytest.mark.parametrize("text, expected", [
    (SRT, [("Hello", 1000, 1500), ("brave", 1500, 2000), ("new", 2000, 2500), ("world", 2500, 3000),
           ("one", 5000, 5001), ("two", 5001, 5002), ("three", 5002, 5003), ("four", 5003, 5004),
           ("five", 5004, 5002)]),
    (SRT.replace("\n", "\r\n"), None),  # CR LF reads like LF
    ("", []),
    ("1\n00:00:00,000 --> 00:00:01,000\n2024\nsecond line\n", [("second", 0, 500), ("line", 500, 1000)]),
    ("just one line", []),
    ("00:00:02,000 --> 00:00:01,000\na b", [("a", 2000, 2001), ("b", 2001, 1000)]),
])
def test_parse_srt(text, expected):
    if expected is None:
        expected = spans(_orvane.parse_srt(SRT))
    assert spans(_orvane.parse_srt(text)) == expected


@pytest.mark.parametrize("text, message", [
    ("1\n00:00:01,000 --> 00:00:02,000 --> 00:00:03,000\nx",
     "SRT parse error: Invalid timestamp format '00:00:01,000 --> 00:00:02,000 --> 00:00:03,000'"),
    ("1\n00:00:01,000 --> 00:00:02,000 X1:10\nx",
     "SRT parse error: Invalid timestamp format '00:00:02,000 X1:10'"),
    ("1\n00:00:01,000 --> 99999999999999:00:00,000\nx",
     "SRT parse error: Invalid timestamp format '99999999999999:00:00,000'"),
])
def test_parse_srt_errors(text, message):
    with pytest.raises(ValueError) as info:
        _orvane.parse_srt(text)
    assert str(info.value) == message


@pytest.mark.parametrize("text, expected", [
    ("WEBVTT\n\nNOTE hidden\n\n00:01.000 --> 00:02.000 align:start\nHello there\n",
     [("Hello", 1000, 1500), ("there", 1500, 2000)]),
    ("WEBVTT\n00:00.000 --> 00:01.000\nlost with the header", []),
    ("00:00:01.000 --> 00:00:02.000 --> 00:00:03.000\ndropped\n\n01:00.000 --> 01:00.001\nkept",
     [("kept", 60000, 60001)]),
    ("00:02.000 --> 00:01.000\na b", [("a", 2000, 2001), ("b", 2001, 2000)]),
    ("", []),
])
def test_parse_vtt(text, expected):
    assert spans(_orvane.parse_vtt(text)) == expected


def test_parse_vtt_error():
    with pytest.raises(ValueError) as info:
        _orvane.parse_vtt("00:01.000 --> 00:02,000\nx")
    assert str(info.value) == "VTT parse error: Invalid timestamp: 00:02,000"


@pytest.mark.parametrize("text, expected", [
    # a list of words
    ('[{"word": " Hello", "start": 0.0, "end": 0.42}, {"text": "x", "start": -1},'
     ' {"word": "  ", "start": 1, "end": 2}]', [("Hello", 0, 420), ("x", 0, 300)]),
    # a verbose response, with and without word timings
    ('{"language": "en", "segments": [{"text": "ignored", "start": 0, "end": 9,'
     ' "words": [{"word": "a", "start": 0.5, "end": 0.25}]},'
     ' {"text": "Hi there", "start": 1.0, "end": 2.0}]}',
     [("a", 500, 500), ("Hi", 1000, 1500), ("there", 1500, 2000)]),
    # a bare list of segments
    ('[{"words": [{"word": "w", "start": 3, "end": 4}]}]', [("w", 3000, 4000)]),
])
def test_parse_whisper(text, expected):
    assert spans(_orvane.parse_whisper(text)) == expected


@pytest.mark.parametrize("text, message", [
    ("", "Whisper parse error: Empty transcription data"),
    ("  \n ", "Whisper parse error: Empty transcription data"),
    ("[]", UNRECOGNIZED),
    ('{"segments": []}', UNRECOGNIZED),
    ('{"segments": [{"words": [], "text": "not used", "start": 0, "end": 1}]}', UNRECOGNIZED),
    ("3.5", UNRECOGNIZED),
    ('{"text": "no segments"}', UNRECOGNIZED),
    ("not json", UNRECOGNIZED),
    ('[{"word": "a", "start": 0, "start": 1}]', UNRECOGNIZED),  # a key given twice
    ('[{"word": "a", "start": "0"}]', UNRECOGNIZED),            # a number as a string
])
def test_parse_whisper_errors(text, message):
    with pytest.raises(ValueError) as info:
        _orvane.parse_whisper(text)
    assert str(info.value) == message


@pytest.mark.parametrize("function, param, text", [
    (_orvane.parse_srt, "srt_str", "00:00:00,000 --> 00:00:01,000\nok"),
    (_orvane.parse_vtt, "vtt_str", "00:00.000 --> 00:01.000\nok"),
    (_orvane.parse_whisper, "json_str", '[["ok", null, 0, 1]]'),
])
def test_arguments(function, param, text):
    assert spans(function(**{param: text})) == [("ok", 0, 1000)]
    with pytest.raises(TypeError) as info:
        function(b"1")
    assert str(info.value) == f"{function.__name__}() argument '{param}' must be a str"
    with pytest.raises(TypeError):
        function()
    with pytest.raises(TypeError):
        function(text, text)
