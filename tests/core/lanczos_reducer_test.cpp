// Our Lanczos-3 reducer against libvips, which it stands in for: its taps
// are libvips' reduce's, its rows are libvips' floating-point reduction
// rounded (pictures with alpha: thumbnail's premultiplied one), closer to it
// than libvips' own 8-bit reduction, its AVX2 and plain code give the same
// bytes, and it streams through the rows it holds. As a libvips image it
// gives the same rows with the source decoded on a thread of its own, fails
// where the source fails with the source's error, keeps the source's
// warnings with the reading thread, refuses rows asked for too late and
// ends its thread when released half read.
#include <gtest/gtest.h>

#include <vips/vips8>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "imaging/diagnostics.h"
#include "imaging/imaging.h"
#include "imaging/lanczos_reducer.h"
#include "imaging/pixel_sizes.h"
#include "imaging/reduced_image.h"
#include "imaging/vips_support.h"

namespace imaging = velmora::imaging;
using imaging::as_size;
using imaging::LanczosReducer;
using vips::VImage;

namespace {

struct Picture {
  int width = 0, height = 0, bands = 0;
  std::vector<std::uint8_t> samples;
};

// A fixed sequence of numbers, so that every run tests the same pictures.
class Numbers {
 public:
  explicit Numbers(std::uint32_t seed) : state_(seed) {}
  int below(int n) {
    state_ = state_ * 1664525u + 1013904223u;
    return static_cast<int>((state_ >> 8) % static_cast<std::uint32_t>(n));
  }

 private:
  std::uint32_t state_;
};

// Smooth gradients with grain, as a photograph has.
Picture photo_like(int w, int h, int bands, std::uint32_t seed) {
  Picture p{w, h, bands, std::vector<std::uint8_t>(as_size(w) * as_size(h) * as_size(bands))};
  Numbers grain(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < bands; ++c) {
        const double v =
            128 + 70 * std::sin(x / 13.0 + c) * std::cos(y / 17.0 - c) + grain.below(41) - 20;
        p.samples[(as_size(y) * as_size(w) + as_size(x)) * as_size(bands) + as_size(c)] =
            static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
      }
  return p;
}

// Black and white only: one-pixel lines, a fine checkerboard and wide steps,
// where Lanczos rings most and its results pass 0 and 255.
Picture sharp_edges(int w, int h, int bands) {
  Picture p{w, h, bands, std::vector<std::uint8_t>(as_size(w) * as_size(h) * as_size(bands))};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool white = x < w / 3       ? (x % 7 == 0 || y % 5 == 0)
                         : x < 2 * w / 3 ? ((x / 2 + y / 2) % 2 == 0)
                                         : (x / 19) % 2 == 0;
      for (int c = 0; c < bands; ++c)
        p.samples[(as_size(y) * as_size(w) + as_size(x)) * as_size(bands) + as_size(c)] =
            white ? 255 : 0;
    }
  return p;
}

// Colours over an alpha of every kind: transparent areas of stray colour,
// opaque areas, and ramps and single pixels of partial alpha between them.
Picture alpha_picture(int w, int h, int bands, std::uint32_t seed) {
  Picture p = photo_like(w, h, bands, seed);
  Numbers numbers(seed + 1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int a = x < w / 4       ? 0
                    : x < w / 2     ? 255
                    : x < 3 * w / 4 ? (255 * (y % 40)) / 39
                                    : numbers.below(256);
      p.samples[(as_size(y) * as_size(w) + as_size(x)) * as_size(bands) + as_size(bands - 1)] =
          static_cast<std::uint8_t>(a);
    }
  return p;
}

VImage vips_image_of(const Picture& p) {
  return VImage::new_from_memory(const_cast<std::uint8_t*>(p.samples.data()), p.samples.size(),
                                 p.width, p.height, p.bands, VIPS_FORMAT_UCHAR)
      .copy_memory();
}

template <typename T>
std::vector<T> samples_of(const VImage& image) {
  std::size_t size = 0;
  void* memory = image.write_to_memory(&size);
  const T* first = static_cast<const T*>(memory);
  std::vector<T> out(first, first + size / sizeof(T));
  g_free(memory);
  return out;
}

