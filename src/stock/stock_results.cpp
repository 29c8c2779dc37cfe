/*
 * Finds the search results that already have a file on disk, by rebuilding the name their download
 * would get.
 */
#include "stock/stock_results.h"

namespace kv::stock {

std::map<std::string, std::filesystem::path> mark_downloaded_results(const std::vector<StockItem>& items,
                                                                     const std::filesystem::path& folder) {
  std::map<std::string, std::filesystem::path> downloaded;
  for (const StockItem& item : items) {
    std::filesystem::path path = folder / stock_file_name(item);
    std::error_code ec;
    // With the error_code overload, a path that cannot be checked counts as not downloaded instead
    // of throwing.
    if (std::filesystem::exists(path, ec)) downloaded[stock_item_key(item)] = std::move(path);
  }
  return downloaded;
}

}  // namespace kv::stock
