#include "script/rhai/engine.h"

#include <algorithm>
#include <cstdio>

#include "script/rhai/eval.h"
#include "script/rhai/parser.h"
#include "script/rhai/stdlib.h"

namespace orvane::script::rhai {

namespace {

bool matches(const ParamType& p, const Dynamic& arg) {
  if (p.any) return true;
  const Dynamic& v = arg.flat();
  if (v.type() != p.type) return false;
  return p.type != Type::Custom || v.as_custom().type_key() == p.custom_key;
}

void write_line(std::string line) {
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

const NativeFn* HostGroup::match(std::span<Dynamic*> args) const {
  for (const NativeFn& f : overloads) {
    if (f.params.size() != args.size()) continue;
    bool ok = true;
    for (std::size_t k = 0; k < args.size() && ok; ++k) ok = matches(f.params[k], *args[k]);
    if (ok) return &f;
  }
  return nullptr;
}

const Engine& CallContext::engine() const { return evaluator_.engine(); }
Scope& CallContext::scope() { return evaluator_.scope(); }
std::expected<Dynamic, Error> CallContext::call(const FnPtr& fn, std::span<Dynamic> args) {
  return evaluator_.call_fn_ptr(fn, args, nullptr, pos_);
}
std::shared_ptr<void> CallContext::host_state(const void* type_key) const {
  return evaluator_.host_state(type_key);
}

std::expected<std::shared_ptr<const Module>, Error> NoImportResolver::resolve(const Engine&, std::string_view path,
                                                                              Position pos) const {
  return std::unexpected(make_error(ErrorKind::ModuleNotFound, pos, std::string(path)));
}

Engine::Engine() : resolver_(std::make_shared<NoImportResolver>()) {
  print_ = [](std::string_view text) { write_line(std::string(text)); };
  debug_ = [](std::string_view text, Position pos) {
    if (pos.none()) {
      write_line(std::string(text));
      return;
    }
    std::string line = std::to_string(pos.line);
    if (pos.column != 0) line += ":" + std::to_string(pos.column);
    write_line(line + " | " + std::string(text));
  };
  register_standard_library(*this);
}

Engine::~Engine() = default;

void Engine::register_native(std::string name, std::vector<ParamType> params, NativeBody body) {
  HostGroup& group = host_[std::move(name)];
  // The same name and parameter types replace the earlier registration.
  for (NativeFn& f : group.overloads) {
    if (f.params.size() != params.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < params.size() && same; ++k) {
      same = f.params[k].any == params[k].any && f.params[k].type == params[k].type &&
             f.params[k].custom_key == params[k].custom_key;
    }
    if (same) {
      f.body = std::move(body);
      return;
    }
  }
  // Overloads with fewer `any` parameters are tried first: the most specific wins.
  auto any_count = [](const std::vector<ParamType>& ps) {
    return std::count_if(ps.begin(), ps.end(), [](const ParamType& p) { return p.any; });
  };
  const auto count = any_count(params);
  auto at = std::find_if(group.overloads.begin(), group.overloads.end(),
                         [&](const NativeFn& f) { return any_count(f.params) > count; });
  group.overloads.insert(at, NativeFn{std::move(params), std::move(body)});
}

void Engine::mark_not_scanning(std::string_view name) {
  auto it = host_.find(name);
  if (it == host_.end()) return;
  for (NativeFn& f : it->second.overloads) f.scans_items = false;
}

const HostGroup* Engine::find_host(std::string_view name) const {
  auto it = host_.find(name);
  return it == host_.end() ? nullptr : &it->second;
}

std::vector<std::string_view> Engine::host_names() const {
  std::vector<std::string_view> names;
  names.reserve(host_.size());
  for (const auto& entry : host_) names.push_back(entry.first);
  std::sort(names.begin(), names.end());
  return names;
}

std::string_view Engine::custom_type_name(const void* key) const {
  auto it = type_names_.find(key);
  return it == type_names_.end() ? std::string_view("?") : std::string_view(it->second);
}

std::expected<Program, ParseError> Engine::compile(std::string_view script) const {
  // Reading the text is bounded as a run's reading is: by the operation limit,
  // at the cost of eval's (text_reading.h).
  auto parsed = parse_program(script, *this, compile_work(limits_.max_operations));
  if (!parsed) return std::unexpected(parsed.error());
  return Program(std::move(*parsed));
}

std::expected<Dynamic, Error> Engine::eval(std::string_view script) const {
  auto program = compile(script);
  if (!program) return std::unexpected(make_error(ErrorKind::Parsing, program.error().pos, program.error().message));
  Scope scope;
  return run(*program, scope);
}

std::expected<Dynamic, Error> Engine::run(const Program& program, Scope& scope) const {
  Session session(*this, program);
  auto result = session.run(scope);
  // The scope outlives the run: variables it declared that closures captured
  // stay as plain values.
  for (std::size_t k = 0; k < scope.size(); ++k) {
    Dynamic& value = scope.at(k).value;
    if (value.is_shared()) value = value.flatten_clone();
  }
  return result;
}

Session::Session(const Engine& engine, const Program& program)
    : evaluator_(std::make_unique<Evaluator>(engine, program.shared())) {}
Session::~Session() { evaluator_->release_captured(); }

std::expected<Dynamic, Error> Session::run(Scope& scope) { return evaluator_->run(scope); }

std::expected<Dynamic, Error> Session::call(Scope& scope, std::string_view name, std::vector<Dynamic> args) {
  auto r = evaluator_->call_named(scope, name, std::move(args));
  if (r || r.error().kind != ErrorKind::InFunctionCall) return r;
  return r;
}

std::uint64_t Session::operations() const { return evaluator_->operations(); }

void Session::store_host_state(const void* type_key, std::shared_ptr<void> state) {
  evaluator_->set_host_state(type_key, std::move(state));
}

}  // namespace orvane::script::rhai
