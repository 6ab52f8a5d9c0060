#include "charts/js_chart_bridge.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <js/Array.h>
#include <js/CharacterEncoding.h>
#include <js/CompilationAndEvaluation.h>
#include <js/Context.h>
#include <js/Exception.h>
#include <js/GlobalObject.h>
#include <js/Initialization.h>
#include <js/Interrupt.h>
#include <js/LocaleSensitive.h>
#include <js/SourceText.h>
#include <js/Stack.h>
#include <js/String.h>
#include <jsapi.h>
#include <jsfriendapi.h>

#include "base/number_text.h"
#include "charts/svg_parser.h"
#include "charts/xml_reader.h"

namespace orvane::charts {
namespace {

using Clock = std::chrono::steady_clock;

// Chart code gets at most this much native stack [in bytes]; the engine
// reports deeper recursion as an exception.
constexpr std::size_t kScriptStackBytes = 512u << 10;
// Stack kept free for the engine's own frames beyond the script's share.
constexpr std::size_t kStackReserveBytes = 128u << 10;
// How often the watchdog looks at running calls while there are any.
constexpr std::chrono::milliseconds kWatchdogPeriod{10};

D3Error engine_error(std::string text) { return D3Error{D3Error::Kind::QuickJs, std::move(text)}; }

// ---------------------------------------------------------------------------
// Engine start: once per process, before any context exists.

// The engine's helper threads wait on a lock that the library's own static
// destructors tear down, so the engine is shut down at exit, before them. The
// exiting thread's context is freed earlier, with its thread-local data; pool
// threads may end during exit after the shutdown, and then leave their
// contexts to the process's end instead of touching a shut-down engine.
struct EngineLifetime {
  std::mutex mutex;
  bool shut_down = false;
};

EngineLifetime& engine_lifetime() {
  static EngineLifetime* const lifetime = new EngineLifetime();  // outlives every thread
  return *lifetime;
}

bool engine_started() {
  static const bool started = [] {
    // Chart code is short and runs once a frame: the interpreter serves, and
    // without the JIT no executable memory is made or re-protected, which on
    // many threads at once serialises them on the kernel's memory-map lock.
    JS::DisableJitBackend();
    if (!JS_Init()) return false;
    std::atexit([] {
      EngineLifetime& lifetime = engine_lifetime();
      const std::lock_guard lock(lifetime.mutex);
      lifetime.shut_down = true;
      JS_ShutDown();
    });
    return true;
  }();
  return started;
}

// ---------------------------------------------------------------------------
// The watchdog: one thread for the process that asks a context for its
// interrupt once its call is over budget or cancelled. It never ends; it is
// made on first use and deliberately never destroyed, so it outlives every
// context that registers with it.

class Watchdog {
 public:
  static Watchdog& instance() {
    static Watchdog* const watchdog = new Watchdog();
    return *watchdog;
  }

  void enter(JSContext* cx, Clock::time_point deadline, const std::atomic<bool>* cancel) {
    {
      const std::lock_guard lock(mutex_);
      active_.push_back(Entry{cx, deadline, cancel});
    }
    wake_.notify_one();
  }

  void leave(JSContext* cx) {
    const std::lock_guard lock(mutex_);
    std::erase_if(active_, [cx](const Entry& e) { return e.cx == cx; });
  }

 private:
  struct Entry {
    JSContext* cx;
    Clock::time_point deadline;
    const std::atomic<bool>* cancel;
  };

