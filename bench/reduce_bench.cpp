// Our Lanczos-3 reducer (imaging/lanczos_reducer.h) against libvips' on the
// same pictures, each reduced to a long edge of 1920 (or --edge) pixels, all
// on one core as velmora-convert -j 1 computes:
//   - from memory: our reducer in AVX2 and in plain code, and libvips'
//     thumbnail_image (the reduction the program used before), with the mean
//     and largest difference of each from libvips' reduce in floating point
//     (0..255 per sample; rounding alone gives a mean of about 0.25);
//   - from the file (decoding included, as a conversion reads it): decoding
//     alone, decoding and our reduction on one thread, the same with the
//     source decoded on a thread of its own (imaging/reduced_image.h), and
//     decoding and libvips' thumbnail_image.
// Times are medians of --repeat runs (default 3), in milliseconds; the last
// line adds them up.
//
//   bench_reduce_bench [--edge N] [--repeat N] PICTURE...
//   build/bench_reduce_bench build/bench-corpus/resize/tune/*.jpg
#include <vips/vips8>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "imaging/imaging.h"
#include "imaging/lanczos_reducer.h"
#include "imaging/pixel_sizes.h"
#include "imaging/reduced_image.h"
#include "imaging/vips_support.h"

namespace imaging = velmora::imaging;
using imaging::as_size;
using vips::VImage;
using Clock = std::chrono::steady_clock;

