// The Settings dialog: loading a record into the controls (including
// hand-edited values), building the record back, the live quality label, and
// the main window's Settings handler with its ways out.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <wx/filedlg.h>

#include "app/dialog_support.h"
#include "app/image_converter.h"
#include "app/message_box.h"
#include "gui_support/dialogs_modal.h"
#include "gui_support/gui_test.h"
#include "gui_support/settings_dialog_internals.h"
#include "settings/settings_dialog.h"

namespace fs = std::filesystem;
using velmora::SettingsDialog;
using velmora::SettingsRecord;
using namespace velmora::testing;

namespace {

// Reads in binary mode, so a test can compare a settings file byte for byte with what
// dump_settings() returns. A file that can't be opened gives an empty string, not an error.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces whatever the file held. The stream closes when the function returns, so a window
// created afterwards reads the complete text.
void write_file(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// Keeps the keys in iteration order, so a comparison with fixed_keys() catches a misplaced key as
// well as a missing or an extra one.
std::vector<std::string> keys_of(const SettingsRecord& r) {
  std::vector<std::string> keys;
  for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
  return keys;
}

// The braces take the two pointers as an iterator range, one string for each of the
// SETTINGS_KEY_COUNT entries. They can't be read as a list of two strings, because a pointer to a
// pointer doesn't convert to std::string.
std::vector<std::string> fixed_keys() {
  const char* const* k = velmora::settings_keys();
  return {k, k + velmora::SETTINGS_KEY_COUNT};
}

// Gives each test its own data folder and answers message boxes through a hook, so a test can read
// the saved file and the boxes raised without touching the user's settings. The main window is
// created only by tests that call window(); the others build a SettingsDialog directly.
class SettingsDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test runs at the same time apart, the test name keeps tests within one
    // run apart. For a parameterised test the name contains a slash, as in "IsBroughtIntoRange/0",
    // so the path gains a level and needs create_directories().
    dir_ = fs::temp_directory_path() /
           ("velmora-dialogs-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    velmora::set_app_data_dir(dir_);
    // Each box is recorded and answered with wxOK. The hook that was set before is kept, because
    // this lambda captures the fixture and mustn't stay installed after it is gone.
    old_hook_ = velmora::set_message_box_hook([this](const velmora::MessageBoxCall& call) {
      boxes_.push_back(call);
      return wxOK;
    });
  }
  void TearDown() override {
    velmora::set_message_box_hook(old_hook_);
    if (window_) {
      // A top-level window isn't deleted within Destroy() but later, from the event loop. Pumping
      // events lets that happen before the data folder is removed.
      window_->Destroy();
      pump_events(50);
    }
    fs::remove_all(dir_);
  }
  std::string dir_str() { return dir_.string(); }

  // A main window whose deferred start-up (loading the settings) has run.
  velmora::ImageConverter* window() {
    // Created on the first call and reused afterwards. A test that wants the window to load a
    // certain settings.json must write it before that first call.
    if (!window_) {
      window_ = new velmora::ImageConverter();
      window_->Show();
      // The record stays empty until the deferred loading has run, so its presence is the sign to
      // wait for. EXPECT is used because ASSERT can't return from a function that has a result.
      EXPECT_TRUE(pump_until([&] { return window_->settings_record().has_value(); }));
    }
    return window_;
  }

  fs::path settings_file() const { return dir_ / "settings.json"; }

  fs::path dir_;
  // The boxes raised during the test, in order. Tests check the count too, so one box too many
  // fails as well as a wrong text.
  std::vector<velmora::MessageBoxCall> boxes_;
  velmora::MessageBoxHook old_hook_;
  // Null until window() is called. wxWidgets deletes the window after Destroy(); the fixture never
  // deletes it itself.
  velmora::ImageConverter* window_ = nullptr;
};

TEST_F(SettingsDialogTest, WithoutRecordShowsDefaultsAndBuildsTheDefaultRecord) {
  SettingsDialog dlg(nullptr, std::nullopt);
  SettingsRecord r = dlg.get_settings();
  EXPECT_EQ(keys_of(r), fixed_keys());
  // The defaults depend on the folder, since the default log path lies in it. They therefore have
  // to be built from the same dir_ that SetUp() made the data folder.
  EXPECT_EQ(r, velmora::default_settings(dir_));
  EXPECT_EQ(controls_of(dlg).quality_value_label->GetLabel(), "85");
  EXPECT_EQ(controls_of(dlg).default_duplicate->GetValue(), "Auto-rename");
  EXPECT_EQ(controls_of(dlg).default_format->GetValue(), "PNG");
}

// The values differ from the defaults seen in the other tests, such as quality 92 against 85 and
// thread count 6 against 2. A control that was not loaded, or not read back, would give its
// default and fail the comparison.
TEST_F(SettingsDialogTest, RecordRoundTripsThroughTheControls) {
  SettingsRecord in = SettingsRecord::object();
  in["remove_duplicates"] = true;
  in["dup_method"] = 2;
  in["scan_subfolders"] = false;
  in["include_hidden"] = true;
  in["follow_symlinks"] = true;
  in["min_file_size"] = 12;
  in["max_file_size"] = 345;
  in["default_duplicate"] = 3;
  in["maintain_structure"] = false;
  in["create_date_folders"] = true;
  in["add_timestamp"] = true;
  in["default_quality"] = 92;
  in["default_format"] = 5;
  in["max_batch_files"] = 250;
  in["enable_multithreading"] = true;
  in["thread_count"] = 6;
  in["save_log_file"] = true;
  in["log_path"] =
      "/tmp/Fotos \xC3\xA9t\xC3\xA9/\xE6\x97\xA5\xE5\xBF\x97.txt";  // non-ASCII survives
  in["delete_originals"] = true;
  in["cleanup_empty_folders"] = true;
  in["strip_metadata"] = true;

  // Fed in a scrambled order with an unknown key: the result has exactly the
  // 20 keys in the fixed order.
  SettingsRecord scrambled = SettingsRecord::object();
  scrambled["unknown_extra"] = "dropped";
  // Walks the record backwards, so log_path goes in before default_quality although the schema has
  // them the other way round. Only a dialog that writes in its own order passes the key check.
  for (auto it = in.rbegin(); it != in.rend(); ++it) scrambled[it.key()] = it.value();

  SettingsDialog dlg(nullptr, scrambled);
  SettingsRecord out = dlg.get_settings();
  EXPECT_EQ(keys_of(out), fixed_keys());
  EXPECT_EQ(out, in);
  EXPECT_EQ(controls_of(dlg).quality_value_label->GetLabel(), "92");
  // The record holds list positions counted from 0: format 5 has to select WEBP, and dup_method 2
  // the third choice.
  EXPECT_EQ(controls_of(dlg).default_format->GetValue(), "WEBP");
  EXPECT_EQ(controls_of(dlg).dup_method->GetStringSelection(), "By file size and name");
}

// One hand-edited value and what the dialog makes of it.
struct EditedValue {
  const char* key;
  // Kept as JSON text so that the parser decides the type, as it does for the file: 92.0 arrives
  // as a floating-point number, and "null" or "[5]" as their own kinds.
  const char* json;      // the value as it stands in the file
  const char* expected;  // the value the dialog writes back
};

class HandEditedValue : public SettingsDialogTest,
                        public ::testing::WithParamInterface<EditedValue> {};

TEST_P(HandEditedValue, IsBroughtIntoRange) {
  const EditedValue& c = GetParam();
  SettingsRecord in = SettingsRecord::object();
  // The record holds this one key only, so the dialog has to fill in all the others.
  in[c.key] = SettingsRecord::parse(c.json);
  SettingsDialog dlg(nullptr, in);
  SettingsRecord out = dlg.get_settings();
  // ASSERT ends the case here if the key set is wrong, as the lookups below rely on each key being
  // present.
  ASSERT_EQ(keys_of(out), fixed_keys());
  EXPECT_EQ(out[c.key], SettingsRecord::parse(c.expected)) << c.key << " = " << c.json;
  // Every other key keeps its default.
  SettingsRecord defaults = velmora::default_settings(dir_);
  // One bad value must not reset or disturb its neighbours. The comparison is by content, because
  // k is a std::string.
  for (const std::string& k : fixed_keys())
    if (k != c.key) {
      EXPECT_EQ(out[k], defaults[k]) << k;
    }
  // The label has to show the corrected number, not the one from the file: for 250 the slider
  // stands at 100 and the label must read "100".
  EXPECT_EQ(controls_of(dlg).quality_value_label->GetLabel(),
            wxString::Format("%d", controls_of(dlg).default_quality->GetValue()));
}

// Numbers and list indexes are corrected differently: quality 250 goes to the nearest limit, 100,
// while default_duplicate 7 goes to its default, 2, not to the last entry. 1e300 and
// 18446744073709551615, the largest unsigned 64-bit number, don't fit an int, so they must be
// limited before any conversion. Types are not converted into each other: 0 for scan_subfolders
// gives the default true, not false, and true for default_quality gives 85, not 1.
INSTANTIATE_TEST_SUITE_P(
    Values, HandEditedValue,
    ::testing::Values(
        // numbers outside a control's range are clamped to it
        EditedValue{"default_quality", "250", "100"}, EditedValue{"default_quality", "-3", "1"},
        EditedValue{"default_quality", "92.0", "92"},
        EditedValue{"default_quality", "1e300", "100"},
        EditedValue{"default_quality", "18446744073709551615", "100"},
        EditedValue{"min_file_size", "200000", "100000"}, EditedValue{"max_file_size", "-5", "0"},
        EditedValue{"max_batch_files", "0", "1"}, EditedValue{"thread_count", "64", "8"},
        // an index outside its list reads as the default entry
        EditedValue{"default_format", "9", "0"}, EditedValue{"default_format", "-1", "0"},
        EditedValue{"default_format", "3", "3"}, EditedValue{"default_duplicate", "7", "2"},
        EditedValue{"dup_method", "5", "0"},
        // a value of the wrong type reads as the default
        EditedValue{"default_quality", "\"high\"", "85"},
        EditedValue{"default_format", "\"JPEG\"", "0"}, EditedValue{"thread_count", "null", "2"},
        EditedValue{"max_batch_files", "[5]", "1000"},
        EditedValue{"remove_duplicates", "\"yes\"", "false"},
        EditedValue{"scan_subfolders", "0", "true"},
        EditedValue{"maintain_structure", "{}", "true"},
        EditedValue{"default_quality", "true", "85"}));

// A key of the schema that the dialog does not show (memory_limit_mb, set by
// hand) comes back exactly as the record held it, in its schema place among
// the written keys; a record without it gets none.
TEST_F(SettingsDialogTest, KeysItDoesNotShowAreCarriedOverUnchanged) {
  // Expected keys are taken from the schema in its order, so the test also fails if
  // memory_limit_mb is appended at the end. The key is compared as std::string, since == on two
  // char pointers would compare addresses.
  std::vector<std::string> keys;
  for (const velmora::SettingSpec* spec : velmora::SETTINGS_SCHEMA)
    if (spec->written || std::string(spec->key) == "memory_limit_mb") keys.emplace_back(spec->key);
  // Negative, fractional, text and null values are included because the dialog has no control for
  // this key: it must hand them back raw, without the clamping or defaulting that the shown keys
  // get.
  for (const char* json : {"2048", "0", "-5", "1.5", "\"lots\"", "null"}) {
    SCOPED_TRACE(json);
    SettingsRecord in = SettingsRecord::object();
    in["memory_limit_mb"] = SettingsRecord::parse(json);
    in["default_quality"] = 70;
    SettingsDialog dlg(nullptr, in);
    const SettingsRecord out = dlg.get_settings();
    EXPECT_EQ(keys_of(out), keys);
    EXPECT_EQ(out["memory_limit_mb"], in["memory_limit_mb"]);
    EXPECT_EQ(out["default_quality"], 70);
  }
  // An empty record and no record at all are separate inputs, and neither may make the dialog
  // invent a memory limit.
  SettingsDialog without(nullptr, SettingsRecord::object());
  EXPECT_EQ(keys_of(without.get_settings()), fixed_keys());
  SettingsDialog none(nullptr, std::nullopt);
  EXPECT_EQ(keys_of(none.get_settings()), fixed_keys());
}

// Saving from the window keeps a hand-set memory limit in the file and in
// the window's record, so the next run still uses it.
TEST_F(SettingsDialogTest, OkKeepsAHandSetMemoryLimit) {
  // Has to come before window(), which loads the file as it starts up.
  write_file(settings_file(), R"({"memory_limit_mb": 768, "default_quality": 70})");
  velmora::ImageConverter* win = window();
  // The first function opens the dialog and doesn't return until it is closed; the second runs
  // while it is open. Ending it with wxID_OK has the same result for show_settings() as a press of
  // OK.
  ASSERT_TRUE(with_modal(
      [&] {
        wxCommandEvent ev;
        win->show_settings(ev);
      },
      [](wxDialog* d) { d->EndModal(wxID_OK); }));
  // The defaults with the hand-set key in its schema place.
  const SettingsRecord defaults = velmora::default_settings(dir_);
  // The file is compared as text below, so the place of each key matters. Schema keys that the
  // defaults lack are skipped, except for the memory limit.
  SettingsRecord expected = SettingsRecord::object();
  for (const velmora::SettingSpec* spec : velmora::SETTINGS_SCHEMA) {
    if (std::string(spec->key) == "memory_limit_mb")
      expected[spec->key] = 768;
    else if (defaults.contains(spec->key))
      expected[spec->key] = defaults.at(spec->key);
  }
  // This key is already present, so the assignment changes its value and leaves its place alone.
  expected["default_quality"] = 70;
  EXPECT_EQ(read_file(settings_file()), velmora::dump_settings(expected));
  ASSERT_TRUE(win->settings_record().has_value());
  // Reads the limit the way the program gets typed settings out of a record, which shows that the
  // kept value is usable and not merely present.
  EXPECT_EQ(velmora::read_settings(*win->settings_record(), dir_).memory_limit_mb, 768);
}

// A number is not turned into the path "42"; the default file name in the data folder takes its
// place.
TEST_F(SettingsDialogTest, LogPathOfWrongTypeReadsAsTheDefaultFile) {
  SettingsRecord in = SettingsRecord::object();
  in["log_path"] = 42;
  SettingsDialog dlg(nullptr, in);
  EXPECT_EQ(dlg.get_settings()["log_path"], (dir_ / "conversion_log.txt").string());
}

// Valid JSON need not be an object. An array has no keys to look up, so the dialog must treat it
// like a missing record.
TEST_F(SettingsDialogTest, RecordThatIsNotAnObjectOpensWithDefaults) {
  SettingsDialog dlg(nullptr, SettingsRecord::array({1, 2, 3}));
  EXPECT_EQ(dlg.get_settings(), velmora::default_settings(dir_));
}

// Defaults are filled in key by key: the given quality 92 stays while the absent thread_count
// shows 2, both in the control and in the record built from it.
TEST_F(SettingsDialogTest, MissingKeysShowTheirDefaults) {
  SettingsRecord in = SettingsRecord::object();
  in["default_quality"] = 92;
  in["save_log_file"] = true;
  SettingsDialog dlg(nullptr, in);
  EXPECT_EQ(controls_of(dlg).default_quality->GetValue(), 92);
  EXPECT_EQ(controls_of(dlg).quality_value_label->GetLabel(), "92");
  EXPECT_EQ(controls_of(dlg).thread_count->GetValue(), 2);
  SettingsRecord out = dlg.get_settings();
  EXPECT_EQ(out["thread_count"], 2);
  EXPECT_EQ(out["save_log_file"], true);
}

TEST_F(SettingsDialogTest, QualityLabelFollowsTheSlider) {
  SettingsDialog dlg(nullptr, std::nullopt);
  // Takes a middle value and both ends of the slider's range.
  for (int v : {40, 1, 100}) {
    controls_of(dlg).default_quality->SetValue(v);
    // SetValue() moves the slider without sending an event, so the test builds the event a user's
    // drag would cause. ProcessEvent() runs the handlers before it returns, and the label can be
    // checked at once.
    wxCommandEvent ev(wxEVT_SLIDER, controls_of(dlg).default_quality->GetId());
    ev.SetInt(v);
    ev.SetEventObject(controls_of(dlg).default_quality);
    controls_of(dlg).default_quality->GetEventHandler()->ProcessEvent(ev);
    EXPECT_EQ(controls_of(dlg).quality_value_label->GetLabel(), wxString::Format("%d", v));
    EXPECT_EQ(dlg.get_settings()["default_quality"], v);
  }
}

TEST_F(SettingsDialogTest, WindowShapeAndLists) {
  SettingsDialog dlg(nullptr, std::nullopt);
  EXPECT_EQ(dlg.GetTitle(), "Settings");
  EXPECT_EQ(dlg.GetSize(), wxSize(600, 700));
  // ASSERT, because the page texts below are only meaningful if those three pages exist.
  ASSERT_EQ(controls_of(dlg).notebook->GetPageCount(), 3u);
  EXPECT_EQ(controls_of(dlg).notebook->GetPageText(0), "General");
  EXPECT_EQ(controls_of(dlg).notebook->GetPageText(1), "Conversion");
  EXPECT_EQ(controls_of(dlg).notebook->GetPageText(2), "Advanced");
  EXPECT_EQ(controls_of(dlg).default_duplicate->GetCount(), 4u);
  // Tied to the format table instead of a number, so the list must grow along with it. The record
  // stores a position in this list.
  EXPECT_EQ(controls_of(dlg).default_format->GetCount(), velmora::imaging::OUTPUT_FORMATS.size());
  // A read-only combo box accepts no typed text, so its value is an entry of the list and has an
  // index to store.
  EXPECT_TRUE(controls_of(dlg).default_format->HasFlag(wxCB_READONLY));
  EXPECT_TRUE(controls_of(dlg).default_duplicate->HasFlag(wxCB_READONLY));
  EXPECT_EQ(controls_of(dlg).dup_method->GetCount(), 3u);
  EXPECT_EQ(controls_of(dlg).dup_method->GetRowCount(), 3u);  // one choice below the other
  // These limits are the ones HandEditedValue expects values to be clamped to, for example 200000
  // to 100000 here and 64 threads to 8. Changing a limit means changing those cases too.
  EXPECT_EQ(controls_of(dlg).min_file_size->GetMax(), 100000);
  EXPECT_EQ(controls_of(dlg).max_file_size->GetMax(), 10000);
  EXPECT_EQ(controls_of(dlg).max_batch_files->GetMin(), 1);
  EXPECT_EQ(controls_of(dlg).thread_count->GetMax(), 8);
  EXPECT_EQ(controls_of(dlg).remove_duplicates->GetToolTipText(),
            "Scan and remove duplicate images based on file hash");
  EXPECT_TRUE(controls_of(dlg).include_hidden->GetToolTipText().empty());
  // The quality's label names the formats it applies to, as the window's does.
  EXPECT_NE(controls_of(dlg).quality_value_label->GetParent()->FindWindowByLabel(
                "Default JPEG/WEBP/AVIF Quality:"),
            nullptr);
}

TEST_F(SettingsDialogTest, OkWritesTheFileAppliesAndConfirms) {
  // A hand-edited file: out-of-range quality, bad format index, extra key,
  // thread_count missing.
  write_file(
      settings_file(),
      R"({"default_quality": 250, "default_format": 9, "custom": 1, "add_timestamp": true})");
  velmora::ImageConverter* win = window();
  wxDialog* seen = nullptr;
  // Counts how often the dialog itself is destroyed: 0 would mean it was leaked, more than 1 that
  // it was deleted twice.
  int destroyed = 0;
  ASSERT_TRUE(with_modal(
      [&] {
        wxCommandEvent ev;
        win->show_settings(ev);
      },
      [&](wxDialog* d) {
        d->Bind(wxEVT_DESTROY, [&destroyed, d](wxWindowDestroyEvent& e) {
          // Destroy events of child controls also travel up to the dialog, so only the one whose
          // object is the dialog counts. Skip() lets other handlers see the event.
          if (e.GetEventObject() == d) ++destroyed;
          e.Skip();
        });
        auto* sd = dynamic_cast<SettingsDialog*>(d);
        ASSERT_NE(sd, nullptr);
        controls_of(*sd).thread_count->SetValue(4);  // an edit the user made
        d->EndModal(wxID_OK);
      },
      &seen));

  // The expected record combines three sources: quality 250 from the file becomes 100,
  // add_timestamp is taken over as it is, and the thread count 4 comes from the edit in the
  // dialog. Format 9 falls back to the default and "custom" is dropped, so neither needs a line
  // here.
  SettingsRecord expected = velmora::default_settings(dir_);
  expected["default_quality"] = 100;
  expected["add_timestamp"] = true;
  expected["thread_count"] = 4;
  const std::string text = read_file(settings_file());
  EXPECT_EQ(text, velmora::dump_settings(expected));
  EXPECT_EQ(keys_of(SettingsRecord::parse(text)), fixed_keys());
  ASSERT_TRUE(win->settings_record().has_value());
  // The window must use the new settings at once, not only after the next start.
  EXPECT_EQ(*win->settings_record(), expected);

  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, "Settings saved successfully!");
  EXPECT_EQ(boxes_[0].title, "Settings");
  EXPECT_EQ(boxes_[0].style, wxOK | wxICON_INFORMATION);

