// "Ask each time" without a window: the question a run puts to its sink when
// an output's name is taken, what each answer does to the file and its log,
// answers for the rest of the run, a cancel while the question is open, and
// one question at a time however many workers clash.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "conversion/clash_question.h"
#include "conversion/conversion_run.h"
#include "support/image_fixtures.h"
#include "support/run_support.h"
#include "support/slowdown.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace velmora;
namespace vt = velmora::testing;

namespace {

const std::string ARROW = " \u2192 ";
const std::string PLACEHOLDER = "placeholder";

// A sink that answers every question with the next reply of its script
// (nobody answers once the script is used up) and writes the questions down.
class ScriptedSink : public vt::RecordingSink {
 public:
  explicit ScriptedSink(std::vector<std::optional<ClashReply>> script)
      : script_(std::move(script)) {}

  std::optional<ClashReply> ask_clash(const ClashQuestion& question,
                                      const std::atomic<bool>&) override {
    std::lock_guard lock(mutex_);
    questions.push_back(question);
    if (questions.size() > script_.size()) return std::nullopt;
    return script_[questions.size() - 1];
  }

  std::vector<ClashQuestion> questions;

 private:
  std::mutex mutex_;
  std::vector<std::optional<ClashReply>> script_;
};

struct Folders {
  vt::TempDir dir;
  fs::path in = dir / "in";
  fs::path out = dir / "out";
  Folders() {
    fs::create_directories(in);
    fs::create_directories(out);
  }

  // Sources in `in` and, for each, a file already holding its output's name.
  std::vector<fs::path> clashing(const std::vector<std::string>& stems) {
    std::vector<fs::path> files;
    for (const std::string& stem : stems) {
      files.push_back(in / (stem + ".jpg"));
      vt::write_test_image(files.back(), imaging::InputFormat::Jpeg, vt::FixtureMode::RGB, 16, 8);
      vt::write_bytes(out / (stem + ".png"), PLACEHOLDER);
    }
    return files;
  }

  JobSnapshot job(std::vector<fs::path> files) const {
    JobSnapshot job;
    job.files = std::move(files);
    job.output_folder = out;
    job.input_base = in;
    job.recipe.collision_policy = CollisionPolicy::Ask;
    return job;
  }

  std::set<std::string> outputs() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(out)) names.insert(e.path().filename().string());
    return names;
  }
};

// Waits until `done` holds; false when it has not after a long while.
template <typename Done>
bool eventually(Done done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30 * vt::SLOWDOWN);
  while (!done())
    if (std::chrono::steady_clock::now() > until)
      return false;
    else
      std::this_thread::yield();
  return true;
}

bool holds_placeholder(const fs::path& file) { return vt::read_bytes(file) == PLACEHOLDER; }

