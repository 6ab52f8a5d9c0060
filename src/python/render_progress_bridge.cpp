#include "python/render_progress_bridge.h"

#include <cxxabi.h>
#include <limits.h>
#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <system_error>
#include <utility>

#include "python/binding.h"

namespace orvane::python {
namespace {

// "{qualified type name}: {str(exception)}" of the pending exception, which is
// cleared.
std::string take_exception_description() {
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  PyRef type_ref = PyRef::steal(type), value_ref = PyRef::steal(value),
        traceback_ref = PyRef::steal(traceback);
  std::string name = "<unknown exception>";
  if (type_ref) {
    PyRef qualname = PyRef::steal(PyObject_GetAttrString(type_ref.get(), "__qualname__"));
    if (qualname && PyUnicode_Check(qualname.get())) {
      if (auto text = utf8(qualname.get())) name = std::string(*text);
    }
  }
  std::string description = "<exception str() failed>";
  if (value_ref) {
    PyRef text = PyRef::steal(PyObject_Str(value_ref.get()));
    if (text) {
      if (auto view = utf8(text.get())) description = std::string(*view);
    }
  }
  PyErr_Clear();
  return name + ": " + description;
}

// Moves the pending exception into the slot, unless one is kept already (then
// it is cleared).
void keep_interrupt(ProgressErrorSlot& slot) {
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PendingException pending{PyRef::steal(type), PyRef::steal(value), PyRef::steal(traceback)};
  std::lock_guard lock(slot.mutex);
  if (!slot.interrupt) slot.interrupt = std::move(pending);
}

// The kept exception let go without releasing its references, for a thread
// that has lost the interpreter (releasing them needs its lock).
void abandon_interrupt(ProgressErrorSlot& slot) {
  std::lock_guard lock(slot.mutex);
  if (!slot.interrupt) return;
  (void)slot.interrupt->type.release();
  (void)slot.interrupt->value.release();
  (void)slot.interrupt->traceback.release();
}

void set_item(PyObject* dict, const char* key, std::uint32_t value) {
  PyRef number = new_int(value);
  if (!number || PyDict_SetItemString(dict, key, number.get()) != 0) PyErr_Clear();
}

// The pending exception (KeyboardInterrupt, SystemExit, ...) kept whole; the
// render stops.
void stop_for_interrupt(ProgressErrorSlot& slot, std::atomic<bool>& cancel) {
  keep_interrupt(slot);
  cancel.store(true);
}

// Runs the handlers of signals that arrived since the last call; what one
// raises is kept and cancels the render. False when the render was cancelled.
// Handlers run only on the main thread; elsewhere this does nothing.
bool run_signal_handlers(ProgressErrorSlot& slot, std::atomic<bool>& cancel) {
  if (PyErr_CheckSignals() == 0) return true;
  stop_for_interrupt(slot, cancel);
  return false;
}

// One progress event for Python, with the interpreter lock held: pending
// handlers first, then the callable.
void serve_progress(PyObject* callable, ProgressErrorSlot& slot, std::atomic<bool>& cancel,
                    const model::ProgressEvent& event) {
  if (!run_signal_handlers(slot, cancel) || callable == nullptr) return;
  PyRef dict = PyRef::steal(PyDict_New());
  if (dict) {
    set_item(dict.get(), "completed_frames", event.completed_frames);
    set_item(dict.get(), "total_frames", event.total_frames);
    set_item(dict.get(), "frame", event.frame);
  } else {
    PyErr_Clear();
  }
  PyRef args = PyRef::steal(PyTuple_Pack(1, dict ? dict.get() : Py_None));
  PyRef result;
  try {
    if (args) result = PyRef::steal(PyObject_Call(callable, args.get(), nullptr));
  } catch (abi::__forced_unwind&) {
    // This thread ends inside the callable (it took the lock back while the
    // interpreter exits; see run_render_serving_python): releasing the
    // arguments needs the lock, which is gone, so they are left to the
    // interpreter.
    (void)dict.release();
    (void)args.release();
    throw;
  }
  if (result) return;
  if (!PyErr_ExceptionMatches(PyExc_Exception)) {
    // Not a failure of the callable but a request to stop the call
    // (KeyboardInterrupt from Ctrl-C, sys.exit()'s SystemExit, ...): raised as
    // it is once the render has stopped.
    stop_for_interrupt(slot, cancel);
    return;
  }
  std::string text = take_exception_description();
  {
    std::lock_guard lock(slot.mutex);
    if (!slot.text) slot.text = std::move(text);
  }
  cancel.store(true);
}

// The meeting point of the render thread and the calling thread: the render
// thread hands over one progress event at a time and waits until it has been
// served; the calling thread waits for an event, the end of the render or the
// next signal check, whichever comes first.
class Handoff {
 public:
  // Render thread: `event` for the calling thread, back once it was served.
  void deliver(const model::ProgressEvent& event) {
    std::unique_lock lock(mutex_);
    pending_ = event;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !pending_; });
  }
  // Render thread: the render has ended; nothing is delivered after this.
  void finish() {
    std::lock_guard lock(mutex_);
    finished_ = true;
    changed_.notify_all();
  }

