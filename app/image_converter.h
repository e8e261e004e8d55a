// The main window: menu, banner, file tree, controls and preview, and the
// state of one program run (settings, file list, conversion log, jobs).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <wx/gauge.h>
#include <wx/gbsizer.h>
#include <wx/notifmsg.h>
#include <wx/spinctrl.h>
#include <wx/splitter.h>
#include <wx/timer.h>
#include <wx/weakref.h>
#include <wx/wx.h>

#include "app/controls_scroller.h"
#include "app/gui_post.h"
#include "app/window_model.h"
#include "conversion/conversion_log.h"
#include "conversion/conversion_run.h"
#include "conversion/presets.h"
#include "discovery/file_list.h"
#include "discovery/folder_scan.h"
#include "settings/settings_store.h"

namespace velmora {

class ClashDialog;
class FileListPanel;
class OutputShapePanel;

class ImagePreviewPanel;

namespace testing {
struct WindowInternals;
}  // namespace testing

// The number of the window's current scan. A window may start a new scan
// while an older one still runs (a new folder, a change of input type), and
// steps the older scan posted may still be queued: each scan's steps carry
// the number it started with and are dropped on the GUI thread unless it is
// still current. Clearing the list for another reason (a change of input
// type) also advances it, so that nothing of a running scan reaches the
// emptied list.
class ScanGeneration {
 public:
  // Makes a new generation current and returns its number (GUI thread).
  std::uint64_t advance() { return value_.fetch_add(1, std::memory_order_acq_rel) + 1; }
  bool is_current(std::uint64_t generation) const {
    return value_.load(std::memory_order_acquire) == generation;
  }

 private:
  std::atomic<std::uint64_t> value_{0};
};

// Size rules of the main window for a display of sw x sh pixels whose work
// area (the display less its panels) is `work`.
struct WindowGeometry {
  wxSize size;
  wxSize min_size;
  int min_pane = 0;              // splitter's minimum pane size
  int preview_min_width = 0;     // minimum width of the preview panel
  int controls_min_width = 0;    // minimum width of the controls panel
  bool fills_work_area = false;  // the window opens maximised
};
WindowGeometry compute_window_geometry(int sw, int sh, wxSize work = wxSize(0, 0));

// A window smaller than this is cramped: on a display whose four fifths are
// smaller, the window takes as much of the work area as this asks for.
inline constexpr int COMFORTABLE_WIDTH = 1024;
inline constexpr int COMFORTABLE_HEIGHT = 640;

// The picture in the preview gets at least this many pixels of height
// whenever the window is tall enough for the controls' first rows.
inline constexpr int PREVIEW_MIN_HEIGHT = 120;

// The file list never gets narrower than this, so that its names keep a
// few letters beside the controls at the smallest window sizes.
inline constexpr int FILE_LIST_MIN_WIDTH = 170;

// The controls pane above the preview keeps at least this much of its
// height in a window too short for its first rows beside the preview.
inline constexpr int CONTROLS_LEAST = 80;

// The height of the controls pane above the preview, in a right pane whose
// two panes share `total` pixels of height. `wanted` is the height the user
// left the sash at (0 for none: the controls then get `content`, their full
// height). The controls keep at least `first_rows` and the preview at least
// `preview_min` where the total leaves room for both; in less, the preview
// keeps its minimum and the controls CONTROLS_LEAST before either gives way.
int controls_pane_height(int wanted, int content, int first_rows, int preview_min, int total);

class ImageConverter : public wxFrame {
 public:
  // The window's panes and controls, built by create_ui. The pointers stay
  // valid while the window lives; the window owns what they point to. Only
  // the window itself and the tests' testing::WindowInternals reach them:
  // everything else goes through what the user does (below).
  struct Controls {
    FileListPanel* file_list_panel = nullptr;  // the left pane
    ImagePreviewPanel* preview_panel = nullptr;
    wxSplitterWindow* splitter = nullptr;  // the file list | the right pane
    // The right pane: the controls panel above, the preview below.
    wxSplitterWindow* preview_splitter = nullptr;
    ControlsScroller* controls_panel = nullptr;
    wxWindow* banner = nullptr;
    // Below the panes, across the window: the run's buttons, its gauge and
    // status lines, in view at every window size.
    wxWindow* action_bar = nullptr;

    wxRadioBox* input_type = nullptr;  // 0 "Folder", 1 "Single File"
    wxTextCtrl* input_path_ctrl = nullptr;
    wxCheckBox* maintain_structure = nullptr;
    wxTextCtrl* output_dir_ctrl = nullptr;
    wxComboBox* target_format = nullptr;
    wxSlider* quality_slider = nullptr;
    wxStaticText* quality_label = nullptr;
    // The outputs' size, names, largest file, metadata and dates, and the
    // presets (below the format and quality).
    OutputShapePanel* output_shape = nullptr;
    wxSpinCtrl* max_files_spin = nullptr;
    wxComboBox* duplicate_handling = nullptr;
    wxButton* convert_btn = nullptr;
    wxButton* cancel_btn = nullptr;
    wxGauge* progress = nullptr;
    wxStaticText* current_file_label = nullptr;
    wxStaticText* status_label = nullptr;
    wxButton* log_button = nullptr;
  };

