#include "conversion/conversion_run.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "conversion/cleanup.h"
#include "conversion/log_file.h"
#include "conversion/memory_budget.h"
#include "imaging/formats.h"

namespace fs = std::filesystem;

namespace velmora {

namespace {

// The log line of a cancelled run.
std::string run_cancelled_line(int done, int total) {
  return "Conversion cancelled after " + std::to_string(done) + " of " + std::to_string(total) +
         " files";
}

}  // namespace

std::size_t files_to_process(std::size_t listed, int max_files) {
  if (max_files < 1) return 0;
  return std::min(listed, static_cast<std::size_t>(max_files));
}

JobSnapshot make_job(const fs::path& output_folder, const Settings& settings,
                     const JobOverrides& overrides) {
  JobSnapshot job;
  job.output_folder = output_folder;
  job.recipe = make_recipe(settings, overrides.recipe);
  job.cleanup_empty_folders =
      overrides.cleanup_empty_folders.value_or(settings.cleanup_empty_folders);
  job.save_log_file = overrides.log_file || settings.save_log_file;
  job.log_path = overrides.log_file ? *overrides.log_file : fs::path(settings.log_path);
  job.thread_count = std::max(1, overrides.thread_count.value_or(
                                     settings.enable_multithreading ? settings.thread_count : 1));
  job.memory_limit =
      overrides.memory_limit.value_or(static_cast<std::uint64_t>(settings.memory_limit_mb) << 20);
  return job;
}

JobSnapshot build_job_snapshot(const std::vector<fs::path>& file_paths, const JobControls& controls,
                               const Settings& settings) {
  JobSnapshot job = make_job(controls.output_folder, settings, controls.overrides);
  const std::size_t n = files_to_process(file_paths.size(), controls.max_files);
  job.files.assign(file_paths.begin(), file_paths.begin() + static_cast<std::ptrdiff_t>(n));
  job.input_base = controls.input_base;
  return job;
}

namespace {

// The options each file is converted with: one set per input base.
std::vector<ConvertOptions> build_options(const JobSnapshot& job) {
  ConvertOptions common;
  common.output_folder = job.output_folder;
  common.recipe = job.recipe;
  std::vector<ConvertOptions> options;
  if (job.base_index.empty()) {
    common.input_base = job.input_base;
    options.push_back(std::move(common));
  } else {
    for (const fs::path& base : job.input_bases) {
      options.push_back(common);
      options.back().input_base = base;
    }
  }
  return options;
}

const ConvertOptions& options_for(const JobSnapshot& job, const std::vector<ConvertOptions>& all,
                                  std::size_t i) {
  if (job.base_index.empty() || i >= job.base_index.size() || job.base_index[i] >= all.size())
    return all.front();
  return all[job.base_index[i]];
}

// listed_positions over `options` (build_options(job)).
std::vector<std::uint64_t> positions_in_list(const JobSnapshot& job,
                                             const std::vector<ConvertOptions>& options,
                                             const std::vector<fs::path>& files) {
  struct Listed {
    std::size_t input = 0;
    fs::path folder;  // below the input
    std::string name;
  };
  std::vector<Listed> listed(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const ConvertOptions& o = options_for(job, options, i);
    const fs::path below = source_place(files[i], o).listed;
    listed[i] = {static_cast<std::size_t>(&o - options.data()), below.parent_path(),
                 below.filename().native()};
  }
  std::vector<std::size_t> order(files.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Paths compare folder by folder, so a folder's own files (a shorter
  // folder) come before those of its sub-folders; names by their bytes, as
  // the file list sorts them.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::tie(listed[a].input, listed[a].folder, listed[a].name) <
           std::tie(listed[b].input, listed[b].folder, listed[b].name);
  });
  std::vector<std::uint64_t> positions(files.size());
  for (std::size_t place = 0; place < order.size(); ++place) positions[order[place]] = place + 1;
  return positions;
}

}  // namespace

