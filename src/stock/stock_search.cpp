/*
 * Searches three stock services over HTTP and turns their JSON replies into one common item type.
 * Each search runs on its own thread: the source picks a search function, which builds the
 * address, fetches the reply through a shared helper and passes its elements to the parser for
 * that service and kind. An element without an id or a download address is skipped, while a failed
 * request or an unreadable reply fails the whole search. A successful list is then compared with
 * the library folder, and the outcome goes back through a one-shot channel.
 */
#include "stock/stock_search.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <nlohmann/json.hpp>

#include "download/download_paths.h"
#include "download/http_download.h"
#include "model/text_utf8.h"
#include "platform/thread.h"
#include "stock/stock_results.h"

namespace kv::stock {
namespace {

using nlohmann::json;

constexpr int kPageSize = 24;
constexpr long kSearchTimeoutSecs = 30;

// A member that is a JSON string.
std::optional<std::string> text_of(const json& object, const char* name) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(name);
  // A member of another type, such as null, reads the same as a missing one, so the callers'
  // fallbacks cover both.
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A member that is a non-negative JSON integer.
std::optional<std::uint64_t> whole_of(const json& object, const char* name) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(name);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  // The signed read is made only for values stored as signed; an unsigned value of 2^63 or more
  // would come out negative and be refused. Fractions were already turned away above.
  if (!it->is_number_unsigned() && it->get<std::int64_t>() < 0) return std::nullopt;
  return it->get<std::uint64_t>();
}

// Yields a shared null for a missing member, so lookups can be chained through absent levels
// without checks. The reference otherwise points into `object`, which must outlive it.
const json& member(const json& object, const char* name) {
  static const json kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(name);
  return it == object.end() ? kNull : *it;
}

// "{name} on {site}", or "Unknown" without a name.
std::string credit_on(const std::optional<std::string>& name, std::string_view site) {
  return name ? *name + " on " + std::string(site) : std::string("Unknown");
}

// What every parser fills alike; none without a download address or an id.
std::optional<StockItem> base_item(const json& element, const char* id_name, std::optional<std::string> download,
                                   StockKind kind, StockSource source) {
  if (!download) return std::nullopt;
  std::optional<std::uint64_t> id = whole_of(element, id_name);
  if (!id) return std::nullopt;
  StockItem item;
  item.download_url = std::move(*download);
  item.id = std::to_string(*id);
  item.ext = url_extension(item.download_url);
  item.kind = kind;
  item.source = source;
  return item;
}

std::string join_base(const std::string& base, std::string_view path) {
  std::string url = base;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url + std::string(path);
}

// Keeps the order of the reply and drops just the elements that `parse` refuses. A value that is
// not an array gives an empty list, not an error.
std::vector<StockItem> parse_list(const json& list, StockKind kind,
                                  std::optional<StockItem> (*parse)(const json&, StockKind)) {
  std::vector<StockItem> items;
  if (!list.is_array()) return items;
  for (const json& element : list) {
    if (std::optional<StockItem> item = parse(element, kind)) items.push_back(std::move(*item));
  }
  return items;
}

// The entries of a Pexels "video_files" array whose "file_type" is exactly "video/mp4".
std::vector<const json*> mp4_video_files(const json& files) {
  // The pointers refer to elements of `files`, so the array must stay alive and unchanged while
  // they are used.
  std::vector<const json*> mp4;
  for (const json& file : files) {
    if (text_of(file, "file_type") == "video/mp4") mp4.push_back(&file);
  }
  return mp4;
}

}  // namespace

std::filesystem::path StockServices::library_folder() const { return library.empty() ? library_dir() : library; }

bool StockServices::local_stand_in(StockSource source) const {
  switch (source) {
    case StockSource::Pexels: return is_local_http(pexels_api);
    case StockSource::Pixabay: return is_local_http(pixabay_api);
    default: return is_local_http(commons_api);
  }
}

bool StockServices::plain_http_for_hit(StockSource source, const std::string& url) const {
  // Without the general permission both conditions must hold: a local address in a hit is accepted
  // only if the service that returned it is itself configured at a local one.
  return allow_plain_http || (local_stand_in(source) && is_local_http(url));
}

