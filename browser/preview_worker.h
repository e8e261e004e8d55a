// Decodes previews on a thread of their own, so that choosing a large or
// damaged picture never holds up the window.
//
// One worker thread per PreviewWorker. request() is called on the GUI thread
// and returns at once; the worker decodes the latest request and hands the
// result to `deliver` on its own thread (the preview panel posts it to the
// GUI thread through its GuiPoster). A request that was not started before a
// newer one came is never decoded; every result carries its request's
// ticket, so the receiver drops any result that is not the latest one's.
// The destructor waits for the decode in hand, then stops the thread.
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

struct PreviewRequest {
  std::filesystem::path path;
  // The box the picture is reduced to fit (see preview_target_size).
  int box_width = PREVIEW_BOX_WIDTH;
  int box_height = PREVIEW_BOX_HEIGHT;
  std::uint64_t ticket = 0;  // set by request()
};

struct PreviewResult {
  std::uint64_t ticket = 0;
  std::filesystem::path path;
  imaging::RgbImage rgb;  // the reduced picture; empty when it failed
  std::string error;      // why it failed (UTF-8); empty on success
};

// The picture at `path` reduced to fit the box, in RGB. Throws
// imaging::ImagingError (or std::exception) when it cannot be shown.
imaging::RgbImage decode_preview(const std::filesystem::path& path, int box_width,
                                 int box_height);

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
  // Results handed to `deliver` so far.
  std::uint64_t delivered() const { return delivered_.load(); }

 private:
  void run();

  Deliver deliver_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<PreviewRequest> next_;  // guarded by mutex_
  bool stopping_ = false;               // guarded by mutex_
  std::uint64_t last_ticket_ = 0;       // guarded by mutex_
  std::atomic<std::uint64_t> delivered_{0};
  std::thread thread_;  // started last, when everything above is ready
};

}  // namespace velmora
