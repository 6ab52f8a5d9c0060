// The script engine: settings, limits, registered host functions and types,
// compiling scripts into programs and running them.
//
// Set an engine up on one thread (limits, resolver, handlers, registrations),
// then compile and run: after setup an engine is only read, so any number of
// threads may run programs on it at once. A Program is immutable and shared by
// reference; each run has its own Scope and its own Session (operation count,
// call depth, caches, and the host's state of the run, which the host
// functions it calls reach through their CallContext).
//
//   Engine engine;
//   engine.limits().max_operations = 100000;
//   engine.register_type<Canvas>("Canvas");
//   engine.register_fn("rect", [](Canvas& c, double x, double y) { ... });
//   auto program = engine.compile(text);          // ParseError on failure
//   // per run, on any thread:
//   Session session(engine, *program);
//   session.set_host_state(std::make_shared<Budget>());  // optional
//   Scope scope;
//   auto top = session.run(scope);                 // top-level statements
//   scope.rewind(0);
//   auto result = session.call(scope, "render", {ctx, props});
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "script/rhai/ast.h"
#include "script/rhai/error.h"
#include "script/rhai/scope.h"
#include "script/rhai/value.h"

namespace orvane::script::rhai {

class Engine;
class Evaluator;

// 0 means "no limit" for every field but the depths.
struct Limits {
  std::size_t max_call_levels = 64;
  std::size_t max_expr_depth = 64;
  std::size_t max_function_expr_depth = 32;
  std::uint64_t max_operations = 0;
  std::size_t max_variables = 0;
  std::size_t max_functions = 0;
  std::size_t max_string_size = 0;
  std::size_t max_array_size = 0;
  std::size_t max_map_size = 0;

  // Without a configured size limit, strings and arrays still stop at these
  // sizes, checked before allocating, so that a runaway script (a string
  // doubling in a loop) fails with an error instead of exhausting memory.
  static constexpr std::size_t kUnlimitedStringBytes = std::size_t{1} << 30;
  static constexpr std::size_t kUnlimitedArrayItems = std::size_t{1} << 26;
  std::size_t string_ceiling() const { return max_string_size != 0 ? max_string_size : kUnlimitedStringBytes; }
  std::size_t array_ceiling() const { return max_array_size != 0 ? max_array_size : kUnlimitedArrayItems; }
};

// A compiled script. Cheap to copy; the compiled tree is shared and immutable.
class Program {
 public:
  Program() = default;
  explicit Program(std::shared_ptr<const ProgramData> data) : data_(std::move(data)) {}
  const ProgramData& data() const { return *data_; }
  const std::shared_ptr<const ProgramData>& shared() const { return data_; }
  bool has_function(std::string_view name, std::size_t arity) const {
    return data_ && data_->find(name, arity) != nullptr;
  }

 private:
  std::shared_ptr<const ProgramData> data_;
};

// What a host function sees of the run that calls it.
class CallContext {
 public:
  CallContext(Evaluator& evaluator, Position pos) : evaluator_(evaluator), pos_(pos) {}
  const Engine& engine() const;
  Position position() const { return pos_; }
  Scope& scope();
  // Calls a function pointer (curried values first, then args).
  std::expected<Dynamic, Error> call(const FnPtr& fn, std::span<Dynamic> args);
  Evaluator& evaluator() { return evaluator_; }
  // The host's state of the calling run when it is a T (see
  // Session::set_host_state); null in a run without one or with one of
  // another type.
  template <class T>
  std::shared_ptr<T> host_state() const {
    return std::static_pointer_cast<T>(host_state(type_key_of<T>()));
  }

 private:
  std::shared_ptr<void> host_state(const void* type_key) const;
  Evaluator& evaluator_;
  Position pos_;
};

// The declared type of one parameter of a host function.
struct ParamType {
  Type type = Type::Unit;
  const void* custom_key = nullptr;  // for Type::Custom
  bool any = false;                  // a Dynamic parameter: every value matches
  bool by_ref = false;               // taken by non-const reference: the call may change it
};

using NativeBody = std::function<std::expected<Dynamic, Error>(CallContext&, std::span<Dynamic*>)>;

struct NativeFn {
  std::vector<ParamType> params;
  NativeBody body;
  // Whether the call's work grows with the arrays, maps and BLOBs it is given
  // (false for one that reads a length or one item); calls are charged
  // operations by what they scan or copy (see the evaluator's call_native).
  bool scans_items = true;
};

struct HostGroup {
  std::vector<NativeFn> overloads;
  // The overload whose declared types match the arguments exactly, or nullptr.
  const NativeFn* match(std::span<Dynamic*> args) const;
};

// A module that `import` brings in: its non-private functions are called as
// `alias::name(...)`.
struct Module {
  Program program;
};

class ModuleResolver {
 public:
  virtual ~ModuleResolver() = default;
  // Fails with the engine's module-not-found error to refuse.
  virtual std::expected<std::shared_ptr<const Module>, Error> resolve(const Engine& engine,
                                                                      std::string_view path,
                                                                      Position pos) const = 0;
};

// Refuses every import: "Module not found: {path}" at the import.
class NoImportResolver final : public ModuleResolver {
 public:
  std::expected<std::shared_ptr<const Module>, Error> resolve(const Engine& engine, std::string_view path,
                                                              Position pos) const override;
};

using PrintHandler = std::function<void(std::string_view text)>;
// Asked before every operation of every run and by `sleep` while it waits;
// true stops the run with "Script terminated", which no catch block catches.
// Called on the running threads at once, so it must be thread-safe.
using ProgressHandler = std::function<bool()>;
// pos.none() when the call has no position.
using DebugHandler = std::function<void(std::string_view text, Position pos)>;

class Engine : public TypeNamer {
 public:
  // The standard set-up: the whole standard library, print and debug writing
  // lines to standard output, and a resolver that refuses imports.
  Engine();
  ~Engine() override;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  Limits& limits() { return limits_; }
  const Limits& limits() const { return limits_; }

