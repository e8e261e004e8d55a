/*
 * Shows one picture at a time, with all slow work left to a worker thread and the rest done on the
 * GUI thread. Choices, zooms, drags and size changes end in request_view(), which sends the path
 * and view and keeps the ticket it gets back. The answer returns through the poster to
 * show_result(), which compares tickets and either drops it or makes it the picture shown. Until
 * then on_paint() stretches the old bitmap to the current view through drawn_rect(). Mouse and
 * layout work in points while views and bitmaps are in device pixels, so the content scale factor
 * is applied wherever the two meet.
 */
#include "browser/image_preview_panel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>

#include <wx/dcbuffer.h>
#include <wx/graphics.h>
#include <wx/image.h>

#include "app/look.h"
#include "app/path_text.h"
#include "imaging/imaging.h"

namespace velmora {

namespace {

// Around the picture and the caption.
constexpr int BORDER = 6;

// "2560 × 1664 — 23 % (fit)" or "2560 × 1664 — 150 %"; with a resize that
// changes the picture, "2560 × 1664 → 1920 × 1248 — 23 % (fit)".
wxString zoom_caption(const imaging::ImageSize& full, const imaging::ImageSize& output, double zoom,
                      bool fitted) {
  // Kept at 1 or more, so a huge picture at zoom 0.004 (0.4, rounded to 0) reads "1 %" and not "0
  // %".
  const long percent = std::max(1L, std::lround(zoom * 100));
  wxString size = wxString::Format(wxString::FromUTF8("%d \u00D7 %d"), full.width, full.height);
  if (output != full)
    size +=
        wxString::Format(wxString::FromUTF8(" \u2192 %d \u00D7 %d"), output.width, output.height);
  return size + wxString::Format(wxString::FromUTF8(" \u2014 %ld %%"), percent) +
         (fitted ? " (fit)" : "");
}

}  // namespace

ImagePreviewPanel::ImagePreviewPanel(wxWindow* parent) : wxPanel(parent) {
  SetBackgroundColour(get_system_bg_color());
  // wxAutoBufferedPaintDC needs this style: the system no longer erases the background, and
  // on_paint() fills the whole area itself.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  SetMinSize(wxSize(400, 300));
  sizer = new wxBoxSizer(wxVERTICAL);
  SetSizer(sizer);

  // An empty spacer, not a child window: the sizer gives it the spare room, while painting and
  // mouse events there still reach the panel.
  picture_item_ = sizer->Add(0, 0, 1, wxEXPAND | wxALL, BORDER);

  caption_ = "No image selected";
  label = new wxStaticText(this, wxID_ANY, caption_);
  label->SetForegroundColour(get_system_text_color());
  label->SetFont(wxFont(wxFontInfo(12)));
  sizer->Add(label, 0, wxALIGN_CENTER | wxLEFT | wxRIGHT | wxBOTTOM, BORDER);

  Bind(wxEVT_PAINT, &ImagePreviewPanel::on_paint, this);
  Bind(wxEVT_SIZE, &ImagePreviewPanel::on_size, this);
  Bind(wxEVT_MOUSEWHEEL, &ImagePreviewPanel::on_wheel, this);
  Bind(wxEVT_LEFT_DOWN, &ImagePreviewPanel::on_left_down, this);
  Bind(wxEVT_MOTION, &ImagePreviewPanel::on_motion, this);
  Bind(wxEVT_LEFT_UP, &ImagePreviewPanel::on_left_up, this);
  Bind(wxEVT_LEFT_DCLICK, &ImagePreviewPanel::on_double_click, this);
  Bind(wxEVT_MOUSE_CAPTURE_LOST, &ImagePreviewPanel::on_capture_lost, this);

  poster_ = GuiPoster(this);
  // Made last, because its thread starts at once and its callback holds a copy of poster_, which
  // must be set by then.
  worker_ = std::make_unique<PreviewWorker>([poster = poster_, this](PreviewResult result) {
    // `this` is used only on the GUI thread, once the poster has found the
    // panel alive.
    poster.post([this, result = std::move(result)]() mutable { show_result(std::move(result)); });
  });
}

ImagePreviewPanel::~ImagePreviewPanel() {
  // Detach first, so that results already posted no longer reach the panel; the reset then joins
  // the thread, and the callback cannot run after it.
  poster_.detach();
  worker_.reset();
}

// Three borders: above the picture, between picture and caption, and below the caption. A caption
// wrapped to more lines is not counted.
int ImagePreviewPanel::chrome_height() const {
  // One line of the caption under the picture, and the borders.
  return label->GetTextExtent("Ag").y + 3 * BORDER;
}

wxRect ImagePreviewPanel::picture_box() const { return picture_item_->GetRect(); }

// A box of 400 × 300 points at a scale factor of 2 gives 800 × 600.
wxSize ImagePreviewPanel::box_device_size() const {
  const wxRect box = picture_box();
  const double scale = GetContentScaleFactor();
  return wxSize(static_cast<int>(std::lround(box.width * scale)),
                static_cast<int>(std::lround(box.height * scale)));
}

// The point is not clamped: one left of or above the box comes out negative.
wxPoint ImagePreviewPanel::to_box(const wxPoint& at) const {
  const wxRect box = picture_box();
  const double scale = GetContentScaleFactor();
  return wxPoint(static_cast<int>(std::lround((at.x - box.x) * scale)),
                 static_cast<int>(std::lround((at.y - box.y) * scale)));
}

// The box size stored in view_ may be out of date, so layouts and requests go through this copy,
// measured afresh.
PreviewView ImagePreviewPanel::sized_view() const {
  PreviewView view = view_;
  const wxSize box = box_device_size();
  view.box_width = box.x;
  view.box_height = box.y;
  return view;
}

// Zeroing full_ marks the new file's size as unknown: show_zoom_caption() then does nothing and
// drawn_rect() leaves the old picture where it was. The ticket stays 0 until the request succeeds,
// so if that throws, late answers for the former file are still dropped.
void ImagePreviewPanel::show_image(const std::filesystem::path& image_path) {
  path_ = image_path;
  view_ = PreviewView{};
  full_ = {};
  picture_ticket_ = 0;
  try {
    request_view();
    picture_ticket_ = latest_ticket_;
  } catch (const std::exception& e) {
    show_caption("Preview not available\n" + display_text(std::string(e.what())));
  }
}

// The worker holds a single waiting request and a newer one replaces it, so a burst of size
// changes does not queue up. Tickets only rise, which lets show_result() order the answers.
void ImagePreviewPanel::request_view() {
  PreviewRequest request;
  request.path = path_;
  request.view = sized_view();
  latest_ticket_ = worker_->request(std::move(request));
}

void ImagePreviewPanel::show_result(PreviewResult result) {
  // Of an earlier choice, after a clear, or older than what is shown.
  if (picture_ticket_ == 0 || result.ticket < picture_ticket_ || result.ticket <= shown_ticket_)
    return;
  // Counts a choice once, at its first answer, even a failed one. This must come before
  // shown_ticket_ moves on. With first request 5, latest 7 and 4 shown, answer 6 is counted and
  // shown, and 7 later replaces it uncounted.
  if (shown_ticket_ < picture_ticket_) ++pictures_shown_;
  shown_ticket_ = result.ticket;
  wxString failure;
  try {
    // Rethrown here so that a worker's error and a failure to build the bitmap end in the same
    // caption.
    if (!result.error.empty()) throw imaging::ImagingError(result.error);
    const imaging::RgbImage& rgb = result.rgb;
    // The false skips zeroing the pixels, since the copy below overwrites all of them: three bytes
    // each, with no padding between rows.
    wxImage image(rgb.width, rgb.height, false);
    if (!image.IsOk()) throw imaging::ImagingError("out of memory for the preview");
    std::memcpy(image.GetData(), rgb.rgb.data(),
                std::size_t(rgb.width) * std::size_t(rgb.height) * 3);
    wxBitmap bitmap(image);
    if (!bitmap.IsOk()) throw imaging::ImagingError("the preview could not be drawn");
    // Set before show_zoom_caption(), which returns early while the size is unknown.
    full_ = result.full;
    shown_ = Shown{result.path, result.layout, bitmap};
    show_zoom_caption();
    Refresh();
    return;
  } catch (const std::exception& e) {
    failure = display_text(std::string(e.what()));
  } catch (...) {
    failure = "unknown error";
  }
  show_caption("Preview not available\n" + failure);
}

// The worker is not told; the zero ticket alone makes show_result() drop what is still on its way.
void ImagePreviewPanel::clear() {
  picture_ticket_ = 0;
  path_.clear();
  full_ = {};
  view_ = PreviewView{};
  show_caption("No image selected");
}

// Emptying shown_ makes showing_picture() false, which also turns off zooming and dragging. The
// font is set before wrapping because the text is measured with the label's font.
void ImagePreviewPanel::show_caption(const wxString& text) {
  caption_ = text;
  shown_ = Shown{};
  label->SetFont(wxFont(wxFontInfo(12)));
  wrap_caption();
  SetCursor(wxNullCursor);
  Layout();
  Refresh();
}

// Only the caption depends on this, so no new picture is requested. Before a picture's size is
// known the value is just kept for the caption to come.
void ImagePreviewPanel::set_output_resize(const imaging::Resize& resize) {
  if (resize == output_resize_) return;
  output_resize_ = resize;
  show_zoom_caption();
}

void ImagePreviewPanel::show_zoom_caption() {
  if (full_.width <= 0 || full_.height <= 0) return;
  const PreviewView view = sized_view();
  const PreviewLayout layout = layout_preview(full_.width, full_.height, view);
  const wxString text = zoom_caption(full_, imaging::output_size_of(full_, output_resize_),
                                     layout.zoom, layout.fitted);
  label->SetFont(GetFont());
  if (label->GetLabel() != text) label->SetLabel(text);
  caption_ = text;
  // A picture larger than its box can be moved.
  const bool movable =
      layout.zoomed_width > view.box_width || layout.zoomed_height > view.box_height;
  SetCursor(movable ? wxCursor(wxCURSOR_HAND) : wxNullCursor);
  Layout();
}

// Wraps from caption_, not from the label's text, so that breaks made for a narrow panel vanish
// when it widens.
void ImagePreviewPanel::wrap_caption() {
  const wxString wrapped = wrap_to_width(caption_, *label, GetClientSize().x - 2 * BORDER);
  if (wrapped != label->GetLabel()) label->SetLabel(wrapped);
}

// Computed in device pixels and turned into points at the end. The bitmap holds only the visible
// part, so its offset in the zoomed picture is scaled too: if the zoomed width goes from 1000 to
// 2000, sx is 2, and a part 500 wide at visible_x 200 is drawn 1000 wide at now.left + 400.
wxRect2DDouble ImagePreviewPanel::drawn_rect() const {
  const wxRect box = picture_box();
  const double scale = GetContentScaleFactor();
  const PreviewLayout& was = shown_.layout;
  double x = std::max(was.left, 0), y = std::max(was.top, 0);
  double w = shown_.bitmap.GetWidth(), h = shown_.bitmap.GetHeight();
  if (shown_.path == path_ && full_.width > 0 && was.zoomed_width > 0 && was.zoomed_height > 0) {
    // The part shown, moved and scaled to where the current view puts it.
    const PreviewLayout now = layout_preview(full_.width, full_.height, sized_view());
    const double sx = double(now.zoomed_width) / was.zoomed_width;
    const double sy = double(now.zoomed_height) / was.zoomed_height;
    x = now.left + was.visible_x * sx;
    y = now.top + was.visible_y * sy;
    w *= sx;
    h *= sy;
  }
  return wxRect2DDouble(box.x + x / scale, box.y + y / scale, w / scale, h / scale);
}

wxRect ImagePreviewPanel::shown_rect() const {
  if (!showing_picture()) return wxRect();
  const wxRect2DDouble r = drawn_rect();
  // This wxRect constructor takes the bottom right corner as inside the rectangle, hence the - 1:
  // edges at 10 and 110 give corners 10 and 109, a width of 100.
  const wxRect drawn(
      wxPoint(static_cast<int>(std::lround(r.m_x)), static_cast<int>(std::lround(r.m_y))),
      wxPoint(static_cast<int>(std::lround(r.GetRight())) - 1,
              static_cast<int>(std::lround(r.GetBottom())) - 1));
  return drawn.Intersect(picture_box());
}

void ImagePreviewPanel::on_paint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  dc.SetBackground(wxBrush(GetBackgroundColour()));
  dc.Clear();
  if (!showing_picture()) return;
  std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
  if (!gc) return;
  const wxRect box = picture_box();
  // Until the worker answers, a stretched picture can reach beyond its box and would cover the
  // caption.
  gc->Clip(box.x, box.y, box.width, box.height);
  const wxRect2DDouble r = drawn_rect();
  gc->DrawBitmap(shown_.bitmap, r.m_x, r.m_y, r.m_width, r.m_height);
}

