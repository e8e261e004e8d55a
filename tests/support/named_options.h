// The output format and the collision policy that a test names by the text
// the window shows ("PNG", "Skip existing"), so that tables of cases read as
// the user sees them. A name that is not in its table fails the test.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "imaging/formats.h"
#include "settings/collision_policy.h"

namespace velmora::testing {

inline imaging::OutputFormat format_named(std::string_view name) {
  const std::optional<imaging::OutputFormat> format = imaging::parse_output_format(name);
  EXPECT_TRUE(format.has_value()) << "no output format " << name;
  return format.value_or(imaging::OutputFormat::Png);
}

inline CollisionPolicy policy_named(std::string_view name) {
  for (const CollisionPolicyInfo& row : COLLISION_POLICIES)
    if (row.name == name) return row.policy;
  ADD_FAILURE() << "no collision policy " << name;
  return CollisionPolicy::Rename;
}

}  // namespace velmora::testing
