#include "app/image_converter.h"
#include "app/job_reporter.h"

#include <algorithm>
#include <array>
#include <iostream>
#include <sstream>

#include <wx/display.h>

#include "app/controls_scroller.h"
#include "app/look.h"
#include "app/menu_commands.h"
#include "app/message_box.h"
#include "app/pane_split.h"
#include "app/path_text.h"
#include "browser/image_preview_panel.h"
#include "settings/program_info.h"

namespace velmora {

WindowGeometry compute_window_geometry(int sw, int sh, wxSize work) {
  if (work.x <= 0 || work.y <= 0) work = wxSize(sw, sh);
  WindowGeometry g;
  g.size = wxSize(std::min(1200, int(sw * 0.8)), std::min(750, int(sh * 0.8)));
  g.min_size = wxSize(std::min(800, int(sw * 0.6)), std::min(500, int(sh * 0.6)));
  // Four fifths of a small display leave a cramped window: it takes as much
  // of the work area as a comfortable window would, and then fills it.
  if (g.size.x < COMFORTABLE_WIDTH)
    g.size.x = std::max(g.size.x, std::min(work.x, COMFORTABLE_WIDTH));
  if (g.size.y < COMFORTABLE_HEIGHT)
    g.size.y = std::max(g.size.y, std::min(work.y, COMFORTABLE_HEIGHT));
  g.fills_work_area = g.size.x >= work.x || g.size.y >= work.y;
  g.size.IncTo(g.min_size);
  g.min_pane = std::max(FILE_LIST_MIN_WIDTH, std::min(250, int(sw * 0.15)));
  g.preview_min_width = std::min(300, int(sw * 0.2));
  g.controls_min_width = std::min(350, int(sw * 0.25));
  return g;
}

namespace {

// Uses display 0 and falls back to 1280 x 800 when its geometry is empty, since a zero size would
// turn all the derived sizes into zero.
wxSize primary_display_size() {
  wxRect r = wxDisplay(0u).GetGeometry();
  if (r.width <= 0 || r.height <= 0) return wxSize(1280, 800);
  return r.GetSize();
}

// The primary display less its panels and docks.
wxSize primary_work_area() { return wxDisplay(0u).GetClientArea().GetSize(); }

}  // namespace

ImageConverter::ImageConverter(std::filesystem::path start_input)
    : wxFrame(nullptr, wxID_ANY, wxString::FromUTF8(SOFTWARE_NAME) + " v" + VERSION),
      start_input_(std::move(start_input)),
      progress_timer_(this) {
  const wxSize display = primary_display_size();
  const WindowGeometry g = compute_window_geometry(display.x, display.y, primary_work_area());
  SetSize(g.size);
  SetMinSize(g.min_size);
  if (g.fills_work_area) Maximize();
  SetBackgroundColour(get_system_bg_color());
  if (auto icon = load_app_icon()) SetIcon(*icon);

  poster_ = GuiPoster(this);
  Bind(wxEVT_CLOSE_WINDOW, &ImageConverter::on_close_window, this);
  Bind(wxEVT_TIMER, &ImageConverter::on_progress_timer, this, progress_timer_.GetId());

  create_menu();
  create_ui();
  Centre(wxBOTH);

  CallAfter([this] { finish_initialization(); });
}

// Repeats the close steps for a frame destroyed without a close event. After a normal close the
// threads are already joined and stop_jobs finds nothing to wait for; destroying a std::thread
// that is still joinable would terminate the program.
ImageConverter::~ImageConverter() {
  poster_.detach();
  stop_jobs();
}

void ImageConverter::finish_initialization() {
  // The file list's half of the width, once the window has the size the
  // window manager gave it.
  if (ui_.splitter && ui_.splitter->IsSplit()) {
    const int width = ui_.splitter->GetClientSize().x - ui_.splitter->GetSashSize();
    ui_.splitter->SetSashPosition(file_list_width(width / 2));
  }
  settings_ = load_settings();
  // Presets that the file spoils are told once, on standard error.
  current_presets(true);
  apply_settings_to_ui();
  // Where the user left the sash above the preview in an earlier session.
  wanted_controls_height_ = setting_int(*settings_, setting::preview_sash_position);
  place_preview_sash();
  restore_folders();
}

void ImageConverter::create_menu() {
  auto* bar = new wxMenuBar();

  std::array<wxMenu*, MENU_TITLES.size()> menus{};
  for (wxMenu*& menu : menus) menu = new wxMenu();
  for (const MenuCommand& command : MENU_COMMANDS) {
    wxMenu* menu = menus[static_cast<std::size_t>(command.menu)];
    if (command.separator_before && menu->GetMenuItemCount() > 0) menu->AppendSeparator();
    wxString label = from_utf8(std::string(command.label));
    if (!command.shortcut.empty()) label += "\t" + from_utf8(std::string(command.shortcut));
    menu->Append(command.id, label, from_utf8(std::string(command.help)));
  }
  for (std::size_t i = 0; i < menus.size(); ++i)
    bar->Append(menus[i], from_utf8(std::string(MENU_TITLES[i])));
  SetMenuBar(bar);

  Bind(
      wxEVT_MENU, [this](wxCommandEvent&) { open_from_menu(InputMode::Folder); }, ID_OPEN_FOLDER);
  Bind(
      wxEVT_MENU, [this](wxCommandEvent&) { open_from_menu(InputMode::SingleFile); },
      ID_OPEN_IMAGE);
  Bind(wxEVT_MENU, &ImageConverter::browse_output, this, ID_CHOOSE_OUTPUT);
  Bind(wxEVT_MENU, &ImageConverter::convert_images, this, ID_CONVERT);
  Bind(wxEVT_MENU, &ImageConverter::open_output_folder, this, ID_OPEN_OUTPUT);
  Bind(wxEVT_MENU, &ImageConverter::on_exit, this, wxID_EXIT);
  Bind(wxEVT_MENU, &ImageConverter::show_settings, this, wxID_PREFERENCES);
  Bind(wxEVT_MENU, &ImageConverter::show_help, this, wxID_HELP);
  Bind(wxEVT_MENU, &ImageConverter::show_about, this, wxID_ABOUT);
  // Convert is offered while no run is in progress, Open Output Folder once
  // an output folder is chosen.
  Bind(
      wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& e) { e.Enable(!model_.run_in_progress()); },
      ID_CONVERT);
  Bind(
      wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& e) { e.Enable(!model_.output_dir.empty()); },
      ID_OPEN_OUTPUT);
}