void ImagePreviewPanel::on_size(wxSizeEvent&) {
  // Runs first, because the wrapping and the requested view both depend on the new box.
  Layout();
  if (!showing_picture()) wrap_caption();
  if (picture_ticket_ != 0) {
    try {
      request_view();
    } catch (const std::exception&) {
      // No memory for the request: the picture stays as it was drawn.
    }
    show_zoom_caption();
  }
  Refresh();
}

// The picture's first ticket is left alone, so answers to views passed through on the way are
// still accepted. Drawing does not depend on the request succeeding.
void ImagePreviewPanel::change_view(const PreviewView& view) {
  view_ = view;
  show_zoom_caption();
  Refresh();
  try {
    request_view();
  } catch (const std::exception&) {
    // No memory for the request: the picture is drawn from what is shown.
  }
}

void ImagePreviewPanel::zoom_in(const wxPoint& at) {
  if (!showing_picture()) return;
  const PreviewView view = sized_view();
  const wxPoint p = to_box(at);
  change_view(zoom_preview(full_.width, full_.height, view, 1, p.x, p.y));
}

void ImagePreviewPanel::zoom_out(const wxPoint& at) {
  if (!showing_picture()) return;
  const PreviewView view = sized_view();
  const wxPoint p = to_box(at);
  change_view(zoom_preview(full_.width, full_.height, view, -1, p.x, p.y));
}

