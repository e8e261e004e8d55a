// The encoders of the output formats (imaging/formats.h) and their dispatch.
#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <optional>
#include <system_error>
#include <unordered_set>

#include "imaging/bmp_writer.h"
#include "imaging/direct_decode.h"
#include "imaging/gif_writer.h"
#include "imaging/ico_format.h"
#include "imaging/imaging.h"
#include "imaging/jpeg_writer.h"
#include "imaging/memory_use.h"
#include "imaging/pixel_sizes.h"
#include "imaging/png_writer.h"
#include "imaging/vips_support.h"
#include "imaging/webp_writer.h"
#include "io/file_io.h"

namespace velmora::imaging {

namespace fs = std::filesystem;
using vips::VImage;

namespace {

void write_file(int fd, const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  write_all(fd, path, bytes.data(), bytes.size());
}

// A PNG file of `image`, with its colour profile when `with_profile`.
std::vector<std::uint8_t> encode_png_of(const VImage& image, int level = PNG_OPTIMIZE_LEVEL,
                                        bool with_profile = false) {
  if (image.format() != VIPS_FORMAT_UCHAR || (image.bands() != 3 && image.bands() != 4))
    throw ImagingError("The image is not 8-bit RGB or RGBA");
  const std::vector<std::uint8_t> profile =
      with_profile ? metadata_blob(image, VIPS_META_ICC_NAME) : std::vector<std::uint8_t>{};
  // Decoded straight into the buffer that the writer filters in place.
  std::vector<std::uint8_t> buffer(png_buffer_size(image.width(), image.height(), image.bands()));
  write_into(image, buffer.data(), picture_bytes(image.width(), image.height(), image.bands()));
  return encode_png_in_place(std::move(buffer), image.width(), image.height(), image.bands(), level,
                             profile);
}

// The rows of `image` one after the other, pulled a strip at a time.
class StripRows {
 public:
  explicit StripRows(const VImage& image) : puller_(image), height_(image.height()) {}
  const std::uint8_t* row(int y) {
    if (!strip_ || y < top_ || y >= top_ + count_) {
      top_ = y;
      count_ = std::min(puller_.strip_height(), height_ - y);
      strip_ = puller_.rows(top_, count_);
    }
    return strip_ + static_cast<std::size_t>(y - top_) * puller_.stride();
  }

