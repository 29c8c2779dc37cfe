/*
 * Picks a screen and a rectangle for an extra window from plain values, with no window-system
 * call, so it runs without a display.
 */
#include <algorithm>

#include "shell/shell.h"

namespace kv::shell {

std::optional<Placement> plan_placement(const ViewportSpec& spec, const std::vector<MonitorInfo>& screens,
                                        std::optional<size_t> holding) {
  if (screens.empty()) return std::nullopt;
  // Either index may be none or out of range: with three screens, 7 is ignored.
  auto listed = [&](std::optional<size_t> index) { return index && *index < screens.size(); };
  size_t target = 0;
  if (spec.fullscreen && listed(spec.screen)) {
    target = *spec.screen;
  } else if (listed(holding)) {
    target = *holding;
  }
  const Rect& bounds = screens[target].bounds;
  if (spec.fullscreen) return Placement{true, bounds};
  // A window larger than the screen keeps its top-left corner (and title bar) on it.
  const float width = static_cast<float>(spec.width);
  const float height = static_cast<float>(spec.height);
  // A 960 wide window on a 1280 wide screen at 3200 gets 3200 + 160.
  const float x = bounds.x + std::max(0.0f, (bounds.width - width) * 0.5f);
  const float y = bounds.y + std::max(0.0f, (bounds.height - height) * 0.5f);
  return Placement{false, {x, y, width, height}};
}

}  // namespace kv::shell