  // What the window's background jobs are doing, as the GUI thread sees it.
  struct JobState {
    bool scan_thread = false;     // a scan thread was started and not yet joined
    bool scan_cancelled = false;  // the scan was asked to stop
    bool scan_in_flight = false;  // a scan has started whose closing steps have not run
    bool run_thread = false;      // a conversion thread was started and not yet joined
    bool run_cancelled = false;   // the run was asked to stop (a run clears it as it ends)
  };

  // `start_input`, when not empty, is opened as open_input_path does once the
  // settings are applied (a path named on the command line).
  explicit ImageConverter(std::filesystem::path start_input = {});
  ~ImageConverter() override;

  // ---- what the user does (controls_panel.cpp) ----
  // What the two Browse buttons do with the path their chooser returned.
  void use_input_path(const std::filesystem::path& path);
  void use_output_dir(const std::filesystem::path& path);
  // Opens a path named on the command line as Browse would: a folder in
  // Folder mode, anything else in Single File mode.
  void open_input_path(const std::filesystem::path& path);
  // A file chosen in the tree: its preview and its name on the status line.
  void on_file_select(const std::filesystem::path& path);

  // ---- files and folders dropped on the window (drop_input.cpp) ----
  // The handlers the window's drop targets call; each returns whether the
  // drop was used, and refuses every drop while a run is in progress (the
  // status line says so). On the window: image files are listed in Single
  // File mode (one as Browse lists it, several side by side, each output
  // going straight into the output folder); without any, the first folder
  // becomes the input folder as Browse makes it. What is not used is passed
  // over, and the status line says how many items.
  bool drop_on_window(const std::vector<std::filesystem::path>& paths);
  // On the output field: the first folder becomes the output folder.
  bool drop_on_output(const std::vector<std::filesystem::path>& paths);
  // Lists several image files in Single File mode; each is its own input.
  void use_input_files(const std::vector<std::filesystem::path>& files);

  // ---- menu and dialogs (window_dialogs.cpp) ----
  void show_settings(wxCommandEvent& event);
  void show_help(wxCommandEvent& event);
  void show_about(wxCommandEvent& event);
  // What OK in the Settings dialog does with its record: saves it as the
  // settings file and, once saved, makes it the window's settings and
  // applies it to the controls. An error box tells of a failed save, which
  // changes nothing; returns whether the record was saved.
  bool use_settings(const SettingsRecord& record);

  // ---- conversion run (conversion_run_wx.cpp) ----
  // Shows the controls as Convert leaves them while a run is in progress:
  // Convert disabled, Cancel shown, the log button hidden, the window laid
  // out.
  void show_run_in_progress();

  // ---- what the window holds ----
  // The files the next run converts: the list the file list panel shows
  // once a scan or a single file has filled it, empty while a scan runs.
  const FileListPtr& file_list() const { return file_paths_; }
  // The settings record, loaded by the deferred start-up step (none before).
  const std::optional<SettingsRecord>& settings_record() const { return settings_; }
  // The lines of the last run.
  const ConversionLog& conversion_log() const { return conversion_log_; }
  // The input and output chosen and whether a run is in progress.
  const WindowModel& model() const { return model_; }
  JobState job_state() const;

  // Turns the events of the window's background jobs (a conversion run, a
  // folder scan) into the window's steps; see job_reporter.h.
  class JobReporter;

 private:
  friend struct testing::WindowInternals;

  // ---- start-up, menu, layout (image_converter.cpp) ----
  void finish_initialization();
  void create_menu();
  void create_ui();
  void on_window_resize(wxSizeEvent& event);
  // Keys seen before any control gets them: the preview's zoom keys, Tab.
  void on_key(wxKeyEvent& event);
  void on_exit(wxCommandEvent& event);
  // Runs the progress steps that asked to look again (JobReporter).
  void on_progress_timer(wxTimerEvent& event);
  void on_close_window(wxCloseEvent& event);
  // Stops the scan and conversion jobs and waits for them (the file in hand
  // may finish). Called when the window closes.
  void stop_jobs();

  // ---- a clash under "Ask each time" (conversion_run_wx.cpp) ----
  // Where the answer to the question that the run's worker waits for goes.
  using ClashReplySlot = std::promise<std::optional<ClashReply>>;
  // Shows the question (ClashDialog, without a modal loop) and hands the
  // answer to `reply`; a run that is cancelled gets none.
  void ask_clash(const ClashQuestion& question, std::shared_ptr<ClashReplySlot> reply);
  // Hands `answer` to the question that waits, if any (none when it is
  // withdrawn), and closes its prompt.
  void answer_clash(const std::optional<ClashReply>& answer);