  Watchdog() { std::thread([this] { run(); }).detach(); }

  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      if (active_.empty()) {
        wake_.wait(lock);
      } else {
        wake_.wait_for(lock, kWatchdogPeriod);
      }
      const Clock::time_point now = Clock::now();
      for (const Entry& e : active_) {
        // Requests are cheap and idempotent; the callback decides.
        if (now >= e.deadline || (e.cancel != nullptr && e.cancel->load())) {
          JS_RequestInterruptCallback(e.cx);
        }
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Entry> active_;  // one entry per running call; entries hold live contexts
};

// ---------------------------------------------------------------------------
// The thread's context: made on the thread's first call, destroyed (on the
// same thread, as the engine requires) when the thread ends.

enum class StopReason : std::uint8_t { None, Time, Cancel };

struct ThreadContext {
  JSContext* cx = nullptr;
  std::uintptr_t stack_base = 0;  // highest address of this thread's stack
  std::uintptr_t stack_low = 0;   // lowest usable address
  // The running call, read by the interrupt callback.
  Clock::time_point deadline{};
  const std::atomic<bool>* cancel = nullptr;
  StopReason stop = StopReason::None;

  ThreadContext() = default;
  ThreadContext(const ThreadContext&) = delete;
  ThreadContext& operator=(const ThreadContext&) = delete;
  ~ThreadContext() {
    if (cx == nullptr) return;
    EngineLifetime& lifetime = engine_lifetime();
    const std::lock_guard lock(lifetime.mutex);
    if (!lifetime.shut_down) JS_DestroyContext(cx);
  }
};

ThreadContext& thread_context() {
  thread_local ThreadContext context;
  return context;
}

bool on_interrupt(JSContext*) {
  ThreadContext& t = thread_context();
  if (t.cancel != nullptr && t.cancel->load()) {
    t.stop = StopReason::Cancel;
    return false;
  }
  if (Clock::now() >= t.deadline) {
    t.stop = StopReason::Time;
    return false;
  }
  return true;
}

bool find_stack(ThreadContext& t) {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return false;
  void* low = nullptr;
  std::size_t size = 0;
  const bool ok = pthread_attr_getstack(&attr, &low, &size) == 0;
  pthread_attr_destroy(&attr);
  if (!ok) return false;
  t.stack_low = reinterpret_cast<std::uintptr_t>(low);
  t.stack_base = t.stack_low + size;
  return true;
}

std::optional<D3Error> ensure_context(ThreadContext& t) {
  if (t.cx != nullptr) return std::nullopt;
  if (!engine_started()) return engine_error("QuickJS library created a unknown error");
  if (!find_stack(t)) return engine_error("the thread's stack could not be found");
  JSContext* cx = JS_NewContext(kChartHeapBytes);
  if (cx == nullptr) return engine_error("Allocation failed while creating object");
  // toLocaleString and Intl take their default locale from ICU's, which
  // follows the process locale at its first use; chart text must not.
  if (!JS::InitSelfHostedCode(cx) || !JS_AddInterruptCallback(cx, on_interrupt) ||
      !JS_SetDefaultLocale(JS_GetRuntime(cx), "en-US")) {
    JS_DestroyContext(cx);
    return engine_error("Allocation failed while creating object");
  }
  t.cx = cx;
  return std::nullopt;
}

// The engine measures its stack limit from the thread's stack base, while this
// call may already stand deep in the stack: the quota is what is used now plus
// the script's share, and that share shrinks when the stack is nearly full.
std::optional<D3Error> set_stack_quota(ThreadContext& t) {
  // The frame's own address, not a local's: a local may live on a separate
  // heap-allocated stack (AddressSanitizer's fake stack for use-after-return
  // checks), outside the thread's stack.
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  if (here <= t.stack_low || here >= t.stack_base ||
      here - t.stack_low < kStackReserveBytes * 2) {
    return engine_error("not enough stack left to run chart code");
  }
  const std::size_t share = std::min(kScriptStackBytes, here - t.stack_low - kStackReserveBytes);
  JS_SetNativeStackQuota(t.cx, (t.stack_base - here) + share);
  return std::nullopt;
}

// Registers the running call with the watchdog for its lifetime.
class RunningCall {
 public:
  RunningCall(ThreadContext& t, const ChartRunLimits& limits) : t_(t) {
    t_.deadline = Clock::now() + limits.time_budget;
    t_.cancel = limits.cancel;
    t_.stop = StopReason::None;
    Watchdog::instance().enter(t_.cx, t_.deadline, t_.cancel);
  }
  ~RunningCall() {
    Watchdog::instance().leave(t_.cx);
    t_.cancel = nullptr;
  }
  RunningCall(const RunningCall&) = delete;
  RunningCall& operator=(const RunningCall&) = delete;