 private:
  RowPuller puller_;
  int height_;
  const std::uint8_t* strip_ = nullptr;
  int top_ = 0, count_ = 0;
};

void write_png(const VImage& image, int fd, const fs::path& path) {
  if (image.format() != VIPS_FORMAT_UCHAR || (image.bands() != 3 && image.bands() != 4))
    throw ImagingError("The image is not 8-bit RGB or RGBA");
  // The colour profile that prepare_for_target left on the image is the
  // source's RGB profile.
  if (png_buffer_size(image.width(), image.height(), image.bands()) <= WHOLE_IMAGE_BUFFER_LIMIT) {
    write_file(fd, path, encode_png_of(image, PNG_OPTIMIZE_LEVEL, true));
    return;
  }
  StripRows rows(image);
  write_png_streaming(
      image.width(), image.height(), image.bands(), [&](int y) { return rows.row(y); },
      [&](const std::uint8_t* data, std::size_t size) { write_all(fd, path, data, size); },
      metadata_blob(image, VIPS_META_ICC_NAME));
}

// Icon entries are compressed at the usual default level: optimisation is
// asked for PNG files only.
constexpr int ICO_PNG_LEVEL = 6;

std::vector<std::uint8_t> encode_ico(VImage image) {
  const std::vector<int> sides = ico_entry_sides(image.width(), image.height());  // ascending
  // Only the largest entry (at most 256 pixels) is reduced from the source,
  // so a large photograph streams through once and is never held whole.
  VImage largest = image;
  if (std::max(image.width(), image.height()) > sides.back())
    largest = image.thumbnail_image(sides.back(), VImage::option()
                                                      ->set("height", sides.back())
                                                      ->set("size", VIPS_SIZE_DOWN)
                                                      ->set("no_rotate", true));  // upright already
  largest = largest.copy_memory();
  // The smaller entries are reduced with Lanczos, each from the smallest
  // entry already made that is at least twice its size (256 to 128 to 64 to
  // 32 to 16; 128 to 48 to 24): a reduction by at most about two reads a
  // few pixels for each it makes, where 256 to 16 in one step read a wide
  // window for every pixel and took most of an icon's time. With an alpha
  // channel that happens through premultiplied alpha, so that transparent
  // pixels lend no colour; an opaque picture is reduced as it is and made
  // opaque RGBA afterwards. Each entry keeps the size that one reduction of
  // the largest would give it.
  const bool opaque = largest.bands() == 3;
  const int longest = std::max(largest.width(), largest.height());
  struct Made {
    int longest;
    VImage reducible;  // premultiplied when the picture has alpha
  };
  std::vector<Made> made{{longest, opaque ? largest : largest.premultiply().copy_memory()}};
  std::vector<IcoImage> entries(sides.size());
  for (std::size_t k = sides.size(); k-- > 0;) {
    const int side = sides[k];
    VImage entry = largest;
    if (side != longest) {
      const Made* from = &made.front();  // the largest
      for (const Made& m : made)
        if (m.longest >= 2 * side && m.longest < from->longest) from = &m;
      const double scale = static_cast<double>(side) / longest;
      const int width = std::max(1, static_cast<int>(std::lround(largest.width() * scale)));
      const int height = std::max(1, static_cast<int>(std::lround(largest.height() * scale)));
      const VImage reduced =
          from->reducible
              .resize(static_cast<double>(width) / from->reducible.width(),
                      VImage::option()
                          ->set("vscale", static_cast<double>(height) / from->reducible.height())
                          ->set("kernel", VIPS_KERNEL_LANCZOS3))
              .copy_memory();
      made.push_back({std::max(reduced.width(), reduced.height()), reduced});
      entry = opaque ? reduced : reduced.unpremultiply();
    }
    if (opaque) entry = entry.bandjoin_const({255.0});
    entry = entry.cast(VIPS_FORMAT_UCHAR);
    entries[k] = {entry.width(), entry.height(), encode_png_of(entry, ICO_PNG_LEVEL)};
  }
  return build_ico(entries);
}

// The AV1 encoder's effort, 0 (fastest) to 9. On photographs libvips'
// default of 4 takes about 2 s a megapixel on one core, 0 about 0.12 s, for
// files of about the same size at the same quality (bench/imaging_bench
// prints both): a batch of phone photos cannot wait 25 s a picture.
constexpr int AVIF_EFFORT = 0;

// libvips quantises GIF palettes with libimagequant, which parallelises with
// OpenMP. Conversion workers already keep every core busy, and OpenMP's idle
// threads spin while they wait for the next loop: with two workers on two
// cores over half of a GIF run went to spinning. Each worker thread therefore
// quantises on its own thread. libgomp comes with libvips, so it is looked
// up rather than linked.
void quantise_on_this_thread() {
  using SetThreads = void (*)(int);
  static const auto set_threads =
      reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"));
  if (set_threads) set_threads(1);
}

// A picture of more than 256 colours loses colour in a GIF's palette anyway.
// For those a palette of 128 colours found at effort 3 (of 1 to 10; libvips'
// default is 7 with 256 colours) takes well under half the quantiser's time
// and gives files about 12% smaller than libvips' default; on crops of
// photographs, dithered by gif_writer.h, they are 8% smaller than
// GraphicsMagick's with a sixth less colour error (effort 4 cost a third more
// time for 4% less colour error).
// Pictures of 256 colours or fewer keep the full palette (exact up to 255
// colours: the saver keeps one entry for transparency). The colours are
// counted on pictures of up to GIF_COUNT_LIMIT (4 MP), held in memory for it
// (the GIF saver holds the whole frame anyway); larger ones keep the full
// palette.
constexpr int GIF_PHOTO_BITS = 7;
constexpr int GIF_PHOTO_EFFORT = 3;

bool more_than_256_colours(const VImage& image) {
  if (image.format() != VIPS_FORMAT_UCHAR || image.bands() < 1 || image.bands() > 4) return false;
  const auto* pixels = static_cast<const std::uint8_t*>(vips_image_get_data(image.get_image()));
  if (!pixels) return false;
  const std::size_t bands = as_size(image.bands());
  const std::size_t count = as_size(image.width()) * as_size(image.height());
  std::unordered_set<std::uint32_t> seen;
  seen.reserve(512);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t colour = 0;
    for (std::size_t b = 0; b < bands; ++b) colour = colour << 8 | pixels[i * bands + b];
    if (seen.insert(colour).second && seen.size() > 256) return true;
  }
  return false;
}

// An 8-bit RGB picture in memory, or RGBA with every pixel opaque: these
// take our own dithering (imaging/gif_writer.h); pictures with transparency
// keep libvips' saver, which gives the transparent pixels an entry.
bool is_opaque_rgb(const VImage& image) {
  if (image.format() != VIPS_FORMAT_UCHAR || (image.bands() != 3 && image.bands() != 4))
    return false;
  const auto* pixels = static_cast<const std::uint8_t*>(vips_image_get_data(image.get_image()));
  if (!pixels) return false;
  if (image.bands() == 3) return true;
  const std::size_t count = as_size(image.width()) * as_size(image.height());
  for (std::size_t i = 0; i < count; ++i)
    if (pixels[i * 4 + 3] != 255) return false;
  return true;
}

// The bytes of a blob that libvips handed over; the blob is released also
// when the copy cannot be made.
std::vector<std::uint8_t> blob_bytes(VipsBlob* blob) {
  const OwnedBlob owned(blob);
  std::size_t size = 0;
  const auto* data = static_cast<const std::uint8_t*>(vips_blob_get(blob, &size));
  return std::vector<std::uint8_t>(data, data + size);
}

}  // namespace

