// The fixed texts shown on the three pages of the Help dialog (UTF-8).
#pragma once

namespace velmora {

extern const char* const GETTING_STARTED_TEXT;
extern const char* const SETTINGS_GUIDE_TEXT;
extern const char* const FEATURES_TEXT;

}  // namespace velmora
