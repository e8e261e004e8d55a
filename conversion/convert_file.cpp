#include "conversion/convert_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <optional>
#include <random>

#include "imaging/imaging.h"

namespace velmora {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// OutputClaims

std::string OutputClaims::key(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  return absolute.lexically_normal().string();
}

namespace {

bool entry_exists(const fs::path& path, std::error_code& ec) {
  // A dangling symbolic link is an entry too: writing there would follow it.
  const fs::file_status status = fs::symlink_status(path, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) ec.clear();
    return false;
  }
  return fs::exists(status);
}

bool entry_exists(const fs::path& path) {
  std::error_code ec;
  const bool exists = entry_exists(path, ec);
  if (ec) throw fs::filesystem_error("cannot test for an existing file", path, ec);
  return exists;
}

}  // namespace

bool OutputClaims::try_claim(const fs::path& path) {
  const std::string k = key(path);
  std::lock_guard lock(mutex_);
  if (claimed_.count(k) || entry_exists(path)) return false;
  claimed_.insert(k);
  return true;
}

void OutputClaims::claim(const fs::path& path) {
  const std::string k = key(path);
  std::lock_guard lock(mutex_);
  claimed_.insert(k);
}

bool OutputClaims::is_claimed(const fs::path& path) const {
  const std::string k = key(path);
  std::lock_guard lock(mutex_);
  return claimed_.count(k) != 0;
}

void OutputClaims::release(const fs::path& path) {
  const std::string k = key(path);
  std::lock_guard lock(mutex_);
  claimed_.erase(k);
}

// ---------------------------------------------------------------------------

namespace {

constexpr const char* ARROW = " \u2192 ";
constexpr int MAX_RENAME_ATTEMPTS = 1000;

std::tm local_time(const Clock& clock) {
  const auto now = clock ? clock() : std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

std::string format_time(const std::tm& tm, const char* format) {
  char buffer[64];
  const std::size_t n = std::strftime(buffer, sizeof buffer, format, &tm);
  return std::string(buffer, n);
}

std::string timestamp(const Clock& clock) { return format_time(local_time(clock), "%Y%m%d_%H%M%S"); }

// The error text of a file-system failure: the system's message and the path.
std::string describe(const fs::filesystem_error& e) {
  std::string text = e.code() ? e.code().message() : std::string(e.what());
  if (!e.path1().empty()) text += ": '" + e.path1().string() + "'";
  return text;
}

// A path `relative` that stays inside its base: no ".." step and not absolute.
bool stays_inside(const fs::path& relative) {
  if (relative.empty() || relative.is_absolute()) return false;
  for (const auto& part : relative)
    if (part == "..") return false;
  return true;
}

fs::path normalised_absolute(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  return absolute.lexically_normal();
}

bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec1, ec2;
  const fs::path ca = fs::weakly_canonical(a, ec1);
  const fs::path cb = fs::weakly_canonical(b, ec2);
  if (!ec1 && !ec2 && ca == cb) return true;
  std::error_code ec3;
  return fs::equivalent(a, b, ec3);
}

// An empty file with a fresh name in `folder`, open for writing, for the
// encoder to fill, so that the target appears only once it is complete.
// Writing through this descriptor (rather than opening the name again with
// truncation) also spares ext4 a synchronous flush when it is closed.
struct Temporary {
  fs::path path;
  int fd = -1;

  Temporary() = default;
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  ~Temporary() { discard(); }

  // Closes the file; false (with errno set) when a write-back error shows up.
  bool close() {
    const int f = fd;
    fd = -1;
    return f < 0 || ::close(f) == 0;
  }
  // Removes the file (after a failure); nothing to do once it was renamed.
  void discard() {
    close();
    if (!path.empty()) {
      std::error_code ignored;
      fs::remove(path, ignored);
      path.clear();
    }
  }
};

void create_temporary(const fs::path& folder, const std::string& final_name, Temporary& out) {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937 random{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%08x%04x.part", static_cast<unsigned>(random()),
                  counter.fetch_add(1) & 0xFFFF);
    const fs::path candidate = folder / ("." + final_name + suffix);
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      out.path = candidate;
      out.fd = fd;
      return;
    }
    if (errno != EEXIST)
      throw fs::filesystem_error("cannot create a temporary file", candidate,
                                 std::error_code(errno, std::generic_category()));
  }
  throw fs::filesystem_error("cannot create a temporary file", folder,
                             std::make_error_code(std::errc::file_exists));
}

// Forces a file's data (or a folder's entries) to the disk.
void sync_to_disk(int fd, const fs::path& path) {
  if (::fsync(fd) != 0)
    throw fs::filesystem_error("cannot write to the disk", path,
                               std::error_code(errno, std::generic_category()));
}

void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    throw fs::filesystem_error("cannot open the folder", folder,
                               std::error_code(errno, std::generic_category()));
  const int result = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  if (result != 0)
    throw fs::filesystem_error("cannot write to the disk", folder,
                               std::error_code(error, std::generic_category()));
}

struct Plan {
  fs::path folder;
  fs::path output;
  bool claimed = false;
};

}  // namespace