// The reducer's rows of `in`: each input row put as late as the next output
// row allows, or with `early` as soon as the ring has room for it.
std::vector<std::uint8_t> reduced(const Picture& in, int width, int height, bool alpha,
                                  bool vector_code, bool early = false) {
  LanczosReducer reducer(in.width, in.height, width, height, in.bands, alpha, early ? 16 : 0);
  reducer.use_vector_code(vector_code);
  const std::size_t row = as_size(in.width) * as_size(in.bands);
  std::vector<std::uint8_t> out(as_size(width) * as_size(height) * as_size(in.bands));
  int put = 0;
  for (int y = 0; y < height; ++y) {
    const int until = early ? std::min(in.height, reducer.first_row(y) + reducer.rows_held())
                            : reducer.end_row(y);
    for (; put < until; ++put) reducer.put_row(put, in.samples.data() + as_size(put) * row);
    reducer.reduce_row(y, out.data() + as_size(y) * as_size(width) * as_size(in.bands));
  }
  return out;
}

// libvips' reduction of `in` in floating point, with kernel lanczos3.
std::vector<float> float_reduction(const Picture& in, int width, int height) {
  return samples_of<float>(vips_image_of(in)
                               .cast(VIPS_FORMAT_FLOAT)
                               .reduce(double(in.width) / width, double(in.height) / height,
                                       VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3)));
}

struct Difference {
  double mean = 0, largest = 0;
};

template <typename T>
Difference difference(const std::vector<T>& ours, const std::vector<float>& exact) {
  EXPECT_EQ(ours.size(), exact.size());
  Difference d;
  for (std::size_t i = 0; i < ours.size() && i < exact.size(); ++i) {
    const double e = std::abs(double(ours[i]) - std::clamp(double(exact[i]), 0.0, 255.0));
    d.mean += e;
    d.largest = std::max(d.largest, e);
  }
  d.mean /= double(std::max<std::size_t>(ours.size(), 1));
  return d;
}

class LanczosReducerTest : public ::testing::Test {
 protected:
  // libvips' vector code as the program sets it (and our error functions).
  static void SetUpTestSuite() { imaging::initialize(nullptr); }
};

}  // namespace

// Impulses one period apart (longer than any kernel here) in each row, the
// row's index giving their phase: libvips' reduceh of that picture holds,
// for every output sample, the weight of each input sample near it.
TEST_F(LanczosReducerTest, TapsAreTheWeightsOfLibvipsReduce) {
  constexpr int PERIOD = 64;
  struct Case {
    int in, out;
  };
  const Case cases[] = {{2560, 1920}, {3840, 1920}, {5120, 1920}, {5500, 1920}, {33, 10},
                        {22, 20},     {9, 4},       {5, 2},       {3, 1},       {100, 91},
                        {31, 30},     {1000, 125},  {7, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.in) + " to " + std::to_string(c.out));
    std::vector<double> exact;
    const imaging::AxisTaps taps = imaging::lanczos3_taps(c.in, c.out, &exact);
    ASSERT_EQ(taps.first.size(), as_size(c.out));
    ASSERT_EQ(exact.size(), taps.weights.size());
    EXPECT_EQ(taps.count % 4, 0);
    std::vector<float> impulses(as_size(PERIOD) * as_size(c.in), 0.0f);
    for (int r = 0; r < PERIOD; ++r)
      for (int k = r; k < c.in; k += PERIOD)
        impulses[as_size(r) * as_size(c.in) + as_size(k)] = 1.0f;
    const VImage picture = VImage::new_from_memory(impulses.data(), impulses.size() * sizeof(float),
                                                   c.in, PERIOD, 1, VIPS_FORMAT_FLOAT);
    const std::vector<float> libvips = samples_of<float>(
        c.in == c.out ? picture
                      : picture.reduceh(double(c.in) / c.out,
                                        VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3)));
    ASSERT_EQ(libvips.size(), as_size(PERIOD) * as_size(c.out));
    double worst = 0, worst_fixed = 0;
    for (int x = 0; x < c.out; ++x) {
      const int first = taps.first[as_size(x)];
      ASSERT_GE(first, 0);
      ASSERT_LE(first + taps.span, c.in);
      const double centre = (x + 0.5) * c.in / c.out;
      int fixed_sum = 0;
      for (int j = 0; j < taps.count; ++j)
        fixed_sum += taps.weights[as_size(x) * as_size(taps.count) + as_size(j)];
      EXPECT_EQ(fixed_sum, 1 << imaging::AxisTaps::WEIGHT_BITS);
      for (int r = 0; r < PERIOD; ++r) {
        // The one impulse of row r within half a period of the centre.
        const int k =
            r + PERIOD * static_cast<int>(std::ceil((centre - PERIOD / 2.0 - r) / PERIOD));
        if (k < 0 || k >= c.in) continue;
        const int j = k - first;
        const double ours =
            j >= 0 && j < taps.count ? exact[as_size(x) * as_size(taps.count) + as_size(j)] : 0.0;
        worst = std::max(worst, std::abs(ours - libvips[as_size(r) * as_size(c.out) + as_size(x)]));
        const double fixed = j >= 0 && j < taps.count
                                 ? taps.weights[as_size(x) * as_size(taps.count) + as_size(j)]
                                 : 0.0;
        worst_fixed =
            std::max(worst_fixed, std::abs(fixed - ours * (1 << imaging::AxisTaps::WEIGHT_BITS)));
      }
    }
    EXPECT_LT(worst, 1e-6);
    // Rounded to the nearest step, the rounding's sum given to one tap.
    EXPECT_LE(worst_fixed, 4.0);
  }
  EXPECT_THROW(imaging::lanczos3_taps(10, 11), imaging::ImagingError);
}

