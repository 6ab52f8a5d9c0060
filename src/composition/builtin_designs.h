// The built-in designs, one constant each, defined in <design>.cpp. Their
// props and frame designs are described beside each definition.
#pragma once

#include "composition/builtin.h"

namespace orvane::composition {

// "HelloWorld": a title card on a slowly turning two-colour gradient with a
// breathing accent disc, a ring, two floating rounded squares and a progress
// line. Props: background_start, background_end, accent_color (hex colours),
// title, subtitle (texts).
extern const BuiltinDesign kHelloWorld;

// "NamedTimeEventsDemo": a rounded bar that fills between the named time
// events voice_start and voice_end. No props; fails every frame when either
// event is missing or voice_end precedes voice_start.
extern const BuiltinDesign kNamedTimeEventsDemo;

// "SpringRects": four rows of eight squares that spring 40 units to the right
// one column after another, repeating every 60 frames. No props; fails every
// frame when the spring refuses the render's fps.
extern const BuiltinDesign kSpringRects;

// "ShapesAndFilters": a blurred square with a coloured drop shadow, a spinning
// star in a transform group and a growing ring. No props.
extern const BuiltinDesign kShapesAndFilters;

// "CyberpunkGrid": a neon perspective floor seen through a fading
// chromatic-aberration layer, with a glowing title plate. No props.
extern const BuiltinDesign kCyberpunkGrid;

// "ComplexGradients": a four-stop background turning half a turn, two radial
// glows circling in opposite directions and a frosted panel. No props.
extern const BuiltinDesign kComplexGradients;

// "PodcastWaveform": an audiogram card with a badge, a pulsing avatar ring,
// the show's title and host line, a synthetic 28-bar waveform that lights up
// as the episode plays, a clock and a progress bar. Props: bg_top, bg_bottom,
// accent (hex colours), title, host, duration_label (texts).
extern const BuiltinDesign kPodcastWaveform;

// "KaraokeCaptions": five words in fixed slots highlighted one after another
// on a fixed timing table. Props: bg_top, bg_bottom, active_color,
// inactive_color (hex colours), tag (text).
extern const BuiltinDesign kKaraokeCaptions;

// "BarChartRace": four bars growing at different rates and re-ranked every
// frame, with a year counter. Props: title (text), bg (hex colour).
extern const BuiltinDesign kBarChartRace;

// "CodeTerminal": a terminal window in which a build command is typed behind a
// blinking cursor, above a short source listing and, once typed, a success
// badge. Props: bg (hex colour), terminal_title (text).
extern const BuiltinDesign kCodeTerminal;

}  // namespace orvane::composition
