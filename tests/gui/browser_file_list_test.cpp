// The file list panel: its model, and the tree it renders read back item by
// item.
#include "browser/file_list_panel.h"

#include <fstream>
#include <random>

#include <gtest/gtest.h>
#include <wx/frame.h>

#include "app/look.h"
#include "gui_support/gui_test.h"

namespace fs = std::filesystem;

namespace velmora {
namespace {

// Indexes into the tree's images, as dump prints them after the "#". "Files #1" is thus an
// expanded root, and "photo.jpg (245KB) #2" a file with the JPG icon.
constexpr int FOLDER = 0;
constexpr int FOLDER_OPEN = 1;
constexpr int JPG = 2;
constexpr int PNG = 4;
constexpr int GIF = 6;

// Returns the direct children only, in tree order. The cookie carries the position of the walk
// from one call to the next, and an invalid item ends it. Because the result is a finished list,
// callers can recurse into a child without disturbing a walk in progress.
std::vector<wxTreeItemId> children_of(wxTreeCtrl* tree, const wxTreeItemId& item) {
  std::vector<wxTreeItemId> out;
  wxTreeItemIdValue cookie;
  for (wxTreeItemId c = tree->GetFirstChild(item, cookie); c.IsOk();
       c = tree->GetNextChild(item, cookie))
    out.push_back(c);
  return out;
}

// One line per item, depth-first in screen order: indentation, text, icon
// index, and "bold" for bold items.
void dump(wxTreeCtrl* tree, const wxTreeItemId& item, std::size_t depth,
          std::vector<std::string>& out) {
  std::string line(2 * depth, ' ');
  // Taken as UTF-8, so that a name such as \xc3\xa9.jpg compares byte for byte with the expected
  // literal.
  line += tree->GetItemText(item).utf8_string();
  line += " #" + std::to_string(tree->GetItemImage(item));
  if (tree->IsBold(item)) line += " bold";
  out.push_back(line);
  for (const wxTreeItemId& c : children_of(tree, item)) dump(tree, c, depth + 1, out);
}

// Gives an empty list when the tree has no root. Items inside collapsed folders are listed too,
// since the walk follows the tree's structure and not what is visible; the tests rely on this, as
// only the root is expanded after a rendering.
std::vector<std::string> dump(wxTreeCtrl* tree) {
  std::vector<std::string> out;
  if (tree->GetRootItem().IsOk()) dump(tree, tree->GetRootItem(), 0, out);
  return out;
}

// Every item below the root, depth-first in screen order.
void collect(wxTreeCtrl* tree, const wxTreeItemId& item, std::vector<wxTreeItemId>& out) {
  for (const wxTreeItemId& c : children_of(tree, item)) {
    out.push_back(c);
    collect(tree, c, out);
  }
}

// Joins the parts with the platform's separator, so that the relative folder names match on each
// system: {"2023", "summer"} gives 2023/summer where the separator is a slash.
std::string rel(std::initializer_list<const char*> parts) {
  fs::path p;
  for (const char* part : parts) p /= part;
  return p.string();
}

class FileListPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // The random suffix keeps test processes that run at the same time out of each other's
    // folders.
    dir = fs::temp_directory_path() / ("velmora-filelist-" + std::to_string(rd()));
    fs::create_directories(dir);
    frame = new wxFrame(nullptr, wxID_ANY, "file list", wxDefaultPosition, wxSize(400, 600));
    // The panel is a child of the frame and goes away with it. Its callback only records the
    // paths, so a test can check both how often it was called and with what.
    panel = new FileListPanel(frame, [this](const fs::path& p) { selected.push_back(p); });
    frame->Show();
    testing::pump_events(20);
  }

  void TearDown() override {
    frame->Destroy();
    // The frame is really deleted only while events are handled, so this comes before the folder
    // is removed.
    testing::pump_events(20);
    std::error_code ec;
    // With an error code, a folder that can't be removed doesn't throw out of the teardown.
    fs::remove_all(dir, ec);
  }

