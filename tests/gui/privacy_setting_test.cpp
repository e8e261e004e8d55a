// The Settings dialog's "Remove location and camera data" check box: on the
// Conversion tab, off by default, and bound to strip_metadata, the last key
// of the settings file.
#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/notebook.h>
#include <algorithm>

#include "gui_support/gui_test.h"
#include "gui_support/settings_dialog_internals.h"
#include "settings/settings_dialog.h"
#include "settings/settings_schema.h"

using velmora::SettingsDialog;
using velmora::SettingsRecord;
using velmora::testing::controls_of;

TEST(PrivacySetting, OffByDefaultOnTheConversionTab) {
  SettingsDialog dlg(nullptr, std::nullopt);
  ASSERT_NE(controls_of(dlg).strip_metadata, nullptr);
  EXPECT_EQ(controls_of(dlg).strip_metadata->GetLabel(), "Remove location and camera data");
  EXPECT_FALSE(controls_of(dlg).strip_metadata->GetValue());
  // Its page is the notebook's "Conversion" page.
  wxWindow* page = controls_of(dlg).strip_metadata->GetParent();
  auto* notebook = dynamic_cast<wxNotebook*>(page->GetParent());
  ASSERT_NE(notebook, nullptr);
  EXPECT_EQ(notebook->GetPageText(static_cast<std::size_t>(notebook->FindPage(page))),
            "Conversion");
  const SettingsRecord out = dlg.get_settings();
  EXPECT_EQ(out.at("strip_metadata"), false);
  // Appended after the keys that settings files held before it.
  const auto at = [](const char* key) {
    return std::find_if(velmora::SETTINGS_SCHEMA.begin(), velmora::SETTINGS_SCHEMA.end(),
                        [&](const velmora::SettingSpec* s) { return std::string(s->key) == key; });
  };
  EXPECT_GT(at("strip_metadata"), at("preview_sash_position"));
}

TEST(PrivacySetting, TheRecordsValueRoundTrips) {
  for (const char* json : {R"({"strip_metadata": true})", R"({"strip_metadata": false})",
                           R"({"strip_metadata": "yes"})", "{}"}) {
    SCOPED_TRACE(json);
    const SettingsRecord in = SettingsRecord::parse(json);
    SettingsDialog dlg(nullptr, in);
    const bool expected = in.contains("strip_metadata") && in.at("strip_metadata") == true;
    EXPECT_EQ(controls_of(dlg).strip_metadata->GetValue(), expected);
    EXPECT_EQ(dlg.get_settings().at("strip_metadata"), expected);
    controls_of(dlg).strip_metadata->SetValue(!expected);
    EXPECT_EQ(dlg.get_settings().at("strip_metadata"), !expected);
  }
}
