#include "imaging/imaging.h"

#include <vips/vips8>

#include <mutex>

namespace velmora::imaging {

void initialize(const char* argv0) {
  static std::once_flag once;
  std::call_once(once, [argv0] {
    if (VIPS_INIT(argv0 ? argv0 : "velmora")) throw ImagingError("cannot start the image library");
  });
}

}  // namespace velmora::imaging
