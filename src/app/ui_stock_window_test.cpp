// The Online view in the real main window on a private X server: a search against a local
// server shows its thumbnails, a result downloads into the library folder and My Media, and the
// downloaded file is placed into the grid.
#include <OpenImageIO/imageio.h>
#include <SDL.h>
#include <gtest/gtest.h>
#define IMGUI_DEFINE_MATH_OPERATORS
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "app/app.h"
#include "app/shell_app.h"
#include "app/ui_stock.h"
#include "app/window_script.h"
#include "app/x_pointer.h"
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
  // The buffer is row-major with three bytes a pixel, so channel c of pixel (x, y) sits at (y *
  // 320 + x) * 3 + c. The size_t casts keep the products out of int arithmetic.
  const int width = 320, height = 180;
  std::vector<std::uint8_t> pixels(size_t(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Both bounds are exclusive: with a height of 180 the band covers rows 61 to 89.
      const bool band = y > height / 3 && y < height / 2;
      for (int c = 0; c < 3; ++c) {
        // In the band each channel moves a third of the way to white in integer arithmetic: 230
        // becomes 255 - 25 / 3 = 247 and 60 becomes 255 - 195 / 3 = 190.
        pixels[(size_t(y) * width + x) * 3 + c] = band ? std::uint8_t(255 - (255 - colour[c]) / 3) : colour[c];
      }
    }
  }
  // The index in the name keeps the pictures of one test apart, since they share a folder.
  const fs::path path = dir / ("p" + std::to_string(index) + ".png");
  auto out = OIIO::ImageOutput::create(path.string());
  OIIO::ImageSpec spec(width, height, 3, OIIO::TypeDesc::UINT8);
  // EXPECT is used because the function returns a string, and gtest's ASSERT macros only compile
  // in functions returning void.
  EXPECT_TRUE(out && out->open(path.string(), spec) && out->write_image(OIIO::TypeDesc::UINT8, pixels.data()));
  out->close();
  // The bytes are read back only after close(), when the encoder has written the whole file. An
  // unreadable file yields an empty string.
  return platform::read_file(path).value_or("");
}

class StockBrowserWindow : public testing_support::PointerWindowTest {
 protected:
  StockBrowserWindow() : PointerWindowTest(1600, 1000) {}
};

