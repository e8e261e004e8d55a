// The preview below the controls: a reduced picture of the selected image, or
// a caption when there is nothing to show. Pictures are decoded on the
// panel's PreviewWorker thread and shown when they arrive; the latest choice
// wins, and the result of an earlier one that arrives later is dropped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "app/gui_post.h"
#include "browser/preview_worker.h"

namespace velmora {

class ImagePreviewPanel : public wxPanel {
 public:
  explicit ImagePreviewPanel(wxWindow* parent);
  // Waits for the picture being decoded, if any; its result is dropped.
  ~ImagePreviewPanel() override;

  // Asks for the image at `image_path` reduced to fit 400 x 300 and returns
  // at once; the panel shows what it showed until the picture arrives. A
  // file that cannot be shown leaves "Preview not available" and the reason
  // in the caption. Never throws.
  void show_image(const std::filesystem::path& image_path);
  // Back to "No image selected"; a picture still on its way is dropped.
  void clear();
  // A picture was asked for and has not been shown yet.
  bool waiting() const { return wanted_ != 0; }
  // Pictures the worker has decoded (or failed to) so far, and pictures
  // shown: a result that a newer choice made stale counts only in the first.
  std::uint64_t previews_decoded() const { return worker_ ? worker_->delivered() : 0; }
  std::uint64_t previews_shown() const { return shown_; }

  wxBoxSizer* sizer = nullptr;
  wxStaticBitmap* preview_bitmap = nullptr;
  wxStaticText* label = nullptr;

 private:
  // The worker's result, on the GUI thread: shown when it answers the
  // latest request, else dropped.
  void show_result(const PreviewResult& result);
  void show_caption(const wxString& text);
  // Breaks the caption into lines as wide as the panel leaves it.
  void wrap_caption();

  wxString caption_;  // the caption as given, without the breaks of its wrapping
  GuiPoster poster_;
  std::uint64_t wanted_ = 0;  // the ticket of the picture to show next; 0 for none
  std::uint64_t shown_ = 0;
  std::unique_ptr<PreviewWorker> worker_;
};

}  // namespace velmora
