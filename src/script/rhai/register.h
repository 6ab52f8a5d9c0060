// Typed registration of host functions: Engine::register_fn deduces the script
// parameter types from a callable's signature.
//
//   engine.register_fn("rect", [](Scene& s, double x, double y, std::string_view c) { ... });
//
// Parameter types: std::int64_t (integer), double (float), bool, char32_t,
// std::string / std::string_view (string), Array, Map, Blob, FnPtr, Dynamic (any
// value), a registered host type T (by value: a copy). A first parameter taken
// by non-const reference (T&, Array&, std::string&, Dynamic&) is the receiver,
// changed in place, and such a method is refused on a constant; a method that
// only reads its receiver takes `const T&`. An optional leading `CallContext&`
// is not a script parameter.
// Results: void (unit), the types above, any other integer or floating type
// (widened), a host type, or std::expected<R, Error> to fail.
// Included by engine.h.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace orvane::script::rhai {

namespace detail {

template <class T>
struct Signature;
template <class R, class... A>
struct Signature<R (*)(A...)> {
  using Result = R;
  using Args = std::tuple<A...>;
};
template <class R, class... A>
struct Signature<R(A...)> : Signature<R (*)(A...)> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const> : Signature<R (*)(A...)> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...)> : Signature<R (*)(A...)> {};
template <class F>
  requires requires { &F::operator(); }
struct Signature<F> : Signature<decltype(&F::operator())> {};

template <class T>
inline constexpr bool kBuiltinParam =
    std::is_same_v<T, std::int64_t> || std::is_same_v<T, double> || std::is_same_v<T, bool> ||
    std::is_same_v<T, char32_t> || std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view> ||
    std::is_same_v<T, Array> || std::is_same_v<T, Map> || std::is_same_v<T, Blob> ||
    std::is_same_v<T, FnPtr> || std::is_same_v<T, Range> || std::is_same_v<T, Dynamic>;

template <class P>
ParamType param_type_of();

template <class P>
constexpr bool is_mut_ref();

template <class P>
ParamType param_type() {
  ParamType p = param_type_of<P>();
  p.by_ref = is_mut_ref<P>();
  return p;
}

template <class P>
ParamType param_type_of() {
  using T = std::remove_cvref_t<P>;
  static_assert(!std::is_arithmetic_v<T> || kBuiltinParam<T>,
                "script numbers are std::int64_t or double; bool and char32_t for flags and chars");
  if constexpr (std::is_same_v<T, std::int64_t>) return {Type::Int};
  else if constexpr (std::is_same_v<T, double>) return {Type::Float};
  else if constexpr (std::is_same_v<T, bool>) return {Type::Bool};
  else if constexpr (std::is_same_v<T, char32_t>) return {Type::Char};
  else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) return {Type::String};
  else if constexpr (std::is_same_v<T, Array>) return {Type::Array};
  else if constexpr (std::is_same_v<T, Map>) return {Type::Map};
  else if constexpr (std::is_same_v<T, Blob>) return {Type::Blob};
  else if constexpr (std::is_same_v<T, FnPtr>) return {Type::FnPtr};
  else if constexpr (std::is_same_v<T, Range>) return {Type::Range};
  else if constexpr (std::is_same_v<T, Dynamic>) return {Type::Unit, nullptr, true};
  else return {Type::Custom, type_key_of<T>()};
}

template <class P>
constexpr bool is_mut_ref() {
  return std::is_lvalue_reference_v<P> && !std::is_const_v<std::remove_reference_t<P>>;
}

// The argument as the parameter type wants it. References stay valid for the call.
template <class P>
decltype(auto) extract(Dynamic* arg) {
  using T = std::remove_cvref_t<P>;
  if constexpr (std::is_same_v<T, Dynamic>) {
    if constexpr (is_mut_ref<P>()) return static_cast<Dynamic&>(arg->flat_mut());
    else return static_cast<const Dynamic&>(arg->flat());
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return arg->flat().as_int();
  } else if constexpr (std::is_same_v<T, double>) {
    return arg->flat().as_float();
  } else if constexpr (std::is_same_v<T, bool>) {
    return arg->flat().as_bool();
  } else if constexpr (std::is_same_v<T, char32_t>) {
    return arg->flat().as_char();
  } else if constexpr (std::is_same_v<T, std::string_view>) {
    return std::string_view(arg->flat().as_string());
  } else if constexpr (std::is_same_v<T, std::string>) {
    if constexpr (is_mut_ref<P>()) return static_cast<std::string&>(arg->flat_mut().string_mut());
    else return static_cast<const std::string&>(arg->flat().as_string());
  } else if constexpr (std::is_same_v<T, Array>) {
    if constexpr (is_mut_ref<P>()) return static_cast<Array&>(arg->flat_mut().array_mut());
    else return static_cast<const Array&>(arg->flat().as_array());
  } else if constexpr (std::is_same_v<T, Map>) {
    if constexpr (is_mut_ref<P>()) return static_cast<Map&>(arg->flat_mut().map_mut());
    else return static_cast<const Map&>(arg->flat().as_map());
  } else if constexpr (std::is_same_v<T, Blob>) {
    if constexpr (is_mut_ref<P>()) return static_cast<Blob&>(arg->flat_mut().blob_mut());
    else return static_cast<const Blob&>(arg->flat().as_blob());
  } else if constexpr (std::is_same_v<T, FnPtr>) {
    return static_cast<const FnPtr&>(arg->flat().as_fn_ptr());
  } else if constexpr (std::is_same_v<T, Range>) {
    return arg->flat().as_range();
  } else {
    if constexpr (is_mut_ref<P>()) {
      return static_cast<T&>(*static_cast<T*>(arg->flat_mut().custom_mut().address()));
    } else {
      return static_cast<const T&>(*arg->flat().template try_custom<T>());
    }
  }
}

