// The library panel in the real main window on a private X server, driven by a real pointer
// (XTest): a built-in tile clicked and double-clicked into the selected cell, one dragged onto
// another cell, and a file of a media folder walked by the real scanner dragged onto the grid.
// Then My Media over folders made here, looked at on the screen: thumbnails of shaders and
// pictures, and a folder of hostile files beside good ones.
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/app.h"
#include "app/app_test_support.h"
#include "app/grid_actions.h"
#include "app/shell_app.h"
#include "app/ui_library.h"
#include "app/ui_widgets.h"
#include "app/window_script.h"
#include "app/x_pointer.h"
#include "engine/engine.h"
#include "library/library.h"
#include "library/media_scan.h"
#include "platform/secret_store.h"
#include "platform/test_dir.h"
#include "shell/shell.h"
#include "shell/xvfb_fixture.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

constexpr int kScreenWidth = 1600;
constexpr int kScreenHeight = 1000;
constexpr std::uint64_t kFramesPerStep = 3;

using testing_support::ScriptStep;

// The library body's scroll area of this frame.
ImGuiWindow* library_scroll() {
  for (ImGuiWindow* window : GImGui->Windows) {
    if (std::string_view(window->Name).find(ui::kLibraryScrollId) != std::string_view::npos && window->WasActive) {
      return window;
    }
  }
  return nullptr;
}

class LibraryWindow : public testing_support::PointerWindowTest {
 protected:
  LibraryWindow() : PointerWindowTest(kScreenWidth, kScreenHeight) {}
};