// The encoders of the rows of OUTPUT_FORMATS.

// Pictures decoded without libvips (direct_decode.h) go to our own encoders
// from memory; the encoders of libvips get a libvips image made from them.

void encode_png_file(const Image& image, const EncodeOptions&, int fd, const fs::path& path) {
  if (const PlainPicture* plain = plain_picture_of(image);
      plain && (plain->bands == 3 || plain->bands == 4)) {
    write_file(fd, path,
               encode_png(plain->pixels.data(), plain->width, plain->height, plain->bands,
                          PNG_OPTIMIZE_LEVEL, plain->icc));
    return;
  }
  write_png(vips_image_of(image), fd, path);
}

void encode_jpeg_file(const Image& image, const EncodeOptions& options, int fd,
                      const fs::path& path) {
  if (const PlainPicture* plain = plain_picture_of(image); plain && plain->bands == 3) {
    write_jpeg(*plain, options.quality, fd, path);
    return;
  }
  write_jpeg(vips_image_of(image), options.quality, fd, path);
}

void encode_bmp_file(const Image& image, const EncodeOptions&, int fd, const fs::path& path) {
  if (const PlainPicture* plain = plain_picture_of(image); plain && plain->bands == 3) {
    write_file(fd, path, encode_bmp_rgb(plain->pixels.data(), plain->width, plain->height));
    return;
  }
  const VImage& in = vips_image_of(image);
  if (in.bands() == 3 && in.format() == VIPS_FORMAT_UCHAR) {
    // Plain 24-bit files are written here, strip by strip: ImageMagick
    // would first copy the pixels into its own 16-bit cache.
    StripRows rows(in);
    write_bmp_rgb(
        in.width(), in.height(), [&](int y) { return rows.row(y); }, fd, path);
  } else {
    write_file(fd, path, blob_bytes(in.magicksave_buffer(VImage::option()->set("format", "bmp"))));
  }
}

void encode_gif_file(const Image& image, const EncodeOptions&, int fd, const fs::path& path) {
  quantise_on_this_thread();
  VImage in = vips_image_of(image);
  bool photograph = false;
  if (as_u64(in.width()) * as_u64(in.height()) <= GIF_COUNT_LIMIT) {
    in = in.copy_memory();
    photograph = more_than_256_colours(in);
  }
  if (photograph && is_opaque_rgb(in)) {
    const auto* pixels = static_cast<const std::uint8_t*>(vips_image_get_data(in.get_image()));
    write_file(fd, path,
               encode_gif_dithered(pixels, in.width(), in.height(), in.bands(), 1 << GIF_PHOTO_BITS,
                                   GIF_PHOTO_EFFORT));
    return;
  }
  vips::VOption* options = VImage::option();
  if (photograph) options->set("bitdepth", GIF_PHOTO_BITS)->set("effort", GIF_PHOTO_EFFORT);
  in.gifsave_target(vips::VTarget::new_to_descriptor(fd), options);
}

