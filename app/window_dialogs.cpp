// The main window's handlers that open the Settings, Help and About dialogs.
// Each builds a fresh dialog, runs it modally and destroys it once the modal
// loop is over; the dialogs themselves only end their loops.
#include <exception>
#include <iostream>

#include "app/image_converter.h"
#include "app/message_box.h"
#include "help/about_dialog.h"
#include "help/help_dialog.h"
#include "settings/settings_dialog.h"

namespace velmora {

void ImageConverter::show_settings(wxCommandEvent&) {
  SettingsDialog* dialog = nullptr;
  try {
    dialog = new SettingsDialog(this, settings);
    if (dialog->ShowModal() == wxID_OK) {
      // save_settings reports its own failure; nothing else happens then.
      if (save_settings(dialog->get_settings())) {
        apply_settings_to_ui();
        show_message_box("Settings saved successfully!", "Settings", wxOK | wxICON_INFORMATION, this);
      }
    }
  } catch (const std::exception& e) {
    std::cerr << "Settings dialog failed: " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "Settings dialog failed" << std::endl;
  }
  if (dialog) dialog->Destroy();
}

void ImageConverter::show_help(wxCommandEvent&) {
  HelpDialog* dialog = nullptr;
  try {
    dialog = new HelpDialog(this);
    dialog->ShowModal();
  } catch (const std::exception& e) {
    std::cerr << "Help dialog failed: " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "Help dialog failed" << std::endl;
  }
  if (dialog) dialog->Destroy();
}

void ImageConverter::show_about(wxCommandEvent&) {
  AboutDialog* dialog = nullptr;
  try {
    dialog = new AboutDialog(this);
    dialog->ShowModal();
  } catch (const std::exception& e) {
    std::cerr << "About dialog failed: " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "About dialog failed" << std::endl;
  }
  if (dialog) dialog->Destroy();
}

}  // namespace velmora
