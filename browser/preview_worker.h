// Decodes and draws previews on a thread of their own, so that choosing a
// large or damaged picture, zooming or moving it never holds up the window.
//
// One worker thread per PreviewWorker. request() is called on the GUI thread
// and returns at once; the worker takes the latest request and hands the
// result to `deliver` on its own thread (the preview panel posts it to the
// GUI thread through its GuiPoster). A request that was not started before a
// newer one came is never worked on; every result carries its request's
// ticket, so the receiver can tell which request it answers.
//
// The worker keeps the last picture it decoded, reduced to a little more
// than the view asked for (PreviewCache), and draws later views of the same
// file from it: a box that changes size, a zoom or a move costs a
// resampling, not a decode, until a view needs more pixels than it holds.
// The file is decoded again when its size or time of change differ.
// The destructor waits for the work in hand, then stops the thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "imaging/imaging.h"
#include "imaging/preview_size.h"

namespace velmora {

// The most pixels the worker keeps of one picture (three bytes each): a
// larger picture is shown at "100 %" from a reduction of this size.
inline constexpr std::uint64_t PREVIEW_MAX_PIXELS = 48'000'000;

struct PreviewRequest {
  std::filesystem::path path;
  PreviewView view;
  std::uint64_t ticket = 0;  // set by request()
};

struct PreviewResult {
  std::uint64_t ticket = 0;
  std::filesystem::path path;
  imaging::ImageSize full;  // the upright picture's size
  PreviewView view;         // the view asked for
  PreviewLayout layout;     // where the picture lies in it
  // The visible part of the zoomed picture (layout.visible_*), in RGB; empty
  // when it failed.
  imaging::RgbImage rgb;
  std::string error;  // why it failed (UTF-8); empty on success
};

// The last picture decoded, for the views that follow.
class PreviewCache {
 public:
  // The part of `path` that `view` shows, decoding the file only when what
  // is kept cannot give it. Throws imaging::ImagingError (or std::exception).
  PreviewResult render(const std::filesystem::path& path, const PreviewView& view);
  // How often a file was decoded, for the tests of the cache.
  std::uint64_t decodes() const { return decodes_; }

 private:
  std::filesystem::path path_;
  std::uintmax_t file_size_ = 0;
  std::filesystem::file_time_type changed_{};
  std::optional<imaging::PreviewPicture> picture_;
  std::uint64_t decodes_ = 0;
};

class PreviewWorker {
 public:
  using Deliver = std::function<void(PreviewResult)>;
  explicit PreviewWorker(Deliver deliver);
  ~PreviewWorker();
  PreviewWorker(const PreviewWorker&) = delete;
  PreviewWorker& operator=(const PreviewWorker&) = delete;

  // Asks for a preview; it replaces a request that has not started yet.
  // Returns the request's ticket, larger than every earlier one.
  std::uint64_t request(PreviewRequest wanted);
  // Results handed to `deliver` so far, and files decoded so far.
  std::uint64_t delivered() const { return delivered_.load(); }
  std::uint64_t decodes() const { return decodes_.load(); }

 private:
  void run();

  Deliver deliver_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<PreviewRequest> next_;  // guarded by mutex_
  bool stopping_ = false;               // guarded by mutex_
  std::uint64_t last_ticket_ = 0;       // guarded by mutex_
  std::atomic<std::uint64_t> delivered_{0};
  std::atomic<std::uint64_t> decodes_{0};
  PreviewCache cache_;  // the worker thread's own
  std::thread thread_;  // started last, when everything above is ready
};

}  // namespace velmora