namespace {

double median_ms(int repeat, const std::function<void()>& work) {
  std::vector<double> times;
  for (int i = 0; i < repeat; ++i) {
    const auto start = Clock::now();
    work();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Every row of `image`, pulled on this thread a strip at a time.
std::vector<std::uint8_t> pulled(const VImage& image) {
  std::vector<std::uint8_t> out(
      imaging::picture_bytes(image.width(), image.height(), image.bands()));
  imaging::write_into(image, out.data(), out.size());
  return out;
}

// Every row of `image` computed on this thread and dropped.
void drained(const VImage& image) {
  imaging::RowPuller puller(image);
  for (int top = 0; top < image.height(); top += puller.strip_height())
    (void)puller.rows(top, std::min(puller.strip_height(), image.height() - top));
}

VImage opened(const char* path) {
  VImage image =
      VImage::new_from_file(path, VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
  if (image.bands() == 1 || image.bands() == 2)
    image = VImage::bandjoin({image, image, image})
                .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  return image.cast(VIPS_FORMAT_UCHAR);
}

std::vector<std::uint8_t> ours(const std::vector<std::uint8_t>& in, int w, int h, int bands, int ow,
                               int oh, bool vector_code) {
  imaging::LanczosReducer reducer(w, h, ow, oh, bands, false, 0);
  reducer.use_vector_code(vector_code);
  std::vector<std::uint8_t> out(as_size(ow) * as_size(oh) * as_size(bands));
  const std::size_t row = as_size(w) * as_size(bands);
  int put = 0;
  for (int y = 0; y < oh; ++y) {
    for (; put < reducer.end_row(y); ++put) reducer.put_row(put, in.data() + as_size(put) * row);
    reducer.reduce_row(y, out.data() + as_size(y) * as_size(ow) * as_size(bands));
  }
  return out;
}

struct Difference {
  double mean = 0, largest = 0;
};

Difference from_exact(const std::vector<std::uint8_t>& got, const std::vector<float>& exact) {
  Difference d;
  for (std::size_t i = 0; i < got.size() && i < exact.size(); ++i) {
    const double e = std::abs(got[i] - std::clamp(double(exact[i]), 0.0, 255.0));
    d.mean += e;
    d.largest = std::max(d.largest, e);
  }
  d.mean /= double(std::max<std::size_t>(got.size(), 1));
  return d;
}

}  // namespace

int main(int argc, char** argv) {
  int edge = 1920, repeat = 3;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--edge" || arg == "--repeat") && i + 1 < argc)
      (arg == "--edge" ? edge : repeat) = std::max(1, std::atoi(argv[++i]));
    else
      files.push_back(argv[i]);
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: bench_reduce_bench [--edge N] [--repeat N] PICTURE...\n");
    return 2;
  }
  imaging::initialize(argv[0]);
  std::printf(
      "our reducer %s; times in ms, medians of %d; difference from libvips' reduce in floating "
      "point\n",
      imaging::LanczosReducer::vector_code_available() ? "with AVX2"
                                                       : "without AVX2 (plain code only)",
      repeat);
  std::printf("%-20s %11s | %7s %7s %8s | %7s %8s %8s %8s | %13s %13s\n", "picture", "to", "avx2",
              "plain", "libvips", "decode", "+ours", "+thread", "+libvips", "ours mean/max",
              "libvips");
  double totals[7] = {};
  for (const char* file : files) {
    try {
      const VImage probe = opened(file);
      const int w = probe.width(), h = probe.height(), bands = probe.bands();
      const double scale = double(edge) / std::max(w, h);
      const int ow = std::max(1, static_cast<int>(std::lround(w * scale)));
      const int oh = std::max(1, static_cast<int>(std::lround(h * scale)));
      if (ow >= w || oh >= h) {
        std::printf("%-20s (not reduced)\n", file);
        continue;
      }
      const std::vector<std::uint8_t> decoded = pulled(probe);
      const VImage in_memory =
          VImage::new_from_memory(const_cast<std::uint8_t*>(decoded.data()), decoded.size(), w, h,
                                  bands, VIPS_FORMAT_UCHAR)
              .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
      const auto thumbnail = [&](const VImage& image) {
        return image.thumbnail_image(ow, VImage::option()
                                             ->set("height", oh)
                                             ->set("size", VIPS_SIZE_FORCE)
                                             ->set("no_rotate", true));
      };
      std::vector<std::uint8_t> vector_out, plain_out, libvips_out;
      const double t[7] = {
          median_ms(repeat, [&] { vector_out = ours(decoded, w, h, bands, ow, oh, true); }),
          median_ms(repeat, [&] { plain_out = ours(decoded, w, h, bands, ow, oh, false); }),
          median_ms(repeat, [&] { libvips_out = pulled(thumbnail(in_memory)); }),
          median_ms(repeat, [&] { drained(opened(file)); }),
          median_ms(repeat,
                    [&] { drained(imaging::reduced_image(opened(file), ow, oh, false, false)); }),
          median_ms(repeat,
                    [&] { drained(imaging::reduced_image(opened(file), ow, oh, false, true)); }),
          median_ms(repeat, [&] { drained(thumbnail(opened(file))); }),
      };
      for (int i = 0; i < 7; ++i) totals[i] += t[i];
      std::size_t size = 0;
      void* memory = in_memory.cast(VIPS_FORMAT_FLOAT)
                         .reduce(double(w) / ow, double(h) / oh,
                                 VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3))
                         .write_to_memory(&size);
      const std::vector<float> exact(static_cast<float*>(memory),
                                     static_cast<float*>(memory) + size / sizeof(float));
      g_free(memory);
      const Difference a = from_exact(vector_out, exact), b = from_exact(libvips_out, exact);
      const char* name = std::strrchr(file, '/') ? std::strrchr(file, '/') + 1 : file;
      std::printf(
          "%-20.20s %5dx%-5d | %7.1f %7.1f %8.1f | %7.1f %8.1f %8.1f %8.1f | %6.3f/%-6.2f "
          "%6.3f/%-6.2f%s\n",
          name, ow, oh, t[0], t[1], t[2], t[3], t[4], t[5], t[6], a.mean, a.largest, b.mean,
          b.largest, vector_out == plain_out ? "" : "  (AVX2 and plain code differ)");
    } catch (const std::exception& e) {
      std::printf("%-20s failed: %s\n", file, e.what());
    }
  }
  std::printf("%-20s %11s | %7.1f %7.1f %8.1f | %7.1f %8.1f %8.1f %8.1f |\n", "total", "",
              totals[0], totals[1], totals[2], totals[3], totals[4], totals[5], totals[6]);
  return 0;
}
