#include "imaging/imaging.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips8>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <fstream>
#include <mutex>
#include <sstream>

#include "imaging/diagnostics.h"
#include "imaging/ico_format.h"
#include "imaging/vips_support.h"

namespace velmora::imaging {

namespace fs = std::filesystem;
using vips::VImage;

namespace {

// Loader classes that may run. Every other libvips loader (SVG, PDF, the
// ImageMagick file loader with its hundreds of coders, ...) is blocked for the
// whole process, so that no file can reach them whatever its name. BMP and ICO
// have no native loader: they go through ImageMagick's in-memory loader, and
// only after their first bytes have been checked.
constexpr const char* ALLOWED_LOADERS[] = {
    "VipsForeignLoadJpeg",  "VipsForeignLoadPng",  "VipsForeignLoadNsgif",
    "VipsForeignLoadWebp",  "VipsForeignLoadTiff", "VipsForeignLoadMagick",
};

void start_library(const char* argv0) {
  static std::once_flag once;
  std::call_once(once, [argv0] {
    if (VIPS_INIT(argv0 ? argv0 : "velmora")) throw ImagingError("cannot start the image library");
    install_warning_handler();
    vips_operation_block_set("VipsForeignLoad", TRUE);
    for (const char* name : ALLOWED_LOADERS) vips_operation_block_set(name, FALSE);
    // ImageMagick is only ever handed bytes we have already identified.
    vips_operation_block_set("VipsForeignLoadMagickFile", TRUE);
    // The operation cache would keep decoded files alive and could hand back
    // stale pixels for a file that was rewritten in place.
    vips_cache_set_max(0);
    vips_leak_set(FALSE);
    // With several worker threads, libvips now and then loses the error of a
    // tile that failed to decode (a damaged PNG then "succeeds" in about one
    // run of fifty, and its source could be deleted after a bad conversion).
    // One worker per pipeline reports every decode error.
    vips_concurrency_set(1);
    // Every file of a batch allocates and frees the same buffers again. By
    // default glibc hands freed memory at the top of the heap back to the
    // system and serves blocks over 128 KiB with fresh mappings, so each file
    // paid for page faults and TLB flushes; keep up to 64 MiB for reuse.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
  });
}

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}
std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
std::string quoted_name(const fs::path& path) { return "\"" + path.filename().string() + "\""; }

std::vector<std::uint8_t> read_prefix(const fs::path& path, std::size_t count) {
  // Opening a pipe would wait for a writer for ever, and a device could be
  // read for ever: only regular files (or links to them) are opened.
  std::error_code status_error;
  const fs::file_status status = fs::status(path, status_error);
  if (fs::is_directory(status)) throw ImagingError(quoted_name(path) + " is a folder");
  if (fs::exists(status) && !fs::is_regular_file(status))
    throw ImagingError(quoted_name(path) + " is not a regular file");
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::error_code ec;
    if (!fs::exists(path, ec)) throw ImagingError("No such file: " + quoted_name(path));
    throw ImagingError("Cannot open " + quoted_name(path));
  }
  std::vector<std::uint8_t> bytes(count);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// A source file opened for reading parts of it.
class SourceFile {
 public:
  explicit SourceFile(const fs::path& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) throw ImagingError("Cannot open " + quoted_name(path));
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd_);
      throw ImagingError("Cannot read " + quoted_name(path));
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
  }
  ~SourceFile() { ::close(fd_); }
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;

  std::uint64_t size() const { return size_; }

  // Up to `count` bytes from `offset`: fewer where the file ends first.
  std::vector<std::uint8_t> read(std::uint64_t offset, std::uint64_t count) const {
    if (offset >= size_) return {};
    count = std::min(count, size_ - offset);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count));
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::pread(fd_, bytes.data() + done, bytes.size() - done,
                                static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw ImagingError("Cannot read " + quoted_name(path_));
      if (n == 0) break;  // the file shrank meanwhile
      done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return bytes;
  }

 private:
  fs::path path_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

