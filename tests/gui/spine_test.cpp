/*
 * Tries the groundwork of the window program: the main window's size on different displays, the
 * search for the icon, calls handed from worker threads to the GUI thread, and the main window's
 * menus and late loading of its settings. Sizes and search order are plain results compared with
 * tables, while icon loading works on files in temporary folders. Posted calls and the settings
 * need the event loop, which runs only while a test pumps events, so those tests pump before they
 * check the outcome.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <wx/frame.h>

#include "app/gui_post.h"
#include "app/image_converter.h"
#include "app/look.h"
#include "gui_support/gui_test.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using velmora::testing::pump_events;
using velmora::testing::pump_until;

// Four fifths of the display, as far as that leaves a comfortable window;
// on a display too small for that, as much of the work area (the display
// less its panels) as a comfortable window takes, and then maximised.
TEST(WindowGeometry, FollowsTheDisplaySize) {
  struct Case {
    int sw, sh;
    wxSize work;  // 0 x 0: the whole display
    wxSize size, min_size;
    bool fills;
    // The rows follow the display's width, cut to whole pixels: 15 percent, a fifth and a quarter,
    // so 1366 gives 204, 273 and 341. The first is held between 170 and 250, the others stop at
    // 300 and 350.
    int min_pane, preview_min, controls_min;
  };
  // For 1366 x 768 four fifths are 1092 x 614, and the height is raised to 640. For 2560 x 1440
  // they would be 2048 x 1152, and the size stops at 1200 x 750. The smallest size is three fifths
  // of the display, at most 800 x 500.
  const Case cases[] = {
      {1280, 800, {0, 0}, {1024, 640}, {768, 480}, false, 192, 256, 320},
      {2560, 1440, {0, 0}, {1200, 750}, {800, 500}, false, 250, 300, 350},
      {1400, 900, {0, 0}, {1120, 720}, {800, 500}, false, 210, 280, 350},
      {1366, 768, {1366, 740}, {1092, 640}, {800, 460}, false, 204, 273, 341},
      {1024, 600, {1024, 570}, {1024, 570}, {614, 360}, true, 170, 204, 256},
      {800, 600, {0, 0}, {800, 600}, {480, 360}, true, 170, 160, 200},
      {768, 480, {0, 0}, {768, 480}, {460, 288}, true, 170, 153, 192},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh);
    const velmora::WindowGeometry g = velmora::compute_window_geometry(c.sw, c.sh, c.work);
    EXPECT_EQ(g.size, c.size);
    EXPECT_EQ(g.min_size, c.min_size);
    EXPECT_EQ(g.fills_work_area, c.fills);
    EXPECT_EQ(g.min_pane, c.min_pane);
    EXPECT_EQ(g.preview_min_width, c.preview_min);
    EXPECT_EQ(g.controls_min_width, c.controls_min);
  }
}

namespace {

// copy_file does not create folders, so the parents are made first.
void copy_icon(const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(fs::path(VELMORA_SOURCE_DIR) / "resources" / "icon.ico", to,
                fs::copy_options::overwrite_existing);
}

// Binary mode keeps the bytes as given, and the temporary stream is closed at the end of the
// statement, so a loader called next finds the whole file.
void write_text(const fs::path& to, const std::string& text) {
  fs::create_directories(to.parent_path());
  std::ofstream(to, std::ios::binary) << text;
}

}  // namespace

TEST(AppIcon, CandidatesInSearchOrder) {
  // The fields are the resource, program, executable and installed folders, in that order. An
  // empty installed folder adds no candidate, and only the program folder is also searched for a
  // "logo" folder.
  velmora::ResourceFolders f{"/r", "/p", "/e", ""};
  std::vector<fs::path> expected = {"/r/icon.ico",      "/r/icon/icon.ico", "/p/icon.ico",
                                    "/p/icon/icon.ico", "/p/logo/icon.ico", "/e/icon.ico",
                                    "/e/icon/icon.ico"};
  EXPECT_EQ(velmora::icon_candidates(f), expected);  // no .icns outside macOS
  // An installation's data folder comes after every other place.
  f.installed = "/usr/share/velmora-image-converter";
  expected.push_back("/usr/share/velmora-image-converter/icon.ico");
  EXPECT_EQ(velmora::icon_candidates(f), expected);
}

TEST(AppIcon, InstalledDataFolderIsFoundFromTheExecutablesFolder) {
  // The tests run from the build folder, as the program does: its installed
  // data folder is share/velmora-image-converter beside that folder.
  const velmora::ResourceFolders f = velmora::current_resource_folders();
  // The expected path has its ".." resolved, as the comparison is by spelling: /x/build/../share
  // becomes /x/share.
  EXPECT_EQ(f.installed, (fs::path(VELMORA_BINARY_DIR) / ".." / "share" / "velmora-image-converter")
                             .lexically_normal());

  velmora::testing::TempDir dir;
  // The first three folders are one empty "bin", so an icon found later can only come from the
  // installed data folder.
  const velmora::ResourceFolders installed{dir.path() / "bin", dir.path() / "bin",
                                           dir.path() / "bin",
                                           dir.path() / "share" / "velmora-image-converter"};
  fs::create_directories(dir.path() / "bin");
  EXPECT_FALSE(velmora::load_icon_from(installed).has_value());
  copy_icon(installed.installed / "icon.ico");
  auto icon = velmora::load_icon_from(installed);
  ASSERT_TRUE(icon.has_value());
  EXPECT_TRUE(icon->IsOk());
}

TEST(AppIcon, DamagedIconIsSkippedSilentlyAndTheNextValidOneUsed) {
  velmora::testing::TempDir dir;
  velmora::ResourceFolders f{dir.path() / "res", dir.path() / "prog", dir.path() / "exe", ""};
  fs::create_directories(f.resource);
  fs::create_directories(f.program);
  fs::create_directories(f.executable);
  EXPECT_FALSE(velmora::load_icon_from(f).has_value());  // nothing anywhere

  write_text(f.resource / "icon.ico", "not an icon at all");
  // The length is given because a string built from the literal alone would end at its first zero
  // byte and be empty.
  write_text(f.resource / "icon" / "icon.ico", std::string("\0\0\1\0\1\0", 6));  // truncated header
  EXPECT_FALSE(velmora::load_icon_from(f).has_value());

  // This is the fourth place in the search order, behind both damaged files, so finding it shows
  // that the search went on past them.
  copy_icon(f.program / "icon" / "icon.ico");
  auto icon = velmora::load_icon_from(f);
  ASSERT_TRUE(icon.has_value());
  EXPECT_TRUE(icon->IsOk());
  EXPECT_GT(icon->GetWidth(), 0);
}

TEST(AppIcon, ShippedBesideTheExecutable) {
  EXPECT_TRUE(fs::exists(fs::path(VELMORA_BINARY_DIR) / "icon.ico"));
  velmora::ResourceFolders f{VELMORA_BINARY_DIR, VELMORA_BINARY_DIR, VELMORA_BINARY_DIR, ""};
  EXPECT_TRUE(velmora::load_icon_from(f).has_value());
}

TEST(GuiPoster, CallsRunOnTheGuiThreadInOrder) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, "t");
  velmora::GuiPoster poster(frame);
  std::vector<int> seen;
  // The list needs no lock: the posted calls fill it on the same thread that reads it.
  const auto gui_thread = std::this_thread::get_id();
  bool wrong_thread = false;
  std::thread worker([&] {
    // The counter is captured by value, since the calls run after the loop has moved on.
    for (int i = 0; i < 100; ++i)
      poster.post([&, i] {
        if (std::this_thread::get_id() != gui_thread) wrong_thread = true;
        seen.push_back(i);
      });
  });
  // Joining before any events are pumped means all 100 calls are waiting in the queue when the
  // first one runs.
  worker.join();
  ASSERT_TRUE(pump_until([&] { return seen.size() == 100; }));
  EXPECT_FALSE(wrong_thread);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], i);
  frame->Destroy();
  pump_events(20);
}

TEST(GuiPoster, CallPostedAfterTheWindowIsGoneDoesNothing) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, "t");
  velmora::GuiPoster poster(frame);
  std::atomic<int> ran{0};
  poster.post([&] { ++ran; });  // queued while the window lives, runs after it died
  // Deleted directly rather than through Destroy, so that the frame is gone before the loop can
  // reach the queued call.
  delete frame;
  // The second call is posted when the window is already gone; the poster outlives its window and
  // must drop the call.
  std::thread worker([&] { poster.post([&] { ++ran; }); });
  worker.join();
  // Gives both calls the time to run if they were still going to.
  pump_events(100);
  EXPECT_EQ(ran.load(), 0);
  EXPECT_FALSE(poster.window_alive());
}

TEST(MainWindow, TitleMenuAndDeferredSettings) {
  velmora::testing::TempDir dir;
  // Set before the window exists, so that the settings are looked for in the temporary folder.
  velmora::set_app_data_dir(dir.path() / "data");
  auto* w = new velmora::ImageConverter();
  w->Show();
  EXPECT_EQ(w->GetTitle(), "Velmora Image Converter v1.0");
  EXPECT_FALSE(w->settings_record().has_value());  // loaded only once the event loop runs
  ASSERT_TRUE(pump_until([&] { return w->settings_record().has_value(); }));
  EXPECT_TRUE(fs::is_directory(dir.path() / "data"));
  // Loading creates the data folder but writes no settings file when there is none.
  EXPECT_FALSE(fs::exists(dir.path() / "data" / "settings.json"));

  wxMenuBar* bar = w->GetMenuBar();
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(bar->GetMenuCount(), 3u);
  EXPECT_EQ(bar->GetMenuLabel(0), "&File");
  EXPECT_EQ(bar->GetMenuLabel(1), "&Settings");
  EXPECT_EQ(bar->GetMenuLabel(2), "&Help");
  struct Item {
    int id;
    const char* label;
    const char* help;
  };
  // Items are looked up by their standard ids; the part of a label after the tab is its shortcut
  // key.
  for (const Item& it :
       {Item{wxID_EXIT, "Exit\tCtrl+Q", "Exit application"},
        Item{wxID_PREFERENCES, "Settings\tCtrl+S", "Configure application settings"},
        Item{wxID_HELP, "Help\tF1", "View help and documentation"},
        Item{wxID_ABOUT, "About", "About this application"}}) {
    wxMenuItem* mi = bar->FindItem(it.id);
    ASSERT_NE(mi, nullptr) << it.label;
    EXPECT_EQ(mi->GetItemLabel(), it.label);
    EXPECT_EQ(mi->GetHelp(), it.help);
  }
  wxMenu* help = bar->GetMenu(2);
  ASSERT_EQ(help->GetMenuItemCount(), 3u);
  EXPECT_TRUE(help->FindItemByPosition(1)->IsSeparator());

  // A forced close cannot be refused, and the events pumped next let the window go before the
  // temporary folder is removed.
  w->Close(true);
  pump_events(50);
}
