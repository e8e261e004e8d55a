/*
 * Finds the per-user data folder, moves the settings record between memory and its JSON file, and
 * turns single members into checked values. Loading hands back the parsed object without looking
 * at its members. The checks come when a value is read: find locates the member, a typed reader
 * tests its type and range, and read_settings gathers the results into a Settings. Keys, defaults
 * and ranges come from SETTINGS_SCHEMA, so writing and reading agree on them. The only changing
 * shared state is the data folder behind its mutex; loading and saving get their folder as an
 * argument and take no lock.
 */
#include "settings/settings_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "io/file_io.h"
#include "io/output_file.h"

namespace fs = std::filesystem;

namespace velmora {

namespace {

// The written keys of the schema, in its order.
constexpr std::array<const char*, SETTINGS_KEY_COUNT> KEYS = [] {
  std::array<const char*, SETTINGS_KEY_COUNT> keys{};
  std::size_t n = 0;
  // Runs at compile time. More written keys than SETTINGS_KEY_COUNT would index past the array,
  // which a constant expression may not do, so the build stops; fewer would leave null pointers at
  // the end.
  for (const SettingSpec* spec : SETTINGS_SCHEMA)
    if (spec->written) keys[n++] = spec->key;
  return keys;
}();

// Guards g_dir, which stays unset until the first app_data_dir or set_app_data_dir call.
std::mutex g_dir_mutex;
std::optional<fs::path> g_dir;

// The member's value, or null when the record is no object or lacks the key. The pointer leads
// into the record, so it must not outlive it or a change to it. A member holding JSON null still
// gives a pointer.
const SettingsRecord* find(const SettingsRecord& record, const char* key) {
  if (!record.is_object()) return nullptr;
  auto it = record.find(key);
  if (it == record.end()) return nullptr;
  return &*it;
}

std::string errno_text(int err) { return std::strerror(err); }

// The whole text of the settings file. It is opened without waiting (a pipe
// or a device would otherwise wait for a writer or read for ever) and read
// only when the opened file proves to be a regular file.
std::string read_regular_file(const fs::path& file) {
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) throw std::runtime_error("cannot open " + file.string() + ": " + errno_text(errno));
  struct stat st {};
  // Asks about the opened descriptor, not the path, so the file checked is the very one read even
  // if the name changes hands meanwhile.
  if (::fstat(fd.get(), &st) != 0)
    throw std::runtime_error("cannot read " + file.string() + ": " + errno_text(errno));
  // Opening a folder for reading succeeds, so it has to be caught here.
  if (S_ISDIR(st.st_mode)) throw std::runtime_error(file.string() + " is a folder");
  if (!S_ISREG(st.st_mode)) throw std::runtime_error(file.string() + " is not a regular file");
  // A settings file is a few hundred bytes; refusing giant files keeps a
  // damaged or hand-edited one from exhausting memory.
  constexpr std::uintmax_t kMaxBytes = 16u * 1024 * 1024;
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxBytes)
    throw std::runtime_error("file is larger than 16 MB");
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      // A signal arrived before any data; nothing is lost by reading again.
      if (errno == EINTR) continue;
      throw std::runtime_error("cannot read " + file.string() + ": " + errno_text(errno));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // The size is checked again because the file may grow after fstat. The text overshoots the
    // limit by at most one buffer, 8192 bytes, before this stops it.
    if (text.size() > kMaxBytes) throw std::runtime_error("file is larger than 16 MB");
  }
  return text;
}

}  // namespace

fs::path compute_app_data_dir() {
  const char* home = std::getenv("HOME");
  std::string base = home ? home : "";
  // A HOME that is set but empty counts as unset.
  if (base.empty()) {
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) base = pw->pw_dir;
  }
  if (base.empty()) return {};
  return fs::path(base) / ".velmora-image-converter";
}

fs::path app_data_dir() {
  std::lock_guard lock(g_dir_mutex);
  // The result is remembered even when it is an empty path, so a later change of HOME has no
  // effect.
  if (!g_dir) g_dir = compute_app_data_dir();
  return *g_dir;
}

void set_app_data_dir(const fs::path& dir) {
  std::lock_guard lock(g_dir_mutex);
  g_dir = dir;
}

// Points into a constant array that lives as long as the program. No null entry marks the end:
// callers count to SETTINGS_KEY_COUNT.
const char* const* settings_keys() { return KEYS.data(); }

SettingsRecord default_settings(const fs::path& data_dir) {
  SettingsRecord r = SettingsRecord::object();
  for (const SettingSpec* spec : SETTINGS_SCHEMA) {
    // A key that is not written gets no member here, but its spec still supplies a default when it
    // is read.
    if (!spec->written) continue;
    switch (spec->type) {
      case SettingType::Bool:
        // Stored as a JSON boolean, not as 0 or 1, because setting_bool takes a number for a wrong
        // type and would return its fallback.
        r[spec->key] = spec->fallback != 0;
        break;
      case SettingType::Int:
        r[spec->key] = spec->fallback;
        break;
      case SettingType::Text:
        r[spec->key] = default_text(*spec, data_dir);
        break;
      case SettingType::List:
        r[spec->key] = SettingsRecord::array();
        break;
    }
  }
  return r;
}