  struct Awaited {
    std::optional<model::ProgressEvent> event;  // to be served, then served() called
    bool finished = false;
  };
  // Calling thread: waits up to `interval`; an event is handed out before the
  // end is (the render thread cannot finish while it waits for one).
  Awaited await(std::chrono::milliseconds interval) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, interval, [this] { return pending_.has_value() || finished_; });
    return {pending_, finished_ && !pending_};
  }
  // Calling thread: the event handed out is served; the render goes on.
  void served() {
    std::lock_guard lock(mutex_);
    pending_.reset();
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<model::ProgressEvent> pending_;
  bool finished_ = false;
};

// The interpreter lock released from construction until reacquire(), taken
// back for short spells with held().
//
// Taking the lock back is where the interpreter, as it exits, ends a thread
// other than its main one: by a forced unwind (abi::__forced_unwind) from
// held() or reacquire(), or from Python code that `work` runs. After one this
// object never touches the interpreter again: the thread state it would
// restore belongs to an interpreter that has let the thread go, and a second
// restore during the unwind would end the process.
class ReleasedInterpreter {
 public:
  ReleasedInterpreter() : state_(PyEval_SaveThread()) {}
  // Takes the lock back when something threw before reacquire(); does
  // nothing after reacquire() or a forced unwind.
  ~ReleasedInterpreter() {
    if (state_ != nullptr) PyEval_RestoreThread(state_);
  }
  ReleasedInterpreter(const ReleasedInterpreter&) = delete;
  ReleasedInterpreter& operator=(const ReleasedInterpreter&) = delete;

  // Runs `work` with the lock held, then releases it again (also when `work`
  // throws, a forced unwind apart).
  template <class Work>
  void held(Work&& work) {
    reacquire();
    try {
      work();
    } catch (abi::__forced_unwind&) {
      throw;
    } catch (...) {
      state_ = PyEval_SaveThread();
      throw;
    }
    state_ = PyEval_SaveThread();
  }

  // Takes the lock back for good.
  void reacquire() { PyEval_RestoreThread(std::exchange(state_, nullptr)); }

 private:
  PyThreadState* state_;  // null while the lock is held, and after a forced unwind
};

// Marks each event the render still hands over as served, without Python,
// until the render has ended.
void wait_unserved(Handoff& handoff) {
  for (;;) {
    Handoff::Awaited awaited = handoff.await(kSignalPollInterval);
    if (awaited.finished) return;
    if (awaited.event) handoff.served();
  }
}

// The render's own thread, joined by its owner. Its stack is as large as the
// calling thread's may grow (RLIMIT_STACK), where the render ran before and
// where frame 0 and stills are still drawn and scripted; 8 MiB when that is
// unlimited, for which glibc would give a new thread only 2 MiB.
class RenderThread {
 public:
  // Throws std::system_error when the system cannot start a thread.
  explicit RenderThread(std::function<void()> work) : work_(std::move(work)) {
    pthread_attr_t attributes;
    if (int error = pthread_attr_init(&attributes))
      throw std::system_error(error, std::generic_category(), "render thread");
    int error = pthread_attr_setstacksize(&attributes, stack_bytes());
    if (error == 0) error = pthread_create(&thread_, &attributes, &RenderThread::run, this);
    pthread_attr_destroy(&attributes);
    if (error) throw std::system_error(error, std::generic_category(), "render thread");
  }
  RenderThread(const RenderThread&) = delete;
  RenderThread& operator=(const RenderThread&) = delete;
  ~RenderThread() { join(); }

  void join() {
    if (joined_) return;
    pthread_join(thread_, nullptr);
    joined_ = true;
  }

 private:
  static std::size_t stack_bytes() {
    constexpr std::size_t kUnlimitedStack = std::size_t{8} << 20;
    rlimit limit{};
    if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kUnlimitedStack;
    return std::max(static_cast<std::size_t>(limit.rlim_cur), static_cast<std::size_t>(PTHREAD_STACK_MIN));
  }
  static void* run(void* self) {
    static_cast<RenderThread*>(self)->work_();
    return nullptr;
  }

