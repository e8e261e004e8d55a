// The tests' way to the main window's controls, which the window keeps to
// itself: a test reads and drives them as a user would see and use them.
#pragma once

#include "app/image_converter.h"

namespace velmora::testing {

struct WindowInternals {
  static const ImageConverter::Controls& controls(const ImageConverter& window) {
    return window.ui_;
  }
};

inline const ImageConverter::Controls& controls_of(const ImageConverter* window) {
  return WindowInternals::controls(*window);
}

}  // namespace velmora::testing
