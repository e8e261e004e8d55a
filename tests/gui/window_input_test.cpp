// The controls panel and the choice of input: initial state, settings applied
// to the controls, single files, folder scans and scans superseded by a new
// input or a change of input type.
#include "gui_support/window_driver.h"

#include <wx/display.h>
#include <wx/spinctrl.h>

#include <thread>

#include "app/job_reporter.h"
#include "app/path_text.h"
#include "browser/image_preview_panel.h"

namespace fs = std::filesystem;
using namespace velmora::testing;
using velmora::ImageConverter;
using velmora::SettingsRecord;

// The saved record holds format 1 and quality 40, which differ from the initial PNG and 85, so a
// record applied too early would show in the checks. No events are pumped between building the
// window and the last of those checks. A pump added in that stretch could let the deferred
// start-up step run and make them fail.
TEST(ControlsPanel, StartsInItsInitialStateBeforeTheSettingsAreApplied) {
  TempDir dir;
  velmora::set_app_data_dir(dir.path() / "data");
  SettingsRecord record = {{"default_format", 1}, {"default_quality", 40}};
  fs::create_directories(dir.path() / "data");
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // record is complete on disk before the window is built.
  std::ofstream(dir.path() / "data" / "settings.json") << record.dump();

  auto* w = new ImageConverter();
  w->Show();
  EXPECT_EQ(controls_of(w).input_type->GetSelection(), 1);
  EXPECT_EQ(controls_of(w).input_type->GetString(0), "Folder");
  EXPECT_EQ(controls_of(w).input_type->GetString(1), "Single File");
  EXPECT_EQ(controls_of(w).input_path_ctrl->GetValue(), "");
  EXPECT_EQ(controls_of(w).output_dir_ctrl->GetValue(), "");
  EXPECT_TRUE(controls_of(w).maintain_structure->GetValue());
  EXPECT_EQ(controls_of(w).maintain_structure->GetLabel(), "Maintain folder structure in output");
  EXPECT_EQ(controls_of(w).target_format->GetStringSelection(), "PNG");
  // The count is taken from the format table, so a format added there must also appear as a choice
  // here.
  EXPECT_EQ(controls_of(w).target_format->GetCount(), velmora::imaging::OUTPUT_FORMATS.size());
  EXPECT_EQ(controls_of(w).quality_slider->GetValue(), 85);
  EXPECT_EQ(controls_of(w).quality_slider->GetMin(), 1);
  EXPECT_EQ(controls_of(w).quality_slider->GetMax(), 100);
  EXPECT_EQ(controls_of(w).quality_label->GetLabel(), "85");
  EXPECT_EQ(controls_of(w).max_files_spin->GetValue(), 1000);
  EXPECT_EQ(controls_of(w).max_files_spin->GetMin(), 1);
  EXPECT_EQ(controls_of(w).max_files_spin->GetMax(), 10000);
  EXPECT_EQ(controls_of(w).duplicate_handling->GetStringSelection(), "Auto-rename");
  EXPECT_EQ(controls_of(w).duplicate_handling->GetCount(), 4u);
  EXPECT_EQ(controls_of(w).progress->GetValue(), 0);
  EXPECT_EQ(controls_of(w).progress->GetRange(), 100);
  EXPECT_EQ(detail_of(w), "");
  EXPECT_EQ(status_of(w), "Ready");
  EXPECT_TRUE(controls_of(w).convert_btn->IsShown());
  EXPECT_TRUE(controls_of(w).convert_btn->IsEnabled());
  EXPECT_FALSE(controls_of(w).cancel_btn->IsShown());
  EXPECT_FALSE(controls_of(w).log_button->IsShown());
  EXPECT_TRUE(controls_of(w).input_path_ctrl->HasFlag(wxTE_READONLY));
  EXPECT_TRUE(controls_of(w).output_dir_ctrl->HasFlag(wxTE_READONLY));

  EXPECT_EQ(controls_of(w).max_files_spin->GetToolTipText(),
            "Maximum number of files to process in one batch (prevents memory issues)");
  EXPECT_EQ(controls_of(w).duplicate_handling->GetToolTipText(),
            "Skip: Don't convert if file exists\nOverwrite: Replace existing file\n"
            "Auto-rename: Add number suffix\nAsk: Prompt for each duplicate");
  EXPECT_EQ(controls_of(w).convert_btn->GetToolTipText(), "");
  EXPECT_EQ(controls_of(w).convert_btn->GetFont().GetPointSize(), 11);
  EXPECT_EQ(controls_of(w).convert_btn->GetFont().GetWeight(), wxFONTWEIGHT_BOLD);
  EXPECT_EQ(controls_of(w).current_file_label->GetFont().GetPointSize(), 9);
  EXPECT_EQ(controls_of(w).current_file_label->GetFont().GetStyle(), wxFONTSTYLE_ITALIC);

  // A quarter of the display's width, cut to a whole number and capped at 350: a display 1366 wide
  // gives 341, one 1920 wide gives 350 instead of 480.
  const int display_width = wxDisplay(0u).GetGeometry().width;
  // Its height is the sash's (window_layout_test.cpp).
  EXPECT_EQ(controls_of(w).controls_panel->GetMinSize().x,
            std::min(350, int(display_width * 0.25)));

  // The deferred start-up step then applies the saved record.
  ASSERT_TRUE(pump_until([&] { return w->settings_record().has_value(); }));
  // Index 1 of the saved record is JPEG, and the label moves from 85 to 40 along with it.
  EXPECT_EQ(controls_of(w).target_format->GetStringSelection(), "JPEG");
  EXPECT_EQ(controls_of(w).quality_label->GetLabel(), "40");
  // Close() leaves a top-level window to be deleted later from the event loop, so events are
  // pumped once more while the temporary folder still exists.
  w->Close();
  pump_events(50);
}