Outcome convert_file(const fs::path& source, const ConvertOptions& options, std::vector<std::string>& log_lines) {
  const std::string source_name = source.filename().string();
  OutputClaims* claims = options.claims;
  auto log = [&](std::string line) { log_lines.push_back(std::move(line)); };

  const std::optional<imaging::OutputFormat> format = imaging::parse_output_format(options.target_format);
  if (!format) {
    log("Error processing " + source_name + ": unknown output format \"" + options.target_format + "\"");
    return Outcome::Failed;
  }
  const std::string extension = imaging::output_extension(*format);

  // The source relative to the input base; "." in single-file mode.
  const fs::path relative =
      normalised_absolute(source).lexically_relative(normalised_absolute(options.input_base));

  // Steps that plan the output: folders, name, collisions.
  Plan plan;
  try {
    const std::tm planned_at = local_time(options.now);
    plan.folder = fs::path(options.output_folder);
    if (options.mirror_folders && stays_inside(relative)) {
      const fs::path sub = relative.parent_path();
      if (!sub.empty() && sub != ".") plan.folder /= sub;
    }
    if (options.dated_folders) plan.folder /= format_time(planned_at, "%Y-%m-%d");
    fs::create_directories(plan.folder);

    std::string stem = source.stem().string();
    if (options.timestamped_names) stem.append("_").append(format_time(planned_at, "%Y%m%d_%H%M%S"));
    plan.output = plan.folder / (stem + "." + extension);

    auto claim_free = [&](const fs::path& p) { return claims ? claims->try_claim(p) : !entry_exists(p); };

    if (claim_free(plan.output)) {
      plan.claimed = claims != nullptr;
    } else if (options.collision_policy == "Skip existing") {
      log("Skipped: " + source_name + " (File already exists)");
      return Outcome::Skipped;
    } else if (options.collision_policy == "Overwrite existing") {
      if (claims) claims->claim(plan.output);
      plan.claimed = claims != nullptr;
      log("Overwriting: " + plan.output.string());
    } else {
      // Auto-rename, and "Ask each time", which renames without asking.
      // Candidates "stem (Copy 1)" .. "(Copy 9)", "stem (10)" .. "(99)", then
      // "stem_<time stamp>" with the clock read again on every try.
      fs::path candidate;
      bool found = false;
      for (int n = 1; n < MAX_RENAME_ATTEMPTS && !found; ++n) {
        std::string next;
        if (n < 10) next = stem + " (Copy " + std::to_string(n) + ")";
        else if (n < 100) next = stem + " (" + std::to_string(n) + ")";
        else next = stem + "_" + timestamp(options.now);
        candidate = plan.folder / (next + "." + extension);
        found = claim_free(candidate);
      }
      if (!found) {
        log("Error: Too many duplicates for " + source_name);
        return Outcome::Failed;
      }
      plan.output = candidate;
      plan.claimed = claims != nullptr;
      const std::string word = options.collision_policy == "Ask each time" ? "Auto-renamed: " : "Renamed: ";
      log(word + source_name + ARROW + plan.output.filename().string());
    }
  } catch (const fs::filesystem_error& e) {
    log("Error processing " + source_name + ": " + describe(e));
    return Outcome::Failed;
  } catch (const std::exception& e) {
    log("Error processing " + source_name + ": " + e.what());
    return Outcome::Failed;
  }

  // Decode, bring into form, encode into a temporary file, put it in place.
  // When sources are to be deleted, the output is forced to the disk first,
  // so that a crash or power cut can never leave neither of them.
  Temporary temporary;
  try {
    {
      imaging::Image image = imaging::prepare_for_target(imaging::open_image(source), *format);
      create_temporary(plan.folder, plan.output.filename().string(), temporary);
      imaging::encode_image(image, *format, imaging::EncodeOptions{options.quality}, temporary.fd,
                            temporary.path);
    }  // the decoded image and the source file are released here
    if (options.delete_sources) sync_to_disk(temporary.fd, temporary.path);
    if (!temporary.close())
      throw fs::filesystem_error("cannot write", temporary.path,
                                 std::error_code(errno, std::generic_category()));
    fs::rename(temporary.path, plan.output);
    temporary.path.clear();
    if (options.delete_sources) sync_folder(plan.folder);
  } catch (const std::exception& e) {
    std::string text = e.what();
    if (const auto* fe = dynamic_cast<const fs::filesystem_error*>(&e)) text = describe(*fe);
    temporary.discard();
    if (plan.claimed) claims->release(plan.output);
    log("Error: " + source_name + " - " + text);
    return Outcome::Failed;
  }

  // Compared once the output exists, so that a link or another name for the
  // source is recognised as the same file.
  if (options.delete_sources && !same_file(source, plan.output)) {
    std::error_code ec;
    if (fs::remove(source, ec) && !ec) {
      log("Deleted original: " + source_name);
    } else {
      if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
      log("Failed to delete original " + source_name + ": " + ec.message());
    }
  }

  const std::string shown = options.mirror_folders && relative != "." && !relative.empty()
                                ? relative.string()
                                : source_name;
  log("Converted: " + shown + ARROW + plan.output.filename().string());
  return Outcome::Converted;
}

}  // namespace velmora