void put_le32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void check_pixel_limit(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) throw ImagingError("The image has no pixels");
  if (width * height > MAX_IMAGE_PIXELS) {
    throw ImagingError("The image is too large: " + std::to_string(width) + " x " +
                       std::to_string(height) + " pixels (the limit is " +
                       std::to_string(MAX_IMAGE_PIXELS) + " pixels)");
  }
}

// Width and height from a BMP header (Windows and OS/2 variants).
ImageSize bmp_header_size(const std::vector<std::uint8_t>& head) {
  if (head.size() < 26) throw ImagingError("The BMP file is truncated");
  const std::uint32_t header_size = le32(&head[14]);
  std::int64_t w = 0, h = 0;
  if (header_size == 12) {
    w = le16(&head[18]);
    h = le16(&head[20]);
  } else {
    w = static_cast<std::int32_t>(le32(&head[18]));
    h = static_cast<std::int32_t>(le32(&head[22]));
  }
  if (h < 0) h = -h;
  if (w <= 0 || h <= 0) throw ImagingError("The BMP header gives no valid size");
  check_pixel_limit(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h));
  return {static_cast<int>(w), static_cast<int>(h)};
}

// The bytes of a BMP file that its decoder reads: the headers, the colour
// table, the rows that the header announces (for compressed rows, as many
// bytes as the worst coding could take) and an embedded colour profile. The
// rest of the file, however large, is never read.
std::vector<std::uint8_t> read_bmp(const SourceFile& file, ImageSize size) {
  const std::vector<std::uint8_t> head = file.read(0, 14 + 124);
  if (head.size() < 26) throw ImagingError("The BMP file is truncated");
  const std::uint32_t header_size = le32(&head[14]);
  const bool os2_v1 = header_size == 12;
  const auto field32 = [&](std::size_t at) -> std::uint32_t { return head.size() >= at + 4 ? le32(&head[at]) : 0; };
  const unsigned bits = os2_v1 ? le16(&head[24]) : (head.size() >= 30 ? le16(&head[28]) : 0);
  const std::uint32_t compression = !os2_v1 && header_size >= 20 ? field32(30) : 0;
  const std::uint32_t colours_used = header_size >= 36 ? field32(46) : 0;

  // Colour table (3-byte entries in the oldest OS/2 form) and the colour
  // masks that follow a 40-byte header.
  std::uint64_t colours = std::min<std::uint64_t>(colours_used, 256);
  if (bits >= 1 && bits <= 8) colours = std::max<std::uint64_t>(colours, std::uint64_t{1} << bits);
  const std::uint64_t masks = header_size == 40 && (compression == 3 || compression == 6) ? 16 : 0;
  const std::uint64_t header_end = 14 + std::uint64_t{header_size} + masks + (os2_v1 ? 3 : 4) * colours;

  // A version 5 header may carry an ICC profile anywhere in the file.
  std::uint64_t profile_end = 0;
  constexpr std::uint32_t kEmbedded = 0x4D424544;  // "MBED"
  if (header_size >= 124 && field32(14 + 56) == kEmbedded && field32(14 + 116) <= (16u << 20))
    profile_end = 14 + std::uint64_t{field32(14 + 112)} + field32(14 + 116);

  const std::uint64_t pixel_offset = le32(&head[10]);
  constexpr std::uint64_t kGap = std::uint64_t{1} << 20;
  if (pixel_offset > std::max(header_end, profile_end) + kGap)
    throw ImagingError("The BMP header places its pixels at byte " + std::to_string(pixel_offset) +
                       ", far beyond its headers");
  const std::uint64_t w = static_cast<std::uint64_t>(size.width), h = static_cast<std::uint64_t>(size.height);
  const std::uint64_t stride = (w * std::clamp(bits, 1u, 64u) + 31) / 32 * 4;
  // Uncompressed rows (with or without colour masks); everything else (RLE,
  // embedded JPEG or PNG, OS/2 Huffman) gets room for eight bytes a pixel
  // and an end-of-line code per row.
  const bool plain = compression == 0 || compression == 6 || (compression == 3 && header_size != 64);
  const std::uint64_t rows = plain ? stride * h : std::max(stride * h, w * h * 8) + 4 * h + 4096;
  return file.read(0, std::max(std::max(pixel_offset, header_end) + rows, profile_end));
}

