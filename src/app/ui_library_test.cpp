// The library panel's texts over a headless toolkit context: the header's view selectors with
// the My Media count, the My Media view with and without folders, and the Online view with and
// without a status. What a frame drew is read back through the toolkit's text log.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/app_test_support.h"
#include "app/ui_library.h"
#include "app/ui_test_support.h"

namespace kv {
namespace {

using testing_support::HeadlessGui;
using testing_support::TestApp;

class LibraryPanel : public ::testing::Test {
 protected:
  // The text the header and the body drew in one frame.
  std::string draw() {
    std::string text;
    gui.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(1200, 400));
      ImGui::Begin("library");
      ImGui::LogToBuffer();
      ui::library_header(*app.app, state);
      ui::library_body(*app.app, state, "");
      text = GImGui->LogBuffer.c_str();
      ImGui::LogFinish();
      ImGui::End();
    });
    return text;
  }
  bool shows(const std::string& text, std::string_view what) { return text.find(what) != std::string::npos; }

  HeadlessGui gui;
  TestApp app{false};
  ui::UiState state;
};

TEST_F(LibraryPanel, HeaderNamesEveryViewAndCountsTheMediaFiles) {
  const std::string first = draw();
  for (std::string_view label : {"Library", "All", "Basic", "Tunnels", "Geometric", "Organic", "Beat", "Retro", "Scenes",
                                 "Particles", "Backgrounds", "My Media (0)", "Online", "Import media..."}) {
    EXPECT_TRUE(shows(first, label)) << label << " in: " << first;
  }
  app->media_items = {"/a/one.png", "/a/two.mp4"};
  EXPECT_TRUE(shows(draw(), "My Media (2)"));
}

TEST_F(LibraryPanel, MyMediaOffersRescanOnlyWithFolders) {
  app->library_view = LibraryView{LibraryView::Kind::MyMedia, {}};
  const std::string none = draw();
  EXPECT_TRUE(shows(none, "+ Add folder..."));
  EXPECT_TRUE(shows(none, "Add the folders where you keep your loops and visuals."));
  EXPECT_FALSE(shows(none, "Rescan"));

  app->media_folders = {"/home/vj/Loops"};
  const std::string one = draw();
  EXPECT_TRUE(shows(one, "Loops"));
  EXPECT_TRUE(shows(one, "Rescan"));
  EXPECT_FALSE(shows(one, "Add the folders where you keep"));
}

TEST_F(LibraryPanel, OnlineShowsItsStatusOrItsHelp) {
  app->library_view = LibraryView{LibraryView::Kind::Online, {}};
  const std::string help = draw();
  EXPECT_TRUE(shows(help, "Free stock loops and pictures.")) << help;
  app->stock_status = "Searching Pexels...";
  const std::string status = draw();
  EXPECT_TRUE(shows(status, "Searching Pexels..."));
  EXPECT_FALSE(shows(status, "Free stock loops and pictures."));
}

}  // namespace
}  // namespace kv
