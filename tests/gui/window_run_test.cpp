// Conversion runs driven through the window: Convert with its warnings and
// batch limit, progress on the status line and gauge, Cancel, the log viewer,
// a new input during a run, and closing the window during a run.
#include "app/file_manager.h"
#include "gui_support/window_driver.h"

#include <wx/textctrl.h>

#include <ctime>
#include <set>
#include <thread>

#include "app/job_reporter.h"
#include "app/path_text.h"
#include "browser/image_preview_panel.h"
#include "conversion/log_viewer_dialog.h"
#include "support/cli_runner.h"
#include "support/file_gate.h"
#include "support/image_fixtures.h"
#include "support/photo_fixtures.h"
#include "support/slowdown.h"

namespace fs = std::filesystem;
using namespace velmora::testing;
using velmora::ImageConverter;
using velmora::SettingsRecord;

namespace {

// `count` images spread over the top folder and two sub-folders.
std::vector<fs::path> make_images(const fs::path& root, int count) {
  std::vector<fs::path> files;
  for (int i = 0; i < count; ++i) {
    const char* sub = i % 3 == 0 ? "" : (i % 3 == 1 ? "one" : "two/deeper");
    char name[32];
    std::snprintf(name, sizeof name, "img%04d.png", i);
    files.push_back(root / sub / name);
    write_image(files.back());
  }
  return files;
}

// Chooses `root` as the input folder and waits until its scan has ended.
void choose_folder(ImageConverter* w, const fs::path& root) {
  choose_input_type(w, 0);
  w->use_input_path(root);
  ASSERT_TRUE(pump_until([&] { return status_of(w).StartsWith("Ready - "); }, 30000));
  pump_events(30);
}

bool run_idle(ImageConverter* w) {
  return controls_of(w).convert_btn->IsEnabled() && !controls_of(w).cancel_btn->IsShown() &&
         controls_of(w).log_button->IsShown();
}

// Files under `root` whose names show an unfinished write.
std::vector<std::string> leftovers(const fs::path& root) {
  std::vector<std::string> out;
  for (const std::string& f : files_under(root))
    if (fs::path(f).extension() != ".png") out.push_back(f);
  return out;
}

// Opens the log viewer and returns the text it shows, closing it with its
// Close button from inside its modal loop.
wxString view_log(ImageConverter* w) {
  wxString shown;
  bool found = false;
  w->CallAfter([&] {
    for (wxWindow* top : wxTopLevelWindows) {
      auto* dialog = dynamic_cast<velmora::ConversionLogDialog*>(top);
      if (!dialog || !dialog->IsModal()) continue;
      found = true;
      EXPECT_EQ(dialog->GetTitle(), "Conversion Log");
      EXPECT_EQ(dialog->GetSize(), wxSize(600, 400));
      EXPECT_FALSE(dialog->text_ctrl->IsEditable());
      shown = dialog->text_ctrl->GetValue();
      auto* close = dynamic_cast<wxButton*>(dialog->FindWindow(wxID_CLOSE));
      EXPECT_NE(close, nullptr);
      if (close) click(close);
    }
  });
  click(controls_of(w).log_button);
  EXPECT_TRUE(found);
  return shown;
}

}  // namespace

TEST(ConversionRun, ConvertWarnsAboutMissingFilesOrOutputAndStartsNothing) {
  WindowFixture f;
  ImageConverter* w = f.window;
  MessageBoxRecorder boxes;
  click(controls_of(w).convert_btn);  // nothing listed
  const fs::path file = f.dir.path() / "pic.png";
  write_image(file);
  w->use_input_path(file);
  click(controls_of(w).convert_btn);  // no output folder
  ASSERT_EQ(boxes.calls.size(), 2u);
  EXPECT_EQ(boxes.calls[0].text, "Please select files to convert.");
  EXPECT_EQ(boxes.calls[1].text, "Please select an output directory.");
  for (const auto& call : boxes.calls) {
    EXPECT_EQ(call.title, "Warning");
    EXPECT_EQ(call.style, wxOK | wxICON_WARNING);
  }
  EXPECT_TRUE(controls_of(w).convert_btn->IsEnabled());
  EXPECT_FALSE(controls_of(w).cancel_btn->IsShown());
  EXPECT_FALSE(w->job_state().run_thread);
  EXPECT_EQ(status_of(w), "Ready");
}

