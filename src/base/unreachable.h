// Marks a point that control never reaches, such as the end of a switch that
// covers every value of an enum. g++ 12's library has no std::unreachable yet.
#pragma once

namespace orvane::base {

[[noreturn]] inline void unreachable() { __builtin_unreachable(); }

}  // namespace orvane::base