void ImagePreviewPanel::toggle_fit(const wxPoint& at) {
  if (!showing_picture()) return;
  const PreviewView view = sized_view();
  const wxPoint p = to_box(at);
  change_view(toggle_preview_fit(full_.width, full_.height, view, p.x, p.y));
}

// With no picture shown the keys count as not handled. '=' and '_' are accepted because they share
// keys with plus and minus on common layouts.
bool ImagePreviewPanel::handle_zoom_key(const wxKeyEvent& event) {
  if (!event.ControlDown() || event.AltDown() || !showing_picture()) return false;
  const wxRect box = picture_box();
  wxPoint at = ScreenToClient(wxGetMousePosition());
  if (!box.Contains(at)) at = wxPoint(box.x + box.width / 2, box.y + box.height / 2);
  switch (event.GetKeyCode()) {
    case '+':
    case '=':
    case WXK_NUMPAD_ADD:
      zoom_in(at);
      return true;
    case '-':
    case '_':
    case WXK_NUMPAD_SUBTRACT:
      zoom_out(at);
      return true;
    case '0':
    case WXK_NUMPAD0:
      toggle_fit(at);
      return true;
    default:
      return false;
  }
}

void ImagePreviewPanel::on_wheel(wxMouseEvent& event) {
  if (event.GetWheelAxis() != wxMOUSE_WHEEL_VERTICAL || event.GetWheelRotation() == 0) {
    event.Skip();
    return;
  }
  // Only the sign of the rotation matters: one event is one zoom step, however far the wheel
  // turned.
  if (event.GetWheelRotation() > 0)
    zoom_in(event.GetPosition());
  else
    zoom_out(event.GetPosition());
}

