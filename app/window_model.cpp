/*
 * Decides from the model's fields whether Convert may start and which listed files a run takes;
 * the first failed check wins, so an empty list is reported before a missing output folder.
 */
#include "app/window_model.h"

#include "discovery/folder_scan.h"

namespace velmora {

ConvertCheck WindowModel::convert_check(const FileList& listed) const {
  if (run_in_progress_) return ConvertCheck::RunInProgress;
  if (listed.empty()) return ConvertCheck::NoFiles;
  if (output_dir.empty()) return ConvertCheck::NoOutputFolder;
  return ConvertCheck::Ready;
}

FileList WindowModel::run_files(const FileList& listed) const {
  if (input_mode != InputMode::Folder) return listed;
  return without_files_under(listed, input_path, output_dir);
}

}  // namespace velmora