// The largest entry of an ICO file as an ICO file of its own (one directory
// entry and that entry's bytes). Only the directory, the first bytes of each
// entry (which give its size) and the chosen entry are read.
std::vector<std::uint8_t> read_largest_ico_entry(const SourceFile& file, IcoEntryInfo& chosen) {
  const std::vector<std::uint8_t> top = file.read(0, 6);
  if (top.size() < 6) throw ImagingError("The ICO file is truncated");
  const unsigned count = le16(&top[4]);
  if (count == 0) throw ImagingError("The ICO file holds no images");
  const std::vector<std::uint8_t> directory = file.read(6, 16 * std::uint64_t{count});
  if (directory.size() < 16 * std::size_t{count}) throw ImagingError("The ICO directory is truncated");

  // A stand-in for the file that holds the directory and the first bytes of
  // every entry, enough for largest_ico_entry to size each of them.
  constexpr std::uint32_t kPrefix = 64;
  std::vector<std::uint8_t> view(top);
  view.insert(view.end(), directory.begin(), directory.end());
  for (unsigned i = 0; i < count; ++i) {
    const std::uint32_t size = le32(&directory[16 * i + 8]);
    const std::uint32_t offset = le32(&directory[16 * i + 12]);
    if (offset >= file.size() || size > file.size() - offset)
      throw ImagingError("An ICO entry points outside the file");
    const std::vector<std::uint8_t> prefix = file.read(offset, std::min(size, kPrefix));
    put_le32(&view[6 + 16 * i + 8], static_cast<std::uint32_t>(prefix.size()));
    put_le32(&view[6 + 16 * i + 12], static_cast<std::uint32_t>(view.size()));
    view.insert(view.end(), prefix.begin(), prefix.end());
  }
  chosen = largest_ico_entry(view);
  check_pixel_limit(chosen.width, chosen.height);

  // An entry is a PNG file or a BMP without its file header: neither takes
  // more than eight bytes a pixel besides its tables and chunks.
  const std::uint8_t* entry = &directory[16 * static_cast<std::size_t>(chosen.index)];
  const std::uint64_t most = std::uint64_t{chosen.width} * chosen.height * 8 + 8 * std::uint64_t{chosen.height} +
                             (std::uint64_t{1} << 20);
  const std::vector<std::uint8_t> data = file.read(le32(entry + 12), std::min<std::uint64_t>(le32(entry + 8), most));
  std::vector<std::uint8_t> icon = {0, 0, 1, 0, 1, 0};
  icon.insert(icon.end(), entry, entry + 16);
  put_le32(&icon[6 + 8], static_cast<std::uint32_t>(data.size()));
  put_le32(&icon[6 + 12], 6 + 16);
  icon.insert(icon.end(), data.begin(), data.end());
  chosen.index = 0;
  return icon;
}

// What the header of a source says, before any pixel is decoded.
struct SourceHeader {
  InputFormat format = InputFormat::Unknown;
  int png_colour_type = -1;  // from IHDR for PNG files
  // BMP and ICO: the bytes the decoder reads, from memory (for ICO, the
  // chosen entry as an icon file of its own).
  std::vector<std::uint8_t> source_bytes;
  ImageSize size;  // BMP and ICO: from our own parse
};

SourceHeader identify(const fs::path& path) {
  start_library(nullptr);
  SourceHeader header;
  const auto head = read_prefix(path, 64);
  header.format = sniff_format(head.data(), head.size());
  switch (header.format) {
    case InputFormat::Unknown:
      throw ImagingError("Cannot identify image file " + quoted_name(path) +
                         ": not a JPEG, PNG, BMP, GIF, TIFF, WEBP or ICO image");
    case InputFormat::Png:
      if (head.size() >= 26) header.png_colour_type = head[25];
      break;
    case InputFormat::Bmp:
      header.size = bmp_header_size(head);
      header.source_bytes = read_bmp(SourceFile(path), header.size);
      break;
    case InputFormat::Ico: {
      IcoEntryInfo entry;
      header.source_bytes = read_largest_ico_entry(SourceFile(path), entry);
      header.size = {static_cast<int>(entry.width), static_cast<int>(entry.height)};
      break;
    }
    default:
      break;
  }
  return header;
}

