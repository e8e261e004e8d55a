#include "browser/preview_worker.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

namespace velmora {

namespace {

// A picture decoded for a view is kept at this much more than the view
// needs, so that a window made somewhat larger, or a first step of zoom,
// is drawn from it without decoding the file again.
constexpr double HEADROOM = 1.5;

}  // namespace

PreviewResult PreviewCache::render(const std::filesystem::path& path, const PreviewView& view) {
  std::error_code size_error, time_error;
  const std::uintmax_t size = std::filesystem::file_size(path, size_error);
  const auto changed = std::filesystem::last_write_time(path, time_error);
  const bool same_file = picture_ && path == path_ && !size_error && !time_error &&
                         size == file_size_ && changed == changed_;
  if (!same_file) picture_.reset();

  PreviewResult result;
  result.path = path;
  result.view = view;
  // The zoom the view needs, at most the picture's own pixels.
  const auto needed = [&](const imaging::ImageSize& full) {
    return std::min(1.0, layout_preview(full.width, full.height, view).zoom);
  };
  if (picture_) {
    const double wanted = needed(picture_->full);
    // A picture kept at the most pixels allowed is all there is.
    const bool largest =
        double(picture_->rgb.width) * picture_->rgb.height >= 0.98 * double(PREVIEW_MAX_PIXELS);
    if (picture_->scale < wanted * (1 - 1e-9) && !largest) picture_.reset();
  }
  if (!picture_) {
    picture_ = imaging::load_preview_picture(
        path,
        [&](const imaging::ImageSize& full) { return std::min(1.0, needed(full) * HEADROOM); },
        PREVIEW_MAX_PIXELS);
    ++decodes_;
    path_ = path;
    file_size_ = size_error ? 0 : size;
    changed_ = time_error ? std::filesystem::file_time_type{} : changed;
  }
  const imaging::PreviewPicture& picture = *picture_;
  result.full = picture.full;
  result.layout = layout_preview(picture.full.width, picture.full.height, view);
  const PreviewLayout& l = result.layout;
  // From the kept reduction to the view's zoom: its width over the zoomed
  // picture's, so that the sides meet exactly.
  const double factor = double(l.zoomed_width) / picture.rgb.width;
  result.rgb = imaging::resample_part(picture.rgb, factor, l.visible_x, l.visible_y,
                                      l.visible_width, l.visible_height);
  return result;
}

PreviewWorker::PreviewWorker(Deliver deliver)
    : deliver_(std::move(deliver)), thread_([this] { run(); }) {}

PreviewWorker::~PreviewWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    next_.reset();
  }
  wake_.notify_one();
  thread_.join();
}

std::uint64_t PreviewWorker::request(PreviewRequest wanted) {
  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(mutex_);
    ticket = wanted.ticket = ++last_ticket_;
    next_ = std::move(wanted);
  }
  wake_.notify_one();
  return ticket;
}

void PreviewWorker::run() {
  while (true) {
    PreviewRequest job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || next_.has_value(); });
      if (stopping_) return;
      job = std::move(*next_);
      next_.reset();
    }
    PreviewResult result;
    try {
      result = cache_.render(job.path, job.view);
    } catch (const std::exception& e) {
      result = PreviewResult{};
      result.path = job.path;
      result.view = job.view;
      result.error = e.what();
      if (result.error.empty()) result.error = "unknown error";
    } catch (...) {
      result = PreviewResult{};
      result.path = job.path;
      result.error = "unknown error";
    }
    result.ticket = job.ticket;
    decodes_ = cache_.decodes();
    try {
      deliver_(std::move(result));
    } catch (...) {
      // No memory to hand the result over: the preview stays as it was.
    }
    ++delivered_;
  }
}

}  // namespace velmora