TEST_F(LibraryWindow, TilesGoIntoTheGridByClickDoubleClickAndDrag) {
  testing_support::XPointer& pointer = *xpointer;

  const kv::testing::ScratchDir scratch("kv_library_window", "main");
  const shell::ShellOptions options = main_window(scratch / "settings.kv", 4000);

  testing_support::WindowScript script(kFramesPerStep, 150.0);
  std::vector<ScriptStep>& steps = script.steps;
  auto move_to = [&](ImVec2 local) {
    const ImVec2 screen = script.screen_of(local);
    pointer.move(screen.x, screen.y);
  };
  auto cell_centre = [&](App& app, GridCell cell) {
    for (const CellRect& r : app.cell_rects) {
      if (r.cell == cell) return ImVec2((r.left + r.right) * 0.5f, (r.top + r.bottom) * 0.5f);
    }
    ADD_FAILURE() << "no cell " << cell.layer << "," << cell.column << " on screen";
    return ImVec2(0, 0);
  };
  // The centre of the n-th tile of the library body (one row of tiles: a category view).
  auto tile_centre = [&](int n) {
    ImGuiWindow* scroll = library_scroll();
    if (scroll == nullptr) {
      ADD_FAILURE() << "no library scroll area";
      return ImVec2(0, 0);
    }
    const ImVec2 first = scroll->DC.CursorStartPos;
    return ImVec2(first.x + static_cast<float>(n) * (ui::kTileWidth + ui::kTileSpacing) + ui::kTileWidth * 0.5f,
                  first.y + ui::kTileThumbHeight * 0.5f);
  };
  auto click = [&](std::vector<ScriptStep>& steps, const char* name, std::function<ImVec2(App&)> where) {
    steps.push_back({name, nullptr, [&, where](App& app) { move_to(where(app)); }});
    steps.push_back({"press", nullptr, [&](App&) { pointer.button(1, true); }});
    steps.push_back({"release", nullptr, [&](App&) { pointer.button(1, false); }});
  };
  auto drag = [&](std::vector<ScriptStep>& steps, const char* name, std::function<ImVec2(App&)> from,
                  std::function<ImVec2(App&)> to) {
    steps.push_back({name, nullptr, [&, from](App& app) { move_to(from(app)); }});
    steps.push_back({"press", nullptr, [&](App&) { pointer.button(1, true); }});
    steps.push_back({"start the drag", nullptr, [&, from](App& app) {
                       const ImVec2 p = from(app);
                       move_to(ImVec2(p.x + 10, p.y - 6));
                     }});
    steps.push_back({"drag on", nullptr, [&, from](App& app) {
                       const ImVec2 p = from(app);
                       move_to(ImVec2(p.x + 30, p.y - 40));
                     }});
    steps.push_back({"over the target", nullptr, [&, to](App& app) { move_to(to(app)); }});
    steps.push_back({"release", nullptr, [&](App&) { pointer.button(1, false); }});
  };
  auto basic_tile = [&](int n) { return [&, n](App&) { return tile_centre(n); }; };

  steps.push_back({"the Basic category", [&](App& app) { return app.engine && !app.cell_rects.empty(); },
                   [&](App& app) {
                     app.library_view = LibraryView{LibraryView::Kind::Category, "Basic"};
                     app.selection = GridCell{1, 5};
                     move_to(ImVec2(700, 300));
                   }});
  // Basic holds Text / Lyrics, Solid Color, Plasma, Bars and Checker, in that order.
  click(steps, "to Plasma", basic_tile(2));
  steps.push_back({"placed, not played", nullptr, [&](App& app) {
                     const Layer& layer = app.composition.layers[1];
                     ASSERT_TRUE(layer.clips[5].has_value());
                     EXPECT_EQ(layer.clips[5]->name, "Plasma");
                     EXPECT_EQ(layer.clips[5]->source, ClipSource(Generator::Plasma));
                     EXPECT_NE(layer.playing, std::optional<std::uint64_t>(5));
                     EXPECT_EQ(app.status, "Added \"Plasma\"");
                     app.selection = GridCell{2, 6};
                     // The next two clicks make a double-click however slow the frames of a loaded
                     // machine are.
                     ImGui::GetIO().MouseDoubleClickTime = 30.0f;
                   }});
  click(steps, "to Bars", basic_tile(3));
  steps.push_back({"press again", nullptr, [&](App&) { pointer.button(1, true); }});
  steps.push_back({"release again", nullptr, [&](App&) { pointer.button(1, false); }});
  steps.push_back({"placed and played", nullptr, [&](App& app) {
                     const Layer& layer = app.composition.layers[2];
                     ASSERT_TRUE(layer.clips[6].has_value());
                     EXPECT_EQ(layer.clips[6]->name, "Bars");
                     EXPECT_EQ(layer.playing, std::optional<std::uint64_t>(6));
                     ImGui::GetIO().MouseDoubleClickTime = 0.3f;
                   }});
  drag(steps, "to Text / Lyrics", basic_tile(0), [&](App& app) { return cell_centre(app, {0, 4}); });
  steps.push_back({"dropped", nullptr, [&](App& app) {
                     const std::optional<Clip>& cell = app.composition.layers[0].clips[4];
                     ASSERT_TRUE(cell.has_value());
                     EXPECT_EQ(cell->name, "Text / Lyrics");
                     EXPECT_EQ(std::get<TextClip>(cell->source).text, "YOUR TEXT");
                     EXPECT_EQ(app.selection, (GridCell{0, 4}));
                     // My Media: the real walk over a folder of pictures (read where they are).
                     app.media_folders = {fs::path(KAVALEON_SOURCE_DIR) / "docs"};
                     app.rescan_media();
                     app.library_view = LibraryView{LibraryView::Kind::MyMedia, {}};
                   }});
  steps.push_back({"the folder's files", [&](App& app) { return !app.media_scan_running() && !app.media_items.empty(); },
                   [&](App& app) {
                     for (const fs::path& item : app.media_items) EXPECT_EQ(item.extension(), ".png") << item;
                   }});
  drag(steps, "to the first picture",
       [&](App&) {
         ImVec2 p = tile_centre(0);
         p.y += ImGui::GetFrameHeightWithSpacing() + 12.0f;  // below the folder row
         return p;
       },
       [&](App& app) { return cell_centre(app, {0, 5}); });
  steps.push_back({"the picture dropped", nullptr, [&](App& app) {
                     const std::optional<Clip>& cell = app.composition.layers[0].clips[5];
                     ASSERT_TRUE(cell.has_value());
                     EXPECT_EQ(cell->source.kind(), ClipSource::Kind::Image);
                     EXPECT_EQ(std::get<ImageFile>(cell->source).path, app.media_items.front());
                     app.library_view = LibraryView{};
                     app.selection = GridCell{0, 4};
                     move_to(ImVec2(700, 300));
                   }});
  // The tiles' thumbnails are drawn a few a frame, after the grid's clips.
  auto plasma_thumbnail = [](App& app) {
    return app.engine->thumbnail(library_thumbnail_key(2), library_entry_clip(BUILTIN_LIBRARY[2])).has_value();
  };
  steps.push_back({"every tile", [&](App& app) { return plasma_thumbnail(app) || script.waited() > 90.0; },
                   [&](App& app) {
                     if (shots) xvfb->screenshot_png((fs::path(shots) / "library.png").string());
                     EXPECT_TRUE(plasma_thumbnail(app)) << "the Plasma tile has its thumbnail";
                     script.finished = true;
                   }});

  const Status status = script.run(options, scratch / "aside", "2026-12-27");
  ASSERT_TRUE(status) << status.error();
  ASSERT_TRUE(script.finished) << "the script stopped at step " << script.stopped_at();
}

