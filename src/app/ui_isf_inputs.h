#pragma once
// The ISF clip's rows of the clip inspector: the file's problems, its description, one row per
// input editing the clip's values, and "Reset inputs". UI thread only.
#include "model/composition.h"

namespace kv::ui {

// Draws the rows into the calling property grid and edits `clip.values`.
void isf_input_editor(IsfClip& clip);

}  // namespace kv::ui
