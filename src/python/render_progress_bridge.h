// The bridge from a render's progress events to Python. At each event it takes
// the interpreter lock on the reporting thread (the thread that called
// render_native) and first runs the handlers of signals that arrived meanwhile,
// so Ctrl-C stops a long render: an exception a handler raises
// (KeyboardInterrupt) is kept in the call's ProgressErrorSlot and the render's
// cancel flag is set. Then, when a callable was given, the event becomes a dict
// {"completed_frames", "total_frames", "frame"} passed to it. When the callable
// raises, the first exception's text is kept in the slot and the cancel flag
// is set, so the render stops and render_native reports the callback's
// failure; a KeyboardInterrupt raised inside the callable is kept whole, like
// one raised by a handler.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "python/binding.h"
#include "render/render_options.h"

namespace orvane::python {

// An exception taken out of the interpreter, to be raised again later. Its
// references are released with the interpreter lock held (the owner of the
// slot, render_native, holds it when the slot goes away).
struct PendingException {
  PyRef type;
  PyRef value;
  PyRef traceback;
};

struct ProgressErrorSlot {
  std::mutex mutex;
  std::optional<std::string> text;  // set once, by the first failing call
  // Set once, by the first signal handler or callable that raised
  // KeyboardInterrupt (or whatever a signal handler raised): render_native
  // raises it as it is, before anything else.
  std::optional<PendingException> interrupt;
};

// An on_progress observer that first calls `inner` (the progress banner), then
// runs pending signal handlers, then calls the callable when one is given
// (`callable` may be null). Holds a strong reference to `callable` (taken
// here, with the interpreter lock held) and releases it with the lock taken
// again.
render::ProgressObserver make_progress_bridge(PyObject* callable,
                                              std::shared_ptr<ProgressErrorSlot> slot,
                                              std::shared_ptr<std::atomic<bool>> cancel,
                                              std::shared_ptr<const render::ProgressObserver> inner);

}  // namespace orvane::python
