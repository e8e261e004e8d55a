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

constexpr int FOLDER = 0;
constexpr int FOLDER_OPEN = 1;
constexpr int JPG = 2;
constexpr int PNG = 4;
constexpr int GIF = 6;

std::vector<wxTreeItemId> children_of(wxTreeCtrl* tree, const wxTreeItemId& item) {
  std::vector<wxTreeItemId> out;
  wxTreeItemIdValue cookie;
  for (wxTreeItemId c = tree->GetFirstChild(item, cookie); c.IsOk(); c = tree->GetNextChild(item, cookie))
    out.push_back(c);
  return out;
}

// One line per item, depth-first in screen order: indentation, text, icon
// index, and "bold" for bold items.
void dump(wxTreeCtrl* tree, const wxTreeItemId& item, int depth, std::vector<std::string>& out) {
  std::string line(2 * depth, ' ');
  line += tree->GetItemText(item).utf8_string();
  line += " #" + std::to_string(tree->GetItemImage(item));
  if (tree->IsBold(item)) line += " bold";
  out.push_back(line);
  for (const wxTreeItemId& c : children_of(tree, item)) dump(tree, c, depth + 1, out);
}

std::vector<std::string> dump(wxTreeCtrl* tree) {
  std::vector<std::string> out;
  if (tree->GetRootItem().IsOk()) dump(tree, tree->GetRootItem(), 0, out);
  return out;
}

std::string rel(std::initializer_list<const char*> parts) {
  fs::path p;
  for (const char* part : parts) p /= part;
  return p.string();
}

class FileListPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir = fs::temp_directory_path() / ("velmora-filelist-" + std::to_string(rd()));
    fs::create_directories(dir);
    frame = new wxFrame(nullptr, wxID_ANY, "file list", wxDefaultPosition, wxSize(400, 600));
    panel = new FileListPanel(frame, [this](const fs::path& p) { selected.push_back(p); });
    frame->Show();
    testing::pump_events(20);
  }

  void TearDown() override {
    frame->Destroy();
    testing::pump_events(20);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Makes a file of `size` bytes below the temporary folder.
  fs::path make_file(const fs::path& relative, std::uintmax_t size = 10) {
    fs::path p = dir / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).put('x');
    fs::resize_file(p, size);
    return p;
  }

  // Adds a file that exists on disk with the given relative folder.
  fs::path add(const std::string& folder, const std::string& name, std::uintmax_t size = 10) {
    fs::path p = make_file(fs::path(folder) / name, size);
    panel->add_file(p, folder);
    return p;
  }

  wxTreeItemId find_item(const std::string& text) {
    std::vector<wxTreeItemId> stack{panel->file_tree->GetRootItem()};
    while (!stack.empty()) {
      wxTreeItemId item = stack.back();
      stack.pop_back();
      if (panel->file_tree->GetItemText(item).utf8_string() == text) return item;
      for (const auto& c : children_of(panel->file_tree, item)) stack.push_back(c);
    }
    return {};
  }

  fs::path dir;
  wxFrame* frame = nullptr;
  FileListPanel* panel = nullptr;
  std::vector<fs::path> selected;
};

TEST_F(FileListPanelTest, EmptyModelRendersRootAloneWithClosedFolder) {
  panel->render_files();
  EXPECT_EQ(dump(panel->file_tree), (std::vector<std::string>{"Files #0"}));
  EXPECT_EQ(panel->file_tree->GetCount(), 1u);
}

TEST_F(FileListPanelTest, SingleFileUnderExpandedRoot) {
  fs::path p = add("", "photo.jpg", 250880);
  panel->render_files();
  wxTreeCtrl* tree = panel->file_tree;
  // The root is expanded and so shows the open folder.
  EXPECT_EQ(dump(tree), (std::vector<std::string>{"Files #1", "  photo.jpg (245KB) #2"}));
  EXPECT_TRUE(tree->IsExpanded(tree->GetRootItem()));
  ASSERT_EQ(panel->file_data.size(), 1u);
  const FileRecord& r = panel->file_data[0];
  EXPECT_EQ(r.folder_path, "");
  EXPECT_EQ(r.file_path, p);
  EXPECT_EQ(r.display_name, "photo.jpg");
  EXPECT_EQ(r.size_str, std::optional<std::string>("245KB"));
}

