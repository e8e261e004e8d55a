// The main window's handlers that open the Settings, Help and About dialogs.
// Each builds a fresh dialog, runs it modally and destroys it once the modal
// loop is over; the dialogs themselves only end their loops.
#include <exception>
#include <iostream>
#include <type_traits>

#include "app/image_converter.h"
#include "app/message_box.h"
#include "help/about_dialog.h"
#include "help/help_dialog.h"
#include "settings/settings_dialog.h"

namespace velmora {

namespace {

// Builds the dialog with `make`, runs it modally, hands it and the code its
// modal loop ended with to `after`, and destroys it. A failure on the way is
// reported on standard error as "{name} dialog failed".
template <typename Make, typename After>
void run_dialog(const char* name, Make make, After after) {
  std::invoke_result_t<Make> dialog = nullptr;
  try {
    dialog = make();
    const int result = dialog->ShowModal();
    after(*dialog, result);
  } catch (const std::exception& e) {
    std::cerr << name << " dialog failed: " << e.what() << std::endl;
  } catch (...) {
    std::cerr << name << " dialog failed" << std::endl;
  }
  if (dialog) dialog->Destroy();
}

template <typename Make>
void run_dialog(const char* name, Make make) {
  run_dialog(name, make, [](auto&, int) {});
}

}  // namespace

void ImageConverter::show_settings(wxCommandEvent&) {
  run_dialog(
      "Settings", [this] { return new SettingsDialog(this, settings_); },
      [this](SettingsDialog& dialog, int result) {
        if (result != wxID_OK) return;
        // use_settings reports a failed save; nothing else happens then.
        if (use_settings(dialog.get_settings()))
          show_message_box("Settings saved successfully!", "Settings", wxOK | wxICON_INFORMATION,
                           this);
      });
}

bool ImageConverter::use_settings(const SettingsRecord& record) {
  if (!save_settings(record)) return false;
  apply_settings_to_ui();
  return true;
}

void ImageConverter::show_help(wxCommandEvent&) {
  run_dialog("Help", [this] { return new HelpDialog(this); });
}

void ImageConverter::show_about(wxCommandEvent&) {
  run_dialog("About", [this] { return new AboutDialog(this); });
}

}  // namespace velmora
