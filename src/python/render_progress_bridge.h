// How render_native runs a render: on a thread of its own, while the calling
// thread (the one that called render_native) serves Python for it.
//
// Python runs signal handlers only on the main thread and only while that
// thread runs Python code, so a render that ran on the calling thread would
// see Ctrl-C only when it next called into Python, after a frame was written.
// Instead the calling thread releases the interpreter lock and waits; every
// kSignalPollInterval, and whenever the render reports progress, it takes the
// lock back and first runs the handlers of signals that arrived meanwhile. An
// exception a handler raises (KeyboardInterrupt) is kept in the call's
// ProgressErrorSlot and the render's cancel flag is set; render_native raises
// it as it is once the render has ended. Then, at a progress event and when a
// callable was given, the event becomes a dict {"completed_frames",
// "total_frames", "frame"} passed to it. When the callable raises, the first
// exception's text is kept in the slot and the cancel flag is set, so the
// render stops and render_native reports the callback's failure; an
// exception that is not an Exception (KeyboardInterrupt, SystemExit,
// GeneratorExit) raised inside the callable is kept whole, like one raised by
// a handler.
//
// Threads: the render thread never touches Python. It hands each progress
// event to the calling thread and waits until the callable has run, so the
// callable runs on the thread that called render_native, one event at a time
// and in frame order, and the render's lines around it (progress line, then
// the callable, then the encoding line) keep their order.
//
// fork(): a child made by fork() has only the thread that forked, and none of
// the render's descriptors (base/fork_closed_fds.h). When that thread was
// this call's, inside the callable or a signal handler, and returns into the
// call, the call ends at once without touching the render (whose thread the
// child does not have): slot.forked is set, and nothing of the render is
// waited for, released or removed in the child.
//
// Interpreter exit: when the calling thread is not the main one and the
// interpreter exits meanwhile, the thread ends as it takes the lock back, by a
// forced unwind (abi::__forced_unwind). The render is then cancelled and waited
// for without the lock (it removes its temporary file), nothing calls into the
// interpreter again and the unwind goes on. The exit itself waits, at its very
// end, for every RenderInFlight to be gone, so that the process does not end
// under a render still stopping.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/fork_closed_fds.h"
#include "python/binding.h"
#include "render/render_driver.h"
#include "render/render_options.h"

namespace orvane::python {

// How often the waiting calling thread runs pending signal handlers: Ctrl-C
// sets the cancel flag within this long (plus the time the interpreter lock
// takes to get).
inline constexpr std::chrono::milliseconds kSignalPollInterval{50};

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
  // Set once, by the first signal handler that raised or callable that raised
  // something other than an Exception (KeyboardInterrupt, SystemExit, ...):
  // render_native raises it as it is, before anything else.
  std::optional<PendingException> interrupt;
  // Set in a child made by fork() inside the callable or a signal handler,
  // when it returns into the call: the render stays with the parent.
  bool forked = false;
};

// What render_native raises (RuntimeError) in a child made by fork() during
// the render, when it returns into the call.
inline constexpr const char* kForkedRenderText =
    "A render cannot go on in a forked process: it stays with the process that started it";

// One render_native call, from before its first temporary file is made until
// after its last is removed. The interpreter's exit, after everything else it
// does (Py_AtExit, before the process's own exit handlers destroy static
// objects), waits until none is left: a render whose calling thread the exit
// ended is still stopping on its own thread, and a calling thread that is
// inside the progress callable, blocked without the lock, holds the exit until
// the callable returns. A child made by fork() counts none of its parent's.
// Made and destroyed on the calling thread; made with the interpreter lock
// held.
class RenderInFlight {
 public:
  RenderInFlight();
  ~RenderInFlight();
  RenderInFlight(const RenderInFlight&) = delete;
  RenderInFlight& operator=(const RenderInFlight&) = delete;

 private:
  base::ForkOwner owner_;  // the process that counted it
};

using RenderBody =
    std::function<std::expected<void, render::RenderFailure>(render::RenderCallbacks)>;

// Runs `body` on a new thread with `callbacks`, whose on_progress becomes the
// bridge: `banner` (when set) on the render thread, then the handler run and
// the call of `callable` (may be null) on this thread, as described above.
// Called with the interpreter lock held; returns with it held. A C++ exception
// thrown by `body` is thrown again here, after the render thread has ended. A
// forced unwind (the interpreter's exit ending this thread) leaves without the
// lock, once the render has ended, with any exception kept in `slot` let go
// unreleased.
// `callable` is borrowed: it must stay alive until this returns.
[[nodiscard]] std::expected<void, render::RenderFailure> run_render_serving_python(
    PyObject* callable, ProgressErrorSlot& slot, render::RenderCallbacks callbacks,
    std::shared_ptr<const render::ProgressObserver> banner, const RenderBody& body);

}  // namespace orvane::python
