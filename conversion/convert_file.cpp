#include "conversion/convert_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <cstdio>
#include <ctime>
#include <functional>
#include <iomanip>
#include <new>
#include <optional>
#include <sstream>

#include "conversion/clash_question.h"
#include "conversion/memory_budget.h"
#include "conversion/output_names.h"
#include "conversion/source_guard.h"
#include "imaging/diagnostics.h"
#include "imaging/imaging.h"
#include "imaging/memory_use.h"
#include "io/file_io.h"
#include "io/folder_access.h"
#include "io/output_file.h"
#include "io/source_record.h"
#include "settings/collision_policy.h"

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

// Whether an entry named as `path` is, looked up in the open `folder` (by
// the last name of `path`) or, for AT_FDCWD, by the whole path. A dangling
// symbolic link is an entry too: writing there would follow it.
bool entry_exists(const fs::path& path, int folder = AT_FDCWD) {
  struct stat st {};
  const int found = folder == AT_FDCWD
                        ? ::lstat(path.c_str(), &st)
                        : ::fstatat(folder, path.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW);
  if (found == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  throw fs::filesystem_error("cannot test for an existing file", path,
                             std::error_code(errno, std::generic_category()));
}

}  // namespace

bool OutputClaims::try_claim(const fs::path& path, bool look_on_disk, int folder) {
  const std::string k = key(path);
  // Claimed first and looked for on disk after, outside the lock: no other
  // worker can claim the name in between, and the others' claims do not
  // wait for this one's file-system call.
  {
    std::lock_guard lock(mutex_);
    if (!claimed_.insert(k).second) return false;
  }
  if (!look_on_disk) return true;
  bool exists = true;
  try {
    exists = entry_exists(path, folder);
  } catch (...) {
    std::lock_guard lock(mutex_);
    claimed_.erase(k);
    throw;
  }
  if (exists) {
    std::lock_guard lock(mutex_);
    claimed_.erase(k);
  }
  return !exists;
}

void OutputClaims::claim(const fs::path& path) {
  const std::string k = key(path);
  std::lock_guard lock(mutex_);
  claimed_.insert(k);
}

void OutputClaims::release(const fs::path& path) {
  const std::string k = key(path);
  std::lock_guard lock(mutex_);
  claimed_.erase(k);
}

void OutputClaims::mark_written(const fs::path& path) {
  const std::string k = key(path);
  std::lock_guard lock(mutex_);
  written_.insert(k);
}

bool OutputClaims::written(const fs::path& path) const {
  const std::string k = key(path);
  std::lock_guard lock(mutex_);
  return written_.count(k) != 0;
}

OutputClaims::Visit OutputClaims::visit(const fs::path& folder) {
  const std::string k = key(folder);
  std::lock_guard lock(mutex_);
  const auto [it, first] = visited_.try_emplace(k, false);
  if (first) return Visit::First;
  return it->second ? Visit::AgainMadeByRun : Visit::Again;
}

void OutputClaims::mark_made(const fs::path& folder) {
  const std::string k = key(folder);
  std::lock_guard lock(mutex_);
  visited_[k] = true;
}

void OutputClaims::forget_visit(const fs::path& folder) {
  const std::string k = key(folder);
  std::lock_guard lock(mutex_);
  visited_.erase(k);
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
  std::ostringstream text;
  text << std::put_time(&tm, format);
  return text.str();
}

std::string timestamp(const Clock& clock) {
  return format_time(local_time(clock), "%Y%m%d_%H%M%S");
}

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

// The source relative to the input base; "." in single-file mode.
fs::path relative_to_base(const fs::path& source, const ConvertOptions& options) {
  return normalised_absolute(source).lexically_relative(normalised_absolute(options.input_base));
}

fs::path subfolder_of(const fs::path& relative, const ConvertOptions& options) {
  if (!options.recipe.mirror_folders || !stays_inside(relative)) return {};
  fs::path sub = relative.parent_path();
  if (sub == ".") sub.clear();
  return sub;
}

bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec1, ec2;
  const fs::path ca = fs::weakly_canonical(a, ec1);
  const fs::path cb = fs::weakly_canonical(b, ec2);
  if (!ec1 && !ec2 && ca == cb) return true;
  std::error_code ec3;
  return fs::equivalent(a, b, ec3);
}

fs::filesystem_error system_error(const char* what, const fs::path& path) {
  return fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

// The folder that a source's deletion would remove an entry from, once it
// is known that the entry and the file it leads to lie in the input folder.
struct SourceEntry {
  UniqueFd folder;  // empty when the source's folder cannot be opened
  std::string name;
  int error = 0;  // why the folder cannot be opened
};

// Why a source that is to be deleted must stay because it does not really
// lie in the input folder, or nothing. Both the entry that would be removed
// (its folder, reached through any link on the way) and the file it leads to
// (through every link) must lie in the input folder: the run's input base,
// or in single-file mode the chosen file's own folder. Asked of the folders
// themselves, so no spelling, link or depth misleads it. A source whose
// folder cannot be opened (gone meanwhile) is left to the deletion to report.
std::optional<std::string> outside_input_folder(const fs::path& source, const fs::path& input_base,
                                                SourceEntry& entry) {
  fs::path folder = input_base;
  struct stat st {};
  if (!stat_path(folder, st) || !S_ISDIR(st.st_mode)) folder = folder.parent_path();
  if (folder.empty()) folder = ".";
  const UniqueFd base = open_path(folder, O_PATH | O_DIRECTORY);
  if (!base || ::fstat(base.get(), &st) != 0)
    return "input folder not found (" + std::generic_category().message(errno) + ")";
  const FileId base_id = FileId::of(st);

  const fs::path parent = source.parent_path();
  entry.name = source.filename().native();
  entry.folder = open_path(parent.empty() ? fs::path(".") : parent, O_PATH | O_DIRECTORY);
  if (!entry.folder) {
    entry.error = errno;
    return std::nullopt;
  }
  if (!folder_lies_within(entry.folder.get(), base_id))
    return std::string("outside the input folder");
  const UniqueFd resolved = folder_of_resolved(entry.folder.get(), entry.name);
  if (resolved && !folder_lies_within(resolved.get(), base_id))
    return std::string("outside the input folder");
  return std::nullopt;
}

void sync_folder(int folder, const fs::path& shown) {
  const UniqueFd fd(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) throw system_error("cannot open the folder", shown);
  if (::fsync(fd.get()) != 0) throw system_error("cannot write to the disk", shown);
}

// Receives the lines that the conversion of one file logs.
using LogLine = std::function<void(std::string)>;

// Where a file's output goes and how a clash with an existing name is met.
struct Plan {
  SourceRecord source;  // what the output records as its source
  fs::path folder;
  std::string subfolder;  // the folder below the output folder, as the batch's plan names it
  fs::path beneath;       // the folder below the output folder
  UniqueFd folder_fd;     // the folder, opened beneath the output folder
  fs::path output;
  std::string stem;
  std::string extension;
  bool claimed = false;
  // The policy the output's name is placed by: the run's, or for "Ask each
  // time" the one that the answer to a clash picked.
  CollisionPolicy policy = CollisionPolicy::Rename;
  bool replace = false;              // "Overwrite existing" on a file from before the run
  bool made_by_run = false;          // the folder is one this run created
  std::uint32_t next_candidate = 1;  // the next rename candidate to try
  bool moved_on = false;             // the output left its planned name for a free one
  const char* renamed = nullptr;     // the rename line's first word, once renamed
  std::uint64_t bytes = 0;           // the output's size, once written
  // The output is larger than the recipe's max_bytes, written at quality 1.
  bool over_max_bytes = false;
  // Held from placing the output until the source is deleted, by runs that
  // replace files or delete sources (see place_output).
  FolderLock lock;
};

// The n-th rename candidate: "stem (Copy 1)" .. "(Copy 9)", "stem (10)" ..
// "(99)", then "stem_<time stamp>" with the clock read again on every try.
std::string rename_candidate(const std::string& stem, int n, const Clock& clock) {
  if (n < 10) return stem + " (Copy " + std::to_string(n) + ")";
  if (n < 100) return stem + " (" + std::to_string(n) + ")";
  return stem + "_" + timestamp(clock);
}

// A name for the entry `path` of the plan's folder that reaches it through
// the folder the plan opened, for calls that take a path.
fs::path in_open_folder(const Plan& plan, const fs::path& path) {
  return name_of_open_folder(plan.folder_fd.get(), plan.folder) / path.filename();
}

// Whether the entry at `path` is an output this program made of the same
// source as plan's, in an earlier run or in another run going on now.
bool holds_output_of_source(const fs::path& path, const Plan& plan) {
  const RecordLookup found = read_source_record(in_open_folder(plan, path));
  return found.kind == RecordLookup::Kind::Recorded &&
         found.source.identity == plan.source.identity;
}

void plan_to_replace(Plan& plan, OutputClaims* claims, const LogLine& log);

// Moves plan.output to the next free rename candidate; false when there is
// none left. A name the batch planned for another of its files is passed
// over, so that the file converted later still finds its name free. Under
// "Overwrite existing" a candidate that holds an output of the same source
// (another run at once renamed it there first) is replaced rather than
// copied again.
bool take_next_free_name(Plan& plan, const ConvertOptions& options, const LogLine& log) {
  OutputClaims* claims = options.claims;
  const bool overwrite = plan.policy == CollisionPolicy::Overwrite;
  while (plan.next_candidate < MAX_RENAME_ATTEMPTS) {
    const std::string stem =
        rename_candidate(plan.stem, static_cast<int>(plan.next_candidate++), options.now);
    if (options.batch && options.batch->planned(plan.subfolder, stem)) continue;
    const fs::path candidate = plan.folder / (stem + "." + plan.extension);
    if (claims ? claims->try_claim(candidate, !plan.made_by_run, plan.folder_fd.get())
               : !entry_exists(candidate, plan.folder_fd.get())) {
      plan.output = candidate;
      plan.claimed = claims != nullptr;
      plan.moved_on = true;
      return true;
    }
    if (overwrite && !(claims && claims->written(candidate)) &&
        holds_output_of_source(candidate, plan)) {
      plan.output = candidate;
      plan.moved_on = true;
      plan_to_replace(plan, claims, log);
      return true;
    }
  }
  return false;
}

// The rename line's first word: "Ask each time" that nobody answered has
// its own.
const char* rename_word(CollisionPolicy policy) {
  return policy == CollisionPolicy::Ask ? "Auto-renamed: " : "Renamed: ";
}

// Whether "Overwrite existing" may replace the file at `target`. Never an
// output this run wrote, never another of the batch's sources, and never an
// output this program made of another source whose original is gone: that
// output may be the only copy of its picture (two runs at once with
// deletion, or a source converted and deleted before). Where the file system
// keeps no record of an output's source, a run that deletes sources replaces
// no file at all, as it cannot tell those outputs from others.
bool may_replace(const fs::path& target, const fs::path& source, const Plan& plan,
                 const ConvertOptions& options) {
  if (options.claims && options.claims->written(target)) return false;
  if (options.batch && options.batch->is_source(target) && !same_file(target, source)) return false;
  const RecordLookup found = read_source_record(in_open_folder(plan, target));
  switch (found.kind) {
    case RecordLookup::Kind::Recorded:
      return found.source.identity == plan.source.identity || original_still_there(found.source);
    case RecordLookup::Kind::Unsupported:
      return !options.recipe.delete_sources;
    case RecordLookup::Kind::None:
      return true;
  }
  return false;
}

// "Overwrite existing" on the file at plan.output, which is not this run's.
void plan_to_replace(Plan& plan, OutputClaims* claims, const LogLine& log) {
  if (claims) claims->claim(plan.output);
  plan.claimed = claims != nullptr;
  plan.replace = true;
  log("Overwriting: " + plan.output.string());
}

// Opens (making what is missing) the folder `beneath` below the output
// folder `root`. The output folder itself is the user's choice and may be
// reached through links; below it no level may be a link (LinkInTheWay).
UniqueFd open_output_folder(const fs::path& root, const fs::path& beneath, bool& made) {
  made = false;
  UniqueFd root_fd = open_path(root, O_PATH | O_DIRECTORY);
  if (!root_fd && errno == ENOENT) {
    made = fs::create_directories(root);
    root_fd = open_path(root, O_PATH | O_DIRECTORY);
  }
  if (!root_fd) throw system_error("cannot open the output folder", root);
  if (beneath.empty()) return root_fd;
  return open_beneath(root_fd.get(), root, beneath, made);
}

// Plans the output: its folder (made here), its name, and what to do about a
// file already there. Returns nullopt with the file's outcome when there is
// nothing to write.
std::optional<Outcome> plan_output(const fs::path& source, const fs::path& relative,
                                   const std::string& extension, const ConvertOptions& options,
                                   Plan& plan, const LogLine& log) {
  const std::string source_name = source.filename().string();
  OutputClaims* claims = options.claims;
  const std::tm planned_at = local_time(options.now);
  const fs::path sub = subfolder_of(relative, options);
  plan.subfolder = sub.native();
  fs::path& beneath = plan.beneath;
  beneath = sub;
  if (options.recipe.dated_folders) beneath /= format_time(planned_at, "%Y-%m-%d");
  plan.folder = options.output_folder;
  if (!beneath.empty()) plan.folder /= beneath;
  // A run clears each folder once of the leftovers of runs that were killed
  // while writing there. Every file opens its folder (making what is
  // missing, so a folder removed meanwhile is made again) level by level.
  const OutputClaims::Visit visit =
      claims ? claims->visit(plan.folder) : OutputClaims::Visit::First;
  if (visit == OutputClaims::Visit::First) {
    bool made = false;
    try {
      plan.folder_fd = open_output_folder(options.output_folder, beneath, made);
    } catch (...) {
      if (claims) claims->forget_visit(plan.folder);
      throw;
    }
    if (!made) remove_stale_temporaries(plan.folder_fd.get());
    if (made && claims) claims->mark_made(plan.folder);
    plan.made_by_run = made && claims;
  } else {
    bool made = false;
    plan.folder_fd = open_output_folder(options.output_folder, beneath, made);
    plan.made_by_run = visit == OutputClaims::Visit::AgainMadeByRun;
  }

  plan.stem = !options.stem.empty() ? options.stem : planned_stem(source, 1, options.recipe);
  if (plan.stem.empty()) {
    log("Error processing " + source_name + ": the name pattern \"" +
        options.recipe.name_pattern.text() + "\" gives it an empty name");
    return Outcome::Failed;
  }
  if (options.recipe.timestamped_names)
    plan.stem.append("_").append(format_time(planned_at, "%Y%m%d_%H%M%S"));
  plan.extension = extension;
  // The name the batch's plan gave this file: its own, or a numbered one
  // when an earlier file of the batch has the same.
  plan.output = plan.folder / (numbered_stem(plan.stem, options.copy_number) + "." + extension);
  plan.next_candidate = options.copy_number + 1;
  if (options.copy_number > 0) plan.renamed = "Renamed: ";

  // In a folder this run made, a name is free unless a worker of the run
  // holds it: nobody else's file can have been there before, and one that
  // another program puts there meanwhile keeps its name (place_output).
  if (claims ? claims->try_claim(plan.output, !plan.made_by_run, plan.folder_fd.get())
             : !entry_exists(plan.output, plan.folder_fd.get())) {
    plan.claimed = claims != nullptr;
    return std::nullopt;
  }
  // "Ask each time" asks here, before anything is converted, and the file
  // then follows the policy that the answer picks.
  if (plan.policy == CollisionPolicy::Ask && options.clash_questions)
    plan.policy = options.clash_questions->resolve(ClashQuestion{source, plan.output});
  if (plan.policy == CollisionPolicy::Skip) {
    log("Skipped: " + source_name + " (File already exists)");
    return Outcome::Skipped;
  }
  // A file that may not be replaced (an output of this run, a source of the
  // batch, another source's output whose original is gone) makes the output
  // take the next free name instead. Asked again when the output is placed.
  const bool overwrite = plan.policy == CollisionPolicy::Overwrite;
  if (overwrite && may_replace(plan.output, source, plan, options)) {
    plan_to_replace(plan, claims, log);
    return std::nullopt;
  }
  // Auto-rename, and "Ask each time" that nobody answered.
  if (!plan.renamed) plan.renamed = overwrite ? "Renamed: " : rename_word(plan.policy);
  if (!take_next_free_name(plan, options, log)) {
    log("Error: Too many duplicates for " + source_name);
    return Outcome::Failed;
  }
  return std::nullopt;
}

// Puts the finished output in place. A name chosen as free can have been
// taken since (by another run, or another program): such a name is never
// replaced; the policy is applied again instead. A replacement is decided
// here, with the folder's lock held when the run replaces or deletes (see
// write_output), so that no other run deletes the original of the file
// replaced between the look at its record and the replacement.
std::optional<Outcome> place_output(PendingOutput& pending, const fs::path& source, Plan& plan,
                                    const ConvertOptions& options, const LogLine& log) {
  const std::string source_name = source.filename().string();
  // A name taken while the output was written (by another program) meets
  // the policy again; "Ask each time" does not ask then, with the folder's
  // lock perhaps held, and renames.
  const CollisionPolicy policy = plan.policy;
  for (;;) {
    if (plan.replace) {
      if (may_replace(plan.output, source, plan, options)) {
        pending.place_replacing(plan.output);
        return std::nullopt;
      }
      plan.replace = false;
      if (plan.claimed) options.claims->release(plan.output);
      plan.claimed = false;
      if (!plan.renamed) plan.renamed = "Renamed: ";
      if (!take_next_free_name(plan, options, log)) {
        log("Error: Too many duplicates for " + source_name);
        return Outcome::Failed;
      }
      continue;
    }
    if (pending.place_new(plan.output)) return std::nullopt;
    if (plan.claimed) options.claims->release(plan.output);
    plan.claimed = false;
    if (policy == CollisionPolicy::Skip) {
      log("Skipped: " + source_name + " (File already exists)");
      return Outcome::Skipped;
    }
    // "Overwrite existing" replaces a file that appeared since as it would
    // have replaced it had it been there before; never once the output left
    // its planned name for a free one.
    if (policy == CollisionPolicy::Overwrite && !plan.moved_on &&
        may_replace(plan.output, source, plan, options)) {
      plan_to_replace(plan, options.claims, log);
      pending.place_replacing(plan.output);
      return std::nullopt;
    }
    // A free name that another run at once took for an output of this same
    // source (runs that found the batch in different states plan it under
    // different names) is replaced, not copied once more.
    if (policy == CollisionPolicy::Overwrite && plan.moved_on &&
        !(options.claims && options.claims->written(plan.output)) &&
        holds_output_of_source(plan.output, plan)) {
      plan_to_replace(plan, options.claims, log);
      pending.place_replacing(plan.output);
      return std::nullopt;
    }
    if (!plan.renamed)
      plan.renamed = policy == CollisionPolicy::Overwrite ? "Renamed: " : rename_word(policy);
    if (!take_next_free_name(plan, options, log)) {
      log("Error: Too many duplicates for " + source_name);
      return Outcome::Failed;
    }
  }
}

// Whether `source` is no longer there: another run converted and deleted it
// (or someone removed it) since the run listed it.
bool source_gone(const fs::path& source) {
  struct stat st {};
  return ::lstat(source.c_str(), &st) != 0 && errno == ENOENT;
}

std::string gone_line(const std::string& source_name) {
  return "Skipped: " + source_name + " (Source no longer exists)";
}

std::string error_text(const std::exception& e) {
  if (const auto* fe = dynamic_cast<const fs::filesystem_error*>(&e)) return describe(*fe);
  // Running out of memory fails the one file, whichever layer noticed it.
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "not enough memory";
  // Every other failure, memory that ran out in a library included
  // (imaging::OutOfMemoryError), says it in its own message.
  return e.what();
}

// Opens the pending output in the plan's folder. A folder removed since it
// was planned (by hand while the run goes on) is made again.
void open_pending(std::optional<PendingOutput>& pending, Plan& plan,
                  const ConvertOptions& options) {
  try {
    pending.emplace(plan.folder_fd.get(), plan.folder);
  } catch (const fs::filesystem_error& e) {
    if (e.code() != std::errc::no_such_file_or_directory) throw;
    bool made = false;
    plan.folder_fd = open_output_folder(options.output_folder, plan.beneath, made);
    pending.emplace(plan.folder_fd.get(), plan.folder);
  }
}

// What converting `opened` reserves from the run's budget: its peak memory,
// or under an address-space limit the address space that memory takes, so
// that two files whose probes (ensure_memory_available) pass one after the
// other do not then run out together.
std::uint64_t reservation_for(const imaging::Image& opened, imaging::OutputFormat format,
                              const Recipe& recipe) {
  std::uint64_t needed = imaging::memory_needed(opened, format, recipe.quality);
  // A search for the quality that fits max_bytes holds the picture whole
  // (8 bits a sample, RGB or RGBA) and the encoding it keeps.
  if (recipe.max_bytes > 0 && takes_max_bytes(format)) {
    const imaging::ImageSize size = imaging::output_size(opened);
    needed += std::uint64_t(size.width) * std::uint64_t(size.height) * 4 * 2;
  }
  return imaging::address_space_limited() ? imaging::address_space_needed(needed) : needed;
}

// The access and modification times of the source, read before the source
// is (reading it may move its access time on); nothing, with a line that
// says so, when they cannot be read.
std::optional<std::array<timespec, 2>> source_dates(const ReachablePath& source,
                                                    const std::string& name, const LogLine& log) {
  struct stat st {};
  if (::stat(source.get().c_str(), &st) == 0)
    return std::array<timespec, 2>{st.st_atim, st.st_mtim};
  log("Could not keep the dates of " + name + ": " + std::generic_category().message(errno));
  return std::nullopt;
}

// Gives the output at `fd` those times. A file system that refuses them
// leaves the output as it is, with a line that says so.
void keep_dates(const std::array<timespec, 2>& dates, int fd, const std::string& name,
                const LogLine& log) {
  if (::futimens(fd, dates.data()) != 0)
    log("Could not keep the dates of " + name + ": " + std::generic_category().message(errno));
}

// Decodes the source, brings it into the target's form and encodes it into a
// file that has no name yet, then puts it in place (place_output). Returns
// the file's outcome when it ends here (failed, or skipped at placing), and
// nothing once the output is in place.
std::optional<Outcome> write_output(const fs::path& source, const ReachablePath& reachable,
                                    imaging::OutputFormat format, Plan& plan,
                                    const ConvertOptions& options, const LogLine& log) {
  // When sources are to be deleted, the output is forced to the disk first,
  // so that a crash or power cut can never leave neither.
  const std::string source_name = source.filename().string();
  try {
    std::optional<PendingOutput> opened_output;
    open_pending(opened_output, plan, options);
    PendingOutput& pending = *opened_output;
    const std::optional<std::array<timespec, 2>> dates =
        options.recipe.keep_dates ? source_dates(reachable, source_name, log) : std::nullopt;
    {
      imaging::Image opened = imaging::open_image(reachable.get(), options.recipe.resize);
      // Only the header is read so far. The file waits here until the run's
      // memory budget has room for what it takes at its peak, and gives the
      // memory back when it is done, after the image is released.
      MemoryBudget::Reservation memory;
      if (options.memory_budget)
        memory = options.memory_budget->reserve(reservation_for(opened, format, options.recipe));
      imaging::Image image =
          imaging::prepare_for_target(std::move(opened), format, options.recipe.strip_metadata);
      if (options.recipe.max_bytes > 0 && takes_max_bytes(format)) {
        const imaging::SizedEncoding sized =
            imaging::encode_within(image, format, options.recipe.quality, options.recipe.max_bytes,
                                   pending.fd(), plan.output);
        plan.over_max_bytes = !sized.fits;
      } else {
        imaging::encode_image(image, format, imaging::EncodeOptions{options.recipe.quality},
                              pending.fd(), plan.output);
      }
    }  // the decoded image and the source file are released here
    if (dates) keep_dates(*dates, pending.fd(), source_name, log);
    // The output says which source it was made from before it has a name.
    write_source_record(pending.fd(), plan.source, plan.output);
    if (options.recipe.delete_sources) pending.sync(plan.output);
    plan.bytes = pending.size();
    // Runs that may replace a file, or delete the sources of what they put
    // in place, do both under the folder's lock: another such run never
    // sees a file as replaceable whose original this one is deleting.
    if (options.recipe.delete_sources || plan.policy == CollisionPolicy::Overwrite)
      plan.lock = FolderLock(name_of_open_folder(plan.folder_fd.get(), plan.folder));
    if (auto outcome = place_output(pending, source, plan, options, log)) return outcome;
    if (options.claims) options.claims->mark_written(plan.output);
    if (options.recipe.delete_sources) sync_folder(plan.folder_fd.get(), plan.folder);
  } catch (const std::exception& e) {
    if (plan.claimed) options.claims->release(plan.output);
    if (source_gone(reachable.get())) {
      log(gone_line(source_name));
      return Outcome::Skipped;
    }
    log("Error: " + source_name + " - " + error_text(e));
    return Outcome::Failed;
  }
  return std::nullopt;
}

// Deletes the source of a converted file, unless the output is the source
// itself, its data was damaged, or it lies outside the input folder; a
// source kept is told through `notice`.
void delete_source(const fs::path& source, const ReachablePath& reachable, const Plan& plan,
                   const ConvertOptions& options, const imaging::DecodeWarnings& decode_warnings,
                   const std::optional<SourceSnapshot>& before, const LogLine& log,
                   const LogLine& notice) {
  // Compared by identity once the output exists, so that a link or another
  // name for the source is recognised as the same file.
  struct stat source_st {
  }, output_st{};
  if (::stat(reachable.get().c_str(), &source_st) == 0 &&
      ::fstatat(plan.folder_fd.get(), plan.output.filename().c_str(), &output_st, 0) == 0 &&
      FileId::of(source_st) == FileId::of(output_st))
    return;
  const std::string source_name = source.filename().string();
  bool keep_source = false;
  // An output that the largest size forced down to the lowest quality is
  // not what was asked for: the source stays to be converted again.
  if (plan.over_max_bytes) {
    notice("Kept original " + source_name + ": its output is larger than " +
           std::to_string(options.recipe.max_bytes / 1024) + " KB even at the lowest quality");
    keep_source = true;
  }
  // A source that decoded only with warnings (a damaged JPEG comes out partly
  // grey, a cut-off file partly empty) may hold more than its output: it stays.
  if (const std::string damage = decode_warnings.text(); !damage.empty()) {
    notice("Kept original " + source_name + ": damaged image data (" + damage + ")");
    keep_source = true;
  }
  // A source reached through a link that leads out of the input folder is
  // not this run's to delete.
  // The entry removed is the one examined, in the folder opened for it.
  SourceEntry entry;
  if (const auto outside = outside_input_folder(source, options.input_base, entry)) {
    notice("Kept original " + source_name + ": " + *outside);
    keep_source = true;
  }
  if (keep_source) return;
  // Damage that the decoding passed over, or a source that changed while it
  // converted (source_guard.h).
  if (const std::string reason = reason_to_keep(reachable.get(), before, options.memory_budget);
      !reason.empty()) {
    notice("Kept original " + source_name + ": " + reason);
    return;
  }
  if (entry.folder && ::unlinkat(entry.folder.get(), entry.name.c_str(), 0) == 0) {
    log("Deleted original: " + source_name);
  } else {
    const int error = entry.folder ? errno : entry.error;
    log("Failed to delete original " + source_name + ": " + std::generic_category().message(error));
  }
}

// Fills in options.report, if any, for a file that ended with `outcome`.
void report_output(const ConvertOptions& options, const Plan& plan, Outcome outcome) {
  if (!options.report || outcome == Outcome::Failed) return;
  FileReport& report = *options.report;
  report.output = plan.output;
  if (outcome != Outcome::Converted) return;
  report.bytes = plan.bytes;
  report.renamed = plan.renamed != nullptr;
  report.replaced = plan.replace;
  report.over_max_bytes = plan.over_max_bytes;
}

}  // namespace