// The list is empty after a change of input type and while a scan runs, so
// Convert finds nothing to do.
TEST(ConversionRun, ConvertFindsNothingAfterATypeChangeOrDuringAScan) {
  WindowFixture f;
  ImageConverter* w = f.window;
  MessageBoxRecorder boxes;
  const fs::path file = f.dir.path() / "in" / "pic.png";
  write_image(file);
  w->use_output_dir(f.dir.path() / "out");
  w->use_input_path(file);
  ASSERT_EQ(w->file_list()->size(), 1u);
  choose_input_type(w, 0);
  click(controls_of(w).convert_btn);
  w->use_input_path(file.parent_path());  // scan not yet ended
  click(controls_of(w).convert_btn);
  ASSERT_EQ(boxes.calls.size(), 2u);
  for (const auto& call : boxes.calls) {
    EXPECT_EQ(call.text, "Please select files to convert.");
    EXPECT_EQ(call.title, "Warning");
  }
  EXPECT_FALSE(w->job_state().run_thread);
  ASSERT_TRUE(pump_until([&] { return status_of(w).StartsWith("Ready - "); }));
  EXPECT_FALSE(fs::exists(f.dir.path() / "out"));
}

TEST(ConversionRun, ConvertsAFolderEndToEnd) {
  WindowFixture f;
  ImageConverter* w = f.window;
  MessageBoxRecorder boxes;
  const fs::path in = f.dir.path() / "in";
  const fs::path out = f.dir.path() / "out";
  make_images(in, 30);
  choose_folder(w, in);
  ASSERT_EQ(w->file_list()->size(), 30u);
  w->use_output_dir(out);

  click(controls_of(w).convert_btn);
  EXPECT_FALSE(controls_of(w).convert_btn->IsEnabled());
  EXPECT_TRUE(controls_of(w).cancel_btn->IsShown());
  EXPECT_FALSE(controls_of(w).log_button->IsShown());
  EXPECT_EQ(controls_of(w).progress->GetRange(), 30);

  ASSERT_TRUE(pump_until([&] { return boxes.saw_title("Complete") && run_idle(w); }, 60000));
  ASSERT_EQ(boxes.calls.size(), 1u);
  const wxString done =
      "Conversion completed!\n\nSuccessfully converted: 30\nSkipped: 0\nFailed: 0";
  EXPECT_EQ(boxes.calls[0].text, done);
  EXPECT_EQ(boxes.calls[0].style, wxYES_NO | wxCANCEL | wxCANCEL_DEFAULT | wxICON_INFORMATION);
  EXPECT_EQ(boxes.calls[0].yes_label, "Open Output Folder");
  EXPECT_EQ(boxes.calls[0].no_label, "Show Log");
  EXPECT_EQ(boxes.calls[0].cancel_label, "OK");
  EXPECT_EQ(status_of(w), "Conversion completed | Converted: 30, Skipped: 0, Failed: 0");
  EXPECT_EQ(detail_of(w), "");
  EXPECT_EQ(controls_of(w).progress->GetValue(), 30);
  EXPECT_TRUE(controls_of(w).convert_btn->IsShown());

  // The structure is mirrored and every output is a whole image.
  const std::vector<std::string> written = files_under(out);
  ASSERT_EQ(written.size(), 30u);
  EXPECT_EQ(std::count_if(written.begin(), written.end(),
                          [](const std::string& s) { return s.rfind("two/deeper/", 0) == 0; }),
            10);
  for (const std::string& name : written) EXPECT_TRUE(decodes_whole(out / name)) << name;

  // The tree still lists the files, and they can still be previewed.
  EXPECT_EQ(tree_files(w).size(), 30u);
  w->on_file_select(w->file_list()->front());
  ASSERT_TRUE(pump_until([&] { return !controls_of(w).preview_panel->waiting(); }));
  EXPECT_EQ(status_of(w), "Selected: " + velmora::display_text(w->file_list()->front().filename()));

  const std::vector<std::string> lines = w->conversion_log().lines();
  EXPECT_EQ(lines.size(), 30u);
  wxString joined;
  for (std::size_t i = 0; i < lines.size(); ++i)
    joined += (i ? "\n" : "") + wxString::FromUTF8(lines[i]);
  EXPECT_EQ(view_log(w), joined);
}