std::vector<std::uint64_t> listed_positions(const JobSnapshot& job,
                                            const std::vector<fs::path>& files) {
  return positions_in_list(job, build_options(job), files);
}

BatchNames plan_batch_names(const JobSnapshot& job, const std::vector<fs::path>& files) {
  const std::vector<ConvertOptions> options = build_options(job);
  const std::string extension = "." + imaging::output_extension(job.recipe.format);
  // The stems of a name pattern, made once per file (they may read its
  // header); the files are put in the list's order only for {n}.
  std::vector<std::string> stems;
  if (const NamePattern& pattern = job.recipe.name_pattern; !pattern.keeps_source_name()) {
    const std::vector<std::uint64_t> positions = pattern.reads_position()
                                                     ? positions_in_list(job, options, files)
                                                     : std::vector<std::uint64_t>(files.size(), 1);
    stems.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i)
      stems.push_back(planned_stem(files[i], positions[i], job.recipe));
  }
  // With dated folders or time-stamped names an output never lands where
  // its source is.
  const bool may_be_own_place = !job.recipe.dated_folders && !job.recipe.timestamped_names;
  BatchNames names(files.size(), [&](std::size_t i) {
    const ConvertOptions& o = options_for(job, options, i);
    const SourcePlace place = source_place(files[i], o);
    BatchNames::File f;
    f.path = files[i];
    f.folder = place.subfolder.native();
    f.stem = stems.empty() ? files[i].stem().native() : stems[i];
    // Of files whose outputs share a name, the one a scan lists first keeps
    // it: by folder, then by the extension's place in the scan's order.
    const int extension_index = imaging::input_extension_index(files[i].filename().native());
    f.order = place.listed.parent_path().native();
    f.order.append(1, '\0').append(1, static_cast<char>('A' + extension_index + 1));
    f.order.append(files[i].filename().native());
    if (may_be_own_place) f.output = o.output_folder / place.subfolder / (f.stem + extension);
    return f;
  });
  if (!stems.empty()) names.keep_stems(std::move(stems));
  return names;
}

namespace {

// A worker's own copy of the options, whose converter reports each file's
// output into `report`.
std::vector<ConvertOptions> reporting_into(const std::vector<ConvertOptions>& options,
                                           FileReport& report) {
  std::vector<ConvertOptions> mine = options;
  for (ConvertOptions& o : mine) o.report = &report;
  return mine;
}

// Runs the converter for one file; a converter that throws after all still
// leaves one failure line instead of ending the run.
Outcome convert_guarded(const FileConverter& convert, const fs::path& file,
                        const ConvertOptions& options, std::vector<std::string>& lines) {
  try {
    return convert(file, options, lines);
  } catch (const std::bad_alloc&) {
    lines.push_back("Error: " + file.filename().string() + " - not enough memory");
  } catch (const std::exception& e) {
    lines.push_back("Error: " + file.filename().string() + " - " + e.what());
  } catch (...) {
    lines.push_back("Error: " + file.filename().string() + " - unknown error");
  }
  return Outcome::Failed;
}

// Converts one file with options from reporting_into(..., report), which ends
// up describing this file alone, with its conversion time; its output is
// named as file `place` of the batch's plan.
Outcome convert_one(const FileConverter& convert, const fs::path& file,
                    const ConvertOptions& options, std::size_t place,
                    std::vector<std::string>& lines, FileReport& report) {
  report = FileReport{};
  const auto start = std::chrono::steady_clock::now();
  Outcome outcome;
  const std::uint32_t copy_number = options.batch ? options.batch->copy_number(place) : 0;
  const std::string* stem = options.batch ? options.batch->stem(place) : nullptr;
  if (copy_number == 0 && !stem) {
    outcome = convert_guarded(convert, file, options, lines);
  } else {
    ConvertOptions named = options;
    named.copy_number = copy_number;
    if (stem) named.stem = *stem;
    outcome = convert_guarded(convert, file, named, lines);
  }
  report.elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  return outcome;
}

// Counters and reports shared by the single- and multi-worker loops, so that
// both produce the same sequence of events for the same outcomes.
class RunReporter {
 public:
  RunReporter(ConversionSink& sink, ConversionLog& log, std::size_t total)
      : sink_(sink), log_(log) {
    result.total = static_cast<int>(total);
  }

