// Trimming of the Unicode White_Space property from UTF-8 text, as the model's
// readers (colour text, props, sources) name it; the helpers themselves live
// in base/unicode_text.h.
#pragma once

#include "base/unicode_text.h"

namespace orvane::model {

// `text` without White_Space characters at either end; ill-formed UTF-8 is
// never trimmed.
using base::trim_white_space;

// The byte length of the White_Space character starting at byte `i` of `text`
// (i < text.size()), or 0 when none starts there.
using base::white_space_at;

}  // namespace orvane::model