// A name that is not UTF-8 (these are Latin-1) is listed, previewed and
// converted under its own bytes: the window shows it as text but never makes
// a path out of that text again.
TEST(ConversionRun, ANameThatIsNotUtf8IsListedPreviewedAndConverted) {
  WindowFixture f;
  ImageConverter* w = f.window;
  MessageBoxRecorder boxes;
  const fs::path in = f.dir.path() / "in";
  const fs::path out = f.dir.path() / "out";
  const fs::path source = in / "d\xFCr" / "caf\xE9.png";
  write_image(source, 40, 30);
  choose_folder(w, in);
  ASSERT_EQ(w->file_list()->size(), 1u);
  EXPECT_EQ(w->file_list()->front(), source);
  EXPECT_EQ(controls_of(w).input_path_ctrl->GetValue(), velmora::display_text(in));
  const std::string size = velmora::format_size_text(fs::file_size(source));
  EXPECT_EQ(tree_files(w), std::vector<std::string>{"caf\u00E9.png (" + size + ")"});

  // Choosing the item in the tree previews the picture itself.
  const std::vector<wxTreeItemId> items = tree_file_items(w);
  ASSERT_EQ(items.size(), 1u);
  controls_of(w).file_list_panel->tree()->SelectItem(items.front());
  EXPECT_EQ(status_of(w), wxString::FromUTF8("Selected: caf\u00E9.png"));
  ASSERT_TRUE(pump_until([&] { return !controls_of(w).preview_panel->waiting(); }));
  ASSERT_TRUE(controls_of(w).preview_panel->showing_picture())
      << controls_of(w).preview_panel->label->GetLabel();
  EXPECT_EQ(controls_of(w).preview_panel->shown_bitmap().GetSize(), wxSize(40, 30));

  w->use_output_dir(out);
  click(controls_of(w).convert_btn);
  ASSERT_TRUE(pump_until([&] { return boxes.saw_title("Complete") && run_idle(w); }, 60000));
  EXPECT_EQ(files_under(out), std::vector<std::string>{"d\xFCr/caf\xE9.png"});
  EXPECT_EQ(w->conversion_log().lines(),
            std::vector<std::string>{"Converted: d\xFCr/caf\xE9.png \u2192 caf\xE9.png"});
}

TEST(ConversionRun, BatchLimitConvertsTheFirstFilesAfterTheFileLimitBox) {
  WindowFixture f;
  ImageConverter* w = f.window;
  MessageBoxRecorder boxes;
  const fs::path in = f.dir.path() / "in";
  const fs::path out = f.dir.path() / "out";
  make_images(in, 12);
  choose_folder(w, in);
  const auto listed = *w->file_list();
  w->use_output_dir(out);
  controls_of(w).max_files_spin->SetValue(5);
  controls_of(w).target_format->SetStringSelection("BMP");

  click(controls_of(w).convert_btn);
  ASSERT_GE(boxes.calls.size(), 1u);
  EXPECT_EQ(boxes.calls[0].title, "File Limit");
  EXPECT_EQ(boxes.calls[0].text,
            "Found 12 files. Processing first 5 files.\nAdjust 'Max files per batch' setting to "
            "process more.");
  EXPECT_EQ(boxes.calls[0].style, wxOK | wxICON_INFORMATION);
  EXPECT_EQ(controls_of(w).progress->GetRange(), 5);
  ASSERT_TRUE(pump_until([&] { return boxes.saw_title("Complete") && run_idle(w); }, 60000));

  std::vector<std::string> expected;
  for (std::size_t i = 0; i < 5; ++i) {
    fs::path rel =
        (fs::relative(listed[i].parent_path(), in) / listed[i].stem()).lexically_normal();
    expected.push_back(rel.string() + ".bmp");
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files_under(out), expected);
}

