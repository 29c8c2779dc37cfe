#include "stock/stock_item.h"

#include "download/download_paths.h"

namespace kv::stock {

std::string_view display_name(StockSource source) {
  switch (source) {
    case StockSource::Pexels: return "Pexels";
    case StockSource::Pixabay: return "Pixabay";
    case StockSource::Commons: return "Wikimedia Commons";
  }
  return "Wikimedia Commons";
}

std::string_view label(StockSource source) {
  switch (source) {
    case StockSource::Pexels: return "Pexels";
    case StockSource::Pixabay: return "Pixabay";
    case StockSource::Commons: return "Wikimedia";
  }
  return "Wikimedia";
}

std::string_view file_word(StockSource source) {
  switch (source) {
    case StockSource::Pexels: return "pexels";
    case StockSource::Pixabay: return "pixabay";
    case StockSource::Commons: return "commons";
  }
  return "commons";
}

std::string_view licence_line(StockSource source) {
  switch (source) {
    case StockSource::Pexels: return "Pexels licence: free to use, no attribution required";
    case StockSource::Pixabay: return "Pixabay Content Licence: free to use, no attribution required";
    case StockSource::Commons:
      return "Creative Commons / public domain: check each file's licence and credit the author";
  }
  return "Creative Commons / public domain: check each file's licence and credit the author";
}

std::string_view badge(StockKind kind) { return kind == StockKind::Loops ? "VIDEO" : "IMAGE"; }

std::string stock_item_key(const StockItem& item) { return std::string(label(item.source)) + ":" + item.id; }

std::string stock_file_name(const StockItem& item) {
  const std::string slug = slugify(item.title, 4);
  std::string name = std::string(file_word(item.source)) + "-" + item.id;
  if (!slug.empty()) name += "-" + slug;
  return name + "." + item.ext;
}

}  // namespace kv::stock
