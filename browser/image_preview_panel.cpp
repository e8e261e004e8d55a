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

namespace velmora {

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

  poster_ = GuiPoster(this);
  worker_ = std::make_unique<PreviewWorker>([poster = poster_, this](PreviewResult result) {
    // `this` is used only on the GUI thread, once the poster has found the
    // panel alive.
    poster.post([this, result = std::move(result)] { show_result(result); });
  });
}

ImagePreviewPanel::~ImagePreviewPanel() {
  poster_.detach();
  worker_.reset();
}

void ImagePreviewPanel::show_image(const std::filesystem::path& image_path) {
  try {
    PreviewRequest request;
    request.path = image_path;
    wanted_ = worker_->request(std::move(request));
  } catch (const std::exception& e) {
    wanted_ = 0;
    show_caption("Preview not available\n" + display_text(std::string(e.what())));
  }
}

void ImagePreviewPanel::show_result(const PreviewResult& result) {
  if (result.ticket != wanted_) return;  // a newer choice, or a clear, came since
  wanted_ = 0;
  ++shown_;
  wxString failure;
  try {
    if (!result.error.empty()) throw imaging::ImagingError(result.error);
    const imaging::RgbImage& rgb = result.rgb;
    wxImage image(rgb.width, rgb.height, false);
    if (!image.IsOk()) throw imaging::ImagingError("out of memory for the preview");
    std::memcpy(image.GetData(), rgb.rgb.data(), std::size_t(rgb.width) * std::size_t(rgb.height) * 3);
    wxBitmap bitmap(image);
    if (!bitmap.IsOk()) throw imaging::ImagingError("the preview could not be drawn");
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

void ImagePreviewPanel::clear() {
  wanted_ = 0;
  show_caption("No image selected");
}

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
