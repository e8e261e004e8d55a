// The commands of the main window's menu bar, one row each, in the order of
// the menus: the menus, their keyboard shortcuts and the Help's list of
// shortcuts (help/help_texts.cpp) are all read from here. Like app/look.h,
// this header is for every part of the window.
#pragma once

#include <array>
#include <string_view>

#include <wx/defs.h>

namespace velmora {

// The menus, in the order of the menu bar.
enum class Menu { File, Settings, Help };

inline constexpr std::array<std::string_view, 3> MENU_TITLES = {"&File", "&Settings", "&Help"};

// The commands that have no stock id.
enum CommandId : int {
  ID_OPEN_FOLDER = wxID_HIGHEST + 1,
  ID_OPEN_IMAGE,
  ID_CHOOSE_OUTPUT,
  ID_CONVERT,
  ID_OPEN_OUTPUT,
};

struct MenuCommand {
  Menu menu;
  int id;
  std::string_view label;     // as the menu shows it, before its shortcut
  std::string_view shortcut;  // the accelerator as the menu shows it; empty for none
  std::string_view help;      // the item's help text
  // How Help's list of keyboard shortcuts says what the shortcut does.
  std::string_view in_help;
  bool separator_before = false;  // a separator above it in its menu
};

inline constexpr auto MENU_COMMANDS = std::to_array<MenuCommand>({
    {Menu::File, ID_OPEN_FOLDER, "Open Folder\u2026", "Ctrl+O",
     "Choose a folder of images to convert", "Open a Folder"},
    {Menu::File, ID_OPEN_IMAGE, "Open Image\u2026", "Ctrl+Shift+O", "Choose one image to convert",
     "Open an Image"},
    {Menu::File, ID_CHOOSE_OUTPUT, "Choose Output Folder\u2026", "Ctrl+L",
     "Choose the folder the converted images go to", "Choose the Output Folder"},
    {Menu::File, ID_CONVERT, "Convert", "Ctrl+Return", "Convert the listed images",
     "Convert Images", true},
    {Menu::File, ID_OPEN_OUTPUT, "Open Output Folder", "",
     "Show the output folder in the file manager", "Open the Output Folder"},
    {Menu::File, wxID_EXIT, "Exit", "Ctrl+Q", "Exit application", "Exit Application", true},
    {Menu::Settings, wxID_PREFERENCES, "Settings", "Ctrl+S", "Configure application settings",
     "Open Settings"},
    {Menu::Help, wxID_HELP, "Help", "F1", "View help and documentation", "Open Help"},
    {Menu::Help, wxID_ABOUT, "About", "", "About this application", "About", true},
});

}  // namespace velmora
