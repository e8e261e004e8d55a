/*
 * Sets one side to its box constant and scales the other by the aspect ratio, truncating: 800 x
 * 400 becomes 400 x 200.
 */
#include "imaging/preview_size.h"

namespace velmora {

PreviewSize preview_target_size(int width, int height) {
  if (width <= 0 || height <= 0) return {};
  const double aspect = static_cast<double>(width) / static_cast<double>(height);
  if (aspect > 1.0) return {PREVIEW_BOX_WIDTH, static_cast<int>(PREVIEW_BOX_WIDTH / aspect)};
  return {static_cast<int>(PREVIEW_BOX_HEIGHT * aspect), PREVIEW_BOX_HEIGHT};
}

}  // namespace velmora