void ImageConverter::create_ui() {
  const wxSize display = primary_display_size();
  const WindowGeometry g = compute_window_geometry(display.x, display.y);

  auto* sizer = new wxBoxSizer(wxVERTICAL);
  ui_.banner = create_banner();
  sizer->Add(ui_.banner, 0, wxEXPAND);

  auto* splitter = new PaneSplitter(this, wxSP_LIVE_UPDATE | wxSP_BORDER);
  ui_.splitter = splitter;
  splitter->SetMinimumPaneSize(g.min_pane);
  splitter->SetSashGravity(0.3);

  wxWindow* left = create_file_list_pane(splitter);
  left->SetMinSize(wxSize(g.min_pane, 100));

  wxSplitterWindow* right = create_right_pane(splitter);
  // The controls scroll in whatever height the sash leaves them; the preview
  // keeps room for a picture PREVIEW_MIN_HEIGHT high.
  ui_.controls_panel->SetMinSize(wxSize(g.controls_min_width, 40));
  ui_.preview_panel->SetMinSize(
      wxSize(g.preview_min_width, PREVIEW_MIN_HEIGHT + ui_.preview_panel->chrome_height()));

  sizer->Add(splitter, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 5);
  ui_.action_bar = create_action_bar(this);
  sizer->Add(ui_.action_bar, 0, wxEXPAND | wxALL, 5);
  SetSizer(sizer);

  // The file list takes half of the width, less where the controls need the
  // room to fit without scrolling sideways; the same holds when the window
  // is made narrower or the user drags the sash.
  const int width = GetClientSize().x - 10;
  splitter->SplitVertically(
      left, right, std::max(g.min_pane, std::min(width / 2, width - right_pane_min_width())));
  splitter->placement = [this](int current) { return file_list_width(current); };
  splitter->limit = [this](int position) { return file_list_width(position); };

  accept_drops();

  Bind(wxEVT_SIZE, &ImageConverter::on_window_resize, this);
  Bind(wxEVT_CHAR_HOOK, &ImageConverter::on_key, this);
}

