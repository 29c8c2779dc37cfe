// The remote services in the real main window on a private X server, each pointed at a stand-in
// on this computer through its environment variable alone, read when the program starts: a
// picture found on each stock service downloads into the library, a local model from the model
// hub shows its progress, stops on Cancel and later resumes to the end, and the picture
// generator installs from its release feed.
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/app_test_support.h"
#include "app/ui_widgets.h"
#include "app/window_script.h"
#include "app/x_pointer.h"
#include "download/archive_test_support.h"
#include "download/gated_test_server.h"
#include "image_ai/picture_test_support.h"
#include "local_ai/local_models.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/test_dir.h"
#include "stock/stock_item.h"
#include "stock/stock_test_server.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::ScriptStep;

constexpr std::uint64_t kFramesPerStep = 4;

// The main window on a private X server, driven by its pointer, with the program's data folder
// in the test's scratch folder; a test is skipped where there is no X server or it cannot move
// the pointer.
class ServicesWindow : public testing_support::PointerWindowTest {
 protected:
  ServicesWindow() : PointerWindowTest(1600, 1000) {}

  // Must come before platform::data_dir() is asked for and before run(), so that the test and the
  // program both resolve to the scratch folder.
  void use_data_folder(const fs::path& scratch) { env.set("XDG_DATA_HOME", (scratch / "data").c_str()); }
  // The script's first step: the window is up and the probe records its items.
  void wait_for_the_window(const char* item) {
    // The probe is installed in the condition, not in the action: the condition waits for an item
    // that can only be recorded once the probe is in place. The item name is kept as a bare
    // pointer, so it has to outlive run(); the tests pass literals.
    script.steps.push_back({"the window is drawn",
                            [this, item](App& app) {
                              ImGui::GetIO().UserData = &probe;
                              return app.engine && probe.items.count(item) > 0;
                            },
                            [](App&) {}});
  }
  // Only appends to the script; the pointer moves when run() reaches the step.
  void click(const char* name, std::string target) {
    testing_support::add_click(script, probe, *xpointer, name, std::move(target));
  }
  // Ends the script at once unless the App took the stand-in's address from the environment:
  // nothing may go to the real service.
  void expect_address(const std::string& address, const std::string& expected) {
    EXPECT_EQ(address, expected) << "the address does not come from the environment";
    // A failed EXPECT does not stop anything by itself, so the script is ended here before a later
    // step can press a button that sends a request.
    if (address != expected) script.finished = true;
  }
  // Runs the steps in the main window to their end.
  void run(const fs::path& scratch) {
    script.steps.push_back({"done", nullptr, [this](App&) {
                              // The probe belongs to the fixture, so ImGui lets go of it before
                              // the window run ends.
                              ImGui::GetIO().UserData = nullptr;
                              script.finished = true;
                            }});
    const Status status = script.run(main_window(scratch / "settings.kv", 20000), scratch / "aside", "2026-12-26");
    // An ASSERT in a helper returns from the helper only; the calling test goes on with its next
    // line.
    ASSERT_TRUE(status) << status.error();
    // Catches a script that ran out of time in a waiting step, and names that step.
    EXPECT_TRUE(script.finished) << "the script stopped at step " << script.stopped_at();
  }

  testing_support::ScopedEnv env;
  ui::ItemProbe probe;
  testing_support::WindowScript script{kFramesPerStep, 240.0};
  // An alias, so steps pushed by a test and those added by click() form one sequence. It is
  // declared after script, which it refers to.
  std::vector<ScriptStep>& steps = script.steps;
};

// One stand-in stock service: its search answers one picture hit, whose thumbnail and file it
// serves too.
struct StockStandIn {
  stock::StockSource source;
  const char* variable;
  const char* search_path;
  int id;  // of its one hit
  stock::testing::StockTestServer server;
  // Served both as thumbnail and as full file, and later compared with the file saved in the
  // library.
  std::string file_bytes;