TEST(ConversionRun, CancelStopsBeforeTheNextFileAndKeepsTheLog) {
  FileGate gate;  // outlives the window, whose run may still be in it
  WindowFixture f;
  ImageConverter* w = f.window;
  MessageBoxRecorder boxes;
  WindowInternals::set_file_converter(*w, gate.converter());
  const fs::path in = f.dir.path() / "in";
  const fs::path out = f.dir.path() / "out";
  make_images(in, 300);
  choose_folder(w, in);
  w->use_output_dir(out);
  SettingsRecord record = *w->settings_record();
  record["save_log_file"] = true;
  record["log_path"] = (f.dir.path() / "run.log").string();
  ASSERT_TRUE(w->use_settings(record));

  // The run is held at its 21st file when Cancel is clicked; that file is
  // finished, and no other.
  gate.allow(20);
  click(controls_of(w).convert_btn);
  ASSERT_TRUE(gate.wait_for_held(1));
  ASSERT_TRUE(pump_until([&] { return controls_of(w).progress->GetValue() == 20; }));
  click(controls_of(w).cancel_btn);
  EXPECT_TRUE(pump_until([&] { return status_of(w) == "Cancelling..."; }));
  gate.allow(1 << 20);
  ASSERT_TRUE(pump_until([&] { return run_idle(w); }, 60000));
  pump_events(50);
  EXPECT_FALSE(boxes.saw_title("Complete"));
  EXPECT_FALSE(w->job_state().run_cancelled);
  EXPECT_FALSE(fs::exists(f.dir.path() / "run.log"));  // a cancelled run writes no block

  EXPECT_EQ(files_under(out).size(), 21u);
  EXPECT_TRUE(leftovers(out).empty());
  EXPECT_EQ(status_of(w), "Conversion cancelled | Converted: 21, Skipped: 0, Failed: 0");
  // Each file's line, and the line that says the run was cancelled.
  ASSERT_EQ(w->conversion_log().size(), 22u);
  EXPECT_EQ(w->conversion_log().lines().back(), "Conversion cancelled after 21 of 300 files");
  EXPECT_TRUE(view_log(w).EndsWith("\nConversion cancelled after 21 of 300 files"));

  // A second run starts afresh, with a log of its own.
  boxes.calls.clear();
  controls_of(w).duplicate_handling->SetStringSelection("Skip existing");
  click(controls_of(w).convert_btn);
  ASSERT_TRUE(pump_until([&] { return boxes.saw_title("Complete") && run_idle(w); }, 60000));
  EXPECT_EQ(boxes.calls.back().text,
            "Conversion completed!\n\nSuccessfully converted: 279\nSkipped: 21\nFailed: 0");
  EXPECT_EQ(files_under(out).size(), 300u);
  EXPECT_TRUE(fs::exists(f.dir.path() / "run.log"));
}

// With two workers, the gauge and the counts follow the files as they
// finish, in whatever order, and the detail line names both files in hand.
TEST(ConversionRun, ProgressAdvancesFileByFileAsWorkersFinish) {
  SettingsRecord record = SettingsRecord::object();
  record["enable_multithreading"] = true;
  record["thread_count"] = 2;
  FileGate gate;
  WindowFixture f(&record);
  ImageConverter* w = f.window;
  MessageBoxRecorder boxes;
  WindowInternals::set_file_converter(*w, gate.converter());
  const fs::path in = f.dir.path() / "in";
  for (int i = 0; i < 16; ++i)
    write_image(in / wxString::Format("photo%02d.png", i + 1).utf8_string());
  choose_folder(w, in);
  w->use_output_dir(f.dir.path() / "out");
  click(controls_of(w).convert_btn);

  // The files as the run takes them (the scan's order), and the detail line
  // for the files the gate holds, in that order.
  std::vector<std::string> names;
  for (const fs::path& file : *w->file_list()) names.push_back(file.filename().string());
  const auto in_hand_text = [&] {
    const std::set<std::string> held = gate.held();
    wxString text;
    for (const std::string& name : names)
      if (held.count(name)) text += (text.empty() ? "" : ", ") + wxString::FromUTF8(name);
    return "Processing: " + text;
  };
  ASSERT_TRUE(gate.wait_for_held(2));
  ASSERT_TRUE(pump_until([&] { return detail_of(w) == in_hand_text(); }));
  EXPECT_EQ(detail_of(w), "Processing: " + names[0] + ", " + names[1]);
  EXPECT_EQ(controls_of(w).progress->GetValue(), 0);
  // Of each pair of files in hand, the later one in the list finishes first.
  for (int done = 1; done <= 16; ++done) {
    SCOPED_TRACE(testing::Message() << done << " done");
    gate.release(names[static_cast<std::size_t>(done % 2 == 1 ? done : done - 2)]);
    if (done < 16) {
      ASSERT_TRUE(gate.wait_for_held(done < 15 ? 2 : 1));
    }
    ASSERT_TRUE(pump_until([&] { return controls_of(w).progress->GetValue() == done; }));
    if (done == 16) break;
    ASSERT_TRUE(pump_until([&] { return detail_of(w) == in_hand_text(); })) << detail_of(w);
    EXPECT_EQ(status_of(w),
              wxString::Format("Converting... (%d/16) | Converted: %d, Skipped: 0, Failed: 0", done,
                               done));
  }
  ASSERT_TRUE(pump_until([&] { return boxes.saw_title("Complete") && run_idle(w); }, 60000));
  EXPECT_EQ(status_of(w), "Conversion completed | Converted: 16, Skipped: 0, Failed: 0");
  EXPECT_EQ(detail_of(w), "");
}