  void set_module_resolver(std::shared_ptr<const ModuleResolver> resolver) { resolver_ = std::move(resolver); }
  const ModuleResolver& module_resolver() const { return *resolver_; }
  void on_print(PrintHandler handler) { print_ = std::move(handler); }
  void on_debug(DebugHandler handler) { debug_ = std::move(handler); }
  void on_progress(ProgressHandler handler) { progress_ = std::move(handler); }
  // Whether the progress handler asks runs to stop; false without one.
  bool stop_requested() const { return progress_ && progress_(); }
  void print(std::string_view text) const { print_(text); }
  void debug(std::string_view text, Position pos) const { debug_(text, pos); }

  // Registers host type T under its script name (what type_of and messages show).
  template <class T>
  void register_type(std::string name) {
    type_names_[type_key_of<T>()] = std::move(name);
  }

  // Registers a host function; its parameter types are deduced from the
  // callable (see register.h). A first parameter taken by non-const reference is
  // the receiver of a method call and is changed in place.
  template <class F>
  void register_fn(std::string name, F&& f);

  void register_native(std::string name, std::vector<ParamType> params, NativeBody body);
  // The overloads of `name` registered so far read a length or one item of
  // the arrays, maps and BLOBs they are given: their size costs no operations.
  void mark_not_scanning(std::string_view name);

  const HostGroup* find_host(std::string_view name) const;
  // The names of every registered host function and method, sorted; the
  // overloads of each are find_host(name)->overloads.
  std::vector<std::string_view> host_names() const;

  // Reading the text costs what reading it costs `eval` (text_reading.h): with
  // an operation limit, a text whose bytes and tokens cost more than the limit
  // fails to compile, "Too many operations" where the reading stopped.
  [[nodiscard]] std::expected<Program, ParseError> compile(std::string_view script) const;
  // Compiles and runs in a fresh scope; a parse failure is ErrorKind::Parsing.
  [[nodiscard]] std::expected<Dynamic, Error> eval(std::string_view script) const;
  // Runs the program's top-level statements in the scope; variables they declare stay.
  [[nodiscard]] std::expected<Dynamic, Error> run(const Program& program, Scope& scope) const;

  std::string type_name(const Dynamic& value) const { return rhai::type_name(value, this); }
  std::string_view custom_type_name(const void* key) const override;
  std::string to_display(const Dynamic& value) const { return rhai::to_display(value, this); }
  std::string to_debug(const Dynamic& value) const { return rhai::to_debug(value, this); }

 private:
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  Limits limits_;
  std::unordered_map<std::string, HostGroup, NameHash, std::equal_to<>> host_;
  std::unordered_map<const void*, std::string> type_names_;
  std::shared_ptr<const ModuleResolver> resolver_;
  PrintHandler print_;
  DebugHandler debug_;
  ProgressHandler progress_;
};

// One run of a program: its own operation count, call depth and caches. The
// top-level statements and later calls share the count.
//
// The run ends with the session: every variable a closure of the run captured
// is then set to `()`, so that a closure kept in the value it captured does
// not keep both alive for ever. Read what the run returned (a closure's
// captured values included) before the session ends.
class Session {
 public:
  Session(const Engine& engine, const Program& program);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Gives this run the host's state of type T: what belongs to the run, not to
  // the engine its host functions are registered on (a count of what the run
  // has built, say). Host functions reach it through CallContext::host_state<T>()
  // and may keep a share in the values they make, so that it stays valid for
  // as long as any of them. Replaces an earlier state; set it before running.
  template <class T>
  void set_host_state(std::shared_ptr<T> state) {
    store_host_state(type_key_of<T>(), std::move(state));
  }

  // Runs the top-level statements; `return` and `exit` end them with their value.
  [[nodiscard]] std::expected<Dynamic, Error> run(Scope& scope);
  // Calls the program's script function of exactly args.size() parameters.
  // No such function: "Function not found: {name}" without position. An error
  // inside it is wrapped in ErrorKind::InFunctionCall naming it.
  [[nodiscard]] std::expected<Dynamic, Error> call(Scope& scope, std::string_view name,
                                                   std::vector<Dynamic> args);
  std::uint64_t operations() const;

 private:
  void store_host_state(const void* type_key, std::shared_ptr<void> state);
  std::unique_ptr<Evaluator> evaluator_;
};

}  // namespace orvane::script::rhai

#include "script/rhai/register.h"