bool logged(const ConversionLog& log, const std::string& line) {
  const std::vector<std::string>& lines = log.lines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace

// Each answer makes the file follow the policy it picks, with that policy's
// log line; nobody to answer renames as before, under its own word.
TEST(ClashAnswers, EachAnswerFollowsThePolicyItPicks) {
  struct Case {
    const char* name;
    std::optional<ClashReply> reply;
    Outcome outcome;
    std::set<std::string> outputs;
    std::string line;  // {out} stands for the clashing output's full path
    bool placeholder_kept;
  };
  const Case cases[] = {
      {"Overwrite",
       ClashReply{ClashAnswer::Overwrite},
       Outcome::Converted,
       {"photo.png"},
       "Overwriting: {out}",
       false},
      {"Skip",
       ClashReply{ClashAnswer::Skip},
       Outcome::Skipped,
       {"photo.png"},
       "Skipped: photo.jpg (File already exists)",
       true},
      {"Rename",
       ClashReply{ClashAnswer::Rename},
       Outcome::Converted,
       {"photo.png", "photo (Copy 1).png"},
       "Renamed: photo.jpg" + ARROW + "photo (Copy 1).png",
       true},
      {"Nobody",
       std::nullopt,
       Outcome::Converted,
       {"photo.png", "photo (Copy 1).png"},
       "Auto-renamed: photo.jpg" + ARROW + "photo (Copy 1).png",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folders f;
    ScriptedSink sink({c.reply});
    std::atomic<bool> cancelled{false};
    ConversionLog log;
    const RunResult r = conversion_worker(f.job(f.clashing({"photo"})), sink, cancelled, log);

    ASSERT_EQ(sink.questions.size(), 1u);
    EXPECT_EQ(sink.questions[0].source, f.in / "photo.jpg");
    EXPECT_EQ(sink.questions[0].output, f.out / "photo.png");
    EXPECT_EQ(sink.matching("done 0"),
              std::vector<std::string>{c.outcome == Outcome::Skipped ? "done 0 skipped"
                                                                     : "done 0 converted"});
    EXPECT_TRUE(r.completed);
    std::string line = c.line;
    if (const auto at = line.find("{out}"); at != std::string::npos)
      line.replace(at, 5, (f.out / "photo.png").string());
    EXPECT_TRUE(logged(log, line)) << line;
    EXPECT_EQ(f.outputs(), c.outputs);
    EXPECT_EQ(holds_placeholder(f.out / "photo.png"), c.placeholder_kept);
  }
}

// A free name raises no question.
TEST(ClashAnswers, AFreeNameIsNotAsked) {
  Folders f;
  const std::vector<fs::path> files = f.clashing({"photo"});
  fs::remove(f.out / "photo.png");
  ScriptedSink sink({ClashReply{ClashAnswer::Skip}});
  std::atomic<bool> cancelled{false};
  ConversionLog log;
  conversion_worker(f.job(files), sink, cancelled, log);
  EXPECT_TRUE(sink.questions.empty());
  EXPECT_FALSE(holds_placeholder(f.out / "photo.png"));
}

// An answer for the rest of the run is given to every later clash without
// asking; an answer without it holds for its own file only.
TEST(ClashAnswers, AnAnswerForTheRestIsNotAskedAgain) {
  struct Case {
    bool for_the_rest;
    std::size_t questions;
    std::set<std::string> outputs;
  };
  const Case cases[] = {
      {true, 1, {"a.png", "b.png", "c.png"}},
      {false, 3, {"a.png", "b.png", "c.png", "b (Copy 1).png", "c (Copy 1).png"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.for_the_rest ? "for the rest" : "this file only");
    Folders f;
    // The first clash is skipped; later ones, when asked, renamed.
    ScriptedSink sink({ClashReply{ClashAnswer::Skip, c.for_the_rest},
                       ClashReply{ClashAnswer::Rename}, ClashReply{ClashAnswer::Rename}});
    std::atomic<bool> cancelled{false};
    ConversionLog log;
    const RunResult r = conversion_worker(f.job(f.clashing({"a", "b", "c"})), sink, cancelled, log);
    EXPECT_EQ(sink.questions.size(), c.questions);
    EXPECT_EQ(f.outputs(), c.outputs);
    EXPECT_EQ(r.skipped, c.for_the_rest ? 3 : 1);
  }
}

// "Overwrite" keeps the rules of "Overwrite existing": a source of the batch
// is never replaced by another source's output, which takes the next free
// name instead; the source that is its own output may replace itself.
TEST(ClashAnswers, OverwriteNeverReplacesASourceOfTheBatch) {
  Folders f;
  const fs::path jpg = f.in / "x.jpg", png = f.in / "x.png";
  vt::write_test_image(jpg, imaging::InputFormat::Jpeg, vt::FixtureMode::RGB, 16, 8);
  vt::write_test_image(png, imaging::InputFormat::Png, vt::FixtureMode::RGB, 24, 8);
  JobSnapshot job = f.job({jpg, png});
  job.output_folder = f.in;
  ScriptedSink sink({ClashReply{ClashAnswer::Overwrite, true}});
  std::atomic<bool> cancelled{false};
  ConversionLog log;
  conversion_worker(job, sink, cancelled, log);

  EXPECT_EQ(sink.questions.size(), 1u);
  EXPECT_EQ(imaging::open_image(png).width(), 24);  // still x.png's own picture
  EXPECT_EQ(imaging::open_image(f.in / "x (Copy 1).png").width(), 16);
  EXPECT_TRUE(logged(log, "Renamed: x.jpg" + ARROW + "x (Copy 1).png"));
}

// Cancel while the question is open: the asker gives up, the file is
// skipped with nothing of the user's touched, and no later file is begun.
TEST(ClashAnswers, ACancelWhileAskingSkipsTheFileAndEndsTheRun) {
  struct WaitingSink : vt::RecordingSink {
    std::optional<ClashReply> ask_clash(const ClashQuestion&,
                                        const std::atomic<bool>& cancelled) override {
      {
        std::lock_guard lock(mutex);
        asked = true;
      }
      changed.notify_all();
      while (!cancelled.load()) std::this_thread::yield();
      return std::nullopt;
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool asked = false;
  };
  Folders f;
  WaitingSink sink;
  std::atomic<bool> cancelled{false};
  ConversionLog log;
  RunResult r;
  std::thread run([&] {
    r = conversion_worker(f.job(f.clashing({"a", "b"})), sink, cancelled, log);
  });
  {
    std::unique_lock lock(sink.mutex);
    sink.changed.wait(lock, [&] { return sink.asked; });
  }
  cancelled = true;
  run.join();

  EXPECT_TRUE(r.cancelled);
  EXPECT_EQ(r.skipped, 1);
  EXPECT_EQ(sink.matching("file "), std::vector<std::string>{"file 0 a.jpg"});
  EXPECT_TRUE(logged(log, "Skipped: a.jpg (File already exists)"));
  EXPECT_EQ(f.outputs(), (std::set<std::string>{"a.png", "b.png"}));
  EXPECT_TRUE(holds_placeholder(f.out / "a.png"));
  EXPECT_TRUE(holds_placeholder(f.out / "b.png"));
}

// Two workers clash at once: the second waits for its turn while the first
// question is open, and an answer for the rest given meanwhile answers it
// without a second question.
TEST(ClashQuestionsTest, OneQuestionAtATime) {
  struct HeldAsker : ClashAsker {
    std::optional<ClashReply> ask_clash(const ClashQuestion&, const std::atomic<bool>&) override {
      std::unique_lock lock(mutex);
      ++asked;
      changed.notify_all();
      changed.wait(lock, [&] { return released; });
      return ClashReply{ClashAnswer::Overwrite, true};
    }
    std::mutex mutex;
    std::condition_variable changed;
    int asked = 0;
    bool released = false;
  };
  HeldAsker asker;
  std::atomic<bool> cancelled{false};
  ClashQuestions questions(asker, cancelled);
  CollisionPolicy first = CollisionPolicy::Ask, second = CollisionPolicy::Ask;
  std::thread one([&] { first = questions.resolve({"/in/a.jpg", "/out/a.png"}); });
  {
    std::unique_lock lock(asker.mutex);
    asker.changed.wait(lock, [&] { return asker.asked == 1; });
  }
  std::thread two([&] { second = questions.resolve({"/in/b.jpg", "/out/b.png"}); });
  EXPECT_TRUE(eventually([&] { return questions.waiting() == 1; }));
  {
    std::lock_guard lock(asker.mutex);
    EXPECT_EQ(asker.asked, 1);
    asker.released = true;
  }
  asker.changed.notify_all();
  one.join();
  two.join();
  EXPECT_EQ(asker.asked, 1);
  EXPECT_EQ(first, CollisionPolicy::Overwrite);
  EXPECT_EQ(second, CollisionPolicy::Overwrite);
}