// The completion box's buttons: "Open Output Folder" hands the run's output
// folder to the desktop's file manager, "Show Log" opens the log viewer; OK
// (its default) only closes it. A window that is not the active one at the
// end also gets a desktop notification.
TEST(ConversionRun, TheCompletionBoxOpensTheOutputFolderOrTheLog) {
  std::vector<fs::path> opened;
  const velmora::FileManagerHook old = velmora::set_file_manager_hook([&](const fs::path& folder) {
    opened.push_back(folder);
    return true;
  });
  WindowFixture f;
  ImageConverter* w = f.window;
  const fs::path in = f.dir.path() / "in";
  make_images(in, 3);
  choose_folder(w, in);
  const fs::path out = f.dir.path() / "out";
  w->use_output_dir(out);
  // Another window of the desktop is the active one while the runs end.
  auto* other = new wxFrame(nullptr, wxID_ANY, "another program");
  other->Show();
  other->Raise();
  ASSERT_TRUE(pump_until([&] { return !w->IsActive(); }));
  for (const int answer : {wxYES, wxNO, wxCANCEL}) {
    SCOPED_TRACE(answer == wxYES ? "Open Output Folder" : answer == wxNO ? "Show Log" : "OK");
    opened.clear();
    int boxes = 0;
    std::vector<velmora::NotificationCall> notes;
    const velmora::NotificationHook old_notes = velmora::set_notification_hook(
        [&](const velmora::NotificationCall& c) { notes.push_back(c); });
    bool viewer_shown = false;
    const velmora::MessageBoxHook old_boxes =
        velmora::set_message_box_hook([&](const velmora::MessageBoxCall& c) {
          ++boxes;
          EXPECT_EQ(c.title, "Complete");
          EXPECT_TRUE(c.style & wxCANCEL_DEFAULT);
          if (answer == wxNO)
            w->CallAfter([&] {
              for (wxWindow* top : wxTopLevelWindows)
                if (auto* viewer = dynamic_cast<velmora::ConversionLogDialog*>(top);
                    viewer && viewer->IsModal()) {
                  viewer_shown = true;
                  viewer->EndModal(wxID_CLOSE);
                }
            });
          return answer;
        });
    controls_of(w).duplicate_handling->SetStringSelection("Overwrite existing");
    click(controls_of(w).convert_btn);
    ASSERT_TRUE(pump_until([&] { return boxes == 1 && run_idle(w); }, 60000));
    pump_events(50);
    velmora::set_message_box_hook(old_boxes);
    velmora::set_notification_hook(old_notes);
    EXPECT_EQ(opened, answer == wxYES ? std::vector<fs::path>{out} : std::vector<fs::path>{});
    EXPECT_EQ(viewer_shown, answer == wxNO);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].title, "Conversion completed");
    EXPECT_EQ(notes[0].text, "Converted: 3, Skipped: 0, Failed: 0");
  }
  other->Destroy();
  velmora::set_file_manager_hook(old);
}

TEST(ConversionRun, ANewInputDuringARunLeavesTheRunAlone) {
  WindowFixture f;
  ImageConverter* w = f.window;
  MessageBoxRecorder boxes;
  const fs::path in = f.dir.path() / "in";
  make_images(in, 150);
  choose_folder(w, in);
  w->use_output_dir(f.dir.path() / "out");
  click(controls_of(w).convert_btn);

  const fs::path single = f.dir.path() / "single.png";
  write_image(single);
  choose_input_type(w, 1);
  w->use_input_path(single);
  ASSERT_EQ(w->file_list()->size(), 1u);
  EXPECT_EQ(tree_files(w).size(), 1u);
  w->on_file_select(single);
  EXPECT_EQ(status_of(w), "Selected: single.png");
  ASSERT_TRUE(pump_until([&] { return !controls_of(w).preview_panel->waiting(); }));

  ASSERT_TRUE(pump_until([&] { return boxes.saw_title("Complete") && run_idle(w); }, 60000));
  EXPECT_EQ(boxes.calls.back().text,
            "Conversion completed!\n\nSuccessfully converted: 150\nSkipped: 0\nFailed: 0");
  EXPECT_EQ(files_under(f.dir.path() / "out").size(), 150u);
  EXPECT_EQ(w->file_list()->size(), 1u);
}

