// "Ask each time" in the window: a clash shows the question, the run waits
// for it, and the file follows the answer; an answer for the rest of the run
// is the only question of a run with several workers; Cancel, Escape and
// closing the window while the question is open touch nothing of the user's.
#include "gui_support/window_driver.h"

#include <set>

#include <wx/checkbox.h>

#include "conversion/clash_dialog.h"
#include "gui_support/dialogs_modal.h"

namespace fs = std::filesystem;
using namespace velmora::testing;
using velmora::ClashAnswer;
using velmora::ClashDialog;
using velmora::ImageConverter;
using velmora::SettingsRecord;

namespace {

const std::string PLACEHOLDER = "placeholder";

// The prompt that is showing, or nullptr.
ClashDialog* open_prompt() {
  for (wxWindow* top : wxTopLevelWindows)
    if (auto* prompt = dynamic_cast<ClashDialog*>(top); prompt && prompt->IsShown()) return prompt;
  return nullptr;
}

int open_prompts() {
  int n = 0;
  for (wxWindow* top : wxTopLevelWindows)
    if (auto* prompt = dynamic_cast<ClashDialog*>(top); prompt && prompt->IsShown()) ++n;
  return n;
}

bool run_over(ImageConverter* w) {
  return !w->model().run_in_progress() && controls_of(w).convert_btn->IsEnabled();
}

// An input folder with one image per stem, and an output folder in which a
// file already holds each one's output name.
struct ClashingRun {
  explicit ClashingRun(WindowFixture& f, const std::vector<std::string>& stems) : w(f.window) {
    in = f.dir.path() / "in";
    out = f.dir.path() / "out";
    for (const std::string& stem : stems) {
      write_image(in / (stem + ".jpg"));
      write_text(out / (stem + ".png"), PLACEHOLDER);
    }
    choose_input_type(w, 0);
    w->use_input_path(in);
    EXPECT_TRUE(pump_until([&] { return w->file_list()->size() == stems.size(); }));
    w->use_output_dir(out);
    controls_of(w).duplicate_handling->SetSelection(
        static_cast<int>(velmora::CollisionPolicy::Ask));
  }

  // Presses Convert and waits for the question.
  ClashDialog* convert_until_asked() {
    click(controls_of(w).convert_btn);
    EXPECT_TRUE(pump_until([] { return open_prompt() != nullptr; }));
    return open_prompt();
  }

