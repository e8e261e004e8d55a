// The tests' way to the main window's controls, which the window keeps to
// itself: a test reads and drives them as a user would see and use them.
#pragma once

#include <utility>

#include "app/image_converter.h"

namespace velmora::testing {

struct WindowInternals {
  static const ImageConverter::Controls& controls(const ImageConverter& window) {
    return window.ui_;
  }
  // The converter of the window's next runs (convert_file until set).
  static void set_file_converter(ImageConverter& window, FileConverter convert) {
    window.file_converter_ = std::move(convert);
  }
};

inline const ImageConverter::Controls& controls_of(const ImageConverter* window) {
  return WindowInternals::controls(*window);
}

}  // namespace velmora::testing
