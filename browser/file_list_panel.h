// The left pane of the main window: the list of files the next conversion run
// processes, shown as a folder tree under a root item "Files".
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <wx/imaglist.h>
#include <wx/panel.h>
#include <wx/treectrl.h>

#include "discovery/file_list.h"

namespace velmora {

// One listed file. `folder_path` is the file's folder relative to the scanned
// folder ("" for the scanned folder itself or a single chosen file), with the
// platform's separator between components.
struct FileRecord {
  std::string folder_path;
  std::filesystem::path file_path;
  std::string display_name;             // last component of file_path
  std::optional<std::string> size_str;  // read when first rendered, then kept
};

// "{n}B", "{n/1024}KB" or "{n/1048576}MB" with the remainder dropped.
std::string format_size_text(std::uintmax_t bytes);

struct TreeItemIdHash {
  std::size_t operator()(const wxTreeItemId& id) const noexcept {
    return std::hash<void*>()(id.GetID());
  }
};

class FileListPanel : public wxPanel {
 public:
  using SelectCallback = std::function<void(const std::filesystem::path&)>;

  FileListPanel(wxWindow* parent, SelectCallback on_file_select);

  // Empties the model and the tree, and ends a release: the list is replaced
  // by a new one, so a holder of the previous list keeps its entries.
  void clear();
  // Appends one file to the model; reads nothing from disk and draws nothing.
  // Does nothing once the records are released, until the next clear().
  void add_file(const std::filesystem::path& file_path, const std::string& folder_path = "");
  // Rebuilds the whole tree from the model in one pass. Does nothing once the
  // records are released: the tree on screen stays.
  void render_files();
  // Drops the per-file records and the folder map (at the start of a run);
  // the tree and the list keep working until the next clear().
  void release_records();

  // The list of the files in the model, in the order they were added.
  const FileListPtr& file_list() const { return file_paths_; }
  std::size_t file_count() const { return file_paths_->size(); }
  // Whether release_records() has run since the last clear().
  bool records_released() const { return records_released_; }
  // The tree control showing the list.
  wxTreeCtrl* tree() const { return file_tree_; }
  // The index in file_list() of the file that `item` shows; none for the
  // root, a folder or an item not in the tree.
  std::optional<std::size_t> file_index_of(const wxTreeItemId& item) const;
  // The item of a folder (relative, as passed to add_file) in the rendered
  // tree; an invalid id when the tree has none.
  wxTreeItemId folder_item(const std::string& folder) const;

  // Size text of a file on disk; "?" when its size cannot be read.
  std::string get_file_size_str(const std::filesystem::path& file_path) const;
  // Index in the tree's image list of the icon for the file's extension.
  int get_file_icon_index(const std::filesystem::path& file_path) const;

 private:
  using FolderHierarchy = std::unordered_map<std::string, std::vector<std::string>>;

  void create_colorful_icons();

  void on_item_selected(wxTreeEvent& event);
  void on_item_double_clicked(wxTreeEvent& event);
  void on_folder_expanded(wxTreeEvent& event);
  void on_folder_collapsed(wxTreeEvent& event);

  void add_folder_item(const wxTreeItemId& parent, const std::string& folder,
                       const FolderHierarchy& hierarchy);
  void add_file_items(const wxTreeItemId& parent, const std::vector<std::size_t>& indices);
  void add_file_item(const wxTreeItemId& parent, std::size_t index);
  void select_file_of(const wxTreeItemId& item);
  void set_folder_icon(const wxTreeItemId& item, const char* key);

  SelectCallback on_file_select_;
  wxTreeCtrl* file_tree_ = nullptr;
  wxImageList* image_list_ = nullptr;  // owned by file_tree_
  std::map<std::string, int> icon_indices_;

  FileListPtr file_paths_ = std::make_shared<FileList>();
  std::vector<FileRecord> file_data_;
  std::unordered_map<std::string, std::vector<std::size_t>> folder_files_map_;
  // Set by release_records(), cleared by clear(): while it is set the model
  // takes no files and the tree is not drawn again.
  bool records_released_ = false;
  std::unordered_map<std::string, wxTreeItemId> tree_items_;
  std::unordered_map<wxTreeItemId, std::size_t, TreeItemIdHash> tree_file_items_;
};

}  // namespace velmora
