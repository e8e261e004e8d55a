#include "imaging/preview_size.h"

namespace velmora {

PreviewSize preview_target_size(int width, int height, int box_width, int box_height) {
  if (width <= 0 || height <= 0) return {};
  const double aspect = static_cast<double>(width) / static_cast<double>(height);
  if (aspect > 1.0) return {box_width, static_cast<int>(box_width / aspect)};
  return {static_cast<int>(box_height * aspect), box_height};
}

}  // namespace velmora