  // Makes a file of `size` bytes below the temporary folder.
  fs::path make_file(const fs::path& relative, std::uintmax_t size = 10) {
    fs::path p = dir / relative;
    fs::create_directories(p.parent_path());
    // The temporary stream is closed at the end of this statement, so the file exists and is
    // written before it is resized. Resizing then cuts the single byte away for size 0, or extends
    // the file without writing the content.
    std::ofstream(p, std::ios::binary).put('x');
    fs::resize_file(p, size);
    return p;
  }

  // Adds a file that exists on disk with the given relative folder.
  fs::path add(const std::string& folder, const std::string& name, std::uintmax_t size = 10) {
    // The folder serves twice: as the place on disk and as the relative folder given to the panel.
    // An empty folder puts the file directly below the root in both.
    fs::path p = make_file(fs::path(folder) / name, size);
    panel->add_file(p, folder);
    return p;
  }

  // Finds an item by its whole text, which for a file includes the size, as in "pic.png (10B)".
  // The search keeps its own stack and takes the last child first, so the text should be unique in
  // the tree. Without a match the returned item is invalid; the callers check it with IsOk.
  wxTreeItemId find_item(const std::string& text) {
    std::vector<wxTreeItemId> stack{panel->tree()->GetRootItem()};
    while (!stack.empty()) {
      wxTreeItemId item = stack.back();
      stack.pop_back();
      if (panel->tree()->GetItemText(item).utf8_string() == text) return item;
      for (const auto& c : children_of(panel->tree(), item)) stack.push_back(c);
    }
    return {};
  }

  // The items below the root that show a file (`files` true) or a folder,
  // in screen order.
  std::vector<wxTreeItemId> items_below_root(bool files) {
    std::vector<wxTreeItemId> all, out;
    if (panel->tree()->GetRootItem().IsOk())
      collect(panel->tree(), panel->tree()->GetRootItem(), all);
    for (const wxTreeItemId& item : all)
      if (panel->file_index_of(item).has_value() == files) out.push_back(item);
    return out;
  }
  std::vector<wxTreeItemId> file_items() { return items_below_root(true); }
  std::vector<wxTreeItemId> folder_items() { return items_below_root(false); }

  // The indexes into the file list for the given items, in the same order; an item that shows no
  // file gives an empty optional.
  std::vector<std::optional<std::size_t>> indices_of(const std::vector<wxTreeItemId>& items) {
    std::vector<std::optional<std::size_t>> out;
    for (const wxTreeItemId& item : items) out.push_back(panel->file_index_of(item));
    return out;
  }

  fs::path dir;
  wxFrame* frame = nullptr;
  FileListPanel* panel = nullptr;
  // The paths the panel's callback received, oldest first.
  std::vector<fs::path> selected;
};

TEST_F(FileListPanelTest, EmptyModelRendersRootAloneWithClosedFolder) {
  panel->render_files();
  EXPECT_EQ(dump(panel->tree()), (std::vector<std::string>{"Files #0"}));
  // The count includes the root, so 1 means that nothing hangs below it.
  EXPECT_EQ(panel->tree()->GetCount(), 1u);
  EXPECT_FALSE(panel->file_index_of(panel->tree()->GetRootItem()).has_value());
}

TEST_F(FileListPanelTest, SingleFileUnderExpandedRoot) {
  // 250880 bytes are exactly 245 * 1024, hence the 245KB below.
  fs::path p = add("", "photo.jpg", 250880);
  panel->render_files();
  wxTreeCtrl* tree = panel->tree();
  // The root is expanded and so shows the open folder.
  EXPECT_EQ(dump(tree), (std::vector<std::string>{"Files #1", "  photo.jpg (245KB) #2"}));
  EXPECT_TRUE(tree->IsExpanded(tree->GetRootItem()));
  // The item right under the root stands for the one file of the list.
  const auto items = children_of(tree, tree->GetRootItem());
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(panel->file_index_of(items[0]), std::optional<std::size_t>(0));
  EXPECT_EQ(*panel->file_list(), std::vector<fs::path>{p});
  EXPECT_EQ(panel->file_count(), 1u);
}