// Every sample is libvips' floating-point result rounded, within one level
// (the pass between keeps 6 bits below the integer), and the mean error
// lies below that of libvips' own 8-bit reduction.
TEST_F(LanczosReducerTest, RowsAreLibvipsFloatingPointReductionRounded) {
  struct Case {
    const char* what;
    Picture in;
    int width, height;
  };
  const Case cases[] = {
      {"photograph, 4 to 3", photo_like(400, 250, 3, 1), 300, 188},
      {"photograph, by 2.67", photo_like(512, 288, 3, 2), 192, 108},
      {"photograph, by 8", photo_like(800, 160, 3, 3), 100, 20},
      {"photograph, other factors each way", photo_like(301, 97, 3, 4), 100, 50},
      {"photograph, one way only", photo_like(64, 120, 3, 5), 64, 37},
      {"photograph, grey", photo_like(150, 90, 1, 6), 61, 37},
      {"sharp edges, 4 to 3", sharp_edges(400, 240, 3), 300, 180},
      {"sharp edges, by 2.67", sharp_edges(320, 180, 3), 120, 68},
      {"sharp edges, four bands", sharp_edges(97, 61, 4), 35, 22},
      {"to one pixel", photo_like(3, 2, 3, 7), 1, 1},
      {"a line to a few pixels", photo_like(80, 8, 3, 8), 10, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<float> exact = float_reduction(c.in, c.width, c.height);
    const Difference ours = difference(reduced(c.in, c.width, c.height, false, false), exact);
    EXPECT_LE(ours.largest, 0.5 + 1.0 / 32) << "mean " << ours.mean;
    const Difference libvips =
        difference(samples_of<std::uint8_t>(vips_image_of(c.in).reduce(
                       double(c.in.width) / c.width, double(c.in.height) / c.height,
                       VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3))),
                   exact);
    EXPECT_LE(ours.mean, libvips.mean) << "libvips' largest " << libvips.largest;
  }
}