vips::VOption* loader_options(vips::VOption* options) {
  return options->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_ERROR);
}

// Opens the file with the loader that its first bytes name, and no other.
VImage load_source(const fs::path& path, const SourceHeader& header) {
  const std::string file = path.string();
  VImage image;
  try {
    switch (header.format) {
      case InputFormat::Jpeg:
        image = VImage::jpegload(file.c_str(), loader_options(VImage::option()));
        break;
      case InputFormat::Png:
        image = VImage::pngload(file.c_str(), loader_options(VImage::option()));
        break;
      case InputFormat::Gif:
        image = VImage::gifload(file.c_str(), loader_options(VImage::option()));
        break;
      case InputFormat::Tiff:
        image = VImage::tiffload(file.c_str(), loader_options(VImage::option()));
        break;
      case InputFormat::Webp:
        image = VImage::webpload(file.c_str(), loader_options(VImage::option()));
        break;
      case InputFormat::Bmp:
      case InputFormat::Ico: {
        auto* blob = vips_blob_new(nullptr, header.source_bytes.data(), header.source_bytes.size());
        // Released also when the loader throws.
        const std::unique_ptr<VipsBlob, void (*)(VipsBlob*)> blob_ref(
            blob, [](VipsBlob* b) { vips_area_unref(VIPS_AREA(b)); });
        image = VImage::magickload_buffer(blob, VImage::option()->set("fail_on", VIPS_FAIL_ON_ERROR));
        // ImageMagick decodes while it reads the header; the pixels are in
        // memory already, and the coder it used must be the one we expect.
        const char* coder = nullptr;
        if (vips_image_get_typeof(image.get_image(), "magick-format") &&
            !vips_image_get_string(image.get_image(), "magick-format", &coder)) {
          const std::string expected = header.format == InputFormat::Bmp ? "BMP" : "ICO";
          std::string got = coder ? coder : "";
          if (got.rfind(expected, 0) != 0 && !(expected == "ICO" && got == "PNG"))
            throw ImagingError("The file's content does not match its type");
        }
        break;
      }
      case InputFormat::Unknown:
        throw ImagingError("Unsupported image format");
    }
  } catch (const vips::VError&) {
    throw ImagingError(take_vips_error());
  }
  check_pixel_limit(static_cast<std::uint64_t>(image.width()),
                    static_cast<std::uint64_t>(image.height()));
  return image;
}

bool is_palette_image(const VImage& image) {
  return vips_image_get_typeof(image.get_image(), "palette-bit-depth") != 0;
}

PixelMode detect_mode(const VImage& image, const SourceHeader& header) {
  const int bands = image.bands();
  const VipsBandFormat format = image.format();
  const VipsInterpretation interp = image.interpretation();
  if (interp == VIPS_INTERPRETATION_CMYK && (bands == 4 || bands == 5)) return PixelMode::CMYK;

  if (header.format == InputFormat::Gif || is_palette_image(image) || header.png_colour_type == 3)
    return PixelMode::P;

  // PNG grey and RGB files with a transparent colour (tRNS) decode with an
  // alpha band; that colour key is transparency information, not an alpha
  // channel of the image.
  bool alpha = bands == 2 || bands == 4;
  if (header.png_colour_type == 0 || header.png_colour_type == 2) alpha = false;

  if (format == VIPS_FORMAT_UCHAR) {
    if (bands <= 2) return alpha ? PixelMode::LA : PixelMode::L;
    if (bands <= 4) return alpha ? PixelMode::RGBA : PixelMode::RGB;
    return PixelMode::F;
  }
  if (format == VIPS_FORMAT_USHORT) {
    if (bands <= 2) return alpha ? PixelMode::LA16 : PixelMode::I16;
    if (bands <= 4) return alpha ? PixelMode::RGBA16 : PixelMode::RGB16;
  }
  return PixelMode::F;
}