void ImageConverter::on_window_resize(wxSizeEvent& event) {
  event.Skip();
  fit_banner();
  Layout();
  if (wxWindow* left = ui_.splitter ? ui_.splitter->GetWindow1() : nullptr) left->Refresh();
}

void ImageConverter::on_key(wxKeyEvent& event) {
  if (ui_.preview_panel->handle_zoom_key(event)) return;
  // Tab moves the focus: the controls panel scrolls the control it reaches
  // into view (and only then).
  if (event.GetKeyCode() == WXK_TAB) ui_.controls_panel->focus_moves_by_keyboard();
  event.Skip();
}

void ImageConverter::on_exit(wxCommandEvent&) { Close(); }

void ImageConverter::on_progress_timer(wxTimerEvent&) {
  std::vector<std::function<void(ImageConverter&)>> due;
  due.swap(progress_rechecks_);
  for (const auto& recheck : due) recheck(*this);
  // A step shown here asks to look again; inside its own handler a one-shot
  // timer may still count as running, so the steps cannot start it.
  if (!progress_rechecks_.empty())
    progress_timer_.StartOnce(static_cast<int>(PROGRESS_INTERVAL.count()));
}

void ImageConverter::on_close_window(wxCloseEvent& event) {
  progress_timer_.Stop();
  progress_rechecks_.clear();
  // Calls posted by the jobs from now on find the window gone and are dropped.
  poster_.detach();
  stop_jobs();
  answer_clash(std::nullopt);  // closes the prompt of a withdrawn question
  event.Skip();                // let the frame destroy itself
}

ImageConverter::JobState ImageConverter::job_state() const {
  JobState state;
  state.scan_thread = scanning_thread_.joinable();
  state.scan_cancelled = scanning_cancelled_;
  state.scan_in_flight = scan_in_flight_;
  state.run_thread = conversion_thread_.joinable();
  state.run_cancelled = conversion_cancelled_;
  return state;
}

void ImageConverter::stop_jobs() {
  scanning_cancelled_ = true;
  conversion_cancelled_ = true;
  // A question the run waits for is withdrawn, once the run sees itself
  // cancelled: the run skips its file.
  if (clash_reply_) clash_reply_->set_value(std::nullopt);
  clash_reply_.reset();
  if (scanning_thread_.joinable()) scanning_thread_.join();
  if (conversion_thread_.joinable()) conversion_thread_.join();
}

SettingsRecord ImageConverter::load_settings() {
  return load_settings_file(app_data_dir(), std::cout);
}

bool ImageConverter::save_settings(const SettingsRecord& record) {
  std::string error;
  if (!save_settings_file(app_data_dir(), record, &error)) {
    show_message_box("Failed to save settings: " + wxString::FromUTF8(error), "Error",
                     wxOK | wxICON_ERROR, this);
    return false;
  }
  // Replaced only after the file was written, so a failed save leaves the record in memory as it
  // was.
  settings_ = record;
  return true;
}

void ImageConverter::remember_settings(const SettingsRecord& values) {
  if (settings_ && settings_->is_object()) {
    bool held = true;
    for (const auto& [key, value] : values.items()) {
      const auto it = settings_->find(key);
      held = held && it != settings_->end() && *it == value;
      (*settings_)[key] = value;
    }
    if (held) return;
  }
  std::ostringstream problems;
  SettingsRecord on_disk = load_settings_file(app_data_dir(), problems);
  if (!problems.str().empty()) return;
  for (const auto& [key, value] : values.items()) on_disk[key] = value;
  std::string error;
  if (!save_settings_file(app_data_dir(), on_disk, &error))
    std::cerr << "Failed to save settings: " << error << std::endl;
}

bool ImageConverterApp::OnInit() {
  try {
    auto* frame = new ImageConverter(start_input_);
    frame->Show(true);
    frame->Raise();
    frame->SetFocus();
    return true;
  } catch (const std::exception& e) {
    std::cerr << "Error starting application:\n" << e.what() << "\n\n" << std::endl;
    try {
      wxMessageDialog dlg(nullptr,
                          wxString("Failed to start application:\n") + wxString::FromUTF8(e.what()),
                          "Error", wxOK | wxICON_ERROR);
      dlg.ShowModal();
    } catch (...) {
      // The message already went to standard error above.
    }
    return false;
  }
}

}  // namespace velmora