// With alpha the colours are reduced premultiplied, as libvips' thumbnail
// does in floating point: where a pixel ends up visible, its colour is that
// result rounded; fully transparent pixels lend nothing to their
// neighbours, whatever colour they hold.
TEST_F(LanczosReducerTest, AlphaIsReducedPremultipliedAsLibvipsThumbnailDoes) {
  struct Case {
    const char* what;
    Picture in;
    int width, height;
  };
  const Case cases[] = {
      {"RGBA, 4 to 3", alpha_picture(400, 240, 4, 11), 300, 180},
      {"RGBA, by 3.3", alpha_picture(330, 200, 4, 12), 100, 61},
      {"grey and alpha", alpha_picture(160, 120, 2, 13), 70, 52},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const VImage premultiplied = vips_image_of(c.in).premultiply();
    const std::vector<float> exact =
        samples_of<float>(premultiplied
                              .reduce(double(c.in.width) / c.width, double(c.in.height) / c.height,
                                      VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3))
                              .unpremultiply());
    const std::vector<std::uint8_t> ours = reduced(c.in, c.width, c.height, true, false);
    ASSERT_EQ(ours.size(), exact.size());
    const std::size_t bands = as_size(c.in.bands);
    int visible = 0;
    for (std::size_t i = 0; i < ours.size(); i += bands) {
      const double alpha = std::clamp(double(exact[i + bands - 1]), 0.0, 255.0);
      EXPECT_LE(std::abs(ours[i + bands - 1] - alpha), 0.5 + 1.0 / 32) << "pixel " << i / bands;
      // A colour over a small alpha is a quotient of small numbers.
      if (alpha < 16) continue;
      ++visible;
      for (std::size_t b = 0; b + 1 < bands; ++b)
        EXPECT_LE(std::abs(ours[i + b] - std::clamp(double(exact[i + b]), 0.0, 255.0)), 1.0)
            << "pixel " << i / bands << " band " << b << " alpha " << alpha;
    }
    EXPECT_GT(visible, 0);
  }
  // An opaque square on transparent pixels of another colour: the reduced
  // edge keeps the square's colour.
  Picture square{60, 60, 4, std::vector<std::uint8_t>(60 * 60 * 4)};
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 60; ++x) {
      const bool inside = x >= 20 && x < 40 && y >= 20 && y < 40;
      std::uint8_t* p = square.samples.data() + (as_size(y) * 60 + as_size(x)) * 4;
      p[0] = inside ? 200 : 0, p[1] = inside ? 40 : 255, p[2] = inside ? 90 : 0,
      p[3] = inside ? 255 : 0;
    }
  const std::vector<std::uint8_t> edge = reduced(square, 23, 23, true, false);
  for (std::size_t i = 0; i < edge.size(); i += 4) {
    if (edge[i + 3] < 8) continue;
    EXPECT_NEAR(edge[i + 1], 40, 2) << "pixel " << i / 4 << " alpha " << int(edge[i + 3]);
  }
}

TEST_F(LanczosReducerTest, VectorAndPlainCodeGiveTheSameBytes) {
  if (!LanczosReducer::vector_code_available()) GTEST_SKIP() << "this processor has no AVX2";
  struct Case {
    const char* what;
    Picture in;
    int width, height;
    bool alpha;
  };
  // Widths that leave every remainder of the vector steps.
  const Case cases[] = {
      {"RGB", photo_like(333, 101, 3, 21), 250, 76, false},
      {"RGB, sharp edges", sharp_edges(517, 90, 3), 131, 23, false},
      {"RGB, one column", photo_like(7, 40, 3, 22), 1, 13, false},
      {"RGBA", alpha_picture(211, 77, 4, 23), 70, 26, true},
      {"RGBA without alpha's premultiplying", photo_like(250, 60, 4, 24), 249, 59, false},
      {"RGB, by 8", photo_like(640, 64, 3, 25), 80, 8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(reduced(c.in, c.width, c.height, c.alpha, true),
              reduced(c.in, c.width, c.height, c.alpha, false));
  }
}

// The reducer holds only the rows its window reads and a few spare ones;
// rows put as late as they may be and as early as the ring has room give
// the same picture.
TEST_F(LanczosReducerTest, StreamsThroughTheRowsItHolds) {
  const Picture tall = photo_like(90, 2000, 3, 31);
  LanczosReducer reducer(tall.width, tall.height, 30, 667, 3, false, 16);
  EXPECT_LE(reducer.rows_held(), 2 * 3 * 3 + 1 + 16);
  for (int y = 1; y < 667; ++y) {
    ASSERT_GE(reducer.first_row(y), reducer.first_row(y - 1));
    ASSERT_GE(reducer.end_row(y), reducer.end_row(y - 1));
  }
  EXPECT_EQ(reducer.end_row(666), tall.height);
  EXPECT_EQ(reduced(tall, 30, 667, false, false, true), reduced(tall, 30, 667, false, false));
}

// ---------------------------------------------------------------------------
// The reducer as a libvips image.

namespace {

// A source of libvips pixels computed as asked for, that fails from row
// `fail_from` on with a libvips error and warns once through GLib's log
// when it computes row `warn_at`.
struct Source {
  Picture picture;
  int fail_from = 1 << 30;
  int warn_at = -1;
};

int generate_source(VipsRegion* out, void*, void* a, void*, gboolean*) {
  const Source& source = *static_cast<const Source*>(a);
  const VipsRect& r = out->valid;
  for (int y = r.top; y < r.top + r.height; ++y) {
    if (y >= source.fail_from) {
      vips_error(nullptr, "test source: row %d cannot be decoded", y);
      return -1;
    }
    if (y == source.warn_at)
      g_log("VIPS", G_LOG_LEVEL_WARNING, "test source: row %d is damaged", y);
    const std::size_t row = as_size(source.picture.width) * as_size(source.picture.bands);
    std::memcpy(reinterpret_cast<std::uint8_t*>(VIPS_REGION_ADDR_TOPLEFT(out)) +
                    as_size(y - r.top) * VIPS_REGION_LSKIP(out),
                source.picture.samples.data() + as_size(y) * row +
                    as_size(r.left) * as_size(source.picture.bands),
                as_size(r.width) * as_size(source.picture.bands));
  }
  return 0;
}

VImage source_image(const Source& source) {
  VipsImage* image = vips_image_new();
  vips_image_init_fields(image, source.picture.width, source.picture.height, source.picture.bands,
                         VIPS_FORMAT_UCHAR, VIPS_CODING_NONE, VIPS_INTERPRETATION_sRGB, 1.0, 1.0);
  VImage owned(image);
  if (vips_image_pipelinev(image, VIPS_DEMAND_STYLE_THINSTRIP, nullptr) ||
      vips_image_generate(image, nullptr, generate_source, nullptr, const_cast<Source*>(&source),
                          nullptr))
    ADD_FAILURE() << "cannot make the test source";
  return owned;
}

// Every row of `image`, as the encoders read it (a strip at a time).
std::vector<std::uint8_t> rows_of(const VImage& image) {
  std::vector<std::uint8_t> out(
      imaging::picture_bytes(image.width(), image.height(), image.bands()));
  imaging::write_into(image, out.data(), out.size());
  return out;
}

// The threads of this process that compute a reduction's source.
int source_threads() {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    n += std::getline(comm, name) && name == imaging::SOURCE_THREAD_NAME;
  }
  return n;
}

}  // namespace

