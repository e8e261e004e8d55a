// Recognising a source before any pixel is decoded: its type from its first
// bytes, the size its header announces, and for BMP and ICO the bytes that
// their decoder is handed.
#include "imaging/recognise.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "imaging/byte_order.h"
#include "imaging/ico_format.h"
#include "io/file_io.h"

namespace velmora::imaging {

namespace fs = std::filesystem;

namespace {

std::string quoted_name(const fs::path& path) { return "\"" + path.filename().string() + "\""; }

// A source file opened for reading parts of it. A file of up to
// WHOLE_READ_LIMIT bytes is read whole when it is opened, with one read, and
// every part is then served from memory: recognising it, its header, the
// loader and the check of its end all use the same bytes instead of opening
// and seeking the file again each.
class SourceFile {
 public:
  explicit SourceFile(const fs::path& path) : path_(path) {
    // A pipe would wait for a writer for ever, and a device could be read for
    // ever: only regular files (or links to them) are read. Opening without
    // blocking returns at once for a pipe too; what was opened is then
    // checked on the descriptor itself, so nothing can be swapped in between.
    // (Reading a regular file is not affected by O_NONBLOCK.)
    fd_.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd_) {
      const int error = errno;
      if (error == ENOENT) throw ImagingError("No such file: " + quoted_name(path));
      std::error_code status_error;
      const fs::file_status status = fs::status(path, status_error);
      if (fs::is_directory(status)) throw ImagingError(quoted_name(path) + " is a folder");
      if (fs::exists(status) && !fs::is_regular_file(status))
        throw ImagingError(quoted_name(path) + " is not a regular file");  // a socket
      throw ImagingError("Cannot open " + quoted_name(path));
    }
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) throw ImagingError("Cannot read " + quoted_name(path));
    if (S_ISDIR(st.st_mode)) throw ImagingError(quoted_name(path) + " is a folder");
    if (!S_ISREG(st.st_mode)) throw ImagingError(quoted_name(path) + " is not a regular file");
    size_ = static_cast<std::uint64_t>(st.st_size);
    if (size_ <= WHOLE_READ_LIMIT) {
      whole_ = read_from_file(0, size_);
      // The file shrank or grew meanwhile: what was read is what it holds.
      size_ = whole_.size();
      in_memory_ = true;
    }
  }

  std::uint64_t size() const { return size_; }
  bool in_memory() const { return in_memory_; }

  // Up to `count` bytes from `offset`: fewer where the file ends first.
  std::vector<std::uint8_t> read(std::uint64_t offset, std::uint64_t count) const {
    if (offset >= size_) return {};
    count = std::min(count, size_ - offset);
    if (in_memory_) {
      const auto from = whole_.begin() + static_cast<std::ptrdiff_t>(offset);
      return std::vector<std::uint8_t>(from, from + static_cast<std::ptrdiff_t>(count));
    }
    return read_from_file(offset, count);
  }

  // The whole file, when it was read whole; the file is read no more.
  std::vector<std::uint8_t> take_whole() {
    in_memory_ = false;
    size_ = 0;
    return std::move(whole_);
  }

 private:
  std::vector<std::uint8_t> read_from_file(std::uint64_t offset, std::uint64_t count) const {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count));
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::pread(fd_.get(), bytes.data() + done, bytes.size() - done,
                                static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw ImagingError("Cannot read " + quoted_name(path_));
      if (n == 0) break;  // the file shrank meanwhile
      done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return bytes;
  }

  fs::path path_;
  UniqueFd fd_;
  std::uint64_t size_ = 0;
  std::vector<std::uint8_t> whole_;
  bool in_memory_ = false;
};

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
  const auto field32 = [&](std::size_t at) -> std::uint32_t {
    return head.size() >= at + 4 ? le32(&head[at]) : 0;
  };
  const unsigned bits = os2_v1 ? le16(&head[24]) : (head.size() >= 30 ? le16(&head[28]) : 0);
  const std::uint32_t compression = !os2_v1 && header_size >= 20 ? field32(30) : 0;
  const std::uint32_t colours_used = header_size >= 36 ? field32(46) : 0;

  // Colour table (3-byte entries in the oldest OS/2 form) and the colour
  // masks that follow a 40-byte header.
  std::uint64_t colours = std::min<std::uint64_t>(colours_used, 256);
  if (bits >= 1 && bits <= 8) colours = std::max<std::uint64_t>(colours, std::uint64_t{1} << bits);
  const std::uint64_t masks = header_size == 40 && (compression == 3 || compression == 6) ? 16 : 0;
  const std::uint64_t header_end =
      14 + std::uint64_t{header_size} + masks + (os2_v1 ? 3 : 4) * colours;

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
  const std::uint64_t w = static_cast<std::uint64_t>(size.width),
                      h = static_cast<std::uint64_t>(size.height);
  const std::uint64_t stride = (w * std::clamp(bits, 1u, 64u) + 31) / 32 * 4;
  // Uncompressed rows (with or without colour masks); everything else (RLE,
  // embedded JPEG or PNG, OS/2 Huffman) gets room for eight bytes a pixel
  // and an end-of-line code per row.
  const bool plain =
      compression == 0 || compression == 6 || (compression == 3 && header_size != 64);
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
  if (directory.size() < 16 * std::size_t{count})
    throw ImagingError("The ICO directory is truncated");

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
  const std::uint64_t most = std::uint64_t{chosen.width} * chosen.height * 8 +
                             8 * std::uint64_t{chosen.height} + (std::uint64_t{1} << 20);
  const std::vector<std::uint8_t> data =
      file.read(le32(entry + 12), std::min<std::uint64_t>(le32(entry + 8), most));
  std::vector<std::uint8_t> icon = {0, 0, 1, 0, 1, 0};
  icon.insert(icon.end(), entry, entry + 16);
  put_le32(&icon[6 + 8], static_cast<std::uint32_t>(data.size()));
  put_le32(&icon[6 + 12], 6 + 16);
  icon.insert(icon.end(), data.begin(), data.end());
  chosen.index = 0;
  return icon;
}