TEST_F(FileListPanelTest, AddFileOnlyRecordsAndNeverTouchesDiskOrTree) {
  panel->render_files();
  const fs::path missing = dir / "sub" / "gone.png";
  panel->add_file(missing, "sub");
  panel->add_file(missing, "sub");  // duplicates stay
  EXPECT_EQ(panel->file_tree->GetCount(), 1u);
  ASSERT_EQ(panel->file_paths->size(), 2u);
  ASSERT_EQ(panel->file_data.size(), 2u);
  EXPECT_FALSE(panel->file_data[0].size_str.has_value());
  EXPECT_EQ(panel->folder_files_map.size(), 1u);
  EXPECT_EQ(panel->folder_files_map.at("sub"), (std::vector<std::size_t>{0, 1}));

  // Rendering lists the duplicate twice; the missing file shows "?".
  panel->render_files();
  EXPECT_EQ(dump(panel->file_tree),
            (std::vector<std::string>{"Files #1", "  sub #0 bold", "    gone.png (?) #4", "    gone.png (?) #4"}));
  EXPECT_EQ(panel->file_data[1].size_str, std::optional<std::string>("?"));
  EXPECT_EQ(panel->tree_file_items.size(), 2u);
}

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
    EXPECT_EQ(panel->get_file_size_str(p), c.text) << c.bytes;
    EXPECT_EQ(format_size_text(c.bytes), c.text);
  }
  EXPECT_EQ(panel->get_file_size_str(dir / "missing.jpg"), "?");
  EXPECT_EQ(panel->get_file_size_str(dir), "?");  // a folder has no file size
}

TEST_F(FileListPanelTest, FilesSortByCodePointCaseSensitiveWithStableTies) {
  for (const char* name : {"b.png", "img2.png", "A.jpg", "a.jpg", "img10.png", "\xc3\xa9.jpg", "Z.jpg"})
    add("", name, 1);
  panel->render_files();
  EXPECT_EQ(dump(panel->file_tree),
            (std::vector<std::string>{"Files #1", "  A.jpg (1B) #2", "  Z.jpg (1B) #2", "  a.jpg (1B) #2",
                                      "  b.png (1B) #4", "  img10.png (1B) #4", "  img2.png (1B) #4",
                                      "  \xc3\xa9.jpg (1B) #2"}));
  // Equal names keep their order of addition.
  panel->clear();
  fs::path first = add(rel({"x"}), "same.jpg", 1);
  fs::path second = add(rel({"y"}), "same.jpg", 2);
  panel->add_file(second, "");
  panel->add_file(first, "");
  panel->render_files();
  auto root_files = children_of(panel->file_tree, panel->file_tree->GetRootItem());
  ASSERT_GE(root_files.size(), 2u);
  EXPECT_EQ(panel->tree_file_items.at(root_files[0]), 2u);
  EXPECT_EQ(panel->tree_file_items.at(root_files[1]), 3u);
}

TEST_F(FileListPanelTest, FolderHierarchyWithIntermediateFoldersFilesFirst) {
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
  wxTreeCtrl* tree = panel->file_tree;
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
  // The intermediate folder has its item but no entry in the model.
  EXPECT_EQ(panel->folder_files_map.count("2023"), 0u);
  ASSERT_EQ(panel->tree_items.count("2023"), 1u);
  EXPECT_EQ(tree->GetItemText(panel->tree_items.at(rel({"2023", "summer"}))), "summer");
  EXPECT_EQ(panel->tree_items.size(), 8u);
  EXPECT_EQ(panel->tree_file_items.size(), 9u);

  // Only the root is expanded; folders carry the system text colour.
  for (const auto& [folder, item] : panel->tree_items) {
    EXPECT_FALSE(tree->IsExpanded(item)) << folder;
    EXPECT_EQ(tree->GetItemTextColour(item), get_system_text_color()) << folder;
  }
  // Every file item points at the file whose name it shows.
  for (const auto& [item, index] : panel->tree_file_items) {
    ASSERT_LT(index, panel->file_paths->size());
    EXPECT_EQ(tree->GetItemText(item).utf8_string().rfind((*panel->file_paths)[index].filename().string(), 0), 0u);
  }
}

TEST_F(FileListPanelTest, EmptyLastComponentShowsRoot) {
  panel->add_file(dir / "odd.jpg", std::string("odd") + char(fs::path::preferred_separator));
  panel->render_files();
  EXPECT_EQ(dump(panel->file_tree),
            (std::vector<std::string>{"Files #1", "  odd #0 bold", "    Root #0 bold", "      odd.jpg (?) #2"}));
}

