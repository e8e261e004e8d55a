/*
 * Shows the files to convert as a tree of folders. add_file only fills the model, and render_files
 * then builds the tree from it, so files appear after a render. A file is known by its index,
 * which is the same in file_paths_ and file_data_; folder_files_map_ groups the indices by folder,
 * and tree_file_items_ leads from a tree item back to one. Selecting or activating an item follows
 * that last map and hands the path to the callback. After release_records the drawn tree still
 * answers selections, but takes no files and is not redrawn until clear.
 */
#include "browser/file_list_panel.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <unordered_set>

#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/wupdlock.h>

#include "app/look.h"
#include "app/path_text.h"
#include "browser/file_icons.h"

namespace fs = std::filesystem;

namespace velmora {

namespace {

constexpr char SEPARATOR = static_cast<char>(fs::path::preferred_separator);

// "a/b" gives "a", while "a" and "/a" both give the empty string, which stands for the root of the
// tree and ends the upward walk in render_files.
std::string parent_folder(const std::string& folder) {
  auto pos = folder.rfind(SEPARATOR);
  return pos == std::string::npos ? std::string() : folder.substr(0, pos);
}

std::string last_component(const std::string& folder) {
  auto pos = folder.rfind(SEPARATOR);
  return pos == std::string::npos ? folder : folder.substr(pos + 1);
}

}  // namespace

// Division rounds down, so 1536 bytes show as "1KB" and 1048575 as "1023KB". MB is the largest
// unit.
std::string format_size_text(std::uintmax_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + "B";
  if (bytes < 1048576) return std::to_string(bytes / 1024) + "KB";
  return std::to_string(bytes / 1048576) + "MB";
}

FileListPanel::FileListPanel(wxWindow* parent, SelectCallback callback)
    : wxPanel(parent), on_file_select_(std::move(callback)) {
  SetBackgroundColour(get_system_bg_color());
  SetMinSize(wxSize(300, 400));
  auto* sizer = new wxBoxSizer(wxVERTICAL);

  auto* title = new wxStaticText(this, wxID_ANY, "Files to Convert:");
  title->SetFont(wxFont(wxFontInfo(12).Bold()));
  title->SetForegroundColour(get_system_text_color());
  sizer->Add(title, 0, wxALL, 5);

  file_tree_ =
      new wxTreeCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                     wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_SINGLE | wxBORDER_SUNKEN);
  file_tree_->SetBackgroundColour(get_system_bg_color());
  file_tree_->SetForegroundColour(get_system_text_color());
  file_tree_->Bind(wxEVT_TREE_SEL_CHANGED, &FileListPanel::on_item_selected, this);
  file_tree_->Bind(wxEVT_TREE_ITEM_ACTIVATED, &FileListPanel::on_item_double_clicked, this);
  file_tree_->Bind(wxEVT_TREE_ITEM_EXPANDED, &FileListPanel::on_folder_expanded, this);
  file_tree_->Bind(wxEVT_TREE_ITEM_COLLAPSED, &FileListPanel::on_folder_collapsed, this);

  // The list must exist before create_colorful_icons adds to it. AssignImageList then passes
  // ownership to the tree control, so the panel must not delete it.
  image_list_ = new wxImageList(ICON_SIZE, ICON_SIZE, false);
  icon_indices_.clear();
  create_colorful_icons();
  file_tree_->AssignImageList(image_list_);

  sizer->Add(file_tree_, 1, wxEXPAND | wxALL, 5);
  SetSizer(sizer);
  // An empty tree, or one without a selected item, shows no focus itself.
  ring_focus_of(file_tree_);
}

// Add returns the position of the image in the list, and that number is what tree items refer to.
// The icon set has to contain "jpg", since at() throws without it.
void FileListPanel::create_colorful_icons() {
  for (const KeyedIcon& icon : draw_file_icons())
    icon_indices_[icon.key] = image_list_->Add(wxBitmap(icon.image));
  icon_indices_["default"] = icon_indices_.at("jpg");
}