// Closing the window at any moment of a run: the run stops after the file in
// hand, nothing it posts afterwards reaches the window, and no output is
// left half-written. A fast machine may finish the run before the later
// moments; those closes only check that nothing is left half-written.
TEST(ConversionRun, ClosingTheWindowDuringARunEndsCleanly) {
  TempDir in;
  make_images(in.path(), 200);
  int closed_mid_run = 0;
  for (int delay : {0, 3, 25, 90, 250}) {
    SCOPED_TRACE(testing::Message() << "close after " << delay << " ms");
    MessageBoxRecorder boxes;
    WindowFixture f;
    ImageConverter* w = f.window;
    choose_folder(w, in.path());
    const fs::path out = f.dir.path() / "out";
    w->use_output_dir(out);
    click(controls_of(w).convert_btn);
    pump_events(delay);
    const bool mid_run = !run_idle(w);
    f.close();
    EXPECT_FALSE(f.alive());
    pump_events(100);
    // The run may have written its last file just before the close; what
    // must never happen is its end reaching the closed window.
    if (mid_run) {
      ++closed_mid_run;
      EXPECT_FALSE(boxes.saw_title("Complete"));
    }
    EXPECT_TRUE(leftovers(out).empty());
    for (const std::string& name : files_under(out)) EXPECT_TRUE(decodes_whole(out / name)) << name;
  }
  EXPECT_GT(closed_mid_run, 0) << "every run ended before its window closed";
}

TEST(ConversionRun, AConverterWritingIntoTheSameFolderAtOnceLosesNoPicture) {
  // The window and velmora-convert both convert eight different pictures
  // into one folder, renaming on a clash and deleting their sources.
  SettingsRecord record = SettingsRecord::object();
  record["delete_originals"] = true;
  const int noise_side = 600 / SLOWDOWN;
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(testing::Message() << "attempt " << attempt);
    MessageBoxRecorder boxes;
    WindowFixture f(&record);
    ImageConverter* w = f.window;
    const fs::path out = f.dir.path() / "out";
    std::multiset<int> expected;
    for (int run = 0; run < 2; ++run) {
      for (int i = 0; i < 8; ++i) {
        const int level = 10 + run * 100 + i * 10;
        const fs::path file =
            f.dir.path() / ("in" + std::to_string(run)) / ("p" + std::to_string(i) + ".png");
        fs::create_directories(file.parent_path());
        // A noisy area that takes a while to encode, so that the runs overlap;
        // smaller in slower builds, where both runs slow down alike.
        const vips::VImage noise = vips::VImage::gaussnoise(noise_side, noise_side);
        vips::VImage::bandjoin({noise, noise, noise})
            .insert(vips::VImage::black(24, 24, vips::VImage::option()->set("bands", 3)) + level, 0,
                    0)
            .cast(VIPS_FORMAT_UCHAR)
            .write_to_file(file.c_str());
        expected.insert(level);
      }
    }
    choose_folder(w, f.dir.path() / "in0");
    w->use_output_dir(out);
    ASSERT_EQ(controls_of(w).duplicate_handling->GetStringSelection(), "Auto-rename");

    CliRun converter;
    std::thread other([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(attempt * 4));
      converter = run_cli({(f.dir.path() / "in1").string(), "-o", out.string(), "-f", "png",
                           "--on-exists", "rename", "--delete-originals", "--no-settings"},
                          f.dir.path());
    });
    click(controls_of(w).convert_btn);
    const bool done = pump_until([&] { return boxes.saw_title("Complete") && run_idle(w); }, 60000);
    other.join();
    ASSERT_TRUE(done);
    EXPECT_EQ(converter.status, 0) << converter.err;
    EXPECT_EQ(boxes.calls.back().text,
              "Conversion completed!\n\nSuccessfully converted: 8\nSkipped: 0\nFailed: 0");

    std::multiset<int> found;
    for (const std::string& name : files_under(out)) {
      const vips::VImage img = vips::VImage::new_from_file((out / name).c_str());
      found.insert(static_cast<int>(img.getpoint(12, 12)[0]));
    }
    EXPECT_EQ(found, expected);
  }
}