  // The dialog may be deleted only at idle time, after show_settings() has returned, so wait for
  // it.
  EXPECT_TRUE(pump_idle_until([&] { return destroyed > 0; }));
  // The condition is never true, so this keeps pumping until its time is up and gives a second
  // deletion the chance to show.
  pump_idle_until([] { return false; }, 100);
  EXPECT_EQ(destroyed, 1);
}

// Enter presses OK wherever the focus is, but on a button, which Enter
// presses itself; a typed number is kept.
TEST_F(SettingsDialogTest, EnterPressesOkUnlessAButtonHasTheFocus) {
  struct Case {
    const char* focus;
    bool ends_with_ok;
  };
  for (const Case c : {Case{"check box", true}, Case{"log path", true}, Case{"spin control", true},
                       Case{"Cancel", false}, Case{"Browse", false}}) {
    SCOPED_TRACE(c.focus);
    SettingsDialog dlg(nullptr, std::nullopt);
    const auto& ui = controls_of(dlg);
    const std::string focus = c.focus;
    wxWindow* target = focus == "check box"      ? static_cast<wxWindow*>(ui.remove_duplicates)
                       : focus == "log path"     ? ui.log_path
                       : focus == "spin control" ? ui.thread_count
                       : focus == "Cancel"       ? dlg.FindWindow(wxID_CANCEL)
                                                 : ui.browse_button;
    // The page that holds it is the one shown.
    if (const int page = ui.notebook->FindPage(target->GetParent()); page != wxNOT_FOUND)
      ui.notebook->SetSelection(static_cast<std::size_t>(page));
    // Stays 0 until ShowModal() returns the code the dialog was ended with.
    int result = 0;
    bool ended_by_enter = false;
    // Runs while the dialog is open, because a control can take the focus only once its window is
    // shown.
    ModalDriver driver({[&](wxDialog* d) {
      target->SetFocus();
      // The focus may arrive only after some events have been handled. Enter pressed too early
      // would go to another control and test the wrong case.
      EXPECT_TRUE(pump_until([&] { return wxWindow::FindFocus() == target; }, 3000));
      if (target == ui.thread_count) ui.thread_count->SetValue(5);
      press_enter(d);
      // A dialog stops being modal as soon as EndModal() is called, so this tells whether Enter
      // closed it, before ShowModal() has returned.
      ended_by_enter = !d->IsModal();
      // Without this ShowModal() would not return in the two button cases. It is also why those
      // cases expect wxID_CANCEL.
      if (!ended_by_enter) d->EndModal(wxID_CANCEL);
    }});
    ASSERT_TRUE(driver.run([&] { result = dlg.ShowModal(); }));
    EXPECT_EQ(ended_by_enter, c.ends_with_ok);
    EXPECT_EQ(result, c.ends_with_ok ? wxID_OK : wxID_CANCEL);
    if (target == ui.thread_count) {
      // The default is 2, so 5 shows that the number set just before Enter reached the record.
      EXPECT_EQ(dlg.get_settings().at("thread_count"), 5);
    }
  }
}

