// The question a run asks when an output's name is taken under "Ask each
// time", and the one place per run that asks it.
//
// A worker whose file clashes asks the run's ClashQuestions, which puts the
// question to an asker (the run's sink) and waits for the answer: the window
// shows a prompt, velmora-convert has nobody to ask. Questions are asked one
// at a time, however many workers clash at once; an answer given "for the
// rest of this run" is kept and given to every later clash without asking.
// An answer picks one of the other policies, whose rules then hold for the
// file as they would under that policy ("Overwrite existing" never replaces
// an output of the run, a source of the batch, or an output whose recorded
// source is gone). Thread-safe; nothing here knows of windows.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>

#include "settings/collision_policy.h"

namespace velmora {

// What is to become of one clash.
enum class ClashAnswer { Overwrite, Skip, Rename };

// The output of `source` would take the name `output`, which an entry of the
// output folder already holds.
struct ClashQuestion {
  std::filesystem::path source;
  std::filesystem::path output;
};

struct ClashReply {
  ClashAnswer answer = ClashAnswer::Rename;
  // The same answer, without asking, for every later clash of the run.
  bool for_the_rest = false;
};

// The policy an answer picks.
constexpr CollisionPolicy policy_for(ClashAnswer answer) {
  switch (answer) {
    case ClashAnswer::Overwrite:
      return CollisionPolicy::Overwrite;
    case ClashAnswer::Skip:
      return CollisionPolicy::Skip;
    case ClashAnswer::Rename:
      return CollisionPolicy::Rename;
  }
  return CollisionPolicy::Rename;
}

// Whoever answers a run's clashes (ConversionSink is one).
class ClashAsker {
 public:
  virtual ~ClashAsker() = default;
  // Called on the thread of the worker whose file clashes, which waits for
  // the return; other events of the run may be called on the run's thread
  // meanwhile. Returns the answer, or nullopt when none comes: there is
  // nobody to ask (what this default says), or `cancelled` was set while
  // waiting, which an asker that waits must watch and return soon after.
  virtual std::optional<ClashReply> ask_clash(const ClashQuestion& /*question*/,
                                              const std::atomic<bool>& /*cancelled*/) {
    return std::nullopt;
  }
};

// The clashes of one run, asked one at a time.
class ClashQuestions {
 public:
  ClashQuestions(ClashAsker& asker, const std::atomic<bool>& cancelled)
      : asker_(asker), cancelled_(cancelled) {}

  // The policy that `question` is met with: the one the answer picks, or
  // the one answered for the rest of the run, without asking again. A
  // question that gets no answer because the run was cancelled is met with
  // "Skip existing": a run that stops touches nothing more of the user's.
  // One that gets none because nobody answers keeps "Ask each time", which
  // renames as "Auto-rename" does under its own log word.
  CollisionPolicy resolve(const ClashQuestion& question);

  // How many workers wait for their turn behind the question being asked.
  std::size_t waiting() const;

 private:
  ClashAsker& asker_;
  const std::atomic<bool>& cancelled_;
  std::mutex turn_;  // held by the worker whose question is being asked
  mutable std::mutex state_;
  std::optional<ClashAnswer> for_the_rest_;  // guarded by state_
  std::size_t waiting_ = 0;                  // guarded by state_
};

}  // namespace velmora