// The window's reporter takes a run's events from the run's thread to the
// window's steps, in the window's order: the gauge and status line, then the
// completion box (not after a cancel), and only after the box the controls
// given back (Convert enabled and shown, Cancel hidden, the log button shown).
TEST(JobReporter, TurnsARunsEventsIntoTheWindowsStepsInOrder) {
  for (bool cancelled : {false, true}) {
    SCOPED_TRACE(cancelled ? "cancelled" : "completed");
    WindowFixture f;
    ImageConverter* w = f.window;
    // The window as Convert leaves it while a run is in progress.
    w->show_run_in_progress();

    struct AtBox {
      wxString title, status;
      long style;
      int gauge;
      bool convert_enabled, log_button_shown;
    };
    std::vector<AtBox> boxes;
    const velmora::MessageBoxHook old_hook =
        velmora::set_message_box_hook([&](const velmora::MessageBoxCall& c) {
          boxes.push_back({c.title, status_of(w), c.style, controls_of(w).progress->GetValue(),
                           controls_of(w).convert_btn->IsEnabled(),
                           controls_of(w).log_button->IsShown()});
          return wxOK;
        });

    velmora::RunResult result;
    result.total = 4;
    result.converted = 3;
    result.failed = 1;
    result.cancelled = cancelled;
    result.completed = !cancelled;
    // The first events are shown before the run finishes: the latest of them.
    ImageConverter::JobReporter reporter(*w);
    const auto activity = [](int converted, int failed, std::vector<std::size_t> in_hand) {
      velmora::RunActivity a;
      a.converted = converted;
      a.failed = failed;
      const char* names[] = {"/in/a.png", "/in/b.png", "/in/c.png", "/in/d.png"};
      for (std::size_t i : in_hand) a.in_hand.push_back({i, names[i]});
      return a;
    };
    std::thread first([&] {
      reporter.run_started(4);
      reporter.run_activity(activity(0, 0, {0, 1}));
      reporter.run_activity(activity(1, 0, {0, 2}));  // b.png finished first
      reporter.run_activity(activity(2, 0, {2, 3}));
    });
    first.join();
    ASSERT_TRUE(pump_until([&] { return detail_of(w) == "Processing: c.png, d.png"; }));
    EXPECT_EQ(status_of(w), "Converting... (2/4) | Converted: 2, Skipped: 0, Failed: 0");
    EXPECT_EQ(controls_of(w).progress->GetValue(), 2);
    std::thread run([&] {
      reporter.run_activity(activity(3, 0, {3}));
      if (!cancelled) reporter.run_activity(activity(3, 1, {}));
      reporter.run_finished(result);
    });
    run.join();
    // The box's step and the steps after it are all posted by now; a slow
    // build may still be at the first of them.
    ASSERT_TRUE(pump_until([&] { return run_idle(w) && (cancelled || !boxes.empty()); }));
    velmora::set_message_box_hook(old_hook);

    EXPECT_EQ(controls_of(w).progress->GetRange(), 4);
    EXPECT_TRUE(controls_of(w).convert_btn->IsShown());
    if (cancelled) {
      EXPECT_TRUE(boxes.empty());
      EXPECT_EQ(status_of(w), "Conversion cancelled | Converted: 3, Skipped: 0, Failed: 1");
      EXPECT_EQ(detail_of(w), "");
      EXPECT_EQ(controls_of(w).progress->GetValue(), 4);
    } else {
      const wxString done = "Conversion completed | Converted: 3, Skipped: 0, Failed: 1";
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].title, "Complete");
      EXPECT_EQ(boxes[0].style, wxYES_NO | wxCANCEL | wxCANCEL_DEFAULT | wxICON_INFORMATION);
      EXPECT_EQ(boxes[0].status, done);  // the status line comes first
      EXPECT_EQ(boxes[0].gauge, 4);
      EXPECT_FALSE(boxes[0].convert_enabled);  // the controls come back after the box
      EXPECT_FALSE(boxes[0].log_button_shown);
      EXPECT_EQ(status_of(w), done);
      EXPECT_EQ(detail_of(w), "");
    }
  }
}

// Events that arrive after the window has closed are dropped.
TEST(JobReporter, EventsAfterTheWindowClosedAreDropped) {
  MessageBoxRecorder boxes;
  WindowFixture f;
  ImageConverter::JobReporter reporter(*f.window);
  f.close();
  ASSERT_FALSE(f.alive());
  velmora::RunResult result;
  result.total = result.converted = 1;
  result.completed = true;
  std::thread run([&] {
    reporter.run_started(1);
    reporter.run_finished(result);
  });
  run.join();
  pump_events(100);
  EXPECT_TRUE(boxes.calls.empty());
}

