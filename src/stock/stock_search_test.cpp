/*
 * Checks the stock searches from text helpers up to whole downloads, against canned JSON and a
 * local HTTP server instead of the real services. The first tests feed hand-built replies straight
 * to the parsers and pin which file, title, credit and id come out. The later ones register routes
 * on a StockTestServer, start it, point StockServices at its address and run searches through
 * run_stock_search or spawn_stock_search, then read back what the server recorded. Routes have to
 * be registered before start(), and the recorded requests show both what was sent and that refused
 * searches sent nothing.
 */
#include "stock/stock_search.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "download/download_test_support.h"
#include "platform/test_dir.h"
#include "platform/version.h"
#include "stock/stock_download.h"
#include "stock/thumbnails.h"
#include "stock/stock_test_server.h"
#include "platform/test_wait.h"

namespace kv::stock {
namespace {
using nlohmann::json;
using testing::StockTestServer;

// All three services share one server; their paths differ, so the route that answers tells which
// service was asked. Plain HTTP has to be allowed because base() is an http address. The library
// folder stays empty, so a test that looks up or saves files sets it itself.
StockServices local(const StockTestServer& server) {
  StockServices services;
  services.pexels_api = server.base();
  services.pixabay_api = server.base();
  services.commons_api = server.base();
  services.allow_plain_http = true;
  return services;
}

TEST(StockText, FormEncodingAndExtensions) {
  EXPECT_EQ(form_encode("neon city"), "neon+city");
  EXPECT_EQ(form_encode(":"), "%3A");
  // Only the four marks "-", ".", "_" and "~" pass through; "/", "&" and "=" must be escaped, or a
  // query containing them would split into further parameters.
  EXPECT_EQ(form_encode("a-b.c_d~e/f&g=h"), "a-b.c_d~e%2Ff%26g%3Dh");
  // Encoding goes byte by byte, so one accented letter of two UTF-8 bytes becomes two escapes.
  EXPECT_EQ(form_encode("\xc3\xa9"), "%C3%A9");
  // The query and fragment are cut off before the last dot is sought, so "?q=1.2" does not yield
  // "2". Six letters, a hyphen or no dot at all give "bin", while a name that ends in its dot
  // gives an empty extension.
  const struct {
    const char* url;
    const char* ext;
  } cases[] = {
      {"https://x.org/v/clip.MP4?x=1", "mp4"}, {"https://x.org/a/x.jpeg#frag", "jpeg"},
      {"https://x.org/a/x.abcdef", "bin"},     {"https://x.org/a/x.webm?q=1.2", "webm"},
      {"https://x.org/a/download", "bin"},     {"https://x.org/a/x.", ""},
      {"https://x.org/a/x.j-g", "bin"},
  };
  for (const auto& c : cases) EXPECT_EQ(url_extension(c.url), c.ext) << c.url;
}

TEST(StockText, KeysFileNamesAndNames) {
  StockItem item;
  item.id = "123";
  item.title = "Neon Tunnel Loop";
  item.ext = "mp4";
  // The item's source was not set, so this also pins Pexels as the default source.
  EXPECT_EQ(stock_item_key(item), "Pexels:123");
  EXPECT_EQ(stock_file_name(item), "pexels-123-neon-tunnel-loop.mp4");
  item.source = StockSource::Commons;
  // A title without a letter or digit leaves nothing for the file name, and the hyphen before it
  // must go too: "commons-123.mp4", not "commons-123-.mp4".
  item.title = "!!! ---";
  // The same source is spelled "Wikimedia" in keys, "commons" in file names and "Wikimedia
  // Commons" on display, so none of the three can stand in for another.
  EXPECT_EQ(stock_item_key(item), "Wikimedia:123");
  EXPECT_EQ(stock_file_name(item), "commons-123.mp4");
  EXPECT_EQ(display_name(StockSource::Commons), "Wikimedia Commons");
  EXPECT_EQ(file_word(StockSource::Pixabay), "pixabay");
  EXPECT_EQ(badge(StockKind::Pictures), "IMAGE");
  // The key holds a space, so it can turn up as typed or as "ab+c"; both forms have to be masked.
  EXPECT_EQ(redact("bad key ab c, ab+c and ab c", "ab c"), "bad key ***, *** and ***");
}

// A Pexels video with a variable file list. The id is a json value rather than a number so that
// tests can pass a fraction, a string or a negative. There is no title field: the expected title
// comes from the last part of the page address, "aerial-city-night-123", with its hyphens turned
// into spaces.
json pexels_video(json files, json id = 7) {
  return {{"id", id},
          {"url", "https://www.pexels.com/video/aerial-city-night-123/"},
          {"image", "https://images.pexels.com/v/7.jpg"},
          {"user", {{"name", "Ana"}}},
          {"video_files", files}};
}
// The height is a json value so that a file can also carry null.
json mp4(json height, std::string link) { return {{"file_type", "video/mp4"}, {"height", height}, {"link", link}}; }

TEST(StockParsers, PexelsVideosTakeTheTallestFileUpTo1080) {
  // Exactly 1080 beats 2160, but 2160 beats 540 when nothing lies between them. Of two files with
  // equal height the later one wins, and a file with null height loses to one that has a height.
  // Files that are not video/mp4 or have no link do not count, and without a usable file there is
  // no item.
  const struct {
    const char* name;
    json files;
    std::optional<std::string> link;
  } cases[] = {
      {"540, 1080, 2160", {mp4(540, "a"), mp4(1080, "b"), mp4(2160, "c")}, "b"},
      {"540, 2160", {mp4(540, "a"), mp4(2160, "c")}, "c"},
      {"two of 720", {mp4(720, "a"), mp4(720, "b")}, "b"},
      {"no height loses", {mp4(nullptr, "a"), mp4(360, "b")}, "b"},
      {"no mp4", {{{"file_type", "video/webm"}, {"height", 720}, {"link", "w"}}}, std::nullopt},
      {"no link", {{{"file_type", "video/mp4"}, {"height", 720}}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<StockItem> item = parse_pexels_video(pexels_video(c.files), StockKind::Loops);
    ASSERT_EQ(item.has_value(), c.link.has_value());
    // The cases that expect no item end here, since the checks below read through the optional.
    if (!item) continue;
    EXPECT_EQ(item->download_url, *c.link);
    EXPECT_EQ(item->title, "aerial city night 123");
    EXPECT_EQ(item->credit, "Ana on Pexels");
    EXPECT_EQ(item->ext, "mp4");
    EXPECT_EQ(item->id, "7");
  }
  // An id must be a non-negative JSON integer: 12.0, "12" and -3 each give no item, although the
  // file itself is usable.
  EXPECT_FALSE(parse_pexels_video(pexels_video({mp4(720, "a")}, 12.0), StockKind::Loops));
  EXPECT_FALSE(parse_pexels_video(pexels_video({mp4(720, "a")}, "12"), StockKind::Loops));
  EXPECT_FALSE(parse_pexels_video(pexels_video({mp4(720, "a")}, -3), StockKind::Loops));
}

TEST(StockParsers, PhotosAndPixabayFallbacks) {
  // The only address is "original", so it has to serve as the thumbnail as well. An empty "alt"
  // falls back to a fixed title, the missing photographer becomes "Unknown", and the extension is
  // read in lower case from before the query.
  json photo = {{"id", 5}, {"alt", ""}, {"src", {{"original", "https://p/x.PNG?w=1"}}}};
  std::optional<StockItem> p = parse_pexels_photo(photo, StockKind::Pictures);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->title, "Pexels photo");
  EXPECT_EQ(p->credit, "Unknown on Pexels");
  EXPECT_EQ(p->thumb_url, "https://p/x.PNG?w=1");
  EXPECT_EQ(p->ext, "png");
  // Without an address in "src" there is nothing to download, so no item comes out.
  EXPECT_FALSE(parse_pexels_photo(json{{"id", 5}, {"src", json::object()}}, StockKind::Pictures));

  // This hit has "webformatURL" but no "largeImageURL", and is still accepted. Its empty tags stay
  // an empty title, unlike the empty "alt" of the Pexels photo above.
  json hit = {{"id", 9}, {"tags", ""}, {"user", "bo"}, {"webformatURL", "https://px/a.jpg"}, {"pageURL", "https://px/9"}};
  std::optional<StockItem> px = parse_pixabay_photo(hit, StockKind::Pictures);
  ASSERT_TRUE(px);
  EXPECT_EQ(px->title, "");
  EXPECT_EQ(px->credit, "bo on Pixabay");
  EXPECT_EQ(px->thumb_url, "https://px/a.jpg");
  EXPECT_EQ(px->page_url, "https://px/9");

  // The "medium" address is a number, not text, so that size is passed over and "small" is taken.
  // The thumbnail must come from the chosen size, not from "tiny", which has a thumbnail but no
  // file. Missing tags give the fixed title, and a missing user gives "Unknown" without the
  // service's name.
  json video = {{"id", 10},
                {"videos",
                 {{"medium", {{"url", 3}}},
                  {"small", {{"url", "https://pv/s.mp4"}, {"thumbnail", "https://pv/s.jpg"}}},
                  {"tiny", {{"thumbnail", "https://pv/t.jpg"}}}}}};
  std::optional<StockItem> pv = parse_pixabay_video(video, StockKind::Loops);
  ASSERT_TRUE(pv);
  EXPECT_EQ(pv->download_url, "https://pv/s.mp4");
  EXPECT_EQ(pv->thumb_url, "https://pv/s.jpg");
  EXPECT_EQ(pv->title, "Pixabay video");
  EXPECT_EQ(pv->credit, "Unknown");
}

// One page as it appears under "query.pages". The addresses are built from the id so that a test
// can tell pages apart. The file address ends in ".jpg" whatever the mime type, so acceptance by
// kind cannot be coming from the address.
json commons_page(std::uint64_t id, std::string title, std::string mime, json artist) {
  json metadata = {{"LicenseShortName", {{"value", "CC BY-SA 4.0"}}}};
  // A null artist leaves the field out altogether, as opposed to sending an empty value.
  if (!artist.is_null()) metadata["Artist"] = {{"value", artist}};
  return {{"pageid", id},
          {"title", title},
          {"imageinfo",
           {{{"url", "https://upload.example/" + std::to_string(id) + ".jpg"},
             {"mime", mime},
             {"thumburl", "https://upload.example/t" + std::to_string(id) + ".jpg"},
             {"descriptionurl", "https://commons.example/File" + std::to_string(id)},
             {"extmetadata", metadata}}}}};
}

TEST(StockParsers, CommonsPagesByMimeTitleAndArtist) {
  // The title loses its "File:" prefix and its extension. The artist arrives as HTML: the link
  // tags are removed while the text inside and after them stays, giving "Bo Li (talk)", and the
  // licence follows after a middle dot.
  std::optional<StockItem> item = parse_commons_item(
      commons_page(4, "File:Sunset over sea.jpg", "image/jpeg", "<a href=\"/wiki/User:Bo\">Bo Li</a> (talk)"),
      StockKind::Pictures);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->title, "Sunset over sea");
  EXPECT_EQ(item->credit, "Bo Li (talk) \u00b7 CC BY-SA 4.0");
  EXPECT_EQ(item->thumb_url, "https://upload.example/t4.jpg");
  EXPECT_EQ(item->source, StockSource::Commons);
  // An artist made of nothing but tags is empty once they are stripped, so the credit falls back
  // to the service's name.
  std::optional<StockItem> tags_only =
      parse_commons_item(commons_page(5, "File:a", "image/png", "<span></span>"), StockKind::Pictures);
  ASSERT_TRUE(tags_only);
  EXPECT_EQ(tags_only->credit, "Wikimedia Commons \u00b7 CC BY-SA 4.0");
  // SVG is refused even though its mime type starts with "image/". The next checks show that the
  // mime type must also suit the kind: video passes for loops, a JPEG does not.
  EXPECT_FALSE(parse_commons_item(commons_page(6, "File:s.svg", "image/svg+xml", nullptr), StockKind::Pictures));
  EXPECT_TRUE(parse_commons_item(commons_page(7, "File:v.webm", "video/webm", nullptr), StockKind::Loops));
  EXPECT_FALSE(parse_commons_item(commons_page(8, "File:p.jpg", "image/jpeg", nullptr), StockKind::Loops));
  EXPECT_FALSE(parse_commons_item(json{{"pageid", 9}, {"imageinfo", json::array()}}, StockKind::Pictures));
}

// The three services, both kinds: the request each search makes and what comes back.
TEST(StockSearch, EachSourceAsksItsPathWithItsParametersInOrder) {
  StockTestServer server;
  server.reply("/videos/search", 200, json{{"videos", {pexels_video({mp4(1080, "https://v/1.mp4")})}}}.dump());
  server.reply("/v1/search", 200,
               json{{"photos", {{{"id", 2}, {"alt", "Red"}, {"src", {{"large2x", "https://p/2.jpg"}}}}}}}.dump());
  // The server matches a pattern against the whole path, so "/api/" below does not catch requests
  // for "/api/videos/".
  server.reply("/api/videos/", 200,
               json{{"hits", {{{"id", 3}, {"videos", {{"medium", {{"url", "https://pv/3.mp4"}}}}}}}}}.dump());
  server.reply("/api/", 200, json{{"hits", {{{"id", 4}, {"largeImageURL", "https://pp/4.jpg"}}}}}.dump());
  // The titles become "b", "B" and "a" with ids 11, 12 and 13. Compared as bytes, "B" (0x42) comes
  // before "a" (0x61) and "b" (0x62), so the expected order is 12, 13, 11.
  server.reply("/w/api.php", 200,
               json{{"query",
                     {{"pages",
                       {{"1", commons_page(11, "File:b.jpg", "image/jpeg", nullptr)},
                        {"2", commons_page(12, "File:B.jpg", "image/jpeg", nullptr)},
                        {"3", commons_page(13, "File:a.jpg", "image/jpeg", nullptr)}}}}}}
                   .dump());
  server.start();
  const StockServices services = local(server);

  // Targets are compared as whole strings, so the order of parameters and their escaping are
  // pinned too. Pexels gets the key in the Authorization header and Pixabay in the query. An empty
  // authorization here means that the header was absent or empty.
  const struct {
    StockSource source;
    StockKind kind;
    const char* target;
    const char* authorization;
    std::vector<std::string> ids;
  } cases[] = {
      {StockSource::Pexels, StockKind::Loops, "/videos/search?query=neon+city&per_page=24&orientation=landscape",
       "pk 1", {"7"}},
      {StockSource::Pexels, StockKind::Pictures, "/v1/search?query=neon+city&per_page=24&orientation=landscape",
       "pk 1", {"2"}},
      {StockSource::Pixabay, StockKind::Loops, "/api/videos/?key=pk+1&q=neon+city&per_page=24&safesearch=true", "",
       {"3"}},
      {StockSource::Pixabay, StockKind::Pictures,
       "/api/?key=pk+1&q=neon+city&per_page=24&image_type=photo&orientation=horizontal&safesearch=true", "", {"4"}},
      {StockSource::Commons, StockKind::Pictures,
       "/w/api.php?action=query&format=json&generator=search&gsrnamespace=6&gsrlimit=24&gsrsearch=neon+city+"
       "filetype%3Abitmap&prop=imageinfo&iiprop=url|mime|extmetadata&iiurlwidth=320&iiextmetadatafilter=Artist|"
       "LicenseShortName",
       "", {"12", "13", "11"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const size_t before = server.seen().size();
    // The key is passed with blanks around it and must arrive trimmed, but with its inner space
    // kept: "pk 1" in the header, "pk+1" in the query. Commons is handed the same key and must not
    // send it.
    StockSearchResult result = run_stock_search(services, c.source, c.kind, "neon city", "  pk 1 ");
    ASSERT_TRUE(result) << result.error();
    std::vector<std::string> ids;
    for (const StockItem& item : *result) ids.push_back(item.id);
    EXPECT_EQ(ids, c.ids);
    const auto seen = server.seen();
    // The server's record grows across the cases, so one more entry than before means this search
    // made a single request.
    ASSERT_EQ(seen.size(), before + 1);
    EXPECT_EQ(seen.back().target, c.target);
    EXPECT_EQ(seen.back().authorization, c.authorization);
    EXPECT_EQ(seen.back().user_agent, kUserAgent);
  }
}

TEST(StockSearch, FailuresAndOddRepliesGiveTheirTexts) {
  StockTestServer server;
  server.reply("/videos/search", 200, json{{"videos", json::object()}}.dump());  // wrong shape
  server.reply("/v1/search", 200, "{}");                                         // no list
  server.reply("/api/videos/", 401, R"({"error":"invalid"})");
  server.reply("/api/", 429, R"({"error":"slow down"})");
  server.reply("/w/api.php", 200, "<html>maintenance</html>", "text/html");
  server.start();
  StockServices services = local(server);
  // A reply that parses but lacks a list where the hits belong counts as a search without hits,
  // not as an error.
  EXPECT_EQ(run_stock_search(services, StockSource::Pexels, StockKind::Loops, "x", "k").value(),
            std::vector<StockItem>{});
  EXPECT_EQ(run_stock_search(services, StockSource::Pexels, StockKind::Pictures, "x", "k").value(),
            std::vector<StockItem>{});
  EXPECT_EQ(run_stock_search(services, StockSource::Pixabay, StockKind::Loops, "x", "k").error(),
            "The API key was rejected. Check it under the Online tab.");
  EXPECT_EQ(run_stock_search(services, StockSource::Pixabay, StockKind::Pictures, "x", "k").error(),
            "Rate limit reached; try again in a minute.");
  // Only the start of the text is compared: the status is 200, so it is the HTML body failing to
  // parse as JSON that makes the error.
  const std::string bad = run_stock_search(services, StockSource::Commons, StockKind::Loops, "x", "").error();
  EXPECT_TRUE(bad.starts_with("Bad reply (HTTP 200): ")) << bad;

  // Counted before the searches without a key, to show that they fail before anything is sent. A
  // key of blanks trims to empty and counts as missing.
  const size_t asked = server.seen().size();
  EXPECT_EQ(run_stock_search(services, StockSource::Pexels, StockKind::Loops, "x", "  ").error(),
            "Pexels needs a free API key: enter it under the Online tab.");
  EXPECT_EQ(run_stock_search(services, StockSource::Pixabay, StockKind::Loops, "x", "").error(),
            "Pixabay needs a free API key: enter it under the Online tab.");
  EXPECT_EQ(server.seen().size(), asked) << "no request without a key";

  services.allow_plain_http = false;  // the real hosts are HTTPS only; plain http goes to this computer only
  services.commons_api = "http://commons.example";
  EXPECT_EQ(run_stock_search(services, StockSource::Commons, StockKind::Loops, "x", "").error(),
            "Network error: refused an address that is not HTTPS");
  StockServices nowhere;
  // Nothing is expected to listen on port 1, so the connection fails without leaving this
  // computer. Plain HTTP is allowed so that the failure comes from connecting and not from the
  // address check.
  nowhere.commons_api = "http://127.0.0.1:1";
  nowhere.allow_plain_http = true;
  const std::string refused = run_stock_search(nowhere, StockSource::Commons, StockKind::Loops, "x", "").error();
  EXPECT_TRUE(refused.starts_with("Network error: ")) << refused;
}

TEST(StockSearch, KeysNeverReachTheStatusText) {
  StockTestServer server;
  // The server sends the key back inside its error text, decoded from the query, so the slash sent
  // as "%2F" returns as typed. Status 500 matters: 401 and 429 have fixed texts, which would hide
  // the server's own.
  server.get("/api/", [](const httplib::Request& request, httplib::Response& response) {
    response.status = 500;
    response.set_content(json{{"error", "[ERROR 400] Invalid API key: " + request.get_param_value("key")}}.dump(),
                         "application/json");
  });
  server.start();
  const std::string error =
      run_stock_search(local(server), StockSource::Pixabay, StockKind::Pictures, "x", "s3cr3t/key").error();
  EXPECT_EQ(error, "HTTP 500: [ERROR 400] Invalid API key: ***");
}

// A service whose address is plain http to this computer is a stand-in: its search and its hits
// there go over plain http; its hits elsewhere, and the other services, stay on https.
TEST(StockSearch, AStandInOnThisComputerServesItsHitsOverPlainHttp) {
  StockTestServer server;
  json page = commons_page(5, "File:Neon.png", "image/png", nullptr);
  // Only the file address is moved to this server; the page's thumbnail address still names
  // another host.
  page["imageinfo"][0]["url"] = server.base() + "/file/5.png";
  server.reply("/w/api.php", 200, json{{"query", {{"pages", {{"5", page}}}}}}.dump());
  server.reply("/file/5.png", 200, "picture bytes", "image/png");
  server.start();
  const kv::testing::ScratchDir library("kv_stock", "stand_in");
  StockServices services;
  services.commons_api = server.base();
  services.library = library.path();
  EXPECT_TRUE(services.local_stand_in(StockSource::Commons));
  EXPECT_FALSE(services.local_stand_in(StockSource::Pexels));

  StockSearchResult found = run_stock_search(services, StockSource::Commons, StockKind::Pictures, "neon", "");
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(found->size(), 1u);

  const struct {
    StockSource source;
    std::string url;
    bool plain;
  } hits[] = {
      {StockSource::Commons, server.base() + "/file/5.png", true},
      {StockSource::Commons, "http://localhost:9/t.png", true},
      {StockSource::Commons, "http://[::1]:9/t.png", true},
      {StockSource::Commons, "http://upload.example/5.png", false},
      {StockSource::Commons, "http://127.0.0.1.example/5.png", false},
      {StockSource::Pexels, server.base() + "/file/5.png", false},
  };
  for (const auto& hit : hits) EXPECT_EQ(services.plain_http_for_hit(hit.source, hit.url), hit.plain) << hit.url;

  // The title "Neon" and id 5 give "commons-5-neon.png" as the name in the library folder.
  const DownloadState saved = kv::testing::wait_for(start_stock_download(found->front(), services));
  ASSERT_EQ(saved.kind, DownloadState::Kind::Done) << saved.error;
  EXPECT_EQ(saved.path, library / stock_file_name(found->front()));

  StockItem elsewhere = found->front();
  elsewhere.download_url = "http://upload.example/5.png";
  const DownloadState refused = kv::testing::wait_for(start_stock_download(elsewhere, services));
  ASSERT_EQ(refused.kind, DownloadState::Kind::Failed);
  EXPECT_EQ(refused.error, "Refused an address that is not HTTPS");
  // The local_http rule covers addresses on this computer only, so it does not help a thumbnail on
  // another host.
  EXPECT_EQ(fetch_thumbnail("k", "http://upload.example/t5.png", {false, true}).error(),
            "Refused an address that is not HTTPS");
  EXPECT_EQ(server.seen().size(), 2u) << "the search and the stand-in's file only";
}

// The thread sends its one result, with the hits whose file is already in the library folder
// looked up there rather than by the receiver.
TEST(StockSearch, TheSearchThreadSendsItsOneResultAndTheDownloadedHits) {
  StockTestServer server;
  server.reply("/w/api.php", 200, json{{"query", {{"pages", {{"1", commons_page(1, "File:x.webm", "video/webm", nullptr)}}}}}}.dump());
  server.start();
  const kv::testing::ScratchDir library("kv_stock", "search_thread");
  StockServices services = local(server);
  services.library = library.path();
  // The first pass runs with an empty library and expects no downloaded hits; the second puts the
  // hit's file there first and expects it to be found.
  for (bool saved : {false, true}) {
    if (saved) {
      // A direct search supplies the item, so the file gets the name that the lookup will derive
      // from the same hit.
      StockSearchResult found = run_stock_search(services, StockSource::Commons, StockKind::Loops, "x", "");
      ASSERT_TRUE(found && found->size() == 1u);
      // The temporary stream closes at the end of this statement, so the file is complete before
      // the search thread starts.
      std::ofstream(library / stock_file_name(found->front())) << "saved";
    }
    auto receiver = spawn_stock_search(services, StockSource::Commons, StockKind::Loops, "x", "");
    ASSERT_TRUE(receiver) << receiver.error();
    std::optional<StockSearchReply> reply;
    // A thread that never sends should fail the test at the check below instead of hanging it. The
    // loop also stops on any poll other than Pending, and then too the missing reply is caught
    // there.
    const auto deadline = std::chrono::steady_clock::now() + kv::testing::kPatience;
    while (receiver->try_receive(reply) == OneShot<StockSearchReply>::Receiver::Poll::Pending &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(reply);
    ASSERT_TRUE(reply->result);
    ASSERT_EQ(reply->result->size(), 1u);
    const StockItem& item = reply->result->front();
    EXPECT_EQ(item.title, "x");
    if (saved) {
      ASSERT_EQ(reply->downloaded.size(), 1u);
      // The map is keyed by stock_item_key, here "Wikimedia:1", not by the bare id, which two
      // services could share.
      EXPECT_EQ(reply->downloaded.at(stock_item_key(item)), library / stock_file_name(item));
    } else {
      EXPECT_TRUE(reply->downloaded.empty());
    }
  }
}

}  // namespace
}  // namespace kv::stock