void encode_tiff_file(const Image& image, const EncodeOptions&, int fd, const fs::path&) {
  vips_image_of(image).tiffsave_target(vips::VTarget::new_to_descriptor(fd));
}

void encode_webp_file(const Image& image, const EncodeOptions& options, int fd,
                      const fs::path& path) {
  if (const PlainPicture* plain = plain_picture_of(image);
      plain && (plain->bands == 3 || plain->bands == 4)) {
    write_webp(*plain, options.quality, fd, path);
    return;
  }
  write_webp(vips_image_of(image), options.quality, fd, path);
}

void encode_ico_file(const Image& image, const EncodeOptions&, int fd, const fs::path& path) {
  write_file(fd, path, encode_ico(vips_image_of(image)));
}

void encode_avif_file(const Image& image, const EncodeOptions& options, int fd, const fs::path&) {
  // AV1 in a HEIF container, 8 bits, alpha kept; libvips writes the colour
  // profile, EXIF and XMP that prepare_for_target left on the image.
  vips_image_of(image).heifsave_target(vips::VTarget::new_to_descriptor(fd),
                                       VImage::option()
                                           ->set("compression", VIPS_FOREIGN_HEIF_COMPRESSION_AV1)
                                           ->set("Q", options.quality)
                                           ->set("bitdepth", 8)
                                           ->set("effort", AVIF_EFFORT));
}

void encode_image(const Image& image, OutputFormat format, const EncodeOptions& options, int fd,
                  const fs::path& destination) {
  EncodeOptions bounded = options;
  bounded.quality = std::clamp(options.quality, 1, 100);
  // Some coders end the process when a whole-picture allocation fails (the
  // GIF coders through GLib, the AV1 encoder by a crash): the memory must be
  // there first.
  ensure_memory_available(memory_needed(image, format, bounded.quality),
                          "for " + std::to_string(image.width()) + " x " +
                              std::to_string(image.height()) + " pixels as " +
                              output_extension(format) + ",");
  try {
    format_info(format).encode(image, bounded, fd, destination);
  } catch (const vips::VError&) {
    throw_vips_error();
  }
}

