// The Online view in the real main window on a private X server: a search against a local
// server shows its thumbnails, a result downloads into the library folder and My Media, and the
// downloaded file is placed into the grid.
#include <OpenImageIO/imageio.h>
#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "app/app.h"
#include "app/shell_app.h"
#include "app/ui_stock.h"
#include "platform/atomic_file.h"
#include "platform/secret_store.h"
#include "platform/test_dir.h"
#include "shell/shell.h"
#include "shell/xvfb_fixture.h"
#include "stock/stock_test_server.h"

namespace kv {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

// A PNG of one colour with a lighter band, written by OpenImageIO.
std::string picture(const fs::path& dir, int index, std::array<std::uint8_t, 3> colour) {
  const int width = 320, height = 180;
  std::vector<std::uint8_t> pixels(size_t(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool band = y > height / 3 && y < height / 2;
      for (int c = 0; c < 3; ++c) {
        pixels[(size_t(y) * width + x) * 3 + c] = band ? std::uint8_t(255 - (255 - colour[c]) / 3) : colour[c];
      }
    }
  }
  const fs::path path = dir / ("p" + std::to_string(index) + ".png");
  auto out = OIIO::ImageOutput::create(path.string());
  OIIO::ImageSpec spec(width, height, 3, OIIO::TypeDesc::UINT8);
  EXPECT_TRUE(out && out->open(path.string(), spec) && out->write_image(OIIO::TypeDesc::UINT8, pixels.data()));
  out->close();
  return platform::read_file(path).value_or("");
}

TEST(StockBrowserWindow, SearchShowsThumbnailsAndADownloadGoesIntoTheGrid) {
  std::string why;
  auto xvfb = shell::testing::Xvfb::start(1600, 1000, &why);
  if (!xvfb) GTEST_SKIP() << "No X server for window tests: " << why;
  const char* shots = std::getenv("KAVALEON_SCREENSHOT_DIR");  // set to keep PNG copies

  const kv::testing::ScratchDir scratch("kv_stock_window", "main");
  const std::array<std::array<std::uint8_t, 3>, 4> colours = {
      {{230, 60, 90}, {40, 160, 220}, {250, 190, 40}, {90, 200, 120}}};
  const char* titles[] = {"File:Neon tunnel.png", "File:City night.png", "File:Sunset haze.png", "File:Green smoke.png"};
  stock::testing::StockTestServer server;
  json pages = json::object();
  for (int i = 0; i < 4; ++i) {
    const std::string png = picture(scratch, i, colours[static_cast<size_t>(i)]);
    server.reply("/thumb/" + std::to_string(i) + ".png", 200, png, "image/png");
    server.reply("/file/" + std::to_string(i) + ".png", 200, png, "image/png");
    pages[std::to_string(i)] = {
        {"pageid", 100 + i},
        {"title", titles[i]},
        {"imageinfo",
         {{{"url", server.base() + "/file/" + std::to_string(i) + ".png"},
           {"mime", "image/png"},
           {"thumburl", server.base() + "/thumb/" + std::to_string(i) + ".png"},
           {"descriptionurl", server.base() + "/page/" + std::to_string(i)},
           {"extmetadata", {{"Artist", {{"value", "<a href=\"#\">Test Artist</a>"}}},
                            {"LicenseShortName", {{"value", "CC0"}}}}}}}}};
  }
  server.reply("/w/api.php", 200, json{{"query", {{"pages", pages}}}}.dump());
  server.start();

  shell::ShellOptions options;
  options.window.title = "Kavaleon";
  options.store_path = scratch / "settings.kv";
  options.max_frames = 3000;
  const auto start = std::chrono::steady_clock::now();
  auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  const fs::path library = scratch / "library";
  bool finished = false;
  int step = 0;
  std::uint64_t step_frame = 0;

  auto status = shell::run_native(options, [&](shell::CreationContext& context) {
    AppContext app_context = app_context_from(context);
    app_context.secrets = std::make_unique<platform::MemorySecretStore>();
    app_context.settings_backup_dir = scratch / "aside";
    app_context.stock_services.commons_api = server.base();
    app_context.stock_services.allow_plain_http = true;
    app_context.stock_services.library = library;
    app_context.update_site.base = "http://127.0.0.1:1";
    app_context.media_scanner = [](const std::vector<fs::path>& folders) {
      std::vector<fs::path> files;
      for (const fs::path& folder : folders) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
          if (entry.is_regular_file() && entry.path().extension() == ".png") files.push_back(entry.path());
        }
      }
      std::sort(files.begin(), files.end());
      return files;
    };
    auto made = std::make_unique<ShellApplication>(App::create(std::move(app_context)), "2026-12-26");
    made->set_frame_hook([&](App& app, ui::UiState&, shell::Frame& frame, std::uint64_t frames) {
      if (finished || seconds() > 120.0) {
        frame.close();
        return;
      }
      if (frames < step_frame + 3) return;
      const std::uint64_t now = frames;
      switch (step) {
        case 0:  // the Online view, searching Wikimedia Commons for pictures
          if (!app.engine || seconds() < 1.5) return;
          app.library_filter = LibraryFilter{LibraryFilter::Kind::Online, {}};
          app.stock_source = stock::StockSource::Commons;
          app.stock_kind = stock::StockKind::Pictures;
          app.stock_query = "neon";
          app.start_stock_search();
          EXPECT_EQ(app.stock_status, "Searching Wikimedia Commons...");
          break;
        case 1:  // the tiles show their thumbnails
          if (app.stock_search_rx || app.stock_thumb_rx || app.thumb_textures.size() < 4) return;
          EXPECT_EQ(app.stock_results.size(), 4u);
          EXPECT_EQ(app.stock_results[0].title, "City night") << "sorted by title";
          EXPECT_TRUE(app.stock_status.starts_with("4 results \u00b7 ")) << app.stock_status;
          app.start_stock_download_of(0);
          break;
        case 2:  // the file is in the library folder and My Media
          if (!app.stock_downloads.empty()) return;
          EXPECT_EQ(app.stock_status, "Saved to My Media - drag it into the grid.");
          EXPECT_TRUE(fs::exists(library / "commons-101-city-night.png"));
          EXPECT_NE(std::find(app.media_folders.begin(), app.media_folders.end(), library), app.media_folders.end());
          EXPECT_EQ(app.media_items, std::vector<fs::path>{library / "commons-101-city-night.png"});
          app.selection = GridCell{0, 3};
          {
            ui::StockAction place;
            place.place = std::make_pair(app.stock_downloaded.at("Wikimedia:101"), true);
            ui::apply_stock_action(app, place);
          }
          EXPECT_EQ(app.status, "Added \"commons-101-city-night\"");
          break;
        case 3:  // placed and playing
          if (seconds() < 4.0) return;
          if (app.composition.layers.empty() || !app.composition.layers[0].clips[3]) {
            ADD_FAILURE() << "the file is not in the grid";
          } else {
            EXPECT_EQ(app.composition.layers[0].clips[3]->source,
                      ClipSource(ImageFile{library / "commons-101-city-night.png"}));
            EXPECT_EQ(app.composition.layers[0].playing, std::optional<std::uint64_t>(3));
          }
          if (shots) xvfb->screenshot_png((fs::path(shots) / "stock-browser.png").string());
          finished = true;
          break;
      }
      ++step;
      step_frame = now;
    });
    return made;
  });
  ASSERT_TRUE(status) << status.error();
  ASSERT_TRUE(finished) << "the script stopped at step " << step;
}

}  // namespace
}  // namespace kv