// Refuses a TIFF file whose first image directory cannot be what its header
// points at: beyond the end of the file, empty, or running past the end. A
// file cut short, or preallocated and not yet filled in, ends that way, since
// writers put the directory after the pixels; libtiff would report it as
// memory it failed to allocate.
void check_tiff_first_directory(const SourceFile& file) {
  const std::vector<std::uint8_t> head = file.read(0, 16);
  const bool little = head.size() >= 2 && head[0] == 'I';
  auto number = [&](const std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i)
      value |= std::uint64_t{bytes[at + i]} << (8 * (little ? i : width - 1 - i));
    return value;
  };
  const bool big =
      head.size() >= 4 && number(head, 2, 2) == 43;  // BigTIFF: 8-byte offsets and counts
  const std::size_t offset_bytes = big ? 8 : 4, count_bytes = big ? 8 : 2,
                    entry_bytes = big ? 20 : 12;
  const std::size_t at = big ? 8 : 4;
  if (head.size() < at + offset_bytes)
    throw ImagingError("damaged TIFF file: the header is cut short");
  const std::uint64_t directory = number(head, at, offset_bytes);
  const std::vector<std::uint8_t> count =
      directory < file.size() ? file.read(directory, count_bytes) : std::vector<std::uint8_t>{};
  if (count.size() < count_bytes)
    throw ImagingError(
        "damaged TIFF file: the first image directory lies beyond the end of the file");
  const std::uint64_t entries = number(count, 0, count_bytes);
  if (entries == 0) throw ImagingError("damaged TIFF file: the first image directory is empty");
  if (entries > (file.size() - directory - count_bytes) / entry_bytes)
    throw ImagingError(
        "damaged TIFF file: the first image directory runs past the end of the file");
}

// The colour of the transparent palette entry of a GIF's first frame: the
// graphic control extension before the first image names the entry, and the
// frame's own colour table (or else the global one) gives its colour. Only
// the blocks up to the first image descriptor are read; a file that ends or
// breaks off before then has none.
std::optional<std::array<std::uint8_t, 3>> gif_transparent_colour(const SourceFile& file) {
  const auto table_bytes = [](std::uint8_t flags) -> std::uint64_t {
    return (flags & 0x80) ? 3u * (2u << (flags & 7)) : 0;
  };
  const std::vector<std::uint8_t> screen = file.read(0, 13);
  if (screen.size() < 13) return std::nullopt;
  const std::uint64_t global_table_at = 13;
  const std::uint64_t global_size = table_bytes(screen[10]);
  std::uint64_t at = global_table_at + global_size;
  int transparent = -1;  // the entry named, or none
  for (int blocks = 0; blocks < 4096; ++blocks) {
    const std::vector<std::uint8_t> intro = file.read(at, 2);
    if (intro.size() < 2) return std::nullopt;
    if (intro[0] == 0x2C) {  // the first image: its descriptor and colour table
      if (transparent < 0) return std::nullopt;
      const std::vector<std::uint8_t> descriptor = file.read(at, 10);
      if (descriptor.size() < 10) return std::nullopt;
      const std::uint64_t local_size = table_bytes(descriptor[9]);
      const std::uint64_t table_at = local_size ? at + 10 : global_table_at;
      const std::uint64_t table_size = local_size ? local_size : global_size;
      if (static_cast<std::uint64_t>(transparent) * 3 + 3 > table_size) return std::nullopt;
      const std::uint64_t entry_at = table_at + static_cast<std::uint64_t>(transparent) * 3;
      const std::vector<std::uint8_t> rgb = file.read(entry_at, 3);
      if (rgb.size() < 3) return std::nullopt;
      return std::array<std::uint8_t, 3>{rgb[0], rgb[1], rgb[2]};
    }
    if (intro[0] != 0x21) return std::nullopt;
    // An extension: its label, then data sub-blocks, each led by its size.
    std::uint64_t sub = at + 2;
    if (intro[1] == 0xF9) {
      const std::vector<std::uint8_t> control = file.read(sub, 5);
      if (control.size() < 5) return std::nullopt;
      transparent = -1;
      if (control[0] >= 4 && (control[1] & 1)) transparent = control[4];
    }
    for (;;) {
      const std::vector<std::uint8_t> size = file.read(sub, 1);
      if (size.empty()) return std::nullopt;
      sub += 1 + std::uint64_t{size[0]};
      if (size[0] == 0) break;
    }
    at = sub;
  }
  return std::nullopt;
}