// ---- My Media over folders made here ---------------------------------------------------------------

using Screen = std::vector<std::uint8_t>;

// Whether the thumbnail area of a tile shows a picture: neither one flat colour (an empty or
// black texture) nor the placeholder, which is mostly its badge colour.
bool shows_picture(const Screen& screen, ImVec2 corner, std::array<std::uint8_t, 3> placeholder) {
  if (screen.size() != static_cast<std::size_t>(kScreenWidth) * kScreenHeight * 3) return false;
  double sum = 0, squares = 0;
  std::size_t count = 0, like_placeholder = 0;
  // Inside the outline, in whole pixels.
  for (int y = static_cast<int>(corner.y) + 3; y < static_cast<int>(corner.y + ui::kTileThumbHeight) - 3; ++y) {
    for (int x = static_cast<int>(corner.x) + 3; x < static_cast<int>(corner.x + ui::kTileWidth) - 3; ++x) {
      if (x < 0 || y < 0 || x >= kScreenWidth || y >= kScreenHeight) return false;
      const std::uint8_t* p = &screen[(static_cast<std::size_t>(y) * kScreenWidth + static_cast<std::size_t>(x)) * 3];
      const double luma = 0.3 * p[0] + 0.59 * p[1] + 0.11 * p[2];
      sum += luma;
      squares += luma * luma;
      ++count;
      like_placeholder += std::abs(p[0] - placeholder[0]) <= 6 && std::abs(p[1] - placeholder[1]) <= 6 &&
                          std::abs(p[2] - placeholder[2]) <= 6;
    }
  }
  const double mean = sum / static_cast<double>(count);
  const double spread = std::sqrt(std::max(0.0, squares / static_cast<double>(count) - mean * mean));
  return spread > 6.0 && like_placeholder * 2 < count;
}

// A main window that shows My Media over one folder; its steps find the tiles by their captions.
class MediaWindow : public testing_support::XvfbWindowTest {
 protected:
  MediaWindow() : XvfbWindowTest(kScreenWidth, kScreenHeight) {}

  // The first step: the folder becomes the only media folder, and the view My Media.
  void show_my_media(testing_support::WindowScript& script, const fs::path& folder) {
    script.steps.push_back({"My Media", [](App& app) { return app.engine != nullptr; }, [this, folder](App& app) {
                              ImGui::GetIO().UserData = &probe;
                              app.media_folders = {folder};
                              app.rescan_media();
                              app.library_view = LibraryView{LibraryView::Kind::MyMedia, {}};
                            }});
  }

  // Whether the walk is over with `count` files and the tiles named `pictures` show their
  // thumbnails on screen (each tile asks the engine under the key of the clip placing it makes).
  bool tiles_shown(testing_support::WindowScript& script, App& app, std::size_t count,
                   const std::vector<std::string>& pictures) {
    if (app.media_scan_running() || app.media_items.size() != count) return false;
    for (const fs::path& path : app.media_items) {
      const std::string name = path.filename().string();
      if (std::find(pictures.begin(), pictures.end(), name) == pictures.end()) continue;
      std::optional<Clip> clip = app.media_clip(path);
      if (!clip || !app.engine->cached_thumbnail(clip_thumbnail_key(*clip))) return false;
      if (!probe.items.contains("media_tile/" + name)) return false;
    }
    // Drawn a frame after the engine has them: the screen then shows each as a picture.
    const Screen screen = xvfb->screenshot_rgb().value_or(Screen{});
    for (std::size_t i = 0; i < app.media_items.size(); ++i) {
      const std::string name = app.media_items[i].filename().string();
      const bool picture = std::find(pictures.begin(), pictures.end(), name) != pictures.end();
      const ImVec2 corner = script.screen_of(probe.items["media_tile/" + name].min);
      if (picture && !shows_picture(screen, corner, media_tag_colour(app.media_tags[i]))) return false;
    }
    return true;
  }