// The window and velmora-convert read one settings file into one recipe: the
// same outputs, byte for byte, under the same names, with the file's format,
// quality, metadata removal, layout and collision policy.
TEST(ConversionRun, TheWindowAndTheConverterMakeTheSameOutputsFromOneSettingsFile) {
  SettingsRecord record = SettingsRecord::object();
  record["default_format"] = 5;  // WEBP
  record["default_quality"] = 37;
  record["strip_metadata"] = true;
  record["maintain_structure"] = false;
  record["create_date_folders"] = true;
  record["default_duplicate"] = 0;  // Skip existing
  MessageBoxRecorder boxes;
  WindowFixture f(&record);
  ImageConverter* w = f.window;
  const fs::path in = f.dir.path() / "in";
  const vips::VImage picture = block_picture(4, 3, 24);
  for (const char* folder : {"a", "b"}) fs::create_directories(in / folder);
  vips::VImage with_camera = picture.copy();
  with_camera.set("exif-ifd0-Make", "PhoneMaker");
  save_with_vips(with_camera, ".jpg[Q=95]", in / "a" / "p.jpg");
  save_with_vips(picture.flip(VIPS_DIRECTION_HORIZONTAL), ".png", in / "b" / "q.png");
  save_with_vips(picture.flip(VIPS_DIRECTION_VERTICAL), ".png", in / "r.png");
  const fs::path home = f.dir.path() / "home";
  fs::create_directories(home / ".velmora-image-converter");
  std::ofstream(home / ".velmora-image-converter" / "settings.json") << record.dump();
  // One output of each run exists already, and the policy leaves it alone.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char day[16];
  std::strftime(day, sizeof day, "%Y-%m-%d", &local);
  for (const char* out : {"out_window", "out_converter"})
    write_text(f.dir.path() / out / day / "r.webp", "earlier");

  choose_folder(w, in);
  w->use_output_dir(f.dir.path() / "out_window");
  click(controls_of(w).convert_btn);
  ASSERT_TRUE(pump_until([&] { return boxes.saw_title("Complete") && run_idle(w); }, 60000));
  const CliRun converter =
      run_cli({in.string(), "-o", (f.dir.path() / "out_converter").string()}, home);
  ASSERT_EQ(converter.status, 0) << converter.err;

  const std::vector<std::string> expected = {
      std::string(day) + "/p.webp", std::string(day) + "/q.webp", std::string(day) + "/r.webp"};
  ASSERT_EQ(files_under(f.dir.path() / "out_window"), expected);
  ASSERT_EQ(files_under(f.dir.path() / "out_converter"), expected);
  for (const std::string& name : expected) {
    SCOPED_TRACE(name);
    EXPECT_EQ(read_bytes(f.dir.path() / "out_window" / name),
              read_bytes(f.dir.path() / "out_converter" / name));
  }
  EXPECT_EQ(read_bytes(f.dir.path() / "out_window" / day / "r.webp"), "earlier");
  EXPECT_NE(read_bytes(in / "a" / "p.jpg").find("PhoneMaker"), std::string::npos);
  EXPECT_EQ(read_bytes(f.dir.path() / "out_window" / day / "p.webp").find("PhoneMaker"),
            std::string::npos);
}

// A run that stops at a file (here held by the test) shows every file that
// finished before it: the last updates are not left waiting for the next
// file's.
TEST(ConversionRun, AHeldRunShowsEveryFileFinishedSoFar) {
  MessageBoxRecorder boxes;
  WindowFixture f;
  ImageConverter* w = f.window;
  const fs::path in = f.dir.path() / "in";
  make_images(in, 40);
  choose_folder(w, in);
  w->use_output_dir(f.dir.path() / "out");
  FileGate gate;
  WindowInternals::set_file_converter(*w, gate.converter());
  click(controls_of(w).convert_btn);
  int allowed = 0;
  for (const int held_at : {3, 9, 17}) {
    SCOPED_TRACE(held_at);
    gate.allow(held_at - allowed);
    allowed = held_at;
    EXPECT_TRUE(pump_until([&] { return controls_of(w).progress->GetValue() == held_at; }, 10000))
        << controls_of(w).progress->GetValue();
    EXPECT_TRUE(pump_until([&] {
      return status_of(w).StartsWith(wxString::Format("Converting... (%d/40)", held_at));
    })) << status_of(w);
  }
  gate.allow(1 << 20);
  ASSERT_TRUE(pump_until([&] { return boxes.saw_title("Complete") && run_idle(w); }, 60000));
}