  std::function<void()> work_;
  pthread_t thread_{};
  bool joined_ = false;
};

// The number of RenderInFlight objects of this process, for the wait at the
// interpreter's exit.
struct RendersInFlight {
  std::mutex mutex;
  std::condition_variable none_left;
  std::size_t count = 0;
};

// Made at the first render and never destroyed: the process's exit handlers
// run after the wait.
RendersInFlight* renders_in_flight = nullptr;

// How long the exit waits for renders still stopping. A stopping render needs
// far less (the cancel flag is polled every 20 ms); a progress callable that
// never returns (blocked on something the exiting interpreter no longer
// serves) would otherwise hold the exit for ever, so past this the exit goes on
// as Python's own would, and that render's temporary file may stay behind.
constexpr std::chrono::seconds kExitWaitForRenders{10};

void wait_for_renders_in_flight() {
  std::unique_lock lock(renders_in_flight->mutex);
  (void)renders_in_flight->none_left.wait_for(lock, kExitWaitForRenders,
                                              [] { return renders_in_flight->count == 0; });
}

// A child made by fork() has none of the parent's threads, so none of its
// renders: it starts with a count of 0 and a mutex no thread holds (the
// parent's is left unused).
void forget_renders_after_fork() { renders_in_flight = new RendersInFlight; }

bool start_counting_renders() {
  renders_in_flight = new RendersInFlight;
  // Failing to register (more than Py_AtExit's 32 functions) leaves the exit
  // as it was: nothing better can be done.
  (void)Py_AtExit(&wait_for_renders_in_flight);
  (void)pthread_atfork(nullptr, nullptr, &forget_renders_after_fork);
  return true;
}

}  // namespace

RenderInFlight::RenderInFlight() {
  static const bool counting = start_counting_renders();
  (void)counting;
  std::lock_guard lock(renders_in_flight->mutex);
  ++renders_in_flight->count;
}

RenderInFlight::~RenderInFlight() {
  std::lock_guard lock(renders_in_flight->mutex);
  if (--renders_in_flight->count == 0) renders_in_flight->none_left.notify_all();
}

std::expected<void, render::RenderFailure> run_render_serving_python(
    PyObject* callable, ProgressErrorSlot& slot, render::RenderCallbacks callbacks,
    std::shared_ptr<const render::ProgressObserver> banner, const RenderBody& body) {
  auto handoff = std::make_shared<Handoff>();
  const std::shared_ptr<std::atomic<bool>> cancel = callbacks.cancel;
  callbacks.on_progress = std::make_shared<const render::ProgressObserver>(
      [handoff, banner = std::move(banner)](const model::ProgressEvent& event) {
        if (banner && *banner) (*banner)(event);
        handoff->deliver(event);
      });

  std::expected<void, render::RenderFailure> outcome;
  std::exception_ptr fatal;  // of the render thread, or of serving an event
  ReleasedInterpreter released;
  RenderThread render_thread([&outcome, &fatal, &body, handoff,
                              callbacks = std::move(callbacks)]() mutable {
    try {
      outcome = body(std::move(callbacks));
    } catch (...) {
      fatal = std::current_exception();
    }
    callbacks = render::RenderCallbacks{};  // the bridge goes before the end is told
    handoff->finish();
  });
  try {
    std::exception_ptr serving_fault;
    for (;;) {
      Handoff::Awaited awaited = handoff->await(kSignalPollInterval);
      if (awaited.finished) break;
      try {
        released.held([&] {
          if (awaited.event) {
            serve_progress(callable, slot, *cancel, *awaited.event);
          } else {
            (void)run_signal_handlers(slot, *cancel);
          }
        });
      } catch (abi::__forced_unwind&) {
        throw;
      } catch (...) {
        // The render must still end (and its thread be joined) before this
        // fault can leave: stop it and keep serving until it has.
        if (!serving_fault) serving_fault = std::current_exception();
        cancel->store(true);
      }
      if (awaited.event) handoff->served();
    }
    render_thread.join();
    if (!fatal) fatal = serving_fault;
    released.reacquire();
  } catch (abi::__forced_unwind&) {
    // The interpreter exits and ends this thread (see ReleasedInterpreter).
    // The unwind must go on (swallowed, it ends the process) and must not
    // outrun the render: stop it and wait, without Python, until it has
    // ended and removed its temporary file.
    cancel->store(true);
    wait_unserved(*handoff);
    render_thread.join();
    abandon_interrupt(slot);
    throw;
  }
  if (fatal) std::rethrow_exception(fatal);
  return outcome;
}

}  // namespace orvane::python
