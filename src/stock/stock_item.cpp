/*
 * Derives the texts and names of a stock result from its source, id, title and extension. One
 * table row per source feeds the text lookups, so the rows must stay in the order of the enum
 * values. The key and the file name depend on the item alone, which lets a later search recognise
 * an earlier download.
 */
#include "stock/stock_item.h"

#include "download/download_paths.h"

namespace kv::stock {

namespace {

// Each source's texts, in the order of StockSource.
struct SourceTexts {
  std::string_view display_name, label, file_word, licence_line;
};
constexpr SourceTexts kSourceTexts[] = {
    {"Pexels", "Pexels", "pexels", "Pexels licence: free to use, no attribution required"},
    {"Pixabay", "Pixabay", "pixabay", "Pixabay Content Licence: free to use, no attribution required"},
    {"Wikimedia Commons", "Wikimedia", "commons",
     "Creative Commons / public domain: check each file's licence and credit the author"},
};

// A value outside the enumeration reads as the last source, Commons.
const SourceTexts& texts(StockSource source) {
  const auto index = static_cast<std::size_t>(source);
  return kSourceTexts[index < std::size(kSourceTexts) ? index : std::size(kSourceTexts) - 1];
}

}  // namespace

std::string_view display_name(StockSource source) { return texts(source).display_name; }
std::string_view label(StockSource source) { return texts(source).label; }
std::string_view file_word(StockSource source) { return texts(source).file_word; }
std::string_view licence_line(StockSource source) { return texts(source).licence_line; }

std::string_view badge(StockKind kind) { return kind == StockKind::Loops ? "VIDEO" : "IMAGE"; }

std::string stock_item_key(const StockItem& item) { return std::string(label(item.source)) + ":" + item.id; }

std::string stock_file_name(const StockItem& item) {
  const std::string slug = slugify(item.title, 4);
  std::string name = std::string(file_word(item.source)) + "-" + item.id;
  // With id 123, ext "mp4" and the slug "sea", a Pexels item becomes "pexels-123-sea.mp4"; an
  // empty slug gives "pexels-123.mp4" without a stray hyphen.
  if (!slug.empty()) name += "-" + slug;
  return name + "." + item.ext;
}

}  // namespace kv::stock