  // Prepares the replies in the JSON shape of the chosen service, then starts the server. Both
  // picture addresses in the reply lead back to the same server, so following the hit stays on
  // this computer.
  void serve(const fs::path& scratch) {
    file_bytes = kv::testing::picture_file_bytes(scratch, "png", 64, 36);
    const std::string thumb = server.base() + "/thumb.png", file = server.base() + "/file.png";
    json reply;
    switch (source) {
      case stock::StockSource::Pexels:
        reply = {{"photos",
                  {{{"id", id}, {"alt", "Neon arcade"}, {"photographer", "Ada"},
                    {"src", {{"large2x", file}, {"medium", thumb}}}}}}};
        break;
      case stock::StockSource::Pixabay:
        reply = {{"hits", {{{"id", id}, {"tags", "neon, sign"}, {"largeImageURL", file}, {"previewURL", thumb}}}}};
        break;
      // Commons keys its pages by the page id as a string, so the hit sits under "43" and carries
      // the same number inside.
      default:
        reply = {{"query",
                  {{"pages",
                    {{std::to_string(id),
                      {{"pageid", id},
                       {"title", "File:Neon street.png"},
                       {"imageinfo", {{{"url", file}, {"mime", "image/png"}, {"thumburl", thumb}}}}}}}}}}};
    }
    // All three replies are registered before the server starts, so no request can arrive ahead of
    // its answer.
    server.reply(search_path, 200, reply.dump());
    server.reply("/thumb.png", 200, file_bytes, "image/png");
    server.reply("/file.png", 200, file_bytes, "image/png");
    server.start();
  }
  // The form the App uses for its thumbnail and download maps and in the names of the download
  // buttons: the source's label, a colon and the id.
  std::string key() const { return std::string(stock::label(source)) + ":" + std::to_string(id); }
  std::vector<std::string> paths_seen() const {
    std::vector<std::string> paths;
    // Cuts the query off, so "/thumb.png?x=1" counts as "/thumb.png"; without a question mark the
    // whole target is kept.
    for (const auto& seen : server.seen()) paths.push_back(seen.target.substr(0, seen.target.find('?')));
    return paths;
  }
};

// One window run goes through the three services in turn, so each round also has to cope with what
// the round before left in the App. The library folder is examined as a whole after the window has
// closed.
TEST_F(ServicesWindow, APictureFromEachStockServiceDownloadsIntoTheLibrary) {
  const kv::testing::ScratchDir scratch("kv_services_window", "stock");
  std::array<StockStandIn, 3> services{
      {{stock::StockSource::Pexels, "KAVALEON_PEXELS_API_URL", "/v1/search", 41, {}, {}},
       {stock::StockSource::Pixabay, "KAVALEON_PIXABAY_API_URL", "/api/", 42, {}, {}},
       {stock::StockSource::Commons, "KAVALEON_COMMONS_API_URL", "/w/api.php", 43, {}, {}}}};
  use_data_folder(scratch);
  for (StockStandIn& service : services) {
    service.serve(scratch);
    // Set before run(), because the program reads the addresses when it starts.
    env.set(service.variable, service.server.base().c_str());
  }
  const fs::path library = platform::data_dir() / "library";
  // A check that the path begins with the scratch folder; an ASSERT, so that the test ends here
  // rather than download into the user's own data folder.
  ASSERT_EQ(library.string().rfind(scratch.path().string(), 0), 0u) << library;

  wait_for_the_window("ai_prompt");
  steps.push_back({"the Online view", nullptr, [&](App& app) {
                     expect_address(app.stock_services.pexels_api, services[0].server.base());
                     expect_address(app.stock_services.pixabay_api, services[1].server.base());
                     expect_address(app.stock_services.commons_api, services[2].server.base());
                     EXPECT_TRUE(app.stock_services.library.empty()) << "the library folder is the data folder's";
                     EXPECT_FALSE(app.stock_services.allow_plain_http);
                     // The view, kind and keys are set directly in the App; only the search and
                     // the download go through real clicks.
                     app.library_view = LibraryView{LibraryView::Kind::Online, {}};
                     app.stock_kind = stock::StockKind::Pictures;
                     app.pexels_key = "pexels-test-key";
                     app.pixabay_key = "pixabay-test-key";
                   }});
  for (StockStandIn& service : services) {
    const std::string name(stock::display_name(service.source));
    // The steps run long after this loop has ended. The service may be captured by reference
    // because it lives in the array, but a local of the loop body such as the name has to be
    // copied.
    steps.push_back({"choose the service", nullptr, [&, source = service.source](App& app) {
                       app.stock_source = source;
                       app.stock_query = "neon";
                       // Forgets the items of the round before, so the next click works with
                       // positions recorded after the service changed.
                       probe.items.clear();
                     }});
    click("Search", "stock_search");
    steps.push_back({"the hit is shown",
                     [&](App& app) {
                       // Waits for the search and the thumbnail fetch to end and for the texture
                       // to exist; the results alone could be there earlier.
                       return !app.stock_search_rx && !app.stock_thumb_rx && app.thumb_textures.count(service.key()) > 0;
                     },
                     [&, name](App& app) {
                       // An ASSERT, because the next line reads the first result; it leaves this
                       // action when the list is empty.
                       ASSERT_EQ(app.stock_results.size(), 1u) << name;
                       EXPECT_EQ(stock::stock_item_key(app.stock_results[0]), service.key());
                       EXPECT_TRUE(app.stock_status.starts_with("1 results")) << name << ": " << app.stock_status;
                     }});
    click("Download", "stock_download/" + service.key());
    steps.push_back({"the file is in the library",
                     [&](App& app) { return app.stock_downloads.empty() && app.stock_downloaded.count(service.key()) > 0; },
                     [&, name](App& app) {
                       const fs::path saved = app.stock_downloaded.at(service.key());
                       EXPECT_EQ(saved.parent_path(), library) << name;
                       EXPECT_EQ(platform::read_file(saved).value_or(""), service.file_bytes) << name;
                       EXPECT_EQ(app.stock_status, "Saved to My Media - drag it into the grid.") << name;
                       // Compares the full list in order, so a repeated thumbnail request or a
                       // second download would fail here.
                       EXPECT_EQ(service.paths_seen(),
                                 (std::vector<std::string>{service.search_path, "/thumb.png", "/file.png"}))
                           << name;
                     }});
  }
  run(scratch);
  std::vector<fs::path> saved;
  for (const auto& entry : fs::directory_iterator(library)) saved.push_back(entry.path().filename());
  // A directory iterator gives no fixed order, so the names are sorted before the comparison.
  std::sort(saved.begin(), saved.end());
  // The names are made of the service, the id and a lower-case title with dashes: id 43 with
  // "File:Neon street.png" becomes commons-43-neon-street.png. Comparing the whole folder also
  // shows that no partial files stay behind.
  EXPECT_EQ(saved, (std::vector<fs::path>{"commons-43-neon-street.png", "pexels-41-neon-arcade.png",
                                          "pixabay-42-neon-sign.png"}));
}