void ImagePreviewPanel::on_left_down(wxMouseEvent& event) {
  event.Skip();  // focus follows the click
  if (!showing_picture() || !picture_box().Contains(event.GetPosition())) return;
  dragging_ = true;
  drag_from_ = event.GetPosition();
  // With the mouse captured, motion and the button's release still arrive when the pointer leaves
  // the panel. The check keeps captures and releases paired.
  if (!HasCapture()) CaptureMouse();
}

void ImagePreviewPanel::on_motion(wxMouseEvent& event) {
  if (!dragging_ || !event.LeftIsDown() || !showing_picture()) return;
  const double scale = GetContentScaleFactor();
  const wxPoint moved = event.GetPosition() - drag_from_;
  // Moved along with each event, so `moved` is the step since the last one, not the distance from
  // where the drag began.
  drag_from_ = event.GetPosition();
  if (moved == wxPoint(0, 0)) return;
  const PreviewView view = sized_view();
  const PreviewView panned =
      pan_preview(full_.width, full_.height, view, static_cast<int>(std::lround(moved.x * scale)),
                  static_cast<int>(std::lround(moved.y * scale)));
  // Skips the redraw and the request when the pan leaves the centre where it was.
  if (panned.centre_x != view_.centre_x || panned.centre_y != view_.centre_y) change_view(panned);
}

void ImagePreviewPanel::on_left_up(wxMouseEvent& event) {
  event.Skip();
  dragging_ = false;
  // Releasing a capture the window does not hold is an error in wxWidgets, and the button may have
  // gone down outside the picture.
  if (HasCapture()) ReleaseMouse();
}

void ImagePreviewPanel::on_double_click(wxMouseEvent& event) { toggle_fit(event.GetPosition()); }

// The capture is already gone here, so it must not be released again. wxWidgets expects a window
// that captures the mouse to handle this event.
void ImagePreviewPanel::on_capture_lost(wxMouseCaptureLostEvent&) { dragging_ = false; }

}  // namespace velmora