// Encodes for a query string, where a space becomes "+": "a b&c" gives "a+b%26c".
std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (char ch : text) {
    // Bytes from 0x80 up may be negative as plain char, which would make the table index below
    // negative. As unsigned, the byte 0xC3 splits into 12 and 3 and gives "%C3".
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string url_extension(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  const size_t dot = url.rfind('.');
  std::string_view tail = dot == std::string_view::npos ? url : url.substr(dot + 1);
  if (tail.size() > 5) return "bin";
  std::string ext;
  for (char c : tail) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return "bin";
    ext += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return ext;
}

std::string redact(std::string text, std::string_view secret) {
  // An empty pattern matches at every position, so the loop below would never end.
  if (secret.empty()) return text;
  // Both spellings are masked because the key may have been placed in an address: "a+b" appears
  // there as "a%2Bb".
  for (const std::string& form : {std::string(secret), form_encode(secret)}) {
    size_t at = 0;
    while ((at = text.find(form, at)) != std::string::npos) {
      text.replace(at, form.size(), "***");
      // Continues after the inserted stars, so that a secret made of stars is not found again
      // inside its own mask.
      at += 3;
    }
  }
  return text;
}

std::optional<StockItem> parse_pexels_photo(const json& element, StockKind kind) {
  const json& src = member(element, "src");
  std::optional<std::string> download = text_of(src, "large2x");
  if (!download) download = text_of(src, "original");
  std::optional<StockItem> item = base_item(element, "id", std::move(download), kind, StockSource::Pexels);
  if (!item) return std::nullopt;
  std::optional<std::string> alt = text_of(element, "alt");
  item->title = alt && !alt->empty() ? *alt : "Pexels photo";
  // A missing photographer gives "Unknown on Pexels", whereas passing the empty optional on would
  // give plain "Unknown".
  item->credit = credit_on(text_of(element, "photographer").value_or("Unknown"), "Pexels");
  // `download` has been moved into the item by now, so the fallback reads the address from there.
  item->thumb_url = text_of(src, "medium").value_or(item->download_url);
  item->page_url = text_of(element, "url").value_or("");
  return item;
}

std::optional<StockItem> parse_pexels_video(const json& element, StockKind) {
  const json& files = member(element, "video_files");
  if (!files.is_array()) return std::nullopt;
  const std::vector<const json*> mp4 = mp4_video_files(files);
  if (mp4.empty()) return std::nullopt;
  // An unknown height counts as -1: it is outside the preferred range and loses to any known
  // height, yet the file can still be chosen when nothing better exists. The cap keeps huge values
  // from turning negative in the cast.
  auto height = [](const json* file) -> std::int64_t {
    std::optional<std::uint64_t> h = whole_of(*file, "height");
    return h ? static_cast<std::int64_t>(std::min<std::uint64_t>(*h, INT64_MAX)) : -1;
  };
  const json* chosen = nullptr;
  // First choice is the tallest file from 720 to 1080 lines, the later one winning a tie: heights
  // 540, 720, 1080 and 2160 select 1080.
  for (const json* file : mp4) {
    const std::int64_t h = height(file);
    if (h >= 720 && h <= 1080 && (chosen == nullptr || h >= height(chosen))) chosen = file;
  }
  // With nothing in that range the tallest file of all is taken, so 360, 540 and 2160 select 2160.
  if (chosen == nullptr) {
    for (const json* file : mp4) {
      if (chosen == nullptr || height(file) >= height(chosen)) chosen = file;
    }
  }
  std::optional<StockItem> found =
      base_item(element, "id", text_of(*chosen, "link"), StockKind::Loops, StockSource::Pexels);
  if (!found) return std::nullopt;
  StockItem& item = *found;
  // The title is made from the last part of the page address: ".../video/blue-sea-123/" becomes
  // "blue sea 123". The view below points into `page`, so it must not be used beyond this block.
  if (std::optional<std::string> page = text_of(element, "url")) {
    std::string_view path = *page;
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const size_t slash = path.rfind('/');
    std::string title(slash == std::string_view::npos ? path : path.substr(slash + 1));
    std::replace(title.begin(), title.end(), '-', ' ');
    item.title = std::move(title);
  } else {
    item.title = "Pexels video";
  }
  item.credit = credit_on(text_of(member(element, "user"), "name"), "Pexels");
  item.thumb_url = text_of(element, "image").value_or("");
  // The file was selected by its "video/mp4" type, so this replaces whatever extension its address
  // suggested.
  item.ext = "mp4";
  item.page_url = text_of(element, "url").value_or("");
  return found;
}

std::optional<StockItem> parse_pixabay_video(const json& element, StockKind kind) {
  const json& videos = member(element, "videos");
  // A pointer, since the fallback has to switch to another rendition. When "medium" is absent it
  // points at the shared null, which simply has no "url".
  const json* rendition = &member(videos, "medium");
  std::optional<std::string> download = text_of(*rendition, "url");
  if (!download) {
    rendition = &member(videos, "small");
    download = text_of(*rendition, "url");
  }
  std::optional<StockItem> item = base_item(element, "id", std::move(download), kind, StockSource::Pixabay);
  if (!item) return std::nullopt;
  // The thumbnail comes from the rendition being downloaded, then from "tiny", and stays empty if
  // neither has one.
  item->thumb_url = text_of(*rendition, "thumbnail").value_or(text_of(member(videos, "tiny"), "thumbnail").value_or(""));
  item->title = text_of(element, "tags").value_or("Pixabay video");
  item->credit = credit_on(text_of(element, "user"), "Pixabay");
  item->page_url = text_of(element, "pageURL").value_or("");
  return item;
}

std::optional<StockItem> parse_pixabay_photo(const json& element, StockKind kind) {
  std::optional<std::string> download = text_of(element, "largeImageURL");
  if (!download) download = text_of(element, "webformatURL");
  std::optional<StockItem> item = base_item(element, "id", std::move(download), kind, StockSource::Pixabay);
  if (!item) return std::nullopt;
  item->title = text_of(element, "tags").value_or("Pixabay photo");
  item->credit = credit_on(text_of(element, "user"), "Pixabay");
  item->thumb_url = text_of(element, "previewURL").value_or(item->download_url);
  item->page_url = text_of(element, "pageURL").value_or("");
  return item;
}

namespace {

// Drops every "<...>" tag; a ">" is always dropped, also outside a tag.
std::string strip_tags(std::string_view text) {
  std::string out;
  // "<b>Ann</b>" gives "Ann"; a "<" that is never closed drops the rest of the text.
  bool in_tag = false;
  for (char c : text) {
    if (c == '<') {
      in_tag = true;
    } else if (c == '>') {
      in_tag = false;
    } else if (!in_tag) {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<StockItem> parse_commons_item(const json& page, StockKind kind) {
  const json& infos = member(page, "imageinfo");
  if (!infos.is_array() || infos.empty()) return std::nullopt;
  const json& info = infos.front();
  std::optional<std::string> url = text_of(info, "url");
  if (!url) return std::nullopt;
  std::optional<std::string> mime = text_of(info, "mime");
  if (!mime) return std::nullopt;
  // The reply is filtered by MIME type, whatever the search text asked for. Loops accept any video
  // type, pictures only the four listed, so an image/tiff page is dropped.
  if (kind == StockKind::Loops) {
    if (!mime->starts_with("video/")) return std::nullopt;
  } else if (*mime != "image/png" && *mime != "image/gif" && *mime != "image/jpeg" && *mime != "image/webp") {
    return std::nullopt;
  }
  std::optional<std::uint64_t> id = whole_of(page, "pageid");
  if (!id) return std::nullopt;

  std::string title = text_of(page, "title").value_or("File");
  while (title.starts_with("File:")) title.erase(0, 5);
  // Only the last dot and what follows it are cut, so "Red sea.v2.webm" keeps "Red sea.v2".
  if (const size_t dot = title.rfind('.'); dot != std::string::npos) title.erase(dot);
  const json& metadata = member(info, "extmetadata");
  std::string artist;
  if (std::optional<std::string> value = text_of(member(metadata, "Artist"), "value")) {
    // Tags go before the trimming, because white space inside them is exposed only then: "<b> Ann
    // </b>" becomes " Ann " and then "Ann".
    artist = std::string(utf8::trim_white_space(strip_tags(*value)));
  }
  const std::string licence = text_of(member(metadata, "LicenseShortName"), "value").value_or("see file page");

  StockItem item;
  item.id = std::to_string(*id);
  item.title = std::move(title);
  item.credit = (artist.empty() ? std::string("Wikimedia Commons") : artist) + " \u00b7 " + licence;
  item.download_url = *url;
  item.thumb_url = text_of(info, "thumburl").value_or(*url);
  item.ext = url_extension(*url);
  item.page_url = text_of(info, "descriptionurl").value_or("");
  item.kind = kind;
  item.source = StockSource::Commons;
  return item;
}

void sort_by_title(std::vector<StockItem>& items) {
  // Comparing bytes makes the order independent of the locale, with "Z" before "a"; the stable
  // sort leaves items with equal titles in their incoming order.
  std::stable_sort(items.begin(), items.end(), [](const StockItem& a, const StockItem& b) {
    return std::string_view(a.title) < std::string_view(b.title);  // bytes (char_traits<char> compares unsigned)
  });
}

// Fetches and parses one reply, turning each kind of failure into a message for the user. `secret`
// is the text to mask in those messages, separate from `authorization` because a key can also
// travel in the address.
Result<json> stock_get_json(const StockServices& services, const std::string& url,
                            const std::optional<std::string>& authorization, std::string_view secret) {
  HttpGetOptions options;
  options.timeout_secs = kSearchTimeoutSecs;
  options.max_body_bytes = kMaxSearchReplyBytes;
  // Plain HTTP needs either the general permission or a local address; any other address must be
  // HTTPS and is refused below before a request is made.
  options.https_only = !services.allow_plain_http && !is_local_http(url);
  if (authorization) options.headers.push_back("Authorization: " + *authorization);
  if (options.https_only && !url.starts_with("https://")) return fail("Network error: refused an address that is not HTTPS");
  Result<HttpReply> reply = http_get(url, options);
  if (!reply) return fail("Network error: " + redact(reply.error(), secret));
  json value;
  // Parsing precedes the status check because the default case below reads the service's own
  // "error" text from the body. A body that is not JSON is thus reported as a bad reply whatever
  // its status, with the status in the message.
  try {
    value = json::parse(reply->body);
  } catch (const json::exception& e) {
    // The parser's message can quote part of the body, hence the masking.
    return fail("Bad reply (HTTP " + std::to_string(reply->status) + "): " + redact(e.what(), secret));
  }
  switch (reply->status) {
    case 200:
      return value;
    case 401:
    case 403:
      return fail("The API key was rejected. Check it under the Online tab.");
    case 429:
      return fail("Rate limit reached; try again in a minute.");
    default:
      return fail("HTTP " + std::to_string(reply->status) + ": " +
                  redact(text_of(value, "error").value_or("request failed"), secret));
  }
}

StockSearchResult search_pexels(const StockServices& services, StockKind kind, std::string_view query,
                                std::string_view key) {
  const std::string trimmed(utf8::trim_white_space(key));
  if (trimmed.empty()) return fail("Pexels needs a free API key: enter it under the Online tab.");
  // The key is sent as a header value, so its characters are checked before use. Pixabay's key
  // needs no such check, as it is form-encoded into the address.
  if (!header_text_is_sendable(trimmed)) return fail("The Pexels API key holds characters that cannot be sent.");
  const bool loops = kind == StockKind::Loops;
  const std::string url = join_base(services.pexels_api, loops ? "/videos/search" : "/v1/search") +
                          "?query=" + form_encode(query) + "&per_page=" + std::to_string(kPageSize) +
                          "&orientation=landscape";
  // The key is passed twice: once as the header value and once as the text to mask in errors.
  Result<json> reply = stock_get_json(services, url, trimmed, trimmed);
  if (!reply) return std::unexpected(reply.error());
  // A reply without the expected array counts as a search with no results, not as a failure.
  return loops ? parse_list(member(*reply, "videos"), kind, &parse_pexels_video)
               : parse_list(member(*reply, "photos"), kind, &parse_pexels_photo);
}

StockSearchResult search_pixabay(const StockServices& services, StockKind kind, std::string_view query,
                                 std::string_view key) {
  const std::string trimmed(utf8::trim_white_space(key));
  if (trimmed.empty()) return fail("Pixabay needs a free API key: enter it under the Online tab.");
  const bool loops = kind == StockKind::Loops;
  // The key is part of this address, so any error that quotes the address must have it masked;
  // that is why it is also passed on as the secret.
  std::string url = join_base(services.pixabay_api, loops ? "/api/videos/" : "/api/") + "?key=" + form_encode(trimmed) +
                    "&q=" + form_encode(query) + "&per_page=" + std::to_string(kPageSize);
  url += loops ? "&safesearch=true" : "&image_type=photo&orientation=horizontal&safesearch=true";
  Result<json> reply = stock_get_json(services, url, std::nullopt, trimmed);
  if (!reply) return std::unexpected(reply.error());
  return parse_list(member(*reply, "hits"), kind, loops ? &parse_pixabay_video : &parse_pixabay_photo);
}

StockSearchResult search_commons(const StockServices& services, StockKind kind, std::string_view query) {
  // The file type is part of the search text itself and is encoded along with it: "sea" is sent as
  // "sea+filetype%3Avideo".
  const std::string search = std::string(query) + " filetype:" + (kind == StockKind::Loops ? "video" : "bitmap");
  const std::string url = join_base(services.commons_api, "/w/api.php") +
                          "?action=query&format=json&generator=search&gsrnamespace=6&gsrlimit=" +
                          std::to_string(kPageSize) + "&gsrsearch=" + form_encode(search) +
                          "&prop=imageinfo&iiprop=url|mime|extmetadata&iiurlwidth=320"
                          "&iiextmetadatafilter=Artist|LicenseShortName";
  Result<json> reply = stock_get_json(services, url, std::nullopt, {});
  if (!reply) return std::unexpected(reply.error());
  const json& pages = member(member(*reply, "query"), "pages");
  std::vector<StockItem> items;
  // A reply lacking "query" or "pages" ends here as an empty but successful result.
  if (!pages.is_object()) return items;
  for (const auto& [name, page] : pages.items()) {
    (void)name;
    if (std::optional<StockItem> item = parse_commons_item(page, kind)) items.push_back(std::move(*item));
  }
  // The pages come as an object, which the JSON library walks in the string order of its keys,
  // "10" before "9"; sorting by title replaces that order.
  sort_by_title(items);
  return items;
}

StockSearchResult run_stock_search(const StockServices& services, StockSource source, StockKind kind,
                                   std::string_view query, std::string_view key) {
  // Commons takes no key, so `key` is ignored there; the default also covers values outside the
  // enumeration.
  switch (source) {
    case StockSource::Pexels: return search_pexels(services, kind, query, key);
    case StockSource::Pixabay: return search_pixabay(services, kind, query, key);
    default: return search_commons(services, kind, query);
  }
}

namespace {

// The body of the "stock-search" thread: one search, its reply sent once (to nobody when the
// application is gone).
void stock_search_thread(const StockServices& services, StockSource source, StockKind kind, const std::string& query,
                         const std::string& key, OneShot<StockSearchReply>::Sender& sender) {
  StockSearchReply reply;
  // An exception from the search or the folder check becomes a failed reply, so the receiver still
  // gets an outcome.
  try {
    reply.result = run_stock_search(services, source, kind, query, key);
    // The folder is examined here on the search thread, which keeps the disk access away from the
    // caller, and only when there are results to match.
    if (reply.result) reply.downloaded = mark_downloaded_results(*reply.result, services.library_folder());
  } catch (const std::exception& e) {
    reply.result = fail(redact(std::string("The search stopped unexpectedly: ") + e.what(), key));
  }
  sender.send(std::move(reply));
}

}  // namespace

Result<OneShot<StockSearchReply>::Receiver> spawn_stock_search(const StockServices& services, StockSource source,
                                                               StockKind kind, std::string query, std::string key) {
  auto [sender, receiver] = OneShot<StockSearchReply>::make();
  // Captures of a non-mutable lambda are const; going through a shared pointer still gives the
  // thread a sender it can modify.
  auto shared_sender = std::make_shared<OneShot<StockSearchReply>::Sender>(std::move(sender));
  // The lambda holds its own copies of everything it uses, because the thread may outlive this
  // call and its arguments; the references taken by stock_search_thread point at those copies.
  Status started = platform::spawn_named_thread(
      "stock-search",
      [services, source, kind, query = std::move(query), key = std::move(key), shared_sender] {
        stock_search_thread(services, source, kind, query, key, *shared_sender);
      },
      "failed to spawn search thread");
  if (!started) return std::unexpected(started.error());
  // A structured binding is not moved implicitly on return, so the move has to be written out.
  return std::move(receiver);
}

}  // namespace kv::stock