bool mode_has_alpha(PixelMode mode) {
  return mode == PixelMode::LA || mode == PixelMode::RGBA || mode == PixelMode::LA16 ||
         mode == PixelMode::RGBA16;
}

// Samples scaled to 8 bits: the full 16-bit range maps onto the full 8-bit
// range with rounding (v / 257), never clipped.
VImage to_8bit(VImage image) {
  switch (image.format()) {
    case VIPS_FORMAT_UCHAR:
      return image;
    case VIPS_FORMAT_USHORT:
      image = image.linear(1.0 / 257.0, 0.5).cast(VIPS_FORMAT_UCHAR);
      break;
    default:
      // Float, signed and 32-bit data: values are taken as 0..255 and clamped.
      image = image.cast(VIPS_FORMAT_UCHAR);
      break;
  }
  // The 16-bit interpretations would make later steps (flatten) expect a
  // 16-bit alpha range.
  VipsInterpretation interpretation = image.interpretation();
  if (interpretation == VIPS_INTERPRETATION_RGB16) interpretation = VIPS_INTERPRETATION_sRGB;
  if (interpretation == VIPS_INTERPRETATION_GREY16) interpretation = VIPS_INTERPRETATION_B_W;
  if (interpretation == image.interpretation()) return image;
  return image.copy(VImage::option()->set("interpretation", interpretation));
}

VImage with_interpretation(VImage image, VipsInterpretation interpretation) {
  if (image.interpretation() == interpretation) return image;
  return image.copy(VImage::option()->set("interpretation", interpretation));
}

// Drops alpha, converts CMYK and grey, scales to 8 bits: plain sRGB, 3 bands.
VImage drop_alpha_to_rgb(VImage image, PixelMode mode, bool has_alpha_band) {
  if (image.interpretation() == VIPS_INTERPRETATION_CMYK) {
    if (image.bands() > 4) image = image.extract_band(0, VImage::option()->set("n", 4));
    image = to_8bit(image).colourspace(VIPS_INTERPRETATION_sRGB);
    return with_interpretation(to_8bit(image), VIPS_INTERPRETATION_sRGB);
  }
  (void)mode;
  if (has_alpha_band && image.bands() > 1) image = image.extract_band(0, VImage::option()->set("n", image.bands() - 1));
  if (image.bands() > 3) image = image.extract_band(0, VImage::option()->set("n", 3));
  image = to_8bit(image);
  if (image.bands() == 1) image = VImage::bandjoin({image, image, image});
  return with_interpretation(image, VIPS_INTERPRETATION_sRGB);
}

bool vips_has_alpha_band(const VImage& image) {
  const int b = image.bands();
  if (image.interpretation() == VIPS_INTERPRETATION_CMYK) return b == 5;
  return b == 2 || b == 4;
}

}  // namespace

// ---------------------------------------------------------------------------

struct Image::Impl {
  VImage image;
  PixelMode mode = PixelMode::RGB;
};

Image::Image() = default;
Image::~Image() = default;
Image::Image(Image&&) noexcept = default;
Image& Image::operator=(Image&&) noexcept = default;
Image::Image(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
int Image::width() const { return impl_ ? impl_->image.width() : 0; }
int Image::height() const { return impl_ ? impl_->image.height() : 0; }
int Image::bands() const { return impl_ ? impl_->image.bands() : 0; }
PixelMode Image::mode() const { return impl_ ? impl_->mode : PixelMode::RGB; }
bool Image::empty() const { return !impl_; }

const vips::VImage& vips_image_of(const Image& image) {
  if (image.empty()) throw ImagingError("No image");
  return image.impl().image;
}

Image make_image(vips::VImage image, PixelMode mode) {
  auto impl = std::make_unique<Image::Impl>();
  impl->image = std::move(image);
  impl->mode = mode;
  return Image(std::move(impl));
}

std::string take_vips_error() {
  // The errors libvips raised for this thread's work. libvips' own buffer
  // (and so the text of a vips::VError) is shared by every thread and may
  // hold another file's error; it is only emptied here.
  const std::vector<std::string> raised = take_thread_errors();
  vips_error_clear();
  // libvips stacks one line per layer; keep the distinct ones on one line.
  std::vector<std::string> lines;
  for (const std::string& text : raised) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
      if (line.empty()) continue;
      if (std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(line);
    }
  }
  if (lines.empty()) return "The image could not be decoded";
  std::string out;
  for (const auto& l : lines) {
    if (!out.empty()) out += "; ";
    out += l;
  }
  return out;
}