SettingsRecord load_settings_file(const fs::path& data_dir, std::ostream& out) {
  try {
    if (data_dir.empty()) throw std::runtime_error("no home folder to keep settings in");
    std::error_code ec;
    fs::create_directories(data_dir, ec);
    if (ec) throw std::runtime_error("cannot create " + data_dir.string() + ": " + ec.message());
    const fs::path file = data_dir / SETTINGS_FILE_NAME;
    if (!fs::exists(file, ec)) {
      // A missing file is no error to exists; ec is set only when the question itself failed, for
      // example for lack of permission.
      if (ec) throw std::runtime_error(ec.message());
      return default_settings(data_dir);
    }
    const std::string text = read_regular_file(file);
    // Copying, comparing and writing a JSON value recurse once per level of
    // nesting, so a hand-made file nested thousands deep would overflow the
    // stack later on; the record itself is never more than two levels deep.
    constexpr int kMaxDepth = 64;
    SettingsRecord parsed =
        SettingsRecord::parse(text, [](int depth, nlohmann::json::parse_event_t, SettingsRecord&) {
          // Throwing rejects the whole file, while returning false would only drop the value and
          // load the rest. It happens during parsing, before the deep value is complete.
          if (depth > kMaxDepth) throw std::runtime_error("values nested more than 64 levels deep");
          return true;
        });
    if (!parsed.is_object()) throw std::runtime_error("top-level value is not a JSON object");
    // Returned as parsed: missing keys are not filled in and unknown members stay.
    return parsed;
  } catch (const std::exception& e) {
    out << "Error loading settings: " << e.what() << std::endl;
  } catch (...) {
    out << "Error loading settings: unknown error" << std::endl;
  }
  return default_settings(data_dir);
}

