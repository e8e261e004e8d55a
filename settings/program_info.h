// The program's name, version and credit line, shown by the windows and by
// velmora-convert.
#pragma once

namespace velmora {

inline constexpr const char* SOFTWARE_NAME = "Velmora Image Converter";
inline constexpr const char* SOFTWARE_BANNER = SOFTWARE_NAME;
inline constexpr const char* VERSION = "1.0";
inline constexpr const char* CREDIT_LINE = "Made by the Velmora team \u2022 velmora-imaging.org";

}  // namespace velmora
