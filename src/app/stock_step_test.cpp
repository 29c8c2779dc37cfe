// The frame's stock and update-check steps over a local server: search results and their
// status texts, downloads into the library folder and My Media, the update check's replies and
// its back-off after failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/app_test_support.h"
#include "stock/stock_item.h"
#include "stock/stock_test_server.h"

namespace kv {
namespace {
using nlohmann::json;
using stock::testing::StockTestServer;
using testing_support::TestApp;
namespace fs = std::filesystem;

// Builds a MediaWiki-style search reply with pages numbered from 1. For count 2 that is "File:Clip
// 1.webm" and "File:Clip 2.webm", whose urls point at /files/1.webm and /files/2.webm on the test
// server.
json commons_reply(const std::string& base, int count) {
  json pages = json::object();
  for (int i = 1; i <= count; ++i) {
    pages[std::to_string(i)] = {{"pageid", i},
                                {"title", "File:Clip " + std::to_string(i) + ".webm"},
                                {"imageinfo",
                                 {{{"url", base + "/files/" + std::to_string(i) + ".webm"},
                                   {"mime", "video/webm"},
                                   {"descriptionurl", base + "/page/" + std::to_string(i)}}}}};
  }
  return {{"query", {{"pages", pages}}}};
}

// Stands in for the frame loop: runs the update and stock steps about every 2 ms until the
// condition holds or patience runs out. The condition is asked once more at the end, so one met by
// the very last step still counts.
template <class Done>
bool frames_until(App& app, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + kv::testing::kPatience;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    app.step_update_check();
    app.step_stock();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

// A local server plays Wikimedia Commons. The query's first word picks the reply: "nothing" gives
// no hits, "broken" gives a page that is not JSON, and anything else gives two clips, of which
// only the first can be downloaded.
struct StockStep : ::testing::Test {
  void SetUp() override {
    server.get("/w/api.php", [this](const httplib::Request& request, httplib::Response& response) {
      const std::string search = request.get_param_value("gsrsearch");
      // Compared by prefix because the app adds a file type filter after the user's words, so the
      // parameter is never just "nothing".
      if (search.starts_with("nothing")) return response.set_content(R"({"batchcomplete":""})", "application/json");
      if (search.starts_with("broken")) return response.set_content("<html>", "text/html");
      response.set_content(commons_reply(server.base(), 2).dump(), "application/json");
    });
    server.reply("/files/1.webm", 200, std::string(5000, 'a'), "video/webm");
    server.reply("/files/2.webm", 404, "gone", "text/plain");
    server.start();
    app->stock_services.commons_api = server.base();
    // The test server speaks plain HTTP.
    app->stock_services.allow_plain_http = true;
    app->stock_source = stock::StockSource::Commons;
  }
  void search(const std::string& query) {
    app->stock_query = query;
    app->start_stock_search();
    // A failed ASSERT here returns only from this helper, and the calling test goes on to its own
    // checks.
    ASSERT_TRUE(frames_until(*app.app, [&] { return !app->stock_search_rx; }));
  }
  // Declared before app and so destroyed after it: the server outlives the App that talks to it.
  StockTestServer server;
  TestApp app;
};

TEST_F(StockStep, SearchesFillTheResultsAndKeepThemOnFailure) {
  app->stock_query = "   ";
  EXPECT_FALSE(app->stock_search_allowed());
  app->start_stock_search();
  EXPECT_FALSE(app->stock_search_rx) << "a blank query starts nothing";

  app->stock_query = "  neon ";
  app->start_stock_search();
  // Set by start_stock_search itself, before any step has run.
  EXPECT_EQ(app->stock_status, "Searching Wikimedia Commons...");
  EXPECT_FALSE(app->stock_search_allowed()) << "one search at a time";
  ASSERT_TRUE(frames_until(*app.app, [&] { return !app->stock_search_rx; }));
  EXPECT_EQ(app->stock_status,
            "2 results \u00b7 Creative Commons / public domain: check each file's licence and credit the author");
  ASSERT_EQ(app->stock_results.size(), 2u);
  EXPECT_EQ(app->stock_results[0].title, "Clip 1");
  // The query arrives without its outer spaces. In the encoded target "+" is a space and "%3A" a
  // colon, so this reads "neon filetype:video".
  EXPECT_EQ(server.seen().front().target.find("gsrsearch=neon+filetype%3Avideo") != std::string::npos, true);

  search("broken");
  // The request itself succeeded with 200, so the error comes from the body that could not be read
  // as JSON.
  EXPECT_TRUE(app->stock_status.starts_with("Bad reply (HTTP 200): ")) << app->stock_status;
  EXPECT_EQ(app->stock_results.size(), 2u) << "a failed search keeps the tiles";

  search("nothing");
  EXPECT_EQ(app->stock_status, "No results. Try other words.");
  // An empty reply is a success, unlike the broken one, so it replaces the tiles. With no items
  // there are no thumbnails to ask for, and the old batch is dropped as well.
  EXPECT_TRUE(app->stock_results.empty());
  EXPECT_FALSE(app->stock_thumb_rx);
}

TEST_F(StockStep, ASearchThreadThatEndsWithoutAResultIsReportedAndSearchingGoesOn) {
  {
    auto [sender, receiver] = OneShot<stock::StockSearchReply>::make();
    app->stock_search_rx = std::move(receiver);
  }  // the sender is gone without sending
  app->stock_query = "neon";
  // Until a step has looked at the closed channel, the receiver still counts as a running search,
  // even with a valid query.
  EXPECT_FALSE(app->stock_search_allowed());
  app->step_stock();
  EXPECT_EQ(app->stock_status, "The search stopped unexpectedly.");
  EXPECT_FALSE(app->stock_search_rx);
  EXPECT_TRUE(app->stock_search_allowed());
}

// The tiles' downloaded marks come with the search's reply: the step takes them as sent.
TEST_F(StockStep, TheDownloadedMarksComeWithTheReply) {
  stock::StockItem item;
  item.id = "7";
  item.title = "Neon";
  item.source = stock::StockSource::Commons;
  stock::StockSearchReply reply;
  reply.result = std::vector<stock::StockItem>{item};
  // The test never creates this file, so the mark can survive only if the step does not check the
  // disk.
  reply.downloaded = {{stock::stock_item_key(item), app.scratch / "not-looked-at" / "commons-7-neon.webm"}};
  {
    auto [sender, receiver] = OneShot<stock::StockSearchReply>::make();
    app->stock_search_rx = std::move(receiver);
    // Sent before the step runs, so a single step is enough to receive it.
    sender.send(reply);
  }
  app->step_stock();
  EXPECT_FALSE(app->stock_search_rx);
  ASSERT_EQ(app->stock_results.size(), 1u);
  EXPECT_EQ(app->stock_downloaded, reply.downloaded);
}

TEST_F(StockStep, DownloadsLandInTheLibraryFolderAndMyMedia) {
  search("neon");
  ASSERT_EQ(app->stock_results.size(), 2u);
  const fs::path library = app->stock_services.library_folder();
  app->start_stock_download_of(0);
  // The first job is still in the list because no step has run in between, so its label stops this
  // call.
  app->start_stock_download_of(0);
  EXPECT_EQ(app->stock_downloads.size(), 1u) << "no second download of one file while the first runs";
  ASSERT_TRUE(frames_until(*app.app, [&] { return app->stock_downloads.empty(); }));
  EXPECT_EQ(app->stock_status, "Saved to My Media - drag it into the grid.");
  const fs::path saved = library / "commons-1-clip-1.webm";
  // Two names for one item: the key "Wikimedia:1" marks the tile, while the file name is built
  // from "commons", the id and the title.
  EXPECT_EQ(app->stock_downloaded["Wikimedia:1"], saved);
  EXPECT_TRUE(fs::exists(saved));
  // The first success adds the folder. The count must still be 1 after the next download too,
  // which fails and so never reaches that code.
  EXPECT_EQ(std::count(app->media_folders.begin(), app->media_folders.end(), library), 1);

  app->start_stock_download_of(1);  // the server has lost this file
  ASSERT_TRUE(frames_until(*app.app, [&] { return app->stock_downloads.empty(); }));
  EXPECT_EQ(app->stock_status, "Download failed: HTTP 404");
  EXPECT_EQ(std::count(app->media_folders.begin(), app->media_folders.end(), library), 1);

  app->stock_status = "kept";
  app->start_stock_download_of(1);
  app->cancel_stock_download("Wikimedia:2");
  ASSERT_TRUE(frames_until(*app.app, [&] { return app->stock_downloads.empty(); }));
  // The cancel races with the 404. If the cancel wins, the status is left alone; if the server
  // answers first, the failure is shown. Both are right.
  EXPECT_TRUE(app->stock_status == "kept" || app->stock_status == "Download failed: HTTP 404") << app->stock_status;

  search("neon");  // a new search finds the file again by its name
  EXPECT_EQ(app->stock_downloaded.count("Wikimedia:1"), 1u);
  // Neither the failed nor the cancelled download may leave a file that a search takes for a
  // finished one.
  EXPECT_EQ(app->stock_downloaded.count("Wikimedia:2"), 0u);
}

TEST_F(StockStep, PastFourHundredThumbnailsOnlyThoseOfTheResultsStay) {
  search("neon");
  // Lets the search's own batch end first, so that the batch made below is the only one the step
  // sees.
  ASSERT_TRUE(frames_until(*app.app, [&] { return !app->stock_thumb_rx; }));
  auto gui = std::make_shared<NullGuiTextures>();
  for (int i = 0; i < 400; ++i) {
    // Ids start at 1 because ThumbTexture takes 0 as "nothing registered".
    app->thumb_textures.emplace("Pexels:" + std::to_string(i), ThumbTexture({}, {}, GuiTextureId(i + 1), gui));
  }
  // Brings the count to 401, one past the limit. The results on show are Wikimedia:1 and
  // Wikimedia:2, and only the second has a texture here, so exactly one entry is left.
  app->thumb_textures.emplace("Wikimedia:2", ThumbTexture({}, {}, GuiTextureId(999), gui));
  // A batch without requests is already finished. The step needs one to get as far as pruning, as
  // it returns early without a receiver.
  app->stock_thumb_rx.emplace(std::make_shared<stock::ThumbBatch>(std::vector<stock::ThumbRequest>{}));
  app->step_stock();
  EXPECT_FALSE(app->stock_thumb_rx) << "a batch whose workers have ended is dropped";
  ASSERT_EQ(app->thumb_textures.size(), 1u);
  EXPECT_TRUE(app->thumb_textures.contains("Wikimedia:2"));
}

TEST(UpdateStep, RepliesSetTheStatusAndFailuresBackOff) {
  testing_support::ScopedEnv env;
  env.set("KAVALEON_NO_UPDATE_CHECK", nullptr);
  env.set("KAVALEON_UPDATE_URL", nullptr);
  StockTestServer server;
  // Atomic because the handler reads it on a server thread while the test changes it.
  std::atomic<int> answer{503};
  server.get("/api/releases/latest", [&](const httplib::Request&, httplib::Response& response) {
    response.status = answer;
    response.set_content(R"({"version":"v0.1.12","published_at":"2026-01-02T00:00:00Z"})", "application/json");
  });
  server.start();
  TestApp app;
  app->update_site.base = server.base();
  // Counts the requests that reached the server, which shows whether an attempt was really made.
  auto asked = [&] { return server.seen().size(); };

  app->step_update_check();
  EXPECT_EQ(app->update_status, "Checking...");
  ASSERT_TRUE(frames_until(*app.app, [&] { return !app->update_rx; }));
  const std::string failure = app->update_status;
  EXPECT_TRUE(failure.starts_with("Can't reach 127.0.0.1:")) << failure;
  // Still 0, so the check remains due and only the back-off can stop the next frames from asking.
  EXPECT_EQ(app->update_settings.last_checked, 0u);
  EXPECT_EQ(asked(), 1u);

  // The App runs on the test's clock, which stands still here, so the wait cannot run out however
  // slow the machine is.
  for (int frame = 0; frame < 50; ++frame) app->step_update_check();
  EXPECT_FALSE(app->update_rx) << "no attempt a frame while offline";
  EXPECT_EQ(asked(), 1u);
  EXPECT_EQ(app->update_status, failure) << "the status keeps the failure";
  // 61 seconds get past the first wait. After the second failure the same 61 fall short of two
  // minutes, so the later step starts nothing.
  app.clock.advance(61);
  app->step_update_check();
  ASSERT_TRUE(frames_until(*app.app, [&] { return !app->update_rx; }));
  EXPECT_EQ(asked(), 2u);
  app.clock.advance(61);
  app->step_update_check();
  EXPECT_FALSE(app->update_rx) << "the second failure waits two minutes";

  answer = 200;
  // Called directly rather than through the step, so it goes out although the back-off is still
  // waiting.
  app->start_update_check();  // "Check for updates now" does not wait
  ASSERT_TRUE(frames_until(*app.app, [&] { return !app->update_rx; }));
  // The server sent "v0.1.12", and the status shows it without the "v". The publishing time is
  // likewise cut to its date.
  EXPECT_EQ(app->update_status, "Kavaleon 0.1.12 is available.");
  ASSERT_TRUE(app->update_settings.latest);
  EXPECT_EQ(app->update_settings.latest->published, "2026-01-02");
  EXPECT_GT(app->update_settings.last_checked, 0u);
  // The back-off was cleared by the success, so what holds this step back is the fresh
  // last_checked.
  app->step_update_check();
  EXPECT_FALSE(app->update_rx) << "checked today";

  {
    // The sender dies at the end of the block without sending, and the step must report that
    // instead of waiting for ever.
    auto [sender, receiver] = OneShot<update::UpdateCheckResult>::make();
    app->update_rx = std::move(receiver);
  }
  app->step_update_check();
  EXPECT_EQ(app->update_status, "The update check stopped unexpectedly.");
  EXPECT_FALSE(app->update_rx);
}

TEST(UpdateStep, TheEnvironmentSwitchesChecksOff) {
  testing_support::ScopedEnv env;
  env.set("KAVALEON_NO_UPDATE_CHECK", "yes");
  TestApp app;
  // An untouched status shows that no check was even begun, as starting one sets it either way.
  for (int frame = 0; frame < 3; ++frame) app->step_update_check();
  EXPECT_FALSE(app->update_rx);
  EXPECT_EQ(app->update_status, "");
}

}  // namespace
}  // namespace kv