TEST_F(LanczosReducerTest, AsAnImageGivesTheReducerRowsOnEitherThread) {
  for (const bool alpha : {false, true}) {
    SCOPED_TRACE(alpha ? "RGBA" : "RGB");
    Source source{alpha ? alpha_picture(640, 480, 4, 41) : photo_like(640, 480, 3, 42)};
    const std::vector<std::uint8_t> expected = reduced(source.picture, 250, 188, alpha, false);
    for (const bool thread : {false, true}) {
      SCOPED_TRACE(thread ? "source thread" : "one thread");
      const VImage image = imaging::reduced_image(source_image(source), 250, 188, alpha, thread);
      EXPECT_EQ(image.width(), 250);
      EXPECT_EQ(image.height(), 188);
      EXPECT_EQ(rows_of(image), expected);
    }
  }
  EXPECT_TRUE(imaging::reducible(source_image(Source{photo_like(64, 64, 3, 43)}), 63, 64));
  EXPECT_FALSE(imaging::reducible(source_image(Source{photo_like(64, 64, 3, 43)}), 64, 64));
  EXPECT_FALSE(imaging::reducible(source_image(Source{photo_like(64, 64, 3, 43)}), 65, 32));
  EXPECT_FALSE(imaging::reducible(source_image(Source{photo_like(640, 64, 3, 43)}), 9, 1));
  // A reduction whose rows held at once would pass the reducer's few
  // megabytes goes to libvips (50x each way, 20000 pixels wide).
  EXPECT_FALSE(
      imaging::reducible(VImage::black(20000, 4000, VImage::option()->set("bands", 3)), 400, 80));
  EXPECT_TRUE(
      imaging::reducible(VImage::black(2000, 4000, VImage::option()->set("bands", 3)), 40, 80));
}

// A source that fails part way fails the read of the rows that need its
// missing rows, with the source's own error, on the thread that reads.
TEST_F(LanczosReducerTest, AsAnImageFailsWhereTheSourceFails) {
  for (const bool thread : {false, true}) {
    SCOPED_TRACE(thread ? "source thread" : "one thread");
    Source source{photo_like(400, 600, 3, 51)};
    source.fail_from = 450;
    imaging::forget_thread_errors();
    try {
      (void)rows_of(imaging::reduced_image(source_image(source), 200, 300, false, thread));
      ADD_FAILURE() << "the read succeeded";
    } catch (const imaging::ImagingError& e) {
      EXPECT_NE(std::string(e.what()).find("test source: row 4"), std::string::npos) << e.what();
    }
    // The rows before those that need the missing ones are read.
    const VImage image = imaging::reduced_image(source_image(source), 200, 300, false, thread);
    VipsRegion* region = vips_region_new(image.get_image());
    VipsRect top{0, 0, 200, 200};
    EXPECT_EQ(vips_region_prepare(region, &top), 0);
    g_object_unref(region);
  }
}