// Everything happens in the steps of one script: each has a name, an optional condition to wait
// for and an action that works on the running App. The lambdas capture locals by reference, so
// those locals must live until script.run() returns.
TEST_F(StockBrowserWindow, SearchShowsThumbnailsAndADownloadGoesIntoTheGrid) {
  testing_support::XPointer& pointer = *xpointer;

  const kv::testing::ScratchDir scratch("kv_stock_window", "main");
  const std::array<std::array<std::uint8_t, 3>, 4> colours = {
      {{230, 60, 90}, {40, 160, 220}, {250, 190, 40}, {90, 200, 120}}};
  // The titles run parallel to the colours and are deliberately out of alphabetical order. Sorted,
  // "City night" comes first, so tile 0 on screen is server index 1, not 0.
  const char* titles[] = {"File:Neon tunnel.png", "File:City night.png", "File:Sunset haze.png", "File:Green smoke.png"};
  stock::testing::StockTestServer server;
  json pages = json::object();
  for (int i = 0; i < 4; ++i) {
    // One PNG answers for both the thumbnail and the full file of an index, under two paths.
    const std::string png = picture(scratch, i, colours[static_cast<size_t>(i)]);
    server.reply("/thumb/" + std::to_string(i) + ".png", 200, png, "image/png");
    server.reply("/file/" + std::to_string(i) + ".png", 200, png, "image/png");
    // The page id is 100 + i, which gives "City night" the id 101. The extra pair of braces under
    // "imageinfo" makes it an array holding one object, not the object itself.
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

  const shell::ShellOptions options = main_window(scratch / "settings.kv", 3000);
  const fs::path library = scratch / "library";
  // The expected name is built from the source, the page id and the title in lower case with a
  // hyphen for the space: "commons", 101, "city-night", then the extension.
  const fs::path saved = library / "commons-101-city-night.png";
  testing_support::WindowScript script(3, 120.0);
  std::vector<testing_support::ScriptStep>& steps = script.steps;
  auto move_to = [&](ImVec2 local) {
    const ImVec2 screen = script.screen_of(local);
    pointer.move(screen.x, screen.y);
  };
  // Tile i of the result row: below the search row and the status line of the library's scroll area.
  auto tile_rect = [&](int i) {
    // The rectangle is worked out again from the layout, so it must change along with the tile
    // size, the gap or the rows above. Tile 1 starts 134 pixels right of tile 0: 128 of tile and 6
    // of gap.
    ImGuiWindow* scroll = nullptr;
    for (ImGuiWindow* w : GImGui->Windows) {
      // ImGui builds a child window's name from its parent's name and an id, so the search is for
      // a part of the name. The last match wins.
      if (std::string_view(w->Name).find("library_scroll") != std::string_view::npos) scroll = w;
    }
    if (scroll == nullptr) {
      ADD_FAILURE() << "no library scroll area";
      return ImRect();
    }
    const ImGuiStyle& style = ImGui::GetStyle();
    // CursorStartPos already has the scroll offset taken off, so the result follows the area when
    // it scrolls.
    const float top = scroll->DC.CursorStartPos.y + ImGui::GetFrameHeight() + style.ItemSpacing.y +
                      ImGui::GetTextLineHeight() + style.ItemSpacing.y;
    const float left = scroll->DC.CursorStartPos.x + static_cast<float>(i) * (128.0f + 6.0f);
    return ImRect(left, top, left + 128.0f, top + 90.0f);
  };
  auto cell_centre = [&](App& app, GridCell cell) {
    for (const CellRect& r : app.cell_rects) {
      if (r.cell == cell) return ImVec2((r.left + r.right) * 0.5f, (r.top + r.bottom) * 0.5f);
    }
    ADD_FAILURE() << "no cell on screen";
    return ImVec2();
  };

  // Nothing is touched until the engine exists and the grid has been drawn once, because later
  // steps aim at the recorded cell rectangles.
  steps.push_back({"search Wikimedia Commons for pictures", [&](App& app) { return app.engine && !app.cell_rects.empty(); },
                   [&](App& app) {
                     // The stand-in services, and no reachable release feed.
                     app.stock_services.commons_api = server.base();
                     // The local server speaks plain HTTP.
                     app.stock_services.allow_plain_http = true;
                     app.stock_services.library = library;
                     app.update_site.base = "http://127.0.0.1:1";
                     app.library_view = LibraryView{LibraryView::Kind::Online, {}};
                     app.stock_source = stock::StockSource::Commons;
                     app.stock_kind = stock::StockKind::Pictures;
                     app.stock_query = "neon";
                     app.start_stock_search();
                     EXPECT_EQ(app.stock_status, "Searching Wikimedia Commons...");
                   }});
  // Both receivers must be gone, so neither the search nor the thumbnail loading is still running.
  // The texture count is a lower bound.
  steps.push_back({"thumbnails shown",
                   [&](App& app) { return !app.stock_search_rx && !app.stock_thumb_rx && app.thumb_textures.size() >= 4; },
                   [&](App& app) {
                     EXPECT_EQ(app.stock_results.size(), 4u);
                     EXPECT_EQ(app.stock_results[0].title, "City night") << "sorted by title";
                     EXPECT_TRUE(app.stock_status.starts_with("4 results \u00b7 ")) << app.stock_status;
                     const ImRect tile = tile_rect(0);
                     // The aim is 30 pixels in from the tile's left edge and 11 below its bottom:
                     // 2 of gap and 9 into the text line.
                     move_to(ImVec2(tile.Min.x + 30.0f, tile.Max.y + 2.0f + 9.0f));  // "Download" below it
                   }});
  // Press and release are separate steps because ImGui reads the button state once a frame, and a
  // click needs both seen on the same item.
  steps.push_back({"press Download", nullptr, [&](App&) { pointer.button(1, true); }});
  steps.push_back({"release Download", nullptr, [&](App&) { pointer.button(1, false); }});
  // The download and the folder scan that lists it both have to finish. Waiting for the file alone
  // could reach the checks before media_items is filled.
  steps.push_back({"downloaded",
                   [&](App& app) {
                     return app.stock_downloads.empty() && app.stock_downloaded.size() == 1 && !app.media_scan_running() &&
                            !app.media_items.empty();
                   },
                   [&](App& app) {
                     EXPECT_EQ(app.stock_status, "Saved to My Media - drag it into the grid.");
                     EXPECT_TRUE(fs::exists(saved));
                     EXPECT_NE(std::find(app.media_folders.begin(), app.media_folders.end(), library),
                               app.media_folders.end());
                     EXPECT_EQ(app.media_items, std::vector<fs::path>{saved});
                     // The pointer goes back from the label onto the picture, where the drag
                     // begins.
                     move_to(tile_rect(0).GetCenter());
                   }});
  // Drag the downloaded tile onto the empty cell (1, 4).
  steps.push_back({"press on the tile", nullptr, [&](App&) { pointer.button(1, true); }});
  // An offset of (14, -6) is about 15 pixels long, past ImGui's default drag threshold of 6, so
  // the held button turns into a drag.
  steps.push_back({"start the drag", nullptr, [&](App&) { move_to(tile_rect(0).GetCenter() + ImVec2(14, -6)); }});
  steps.push_back({"drag on", nullptr, [&](App&) { move_to(tile_rect(0).GetCenter() + ImVec2(60, -80)); }});
  steps.push_back({"over the cell", nullptr, [&](App& app) { move_to(cell_centre(app, {1, 4})); }});
  steps.push_back({"drop", nullptr, [&](App&) { pointer.button(1, false); }});
  // After 90 seconds the wait gives up on purpose, so that the assertions below run and say what
  // is missing.
  steps.push_back({"in the grid",
                   [&](App& app) {
                     const auto& layers = app.composition.layers;
                     return (layers.size() >= 2 && layers[1].clips[4].has_value()) || script.waited() > 90.0;
                   },
                   [&](App& app) {
                     ASSERT_GE(app.composition.layers.size(), 2u);
                     ASSERT_TRUE(app.composition.layers[1].clips[4]) << "the file is not in the grid";
                     EXPECT_EQ(app.composition.layers[1].clips[4]->source, ClipSource(ImageFile{saved}));
                     ASSERT_TRUE(app.composition.layers[0].clips[0]);
                     // A click on a tile fills the selected cell, so a drag mistaken for a click
                     // would have replaced "Plasma" there.
                     EXPECT_EQ(app.composition.layers[0].clips[0]->name, "Plasma") << "a drag is no click";
                     // A click on the tile places it into the selected cell too.
                     app.selection = GridCell{0, 3};
                     // The click's action is applied directly, without the pointer. The clip lands
                     // in column 3 of layer 0 and starts playing.
                     ui::StockAction place;
                     place.place = std::make_pair(saved, true);
                     ui::apply_stock_action(app, place);
                     EXPECT_EQ(app.status, "Added \"commons-101-city-night\"");
                     ASSERT_TRUE(app.composition.layers[0].clips[3]);
                     EXPECT_EQ(app.composition.layers[0].playing, std::optional<std::uint64_t>(3));
                     move_to(ImVec2(700, 560));  // over the empty part of the grid
                   }});
  steps.push_back({"screenshot", nullptr,
                   [&](App&) {
                     // Without a screenshot folder `shots` is null and only the picture is
                     // skipped; the script still counts as finished.
                     if (shots) xvfb->screenshot_png((fs::path(shots) / "stock-browser.png").string());
                     script.finished = true;
                   }});

  const Status status = script.run(options, scratch / "aside", "2026-12-26");
  ASSERT_TRUE(status) << status.error();
  // Only the last step sets `finished`, so a run that ends early fails here even when its status
  // is good.
  ASSERT_TRUE(script.finished) << "the script stopped at step " << script.stopped_at();
}

}  // namespace
}  // namespace kv