  ui::ItemProbe probe;
};

// My Media tiles of shaders show their thumbnails drawn with the shaders' default input values,
// as the same files do in the grid, and so do pictures.
TEST_F(MediaWindow, TilesOfShadersAndPicturesShowTheirThumbnails) {
  const kv::testing::ScratchDir scratch("kv_media_window", "thumbnails");
  const fs::path folder = scratch / "media";
  fs::create_directories(folder);
  testing_support::link_corpus_files(folder, {"Spiral.fs", "Truchet Tile.fs", "Digital Clock.fs"});
  fs::create_symlink(fs::path(KAVALEON_SOURCE_DIR) / "docs" / "clip-grid.png", folder / "clip-grid.png");

  testing_support::WindowScript script(kFramesPerStep, 150.0);
  show_my_media(script, folder);
  script.steps.push_back({"the thumbnails",
                          [&](App& app) {
                            return tiles_shown(script, app, 4,
                                               {"Spiral.fs", "Truchet Tile.fs", "Digital Clock.fs", "clip-grid.png"});
                          },
                          [&](App&) {
                            if (shots) xvfb->screenshot_png((fs::path(shots) / "my-media.png").string());
                            ImGui::GetIO().UserData = nullptr;
                            script.finished = true;
                          }});
  const Status status = script.run(main_window(scratch / "settings.kv", 1u << 30), scratch / "aside", "2026-12-27");
  ASSERT_TRUE(status) << status.error();
  ASSERT_TRUE(script.finished) << "the script stopped at step " << script.stopped_at();
}

// A media folder with files that end a careless program: a header number no double holds, a pipe
// named like a shader and a sparse shader file of 512 MiB. The good files beside them show their
// thumbnails, the window goes on, and a SIGTERM ends it within 5 s.
TEST_F(MediaWindow, AHostileFolderShowsItsGoodFilesAndSigtermEndsTheWindowSoon) {
  const kv::testing::ScratchDir scratch("kv_media_window", "hostile");
  const fs::path folder = scratch / "media";
  const auto trap = testing_support::make_hostile_media_folder(folder);

  testing_support::WindowScript script(kFramesPerStep, 150.0);
  show_my_media(script, folder);
  std::optional<std::chrono::steady_clock::time_point> terminated;
  script.steps.push_back({"the good files' thumbnails",
                          [&](App& app) { return tiles_shown(script, app, 5, {"Spiral.fs", "Truchet Tile.fs"}); },
                          [&](App& app) {
                            if (shots) xvfb->screenshot_png((fs::path(shots) / "hostile-media.png").string());
                            for (const char* name : {"huge.fs", "overflow.fs", "trap.fs"}) {
                              std::optional<Clip> clip = app.media_clip(folder / name);
                              ASSERT_TRUE(clip) << name;
                              EXPECT_FALSE(app.engine->cached_thumbnail(clip_thumbnail_key(*clip))) << name;
                            }
                          }});
  script.steps.push_back({"a few frames later, SIGTERM", nullptr, [&](App& app) {
                            EXPECT_FALSE(app.media_scan_running());
                            ImGui::GetIO().UserData = nullptr;
                            terminated = std::chrono::steady_clock::now();
                            ::kill(::getpid(), SIGTERM);
                          }});
  const Status status = script.run(main_window(scratch / "settings.kv", 1u << 30), scratch / "aside", "2026-12-27");
  ASSERT_TRUE(status) << status.error();
  ASSERT_TRUE(terminated) << "the script stopped at step " << script.stopped_at();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - *terminated).count();
  std::printf("The window and the application ended %.2f s after SIGTERM\n", seconds);
  EXPECT_LT(seconds, 5.0);
}

}  // namespace
}  // namespace kv
