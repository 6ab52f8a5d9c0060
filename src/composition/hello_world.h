// "HelloWorld": a title card on a slowly turning two-colour gradient with a
// breathing accent disc, a ring, two floating rounded squares and a progress
// line. Props: background_start, background_end, accent_color (hex colours),
// title, subtitle (texts).
#pragma once

#include "composition/builtin.h"

namespace orvane::composition {

extern const BuiltinDesign kHelloWorld;

}  // namespace orvane::composition
