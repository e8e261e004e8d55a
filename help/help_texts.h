// The texts shown on the three pages of the Help dialog (UTF-8). The lists
// of formats in them are those of the format table (imaging/formats.h), the
// keyboard shortcuts those of the window's menus (app/menu_commands.h).
#pragma once

#include <string>

namespace velmora {

std::string getting_started_text();
std::string settings_guide_text();
std::string features_text();

}  // namespace velmora