void initialize(const char* argv0) { start_library(argv0); }

InputFormat sniff_format(const std::uint8_t* d, std::size_t n) {
  if (!d) return InputFormat::Unknown;
  if (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return InputFormat::Jpeg;
  static const std::uint8_t png_sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (n >= 8 && std::memcmp(d, png_sig, 8) == 0) return InputFormat::Png;
  if (n >= 6 && (std::memcmp(d, "GIF87a", 6) == 0 || std::memcmp(d, "GIF89a", 6) == 0))
    return InputFormat::Gif;
  if (n >= 4 && ((d[0] == 'I' && d[1] == 'I' && (d[2] == 42 || d[2] == 43) && d[3] == 0) ||
                 (d[0] == 'M' && d[1] == 'M' && d[2] == 0 && (d[3] == 42 || d[3] == 43))))
    return InputFormat::Tiff;
  if (n >= 12 && std::memcmp(d, "RIFF", 4) == 0 && std::memcmp(d + 8, "WEBP", 4) == 0)
    return InputFormat::Webp;
  if (n >= 18 && d[0] == 'B' && d[1] == 'M') {
    const std::uint32_t header_size = le32(d + 14);
    if (header_size == 12 || header_size == 16 || header_size == 40 || header_size == 52 ||
        header_size == 56 || header_size == 64 || header_size == 108 || header_size == 124)
      return InputFormat::Bmp;
    return InputFormat::Unknown;
  }
  if (n >= 6 && d[0] == 0 && d[1] == 0 && d[2] == 1 && d[3] == 0 && le16(d + 4) > 0)
    return InputFormat::Ico;
  return InputFormat::Unknown;
}

ImageSize read_image_size(const fs::path& path) {
  forget_thread_errors();
  const SourceHeader header = identify(path);
  if (header.format == InputFormat::Bmp || header.format == InputFormat::Ico) return header.size;
  const VImage image = load_source(path, header);
  return {image.width(), image.height()};
}

RgbImage load_thumbnail_rgb(const fs::path& path, int target_width, int target_height) {
  forget_thread_errors();
  if (target_width < 1 || target_height < 1)
    throw ImagingError("Cannot reduce the image to " + std::to_string(target_width) + " x " +
                       std::to_string(target_height) + " pixels");
  const SourceHeader header = identify(path);
  VImage thumb;
  try {
    auto options = [&] {
      return VImage::option()
          ->set("height", target_height)
          ->set("size", VIPS_SIZE_DOWN)
          ->set("no_rotate", true);
    };
    if (header.format == InputFormat::Bmp || header.format == InputFormat::Ico) {
      thumb = load_source(path, header).thumbnail_image(target_width, options());
    } else {
      // Check the announced size before the thumbnail decodes anything; the
      // thumbnail then reopens the file with shrink-on-load (JPEG decodes at
      // 1/2, 1/4 or 1/8 scale, WEBP and TIFF pyramids likewise).
      const VImage probe = load_source(path, header);
      const auto source = vips::VSource::new_from_file(path.string().c_str());
      thumb = VImage::thumbnail_source(source, target_width,
                                       options()->set("option_string", "fail-on=error"));
    }
    thumb = drop_alpha_to_rgb(thumb, PixelMode::RGB, vips_has_alpha_band(thumb));
    RgbImage out;
    out.width = thumb.width();
    out.height = thumb.height();
    out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
    write_into(thumb, out.rgb.data(), out.rgb.size());
    return out;
  } catch (const vips::VError&) {
    throw ImagingError(take_vips_error());
  }
}

// ---------------------------------------------------------------------------

const char* mode_name(PixelMode mode) {
  switch (mode) {
    case PixelMode::L: return "L";
    case PixelMode::LA: return "LA";
    case PixelMode::P: return "P";
    case PixelMode::RGB: return "RGB";
    case PixelMode::RGBA: return "RGBA";
    case PixelMode::CMYK: return "CMYK";
    case PixelMode::I16: return "I;16";
    case PixelMode::LA16: return "LA;16";
    case PixelMode::RGB16: return "RGB;16";
    case PixelMode::RGBA16: return "RGBA;16";
    case PixelMode::F: return "F";
  }
  return "F";
}

std::optional<OutputFormat> parse_output_format(std::string_view name) {
  std::string upper(name);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper == "PNG") return OutputFormat::Png;
  if (upper == "JPEG") return OutputFormat::Jpeg;
  if (upper == "BMP") return OutputFormat::Bmp;
  if (upper == "GIF") return OutputFormat::Gif;
  if (upper == "TIFF") return OutputFormat::Tiff;
  if (upper == "WEBP") return OutputFormat::Webp;
  if (upper == "ICO") return OutputFormat::Ico;
  return std::nullopt;
}