 private:
  ThreadContext& t_;
};

// ---------------------------------------------------------------------------
// One evaluation in a fresh global.

const JSClass kGlobalClass = {
    "global", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps, nullptr, nullptr, nullptr};

// Why an engine call returned false, with any pending exception cleared.
D3Error failure(JSContext* cx, const ThreadContext& t, const ChartRunLimits& limits) {
  const bool pending = JS_IsExceptionPending(cx);
  const bool out_of_memory = pending && JS_IsThrowingOutOfMemory(cx);
  if (pending) JS_ClearPendingException(cx);
  switch (t.stop) {
    case StopReason::Cancel:
      return engine_error("chart code stopped: the render was cancelled");
    case StopReason::Time:
      return engine_error("chart code ran longer than " +
                          std::to_string(limits.time_budget.count()) + " ms");
    case StopReason::None:
      break;
  }
  if (out_of_memory) return engine_error("chart code ran out of memory");
  return engine_error("Exception generated by QuickJS");
}

bool evaluate(JSContext* cx, std::string_view text, JS::MutableHandleValue result) {
  JS::CompileOptions options(cx);
  options.setFileAndLine("eval_script", 1).setForceStrictMode();
  JS::SourceText<mozilla::Utf8Unit> source;
  if (!source.init(cx, text.data(), text.size(), JS::SourceOwnership::Borrowed)) return false;
  return JS::Evaluate(cx, options, source, result);
}

// The short description of a result that is not a string.
std::string describe_value(JSContext* cx, JS::HandleValue value) {
  if (value.isUndefined()) return "Undefined";
  if (value.isNull()) return "Null";
  if (value.isBoolean()) return value.toBoolean() ? "Bool(true)" : "Bool(false)";
  if (value.isInt32()) return "Int(" + std::to_string(value.toInt32()) + ")";
  if (value.isDouble()) return "Float(" + base::debug(value.toDouble()) + ")";
  if (value.isSymbol()) return "Symbol";
  if (value.isBigInt()) return "BigInt";
  if (value.isObject()) {
    JS::RootedObject object(cx, &value.toObject());
    bool is_array = false;
    if (JS::IsArrayObject(cx, object, &is_array) && is_array) return "Array";
    if (JS_ObjectIsFunction(object)) return "Function";
    return "Object";
  }
  return "Unknown";
}

// parse_svg's refusal of markup over the reader's size limit, given without
// the markup.
D3Error markup_too_long(std::size_t bytes) {
  return D3Error{D3Error::Kind::Svg, "SVG XML parse error: " + XmlReader::too_long(bytes)};
}

// The UTF-8 text of the string chart code returned. A result over the markup
// limit is refused from its length before anything is copied: chart code can
// build a string of 512 MiB as a few concatenations that take no memory, and
// flattening and converting it would hold it three times over. UTF-8 takes at
// least one byte for each UTF-16 code unit, so more code units than the limit
// means more bytes; the size named is then the exact UTF-8 length when the
// engine holds the string in one piece, else its length in code units.
std::expected<std::string, D3Error> markup_text(JSContext* cx, JS::HandleString string,
                                                const ThreadContext& t,
                                                const ChartRunLimits& limits) {
  const std::size_t units = JS_GetStringLength(string);
  if (units > XmlReader::kMaxInputBytes) {
    if (!JS_StringIsLinear(string)) return std::unexpected(markup_too_long(units));
    return std::unexpected(
        markup_too_long(JS::GetDeflatedUTF8StringLength(JS_ASSERT_STRING_IS_LINEAR(string))));
  }
  JSLinearString* linear = JS_EnsureLinearString(cx, string);
  if (linear == nullptr) return std::unexpected(failure(cx, t, limits));
  const std::size_t bytes = JS::GetDeflatedUTF8StringLength(linear);
  if (bytes > XmlReader::kMaxInputBytes) return std::unexpected(markup_too_long(bytes));
  std::string text(bytes, '\0');
  text.resize(JS::DeflateStringToUTF8Buffer(linear, mozilla::Span<char>(text.data(), bytes)));
  return text;
}

std::expected<std::string, D3Error> run_in_fresh_global(ThreadContext& t, std::string_view wrapped,
                                                        const ChartRunLimits& limits) {
  JSContext* cx = t.cx;
  JS::RealmOptions realm_options;
  JS::RootedObject global(cx, JS_NewGlobalObject(cx, &kGlobalClass, nullptr,
                                                 JS::FireOnNewGlobalHook, realm_options));
  if (!global) return std::unexpected(failure(cx, t, limits));
  const JSAutoRealm realm(cx, global);
  JS::RootedValue ignored(cx);
  JS::RootedValue result(cx);
  if (!evaluate(cx, chart_dom_shim_js(), &ignored) || !evaluate(cx, chart_library_js(), &ignored) ||
      !evaluate(cx, wrapped, &result)) {
    return std::unexpected(failure(cx, t, limits));
  }
  if (!result.isString()) {
    return std::unexpected(
        engine_error("chart code returned " + describe_value(cx, result) + ", not SVG markup"));
  }
  JS::RootedString string(cx, result.toString());
  return markup_text(cx, string, t, limits);
}

std::string wrap_chart_code(std::string_view code, std::string_view data_json) {
  std::string text;
  text.reserve(code.size() + data_json.size() + 96);
  text += "\n            (() => {\n                const data = ";
  text += data_json;
  text += ";\n                ";
  text += code;
  text += "\n            })()\n            ";
  return text;
}

}  // namespace

std::string D3Error::message() const {
  switch (kind) {
    case Kind::QuickJs:
      return "QuickJS execution error: " + text;
    case Kind::Svg:
      return "SVG parsing error: " + text;
    case Kind::Json:
      return "JSON serialization error: " + text;
  }
  std::unreachable();
}

std::expected<model::NodeList, D3Error> run_chart_code(std::string_view code,
                                                       std::string_view data_json,
                                                       const ChartRunLimits& limits) {
  ThreadContext& t = thread_context();
  if (auto error = ensure_context(t)) return std::unexpected(std::move(*error));
  const std::string wrapped = wrap_chart_code(code, data_json);
  if (const std::size_t nul = wrapped.find('\0'); nul != std::string::npos) {
    return std::unexpected(engine_error(
        "String contained internal null bytes: nul byte found in provided data at position: " +
        std::to_string(nul)));
  }
  if (auto error = set_stack_quota(t)) return std::unexpected(std::move(*error));

  std::expected<std::string, D3Error> markup;
  {
    const RunningCall running(t, limits);
    markup = run_in_fresh_global(t, wrapped, limits);
  }
  // The call's global is garbage now. Collecting it at once keeps each
  // thread's heap at the size of one call (measured: without it, 60 frames of a
  // small chart left about 33 MiB per render until the engine's own trigger),
  // and after a failure (a full heap above all) the next call starts clean.
  JS_GC(t.cx);
  if (!markup) return std::unexpected(std::move(markup.error()));

  auto document = parse_svg(*markup);
  if (!document) return std::unexpected(D3Error{D3Error::Kind::Svg, std::move(document.error())});
  if (document->element_count == 0) {
    return std::unexpected(engine_error("chart code returned no SVG markup"));
  }
  return std::move(document->nodes);
}

}  // namespace orvane::charts
