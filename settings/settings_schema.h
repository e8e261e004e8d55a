// The keys of the settings record: each one's JSON type, default and accepted
// range, in the order in which the settings file holds them. The store
// (defaults, typed reading), the Settings dialog, the window's controls and
// velmora-convert's options all read them from here.
//
// Adding a setting: its SettingSpec in namespace `setting` and its place in
// SETTINGS_SCHEMA, a field of Settings read in read_settings
// (settings/settings_store.h and .cpp), and, when users edit it, a control in
// the Settings dialog bound to it in SettingsDialog::bindings. A key with
// `written` false is left out of the defaults and the dialog, which passes on
// whatever value the record holds.
#pragma once

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>

#include "imaging/formats.h"
#include "imaging/resize.h"
#include "settings/collision_policy.h"

namespace velmora {

enum class SettingType { Bool, Int, Text, List };

struct SettingSpec {
  const char* key;
  SettingType type;
  int fallback = 0;  // the default of a Bool (0 false, 1 true) or Int setting
  int min = 0;       // the range an Int setting accepts; other values read as the default
  int max = 0;
  const char* data_file = nullptr;  // a Text setting's default: this file in the data folder
  bool written = true;              // part of the defaults and of the record the dialog builds
  const char* text = "";            // a Text setting's default when it names no file
};

inline constexpr const char* DEFAULT_LOG_FILE_NAME = "conversion_log.txt";

namespace setting {

using enum SettingType;

// General: the folder scan and its duplicate filter.
inline constexpr SettingSpec remove_duplicates{"remove_duplicates", Bool, 0};
// An index into DUPLICATE_METHODS; any other integer reads as its last row.
inline constexpr SettingSpec dup_method{"dup_method", Int, 0, INT_MIN, INT_MAX};
inline constexpr SettingSpec scan_subfolders{"scan_subfolders", Bool, 1};
inline constexpr SettingSpec include_hidden{"include_hidden", Bool, 0};
inline constexpr SettingSpec follow_symlinks{"follow_symlinks", Bool, 0};
inline constexpr SettingSpec min_file_size{"min_file_size", Int, 0, 0, 100000};  // KB, 0 no limit
inline constexpr SettingSpec max_file_size{"max_file_size", Int, 0, 0, 10000};   // MB, 0 no limit
// Conversion: an index into COLLISION_POLICIES and one into OUTPUT_FORMATS.
inline constexpr SettingSpec default_duplicate{"default_duplicate", Int,
                                               static_cast<int>(CollisionPolicy::Rename), 0,
                                               static_cast<int>(COLLISION_POLICIES.size()) - 1};
inline constexpr SettingSpec maintain_structure{"maintain_structure", Bool, 1};
inline constexpr SettingSpec create_date_folders{"create_date_folders", Bool, 0};
inline constexpr SettingSpec add_timestamp{"add_timestamp", Bool, 0};
inline constexpr SettingSpec default_quality{"default_quality", Int, 85, 1, 100};
inline constexpr SettingSpec default_format{"default_format", Int,
                                            static_cast<int>(imaging::OutputFormat::Png), 0,
                                            static_cast<int>(imaging::OUTPUT_FORMATS.size()) - 1};
// Advanced.
inline constexpr SettingSpec max_batch_files{"max_batch_files", Int, 1000, 1, 10000};
inline constexpr SettingSpec enable_multithreading{"enable_multithreading", Bool, 0};
inline constexpr SettingSpec thread_count{"thread_count", Int, 2, 1, 8};
inline constexpr SettingSpec save_log_file{"save_log_file", Bool, 0};
inline constexpr SettingSpec log_path{"log_path", Text, 0, 0, 0, DEFAULT_LOG_FILE_NAME};
inline constexpr SettingSpec delete_originals{"delete_originals", Bool, 0};
inline constexpr SettingSpec cleanup_empty_folders{"cleanup_empty_folders", Bool, 0};
// Set by hand only: the memory a run's files may hold at once, in megabytes
// (0: half the physical memory, at most 4 GiB).
inline constexpr SettingSpec memory_limit_mb{"memory_limit_mb", Int, 0, 0, 1 << 20, nullptr, false};
// Kept by the window: the height in pixels of the controls pane above the
// preview, where the user last left the sash between them (0: the window
// chooses).
inline constexpr SettingSpec preview_sash_position{
    "preview_sash_position", Int, 0, 0, 100000, nullptr, false};
// Conversion: outputs leave out the source's EXIF and XMP (camera, time and
// place of the picture, GPS positions); the colour profile stays.
inline constexpr SettingSpec strip_metadata{"strip_metadata", Bool, 0};
// The output's shape, preset in the window's controls and velmora-convert's
// defaults: an index into RESIZE_MODES and the numbers of its modes, the
// pattern of the output names (conversion/name_pattern.h), the most bytes a
// JPEG, WEBP or AVIF output may take in KB (0: no limit), whether outputs
// take their sources' dates, and the user's presets (conversion/presets.h).
inline constexpr SettingSpec resize_mode{
    "resize_mode", Int, 0, 0, static_cast<int>(imaging::RESIZE_MODES.size()) - 1, nullptr, false};
inline constexpr SettingSpec resize_width{
    "resize_width", Int, imaging::Resize{}.width, 1, imaging::MAX_RESIZE_SIDE, nullptr, false};
inline constexpr SettingSpec resize_height{
    "resize_height", Int, imaging::Resize{}.height, 1, imaging::MAX_RESIZE_SIDE, nullptr, false};
inline constexpr SettingSpec resize_edge{
    "resize_edge", Int, imaging::Resize{}.edge, 1, imaging::MAX_RESIZE_SIDE, nullptr, false};
inline constexpr SettingSpec resize_percent{
    "resize_percent", Int,  imaging::Resize{}.percent, 1, imaging::MAX_RESIZE_PERCENT,
    nullptr,          false};
inline constexpr SettingSpec resize_enlarge{"resize_enlarge", Bool, 0, 0, 0, nullptr, false};
inline constexpr SettingSpec name_pattern{"name_pattern", Text, 0, 0, 0, nullptr, false, "{name}"};
inline constexpr SettingSpec max_output_kb{"max_output_kb", Int, 0, 0, 1 << 30, nullptr, false};
inline constexpr SettingSpec keep_dates{"keep_dates", Bool, 0, 0, 0, nullptr, false};
inline constexpr SettingSpec presets{"presets", List, 0, 0, 0, nullptr, false};
// Kept by the window: the last input chosen ("" for none) with its mode, 0
// Folder or 1 Single File, and the last output folder; each is chosen again
// at the next start if it is still there.
inline constexpr SettingSpec last_input{"last_input", Text, 0, 0, 0, nullptr, false};
inline constexpr SettingSpec last_input_mode{"last_input_mode", Int, 1, 0, 1, nullptr, false};
inline constexpr SettingSpec last_output_folder{
    "last_output_folder", Text, 0, 0, 0, nullptr, false};

}  // namespace setting

// Every key in the order of the settings file.
inline constexpr auto SETTINGS_SCHEMA = std::to_array<const SettingSpec*>({
    &setting::remove_duplicates,
    &setting::dup_method,
    &setting::scan_subfolders,
    &setting::include_hidden,
    &setting::follow_symlinks,
    &setting::min_file_size,
    &setting::max_file_size,
    &setting::default_duplicate,
    &setting::maintain_structure,
    &setting::create_date_folders,
    &setting::add_timestamp,
    &setting::default_quality,
    &setting::default_format,
    &setting::max_batch_files,
    &setting::enable_multithreading,
    &setting::thread_count,
    &setting::save_log_file,
    &setting::log_path,
    &setting::delete_originals,
    &setting::cleanup_empty_folders,
    &setting::memory_limit_mb,
    &setting::preview_sash_position,
    &setting::strip_metadata,
    &setting::resize_mode,
    &setting::resize_width,
    &setting::resize_height,
    &setting::resize_edge,
    &setting::resize_percent,
    &setting::resize_enlarge,
    &setting::name_pattern,
    &setting::max_output_kb,
    &setting::keep_dates,
    &setting::presets,
    &setting::last_input,
    &setting::last_input_mode,
    &setting::last_output_folder,
});

// The number of keys written with the defaults.
inline constexpr int SETTINGS_KEY_COUNT = static_cast<int>(
    std::ranges::count_if(SETTINGS_SCHEMA, [](const SettingSpec* s) { return s->written; }));

}  // namespace velmora
