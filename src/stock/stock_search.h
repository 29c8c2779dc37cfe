#pragma once
// Searching the three stock services: one GET per search on a "stock-search" thread, its reply
// turned into StockItems.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/channel.h"
#include "platform/result.h"
#include "stock/stock_item.h"

namespace kv::stock {

// Where the services live: settings, so that tests point them at a local server.
struct StockServices {
  std::string pexels_api = "https://api.pexels.com";
  std::string pixabay_api = "https://pixabay.com";
  std::string commons_api = "https://commons.wikimedia.org";
  // Plain HTTP to any host for the searches and for the addresses in their replies (thumbnails,
  // downloads): local test servers only.
  bool allow_plain_http = false;
  // Where stock files are saved; empty: library_dir().
  std::filesystem::path library;

  std::filesystem::path library_folder() const;
  // The source's address is plain http to this computer: a stand-in, whose hits may point at
  // this computer over plain http too (at no other host).
  bool local_stand_in(StockSource source) const;
  // Whether a hit of `source` may be fetched from `url` over plain http.
  bool plain_http_for_hit(StockSource source, const std::string& url) const;
};

// The hits of one search (possibly none), or an error text.
using StockSearchResult = Result<std::vector<StockItem>>;

// What the search thread sends: the search's outcome and, for its hits, those whose file is
// already in the library folder (mark_downloaded_results), looked up on the thread.
struct StockSearchReply {
  StockSearchResult result;
  std::map<std::string, std::filesystem::path> downloaded;
};

// The largest search reply that is read; real replies of 24 hits are far smaller.
inline constexpr size_t kMaxSearchReplyBytes = 8u << 20;

// Starts the "stock-search" thread; `query` comes trimmed, `key` is the source's API key (empty
// for Wikimedia Commons). Fails with "failed to spawn search thread".
Result<OneShot<StockSearchReply>::Receiver> spawn_stock_search(const StockServices& services, StockSource source,
                                                                StockKind kind, std::string query,
                                                                std::string key);

// One search each, blocking. The keys never appear in the error texts.
StockSearchResult search_pexels(const StockServices& services, StockKind kind, std::string_view query,
                                std::string_view key);
StockSearchResult search_pixabay(const StockServices& services, StockKind kind, std::string_view query,
                                 std::string_view key);
StockSearchResult search_commons(const StockServices& services, StockKind kind, std::string_view query);
StockSearchResult run_stock_search(const StockServices& services, StockSource source, StockKind kind,
                                   std::string_view query, std::string_view key);

// The GET shared by the searches: the JSON value, or "Network error: ...", "Bad reply (HTTP n):
// ...", the key and rate-limit texts, "HTTP n: ...". `secret` (the API key) is masked in every
// text that comes from outside.
Result<nlohmann::json> stock_get_json(const StockServices& services, const std::string& url,
                                      const std::optional<std::string>& authorization, std::string_view secret);

// Query-string encoding: ASCII letters, digits and "-._~" pass, a space becomes "+", every other
// byte "%XX".
std::string form_encode(std::string_view text);
// The extension of the file a URL names, lower case, at most 5 letters or digits; else "bin".
std::string url_extension(std::string_view url);

// One element of a reply to an item; none when it lacks what an item needs.
std::optional<StockItem> parse_pexels_photo(const nlohmann::json& element, StockKind kind);
std::optional<StockItem> parse_pexels_video(const nlohmann::json& element, StockKind kind);
std::optional<StockItem> parse_pixabay_photo(const nlohmann::json& element, StockKind kind);
std::optional<StockItem> parse_pixabay_video(const nlohmann::json& element, StockKind kind);
std::optional<StockItem> parse_commons_item(const nlohmann::json& page, StockKind kind);

// Stable, ascending by title compared as bytes.
void sort_by_title(std::vector<StockItem>& items);

// `text` with every occurrence of `secret` (as typed and form-encoded) replaced by "***".
std::string redact(std::string text, std::string_view secret);

}  // namespace kv::stock