std::string dump_settings(const SettingsRecord& record) {
  // Bytes that are not valid UTF-8, possible in a path, become the replacement character instead
  // of making dump throw. Such a text therefore does not read back as it was.
  return record.dump(2, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}

bool save_settings_file(const fs::path& data_dir, const SettingsRecord& record,
                        std::string* error) {
  auto fail = [&](const std::string& text) {
    if (error) *error = text;
    return false;
  };
  try {
    if (data_dir.empty()) return fail("no home folder to keep settings in");
    std::error_code ec;
    fs::create_directories(data_dir, ec);
    if (ec) return fail("cannot create " + data_dir.string() + ": " + ec.message());
    // Serialised before any file is made, so a failure here touches nothing on disk.
    const std::string text = dump_settings(record);
    const fs::path target = data_dir / SETTINGS_FILE_NAME;
    // The new file replaces only a settings file: a pipe, a device or a
    // folder found in its place is the user's, and is reported instead.
    const auto cannot_write = [&](const std::string& reason) {
      return fail("cannot write " + target.string() + ": " + reason);
    };
    // stat follows links, so a link to a regular file passes. When stat fails, as on the first
    // save with no file yet, the save goes on.
    if (struct stat st{}; ::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
      return cannot_write(S_ISDIR(st.st_mode) ? "it is a folder" : "not a regular file");
    // Written beside it and forced to the disk before it takes the name, so
    // that the file is always either the old settings or the new ones.
    try {
      PendingOutput file(data_dir);
      if (const int err = write_all(file.fd(), text.data(), text.size()))
        return cannot_write(errno_text(err));
      file.sync(target);
      file.place_replacing(target);
    } catch (const fs::filesystem_error& e) {
      // Takes only the system's reason, since cannot_write already names the target.
      return cannot_write(e.code().message());
    }
    return true;
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

// Tells only that the key is there: a member of the wrong type or out of range counts as present,
// though the typed readers would return their fallback for it.
bool setting_present(const SettingsRecord& record, const char* key) {
  return find(record, key) != nullptr;
}

bool setting_bool(const SettingsRecord& record, const char* key, bool fallback) {
  const SettingsRecord* v = find(record, key);
  if (!v || !v->is_boolean()) return fallback;
  return v->get<bool>();
}

// A value outside the range is not clamped: with lo 1, hi 100 and fallback 85, a stored 150 reads
// as 85, not 100. The fallback itself is returned unchecked.
int setting_int(const SettingsRecord& record, const char* key, int fallback, int lo, int hi) {
  const SettingsRecord* v = find(record, key);
  if (!v || !v->is_number() || v->is_boolean()) return fallback;
  long long value;
  // A whole number written with a fraction part is accepted, so 80.0 reads as 80, while 80.5 gives
  // the fallback.
  if (v->is_number_float()) {
    double d = v->get<double>();
    if (!std::isfinite(d) || d != std::floor(d) || d < double(LLONG_MIN) || d > double(LLONG_MAX))
      return fallback;
    value = static_cast<long long>(d);
  } else if (v->is_number_unsigned()) {
    auto u = v->get<unsigned long long>();
    // The parser stores non-negative integers as unsigned. Without this test 18446744073709551615
    // would turn into -1 and could pass a range that includes it.
    if (u > static_cast<unsigned long long>(LLONG_MAX)) return fallback;
    value = static_cast<long long>(u);
  } else {
    value = v->get<long long>();
  }
  // Compared while still a long long: narrowed first, 4294967297 would become 1 and look valid.
  if (value < lo || value > hi) return fallback;
  return static_cast<int>(value);
}

std::string setting_string(const SettingsRecord& record, const char* key,
                           const std::string& fallback) {
  const SettingsRecord* v = find(record, key);
  if (!v || !v->is_string()) return fallback;
  return v->get<std::string>();
}

bool setting_bool(const SettingsRecord& record, const SettingSpec& spec, bool fallback) {
  return setting_bool(record, spec.key, fallback);
}

bool setting_bool(const SettingsRecord& record, const SettingSpec& spec) {
  return setting_bool(record, spec.key, spec.fallback != 0);
}

int setting_int(const SettingsRecord& record, const SettingSpec& spec, int fallback) {
  return setting_int(record, spec.key, fallback, spec.min, spec.max);
}

int setting_int(const SettingsRecord& record, const SettingSpec& spec) {
  return setting_int(record, spec, spec.fallback);
}

std::string default_text(const SettingSpec& spec, const fs::path& data_dir) {
  // A spec with a data_file has a default that depends on the data folder; the others use their
  // fixed text.
  return spec.data_file ? (data_dir / spec.data_file).string() : std::string(spec.text);
}

std::string setting_text(const SettingsRecord& record, const SettingSpec& spec,
                         const fs::path& data_dir) {
  return setting_string(record, spec.key, default_text(spec, data_dir));
}

Settings read_settings(const SettingsRecord& r, const fs::path& data_dir) {
  namespace k = setting;
  Settings s;
  s.remove_duplicates = setting_bool(r, k::remove_duplicates);
  s.dup_method = duplicate_method_of_setting(setting_int(r, k::dup_method));
  s.scan_subfolders = setting_bool(r, k::scan_subfolders);
  s.include_hidden = setting_bool(r, k::include_hidden);
  s.follow_symlinks = setting_bool(r, k::follow_symlinks);
  s.min_file_size = setting_int(r, k::min_file_size);
  s.max_file_size = setting_int(r, k::max_file_size);
  // Both are read within their tables' ranges (settings_schema.h).
  s.default_duplicate = static_cast<CollisionPolicy>(setting_int(r, k::default_duplicate));
  // Has no default to fall back on: an absent or non-boolean value leaves the optional empty,
  // which setting_bool could not express.
  if (const SettingsRecord* v = find(r, k::maintain_structure.key); v && v->is_boolean())
    s.maintain_structure = v->get<bool>();
  s.create_date_folders = setting_bool(r, k::create_date_folders);
  s.add_timestamp = setting_bool(r, k::add_timestamp);
  s.default_quality = setting_int(r, k::default_quality);
  s.default_format = static_cast<imaging::OutputFormat>(setting_int(r, k::default_format));
  s.max_batch_files = setting_int(r, k::max_batch_files);
  s.enable_multithreading = setting_bool(r, k::enable_multithreading);
  s.thread_count = setting_int(r, k::thread_count);
  s.save_log_file = setting_bool(r, k::save_log_file);
  s.log_path = setting_text(r, k::log_path, data_dir);
  s.delete_originals = setting_bool(r, k::delete_originals);
  s.cleanup_empty_folders = setting_bool(r, k::cleanup_empty_folders);
  s.memory_limit_mb = setting_int(r, k::memory_limit_mb);
  s.strip_metadata = setting_bool(r, k::strip_metadata);
  // The resize check further down judges these fields together, so mode, sizes, percent and
  // enlarge must all be read before it. When it objects, only the mode changes; the stored numbers
  // stay in the result.
  s.resize.mode = static_cast<imaging::ResizeMode>(setting_int(r, k::resize_mode));
  s.resize.width = setting_int(r, k::resize_width);
  s.resize.height = setting_int(r, k::resize_height);
  s.resize.edge = setting_int(r, k::resize_edge);
  s.resize.percent = setting_int(r, k::resize_percent);
  s.resize.enlarge = setting_bool(r, k::resize_enlarge);
  // A size of Fit or Fill over the pixel limit reads as no resizing.
  if (!imaging::resize_problem(s.resize).empty()) s.resize.mode = imaging::ResizeMode::Keep;
  s.name_pattern = setting_text(r, k::name_pattern, data_dir);
  s.max_output_kb = setting_int(r, k::max_output_kb);
  s.keep_dates = setting_bool(r, k::keep_dates);
  return s;
}

}  // namespace velmora
