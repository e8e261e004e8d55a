// The window's format list and quality label follow the format table: AVIF
// is offered after ICO, a saved default_format picks it, and the quality's
// label names every format the quality applies to.
#include "gui_support/window_driver.h"

#include <wx/stattext.h>

#include "imaging/formats.h"

using namespace velmora::testing;
using velmora::SettingsRecord;

TEST(OutputFormats, AvifComesAfterIcoAndASavedIndexPicksIt) {
  const SettingsRecord record = {{"default_format", 7}};
  WindowFixture f(&record);
  wxComboBox* formats = controls_of(f.window).target_format;
  ASSERT_EQ(formats->GetCount(), velmora::imaging::OUTPUT_FORMATS.size());
  EXPECT_EQ(formats->GetString(6), "ICO");
  EXPECT_EQ(formats->GetString(7), "AVIF");
  EXPECT_EQ(formats->GetStringSelection(), "AVIF");
}

TEST(OutputFormats, QualityLabelNamesTheLossyFormats) {
  WindowFixture f;
  wxWindow* label = wxWindow::FindWindowByLabel("JPEG/WEBP/AVIF Quality:", f.window);
  ASSERT_NE(label, nullptr);
  EXPECT_NE(dynamic_cast<wxStaticText*>(label), nullptr);
  EXPECT_EQ(wxWindow::FindWindowByLabel("JPEG Quality:", f.window), nullptr);
}