// The server holds the body back at a gate, which makes the cancel fall in the middle of the
// download whatever the speed of the machine. The gate opens only after the cancelled state has
// been checked.
TEST_F(ServicesWindow, AModelFromTheHubShowsItsProgressStopsOnCancelAndResumes) {
  const kv::testing::ScratchDir scratch("kv_services_window", "model");
  const LocalModelInfo& model = LOCAL_MODELS[1];
  const std::string id(model.id);
  std::string body = "GGUF";
  // Fills the body to three gate lengths with the values 0, 131, 11 and so on, which repeat only
  // every 251 bytes, so a piece joined at a wrong offset would nearly always differ.
  for (std::size_t i = 0; body.size() < 3 * kv::testing::GatedServer::kGate; ++i) body += static_cast<char>(i * 131 % 251);
  kv::testing::GatedServer hub(body, model_file_url(model.url, ""));
  use_data_folder(scratch);
  env.set("KAVALEON_MODEL_HUB_URL", hub.base().c_str());
  const fs::path models = platform::data_dir() / "models";
  const fs::path installed = models / model.file;
  // The unfinished download sits beside the final name under this suffix.
  const fs::path part = models / (std::string(model.file) + ".part");

  wait_for_the_window("ai_models");
  steps.push_back({"the hub is the stand-in", nullptr, [&](App& app) { expect_address(app.model_hub, hub.base()); }});
  click("Models...", "ai_models");
  click("Download", "model_download/" + id);
  steps.push_back({"the progress shows the first megabyte",
                   [&](App& app) {
                     // The install is tested first, since its progress is read through it; the
                     // probe shows that the progress row is really drawn.
                     return app.model_install && probe.items.count("install_progress/" + id) > 0 &&
                            app.model_install->progress->done >= kv::testing::GatedServer::kGate;
                   },
                   [&](App& app) {
                     EXPECT_EQ(app.model_install->label, id);
                     EXPECT_EQ(app.model_install->progress->total.load(), body.size());
                     // Holds because the gate is still closed, so the download cannot have ended
                     // before the Cancel click.
                     EXPECT_LT(app.model_install->progress->done.load(), body.size());
                   }});
  click("Cancel", "install_cancel/" + id);
  // An install that is no longer shown may still be stopping; waiting for that list to empty means
  // the partial file is read after the writing has ended.
  steps.push_back({"cancelled", [&](App& app) { return !app.model_install && app.stopping_installs.empty(); },
                   [&](App& app) {
                     EXPECT_EQ(app.models_text, "Download cancelled");
                     EXPECT_FALSE(fs::exists(installed));
                     const std::string kept = platform::read_file(part).value_or("");
                     EXPECT_GE(kept.size(), kv::testing::GatedServer::kGate);
                     // What was kept must be an exact beginning of the body, or continuing from
                     // its end would give a broken file.
                     EXPECT_EQ(kept, body.substr(0, kept.size()));
                     // A cancelled download must not change the chosen provider; the finished one
                     // below does.
                     EXPECT_EQ(app.ai_provider, "claude");
                     hub.open_gate();
                     // The button for the second click has the same name as the first one, so its
                     // old position is dropped.
                     probe.items.clear();
                   }});
  click("Download again", "model_download/" + id);
  steps.push_back({"installed", [&](App&) { return probe.items.count("model_installed/" + id) > 0; },
                   [&](App& app) {
                     // The second run must end with the full body, byte for byte, and with the
                     // partial file gone.
                     EXPECT_EQ(platform::read_file(installed).value_or(""), body);
                     EXPECT_FALSE(fs::exists(part));
                     EXPECT_EQ(app.models_text, "Installed " + display_path(installed));
                     EXPECT_EQ(app.ai_provider, id) << "the finished model is the chosen writer";
                   }});
  run(scratch);
}

