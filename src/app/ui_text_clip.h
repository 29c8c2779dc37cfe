#pragma once
// The text clip's rows of the clip inspector: text, font, size, alignment, style, outline,
// entrance and line advance. UI thread only.
#include <optional>
#include <string>
#include <vector>

#include "model/composition.h"
#include "platform/channel.h"
#include "text/system_fonts.h"

namespace kv::ui {

// The system font list for the font drop-down, read on a "font-list" thread the first time it is
// asked for, so that the UI never waits on the font folders.
class FontListReader {
 public:
  // The fonts once read (possibly none); none while they are being read. The first call starts
  // the reading.
  const std::vector<text::SystemFont>* fonts();
  // Why the fonts could not be read (the thread did not start or ended without a list).
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  std::optional<OneShot<std::vector<text::SystemFont>>::Receiver> pending_;
  std::optional<std::vector<text::SystemFont>> fonts_;
  std::optional<std::string> failure_;
};

// Draws the eight rows into the calling property grid and edits the text clip; true while the
// text is being typed in (the text is part of the grid's structure, so the caller holds the undo
// step for the whole edit).
bool text_clip_editor(TextClip& clip, FontListReader& fonts);

}  // namespace kv::ui
