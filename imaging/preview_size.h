// The size a preview is reduced to: the picture fits a box 400 wide and 300
// high, judged by whether it is wider than high.
#pragma once

namespace velmora {

struct PreviewSize {
  int width = 0;
  int height = 0;
};

inline constexpr int PREVIEW_BOX_WIDTH = 400;
inline constexpr int PREVIEW_BOX_HEIGHT = 300;

// For an image of width x height pixels (both above 0): an image wider than
// high gets width 400 and height floor(400 / aspect); any other gets height 300
// and width floor(300 * aspect). A very thin image can get a side of 0.
PreviewSize preview_target_size(int width, int height);

}  // namespace velmora
