// Files and folders dropped on the window, through the drop targets a file
// manager's drop reaches: a folder, one image, several images, items that
// are no image, drops during a run, and a folder dropped on the output field.
#include "gui_support/window_driver.h"

#include <wx/dnd.h>
#include <wx/spinctrl.h>

#include "app/path_text.h"
#include "support/file_gate.h"

namespace fs = std::filesystem;
using namespace velmora::testing;
using velmora::ImageConverter;

namespace {

// Drops `paths` on `target` as a file manager's drop does: the names reach
// the drop target that the window gave it.
bool drop_on(wxWindow* target, const std::vector<fs::path>& paths) {
  auto* files = dynamic_cast<wxFileDropTarget*>(target->GetDropTarget());
  EXPECT_NE(files, nullptr) << "no drop target";
  if (!files) return false;
  wxArrayString names;
  for (const fs::path& p : paths) names.Add(velmora::toolkit_file_name(p));
  const bool used = files->OnDropFiles(20, 20, names);
  pump_events(20);
  return used;
}

// What a drop is tried on: the folder "photos" (two images in it and one
// below), loose images, a text file, and a second folder.
struct DropFixture {
  DropFixture() {
    write_image(f.dir.path() / "photos" / "a.png");
    write_image(f.dir.path() / "photos" / "sub" / "b.jpg");
    write_image(f.dir.path() / "loose" / "one.png");
    write_image(f.dir.path() / "loose" / "two.JPG");
    write_image(f.dir.path() / "elsewhere" / "three.gif");
    write_text(f.dir.path() / "loose" / "notes.txt", "notes");
    fs::create_directories(f.dir.path() / "more");
  }
  fs::path operator[](const std::string& name) const { return f.dir.path() / name; }
  WindowFixture f;
};

}  // namespace

