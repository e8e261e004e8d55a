#include "browser/preview_worker.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace velmora {

imaging::RgbImage decode_preview(const std::filesystem::path& path, int box_width,
                                 int box_height) {
  const imaging::ImageSize size = imaging::read_image_size(path);
  if (size.width <= 0 || size.height <= 0) throw imaging::ImagingError("the image has no pixels");
  PreviewSize target = preview_target_size(size.width, size.height, std::max(1, box_width),
                                           std::max(1, box_height));
  // A very thin picture would get a side of 0; it is shown as a line one
  // pixel thick instead.
  target.width = std::max(1, target.width);
  target.height = std::max(1, target.height);

  imaging::RgbImage rgb = imaging::load_thumbnail_rgb(path, target.width, target.height);
  const std::size_t bytes = std::size_t(rgb.width) * std::size_t(rgb.height) * 3;
  if (rgb.width <= 0 || rgb.height <= 0 || rgb.rgb.size() < bytes)
    throw imaging::ImagingError("the image could not be reduced");
  return rgb;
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
    result.ticket = job.ticket;
    result.path = job.path;
    try {
      result.rgb = decode_preview(job.path, job.box_width, job.box_height);
    } catch (const std::exception& e) {
      result.error = e.what();
      if (result.error.empty()) result.error = "unknown error";
    } catch (...) {
      result.error = "unknown error";
    }
    try {
      deliver_(std::move(result));
    } catch (...) {
      // No memory to hand the result over: the preview stays as it was.
    }
    ++delivered_;
  }
}

}  // namespace velmora