// All rows run in order on one window, and each row's numbers are the state after it. The second,
// third and fourth rows therefore expect what the first one set; moving or removing a row changes
// what the later ones must expect.
TEST(ControlsPanel, AppliesTheFiveKeysAndIgnoresValuesItCannotUse) {
  WindowFixture f;
  ImageConverter* w = f.window;
  struct Case {
    const char* name;
    SettingsRecord record;
    int duplicate, quality, format, max_files;
    bool structure;
  };
  // The unusable values sit just past the limits: duplicate handling has four choices, 0 to 3, so
  // 4 is one too many; quality ends at 100, so 101 is refused; -1 lies before the first format.
  // The valid rows take the ends themselves, such as quality 1 and 100 or batch limits 1 and
  // 10000.
  const Case cases[] = {
      {"all five",
       {{"default_duplicate", 0},
        {"maintain_structure", false},
        {"default_quality", 1},
        {"default_format", 6},
        {"max_batch_files", 10000}},
       0,
       1,
       6,
       10000,
       false},
      {"absent keys leave the controls", {{"include_hidden", true}}, 0, 1, 6, 10000, false},
      {"empty record does nothing", SettingsRecord::object(), 0, 1, 6, 10000, false},
      {"out of range and wrong types are ignored",
       {{"default_duplicate", 4},
        {"maintain_structure", "yes"},
        {"default_quality", 101},
        {"default_format", -1},
        {"max_batch_files", "many"}},
       0,
       1,
       6,
       10000,
       false},
      {"other values",
       {{"default_duplicate", 3},
        {"maintain_structure", true},
        {"default_quality", 100},
        {"default_format", 5},
        {"max_batch_files", 1}},
       3,
       100,
       5,
       1,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The call succeeds for the empty record and for unusable values too: a value that is passed
    // over does not make the whole record fail.
    ASSERT_TRUE(w->use_settings(c.record));
    EXPECT_EQ(controls_of(w).duplicate_handling->GetSelection(), c.duplicate);
    EXPECT_EQ(controls_of(w).quality_slider->GetValue(), c.quality);
    // Checked apart from the slider, because a slider moved by code sends no event that would
    // carry its value to the label.
    EXPECT_EQ(controls_of(w).quality_label->GetLabel(), wxString::Format("%d", c.quality));
    EXPECT_EQ(controls_of(w).target_format->GetSelection(), c.format);
    EXPECT_EQ(controls_of(w).max_files_spin->GetValue(), c.max_files);
    EXPECT_EQ(controls_of(w).maintain_structure->GetValue(), c.structure);
  }
  // Nothing the user changes is written back to the record.
  EXPECT_EQ(*w->settings_record(), cases[4].record);
}

TEST(ControlsPanel, QualityLabelFollowsTheSliderToItsEnds) {
  WindowFixture f;
  ImageConverter* w = f.window;
  for (int value : {1, 100, 57}) {
    // SetValue moves the slider without sending an event, so the test builds the slider event a
    // user's drag would cause and sends it itself.
    controls_of(w).quality_slider->SetValue(value);
    wxCommandEvent event(wxEVT_SLIDER, controls_of(w).quality_slider->GetId());
    event.SetInt(value);
    event.SetEventObject(controls_of(w).quality_slider);
    controls_of(w).quality_slider->ProcessWindowEvent(event);
    EXPECT_EQ(controls_of(w).quality_label->GetLabel(), wxString::Format("%d", value));
  }
}

TEST(InputSelection, SingleFileIsListedOnlyWithAnImageExtension) {
  WindowFixture f;
  ImageConverter* w = f.window;
  MessageBoxRecorder boxes;
  struct Case {
    const char* name;
    bool listed;
  };
  // Only the last extension counts, in any case of letters: "Icon.Ico" is listed and
  // "photo.jpg.bak" is not. Something other than dots must stand before it, so ".x.webp" is listed
  // while ".png" and "..png" are not.
  const Case cases[] = {{"Photo.JPG", true},      {"a.b.png", true},    {".x.webp", true},
                        {"Icon.Ico", true},       {"notes.txt", false}, {"scan.psd", false},
                        {"photo.jpg.bak", false}, {".png", false},      {"..png", false},
                        {"noext", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = f.dir.path() / "in" / c.name;
    // One byte that is no picture: the file is listed by its name alone, without a look at its
    // content, and the tree's "(1B)" comes from this size.
    write_text(file, "x");
    w->use_input_path(file);
    pump_events(10);
    // The field shows the chosen path even when the file is not listed.
    EXPECT_EQ(controls_of(w).input_path_ctrl->GetValue(), velmora::display_text(file));
    if (c.listed) {
      // The window holds the panel's list itself, not a copy.
      EXPECT_EQ(w->file_list(), controls_of(w).file_list_panel->file_list());
      ASSERT_EQ(w->file_list()->size(), 1u);
      EXPECT_EQ(w->file_list()->front(), file);
      EXPECT_EQ(tree_files(w), std::vector<std::string>{std::string(c.name) + " (1B)"});
    } else {
      // The rows share one window, and "notes.txt" comes straight after the listed "Icon.Ico", so
      // this also shows that a refused file clears the one listed before it.
      EXPECT_TRUE(w->file_list()->empty());
      EXPECT_TRUE(tree_files(w).empty());
    }
  }
  // Choosing a file that is no image is passed over silently, without a message box.
  EXPECT_TRUE(boxes.calls.empty());
}

TEST(InputSelection, SwitchingTheInputTypeEmptiesTheInputAndKeepsTheRest) {
  WindowFixture f;
  ImageConverter* w = f.window;
  MessageBoxRecorder boxes;
  const fs::path file = f.dir.path() / "pic.png";
  write_image(file);
  w->use_input_path(file);
  w->use_output_dir("/somewhere/out");
  controls_of(w).target_format->SetSelection(3);
  // 7 and the cleared box below differ from the initial 1000 and checked box, so a switch that
  // reset the controls would be noticed.
  controls_of(w).max_files_spin->SetValue(7);
  controls_of(w).maintain_structure->SetValue(false);
  w->on_file_select(file);
  // The preview is loaded in the background; waiting for it puts a real picture on the panel for
  // the switch to clear.
  ASSERT_TRUE(pump_until([&] { return !controls_of(w).preview_panel->waiting(); }));
  ASSERT_EQ(w->file_list()->size(), 1u);
  // Held across the switch, so that a new list can be told from the old one changed in place.
  const auto old_list = w->file_list();
  EXPECT_EQ(status_of(w), "Selected: pic.png");
  EXPECT_TRUE(controls_of(w).preview_panel->showing_picture());

  choose_input_type(w, 0);
  EXPECT_EQ(controls_of(w).input_path_ctrl->GetValue(), "");
  EXPECT_TRUE(w->file_list()->empty());
  EXPECT_NE(w->file_list(), old_list);
  EXPECT_EQ(old_list->size(), 1u);  // replaced, not emptied in place
  EXPECT_TRUE(tree_files(w).empty());
  EXPECT_EQ(controls_of(w).preview_panel->label->GetLabel(), "No image selected");
  EXPECT_EQ(controls_of(w).output_dir_ctrl->GetValue(), "/somewhere/out");
  EXPECT_EQ(controls_of(w).target_format->GetSelection(), 3);
  EXPECT_EQ(controls_of(w).max_files_spin->GetValue(), 7);
  EXPECT_FALSE(controls_of(w).maintain_structure->GetValue());
  // The switch does not rewrite the status line: it still names the file although the preview is
  // empty by now.
  EXPECT_EQ(status_of(w), "Selected: pic.png");

  EXPECT_TRUE(boxes.calls.empty());
}

namespace {

// A tree of images: a.jpg, c.jpeg, b.png at the top, two sub-folders, a hidden
// folder, a hidden file and files that are no images.
std::vector<fs::path> make_scan_tree(const fs::path& root) {
  // Nine files are written and five are expected back: the two that are no images, the hidden file
  // and the one in the hidden folder are left out.
  write_text(root / "b.png", "1");
  write_text(root / "a.jpg", "12");
  write_text(root / "c.jpeg", "123");
  write_text(root / "notes.txt", "x");
  write_text(root / "scan.psd", "x");
  write_text(root / ".x.jpg", "x");
  write_text(root / ".cache" / "d.png", "x");
  write_text(root / "sub" / "deep" / "e.gif", "x");
  write_text(root / "sub" / "f.webp", "x");
  // This order is part of what the tests check, and it is not alphabetical: b.png comes after
  // c.jpeg, and a folder's own files come before those of the folders below it, so f.webp precedes
  // deep/e.gif.
  return {root / "a.jpg", root / "c.jpeg", root / "b.png", root / "sub" / "f.webp",
          root / "sub" / "deep" / "e.gif"};
}

// Many small folders of files, so that a scan takes a noticeable time.
void make_big_tree(const fs::path& root, int folders, int files_per_folder) {
  char name[32];
  for (int d = 0; d < folders; ++d) {
    std::snprintf(name, sizeof name, "d%03d", d);
    // The folder's name is copied into the path here, before the inner loop writes the file names
    // into the same buffer.
    const fs::path folder = root / name;
    for (int i = 0; i < files_per_folder; ++i) {
      std::snprintf(name, sizeof name, "f%03d.png", i);
      write_text(folder / name, "x");
    }
  }
}

}  // namespace

TEST(FolderScan, FillsTheTreeAndAdoptsTheListWhenTheScanEnds) {
  WindowFixture f;
  ImageConverter* w = f.window;
  MessageBoxRecorder boxes;
  const fs::path root = f.dir.path() / "photos";
  const std::vector<fs::path> expected = make_scan_tree(root);

  // The type has to be set before the path, since a change of type empties the input.
  choose_input_type(w, 0);
  w->use_input_path(root);
  // At once: the path is shown and the list is still empty.
  EXPECT_EQ(controls_of(w).input_path_ctrl->GetValue(), velmora::display_text(root));
  EXPECT_TRUE(w->file_list()->empty());

  ASSERT_TRUE(pump_until([&] { return status_of(w).StartsWith("Ready - "); }));
  // The extra pump lets steps still queued behind the status line run, so the checks see the
  // settled state.
  pump_events(50);
  EXPECT_EQ(status_of(w), "Ready - 5 files found");
  EXPECT_EQ(detail_of(w), "");
  EXPECT_EQ(controls_of(w).progress->GetValue(), 0);
  EXPECT_EQ(*w->file_list(), expected);  // scan order
  EXPECT_EQ(w->file_list(), controls_of(w).file_list_panel->file_list());
  EXPECT_EQ(tree_files(w).size(), 5u);
  EXPECT_TRUE(boxes.calls.empty());
}

// An empty folder is a finished scan and not an error: the status line gives a count of 0 and the
// list stays empty.
TEST(FolderScan, EmptyFolderEndsWithNoFiles) {
  WindowFixture f;
  ImageConverter* w = f.window;
  fs::create_directories(f.dir.path() / "empty");
  choose_input_type(w, 0);
  std::vector<wxString> details;
  w->use_input_path(f.dir.path() / "empty");
  ASSERT_TRUE(pump_until([&] {
    if (details.empty() || details.back() != detail_of(w)) details.push_back(detail_of(w));
    return status_of(w) == "Ready - 0 files found";
  }));
  pump_events(30);
  EXPECT_EQ(detail_of(w), "");
  EXPECT_EQ(controls_of(w).progress->GetValue(), 0);
  EXPECT_TRUE(w->file_list()->empty());
  EXPECT_TRUE(tree_files(w).empty());
}

// A change of input type or a new folder while a scan runs: nothing of the
// old scan may reach the list afterwards, at whatever point it was stopped.
TEST(FolderScan, ChangeOfInputTypeDuringAScanLeavesNothingBehind) {
  WindowFixture f;
  ImageConverter* w = f.window;
  const fs::path big = f.dir.path() / "big";
  make_big_tree(big, 40, 50);  // 2000 files
  // The delays spread the switch over the scan's life, from before any event is handled to
  // possibly after its end. Where a given delay falls depends on the machine, so each round asks
  // the window whether the scan was still running.
  for (int delay : {0, 5, 30, 120, 400}) {
    SCOPED_TRACE(testing::Message() << "switch after " << delay << " ms");
    // Needed in each round, because the round before left the type at Single File.
    choose_input_type(w, 0);
    w->use_input_path(big);
    pump_events(delay);
    // A scan that ended before the switch has said "Ready - ..." already;
    // one stopped by the switch never says it.
    const bool stopped = w->job_state().scan_in_flight;
    choose_input_type(w, 1);
    EXPECT_EQ(controls_of(w).input_path_ctrl->GetValue(), "");
    pump_events(300);  // anything still queued from the scan would land now
    EXPECT_TRUE(w->file_list()->empty());
    EXPECT_TRUE(controls_of(w).file_list_panel->file_list()->empty());
    EXPECT_TRUE(tree_files(w).empty());
    if (stopped) {
      EXPECT_EQ(status_of(w), "Scanning cancelled");
    }
    EXPECT_EQ(controls_of(w).progress->GetValue(), 0);
    const ImageConverter::JobState jobs = w->job_state();
    // The window may still hold the old scan's thread here, but only one that has been told to
    // cancel.
    EXPECT_FALSE(jobs.scan_thread && !jobs.scan_cancelled);
    EXPECT_FALSE(jobs.scan_in_flight);
  }
}

TEST(FolderScan, ANewFolderSupersedesTheRunningScan) {
  WindowFixture f;
  ImageConverter* w = f.window;
  const fs::path big = f.dir.path() / "big";
  make_big_tree(big, 40, 50);
  const fs::path small = f.dir.path() / "small";
  const std::vector<fs::path> expected = make_scan_tree(small);
  choose_input_type(w, 0);
  for (int delay : {0, 40, 250}) {
    SCOPED_TRACE(testing::Message() << "new folder after " << delay << " ms");
    w->use_input_path(big);
    pump_events(delay);
    // The type is not touched between the two folders, so the second path alone has to stop the
    // first scan.
    w->use_input_path(small);
    ASSERT_TRUE(pump_until([&] { return status_of(w).StartsWith("Ready - "); }));
    pump_events(300);
    // The count tells the scans apart: 5 for the small folder, 40 * 50 = 2000 for the big one.
    EXPECT_EQ(status_of(w), "Ready - 5 files found");
    EXPECT_EQ(*w->file_list(), expected);
    EXPECT_EQ(tree_files(w).size(), 5u);
    EXPECT_EQ(controls_of(w).input_path_ctrl->GetValue(), velmora::display_text(small));
  }
}

TEST(FolderScan, ClosingTheWindowDuringAScanEndsCleanly) {
  // Built once and declared outside the loop, so the tree outlasts every window and is still there
  // for a scan that is winding down. Each round gets a window of its own.
  TempDir big_dir;
  make_big_tree(big_dir.path(), 40, 50);
  for (int delay : {0, 10, 60, 200}) {
    SCOPED_TRACE(testing::Message() << "close after " << delay << " ms");
    WindowFixture f;
    choose_input_type(f.window, 0);
    f.window->use_input_path(big_dir.path());
    pump_events(delay);
    f.close();
    EXPECT_FALSE(f.alive());
    pump_events(200);  // late calls of the scan find the window gone
  }
}

TEST(InputSelection, SelectingAFileShowsItsPreviewAndName) {
  WindowFixture f;
  ImageConverter* w = f.window;
  // The "&" matters: wxWidgets labels treat it as the mark of a shortcut key, and the status line
  // has to show it as it is.
  const fs::path good = f.dir.path() / "nice & bright.png";
  write_image(good, 40, 30);
  // The file was never chosen as the input; the preview works from the path it is handed and needs
  // no listed file.
  w->on_file_select(good);
  ASSERT_TRUE(pump_until([&] { return !controls_of(w).preview_panel->waiting(); }));
  EXPECT_EQ(status_of(w), "Selected: nice & bright.png");
  EXPECT_TRUE(controls_of(w).preview_panel->showing_picture());

  // A file that cannot be shown still names itself on the status line.
  const fs::path bad = f.dir.path() / "broken.jpg";
  write_text(bad, "not a jpeg");
  w->on_file_select(bad);
  // The wait also ends for a picture that fails to load, so waiting() being false does not mean
  // that a picture is showing.
  ASSERT_TRUE(pump_until([&] { return !controls_of(w).preview_panel->waiting(); }));
  EXPECT_EQ(status_of(w), "Selected: broken.jpg");
}

// The window's reporter takes a scan's events from the scan's thread to the
// window's steps while the scan is current, and drops them once a newer scan
// or a change of input has superseded it.
TEST(JobReporter, ScanEventsReachTheWindowOnlyWhileTheScanIsCurrent) {
  WindowFixture f;
  ImageConverter* w = f.window;
  // These paths are made up and no such files need exist; the tree then has no size to show and
  // writes "(?)" after each name.
  const std::vector<velmora::FoundFile> files = {{"/x/a.png", ""}, {"/x/sub/b.jpg", "sub"}};
  velmora::ScanResult done;
  done.found = 2;
  done.complete_list = true;

  // The test plays the scan's part itself: making the reporter already marks a scan as in flight,
  // before any event is sent.
  ImageConverter::JobReporter current = ImageConverter::JobReporter::for_new_scan(*w);
  EXPECT_TRUE(w->job_state().scan_in_flight);
  current.scan_started();
  EXPECT_TRUE(pump_until([&] { return status_of(w) == "Scanning folder..."; }));
  EXPECT_EQ(detail_of(w), "Please wait, scanning files...");
  // Many reports at once: only the latest is shown.
  std::thread folders([&] {
    for (int i = 1; i <= 500; ++i) {
      velmora::ScanProgress folder;
      folder.stage = velmora::ScanStage::Collecting;
      folder.folder = "sub";
      folder.folders_done = i;
      folder.folders_total = 1000;
      current.scan_progress(folder);
    }
  });
  // The join blocks the window's own thread, so the reporter's calls must return without waiting
  // for the window, or this would hang. It also means that all 500 reports are made before the
  // window handles the next event.
  folders.join();
  EXPECT_TRUE(pump_until([&] { return detail_of(w) == "Scanning: sub (500/1000 folders)"; }));
  // 500 of 1000 folders is half of the gauge's range of 100.
  EXPECT_EQ(controls_of(w).progress->GetValue(), 50);
  std::thread scan([&] {
    // The files go first and the end second, from one thread: the window's list is checked only
    // after the end has been handled.
    current.files_found(files);
    current.scan_finished(done);
  });
  scan.join();
  ASSERT_TRUE(pump_until([&] { return !w->job_state().scan_in_flight; }));
  EXPECT_EQ(status_of(w), "Ready - 2 files found");
  EXPECT_EQ(detail_of(w), "");
  // The gauge stood at 50 a moment ago, so the 0 below shows that the end of the scan resets it.
  EXPECT_EQ(controls_of(w).progress->GetRange(), 100);
  EXPECT_EQ(controls_of(w).progress->GetValue(), 0);
  EXPECT_EQ(*w->file_list(), (std::vector<fs::path>{"/x/a.png", "/x/sub/b.jpg"}));
  EXPECT_EQ(w->file_list(), controls_of(w).file_list_panel->file_list());
  EXPECT_EQ(tree_files(w), (std::vector<std::string>{"a.png (?)", "b.jpg (?)"}));

  // Superseded before its events run: none of them reaches the window.
  ImageConverter::JobReporter old = ImageConverter::JobReporter::for_new_scan(*w);
  // The new reporter itself is not kept: making it is what turns `old` into a superseded one.
  ImageConverter::JobReporter::for_new_scan(*w);  // e.g. another folder was chosen
  std::thread late([&] {
    velmora::ScanProgress p;
    p.stage = velmora::ScanStage::HandingOver;
    p.files = 9;
    old.scan_progress(p);
    old.files_found(files);
    old.scan_finished(done);
  });
  late.join();
  // A fixed wait, because there is no change to wait for: the late events are expected to do
  // nothing.
  pump_events(100);
  EXPECT_EQ(status_of(w), "Ready - 2 files found");
  EXPECT_EQ(controls_of(w).file_list_panel->file_list()->size(), 2u);
}

// How each outcome of a scan leaves the status line, the detail line and the
// gauge.
TEST(JobReporter, EveryScanOutcomeEndsWithAnEmptyGauge) {
  struct Case {
    velmora::ScanResult result;
    const char* status;  // the status line afterwards
    const char* detail;  // the detail line afterwards
  };
  // A failure clears the detail line and puts its reason on the status line; a cancelled scan
  // leaves its last folder report on the detail line.
  const Case cases[] = {
      {velmora::failed_scan("disk on fire"), "Error scanning: disk on fire", ""},
      {{velmora::ScanOutcome::Cancelled, 0, false, ""},
       "Scanning cancelled",
       "Scanning: sub (3/5 folders)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // A fresh window for each outcome, so that no line or gauge value is left over from the row
    // before.
    WindowFixture f;
    ImageConverter* w = f.window;
    ImageConverter::JobReporter reporter = ImageConverter::JobReporter::for_new_scan(*w);
    std::thread scan([&] {
      velmora::ScanProgress folder;
      folder.stage = velmora::ScanStage::Collecting;
      folder.folder = "sub";
      // 3 of 5 folders would put the gauge at 60, so the 0 expected at the end is not simply a
      // gauge that nothing had reported to.
      folder.folders_done = 3;
      folder.folders_total = 5;
      reporter.scan_progress(folder);
      reporter.scan_finished(c.result);
    });
    scan.join();
    ASSERT_TRUE(pump_until([&] { return !w->job_state().scan_in_flight; }));
    EXPECT_EQ(status_of(w), c.status);
    EXPECT_EQ(detail_of(w), c.detail);
    EXPECT_EQ(controls_of(w).progress->GetValue(), 0);
    EXPECT_TRUE(w->file_list()->empty());
    EXPECT_EQ(controls_of(w).file_list_panel->tree()->GetCount(), 0u);  // not rendered
  }
}