TEST_F(FileListPanelTest, ExpandAndCollapseSwapFolderIcons) {
  add(rel({"a", "b"}), "x.jpg");
  panel->render_files();
  wxTreeCtrl* tree = panel->file_tree;
  const wxTreeItemId a = panel->tree_items.at("a");
  const wxTreeItemId root = tree->GetRootItem();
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
  const auto first = dump(panel->file_tree);
  EXPECT_EQ(first, (std::vector<std::string>{"Files #1", "  goes.png (2KB) #4", "  grows.jpg (100B) #2"}));

  fs::resize_file(grows, 5000);
  fs::remove(goes);
  panel->render_files();
  EXPECT_EQ(dump(panel->file_tree), first);

  // A new fill reads the sizes afresh.
  panel->clear();
  panel->add_file(grows);
  panel->add_file(goes);
  panel->render_files();
  EXPECT_EQ(dump(panel->file_tree),
            (std::vector<std::string>{"Files #1", "  goes.png (?) #4", "  grows.jpg (4KB) #2"}));
}

TEST_F(FileListPanelTest, SelectionAndActivationCallBackWithThePath) {
  fs::path p = add("f", "pic.png");
  fs::path q = add("", "other.jpg");
  panel->render_files();
  wxTreeCtrl* tree = panel->file_tree;

  tree->SelectItem(tree->GetRootItem());
  tree->SelectItem(panel->tree_items.at("f"));
  EXPECT_TRUE(selected.empty());

  const wxTreeItemId item = find_item("pic.png (10B)");
  ASSERT_TRUE(item.IsOk());
  tree->SelectItem(item);
  EXPECT_EQ(selected, (std::vector<fs::path>{p}));

  wxTreeEvent activate(wxEVT_TREE_ITEM_ACTIVATED, tree, item);
  tree->GetEventHandler()->ProcessEvent(activate);
  EXPECT_EQ(selected, (std::vector<fs::path>{p, p}));

  // An item whose index lies outside the list does nothing.
  panel->tree_file_items[item] = 99;
  tree->GetEventHandler()->ProcessEvent(activate);
  EXPECT_EQ(selected.size(), 2u);
  (void)q;
}

TEST_F(FileListPanelTest, ReleasedRecordsKeepTheTreeWorking) {
  fs::path a = add("d", "a.jpg");
  fs::path b = add("d", "b.jpg");
  panel->render_files();
  const FileListPtr list = panel->file_paths;

  panel->release_records();
  EXPECT_TRUE(panel->file_data.empty());
  EXPECT_TRUE(panel->folder_files_map.empty());
  EXPECT_EQ(panel->file_paths, list);
  EXPECT_EQ(panel->tree_file_items.size(), 2u);

  const wxTreeItemId item = find_item("b.jpg (10B)");
  ASSERT_TRUE(item.IsOk());
  panel->file_tree->SelectItem(item);
  EXPECT_EQ(selected, (std::vector<fs::path>{b}));

  // Rendering again is not possible without the records; the tree stays.
  const auto shown = dump(panel->file_tree);
  panel->render_files();
  EXPECT_EQ(dump(panel->file_tree), shown);
  (void)a;
}

TEST_F(FileListPanelTest, ClearReplacesTheListAndEmptiesEverything) {
  fs::path p = add("x", "keep.jpg");
  panel->render_files();
  const FileListPtr held = panel->file_paths;

  panel->clear();
  EXPECT_NE(panel->file_paths, held);
  EXPECT_EQ(held->size(), 1u);
  EXPECT_EQ(held->front(), p);
  EXPECT_TRUE(panel->file_paths->empty());
  EXPECT_TRUE(panel->file_data.empty());
  EXPECT_TRUE(panel->folder_files_map.empty());
  EXPECT_TRUE(panel->tree_items.empty());
  EXPECT_TRUE(panel->tree_file_items.empty());
  EXPECT_EQ(panel->file_tree->GetCount(), 0u);

  // After a release, clear brings back a fillable model.
  panel->add_file(p, "");
  panel->render_files();
  panel->release_records();
  panel->clear();
  panel->add_file(p, "");
  panel->render_files();
  EXPECT_EQ(dump(panel->file_tree), (std::vector<std::string>{"Files #1", "  keep.jpg (10B) #2"}));
}

}  // namespace
}  // namespace velmora
