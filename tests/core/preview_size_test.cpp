/*
 * Checks the size a preview is scaled to from the source's width and height. Each SizeCase carries
 * a source size and its expected target, and the parameterised test runs once per row. Degenerate
 * sizes have a separate test, since a loop over three pairs expecting 0 x 0 needs no table.
 */
#include "imaging/preview_size.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

struct SizeCase {
  int width, height;
  int target_width, target_height;
};

class PreviewTargetSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(PreviewTargetSize, FitsTheBoxByOrientation) {
  const SizeCase& c = GetParam();
  const PreviewSize t = preview_target_size(c.width, c.height);
  EXPECT_EQ(t.width, c.target_width) << c.width << "x" << c.height;
  EXPECT_EQ(t.height, c.target_height) << c.width << "x" << c.height;
}

// Landscape sources are fixed at width 400 and the others at height 300, with the other side
// scaled and truncated: 1200 x 1000 gives 400 * 1000 / 1200 = 333, which is above 300.
INSTANTIATE_TEST_SUITE_P(Cases, PreviewTargetSize,
                         ::testing::Values(SizeCase{800, 600, 400, 300},     // exactly 4:3
                                           SizeCase{600, 800, 225, 300},     // portrait
                                           SizeCase{1920, 1080, 400, 225},   // wide
                                           SizeCase{1080, 1920, 168, 300},   // 168.75 truncated
                                           SizeCase{1000, 1000, 300, 300},   // square counts as tall
                                           SizeCase{1200, 1000, 400, 333},   // landscape taller than 4:3
                                           SizeCase{200, 100, 400, 200},     // small: target is larger
                                           SizeCase{3, 2, 400, 266},
                                           SizeCase{5000, 1, 400, 0},        // thin: side of 0
                                           SizeCase{1, 5000, 0, 300},
                                           SizeCase{1, 1, 300, 300}));

// A zero or negative side empties both sides, unlike a thin picture, where the long side keeps its
// 400 or 300.
TEST(PreviewTargetSizeDegenerate, EmptyImageGivesEmptyTarget) {
  for (auto [w, h] : {std::pair{0, 10}, std::pair{10, 0}, std::pair{-5, 5}}) {
    const PreviewSize t = preview_target_size(w, h);
    EXPECT_EQ(t.width, 0);
    EXPECT_EQ(t.height, 0);
  }
}

}  // namespace
}  // namespace velmora