// A warning that the source gives on its thread is the reading thread's,
// noted for the file being converted.
TEST_F(LanczosReducerTest, AsAnImageKeepsTheSourcesWarningsWithTheReadingThread) {
  Source source{photo_like(400, 600, 3, 61)};
  source.warn_at = 300;
  const imaging::DecodeWarnings warnings;
  (void)rows_of(imaging::reduced_image(source_image(source), 100, 150, false, true));
  EXPECT_NE(warnings.text().find("test source: row 300 is damaged"), std::string::npos)
      << warnings.text();
}

// Rows asked for again come from the rows kept; a row asked for long after
// the rows below it is refused, never given wrong.
TEST_F(LanczosReducerTest, AsAnImageRefusesRowsAskedForTooLate) {
  Source source{photo_like(300, 900, 3, 71)};
  const std::vector<std::uint8_t> all = reduced(source.picture, 100, 300, false, false);
  const VImage image = imaging::reduced_image(source_image(source), 100, 300, false, true);
  VipsRegion* region = vips_region_new(image.get_image());
  const auto read = [&](int top, int height) {
    VipsRect rect{10, top, 50, height};
    if (vips_region_prepare(region, &rect)) return false;
    for (int y = top; y < top + height; ++y)
      for (int x = 10; x < 60; ++x)
        for (int c = 0; c < 3; ++c)
          if (VIPS_REGION_ADDR_TOPLEFT(region)[as_size(y - top) * VIPS_REGION_LSKIP(region) +
                                               as_size(x - 10) * 3 + as_size(c)] !=
              all[(as_size(y) * 100 + as_size(x)) * 3 + as_size(c)])
            return false;
    return true;
  };
  EXPECT_TRUE(read(0, 16));
  EXPECT_TRUE(read(8, 16));
  EXPECT_TRUE(read(100, 16));
  imaging::forget_thread_errors();
  EXPECT_FALSE(read(20, 16));
  const std::vector<std::string> errors = imaging::take_thread_errors();
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(errors.back().find("row 20 was asked for after row 115"), std::string::npos)
      << errors.back();
  g_object_unref(region);
}

TEST_F(LanczosReducerTest, AsAnImageReleasedHalfReadEndsItsThread) {
  Source source{photo_like(400, 3000, 3, 81)};
  ASSERT_EQ(source_threads(), 0);
  {
    const VImage image = imaging::reduced_image(source_image(source), 100, 750, false, true);
    VipsRegion* region = vips_region_new(image.get_image());
    VipsRect top{0, 0, 100, 16};
    EXPECT_EQ(vips_region_prepare(region, &top), 0);
    EXPECT_EQ(source_threads(), 1);
    g_object_unref(region);
  }
  // A joined thread leaves the process's list of tasks a moment after.
  for (int i = 0; i < 100 && source_threads() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(source_threads(), 0);
}

// A pipeline may read the picture's first rows on one thread and the rest
// on another (an encoder's pass after a look at its top): each thread reads
// through regions of its own, so libvips' regions never cross threads
// (crossing aborted in libvips' buffer checks), and the rows are the same.
TEST_F(LanczosReducerTest, AsAnImageIsReadOnOneThreadAfterAnother) {
  Source source{photo_like(400, 300, 3, 91)};
  const std::vector<std::uint8_t> all = reduced(source.picture, 100, 75, false, false);
  for (const bool thread : {false, true}) {
    SCOPED_TRACE(thread ? "source thread" : "one thread");
    const VImage image = imaging::reduced_image(source_image(source), 100, 75, false, thread);
    std::vector<std::uint8_t> got(all.size());
    const auto read_rows = [&](int top, int height) {
      VipsRegion* region = vips_region_new(image.get_image());
      VipsRect rect{0, top, 100, height};
      const bool ok = vips_region_prepare(region, &rect) == 0;
      if (ok)
        for (int y = top; y < top + height; ++y)
          std::memcpy(
              got.data() + as_size(y) * 300,
              VIPS_REGION_ADDR_TOPLEFT(region) + as_size(y - top) * VIPS_REGION_LSKIP(region), 300);
      g_object_unref(region);
      return ok;
    };
    bool first = false, second = false;
    std::thread([&] { first = read_rows(0, 20); }).join();
    std::thread([&] { second = read_rows(20, 55); }).join();
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
    EXPECT_EQ(got, all);
  }
}
