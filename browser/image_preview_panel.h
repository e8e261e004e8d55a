// The preview below the controls: the selected image fitted whole into the
// panel's room, or zoomed and moved, with a caption under it that gives its
// size and the zoom; or a caption alone when there is nothing to show.
//
// Pictures are decoded and drawn at the screen's own pixels (two to a point
// on a doubled display) on the panel's PreviewWorker thread, which keeps a
// reduction of the last file for the views that follow. The panel asks for
// a new view whenever its size or the zoom changes and meanwhile draws the
// picture it has, moved and scaled to the new view; every answer that is
// newer than the one shown replaces it. A new choice of file drops the
// answers for the one before. The mouse wheel, and Ctrl with plus or minus
// (handle_zoom_key), zoom around the pointer; dragging moves a zoomed
// picture; a double click or Ctrl+0 goes between the fit and "100 %" (one
// pixel of the picture to one pixel of the screen). GUI thread only.
#pragma once

#include "imaging/resize.h"

#include <cstdint>
#include <filesystem>
#include <memory>

#include <wx/bitmap.h>
#include <wx/geometry.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "app/gui_post.h"
#include "browser/preview_worker.h"

class wxKeyEvent;

namespace velmora {

class ImagePreviewPanel : public wxPanel {
 public:
  explicit ImagePreviewPanel(wxWindow* parent);
  // Waits for the picture being decoded, if any; its result is dropped.
  ~ImagePreviewPanel() override;

  // Asks for the image at `image_path`, fitted, and returns at once; the
  // panel shows what it showed until the picture arrives. A file that cannot
  // be shown leaves "Preview not available" and the reason in the caption.
  // Never throws.
  void show_image(const std::filesystem::path& image_path);
  // Back to "No image selected"; a picture still on its way is dropped.
  void clear();
  // The resize a conversion would make: the caption then says what the
  // shown file becomes ("2560 × 1600 → 1920 × 1200").
  void set_output_resize(const imaging::Resize& resize);

  // Zooming, at the point `at` of the panel (its client coordinates).
  void zoom_in(const wxPoint& at);
  void zoom_out(const wxPoint& at);
  void toggle_fit(const wxPoint& at);
  // Ctrl with plus, minus or 0 (also on the keypad): zooms around the
  // pointer when it lies over the picture, else around the middle. Returns
  // whether the key was one of these.
  bool handle_zoom_key(const wxKeyEvent& event);

  // The picture of the last choice has not arrived yet.
  bool waiting() const { return picture_ticket_ != 0 && shown_ticket_ < picture_ticket_; }
  // A view asked for (the first, a new size, a zoom, a move) is not shown yet.
  bool rendering() const { return picture_ticket_ != 0 && shown_ticket_ < latest_ticket_; }
  // Pictures the worker has answered (or failed to) so far, pictures shown
  // (a result that a newer choice made stale counts only in the first), and
  // files decoded.
  std::uint64_t previews_decoded() const { return worker_ ? worker_->delivered() : 0; }
  std::uint64_t previews_shown() const { return pictures_shown_; }
  std::uint64_t files_decoded() const { return worker_ ? worker_->decodes() : 0; }

  // What it shows: whether a picture is shown, the room for it and where it
  // is drawn (client coordinates, clipped to the room), the pixels drawn
  // there, the zoom in force and whether it is the fit.
  bool showing_picture() const { return shown_.bitmap.IsOk(); }
  wxRect picture_box() const;
  wxRect shown_rect() const;
  const wxBitmap& shown_bitmap() const { return shown_.bitmap; }
  double zoom() const { return shown_.layout.zoom; }
  bool fitted() const { return view_.zoom <= 0; }
  // The room the panel takes around its picture (the caption and borders):
  // a panel of PREVIEW_MIN_HEIGHT more shows that much of a picture.
  int chrome_height() const;

  wxBoxSizer* sizer = nullptr;
  // The caption: "No image selected", the reason a file cannot be shown, or
  // under a picture its size and zoom.
  wxStaticText* label = nullptr;

 private:
  // The picture as last shown.
  struct Shown {
    std::filesystem::path path;
    PreviewLayout layout;  // of the view it was drawn for
    wxBitmap bitmap;       // the visible part, at device pixels
  };

  // The worker's result, on the GUI thread: shown when it is newer than the
  // one shown and of the latest choice, else dropped.
  void show_result(PreviewResult result);
  // Asks the worker for the current view of the current picture.
  void request_view();
  // The view after a change: the new view is drawn at once from the
  // picture shown, and asked of the worker.
  void change_view(const PreviewView& view);
  void show_caption(const wxString& text);
  void show_zoom_caption();
  // Breaks the caption into lines as wide as the panel leaves it.
  void wrap_caption();
  // The box's size in device pixels, and a point of the panel in the box's
  // device pixels.
  wxSize box_device_size() const;
  // The view in force with the box's present size.
  PreviewView sized_view() const;
  wxPoint to_box(const wxPoint& at) const;
  // Where the picture shown lies for the current view, in the panel's
  // coordinates (not clipped).
  wxRect2DDouble drawn_rect() const;

  void on_paint(wxPaintEvent& event);
  void on_size(wxSizeEvent& event);
  void on_wheel(wxMouseEvent& event);
  void on_left_down(wxMouseEvent& event);
  void on_motion(wxMouseEvent& event);
  void on_left_up(wxMouseEvent& event);
  void on_double_click(wxMouseEvent& event);
  void on_capture_lost(wxMouseCaptureLostEvent& event);

  imaging::Resize output_resize_;        // what a conversion does to the picture's size
  wxString caption_;                     // the caption as given, without the breaks of its wrapping
  wxSizerItem* picture_item_ = nullptr;  // the room for the picture
  GuiPoster poster_;
  std::filesystem::path path_;        // the file chosen last
  PreviewView view_;                  // the view of it in force
  imaging::ImageSize full_;           // its size, once known
  std::uint64_t picture_ticket_ = 0;  // the ticket of its first request; 0 for none
  std::uint64_t latest_ticket_ = 0;   // the latest request for it
  std::uint64_t shown_ticket_ = 0;    // the request whose answer is shown
  std::uint64_t pictures_shown_ = 0;
  Shown shown_;
  bool dragging_ = false;
  wxPoint drag_from_;
  std::unique_ptr<PreviewWorker> worker_;
};

}  // namespace velmora