// Whether the bytes start with the "ftyp" box of a HEIF file: its major
// brand or one of its compatible brands (as far as the bytes reach) names a
// HEIF or AVIF image. Videos in the same container (MP4, QuickTime) name
// other brands.
bool is_heif_file_type(const std::uint8_t* d, std::size_t n) {
  if (n < 16 || std::memcmp(d + 4, "ftyp", 4) != 0) return false;
  const std::uint32_t box_size = be32(d);
  if (box_size < 16 || box_size % 4 != 0) return false;
  static constexpr const char* BRANDS[] = {"heic", "heix", "heim", "heis", "hevc",
                                           "hevx", "mif1", "msf1", "avif", "avis"};
  const auto is_image_brand = [&](std::size_t at) {
    return std::any_of(std::begin(BRANDS), std::end(BRANDS),
                       [&](const char* brand) { return std::memcmp(d + at, brand, 4) == 0; });
  };
  if (is_image_brand(8)) return true;
  // Compatible brands follow the minor version, up to the end of the box.
  const std::size_t end = std::min<std::size_t>(box_size, n);
  for (std::size_t at = 16; at + 4 <= end; at += 4)
    if (is_image_brand(at)) return true;
  return false;
}

}  // namespace

void check_pixel_limit(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) throw ImagingError("The image has no pixels");
  if (width * height > MAX_IMAGE_PIXELS) {
    throw ImagingError("The image is too large: " + std::to_string(width) + " x " +
                       std::to_string(height) + " pixels (the limit is " +
                       std::to_string(MAX_IMAGE_PIXELS) + " pixels)");
  }
}

InputFormat sniff_format(const std::uint8_t* d, std::size_t n) {
  if (!d) return InputFormat::Unknown;
  if (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return InputFormat::Jpeg;
  if (n >= PNG_SIGNATURE.size() && std::equal(PNG_SIGNATURE.begin(), PNG_SIGNATURE.end(), d))
    return InputFormat::Png;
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
  if (is_heif_file_type(d, n)) return InputFormat::Heif;
  return InputFormat::Unknown;
}

SourceHeader identify(const fs::path& path) {
  SourceHeader header;
  SourceFile file(path);
  const auto head = file.read(0, 64);
  header.format = sniff_format(head.data(), head.size());
  switch (header.format) {
    case InputFormat::Unknown:
      throw ImagingError("Cannot identify image file " + quoted_name(path) +
                         ": not a JPEG, PNG, BMP, GIF, TIFF, WEBP, ICO, HEIC or AVIF image");
    case InputFormat::Png:
      if (head.size() >= 26) header.png_colour_type = head[25];
      break;
    case InputFormat::Bmp:
      header.size = bmp_header_size(head);
      header.source_bytes = read_bmp(file, header.size);
      break;
    case InputFormat::Gif:
      header.transparent_colour = gif_transparent_colour(file);
      break;
    case InputFormat::Tiff:
      check_tiff_first_directory(file);
      break;
    case InputFormat::Ico: {
      IcoEntryInfo entry;
      header.source_bytes = read_largest_ico_entry(file, entry);
      header.size = {static_cast<int>(entry.width), static_cast<int>(entry.height)};
      break;
    }
    default:
      break;
  }
  // The loaders of the other types take the bytes read already.
  if (file.in_memory() && header.source_bytes.empty()) header.file_bytes = file.take_whole();
  return header;
}

}  // namespace velmora::imaging