// In a field of several lines that takes typing, Enter is a line break, not
// OK; a read-only one (the log viewer's) lets Enter press the default.
TEST(EnterKey, IsALineBreakOnlyInAMultiLineFieldThatTakesTyping) {
  // Uses a bare dialog without the settings fixture, so that press_on_enter() is tested by itself,
  // with the read-only flag as the only difference between the two rounds.
  for (const bool editable : {true, false}) {
    SCOPED_TRACE(editable ? "editable" : "read-only");
    wxDialog dlg(nullptr, wxID_ANY, "Enter");
    // The field and the button belong to the dialog, which deletes them when it goes out of scope
    // at the end of the round.
    auto* field = new wxTextCtrl(&dlg, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                                 wxTE_MULTILINE | (editable ? 0 : wxTE_READONLY));
    new wxButton(&dlg, wxID_OK, "OK", wxPoint(0, 120));
    velmora::press_on_enter(dlg, wxID_OK);
    bool ended_by_enter = false;
    ModalDriver driver({[&](wxDialog* d) {
      field->SetFocus();
      EXPECT_TRUE(pump_until([&] { return wxWindow::FindFocus() == field; }, 3000));
      press_enter(d);
      ended_by_enter = !d->IsModal();
      // In the editable round Enter leaves the dialog open, so it has to be closed here for
      // ShowModal() to return.
      if (!ended_by_enter) d->EndModal(wxID_CANCEL);
    }});
    ASSERT_TRUE(driver.run([&] { dlg.ShowModal(); }));
    EXPECT_EQ(ended_by_enter, !editable);
  }
}

