// libFuzzer program for the settings-file reader.
//
// Each input is written as settings.json into a private data folder and read
// back the way the program reads it at start-up. Whatever the bytes, the
// reader must not crash or throw, must give a JSON object, and the typed view
// of that object must hold only values inside their ranges. A record that
// loads must also survive a save and a second load unchanged, and its saved
// text must be pure ASCII.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "settings/settings_store.h"

namespace fs = std::filesystem;
using velmora::SettingsRecord;

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "settings fuzz check failed: %s %s\n", what, detail.c_str());
  std::abort();
}

const fs::path& data_dir() {
  static const fs::path dir = [] {
    fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    fs::path d = base / ("velmora-fuzz-settings-" + std::to_string(getpid()));
    fs::create_directories(d);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(data_dir(), ec);
    });
    return d;
  }();
  return dir;
}

// Numbers that JSON text cannot hold (an overflowing literal such as 1e999
// parses as infinity) are written as null, so such records cannot round-trip.
bool all_numbers_finite(const SettingsRecord& v) {
  if (v.is_number_float()) return std::isfinite(v.get<double>());
  if (v.is_structured()) {
    for (const auto& item : v) {
      if (!all_numbers_finite(item)) return false;
    }
  }
  return true;
}

// Every Int value lies in its key's range.
void check_ranges(const velmora::Settings& s) {
  namespace k = velmora::setting;
  auto check = [](int v, const velmora::SettingSpec& spec) {
    if (v < spec.min || v > spec.max) fail("value out of range:", spec.key);
  };
  check(s.min_file_size, k::min_file_size);
  check(s.max_file_size, k::max_file_size);
  check(static_cast<int>(s.default_duplicate), k::default_duplicate);
  check(s.default_quality, k::default_quality);
  check(static_cast<int>(s.default_format), k::default_format);
  check(s.max_batch_files, k::max_batch_files);
  check(s.thread_count, k::thread_count);
  check(s.memory_limit_mb, k::memory_limit_mb);
  if (s.log_path.empty()) fail("empty log path");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& dir = data_dir();
  const fs::path file = dir / velmora::SETTINGS_FILE_NAME;
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }

  std::ostringstream messages;
  const SettingsRecord record = velmora::load_settings_file(dir, messages);
  if (!record.is_object()) fail("loaded record is not an object");
  const std::string said = messages.str();
  if (!said.empty()) {
    if (said.rfind("Error loading settings: ", 0) != 0) fail("unexpected message", said);
    if (record != velmora::default_settings(dir)) fail("a failed load did not give the defaults");
  }
  check_ranges(velmora::read_settings(record, dir));

  // Save and load again: same record, pure ASCII text.
  std::string error;
  if (!velmora::save_settings_file(dir, record, &error)) fail("save failed", error);
  const std::string text = velmora::dump_settings(record);
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) fail("saved text is not pure ASCII");
  }
  std::ostringstream messages2;
  const SettingsRecord again = velmora::load_settings_file(dir, messages2);
  if (!messages2.str().empty()) fail("a saved record does not load", messages2.str());
  if (all_numbers_finite(record) && again != record)
    fail("record changed across save and load", text);
  return 0;
}
