// The preview pane shown every kind of bad file: damaged, truncated, lying
// and oversized images, entries that are no files, odd names. Each ends in
// a picture or in "Preview not available" with a reason, and the pane goes
// on showing good images afterwards.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <wx/frame.h>

#include <iostream>

#include "browser/image_preview_panel.h"
#include "gui_support/gui_test.h"
#include "support/badinput_support.h"

namespace fs = std::filesystem;
using namespace velmora::testing::badinput;

namespace {

constexpr const char* kFailurePrefix = "Preview not available\n";

class BadInputPreview : public ::testing::Test {
 protected:
  void SetUp() override {
    frame = new wxFrame(nullptr, wxID_ANY, "preview", wxDefaultPosition, wxSize(500, 450));
    panel = new velmora::ImagePreviewPanel(frame);
    frame->Show();
    velmora::testing::pump_events(20);
  }
  void TearDown() override {
    frame->Destroy();
    velmora::testing::pump_events(10);
  }

  // Shows `path` and checks the pane's state; returns whether a picture shows.
  bool show_and_check(const fs::path& path) {
    panel->show_image(path);
    EXPECT_TRUE(velmora::testing::pump_until([&] { return !panel->waiting(); })) << path;
    const wxBitmap& bmp = panel->shown_bitmap();
    if (bmp.IsOk()) {
      EXPECT_GT(bmp.GetWidth(), 0);
      EXPECT_LE(bmp.GetWidth(), 400);
      EXPECT_LE(bmp.GetHeight(), 300);
      return true;
    }
    const wxString text = panel->label->GetLabel();
    EXPECT_TRUE(text.StartsWith(kFailurePrefix)) << text;
    EXPECT_GT(text.length(), wxString(kFailurePrefix).length()) << "no reason given";
    EXPECT_TRUE(panel->label->IsShown());
    return false;
  }

  velmora::testing::TempDir tmp;
  wxFrame* frame = nullptr;
  velmora::ImagePreviewPanel* panel = nullptr;
};

TEST_F(BadInputPreview, EveryBadFileThenAGoodOne) {
  const fs::path in = tmp.path() / "in";
  fs::create_directories(in / "x.jpg");
  const auto files = generated_bad_files(tmp.path());
  for (const auto& f : files) write_file(in / f.name, f.content);
  fs::create_symlink("loop_b.png", in / "loop_a.png");
  fs::create_symlink("loop_a.png", in / "loop_b.png");
  ASSERT_EQ(mkfifo((in / "pipe.png").c_str(), 0644), 0);
  const std::string good = valid_image_bytes(tmp.path(), velmora::imaging::InputFormat::Png);
  write_file(in / "line\nbreak \xC3\xBC.png", good);
  write_file(in / "good.png", good);

  std::vector<fs::path> paths;
  for (const auto& f : files) paths.push_back(in / f.name);
  for (const char* n : {"x.jpg", "loop_a.png", "pipe.png", "missing.png"}) paths.push_back(in / n);
  int shown = 0;
  for (const auto& p : paths) {
    SCOPED_TRACE(p.filename().string());
    std::error_code ec;
    const bool regular = fs::is_regular_file(p, ec);
    const std::string before = regular ? read_bytes(p) : std::string();
    if (show_and_check(p)) ++shown;
    if (regular) {
      EXPECT_TRUE(read_bytes(p) == before);
    }
    // Must not be shown: files that can hold no picture at all.
    const std::string n = p.filename().string();
    if (starts_with(n, "empty") || starts_with(n, "huge") || starts_with(n, "svg") ||
        starts_with(n, "html") || starts_with(n, "mvg") || starts_with(n, "postscript") ||
        n == "x.jpg" || n == "pipe.png" || n == "loop_a.png") {
      EXPECT_FALSE(panel->shown_bitmap().IsOk());
    }
  }
  EXPECT_TRUE(show_and_check(in / "line\nbreak \xC3\xBC.png"));
  EXPECT_TRUE(show_and_check(in / "good.png"));
  std::cout << "[badinput] preview: " << paths.size() << " bad inputs, " << shown
            << " still showed a picture, 0 crashes\n";
}

}  // namespace
