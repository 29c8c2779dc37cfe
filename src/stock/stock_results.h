#pragma once
// Preparing the result tiles after a search.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "stock/stock_item.h"
#include "stock/thumbnails.h"

namespace kv::stock {

// The results whose file is already in `folder` (by stock_file_name), key -> path. A new map.
std::map<std::string, std::filesystem::path> mark_downloaded_results(const std::vector<StockItem>& items,
                                                                     const std::filesystem::path& folder);

// The thumbnails to fetch, in list order: every result with a thumbnail address whose key has
// no texture yet.
template <class Texture>
std::vector<ThumbRequest> queue_new_thumbnails(const std::vector<StockItem>& items,
                                               const std::map<std::string, Texture>& textures) {
  std::vector<ThumbRequest> requests;
  for (const StockItem& item : items) {
    if (item.thumb_url.empty()) continue;
    std::string key = stock_item_key(item);
    if (textures.contains(key)) continue;
    requests.push_back({std::move(key), item.thumb_url});
  }
  return requests;
}

}  // namespace kv::stock