std::string output_extension(OutputFormat format) {
  switch (format) {
    case OutputFormat::Png: return "png";
    case OutputFormat::Jpeg: return "jpeg";
    case OutputFormat::Bmp: return "bmp";
    case OutputFormat::Gif: return "gif";
    case OutputFormat::Tiff: return "tiff";
    case OutputFormat::Webp: return "webp";
    case OutputFormat::Ico: return "ico";
  }
  return "png";
}

Image open_image(const fs::path& path) {
  forget_thread_errors();
  const SourceHeader header = identify(path);
  VImage image = load_source(path, header);
  // libvips decodes a PNG or GIF whose closing marker is cut off without a
  // word; a file being converted is checked for it here.
  note_incomplete_file(path, header.format);
  const PixelMode mode = detect_mode(image, header);
  return make_image(std::move(image), mode);
}

Image to_rgb(Image image) {
  const VImage& in = vips_image_of(image);
  try {
    return make_image(drop_alpha_to_rgb(in, image.mode(), vips_has_alpha_band(in)), PixelMode::RGB);
  } catch (const vips::VError&) {
    throw ImagingError(take_vips_error());
  }
}

Image prepare_for_target(Image image, OutputFormat target) {
  const VImage& in = vips_image_of(image);
  const PixelMode mode = image.mode();
  try {
    if (mode_has_alpha(mode)) {
      VImage eight = to_8bit(in);
      if (target == OutputFormat::Jpeg) {
        // Composite onto white through the alpha channel.
        VImage flat = eight.flatten(VImage::option()->set("background", std::vector<double>{255.0}));
        if (flat.bands() == 1) flat = VImage::bandjoin({flat, flat, flat});
        return make_image(with_interpretation(flat, VIPS_INTERPRETATION_sRGB), PixelMode::RGB);
      }
      if (mode == PixelMode::RGBA || mode == PixelMode::RGBA16)
        return make_image(with_interpretation(eight, VIPS_INTERPRETATION_sRGB), PixelMode::RGBA);
    } else if (mode == PixelMode::RGB && in.bands() == 3 && in.format() == VIPS_FORMAT_UCHAR) {
      return make_image(with_interpretation(in, VIPS_INTERPRETATION_sRGB), PixelMode::RGB);
    }
    return make_image(drop_alpha_to_rgb(in, mode, vips_has_alpha_band(in)), PixelMode::RGB);
  } catch (const vips::VError&) {
    throw ImagingError(take_vips_error());
  }
}

Pixels read_pixels(const Image& image) {
  VImage in = vips_image_of(image);
  try {
    in = to_8bit(in);
    Pixels out;
    out.width = in.width();
    out.height = in.height();
    out.bands = in.bands();
    out.data.resize(static_cast<std::size_t>(out.width) * out.height * out.bands);
    write_into(in, out.data.data(), out.data.size());
    return out;
  } catch (const vips::VError&) {
    throw ImagingError(take_vips_error());
  }
}

}  // namespace velmora::imaging