namespace {

// One encoding of a size search, kept in an anonymous file in memory.
struct Attempt {
  int quality = 0;
  std::uint64_t bytes = 0;
  UniqueFd file;
};

Attempt encode_attempt(const Image& image, OutputFormat format, int quality,
                       const fs::path& destination) {
  Attempt attempt;
  attempt.quality = quality;
  attempt.file.reset(::memfd_create("velmora-size-search", MFD_CLOEXEC));
  if (!attempt.file)
    throw ImagingError("cannot hold an encoding in memory: " +
                       std::generic_category().message(errno));
  encode_image(image, format, EncodeOptions{quality}, attempt.file.get(), destination);
  struct stat st {};
  if (::fstat(attempt.file.get(), &st) != 0)
    throw ImagingError(std::generic_category().message(errno));
  attempt.bytes = static_cast<std::uint64_t>(st.st_size);
  return attempt;
}

// Copies the chosen encoding into the output.
void write_attempt(const Attempt& attempt, int fd, const fs::path& destination) {
  std::vector<std::uint8_t> buffer(1 << 20);
  for (std::uint64_t offset = 0; offset < attempt.bytes;) {
    const ssize_t n =
        ::pread(attempt.file.get(), buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      throw ImagingError("cannot read back the encoding of " + destination.filename().string());
    write_all(fd, destination, buffer.data(), static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
}

// How a lossy file's size grows with its quality, as the logarithm of its
// size relative to the size at quality 85, for qualities 1 to 100: the mean
// of four photographs and paintings of 1200 x 675 from Debian's
// plasma-workspace-wallpapers (Canopee, Cluster, Autumn, By the Water). The
// shape is much the same from picture to picture, so that in its terms the
// size of any one picture runs nearly straight: a search that guesses along
// it needs 4 encodings on the median (3 to 5 for nine targets in ten) where
// a guess along the plain quality needs 5 to 6, on those pictures and on a
// fifth one it was not made from (Altai).
using SizeCurve = std::array<double, 100>;
constexpr SizeCurve JPEG_SIZE_CURVE = {
    -2.692, -2.692, -2.658, -2.573, -2.472, -2.377, -2.284, -2.200, -2.122, -2.047, -1.975, -1.914,
    -1.850, -1.799, -1.746, -1.694, -1.647, -1.601, -1.564, -1.525, -1.487, -1.450, -1.417, -1.382,
    -1.354, -1.324, -1.294, -1.261, -1.241, -1.213, -1.189, -1.167, -1.138, -1.124, -1.094, -1.070,
    -1.056, -1.031, -1.013, -1.004, -0.977, -0.961, -0.949, -0.923, -0.909, -0.887, -0.881, -0.862,
    -0.836, -0.833, -0.829, -0.801, -0.781, -0.774, -0.757, -0.740, -0.717, -0.697, -0.685, -0.673,
    -0.646, -0.635, -0.613, -0.600, -0.575, -0.557, -0.540, -0.515, -0.492, -0.468, -0.441, -0.426,
    -0.395, -0.358, -0.353, -0.325, -0.284, -0.248, -0.228, -0.192, -0.155, -0.119, -0.071, -0.037,
    0.000,  0.057,  0.092,  0.159,  0.199,  0.607,  0.676,  0.733,  0.830,  0.942,  1.059,  1.216,
    1.361,  1.513,  1.787,  2.050};
constexpr SizeCurve WEBP_SIZE_CURVE = {
    -2.004, -1.929, -1.874, -1.822, -1.788, -1.747, -1.709, -1.679, -1.649, -1.622, -1.593, -1.568,
    -1.538, -1.519, -1.489, -1.465, -1.445, -1.422, -1.398, -1.368, -1.348, -1.325, -1.306, -1.289,
    -1.267, -1.248, -1.229, -1.213, -1.191, -1.171, -1.151, -1.123, -1.105, -1.086, -1.074, -1.062,
    -1.038, -1.024, -1.003, -0.982, -0.977, -0.952, -0.933, -0.916, -0.897, -0.889, -0.868, -0.851,
    -0.839, -0.824, -0.811, -0.798, -0.780, -0.771, -0.751, -0.741, -0.729, -0.713, -0.700, -0.684,
    -0.671, -0.667, -0.641, -0.634, -0.618, -0.604, -0.592, -0.573, -0.560, -0.549, -0.536, -0.509,
    -0.506, -0.487, -0.475, -0.428, -0.386, -0.333, -0.295, -0.242, -0.207, -0.145, -0.107, -0.047,
    0.000,  0.069,  0.124,  0.204,  0.280,  0.336,  0.415,  0.491,  0.597,  0.688,  0.782,  0.886,
    0.964,  1.092,  1.158,  1.176};
// libheif maps two qualities to one quantizer in places: equal sizes.
constexpr SizeCurve AVIF_SIZE_CURVE = {
    -3.604, -3.604, -3.506, -3.429, -3.429, -3.368, -3.368, -3.305, -3.238, -3.238, -3.177, -3.118,
    -3.118, -3.055, -3.055, -2.996, -2.930, -2.929, -2.867, -2.805, -2.805, -2.739, -2.739, -2.669,
    -2.596, -2.595, -2.522, -2.445, -2.445, -2.370, -2.293, -2.292, -2.211, -2.211, -2.137, -2.052,
    -2.052, -1.980, -1.898, -1.898, -1.816, -1.816, -1.745, -1.663, -1.663, -1.581, -1.516, -1.516,
    -1.443, -1.442, -1.362, -1.271, -1.270, -1.212, -1.151, -1.151, -1.085, -1.016, -1.016, -0.943,
    -0.943, -0.867, -0.816, -0.816, -0.773, -0.732, -0.731, -0.687, -0.687, -0.632, -0.584, -0.584,
    -0.533, -0.479, -0.479, -0.406, -0.347, -0.347, -0.287, -0.287, -0.221, -0.146, -0.146, -0.075,
    0.000,  0.000,  0.088,  0.088,  0.173,  0.649,  0.649,  0.763,  0.901,  0.901,  1.049,  1.049,
    1.251,  1.495,  1.495,  1.967};

const SizeCurve& size_curve(OutputFormat format) {
  return format == OutputFormat::Webp   ? WEBP_SIZE_CURVE
         : format == OutputFormat::Avif ? AVIF_SIZE_CURVE
                                        : JPEG_SIZE_CURVE;
}

// The next quality to try between the highest that fitted (`fit`, or none)
// and the lowest that did not (`over`): where the sizes so far, drawn along
// the format's size curve, meet the largest size allowed. With one size
// only, the picture's curve is taken to be the format's own.
int next_quality(OutputFormat format, const std::optional<Attempt>& fit, const Attempt& over,
                 const Attempt* second_over, std::uint64_t max_bytes) {
  const SizeCurve& curve = size_curve(format);
  const auto along = [&](int quality) {
    return double(curve[std::size_t(std::clamp(quality, 1, 100) - 1)]);
  };
  const double goal = std::log(double(max_bytes));
  const double at_over = std::log(double(over.bytes));
  double wanted;  // the point of the curve whose size is the goal
  if (fit) {
    const double at_fit = std::log(double(std::max<std::uint64_t>(fit->bytes, 1)));
    wanted = at_over == at_fit
                 ? (along(fit->quality) + along(over.quality)) / 2
                 : along(fit->quality) + (goal - at_fit) / (at_over - at_fit) *
                                             (along(over.quality) - along(fit->quality));
  } else {
    double slope = 1.0;
    if (second_over && second_over->bytes > over.bytes &&
        along(second_over->quality) > along(over.quality))
      slope = (std::log(double(second_over->bytes)) - at_over) /
              (along(second_over->quality) - along(over.quality));
    wanted = along(over.quality) + (goal - at_over) / slope;
  }
  const int low = fit ? fit->quality + 1 : 1;
  const int high = over.quality - 1;
  for (int quality = high; quality > low; --quality)
    if (along(quality) <= wanted) return quality;
  return low;
}

}  // namespace

SizedEncoding encode_within(const Image& image, OutputFormat format, int max_quality,
                            std::uint64_t max_bytes, int fd, const fs::path& destination) {
  max_quality = std::clamp(max_quality, 1, 100);
  // Held in memory once, so that every attempt reads decoded pixels instead
  // of decoding the source again.
  Image held;
  const Image* picture = &image;
  if (!plain_picture_of(image)) {
    try {
      held = make_image(vips_image_of(image).copy_memory(), image.mode());
    } catch (const vips::VError&) {
      throw_vips_error();
    }
    picture = &held;
  }
  SizedEncoding result;
  std::optional<Attempt> fit;   // the highest quality that fitted
  std::optional<Attempt> over;  // the lowest quality that did not
  std::optional<Attempt> previous_over;
  int quality = max_quality;
  while (result.attempts < MAX_SIZE_ATTEMPTS) {
    Attempt attempt = encode_attempt(*picture, format, quality, destination);
    ++result.attempts;
    if (attempt.bytes <= max_bytes) {
      fit = std::move(attempt);
    } else {
      previous_over = std::move(over);
      over = std::move(attempt);
    }
    // Done when the quality above the best fit is known not to fit (or
    // there is none), or when not even quality 1 fits.
    if (fit && (fit->quality == max_quality || (over && over->quality == fit->quality + 1))) break;
    if (!fit && over->quality == 1) break;
    quality = result.attempts + 1 == MAX_SIZE_ATTEMPTS && !fit
                  ? 1
                  : next_quality(format, fit, *over, previous_over ? &*previous_over : nullptr,
                                 max_bytes);
  }
  const Attempt& chosen = fit ? *fit : *over;
  write_attempt(chosen, fd, destination);
  result.quality = chosen.quality;
  result.bytes = chosen.bytes;
  result.fits = fit.has_value();
  return result;
}

}  // namespace velmora::imaging
