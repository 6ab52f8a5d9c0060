// The bridge from a render's progress events to a Python callable: each event
// becomes a dict {"completed_frames", "total_frames", "frame"} passed to the
// callable on the reporting thread, with the interpreter lock taken for the
// call. When the callable raises, the first exception's text is kept in the
// call's ProgressErrorSlot and the render's cancel flag is set, so the render
// stops and render_native reports the callback's failure.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "render/render_options.h"

namespace orvane::python {

struct ProgressErrorSlot {
  std::mutex mutex;
  std::optional<std::string> text;  // set once, by the first failing call
};

// An on_progress observer that first calls `inner` (the progress banner), then
// the callable. Holds a strong reference to `callable` (taken here, with the
// interpreter lock held) and releases it with the lock taken again.
render::ProgressObserver make_progress_bridge(PyObject* callable,
                                              std::shared_ptr<ProgressErrorSlot> slot,
                                              std::shared_ptr<std::atomic<bool>> cancel,
                                              std::shared_ptr<const render::ProgressObserver> inner);

}  // namespace orvane::python
