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
#include <initializer_list>
#include <system_error>
#include <thread>
#include <utility>

#include "base/fork_closed_fds.h"
#include "python/binding.h"

namespace orvane::python {
namespace {

// Lets go of `refs` without releasing them, for a thread that the exiting
// interpreter ends (abi::__forced_unwind) while it had let go of the lock,
// inside Python code: releasing them needs the lock, which is gone, so they
// are left to the interpreter.
void abandon_references(std::initializer_list<PyRef*> refs) {
  for (PyRef* ref : refs) (void)ref->release();
}

// "{qualified type name}: {str(exception)}" of the pending exception, which is
// cleared. Reading the name and str() run Python code, which may let go of the
// lock and so end the thread (see abandon_references).
std::string take_exception_description() {
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyRef type_ref, value_ref, traceback_ref, qualname, text;
  try {
    PyErr_NormalizeException(&type, &value, &traceback);
    type_ref = PyRef::steal(type);
    value_ref = PyRef::steal(value);
    traceback_ref = PyRef::steal(traceback);
    std::string name = "<unknown exception>";
    if (type_ref) {
      qualname = PyRef::steal(PyObject_GetAttrString(type_ref.get(), "__qualname__"));
      if (qualname && PyUnicode_Check(qualname.get())) {
        if (auto view = utf8(qualname.get())) name = std::string(*view);
      }
    }
    std::string description = "<exception str() failed>";
    if (value_ref) {
      text = PyRef::steal(PyObject_Str(value_ref.get()));
      if (text) {
        if (auto view = utf8(text.get())) description = std::string(*view);
      }
    }
    PyErr_Clear();
    return name + ": " + description;
  } catch (abi::__forced_unwind&) {
    abandon_references({&type_ref, &value_ref, &traceback_ref, &qualname, &text});
    throw;
  }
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
  PyRef dict, args, result;
  try {
    dict = PyRef::steal(PyDict_New());
    if (dict) {
      set_item(dict.get(), "completed_frames", event.completed_frames);
      set_item(dict.get(), "total_frames", event.total_frames);
      set_item(dict.get(), "frame", event.frame);
    } else {
      PyErr_Clear();
    }
    args = PyRef::steal(PyTuple_Pack(1, dict ? dict.get() : Py_None));
    if (args) result = PyRef::steal(PyObject_Call(callable, args.get(), nullptr));
    if (result) return;
    if (!PyErr_ExceptionMatches(PyExc_Exception)) {
      // Not a failure of the callable but a request to stop the call
      // (KeyboardInterrupt from Ctrl-C, sys.exit()'s SystemExit, ...): raised
      // as it is once the render has stopped.
      stop_for_interrupt(slot, cancel);
      return;
    }
    std::string text = take_exception_description();
    {
      std::lock_guard lock(slot.mutex);
      if (!slot.text) slot.text = std::move(text);
    }
    cancel.store(true);
  } catch (abi::__forced_unwind&) {
    // This thread ends inside Python code (it took the lock back while the
    // interpreter exits; see run_render_serving_python).
    abandon_references({&dict, &args, &result});
    throw;
  }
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
  // In a child made by fork(), which does not have the thread: never joined.
  void abandon() { joined_ = true; }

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
// interpreter's exit. An atomic, not a mutex and a condition: a child made by
// fork() sets it to 0 (it has none of its parent's threads, so none of its
// renders), and a child's fork handler may take no lock.
std::atomic<std::size_t> renders_in_flight{0};

// How long the exit waits for renders still stopping. A stopping render needs
// far less (the cancel flag is polled every 20 ms); a progress callable that
// never returns (blocked on something the exiting interpreter no longer
// serves) would otherwise hold the exit for ever, so past this the exit goes on
// as Python's own would, and that render's temporary file may stay behind.
constexpr std::chrono::seconds kExitWaitForRenders{10};
constexpr std::chrono::milliseconds kExitPollInterval{5};

void wait_for_renders_in_flight() {
  const auto deadline = std::chrono::steady_clock::now() + kExitWaitForRenders;
  while (renders_in_flight.load() != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(kExitPollInterval);
}

void forget_renders_after_fork() noexcept { renders_in_flight.store(0); }

bool start_counting_renders() {
  // Failing to register (more than Py_AtExit's 32 functions) leaves the exit
  // as it was: nothing better can be done.
  (void)Py_AtExit(&wait_for_renders_in_flight);
  (void)base::add_fork_child_step(&forget_renders_after_fork);
  return true;
}

}  // namespace

RenderInFlight::RenderInFlight() : owner_(base::ForkOwner::current()) {
  static const bool counting = start_counting_renders();
  (void)counting;
  renders_in_flight.fetch_add(1);
}

RenderInFlight::~RenderInFlight() {
  // A child made by fork() inherits the object but not the count.
  if (owner_.is_this_process()) renders_in_flight.fetch_sub(1);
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
  const base::ForkOwner owner = base::ForkOwner::current();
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
      if (!owner.is_this_process()) {
        // A child made by fork() in the callable or a handler: it has neither
        // the render thread nor the render's descriptors, and the render
        // goes on in the parent. Nothing of it is touched here.
        render_thread.abandon();
        released.reacquire();
        std::lock_guard lock(slot.mutex);
        slot.forked = true;
        return {};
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