TEST_F(FileListPanelTest, AddFileOnlyRecordsAndNeverTouchesDiskOrTree) {
  panel->render_files();
  const fs::path missing = dir / "sub" / "gone.png";
  const fs::path late = dir / "sub" / "late.jpg";  // made only after it was added
  panel->add_file(missing, "sub");
  panel->add_file(missing, "sub");  // duplicates stay
  panel->add_file(late, "sub");
  // Still the lone root from the rendering above: adding files draws nothing.
  EXPECT_EQ(panel->tree()->GetCount(), 1u);
  EXPECT_EQ(*panel->file_list(), (std::vector<fs::path>{missing, missing, late}));

  // Rendering lists the duplicate twice; the missing file shows "?", and
  // the size of the late one is read now, not when it was added.
  make_file("sub/late.jpg", 10);
  panel->render_files();
  EXPECT_EQ(dump(panel->tree()),
            (std::vector<std::string>{"Files #1", "  sub #0 bold", "    gone.png (?) #4",
                                      "    gone.png (?) #4", "    late.jpg (10B) #2"}));
  // Both entries of the duplicate keep an index of their own, 0 and 1, though they name the same
  // path.
  EXPECT_EQ(indices_of(file_items()), (std::vector<std::optional<std::size_t>>{0, 1, 2}));
}

// Sizes are cut down to whole units, never rounded up: 1048575 bytes are just under 1024KB and
// show as 1023KB, and five and a half megabytes show as 5MB.
TEST_F(FileListPanelTest, SizeTexts) {
  const struct {
    std::uintmax_t bytes;
    const char* text;
  } cases[] = {
      {0, "0B"},
      {1023, "1023B"},
      {1024, "1KB"},
      {1048575, "1023KB"},
      {1048576, "1MB"},
      {5 * 1048576 + 524288, "5MB"},
      {3ull * 1024 * 1048576, "3072MB"},  // no unit above MB
  };
  for (const auto& c : cases) {
    // Sparse files: the size is what matters, not the content.
    fs::path p = make_file("size.bin", c.bytes);
    // The same file is resized in each round, so this call must read the size from the disk every
    // time; a size remembered by path would fail from the second case on.
    EXPECT_EQ(panel->get_file_size_str(p), c.text) << c.bytes;
    EXPECT_EQ(format_size_text(c.bytes), c.text);
  }
  EXPECT_EQ(panel->get_file_size_str(dir / "missing.jpg"), "?");
  EXPECT_EQ(panel->get_file_size_str(dir), "?");  // a folder has no file size
}

TEST_F(FileListPanelTest, FilesSortByCodePointCaseSensitiveWithStableTies) {
  // The order expected below is that of the code points: capitals before small letters, img10
  // before img2 because '1' comes before '2', and the accented letter after all of ASCII.
  for (const char* name :
       {"b.png", "img2.png", "A.jpg", "a.jpg", "img10.png", "\xc3\xa9.jpg", "Z.jpg"})
    add("", name, 1);
  panel->render_files();
  EXPECT_EQ(dump(panel->tree()),
            (std::vector<std::string>{"Files #1", "  A.jpg (1B) #2", "  Z.jpg (1B) #2",
                                      "  a.jpg (1B) #2", "  b.png (1B) #4", "  img10.png (1B) #4",
                                      "  img2.png (1B) #4", "  \xc3\xa9.jpg (1B) #2"}));
  // Equal names keep their order of addition.
  panel->clear();
  // These two get the indexes 0 and 1 in their folders. The same paths are then added to the root
  // in the opposite order, as 2 (y) and 3 (x). Index 2 has to come first there; breaking the tie
  // by path would put x, index 3, ahead of it.
  fs::path first = add(rel({"x"}), "same.jpg", 1);
  fs::path second = add(rel({"y"}), "same.jpg", 2);
  panel->add_file(second, "");
  panel->add_file(first, "");
  panel->render_files();
  auto root_files = children_of(panel->tree(), panel->tree()->GetRootItem());
  // The root also holds the folders x and y, but files come before folders, so the first two
  // children are the files.
  ASSERT_GE(root_files.size(), 2u);
  EXPECT_EQ(panel->file_index_of(root_files[0]), std::optional<std::size_t>(2));
  EXPECT_EQ(panel->file_index_of(root_files[1]), std::optional<std::size_t>(3));
}