enum class WayOut { Cancel, Escape, CloseBox };

class SettingsWayOut : public SettingsDialogTest, public ::testing::WithParamInterface<WayOut> {};

TEST_P(SettingsWayOut, ChangesNothing) {
  // The "custom" key is there to reveal a write: saving drops unknown keys, so even a save with
  // unchanged values would alter this text.
  const std::string before = R"({"default_quality": 70, "custom": "kept"})";
  write_file(settings_file(), before);
  velmora::ImageConverter* win = window();
  // A copy, not a reference, so it keeps the old state whatever the window does with its record.
  const SettingsRecord record_before = *win->settings_record();
  int destroyed = 0;
  ASSERT_TRUE(with_modal(
      [&] {
        wxCommandEvent ev;
        win->show_settings(ev);
      },
      [&](wxDialog* d) {
        d->Bind(wxEVT_DESTROY, [&destroyed, d](wxWindowDestroyEvent& e) {
          if (e.GetEventObject() == d) ++destroyed;
          e.Skip();
        });
        auto* sd = dynamic_cast<SettingsDialog*>(d);
        ASSERT_NE(sd, nullptr);
        // Edits one control on each of three kinds, so that leaving the dialog has something to
        // discard. If they were applied, the comparison of the records below would fail.
        controls_of(*sd).default_quality->SetValue(10);
        controls_of(*sd).delete_originals->SetValue(true);
        controls_of(*sd).log_path->ChangeValue("/elsewhere.txt");
        switch (GetParam()) {
          case WayOut::Cancel: {
            wxWindow* cancel = d->FindWindow(wxID_CANCEL);
            ASSERT_NE(cancel, nullptr);
            // Sends the click to the button itself, so it takes the same route through the
            // handlers as a real one and the dialog closes by its own code.
            wxCommandEvent click(wxEVT_BUTTON, wxID_CANCEL);
            click.SetEventObject(cancel);
            cancel->GetEventHandler()->ProcessEvent(click);
            break;
          }
          case WayOut::Escape:
            press_escape(d);
            break;
          case WayOut::CloseBox:
            press_close_box(d);
            break;
        }
      }));
  EXPECT_EQ(read_file(settings_file()), before);
  EXPECT_EQ(*win->settings_record(), record_before);
  // Neither the confirmation nor an error may appear when nothing was saved.
  EXPECT_TRUE(boxes_.empty());
  EXPECT_TRUE(pump_idle_until([&] { return destroyed > 0; }));
  pump_idle_until([] { return false; }, 100);
  EXPECT_EQ(destroyed, 1);
}