  // File i is next.
  void before_file(std::size_t i, const fs::path& file) { sink_.file_started(i, file); }

  // File i is done; its lines go to the log in list order.
  void record(std::size_t i, const fs::path& file, Outcome outcome,
              const std::vector<std::string>& lines, const FileReport& report) {
    log_.append_all(lines);
    result.add(outcome);
    if (outcome == Outcome::Converted && report.over_max_bytes) ++result.over_max_size;
    sink_.file_finished_with_report(i, file, outcome, lines, report);
  }

  void cancelled() { result.cancelled = true; }

  void activity(const RunActivity& now) { sink_.run_activity(now); }

  RunResult result;

 private:
  ConversionSink& sink_;
  ConversionLog& log_;
};

// The log line of a run that an error stopped before its end.
void note_run_stopped(ConversionLog& log, const char* reason) noexcept {
  try {
    log.append_past_cap(std::string("Error: the run stopped - ") + reason);
  } catch (const std::exception&) {
    // Not even this line fits in memory: the restored window must do.
  }
}

// The place of file i of the job in its batch's plan.
std::size_t place_in_batch(const JobSnapshot& job, std::size_t i) {
  return i < job.batch_index.size() ? job.batch_index[i] : i;
}

void run_single(const JobSnapshot& job, const std::vector<ConvertOptions>& options,
                RunReporter& reporter, const std::atomic<bool>& cancelled,
                const FileConverter& convert) {
  const std::size_t total = job.files.size();
  std::vector<std::string> lines;
  FileReport report;
  const std::vector<ConvertOptions> mine = reporting_into(options, report);
  RunActivity activity;
  for (std::size_t i = 0; i < total; ++i) {
    if (cancelled.load()) {
      reporter.cancelled();
      return;
    }
    const fs::path& file = job.files[i];
    reporter.before_file(i, file);
    activity.in_hand.assign(1, RunActivity::InHand{i, file});
    reporter.activity(activity);
    lines.clear();
    const Outcome outcome = convert_one(convert, file, options_for(job, mine, i),
                                        place_in_batch(job, i), lines, report);
    reporter.record(i, file, outcome, lines, report);
    activity.add(outcome);
    activity.in_hand.clear();
    reporter.activity(activity);
  }
}

// Files whose outputs would carry the same name in the same folder must be
// converted one after the other in list order, so that skips, overwrites and
// renames among them come out as with one worker. The key is deliberately
// coarse (no time stamps, no dated folder, ASCII case folded): a false match
// only costs a little parallelism.
std::string output_key(const fs::path& file, const ConvertOptions& options, std::size_t place) {
  std::string key;
  if (options.recipe.mirror_folders) {
    const fs::path folder = file.lexically_relative(options.input_base).parent_path();
    if (!folder.empty() && folder != ".") key = folder.string();
  }
  key += '\0';
  const std::string* stem = options.batch ? options.batch->stem(place) : nullptr;
  key += stem ? *stem : file.stem().string();
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

struct WorkPlan {
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> heads;  // first file of every chain, in list order
  std::vector<std::size_t> next;   // the next file of the same chain, or kNone
};

WorkPlan plan_chains(const JobSnapshot& job, const std::vector<ConvertOptions>& options) {
  const std::size_t total = job.files.size();
  WorkPlan plan;
  plan.next.assign(total, WorkPlan::kNone);
  std::unordered_map<std::string, std::size_t> last_of_key;
  last_of_key.reserve(total);
  for (std::size_t i = 0; i < total; ++i) {
    auto [it, inserted] = last_of_key.try_emplace(
        output_key(job.files[i], options_for(job, options, i), place_in_batch(job, i)), i);
    if (inserted) {
      plan.heads.push_back(i);
    } else {
      plan.next[it->second] = i;
      it->second = i;
    }
  }
  return plan;
}

// Several workers convert while the run's own thread reports the finished
// files in list order, giving the same reports as run_single. A worker takes
// a whole chain at a time (see plan_chains); each file's outcome and lines
// wait in its slot until the reporting thread reaches the file.
class ParallelRun {
 public:
  ParallelRun(const JobSnapshot& job, const std::vector<ConvertOptions>& options,
              const std::atomic<bool>& cancelled, const FileConverter& convert)
      : job_(job),
        options_(options),
        cancelled_(cancelled),
        convert_(convert),
        plan_(plan_chains(job, options)),
        slots_(job.files.size()),
        state_(job.files.size(), kWaiting) {}

  ParallelRun(const ParallelRun&) = delete;
  ParallelRun& operator=(const ParallelRun&) = delete;

  // Only when reporting failed part-way do workers still run here; they end
  // at the end of their chains.
  ~ParallelRun() { join(); }

  // Starts up to `workers` threads, no more than there are chains; returns
  // how many started.
  std::size_t start(std::size_t workers) {
    workers = std::min(workers, plan_.heads.size());
    threads_.reserve(workers);
    reported_.resize(workers);
    {
      std::lock_guard lock(mutex_);
      running_ = workers;
    }
    for (std::size_t w = 0; w < workers; ++w) {
      try {
        threads_.emplace_back([this, w] { work(w); });
      } catch (const std::exception&) {
        std::lock_guard lock(mutex_);
        running_ -= workers - w;
        break;
      }
    }
    return threads_.size();
  }

  // Reports every file in list order once it is finished. When the run is
  // cancelled, reports the files finished up to then and the cancellation.
  // Returns when every worker has ended.
  void report(RunReporter& reporter) {
    const std::size_t total = job_.files.size();
    std::unique_lock lock(mutex_);
    std::size_t i = 0;
    while (i < total && report_file(lock, i, reporter)) ++i;
    if (i < total) report_cancelled(lock, i, reporter);
    tell_activity(lock, reporter);
    lock.unlock();
    join();
  }

 private:
  enum : unsigned char { kWaiting, kStarted, kDone };
  struct Slot {
    Outcome outcome = Outcome::Failed;
    std::vector<std::string> lines;
    FileReport report;
    std::size_t worker = 0;  // who filled it, and so who frees it
  };

  // A worker: takes the next chain until none is left or the run is
  // cancelled.
  void work(std::size_t w) {
    std::vector<std::string> lines;
    FileReport report;
    const std::vector<ConvertOptions> mine = reporting_into(options_, report);
    while (!cancelled_.load()) {
      const std::size_t h = next_head_.fetch_add(1);
      if (h >= plan_.heads.size()) break;
      convert_chain(w, plan_.heads[h], mine, lines, report);
    }
    {
      std::lock_guard lock(mutex_);
      --running_;
    }
    changed_.notify_one();
  }

  // Converts the files of one chain in order; a cancellation stops it before
  // its next file.
  void convert_chain(std::size_t w, std::size_t head, const std::vector<ConvertOptions>& options,
                     std::vector<std::string>& lines, FileReport& report) {
    for (std::size_t i = head; i != WorkPlan::kNone; i = plan_.next[i]) {
      if (i != head && cancelled_.load()) break;
      // The reporting thread is not woken here: it looks for finished files
      // every REPORT_INTERVAL (see report_file).
      {
        std::lock_guard lock(mutex_);
        state_[i] = kStarted;
        auto& in_hand = activity_.in_hand;
        const auto at = std::lower_bound(
            in_hand.begin(), in_hand.end(), i,
            [](const RunActivity::InHand& f, std::size_t n) { return f.index < n; });
        in_hand.insert(at, RunActivity::InHand{i, job_.files[i]});
        activity_changed_ = true;
      }
      lines.clear();
      const Outcome outcome = convert_one(convert_, job_.files[i], options_for(job_, options, i),
                                          place_in_batch(job_, i), lines, report);
      std::vector<Slot> reported;
      {
        std::lock_guard lock(mutex_);
        slots_[i].outcome = outcome;
        slots_[i].lines.swap(lines);
        slots_[i].report = std::move(report);
        slots_[i].worker = w;
        state_[i] = kDone;
        reported.swap(reported_[w]);
        activity_.add(outcome);
        std::erase_if(activity_.in_hand,
                      [i](const RunActivity::InHand& f) { return f.index == i; });
        activity_changed_ = true;
      }
      // Freed here, outside the lock, by the thread that allocated them.
      reported.clear();
    }
  }

  // Reports file i once a worker has finished it (with `lock` held on entry
  // and on return). Returns false, reporting nothing, when all workers have
  // stopped without taking it: every file is handed out unless the run is
  // cancelled, so that marks the cancellation.
  bool report_file(std::unique_lock<std::mutex>& lock, std::size_t i, RunReporter& reporter) {
    // Waking the reporting thread for every file that starts or ends cost
    // each small file two context switches, and on a machine with as many
    // cores as workers the woken thread took a worker's core. It looks now
    // and then instead, and reports every file finished since in one go; a
    // worker that ends wakes it at once.
    while (state_[i] == kWaiting && running_ != 0) {
      changed_.wait_for(lock, REPORT_INTERVAL);
      tell_activity(lock, reporter);
    }
    if (state_[i] == kWaiting) return false;
    lock.unlock();
    reporter.before_file(i, job_.files[i]);
    lock.lock();
    while (state_[i] != kDone) {
      changed_.wait_for(lock, REPORT_INTERVAL);
      tell_activity(lock, reporter);
    }
    Slot slot = std::move(slots_[i]);
    lock.unlock();
    reporter.record(i, job_.files[i], slot.outcome, slot.lines, slot.report);
    lock.lock();
    // The worker frees what it allocated: memory freed by another thread
    // waits for the lock of the allocating thread's heap, which that thread
    // takes for nearly every allocation, and the two would stall each other
    // for every file.
    reported_[slot.worker].push_back(std::move(slot));
    return true;
  }

  // Tells the reporter what the workers have done and hold, when that
  // changed since it was last told (with `lock` held on entry and on return).
  void tell_activity(std::unique_lock<std::mutex>& lock, RunReporter& reporter) {
    if (!activity_changed_) return;
    activity_changed_ = false;
    const RunActivity now = activity_;
    lock.unlock();
    reporter.activity(now);
    lock.lock();
  }

  // The run was cancelled before file `first`, and the workers have stopped.
  // Files further down a chain that were already finished still count.
  void report_cancelled(std::unique_lock<std::mutex>& lock, std::size_t first,
                        RunReporter& reporter) {
    for (std::size_t j = first + 1; j < job_.files.size(); ++j) {
      if (state_[j] != kDone) continue;
      lock.unlock();
      reporter.record(j, job_.files[j], slots_[j].outcome, slots_[j].lines, slots_[j].report);
      lock.lock();
    }
    reporter.cancelled();
  }

  void join() {
    for (std::thread& t : threads_)
      if (t.joinable()) t.join();
  }

  const JobSnapshot& job_;
  const std::vector<ConvertOptions>& options_;
  const std::atomic<bool>& cancelled_;
  const FileConverter& convert_;
  const WorkPlan plan_;
  std::vector<Slot> slots_;
  std::vector<unsigned char> state_;         // per file: kWaiting, kStarted or kDone
  std::vector<std::vector<Slot>> reported_;  // per worker: reported slots it is to free
  RunActivity activity_;                     // what the workers have done and hold
  bool activity_changed_ = false;            // since the reporter was last told
  std::mutex mutex_;  // guards the above, slots_, state_, reported_ and running_
  std::condition_variable changed_;
  std::size_t running_ = 0;  // workers that have not ended
  // How long the reporting thread leaves finished files unreported at most.
  static constexpr std::chrono::milliseconds REPORT_INTERVAL{10};
  std::atomic<std::size_t> next_head_{0};
  std::vector<std::thread> threads_;
};

void run_parallel(const JobSnapshot& job, const std::vector<ConvertOptions>& options,
                  RunReporter& reporter, const std::atomic<bool>& cancelled,
                  const FileConverter& convert, std::size_t workers) {
  ParallelRun run(job, options, cancelled, convert);
  if (run.start(workers) == 0) {
    run_single(job, options, reporter, cancelled, convert);
    return;
  }
  run.report(reporter);
}

}  // namespace

RunResult conversion_worker(const JobSnapshot& snapshot, ConversionSink& sink,
                            std::atomic<bool>& cancelled, ConversionLog& log,
                            const FileConverter& convert) {
  const std::size_t total = snapshot.files.size();
  RunReporter reporter(sink, log, total);
  try {
    sink.run_started(static_cast<int>(total));
    std::vector<ConvertOptions> options = build_options(snapshot);
    // Names picked by one worker are reserved before they are written, so
    // that two workers never choose the same free name, and the run's own
    // outputs are remembered, so that it never replaces one of them.
    OutputClaims claims;
    for (ConvertOptions& o : options) o.claims = &claims;
    // Outputs are named by the batch's plan: the job's, or one made here
    // over the job's files.
    std::shared_ptr<const BatchNames> batch = snapshot.batch;
    if (!batch) batch = std::make_shared<BatchNames>(plan_batch_names(snapshot, snapshot.files));
    for (ConvertOptions& o : options) o.batch = batch.get();
    // Files that hold their whole picture share one memory budget, so that
    // the workers wait for each other rather than overcommit the machine.
    MemoryBudget memory_budget(memory_budget_for(snapshot.memory_limit));
    for (ConvertOptions& o : options) o.memory_budget = &memory_budget;
    // Clashes under "Ask each time" are put to the sink, one at a time.
    ClashQuestions clash_questions(sink, cancelled);
    for (ConvertOptions& o : options) o.clash_questions = &clash_questions;
    const std::size_t workers = static_cast<std::size_t>(std::max(1, snapshot.thread_count));
    if (workers > 1 && total > 1)
      run_parallel(snapshot, options, reporter, cancelled, convert, workers);
    else
      run_single(snapshot, options, reporter, cancelled, convert);

    if (reporter.result.cancelled) {
      const RunResult& r = reporter.result;
      log.append_past_cap(run_cancelled_line(r.done(), r.total));
    } else {
      if (snapshot.cleanup_empty_folders && !snapshot.output_folder.empty())
        cleanup_empty_folders(snapshot.output_folder, log);
      if (snapshot.save_log_file) {
        // A log file that cannot be appended to is said so in the run's log
        // (the window's log viewer) and in the result; the run still ends
        // with its summary.
        std::string reason;
        if (!append_log_file(snapshot.log_path, log.lines(), std::chrono::system_clock::now(),
                             &reason)) {
          reporter.result.log_file_error = log_file_error_line(snapshot.log_path, reason);
          log.append_past_cap(reporter.result.log_file_error);
        }
      }
      reporter.result.completed = true;
    }
  } catch (const std::exception& e) {
    // Only running out of memory or threads gets here: the run stops, its log
    // says why, and the window is still given back to the user below.
    note_run_stopped(log, e.what());
  } catch (...) {
    note_run_stopped(log, "unknown error");
  }
  sink.run_finished(reporter.result);
  cancelled.store(false);
  return reporter.result;
}

}  // namespace velmora