TEST_F(ServicesWindow, ThePictureGeneratorInstallsFromItsReleaseFeed) {
  const kv::testing::ScratchDir scratch("kv_services_window", "generator");
  // The program lies two folders deep beside an unrelated file, so the install has to find it
  // within the archive.
  const std::string zip = kv::testing::archive_of(
      "zip", {{"sd-master-bin/", "", true}, {"sd-master-bin/bin/sd-cli", "#!/bin/sh\necho generator\n"}, {"LICENSE", "MIT"}});
  // Declared before the server and captured by reference: its text needs the server's address, so
  // it is filled in below, before any request is made. Being older than the server, it also
  // outlives it.
  std::string feed;
  // Atomic because the handlers run on the server's threads while the test reads the counts.
  std::atomic<int> feed_asked{0}, archive_asked{0};
  kv::testing::LocalServer server([&](httplib::Server& s) {
    s.Get("/releases/latest", [&](const httplib::Request&, httplib::Response& response) {
      ++feed_asked;
      response.set_content(feed, "application/json");
    });
    s.Get("/asset.zip", [&](const httplib::Request&, httplib::Response& response) {
      ++archive_asked;
      response.set_content(zip, "application/zip");
    });
  });
  // The size and the digest are computed from the archive served above, so changing the archive
  // keeps the feed consistent.
  feed = json{{"tag_name", "master-abc1234"},
              {"assets",
               {{{"name", "sd-master-abc1234-bin-Linux-Ubuntu-24.04-x86_64.zip"},
                 {"browser_download_url", server.base() + "/asset.zip"},
                 {"size", zip.size()},
                 {"digest", "sha256:" + kv::testing::sha256_hex(zip)}}}}}
             .dump();
  use_data_folder(scratch);
  env.set("KAVALEON_GENERATOR_FEED_URL", (server.base() + "/releases/latest").c_str());
  // Directly in the "sd" folder: the folders inside the archive are not part of the installed
  // path.
  const fs::path generator = platform::data_dir() / "sd" / "sd-cli";

  wait_for_the_window("ai_models");
  steps.push_back({"the feed is the stand-in's", nullptr, [&](App& app) {
                     expect_address(app.generator_feed, server.base() + "/releases/latest");
                   }});
  click("Models...", "ai_models");
  click("Install", "generator_install");
  steps.push_back({"installed", [&](App&) { return probe.items.count("generator_installed") > 0; },
                   [&](App& app) {
                     EXPECT_EQ(app.models_text, "Installed " + display_path(generator));
                     EXPECT_EQ(platform::read_file(generator).value_or(""), "#!/bin/sh\necho generator\n");
                     // access returns 0 when the file may be executed, so the install must also
                     // have set the permission.
                     EXPECT_EQ(::access(generator.c_str(), X_OK), 0);
                     EXPECT_EQ(app.ai_installed.image_generator, std::optional<fs::path>(generator));
                     // One request each: the feed is not asked again after the click and the
                     // archive is not fetched twice.
                     EXPECT_EQ(feed_asked.load(), 1);
                     EXPECT_EQ(archive_asked.load(), 1);
                   }});
  run(scratch);
}

}  // namespace
}  // namespace kv
