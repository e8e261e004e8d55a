// The banner at the top of the main window: its texts, fonts, colours, glyph
// and accent line.
#include <gtest/gtest.h>

#include <vector>

#include "app/image_converter.h"
#include "app/look.h"
#include "gui_support/gui_test.h"
#include "settings/program_info.h"

using namespace velmora::testing;

namespace {

// Appends every window below the root to the list, each parent before its own children and
// siblings in child order. The root itself is left out. The test addresses the banner's texts by
// their position in this list, so the order of the walk matters.
void collect(wxWindow* root, std::vector<wxWindow*>& out) {
  for (wxWindow* child : root->GetChildren()) {
    out.push_back(child);
    collect(child, out);
  }
}

TEST(BannerTest, ThreeWhiteLinesAGlyphAndTheAccentLine) {
  auto* win = new velmora::ImageConverter();
  win->Show();
  pump_events(100);

  // The banner has to be the first item of the window's sizer. Proportion 0 with wxEXPAND gives it
  // the full width and keeps its height when the window grows.
  wxSizerItem* top = win->GetSizer()->GetItem(size_t(0));
  ASSERT_NE(top, nullptr);
  wxWindow* banner = top->GetWindow();
  ASSERT_NE(banner, nullptr);
  EXPECT_EQ(top->GetProportion(), 0);
  EXPECT_TRUE(top->GetFlag() & wxEXPAND);
  EXPECT_EQ(banner->GetBackgroundColour(), velmora::COLORS.primary);
  EXPECT_EQ(banner->GetSize().x, win->GetClientSize().x);

  std::vector<wxWindow*> all;
  collect(banner, all);
  struct Line {
    wxString text;
    int points;
    bool bold;
  };
  std::vector<Line> lines;
  wxWindow* accent = nullptr;
  // Each window below the banner falls into one of three cases: a white text, the accent line, or
  // a window that must have the banner's own background.
  for (wxWindow* w : all) {
    if (auto* t = dynamic_cast<wxStaticText*>(w)) {
      lines.push_back({t->GetLabel(), t->GetFont().GetPointSize(),
                       t->GetFont().GetWeight() == wxFONTWEIGHT_BOLD});
      EXPECT_EQ(t->GetForegroundColour(), wxColour(255, 255, 255)) << t->GetLabel();
    } else if (w->GetBackgroundColour() == velmora::COLORS.accent) {
      accent = w;
    } else {
      EXPECT_EQ(w->GetBackgroundColour(), velmora::COLORS.primary);
    }
  }
  // The indexes follow the order of the child windows, not their place on the screen.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].text, "Velmora Image Converter");
  EXPECT_EQ(lines[0].points, 24);
  EXPECT_TRUE(lines[0].bold);
  EXPECT_EQ(lines[1].text, "Version 1.0");
  EXPECT_EQ(lines[1].points, 10);
  EXPECT_EQ(lines[2].text, wxString::FromUTF8(velmora::CREDIT_LINE));
  EXPECT_EQ(lines[2].points, 8);
  EXPECT_EQ(lines[3].text, wxString::FromUTF8("\U0001F5BC\uFE0F"));
  EXPECT_EQ(lines[3].points, 40);
  for (size_t i = 1; i < 4; ++i) EXPECT_FALSE(lines[i].bold);

  ASSERT_NE(accent, nullptr);
  EXPECT_EQ(accent->GetSize().y, 3);
  EXPECT_EQ(accent->GetSize().x, banner->GetSize().x);
  EXPECT_EQ(accent->GetPosition().y + 3, banner->GetSize().y);  // the line is at the bottom

  // Destroying a top-level window is deferred, so events are pumped to let it go before the next
  // test.
  win->Destroy();
  pump_events(50);
}

}  // namespace