TEST_F(FileListPanelTest, FolderHierarchyWithIntermediateFoldersFilesFirst) {
  // No file lies directly in 2023, so its item has to come from the deeper paths alone, while
  // alpha gets a file of its own only after alpha/sub is known. The names 10, 2023, 9, Zeta and
  // alpha are added out of order and must be sorted as text, not as numbers.
  add(rel({"2023", "winter"}), "w.gif");
  add(rel({"2023", "summer"}), "s2.png");
  add(rel({"2023", "summer"}), "s1.jpg");
  add(rel({"alpha", "sub"}), "deep.jpg");
  add(rel({"alpha"}), "top.jpg");
  add(rel({"Zeta"}), "z.jpg");
  add(rel({"9"}), "nine.jpg");
  add(rel({"10"}), "ten.jpg");
  add("", "root.png");
  panel->render_files();
  wxTreeCtrl* tree = panel->tree();
  EXPECT_EQ(dump(tree), (std::vector<std::string>{
                            "Files #1",
                            "  root.png (10B) #4",
                            "  10 #0 bold",
                            "    ten.jpg (10B) #2",
                            "  2023 #0 bold",
                            "    summer #0 bold",
                            "      s1.jpg (10B) #2",
                            "      s2.png (10B) #4",
                            "    winter #0 bold",
                            "      w.gif (10B) #6",
                            "  9 #0 bold",
                            "    nine.jpg (10B) #2",
                            "  Zeta #0 bold",
                            "    z.jpg (10B) #2",
                            "  alpha #0 bold",
                            "    top.jpg (10B) #2",
                            "    sub #0 bold",
                            "      deep.jpg (10B) #2",
                        }));
  // Each folder, the intermediate ones too, has its item under its name.
  const struct {
    std::string folder;
    const char* shown;
  } folders[] = {{"10", "10"},
                 {"2023", "2023"},
                 {rel({"2023", "summer"}), "summer"},
                 {rel({"2023", "winter"}), "winter"},
                 {"9", "9"},
                 {"Zeta", "Zeta"},
                 {"alpha", "alpha"},
                 {rel({"alpha", "sub"}), "sub"}};
  for (const auto& f : folders) {
    const wxTreeItemId item = panel->folder_item(f.folder);
    ASSERT_TRUE(item.IsOk()) << f.folder;
    EXPECT_EQ(tree->GetItemText(item), f.shown) << f.folder;
  }
  EXPECT_FALSE(panel->folder_item("summer").IsOk());  // only under its full relative name
  EXPECT_EQ(folder_items().size(), 8u);
  EXPECT_EQ(file_items().size(), 9u);

  // Only the root is expanded; folders carry the system text colour.
  for (const wxTreeItemId& item : folder_items()) {
    EXPECT_FALSE(tree->IsExpanded(item)) << tree->GetItemText(item);
    EXPECT_EQ(tree->GetItemTextColour(item), get_system_text_color()) << tree->GetItemText(item);
  }
  // Every file item points at the file whose name it shows.
  for (const wxTreeItemId& item : file_items()) {
    const std::size_t index = panel->file_index_of(item).value();
    ASSERT_LT(index, panel->file_list()->size());
    // rfind with position 0 tests for a prefix: the item's text begins with the file name and goes
    // on with the size.
    EXPECT_EQ(tree->GetItemText(item).utf8_string().rfind(
                  (*panel->file_list())[index].filename().string(), 0),
              0u);
  }
}

TEST_F(FileListPanelTest, EmptyLastComponentShowsRoot) {
  // The trailing separator gives the path an empty last component, which becomes a folder of its
  // own below "odd" with the text "Root". The file is never made on disk, so its size shows as
  // "?".
  panel->add_file(dir / "odd.jpg", std::string("odd") + char(fs::path::preferred_separator));
  panel->render_files();
  EXPECT_EQ(dump(panel->tree()),
            (std::vector<std::string>{"Files #1", "  odd #0 bold", "    Root #0 bold",
                                      "      odd.jpg (?) #2"}));
}