  // ---- settings record and file (image_converter.cpp) ----
  SettingsRecord load_settings();
  bool save_settings(const SettingsRecord& record);
  // Keeps the members of `values` (an object of keys the window keeps) in
  // the window's record and in the settings file as it is now, so that
  // what another window saved meanwhile stays; a file that does not read is
  // left as it is. Writes nothing when the record holds the values already.
  void remember_settings(const SettingsRecord& values);

  // The left pane (the file list panel) and the preview panel, built into
  // their parents by create_ui (panes.cpp).
  wxWindow* create_file_list_pane(wxWindow* parent);
  wxWindow* create_preview_pane(wxWindow* parent);

  // ---- how the panes share the window (pane_split.cpp) ----
  // The right pane: the controls panel above a sash, the preview below.
  wxSplitterWindow* create_right_pane(wxWindow* parent);
  // The height the controls need to show everything, and their first rows
  // (the "Input Selection" box), each with the pane's borders.
  int controls_content_height() const;
  int controls_first_rows_height() const;
  // The height of the pane below the sash that leaves the picture in the
  // preview PREVIEW_MIN_HEIGHT: that minimum with the box's frame, the
  // caption and the borders around it.
  int preview_pane_min_height() const;
  // Sets the sash above the preview from the height the user chose (or the
  // controls' full height) within the limits of controls_pane_height.
  void place_preview_sash();
  // Keeps the height the user dropped the sash at, in the window's record
  // and in the settings file.
  void remember_preview_sash(int height);
  // The width the right pane needs so that the controls fit without
  // scrolling sideways.
  int right_pane_min_width() const;
  // The file list's width for a sash at `current`: as it is, unless the
  // right pane would be narrower than it needs (never below the file list's
  // minimum).
  int file_list_width(int current) const;

  // Gives the window and the input and output fields their drop targets.
  void accept_drops();
  // Refuses a drop while a run is in progress, saying so on the status line.
  bool refuse_drop_during_run();
  // Shows `text` on the status line for a few seconds during a run: the
  // run's progress leaves the line alone until then (the end of the run
  // and Cancel do not wait).
  void hold_status(const wxString& text);

  // ---- banner (banner.cpp) ----
  wxPanel* create_banner();
  // Shows the banner when the window is tall enough for it beside the
  // controls' first rows, the preview's minimum and the action bar, and
  // hides it otherwise; returns whether that changed.
  bool fit_banner();
  enum class BannerSize { Full, Compact, Hidden };
  void show_banner(BannerSize size);

  // ---- controls panel and input selection (controls_panel.cpp) ----
  ControlsScroller* create_controls_panel(wxWindow* parent);
  // Its parts, top to bottom, each with its handlers bound.
  void add_input_box(wxWindow* panel, wxSizer* column);
  void add_output_rows(wxWindow* panel, wxGridBagSizer* grid);
  void add_limit_rows(wxWindow* panel, wxGridBagSizer* grid);

  // ---- the output's shape and the presets (output_shape_wx.cpp) ----
  // The Output Shape box, below the rows of the format and the policy,
  // wired to the window.
  void add_output_shape_box(wxWindow* panel, wxSizer* column);
  // What the controls choose for a run: the format, quality and policy, the
  // folder-structure box and the Output Shape box. `error` receives why
  // the name pattern cannot be used (empty when it can).
  RecipeOverrides chosen_recipe(std::string* error = nullptr) const;
  // The settings' presets, with a line on standard error for each that the
  // file spoils when `report` is set.
  std::vector<Preset> current_presets(bool report) const;
  // The format and quality of a preset chosen in the box.
  void choose_preset(const Preset& preset);
  // Saves the controls as the user's preset `name` in the settings file, or
  // deletes the user's preset `name`; the controls stay as they are.
  void save_preset_as(const std::string& name);
  void delete_user_preset(const std::string& name);
  // The example name, the size note and the preview's caption after a
  // change of the format or of the box.
  void output_shape_changed();
  // Chooses "Custom" in the preset list once the controls (`chosen`, whose
  // name pattern cannot be used when `error` says why) no longer make the
  // chosen preset.
  void check_chosen_preset();
  void check_chosen_preset(const RecipeOverrides& chosen, const std::string& error);
  void add_settings_row(wxWindow* panel, wxSizer* column);
  // The action bar: Convert, Cancel, the log button, the gauge, the status
  // and detail lines.
  wxWindow* create_action_bar(wxWindow* parent);
  void on_quality_change(wxCommandEvent& event);
  void on_input_type_change(wxCommandEvent& event);
  void browse_input(wxCommandEvent& event);
  void browse_output(wxCommandEvent& event);
  // Runs the input chooser of `mode` (a folder or an image file); nullopt
  // when the user cancels it.
  std::optional<std::filesystem::path> choose_input(InputMode mode);
  // File > Open Folder and Open Image: the chooser of `mode`, and the chosen
  // input in its mode; a cancelled chooser changes nothing.
  void open_from_menu(InputMode mode);
  // File > Open Output Folder: the output folder in the file manager, or an
  // error box when it is not there (yet) or none could be started.
  void open_output_folder(wxCommandEvent& event);
  void populate_file_list(const std::filesystem::path& path);
  void update_file_paths();
  void apply_settings_to_ui();
  // Keeps the chosen input (with its mode) and output folder in the
  // settings, and chooses them again at start when they are still there;
  // the input only when none was named on the command line.
  void remember_input(const std::filesystem::path& path);
  void remember_output(const std::filesystem::path& path);
  void restore_folders();

