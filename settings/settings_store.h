// The settings record, its per-user file and typed access to its values.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "discovery/duplicate_methods.h"
#include "settings/settings_schema.h"

namespace velmora {

// The record is a JSON object whose members keep their order.
using SettingsRecord = nlohmann::ordered_json;

inline constexpr const char* SETTINGS_FILE_NAME = "settings.json";

// The per-user data folder, worked out from the environment:
// $HOME/.velmora-image-converter (the password database's home folder when
// HOME is unset). Empty when no home folder can be found at all.
std::filesystem::path compute_app_data_dir();

// The data folder fixed at program start (compute_app_data_dir, unless a test
// or the command-line converter set another one first). A copy: another
// thread may set the folder meanwhile. Both are thread-safe.
std::filesystem::path app_data_dir();
void set_app_data_dir(const std::filesystem::path& dir);

// The full record of defaults: the SETTINGS_KEY_COUNT written keys of
// SETTINGS_SCHEMA in their order.
SettingsRecord default_settings(const std::filesystem::path& data_dir);

// The written keys of the record in their fixed order (SETTINGS_KEY_COUNT
// entries).
const char* const* settings_keys();

// Creates the data folder and reads settings.json from it. A missing file
// gives the defaults. Any failure (folder cannot be made, file unreadable or
// not a regular file, not JSON, not an object) writes "Error loading
// settings: {error}" to `out` and gives the defaults. A pipe or a device in
// the file's place is refused without waiting on it. Never throws.
SettingsRecord load_settings_file(const std::filesystem::path& data_dir, std::ostream& out);

// Serialises a record exactly as the settings file holds it: two-space indent,
// members in record order, pure ASCII with \u escapes, no final newline.
std::string dump_settings(const SettingsRecord& record);

// Writes the record to settings.json in the data folder (creating the folder).
// The text goes to a temporary file in the same folder that is flushed and
// then renamed over settings.json, so a failed save leaves the old file
// whole; anything but a regular file in the place of settings.json (a pipe,
// a device, a folder) is left alone and the save fails. Returns false and
// fills `error` on failure. Never throws.
bool save_settings_file(const std::filesystem::path& data_dir, const SettingsRecord& record,
                        std::string* error);

// Typed view of a record. Every value that is absent, of the wrong type or out
// of its range reads as its default (settings/settings_schema.h).
struct Settings {
  bool remove_duplicates = setting::remove_duplicates.fallback != 0;
  DuplicateMethod dup_method = duplicate_method_of_setting(setting::dup_method.fallback);
  bool scan_subfolders = setting::scan_subfolders.fallback != 0;
  bool include_hidden = setting::include_hidden.fallback != 0;
  bool follow_symlinks = setting::follow_symlinks.fallback != 0;
  int min_file_size = setting::min_file_size.fallback;  // KB
  int max_file_size = setting::max_file_size.fallback;  // MB
  CollisionPolicy default_duplicate =
      static_cast<CollisionPolicy>(setting::default_duplicate.fallback);
  std::optional<bool> maintain_structure;  // absent: the window's check box decides
  bool create_date_folders = setting::create_date_folders.fallback != 0;
  bool add_timestamp = setting::add_timestamp.fallback != 0;
  int default_quality = setting::default_quality.fallback;
  imaging::OutputFormat default_format =
      static_cast<imaging::OutputFormat>(setting::default_format.fallback);
  int max_batch_files = setting::max_batch_files.fallback;
  bool enable_multithreading = setting::enable_multithreading.fallback != 0;
  int thread_count = setting::thread_count.fallback;
  bool save_log_file = setting::save_log_file.fallback != 0;
  std::string log_path;  // data folder + conversion_log.txt when absent
  bool delete_originals = setting::delete_originals.fallback != 0;
  bool cleanup_empty_folders = setting::cleanup_empty_folders.fallback != 0;
  int memory_limit_mb =
      setting::memory_limit_mb.fallback;  // 0: half the physical memory, at most 4 GiB
  bool strip_metadata = setting::strip_metadata.fallback != 0;  // outputs without EXIF and XMP
  imaging::Resize resize;                                       // mode Keep unless the record says
  // The text of the name pattern, as the record holds it (checked where a
  // recipe is made of it: conversion/recipe.h).
  std::string name_pattern = setting::name_pattern.text;
  int max_output_kb = setting::max_output_kb.fallback;  // 0: no limit
  bool keep_dates = setting::keep_dates.fallback != 0;
};

Settings read_settings(const SettingsRecord& record, const std::filesystem::path& data_dir);

// Single-value readers used by read_settings; exposed for callers that need
// one key. A record that is not an object reads as empty.
bool setting_bool(const SettingsRecord& record, const char* key, bool fallback);
// An integer in [lo, hi]; anything else reads as `fallback`.
int setting_int(const SettingsRecord& record, const char* key, int fallback, int lo, int hi);
std::string setting_string(const SettingsRecord& record, const char* key,
                           const std::string& fallback);
bool setting_present(const SettingsRecord& record, const char* key);

// The same readers for one key of the schema, checked against its range;
// without `fallback` the key's default stands in for unreadable values.
bool setting_bool(const SettingsRecord& record, const SettingSpec& spec, bool fallback);
bool setting_bool(const SettingsRecord& record, const SettingSpec& spec);
int setting_int(const SettingsRecord& record, const SettingSpec& spec, int fallback);
int setting_int(const SettingsRecord& record, const SettingSpec& spec);
// A Text key's value; its default is spec.data_file in `data_dir`.
std::string setting_text(const SettingsRecord& record, const SettingSpec& spec,
                         const std::filesystem::path& data_dir);
std::string default_text(const SettingSpec& spec, const std::filesystem::path& data_dir);

}  // namespace velmora