TEST_F(FileListPanelTest, ExpandAndCollapseSwapFolderIcons) {
  add(rel({"a", "b"}), "x.jpg");
  panel->render_files();
  wxTreeCtrl* tree = panel->tree();
  const wxTreeItemId a = panel->folder_item("a");
  ASSERT_TRUE(a.IsOk());
  const wxTreeItemId root = tree->GetRootItem();
  // A rendering leaves the root open and the folder closed, so the two start with different icons,
  // and each is then taken through both states and back.
  EXPECT_EQ(tree->GetItemImage(root), FOLDER_OPEN);
  EXPECT_EQ(tree->GetItemImage(a), FOLDER);
  tree->Expand(a);
  EXPECT_EQ(tree->GetItemImage(a), FOLDER_OPEN);
  tree->Collapse(a);
  EXPECT_EQ(tree->GetItemImage(a), FOLDER);
  tree->Collapse(root);
  EXPECT_EQ(tree->GetItemImage(root), FOLDER);
  tree->Expand(root);
  EXPECT_EQ(tree->GetItemImage(root), FOLDER_OPEN);
}

TEST_F(FileListPanelTest, SizesAreReadOnceAndKeptAcrossRenderings) {
  fs::path grows = add("", "grows.jpg", 100);
  fs::path goes = add("", "goes.png", 2048);
  panel->render_files();
  const auto first = dump(panel->tree());
  EXPECT_EQ(first,
            (std::vector<std::string>{"Files #1", "  goes.png (2KB) #4", "  grows.jpg (100B) #2"}));

  // Reading the sizes again would change both texts, to 4KB for the 5000 bytes and to "?" for the
  // removed file. The second rendering must therefore equal the first exactly.
  fs::resize_file(grows, 5000);
  fs::remove(goes);
  panel->render_files();
  EXPECT_EQ(dump(panel->tree()), first);

  // A new fill reads the sizes afresh.
  panel->clear();
  // Without a folder argument the file goes directly below the root.
  panel->add_file(grows);
  panel->add_file(goes);
  panel->render_files();
  EXPECT_EQ(dump(panel->tree()),
            (std::vector<std::string>{"Files #1", "  goes.png (?) #4", "  grows.jpg (4KB) #2"}));
}

TEST_F(FileListPanelTest, SelectionAndActivationCallBackWithThePath) {
  fs::path p = add("f", "pic.png");
  fs::path q = add("", "other.jpg");
  panel->render_files();
  wxTreeCtrl* tree = panel->tree();

  // Selecting the root or a folder must not call back, as neither stands for a file.
  tree->SelectItem(tree->GetRootItem());
  tree->SelectItem(panel->folder_item("f"));
  EXPECT_TRUE(selected.empty());

  const wxTreeItemId item = find_item("pic.png (10B)");
  ASSERT_TRUE(item.IsOk());
  tree->SelectItem(item);
  EXPECT_EQ(selected, (std::vector<fs::path>{p}));

  // The event is built by hand and handled at once, with no need to pump. It activates the item
  // that is already selected, so the callback must report the same path a second time.
  wxTreeEvent activate(wxEVT_TREE_ITEM_ACTIVATED, tree, item);
  tree->GetEventHandler()->ProcessEvent(activate);
  EXPECT_EQ(selected, (std::vector<fs::path>{p, p}));

  // Once the list is cleared, an event naming an item of the earlier tree
  // does nothing, even where the new list has a file at that item's index.
  panel->clear();
  // Now other.jpg has index 0, which pic.png had before the clear. A handler that still trusted
  // the old item's index would report other.jpg here and raise the count to 3.
  panel->add_file(q, "");
  tree->GetEventHandler()->ProcessEvent(activate);
  EXPECT_EQ(selected.size(), 2u);
}

