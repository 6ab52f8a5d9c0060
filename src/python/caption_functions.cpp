// The module's caption readers: parse_srt, parse_vtt and parse_whisper turn a
// caption file's text into a list of word dicts. The parsing is the animation
// library's; this file converts arguments, tokens and errors.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "animation/caption.h"
#include "animation/whisper.h"
#include "python/binding.h"
#include "python/functions.h"

namespace orvane::python {
namespace {

// One dict per token: "text", "start_ms", "end_ms", "start" and "end" (seconds),
// inserted in this order.
PyRef word_tokens_to_py(std::span<const animation::WordToken> tokens) {
  return new_list(tokens, [](const animation::WordToken& token) {
    PyRef dict = PyRef::steal(PyDict_New());
    if (!dict) return dict;
    const std::pair<const char*, PyRef> entries[] = {
        {"text", new_str(token.text)},
        {"start_ms", PyRef::steal(PyLong_FromUnsignedLongLong(token.start_ms))},
        {"end_ms", PyRef::steal(PyLong_FromUnsignedLongLong(token.end_ms))},
        {"start", new_float(static_cast<double>(token.start_ms) / 1000.0)},
        {"end", new_float(static_cast<double>(token.end_ms) / 1000.0)},
    };
    for (const auto& [key, value] : entries) {
      if (!set_item(dict.get(), key, value)) return PyRef();
    }
    return dict;
  });
}

// Binds the one text parameter, runs `parse` on it and converts the outcome;
// a reader's error becomes ValueError "{prefix}: {message}".
template <typename Parse>
PyObject* parse_captions(const char* function, const char* param, const char* prefix,
                         PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, Parse parse) {
  PyObject* slots[1];
  if (!bind_arguments(function, {param}, 1, args, nargs, kwnames, slots)) return nullptr;
  const auto text = str_argument(function, param, slots[0]);
  if (!text) return nullptr;
  const auto tokens = parse(*text);
  if (!tokens) return raise(PyExc_ValueError, std::string(prefix) + ": " + message(tokens.error()));
  return word_tokens_to_py(*tokens).release();
}

}  // namespace

PyObject* parse_srt_body(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return parse_captions("parse_srt", "srt_str", "SRT parse error", args, nargs, kwnames,
                        animation::parse_srt_words);
}

PyObject* parse_vtt_body(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return parse_captions("parse_vtt", "vtt_str", "VTT parse error", args, nargs, kwnames,
                        animation::parse_vtt_words);
}

PyObject* parse_whisper_body(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return parse_captions("parse_whisper", "json_str", "Whisper parse error", args, nargs, kwnames,
                        animation::parse_whisper_words);
}

}  // namespace orvane::python
