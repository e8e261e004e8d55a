#include "imaging/reduced_image.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "imaging/diagnostics.h"
#include "imaging/lanczos_reducer.h"
#include "imaging/pixel_sizes.h"
#include "imaging/vips_support.h"

namespace velmora::imaging {

using vips::VImage;

namespace {

// Source rows are computed in strips as RowPuller computes them
// (strip_rows); on the source's own thread 256 KiB at a time, so that the
// threads hand rows over less often: 3 to 5 % faster on photographs and
// digital art reduced to 1920 pixels (bench/resize-peers), where 512 KiB
// gained nothing more.
constexpr std::size_t THREADED_STRIP_BYTES = std::size_t{1} << 18;
// Output rows kept after they are given, for a reader that asks for a strip
// again (or one overlapping the last).
constexpr int KEPT_ROWS = 32;
// The rows held at once stay under this; a larger reduction goes to libvips.
constexpr std::size_t HELD_BYTES_LIMIT = std::size_t{16} << 20;

// Where pixel (x, y) of a region's valid area lies (8-bit samples; libvips'
// VIPS_REGION_ADDR, without its sign conversions).
std::uint8_t* pixel_at(VipsRegion* region, int x, int y) {
  return reinterpret_cast<std::uint8_t*>(VIPS_REGION_ADDR_TOPLEFT(region)) +
         as_size(y - region->valid.top) * VIPS_REGION_LSKIP(region) +
         as_size(x - region->valid.left) * as_size(region->im->Bands);
}

int source_strip_height(int width, int height, int bands, bool source_thread) {
  return strip_rows(as_size(width) * as_size(bands), height,
                    source_thread ? THREADED_STRIP_BYTES : STRIP_BYTES);
}

// The rows the reducer holds: the reduction's window and two source strips,
// so that the source can be a strip ahead of the rows being reduced.
int spare_rows(int strip) { return 2 * strip; }

class Reduction {
 public:
  Reduction(const VImage& in, int width, int height, bool alpha, bool source_thread)
      : in_(in),
        in_width_(in.width()),
        in_height_(in.height()),
        out_height_(height),
        out_row_bytes_(as_size(width) * as_size(in.bands())),
        strip_(source_strip_height(in.width(), in.height(), in.bands(), source_thread)),
        reducer_(in.width(), in.height(), width, height, in.bands(), alpha, spare_rows(strip_)),
        kept_(out_row_bytes_ * KEPT_ROWS),
        threaded_(source_thread) {}

  ~Reduction() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    room_.notify_all();
    if (source_.joinable()) source_.join();
  }

  Reduction(const Reduction&) = delete;
  Reduction& operator=(const Reduction&) = delete;

  // Fills `out`'s valid area: rows computed in order, each copied from the
  // rows kept; without a thread of its own, the source's rows are computed
  // through `source`, the region on it that belongs to `out` (made on
  // `out`'s thread, as libvips' regions must be). 0, or -1 with a libvips
  // error raised for this thread. Regions on several threads take turns.
  int generate(VipsRegion* out, VipsRegion* source) {
    std::lock_guard reading(reading_);
    const VipsRect& want = out->valid;
    const std::size_t left = as_size(want.left) * as_size(out->im->Bands);
    const std::size_t bytes = as_size(want.width) * as_size(out->im->Bands);
    for (int y = want.top; y < want.top + want.height; ++y) {
      if (y < next_row_ - KEPT_ROWS) {
        vips_error(nullptr, "the reduced picture's row %d was asked for after row %d", y,
                   next_row_ - 1);
        return -1;
      }
      while (next_row_ <= y)
        if (!reduce_next_row(source)) return -1;
      std::memcpy(pixel_at(out, want.left, y), kept_row(y) + left, bytes);
    }
    return 0;
  }

 private:
  std::uint8_t* kept_row(int y) { return kept_.data() + as_size(y % KEPT_ROWS) * out_row_bytes_; }

  bool reduce_next_row(VipsRegion* source) {
    const int y = next_row_;
    if (!rows_ready(reducer_.end_row(y), source)) return false;
    reducer_.reduce_row(y, kept_row(y));
    ++next_row_;
    {
      std::lock_guard lock(mutex_);
      needed_from_ = next_row_ < out_height_ ? reducer_.first_row(next_row_) : in_height_;
    }
    room_.notify_one();
    return true;
  }

  // Whether the source rows up to `end` are in the reducer: computed by the
  // source's thread (started now if it has not been), or here through
  // `source`.
  bool rows_ready(int end, VipsRegion* source) {
    if (threaded_ && !source_.joinable()) {
      try {
        source_ = std::thread([this, target = report_target()] { compute_source(target); });
      } catch (const std::system_error&) {
        threaded_ = false;  // no thread to be had: the rows are computed here
      }
    }
    if (!threaded_) {
      while (rows_put_ < end)
        if (!put_strip(source, rows_put_)) return false;
      return true;
    }
    std::unique_lock lock(mutex_);
    rows_in_.wait(lock, [&] { return rows_put_ >= end || failed_; });
    // A failure's error was raised on the source's thread for this one.
    return rows_put_ >= end;
  }