void FileListPanel::clear() {
  // The maps go first so that no event raised while items are deleted can
  // reach a file through a stale item.
  tree_file_items_ = {};
  tree_items_ = {};
  file_tree_->DeleteAllItems();
  // A new list instead of an emptied one: whoever still shares the previous list keeps it
  // unchanged.
  file_paths_ = std::make_shared<FileList>();
  file_data_ = {};
  folder_files_map_ = {};
  records_released_ = false;
}

// Drops only what drawing needs. file_paths_ and tree_file_items_ stay, so a click on an item
// still finds its path.
void FileListPanel::release_records() {
  file_data_ = {};
  folder_files_map_ = {};
  records_released_ = true;
}

void FileListPanel::add_file(const fs::path& file_path, const std::string& folder_path) {
  // Without its records the model cannot take a file; it is filled again
  // after the next clear().
  if (records_released_) return;
  // file_paths_ and file_data_ must grow together, because one index is used for both. The size is
  // left empty here and read from disk when the file is first drawn.
  file_paths_->push_back(file_path);
  const std::size_t index = file_paths_->size() - 1;
  folder_files_map_[folder_path].push_back(index);
  file_data_.push_back({folder_path, file_path, file_path.filename().string(), std::nullopt});
}

// A file that is gone or cannot be queried shows "?" instead of raising an error.
std::string FileListPanel::get_file_size_str(const fs::path& file_path) const {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(file_path, ec);
  if (ec) return "?";
  return format_size_text(size);
}

// Looks at the text after the last dot, in lower case: "A.JPG" gives "jpg". Only A to Z are
// changed, so the locale has no influence. A name without a dot, or with an unknown extension,
// gets the default icon.
int FileListPanel::get_file_icon_index(const fs::path& file_path) const {
  const std::string name = file_path.filename().string();
  const auto dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c);
  });
  auto it = icon_indices_.find(ext);
  return it != icon_indices_.end() ? it->second : icon_indices_.at("default");
}

// Empty for an invalid item and also for a folder, as only file items are entered in the map.
std::optional<std::size_t> FileListPanel::file_index_of(const wxTreeItemId& item) const {
  if (!item.IsOk()) return std::nullopt;
  auto it = tree_file_items_.find(item);
  if (it == tree_file_items_.end()) return std::nullopt;
  return it->second;
}

wxTreeItemId FileListPanel::folder_item(const std::string& folder) const {
  auto it = tree_items_.find(folder);
  return it == tree_items_.end() ? wxTreeItemId() : it->second;
}

void FileListPanel::render_files() {
  // Released records cannot be drawn again; the tree on screen stays.
  if (records_released_) return;

  // Holds back repainting until the function returns, so a long rebuild does not flicker item by
  // item.
  wxWindowUpdateLocker freeze(file_tree_);
  tree_file_items_ = {};
  tree_items_ = {};
  file_tree_->DeleteAllItems();

  const wxTreeItemId root = file_tree_->AddRoot("Files", icon_indices_.at("folder"));

  // Every folder on the way from the root to a folder with listed files gets
  // a place under its parent, also when it holds no listed file itself.
  FolderHierarchy hierarchy;
  std::unordered_set<std::string> placed;
  for (const auto& entry : folder_files_map_) {
    std::string folder = entry.first;
    // Climbs until it reaches the root or a folder already placed, whose ancestors are then in
    // place too. After "a/b/c" has placed itself, "a/b" and "a", the folder "a/b/d" adds only
    // itself and stops at "a/b". This also keeps a folder from being listed twice.
    while (!folder.empty() && placed.insert(folder).second) {
      std::string parent = parent_folder(folder);
      hierarchy[parent].push_back(folder);
      folder = std::move(parent);
    }
  }
  // Plain comparison of UTF-8 text orders by code point, case-sensitive.
  for (auto& entry : hierarchy) std::sort(entry.second.begin(), entry.second.end());

  // Files without a folder hang directly on the root, ahead of the folders.
  if (auto it = folder_files_map_.find(""); it != folder_files_map_.end())
    add_file_items(root, it->second);
  if (auto it = hierarchy.find(""); it != hierarchy.end())
    for (const std::string& child : it->second) add_folder_item(root, child, hierarchy);

  file_tree_->Expand(root);
  file_tree_->Refresh();
}