INSTANTIATE_TEST_SUITE_P(Ways, SettingsWayOut,
                         ::testing::Values(WayOut::Cancel, WayOut::Escape, WayOut::CloseBox));

TEST_F(SettingsDialogTest, FailedSaveShowsOnlyTheErrorAndKeepsTheRecord) {
  // The window has to load its settings while the data folder is still usable; the folder is
  // swapped only afterwards.
  velmora::ImageConverter* win = window();
  const SettingsRecord record_before = *win->settings_record();
  // The data folder's place is taken by a file: nothing can be saved there.
  const fs::path blocked = dir_ / "blocked";
  // A regular file can't contain settings.json, so saving fails on any platform and for any user,
  // without relying on access rights.
  write_file(blocked, "not a folder");
  velmora::set_app_data_dir(blocked);
  ASSERT_TRUE(with_modal(
      [&] {
        wxCommandEvent ev;
        win->show_settings(ev);
      },
      [&](wxDialog* d) { d->EndModal(wxID_OK); }));
  // The data folder is a global setting, so it is put back before the checks, where an ASSERT
  // could leave the test early.
  velmora::set_app_data_dir(dir_);
  // Exactly one box: the error must not be followed by the success message. Only its start is
  // compared, as the rest gives the reason for the failure.
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_TRUE(boxes_[0].text.StartsWith("Failed to save settings: ")) << boxes_[0].text;
  EXPECT_EQ(*win->settings_record(), record_before);
  EXPECT_EQ(read_file(blocked), "not a folder");
}