  // Computes the source's strip from row `top` through `region` and puts its
  // rows into the reducer; false with a libvips error raised when the source
  // fails.
  bool put_strip(VipsRegion* region, int top) {
    const int count = std::min(strip_, in_height_ - top);
    VipsRect rect{0, top, in_width_, count};
    if (vips_region_prepare(region, &rect)) return false;
    for (int i = 0; i < count; ++i) reducer_.put_row(top + i, pixel_at(region, 0, top + i));
    if (!threaded_) rows_put_ = top + count;
    return true;
  }

  // The source's thread: strip after strip, each once the rows it goes over
  // are no longer read, until the source ends, fails or the image is
  // released. Its region is made and freed on this thread.
  void compute_source(ReportTarget target) {
    // Named for profilers and debuggers (at most 15 characters).
    pthread_setname_np(pthread_self(), SOURCE_THREAD_NAME);
    const ReportingFor reporting(target);
    VipsRegion* region = vips_region_new(in_.get_image());
    bool ok = region != nullptr;
    if (!ok) {
      {
        std::lock_guard lock(mutex_);
        failed_ = true;
      }
      rows_in_.notify_one();
    }
    for (int top = 0; top < in_height_ && ok;) {
      const int end = std::min(top + strip_, in_height_);
      {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return stopping_ || end <= needed_from_ + reducer_.rows_held(); });
        if (stopping_) break;
      }
      ok = put_strip(region, top);
      {
        std::lock_guard lock(mutex_);
        if (ok) rows_put_ = end;
        failed_ = !ok;
      }
      rows_in_.notify_one();
      top = end;
    }
    if (region) g_object_unref(region);
  }

  const VImage in_;
  const int in_width_, in_height_, out_height_;
  const std::size_t out_row_bytes_;
  const int strip_;
  LanczosReducer reducer_;
  std::vector<std::uint8_t> kept_;
  bool threaded_;
  std::mutex reading_;  // held by the reading thread of the moment
  int next_row_ = 0;    // the next output row to reduce; read and written under reading_
  std::thread source_;

  std::mutex mutex_;
  std::condition_variable rows_in_, room_;
  int rows_put_ = 0;     // the source rows in the reducer
  int needed_from_ = 0;  // the first source row still read
  bool failed_ = false, stopping_ = false;
};

// Each region on the reduced image has a region on the source of its own,
// made and freed on the region's thread.
void* start_rows(VipsImage*, void* source, void*) {
  return vips_region_new(static_cast<VipsImage*>(source));
}

int generate_rows(VipsRegion* out, void* source, void*, void* reduction, gboolean*) {
  return static_cast<Reduction*>(reduction)->generate(out, static_cast<VipsRegion*>(source));
}

int stop_rows(void* source, void*, void*) {
  g_object_unref(source);
  return 0;
}

void release_reduction(VipsImage*, void* reduction) { delete static_cast<Reduction*>(reduction); }

}  // namespace

bool reducible(const VImage& in, int width, int height) {
  if (in.format() != VIPS_FORMAT_UCHAR || in.coding() != VIPS_CODING_NONE || in.bands() < 1 ||
      in.bands() > 4)
    return false;
  if (width < 1 || height < 1 || width > in.width() || height > in.height()) return false;
  if (width == in.width() && height == in.height()) return false;
  if (in.width() > 64 * width || in.height() > 64 * height) return false;
  const int strip = source_strip_height(in.width(), in.height(), in.bands(), true);
  const std::size_t rows =
      as_size(2 * static_cast<int>(3.0 * in.height() / height + 1) + 4 + spare_rows(strip));
  return rows * as_size(in.width()) * as_size(in.bands()) * 2 <= HELD_BYTES_LIMIT;
}

VImage reduced_image(const VImage& in, int width, int height, bool alpha, bool source_thread) {
  auto reduction = std::make_unique<Reduction>(in, width, height, alpha, source_thread);
  VipsImage* out = vips_image_new();
  VImage image(out);  // owns `out` from here on
  VipsImage* inputs[] = {in.get_image(), nullptr};
  if (vips_image_pipeline_array(out, VIPS_DEMAND_STYLE_THINSTRIP, inputs)) throw_vips_error();
  out->Xsize = width;
  out->Ysize = height;
  if (vips_image_generate(out, start_rows, generate_rows, stop_rows, in.get_image(),
                          reduction.get()))
    throw_vips_error();
  // The reduction lives as long as the image.
  g_signal_connect(out, "postclose", G_CALLBACK(release_reduction), reduction.release());
  return image;
}

}  // namespace velmora::imaging
