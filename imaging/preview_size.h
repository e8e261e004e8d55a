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

// For an image of width x height pixels (both above 0) and a box of box_width
// x box_height: an image wider than high gets the box's width and height
// floor(box_width / aspect); any other gets the box's height and width
// floor(box_height * aspect). A very thin image can get a side of 0.
PreviewSize preview_target_size(int width, int height, int box_width = PREVIEW_BOX_WIDTH,
                                int box_height = PREVIEW_BOX_HEIGHT);

}  // namespace velmora