  // ---- folder scan (scan_wx.cpp) ----
  void scan_folder_with_progress(const std::filesystem::path& path);
  // Stops the running scan, if any, and drops everything it has posted but
  // not yet delivered (GUI thread).
  void supersede_scan();

  // ---- conversion run and log (conversion_run_wx.cpp) ----
  void convert_images(wxCommandEvent& event);
  void cancel_conversion(wxCommandEvent& event);
  // The status line (unless hold_status holds it), the detail line and the
  // gauge.
  void update_status(const wxString& status_text, const wxString& current_file = "",
                     int progress_value = 0, int converted = 0, int skipped = 0, int failed = 0);
  void show_log(wxCommandEvent& event);
  // The "Complete" box with `message`: OK, "Open Output Folder" (the run's
  // output folder in the desktop's file manager) or "Show Log".
  void show_completion_box(const wxString& message);
  // Shows `text` on the status line or the detail line (one line each).
  void set_line(wxStaticText* line, const wxString& text);
  // Lays out the action bar, whose buttons a run shows and hides, then the
  // whole window.
  void relayout();

  // ---- state ----
  FileListPtr file_paths_ = std::make_shared<FileList>();
  // The index in file_paths_ of the file numbered 1 (update_file_paths).
  std::size_t example_file_ = 0;
  ConversionLog conversion_log_;
  std::thread conversion_thread_;
  std::atomic<bool> conversion_cancelled_{false};
  std::thread scanning_thread_;
  std::atomic<bool> scanning_cancelled_{false};
  // Number of the current scan; steps posted by older scans are dropped.
  std::shared_ptr<ScanGeneration> scan_generation_ = std::make_shared<ScanGeneration>();
  // A scan has started whose closing steps have not run yet.
  bool scan_in_flight_ = false;
  // Added to the closing status line of the current scan (what a drop of
  // a folder passed over); empty for none.
  wxString scan_note_;
  std::optional<SettingsRecord> settings_;
  // The input named on the command line (empty for none), opened by the
  // deferred start-up step once the settings are applied.
  std::filesystem::path start_input_;
  GuiPoster poster_;
  // Progress steps of the jobs that look again for what came within their
  // interval, when progress_timer_ (one-shot) fires.
  std::vector<std::function<void(ImageConverter&)>> progress_rechecks_;
  wxTimer progress_timer_;

  // The output folder of the last run started.
  std::filesystem::path run_output_dir_;
  // The last desktop notification, kept while it may show.
  std::unique_ptr<wxNotificationMessage> notification_;

  // The question of a clash that the run waits for, and its prompt; none
  // while no question is open.
  std::shared_ptr<ClashReplySlot> clash_reply_;
  wxWeakRef<ClashDialog> clash_prompt_;

  // Converts each file of a run: convert_file, unless a test holds a run at
  // a file of its choosing.
  FileConverter file_converter_ = convert_file;

  Controls ui_;
  // The parts of the banner that its sizes change.
  struct BannerParts {
    BannerSize size = BannerSize::Full;
    wxStaticText* title = nullptr;
    wxWindow* credit = nullptr;
    wxWindow* glyph = nullptr;
  } banner_;
  // The input and output chosen, the run in progress, the hold of the
  // status line.
  WindowModel model_;
  // The controls pane's height where the user last left the sash above the
  // preview (0: not moved, the window chooses).
  int wanted_controls_height_ = 0;
  // Set while the user drags that sash, so that its end is told from the
  // splitter's own adjustments.
  bool preview_sash_dragging_ = false;
};

class ImageConverterApp : public wxApp {
 public:
  // `start_input` is handed to the main window; empty for none.
  explicit ImageConverterApp(std::filesystem::path start_input)
      : start_input_(std::move(start_input)) {}
  bool OnInit() override;

 private:
  std::filesystem::path start_input_;
};

}  // namespace velmora
