/*
 * Lets one worker at a time put its clash to the asker, holding turn_ through the whole wait,
 * while state_ is held only briefly so that waiting() can be read meanwhile.
 */
#include "conversion/clash_question.h"

namespace velmora {

CollisionPolicy ClashQuestions::resolve(const ClashQuestion& question) {
  {
    std::lock_guard lock(state_);
    if (for_the_rest_) return policy_for(*for_the_rest_);
    ++waiting_;
  }
  std::lock_guard turn(turn_);
  {
    std::lock_guard lock(state_);
    --waiting_;
    // Answered for the rest while this worker waited for its turn.
    if (for_the_rest_) return policy_for(*for_the_rest_);
  }
  if (cancelled_.load()) return CollisionPolicy::Skip;
  const std::optional<ClashReply> reply = asker_.ask_clash(question, cancelled_);
  if (!reply) return cancelled_.load() ? CollisionPolicy::Skip : CollisionPolicy::Ask;
  // Stored before turn_ is released, so the next worker in line finds it in its second check.
  if (reply->for_the_rest) {
    std::lock_guard lock(state_);
    for_the_rest_ = reply->answer;
  }
  return policy_for(reply->answer);
}

std::size_t ClashQuestions::waiting() const {
  std::lock_guard lock(state_);
  return waiting_;
}

}  // namespace velmora