TEST_F(SettingsDialogTest, CancelledLogChooserLeavesThePath) {
  SettingsDialog dlg(nullptr, std::nullopt);
  dlg.Show();
  // Differs from the default path, so a cancelled chooser that cleared or reset the field would be
  // noticed.
  controls_of(dlg).log_path->ChangeValue("/kept/log.txt");
  // browse_log_path() blocks in the file chooser, so the chooser is inspected and cancelled from
  // the second function while it is open.
  ASSERT_TRUE(with_modal([&] { dlg.browse_log_path(); },
                         [](wxDialog* d) {
                           auto* chooser = dynamic_cast<wxFileDialog*>(d);
                           ASSERT_NE(chooser, nullptr);
                           EXPECT_EQ(chooser->GetMessage(), "Choose log file location");
                           EXPECT_EQ(chooser->GetWildcard(),
                                     "Text files (*.txt)|*.txt|All files (*.*)|*.*");
                           EXPECT_TRUE(chooser->HasFlag(wxFD_SAVE));
                           EXPECT_TRUE(chooser->HasFlag(wxFD_OVERWRITE_PROMPT));
                           d->EndModal(wxID_CANCEL);
                         }));
  EXPECT_EQ(controls_of(dlg).log_path->GetValue(), "/kept/log.txt");
}

}  // namespace
