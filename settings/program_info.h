// The program's name, version and credit line, shown by the windows and by
// velmora-convert.
#pragma once

#ifndef VELMORA_VERSION
#error "VELMORA_VERSION is set by the build (CMakeLists.txt)"
#endif

namespace velmora {

inline constexpr const char* SOFTWARE_NAME = "Velmora Image Converter";
inline constexpr const char* SOFTWARE_BANNER = SOFTWARE_NAME;
// CMake's project() version, given to the build as VELMORA_VERSION.
inline constexpr const char* VERSION = VELMORA_VERSION;
inline constexpr const char* CREDIT_LINE = "Made by the Velmora team \u2022 velmora-imaging.org";

}  // namespace velmora
