#include "browser/image_preview_panel.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <filesystem>

#include <wx/bitmap.h>
#include <wx/image.h>

#include "app/look.h"
#include "app/path_text.h"
#include "imaging/imaging.h"
#include "imaging/preview_size.h"

namespace velmora {

namespace {

// The decoded picture lives only inside this function: the codec layer hands
// back the reduced RGB pixels, which become a bitmap and are dropped.
wxBitmap load_preview_bitmap(const std::filesystem::path& path) {
  const imaging::ImageSize size = imaging::read_image_size(path);
  if (size.width <= 0 || size.height <= 0) throw imaging::ImagingError("the image has no pixels");
  PreviewSize target = preview_target_size(size.width, size.height);
  // A very thin picture would get a side of 0; it is shown as a line one
  // pixel thick instead.
  target.width = std::max(1, target.width);
  target.height = std::max(1, target.height);

  imaging::RgbImage rgb = imaging::load_thumbnail_rgb(path, target.width, target.height);
  const std::size_t bytes = std::size_t(rgb.width) * std::size_t(rgb.height) * 3;
  if (rgb.width <= 0 || rgb.height <= 0 || rgb.rgb.size() < bytes)
    throw imaging::ImagingError("the image could not be reduced");

  wxImage image(rgb.width, rgb.height, false);
  if (!image.IsOk()) throw imaging::ImagingError("out of memory for the preview");
  std::memcpy(image.GetData(), rgb.rgb.data(), bytes);
  wxBitmap bitmap(image);
  if (!bitmap.IsOk()) throw imaging::ImagingError("the preview could not be drawn");
  return bitmap;
}

}  // namespace

ImagePreviewPanel::ImagePreviewPanel(wxWindow* parent) : wxPanel(parent) {
  SetBackgroundColour(get_system_bg_color());
  SetMinSize(wxSize(400, 300));
  sizer = new wxBoxSizer(wxVERTICAL);
  SetSizer(sizer);

  preview_bitmap = new wxStaticBitmap(this, wxID_ANY, wxNullBitmap);
  preview_bitmap->SetBackgroundColour(get_system_bg_color());
  sizer->Add(preview_bitmap, 1, wxEXPAND | wxALL, 10);

  caption_ = "No image selected";
  label = new wxStaticText(this, wxID_ANY, caption_);
  label->SetForegroundColour(get_system_text_color());
  label->SetFont(wxFont(wxFontInfo(12)));
  sizer->Add(label, 0, wxALIGN_CENTER | wxALL, 10);

  // The caption wraps inside the panel, again whenever its width changes.
  Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
    if (label->IsShown()) wrap_caption();
    event.Skip();  // the panel is then laid out
  });
}

void ImagePreviewPanel::show_image(const std::filesystem::path& image_path) {
  wxString failure;
  try {
    wxBitmap bitmap = load_preview_bitmap(image_path);
    preview_bitmap->SetBitmap(bitmap);
    preview_bitmap->SetSize(bitmap.GetWidth(), bitmap.GetHeight());
    label->Hide();
    Layout();
    return;
  } catch (const std::exception& e) {
    failure = display_text(std::string(e.what()));
  } catch (...) {
    failure = "unknown error";
  }
  show_caption("Preview not available\n" + failure);
}

void ImagePreviewPanel::clear() { show_caption("No image selected"); }

void ImagePreviewPanel::show_caption(const wxString& text) {
  caption_ = text;
  wrap_caption();
  label->Show();
  preview_bitmap->SetBitmap(wxNullBitmap);
  Layout();
}

void ImagePreviewPanel::wrap_caption() {
  const int border = 10;  // the label's border in the panel's sizer
  const wxString wrapped = wrap_to_width(caption_, *label, GetClientSize().x - 2 * border);
  if (wrapped != label->GetLabel()) label->SetLabel(wrapped);
}

}  // namespace velmora
