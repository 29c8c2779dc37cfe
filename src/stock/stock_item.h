#pragma once
// Free stock loops and pictures from three services: what one search hit is, and its names.
#include <cstdint>
#include <string>
#include <string_view>

namespace kv::stock {

enum class StockSource : std::uint8_t { Pexels = 0, Pixabay = 1, Commons = 2 };
enum class StockKind : std::uint8_t { Loops = 0, Pictures = 1 };

inline constexpr StockSource kStockSources[] = {StockSource::Pexels, StockSource::Pixabay, StockSource::Commons};

// In the source combo and in "Searching {}...".
std::string_view display_name(StockSource source);
// In result keys and thus in download labels.
std::string_view label(StockSource source);
// The first word of downloaded file names.
std::string_view file_word(StockSource source);
// In the result summary and the tile's hover text.
std::string_view licence_line(StockSource source);
// The tile badge: "VIDEO" or "IMAGE".
std::string_view badge(StockKind kind);

struct StockItem {
  std::string id;  // decimal digits (the page id on Wikimedia Commons)
  std::string title;
  std::string credit;
  std::string thumb_url;  // may be empty
  std::string download_url;
  std::string ext;       // without the dot
  std::string page_url;  // may be empty
  StockKind kind = StockKind::Loops;
  StockSource source = StockSource::Pexels;

  friend bool operator==(const StockItem&, const StockItem&) = default;
};

// "{label}:{id}", e.g. "Pexels:123": identifies a result for thumbnails, downloads and the map
// of downloaded results.
std::string stock_item_key(const StockItem& item);

// The downloaded file's name: "{file word}-{id}-{slug of the title, 4 words}.{ext}", without
// the slug part when the title has no letters or digits.
std::string stock_file_name(const StockItem& item);

}  // namespace kv::stock