// Each kind of drop on the window: what it makes the input, the list and
// the status line.
TEST(DropOnWindow, EachKindOfDropChoosesItsInput) {
  struct Case {
    const char* what;
    std::vector<std::string> dropped;  // relative to the fixture's folder
    bool used;
    int mode;                         // 0 Folder, 1 Single File
    std::string input_field;          // relative; "" for empty
    int more;                         // files listed beside it
    std::vector<std::string> listed;  // relative, in list order
    std::string status;
  };
  const Case cases[] = {
      {"a folder",
       {"photos"},
       true,
       0,
       "photos",
       0,
       {"photos/a.png", "photos/sub/b.jpg"},
       "Ready - 2 files found"},
      {"one image", {"loose/one.png"}, true, 1, "loose/one.png", 0, {"loose/one.png"}, "Ready"},
      {"several images",
       {"loose/one.png", "elsewhere/three.gif", "loose/two.JPG"},
       true,
       1,
       "loose/one.png",
       2,
       {"loose/one.png", "elsewhere/three.gif", "loose/two.JPG"},
       "Ready"},
      {"an image with a text file and a folder",
       {"loose/notes.txt", "loose/one.png", "more"},
       true,
       1,
       "loose/one.png",
       0,
       {"loose/one.png"},
       "Passed over 2 dropped items that are not images"},
      {"a text file alone",
       {"loose/notes.txt"},
       false,
       1,
       "",
       0,
       {},
       "Passed over 1 dropped item that is not an image"},
      {"a folder with a text file and a second folder",
       {"photos", "loose/notes.txt", "more"},
       true,
       0,
       "photos",
       0,
       {"photos/a.png", "photos/sub/b.jpg"},
       "Ready - 2 files found; passed over 2 dropped items besides the folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DropFixture d;
    ImageConverter* w = d.f.window;
    std::vector<fs::path> dropped;
    for (const std::string& name : c.dropped) dropped.push_back(d[name]);
    EXPECT_EQ(drop_on(w, dropped), c.used);
    ASSERT_TRUE(pump_until([&] { return !w->job_state().scan_in_flight; }));
    pump_events(30);

    EXPECT_EQ(controls_of(w).input_type->GetSelection(), c.mode);
    wxString field = c.input_field.empty() ? wxString() : velmora::display_text(d[c.input_field]);
    if (c.more > 0) field += wxString::Format(" and %d more", c.more);
    EXPECT_EQ(controls_of(w).input_path_ctrl->GetValue(), field);
    std::vector<fs::path> listed;
    for (const std::string& name : c.listed) listed.push_back(d[name]);
    std::vector<fs::path> in_window(w->file_list()->begin(), w->file_list()->end());
    if (c.mode == 0) std::sort(in_window.begin(), in_window.end());
    EXPECT_EQ(in_window, listed);
    EXPECT_EQ(tree_files(w).size(), c.listed.size());
    EXPECT_EQ(status_of(w), c.status);
  }
}

// The input field and the batch limit, which would take dropped text of
// their own, hand a drop to the window.
TEST(DropOnWindow, TheEntryFieldsTakeTheWindowsDrops) {
  for (const bool on_spin : {false, true}) {
    SCOPED_TRACE(on_spin ? "on the batch limit" : "on the input field");
    DropFixture d;
    ImageConverter* w = d.f.window;
    wxWindow* target = on_spin ? static_cast<wxWindow*>(controls_of(w).max_files_spin)
                               : static_cast<wxWindow*>(controls_of(w).input_path_ctrl);
    EXPECT_TRUE(drop_on(target, {d["loose/one.png"], d["loose/two.JPG"]}));
    EXPECT_EQ(*w->file_list(), (velmora::FileList{d["loose/one.png"], d["loose/two.JPG"]}));
    EXPECT_EQ(controls_of(w).max_files_spin->GetValue(), 1000);
  }
}

// Dropped images from different folders convert straight into the output
// folder, whatever "Maintain folder structure" says; two sources of one
// name keep both pictures.
TEST(DropOnWindow, SeveralImagesConvertStraightIntoTheOutputFolder) {
  MessageBoxRecorder boxes;
  DropFixture d;
  ImageConverter* w = d.f.window;
  write_image(d["elsewhere/deep/one.png"], 20, 10);
  ASSERT_TRUE(controls_of(w).maintain_structure->GetValue());
  ASSERT_TRUE(
      drop_on(w, {d["loose/one.png"], d["elsewhere/three.gif"], d["elsewhere/deep/one.png"]}));
  ASSERT_TRUE(drop_on(controls_of(w).output_dir_ctrl, {d["more"]}));
  EXPECT_EQ(controls_of(w).output_dir_ctrl->GetValue(), velmora::display_text(d["more"]));

  click(controls_of(w).convert_btn);
  ASSERT_TRUE(pump_until(
      [&] { return boxes.saw_title("Complete") && controls_of(w).convert_btn->IsEnabled(); },
      60000));
  EXPECT_EQ(boxes.calls.back().text,
            "Conversion completed!\n\nSuccessfully converted: 3\nSkipped: 0\nFailed: 0");
  const std::vector<std::string> written = files_under(d["more"]);
  ASSERT_EQ(written.size(), 3u);
  for (const std::string& name : written) {
    EXPECT_EQ(fs::path(name).parent_path(), fs::path()) << name;  // no folder of its own
    EXPECT_TRUE(decodes_whole(d["more"] / name)) << name;
  }
  EXPECT_TRUE(fs::exists(d["more/one.png"]));
  EXPECT_TRUE(fs::exists(d["more/three.png"]));
}

// A drop while a run is in progress changes nothing and says so; once the
// run is over the same drop is taken.
TEST(DropOnWindow, ADropDuringARunIsRefused) {
  MessageBoxRecorder boxes;
  DropFixture d;
  ImageConverter* w = d.f.window;
  velmora::testing::FileGate gate;
  velmora::testing::WindowInternals::set_file_converter(*w, gate.converter());
  for (int i = 0; i < 20; ++i) write_image(d["many"] / ("p" + std::to_string(i) + ".png"), 64, 48);
  choose_input_type(w, 0);
  w->use_input_path(d["many"]);
  ASSERT_TRUE(pump_until([&] { return status_of(w).StartsWith("Ready - "); }));
  w->use_output_dir(d["out"]);
  click(controls_of(w).convert_btn);
  ASSERT_FALSE(controls_of(w).convert_btn->IsEnabled());

  const velmora::FileListPtr list = w->file_list();
  const wxString input = controls_of(w).input_path_ctrl->GetValue();
  EXPECT_FALSE(drop_on(w, {d["loose/one.png"]}));
  EXPECT_EQ(status_of(w), "Drop refused: a conversion is in progress");
  EXPECT_FALSE(drop_on(controls_of(w).output_dir_ctrl, {d["more"]}));
  EXPECT_EQ(status_of(w), "Drop refused: a conversion is in progress");
  // The run's next files leave the notice on the line for a while.
  const int done = controls_of(w).progress->GetValue();
  gate.allow(4);
  ASSERT_TRUE(pump_until([&] { return controls_of(w).progress->GetValue() >= done + 3; }, 60000));
  EXPECT_EQ(status_of(w), "Drop refused: a conversion is in progress");
  EXPECT_EQ(w->file_list(), list);
  EXPECT_EQ(controls_of(w).input_path_ctrl->GetValue(), input);
  EXPECT_EQ(controls_of(w).input_type->GetSelection(), 0);
  EXPECT_EQ(controls_of(w).output_dir_ctrl->GetValue(), velmora::display_text(d["out"]));

  gate.allow(1 << 20);
  ASSERT_TRUE(pump_until(
      [&] { return boxes.saw_title("Complete") && controls_of(w).convert_btn->IsEnabled(); },
      60000));
  EXPECT_EQ(files_under(d["out"]).size(), 20u);
  EXPECT_TRUE(drop_on(w, {d["loose/one.png"]}));
  EXPECT_EQ(*w->file_list(), velmora::FileList{d["loose/one.png"]});
}

// The output field takes the first folder of a drop; files alone leave the
// output folder as it was. The input is never touched.
TEST(DropOnOutputField, TakesAFolder) {
  struct Case {
    const char* what;
    std::vector<std::string> dropped;
    bool used;
    std::string output;  // relative; "" for the one chosen before
    std::string status;
  };
  const Case cases[] = {
      {"a folder", {"more"}, true, "more", "Ready"},
      {"a file and two folders", {"loose/one.png", "photos", "more"}, true, "photos", "Ready"},
      {"files alone",
       {"loose/one.png", "loose/notes.txt"},
       false,
       "",
       "Passed over 2 dropped items: only a folder can be the output folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DropFixture d;
    ImageConverter* w = d.f.window;
    w->use_output_dir(d["out"]);
    w->use_input_path(d["loose/two.JPG"]);
    std::vector<fs::path> dropped;
    for (const std::string& name : c.dropped) dropped.push_back(d[name]);
    EXPECT_EQ(drop_on(controls_of(w).output_dir_ctrl, dropped), c.used);
    EXPECT_EQ(controls_of(w).output_dir_ctrl->GetValue(),
              velmora::display_text(d[c.output.empty() ? "out" : c.output]));
    EXPECT_EQ(status_of(w), c.status);
    EXPECT_EQ(*w->file_list(), velmora::FileList{d["loose/two.JPG"]});
  }
}