// Calls itself for each subfolder, so a whole branch is finished before the next sibling starts.
// Within a folder its own files come before its subfolders.
void FileListPanel::add_folder_item(const wxTreeItemId& parent, const std::string& folder,
                                    const FolderHierarchy& hierarchy) {
  std::string name = last_component(folder);
  // The last component is empty when the path ends in a separator, and the item needs some visible
  // text.
  if (name.empty()) name = "Root";
  const wxTreeItemId item =
      file_tree_->AppendItem(parent, display_text(name), icon_indices_.at("folder"));
  tree_items_[folder] = item;
  file_tree_->SetItemBold(item, true);
  file_tree_->SetItemTextColour(item, get_system_text_color());

  if (auto it = folder_files_map_.find(folder); it != folder_files_map_.end())
    add_file_items(item, it->second);
  if (auto it = hierarchy.find(folder); it != hierarchy.end())
    for (const std::string& child : it->second) add_folder_item(item, child, hierarchy);
}

void FileListPanel::add_file_items(const wxTreeItemId& parent,
                                   const std::vector<std::size_t>& indices) {
  // Sorts a copy, so the map keeps the order in which files were added. The sort is stable, so
  // files of equal name stay in that order; upper case comes before lower case.
  std::vector<std::size_t> sorted = indices;
  std::stable_sort(sorted.begin(), sorted.end(), [this](std::size_t a, std::size_t b) {
    return file_data_[a].display_name < file_data_[b].display_name;
  });
  for (std::size_t index : sorted) add_file_item(parent, index);
}

void FileListPanel::add_file_item(const wxTreeItemId& parent, std::size_t index) {
  FileRecord& record = file_data_[index];
  // The size is kept in the record, so another render does not touch the disk again and shows the
  // size from the first drawing.
  if (!record.size_str) record.size_str = get_file_size_str(record.file_path);
  const wxString text =
      display_text(record.display_name) + " (" + display_text(*record.size_str) + ")";
  const wxTreeItemId item =
      file_tree_->AppendItem(parent, text, get_file_icon_index(record.file_path));
  tree_file_items_[item] = index;
}

// Folder items have no entry in the map and are ignored here, as is an index beyond the current
// list.
void FileListPanel::select_file_of(const wxTreeItemId& item) {
  if (!item.IsOk()) return;
  auto it = tree_file_items_.find(item);
  if (it == tree_file_items_.end() || it->second >= file_paths_->size()) return;
  if (!on_file_select_) return;
  // A failing receiver must not take the event loop down with it.
  try {
    on_file_select_((*file_paths_)[it->second]);
  } catch (const std::exception&) {
  }
}

void FileListPanel::on_item_selected(wxTreeEvent& event) { select_file_of(event.GetItem()); }

// Reports the file again even when it is already selected, a case in which the selection event
// alone would stay silent.
void FileListPanel::on_item_double_clicked(wxTreeEvent& event) { select_file_of(event.GetItem()); }

// Items without children keep their image, which protects file icons. The key must be one from
// icon_indices_, as at() throws for others.
void FileListPanel::set_folder_icon(const wxTreeItemId& item, const char* key) {
  if (item.IsOk() && file_tree_->ItemHasChildren(item))
    file_tree_->SetItemImage(item, icon_indices_.at(key), wxTreeItemIcon_Normal);
}

void FileListPanel::on_folder_expanded(wxTreeEvent& event) {
  set_folder_icon(event.GetItem(), "folder_open");
}

void FileListPanel::on_folder_collapsed(wxTreeEvent& event) {
  set_folder_icon(event.GetItem(), "folder");
}

}  // namespace velmora
