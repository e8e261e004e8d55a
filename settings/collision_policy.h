// What a run does when an output's name is taken: one row per policy, read by
// the window's list, the Settings dialog, velmora-convert's --on-exists and
// the conversion of a file. The settings' default_duplicate indexes the
// table, so rows are only ever added at the end.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace velmora {

enum class CollisionPolicy { Skip, Overwrite, Rename, Ask };

struct CollisionPolicyInfo {
  CollisionPolicy policy;
  std::string_view name;  // shown in the lists
  std::string_view word;  // velmora-convert's --on-exists value; empty when not offered there
};

inline constexpr auto COLLISION_POLICIES = std::to_array<CollisionPolicyInfo>({
    {CollisionPolicy::Skip, "Skip existing", "skip"},
    {CollisionPolicy::Overwrite, "Overwrite existing", "overwrite"},
    {CollisionPolicy::Rename, "Auto-rename", "rename"},
    // Asks at each clash (Overwrite, Skip or Rename; conversion/clash_question.h)
    // where someone answers, the window; elsewhere renames as Auto-rename
    // does, under its own log word.
    {CollisionPolicy::Ask, "Ask each time", ""},
});

// Each row stands at the position of its CollisionPolicy value.
static_assert([] {
  for (std::size_t i = 0; i < COLLISION_POLICIES.size(); ++i)
    if (static_cast<std::size_t>(COLLISION_POLICIES[i].policy) != i) return false;
  return true;
}());

constexpr const CollisionPolicyInfo& policy_info(CollisionPolicy policy) {
  return COLLISION_POLICIES[static_cast<std::size_t>(policy)];
}

// The policy of an --on-exists value (exact, lower case); nullopt for others.
constexpr std::optional<CollisionPolicy> collision_policy_for_word(std::string_view word) {
  for (const CollisionPolicyInfo& row : COLLISION_POLICIES)
    if (!row.word.empty() && row.word == word) return row.policy;
  return std::nullopt;
}

}  // namespace velmora