  bool holds_placeholder(const std::string& name) const {
    std::ifstream file(out / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {}) == PLACEHOLDER;
  }
  std::set<std::string> outputs() const {
    const std::vector<std::string> names = files_under(out);
    return {names.begin(), names.end()};
  }
  bool logged(const std::string& line) const {
    const std::vector<std::string>& lines = w->conversion_log().lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  ImageConverter* w;
  fs::path in, out;
  MessageBoxRecorder boxes;
};

wxButton* button_of(ClashDialog* prompt, ClashAnswer answer) {
  return prompt->buttons[static_cast<std::size_t>(answer)];
}

const char* name_of(ClashAnswer answer) {
  switch (answer) {
    case ClashAnswer::Overwrite:
      return "Overwrite";
    case ClashAnswer::Skip:
      return "Skip";
    case ClashAnswer::Rename:
      return "Rename";
  }
  return "";
}

}  // namespace

// The question names the file and the name it would take; the run waits
// for the answer, and the file then follows it with that policy's log line.
TEST(ClashPrompt, EachAnswerIsWhatHappensToTheFile) {
  struct Case {
    ClashAnswer answer;
    std::set<std::string> outputs;
    bool placeholder_kept;
    std::string line;  // {out} stands for the output folder
  };
  const std::string arrow = " \u2192 ";
  const Case cases[] = {
      {ClashAnswer::Overwrite, {"photo.png"}, false, "Overwriting: {out}/photo.png"},
      {ClashAnswer::Skip, {"photo.png"}, true, "Skipped: photo.jpg (File already exists)"},
      {ClashAnswer::Rename,
       {"photo.png", "photo (Copy 1).png"},
       true,
       "Renamed: photo.jpg" + arrow + "photo (Copy 1).png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(name_of(c.answer));
    WindowFixture f;
    ClashingRun run(f, {"photo"});
    ClashDialog* prompt = run.convert_until_asked();
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->GetTitle(), "File Already Exists");
    EXPECT_TRUE(prompt->GetParent() == f.window);
    EXPECT_TRUE(f.window->model().run_in_progress());
    EXPECT_TRUE(run.holds_placeholder("photo.png"));  // nothing written while it asks
    EXPECT_EQ(button_of(prompt, c.answer)->GetLabel(), name_of(c.answer));

    click(button_of(prompt, c.answer));
    ASSERT_TRUE(pump_until([&] { return run_over(f.window); }));
    EXPECT_EQ(open_prompts(), 0);
    EXPECT_EQ(run.outputs(), c.outputs);
    EXPECT_EQ(run.holds_placeholder("photo.png"), c.placeholder_kept);
    std::string line = c.line;
    if (const auto at = line.find("{out}"); at != std::string::npos)
      line.replace(at, 5, run.out.string());
    EXPECT_TRUE(run.logged(line)) << line;
    EXPECT_TRUE(run.boxes.saw_title("Complete"));
  }
}

// With three workers and three clashes, the first answer, given for the rest
// of the run, is the only question: no second prompt ever shows beside it or
// after it.
TEST(ClashPrompt, AnAnswerForTheRestIsTheOnlyQuestionWithSeveralWorkers) {
  SettingsRecord record = SettingsRecord::object();
  record["enable_multithreading"] = true;
  record["thread_count"] = 3;
  WindowFixture f(&record);
  ClashingRun run(f, {"a", "b", "c"});
  ClashDialog* prompt = run.convert_until_asked();
  ASSERT_NE(prompt, nullptr);
  EXPECT_EQ(prompt->for_the_rest->GetLabel(), "Do the same for the rest of this run");
  EXPECT_EQ(open_prompts(), 1);
  prompt->for_the_rest->SetValue(true);
  click(button_of(prompt, ClashAnswer::Skip));

  int most_at_once = 0, shown_after = 0;
  ASSERT_TRUE(pump_until([&] {
    most_at_once = std::max(most_at_once, open_prompts());
    shown_after += open_prompts();
    return run_over(f.window);
  }));
  EXPECT_EQ(most_at_once, 0);
  EXPECT_EQ(shown_after, 0);
  EXPECT_EQ(run.outputs(), (std::set<std::string>{"a.png", "b.png", "c.png"}));
  for (const char* name : {"a.png", "b.png", "c.png"}) EXPECT_TRUE(run.holds_placeholder(name));
}

// The main window's Cancel stays in reach while the question is open: it
// withdraws the question, the file is skipped, and the run ends there.
// Escape on the question skips the file and the run goes on.
TEST(ClashPrompt, CancelWhileAskingEndsTheRunAndEscapeSkips) {
  {
    WindowFixture f;
    ClashingRun run(f, {"a", "b"});
    ASSERT_NE(run.convert_until_asked(), nullptr);
    ASSERT_TRUE(controls_of(f.window).cancel_btn->IsShown());
    ASSERT_TRUE(controls_of(f.window).cancel_btn->IsEnabled());
    click(controls_of(f.window).cancel_btn);
    ASSERT_TRUE(pump_until([&] { return run_over(f.window); }));
    EXPECT_EQ(open_prompts(), 0);
    EXPECT_TRUE(status_of(f.window).StartsWith("Conversion cancelled")) << status_of(f.window);
    EXPECT_EQ(run.outputs(), (std::set<std::string>{"a.png", "b.png"}));
    EXPECT_TRUE(run.holds_placeholder("a.png"));
    EXPECT_TRUE(run.holds_placeholder("b.png"));
    // The file asked about is skipped, and no other is begun.
    const std::vector<std::string>& lines = f.window->conversion_log().lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines[0] == "Skipped: a.jpg (File already exists)" ||
                lines[0] == "Skipped: b.jpg (File already exists)")
        << lines[0];
    for (std::size_t i = 1; i < lines.size(); ++i)
      EXPECT_FALSE(lines[i].starts_with("Skipped: ") || lines[i].starts_with("Converted: "))
          << lines[i];
    EXPECT_FALSE(run.boxes.saw_title("Complete"));
  }
  {
    WindowFixture f;
    ClashingRun run(f, {"a"});
    ClashDialog* prompt = run.convert_until_asked();
    ASSERT_NE(prompt, nullptr);
    press_escape(prompt);
    ASSERT_TRUE(pump_until([&] { return run_over(f.window); }));
    EXPECT_TRUE(run.holds_placeholder("a.png"));
    EXPECT_TRUE(run.logged("Skipped: a.jpg (File already exists)"));
    EXPECT_TRUE(run.boxes.saw_title("Complete"));
  }
}

// Closing the window while the question is open ends the program's run at
// once, without touching the file the question was about.
TEST(ClashPrompt, ClosingTheWindowWhileAskingNeitherHangsNorWrites) {
  WindowFixture f;
  ClashingRun run(f, {"a", "b"});
  ASSERT_NE(run.convert_until_asked(), nullptr);
  f.close();
  EXPECT_FALSE(f.alive());
  EXPECT_EQ(open_prompts(), 0);
  EXPECT_EQ(run.outputs(), (std::set<std::string>{"a.png", "b.png"}));
  EXPECT_TRUE(run.holds_placeholder("a.png"));
  EXPECT_TRUE(run.holds_placeholder("b.png"));
}