fs::path output_subfolder(const fs::path& source, const ConvertOptions& options) {
  return subfolder_of(relative_to_base(source, options), options);
}

SourcePlace source_place(const fs::path& source, const ConvertOptions& options) {
  const fs::path relative = relative_to_base(source, options);
  return {relative.empty() || relative == "." ? source : relative, subfolder_of(relative, options)};
}

Outcome convert_file(const fs::path& source, const ConvertOptions& options,
                     std::vector<std::string>& log_lines) {
  const std::string source_name = source.filename().string();
  const LogLine log = [&](std::string line) { log_lines.push_back(std::move(line)); };
  const LogLine notice = [&](std::string line) {
    if (options.report) options.report->notices.push_back(log_lines.size());
    log_lines.push_back(std::move(line));
  };
  if (options.report) *options.report = FileReport{};

  const imaging::OutputFormat format = options.recipe.format;

  // The source relative to the input base; "." in single-file mode.
  const fs::path relative = relative_to_base(source, options);

  Plan plan;
  plan.policy = options.recipe.collision_policy;
  // The source at any depth, and what the output records of it. A source
  // that another run has taken meanwhile is skipped, not failed.
  std::optional<ReachablePath> reachable;
  try {
    reachable.emplace(source);
  } catch (const std::exception& e) {
    log("Error processing " + source_name + ": " + error_text(e));
    return Outcome::Failed;
  }
  if (const auto identity = identity_of(reachable->get())) {
    plan.source = SourceRecord{*identity, normalised_absolute(source)};
  } else if (errno == ENOENT && source_gone(reachable->get())) {
    // The entry itself is gone; a link whose target is missing fails below.
    log(gone_line(source_name));
    report_output(options, plan, Outcome::Skipped);
    return Outcome::Skipped;
  }
  try {
    if (auto outcome =
            plan_output(source, relative, imaging::output_extension(format), options, plan, log)) {
      report_output(options, plan, *outcome);
      return *outcome;
    }
  } catch (const std::exception& e) {
    log("Error processing " + source_name + ": " + error_text(e));
    return Outcome::Failed;
  }

  // Warnings that the decoder gives about damaged data in this source, noted
  // for this file alone while other workers convert theirs. Kept until the
  // decoded image is released: libvips reports some when it closes the file.
  imaging::DecodeWarnings decode_warnings;
  // The source as it was before it was read, to tell whether it changed.
  const std::optional<SourceSnapshot> before =
      options.recipe.delete_sources ? snapshot_source(reachable->get()) : std::nullopt;

  if (auto outcome = write_output(source, *reachable, format, plan, options, log)) {
    report_output(options, plan, *outcome);
    return *outcome;
  }
  report_output(options, plan, Outcome::Converted);
  if (plan.renamed) log(plan.renamed + source_name + ARROW + plan.output.filename().string());
  if (plan.over_max_bytes)
    notice("Could not reach " + std::to_string(options.recipe.max_bytes / 1024) +
           " KB: " + plan.output.filename().string() + " is " +
           std::to_string((plan.bytes + 1023) / 1024) + " KB at the lowest quality");

  if (options.recipe.delete_sources)
    delete_source(source, *reachable, plan, options, decode_warnings, before, log, notice);

  const std::string shown = options.recipe.mirror_folders && relative != "." && !relative.empty()
                                ? relative.string()
                                : source_name;
  log("Converted: " + shown + ARROW + plan.output.filename().string());
  return Outcome::Converted;
}

}  // namespace velmora
