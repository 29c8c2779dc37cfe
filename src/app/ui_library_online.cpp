// The library's Online view: the stock browser's place in the library body.
#include "app/ui_common.h"
#include "app/ui_library.h"

namespace kv::ui {
namespace {

constexpr const char* kOnlineHelp =
    "Free stock loops and pictures. Pexels and Pixabay need a free API key (one minute to get); Wikimedia Commons "
    "needs none. Downloads land in My Media.";

}  // namespace

void library_online_view(App& app) {
  if (!app.stock_status.empty()) {
    weak_text(app.stock_status);
    return;
  }
  ImGui::PushTextWrapPos(0.0f);
  weak_text(kOnlineHelp);
  ImGui::PopTextWrapPos();
}

}  // namespace kv::ui