template <class R>
Dynamic to_dynamic(R&& value) {
  using T = std::remove_cvref_t<R>;
  if constexpr (std::is_same_v<T, Dynamic>) return std::forward<R>(value);
  else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, char32_t> || std::is_same_v<T, std::int64_t> ||
                     std::is_same_v<T, double>)
    return Dynamic(value);
  else if constexpr (std::is_integral_v<T>) return Dynamic(static_cast<std::int64_t>(value));
  else if constexpr (std::is_floating_point_v<T>) return Dynamic(static_cast<double>(value));
  else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view> ||
                     std::is_same_v<T, Array> || std::is_same_v<T, Map> || std::is_same_v<T, Blob> ||
                     std::is_same_v<T, FnPtr> || std::is_same_v<T, Range> || std::is_same_v<T, Timestamp>)
    return Dynamic(std::forward<R>(value));
  else return Dynamic::custom<T>(std::forward<R>(value));
}

template <class T>
struct IsExpected : std::false_type {};
template <class T>
struct IsExpected<std::expected<T, Error>> : std::true_type {};

template <class F, class Args, std::size_t Skip, std::size_t... I>
std::expected<Dynamic, Error> invoke(const F& f, CallContext& ctx, std::span<Dynamic*> args,
                                     std::index_sequence<I...>) {
  auto call = [&]() -> decltype(auto) {
    if constexpr (Skip == 1) {
      return f(ctx, extract<std::tuple_element_t<I + 1, Args>>(args[I])...);
    } else {
      (void)ctx;
      return f(extract<std::tuple_element_t<I, Args>>(args[I])...);
    }
  };
  using R = decltype(call());
  if constexpr (std::is_void_v<R>) {
    call();
    return Dynamic();
  } else if constexpr (IsExpected<std::remove_cvref_t<R>>::value) {
    auto r = call();
    if (!r) return std::unexpected(std::move(r.error()));
    if constexpr (std::is_void_v<typename std::remove_cvref_t<R>::value_type>) {
      return Dynamic();
    } else {
      return to_dynamic(std::move(*r));
    }
  } else {
    return to_dynamic(call());
  }
}

template <class Args, std::size_t Skip, std::size_t... I>
std::vector<ParamType> param_types(std::index_sequence<I...>) {
  return {param_type<std::tuple_element_t<I + Skip, Args>>()...};
}

}  // namespace detail

template <class F>
void Engine::register_fn(std::string name, F&& f) {
  using Fn = std::decay_t<F>;
  using Sig = detail::Signature<std::conditional_t<std::is_function_v<std::remove_pointer_t<Fn>>,
                                                   std::remove_pointer_t<Fn>*, Fn>>;
  using Args = typename Sig::Args;
  constexpr std::size_t kArity = std::tuple_size_v<Args>;
  constexpr std::size_t kSkip = [] {
    if constexpr (kArity > 0) {
      return std::is_same_v<std::remove_cvref_t<std::tuple_element_t<0, Args>>, CallContext> ? 1 : 0;
    } else {
      return 0;
    }
  }();
  constexpr std::size_t kParams = kArity - kSkip;
  std::vector<ParamType> params = detail::param_types<Args, kSkip>(std::make_index_sequence<kParams>());
  register_native(std::move(name), std::move(params),
                  [fn = Fn(std::forward<F>(f))](CallContext& ctx, std::span<Dynamic*> args) {
                    return detail::invoke<Fn, Args, kSkip>(fn, ctx, args, std::make_index_sequence<kParams>());
                  });
}

}  // namespace orvane::script::rhai
