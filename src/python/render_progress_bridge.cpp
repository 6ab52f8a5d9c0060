#include "python/render_progress_bridge.h"

#include "python/binding.h"

namespace orvane::python {
namespace {

// The interpreter lock for the current scope, taken through the thread-state
// API so it works on any thread and when the lock is already held.
class GilScope {
 public:
  GilScope() : state_(PyGILState_Ensure()) {}
  ~GilScope() { PyGILState_Release(state_); }
  GilScope(const GilScope&) = delete;
  GilScope& operator=(const GilScope&) = delete;

 private:
  PyGILState_STATE state_;
};

// A strong reference released with the interpreter lock held, whichever
// thread drops the last copy of the bridge.
struct CallableRef {
  PyObject* object;
  explicit CallableRef(PyObject* o) : object(o) { Py_INCREF(object); }
  ~CallableRef() {
    GilScope gil;
    Py_DECREF(object);
  }
  CallableRef(const CallableRef&) = delete;
  CallableRef& operator=(const CallableRef&) = delete;
};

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

void set_item(PyObject* dict, const char* key, std::uint32_t value) {
  PyRef number = new_int(value);
  if (!number || PyDict_SetItemString(dict, key, number.get()) != 0) PyErr_Clear();
}

}  // namespace

render::ProgressObserver make_progress_bridge(PyObject* callable,
                                              std::shared_ptr<ProgressErrorSlot> slot,
                                              std::shared_ptr<std::atomic<bool>> cancel,
                                              std::shared_ptr<const render::ProgressObserver> inner) {
  auto target = callable ? std::make_shared<CallableRef>(callable) : nullptr;
  return [target, slot = std::move(slot), cancel = std::move(cancel),
          inner = std::move(inner)](const model::ProgressEvent& event) {
    if (inner && *inner) (*inner)(event);
    GilScope gil;
    // Handlers run only on the main thread; elsewhere this returns 0.
    if (PyErr_CheckSignals() != 0) {
      keep_interrupt(*slot);
      cancel->store(true);
      return;
    }
    if (!target) return;
    PyRef dict = PyRef::steal(PyDict_New());
    if (dict) {
      set_item(dict.get(), "completed_frames", event.completed_frames);
      set_item(dict.get(), "total_frames", event.total_frames);
      set_item(dict.get(), "frame", event.frame);
    } else {
      PyErr_Clear();
    }
    PyRef args = PyRef::steal(PyTuple_Pack(1, dict ? dict.get() : Py_None));
    PyRef result = args ? PyRef::steal(PyObject_Call(target->object, args.get(), nullptr)) : PyRef();
    if (result) return;
    if (PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) {
      // Ctrl-C while the callable ran: the user stops the call, not the callable.
      keep_interrupt(*slot);
      cancel->store(true);
      return;
    }
    std::string text = take_exception_description();
    {
      std::lock_guard lock(slot->mutex);
      if (!slot->text) slot->text = std::move(text);
    }
    cancel->store(true);
  };
}

}  // namespace orvane::python
