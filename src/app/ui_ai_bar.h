#pragma once
// The AI bar: the row at the foot of the library panel where the performer picks the mode and the
// writer, types a description and starts, watches and cancels the AI job, with the job's status on
// a line of its own under the row. UI thread only.
#include <string>
#include <string_view>

#include "app/app.h"

namespace kv::ui {

// The toolkit ids of the bar's combo boxes and of its description field.
inline constexpr const char* kAiProviderId = "ai_provider";
inline constexpr const char* kImageProviderId = "image_provider";
inline constexpr const char* kAiEffectTargetId = "ai_effect_target";
inline constexpr const char* kAiPromptId = "##ai_prompt";

// The mode button's text, its hover text and the description field's hint.
std::string_view ai_mode_text(AiMode mode);
std::string_view ai_mode_hover(AiMode mode);
std::string_view ai_mode_hint(AiMode mode);
// "Set BPM " and the tempo as the nearest whole number.
std::string set_bpm_text(float bpm);

// The bar's row and its status line (ai_bar_height() high together); called once per frame by the
// library panel.
void ai_bar(App& app);
float ai_bar_height();

// The combo boxes' lists; each writes the chosen value into the field it is given.
// The writers' list offers the local models that `installed` holds.
void ai_provider_combo(std::string& provider, const AiInstalled& installed);
void image_provider_combo(std::string& provider);
void effect_target_combo(EffectTarget& target);

}  // namespace kv::ui
