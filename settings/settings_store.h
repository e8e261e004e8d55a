// The settings record, its per-user file and typed access to its values.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

namespace velmora {

// The record is a JSON object whose members keep their order.
using SettingsRecord = nlohmann::ordered_json;

inline constexpr const char* SETTINGS_FILE_NAME = "settings.json";
inline constexpr const char* DEFAULT_LOG_FILE_NAME = "conversion_log.txt";

// The per-user data folder, worked out from the environment:
// $HOME/.velmora-image-converter (the password database's home folder when
// HOME is unset). Empty when no home folder can be found at all.
std::filesystem::path compute_app_data_dir();

// The data folder fixed at program start (compute_app_data_dir, unless a test
// or the command-line converter set another one first).
const std::filesystem::path& app_data_dir();
void set_app_data_dir(const std::filesystem::path& dir);

// The full record of defaults: 20 keys in their fixed order.
SettingsRecord default_settings(const std::filesystem::path& data_dir);

// The keys of the record in their fixed order.
const char* const* settings_keys();  // 20 entries
inline constexpr int SETTINGS_KEY_COUNT = 20;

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
// of its range reads as its default.
struct Settings {
  bool remove_duplicates = false;
  int dup_method = 0;  // any integer; 0 digest, 1 name, anything else name+size
  bool scan_subfolders = true;
  bool include_hidden = false;
  bool follow_symlinks = false;
  int min_file_size = 0;  // KB, 0..100000
  int max_file_size = 0;  // MB, 0..10000
  int default_duplicate = 2;  // 0..3
  std::optional<bool> maintain_structure;  // absent: the window's check box decides
  bool create_date_folders = false;
  bool add_timestamp = false;
  int default_quality = 85;  // 1..100
  int default_format = 0;  // 0..6
  int max_batch_files = 1000;  // 1..10000
  bool enable_multithreading = false;
  int thread_count = 2;  // 1..8
  bool save_log_file = false;
  std::string log_path;  // data folder + conversion_log.txt when absent
  bool delete_originals = false;
  bool cleanup_empty_folders = false;
  // Beyond the 20 keys of the record, read when present and never written
  // with the defaults: the memory a run's files may hold at once, in
  // megabytes (0 or absent: half the physical memory, at most 4 GiB).
  int memory_limit_mb = 0;  // 0..1048576
};

Settings read_settings(const SettingsRecord& record, const std::filesystem::path& data_dir);

// Single-value readers used by read_settings; exposed for callers that need
// one key. A record that is not an object reads as empty.
bool setting_bool(const SettingsRecord& record, const char* key, bool fallback);
// An integer in [lo, hi]; anything else reads as `fallback`.
int setting_int(const SettingsRecord& record, const char* key, int fallback, int lo, int hi);
std::string setting_string(const SettingsRecord& record, const char* key, const std::string& fallback);
bool setting_present(const SettingsRecord& record, const char* key);

}  // namespace velmora