TEST_F(FileListPanelTest, ReleasedRecordsKeepTheTreeWorking) {
  fs::path a = add("d", "a.jpg");
  fs::path b = add("d", "b.jpg");
  panel->render_files();
  const FileListPtr list = panel->file_list();
  EXPECT_FALSE(panel->records_released());

  panel->release_records();
  EXPECT_TRUE(panel->records_released());
  // Releasing the records must hand out the very same list as before, not a copy of it.
  EXPECT_EQ(panel->file_list(), list);
  EXPECT_EQ(*list, (std::vector<fs::path>{a, b}));
  // The items still lead to their files after the release, which is what lets the selection below
  // find its path.
  EXPECT_EQ(indices_of(file_items()), (std::vector<std::optional<std::size_t>>{0, 1}));

  const wxTreeItemId item = find_item("b.jpg (10B)");
  ASSERT_TRUE(item.IsOk());
  panel->tree()->SelectItem(item);
  EXPECT_EQ(selected, (std::vector<fs::path>{b}));

  // Rendering again is not possible without the records; the tree stays.
  const auto shown = dump(panel->tree());
  panel->render_files();
  EXPECT_EQ(dump(panel->tree()), shown);
}

// Released records hold until the next clear, whatever the list held when
// they were released: the model takes no file and the tree is not redrawn.
TEST_F(FileListPanelTest, AfterAReleaseNothingIsAddedOrDrawnUntilClear) {
  const struct {
    const char* name;
    int files_before;
  } cases[] = {{"empty list", 0}, {"one file", 1}, {"three files", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The round before left late.jpg in the model, so each round starts by emptying it.
    panel->clear();
    for (int i = 0; i < c.files_before; ++i) add("", "f" + std::to_string(i) + ".png");
    panel->render_files();
    const auto shown = dump(panel->tree());
    // A copy of the paths, not the shared pointer: a file added to the list in place would
    // otherwise change both sides of the comparison.
    const FileList before = *panel->file_list();

    panel->release_records();
    // The file is really made on disk, but the panel must ignore it. The same path is added again
    // after the clear, where it has to be accepted.
    const fs::path late = add("late", "late.jpg");
    panel->render_files();
    EXPECT_EQ(*panel->file_list(), before);
    EXPECT_EQ(panel->file_count(), static_cast<std::size_t>(c.files_before));
    EXPECT_EQ(dump(panel->tree()), shown);
    EXPECT_FALSE(panel->folder_item("late").IsOk());

    panel->clear();
    EXPECT_FALSE(panel->records_released());
    panel->add_file(late, "late");
    panel->render_files();
    EXPECT_EQ(*panel->file_list(), std::vector<fs::path>{late});
    EXPECT_EQ(dump(panel->tree()),
              (std::vector<std::string>{"Files #1", "  late #0 bold", "    late.jpg (10B) #2"}));
  }
}

TEST_F(FileListPanelTest, ClearReplacesTheListAndEmptiesEverything) {
  fs::path p = add("x", "keep.jpg");
  panel->render_files();
  // Holding the pointer shows that clear puts a new list in place instead of emptying the old one:
  // whoever still holds the earlier list keeps its one path.
  const FileListPtr held = panel->file_list();
  const wxTreeItemId item = find_item("keep.jpg (10B)");
  ASSERT_TRUE(item.IsOk());

  panel->clear();
  EXPECT_NE(panel->file_list(), held);
  EXPECT_EQ(held->size(), 1u);
  EXPECT_EQ(held->front(), p);
  EXPECT_TRUE(panel->file_list()->empty());
  EXPECT_FALSE(panel->folder_item("x").IsOk());
  // The item belongs to the tree that was just emptied, so the panel must answer with no index
  // instead of one from the earlier model.
  EXPECT_FALSE(panel->file_index_of(item).has_value());
  // Clear removes the root as well; the next rendering makes it again, with the closed folder
  // since there is nothing below it.
  EXPECT_EQ(panel->tree()->GetCount(), 0u);
  // Nothing of the earlier model is drawn again.
  panel->render_files();
  EXPECT_EQ(dump(panel->tree()), (std::vector<std::string>{"Files #0"}));

  // After a release, clear brings back a fillable model.
  panel->add_file(p, "");
  panel->render_files();
  panel->release_records();
  panel->clear();
  panel->add_file(p, "");
  panel->render_files();
  EXPECT_EQ(dump(panel->tree()), (std::vector<std::string>{"Files #1", "  keep.jpg (10B) #2"}));
}

}  // namespace
}  // namespace velmora
