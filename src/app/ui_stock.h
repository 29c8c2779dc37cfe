#pragma once
// The Online view of the library panel: searching the stock services, the result tiles and
// what they ask for.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace kv {
class App;
}

namespace kv::ui {

// What the result tiles asked for in one frame; several parts may be set at once.
struct StockAction {
  std::optional<std::size_t> download;  // index into App.stock_results
  std::optional<std::string> cancel;    // a result key
  std::optional<std::pair<std::filesystem::path, bool>> place;  // a downloaded file, and whether to play it
};

// The hint of the key field: where the service hands out free keys.
std::string stock_key_hint(const App& app);

// The search row: source combo `stock_source`, Loops / Pictures, the query field, Search, and
// the API key field for the services that need one.
void stock_browser(App& app);
void stock_source_combo(App& app);
// One tile per result, with its action area below; fills `action`.
void stock_result_tiles(App& app, StockAction& action);
// Download, then cancel, then place.
void apply_stock_action(App& app, const StockAction& action);

// The whole Online view: the search row, the status line and the tiles, with their requests
// applied.
void stock_online_view(App& app);

}  // namespace kv::ui
