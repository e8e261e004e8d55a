// Tests of the JPEG and WebP writers through a whole conversion: what the
// output keeps of its source and how the quality setting shapes it; and of
// what the format table (imaging/formats.h) says of every output format.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <vips/vips8>

#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "conversion/convert_file.h"
#include "imaging/formats.h"
#include "imaging/imaging.h"
#include "imaging/vips_support.h"
#include "support/named_options.h"
#include "support/temp_dir.h"

#include <jerror.h>
#include <jpeglib.h>

// The program's own definition, which takes libjpeg's place (jpeg_writer.cpp).
extern "C" void jpeg_gen_optimal_table(j_compress_ptr cinfo, JHUFF_TBL* htbl, long freq[]);

namespace fs = std::filesystem;
using velmora::ConvertOptions;
using velmora::Outcome;
using velmora::testing::TempDir;
using vips::VImage;

namespace {

const char XMP[] =
    R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description xmlns:dc="http://purl.org/dc/elements/1.1/" dc:format="image/jpeg"/></rdf:RDF></x:xmpmeta>)";

// A noisy RGB picture carrying the built-in sRGB colour profile, an EXIF
// block and an XMP packet, saved as JPEG.
fs::path tagged_jpeg(const fs::path& folder) {
  velmora::imaging::initialize(nullptr);
  VImage image =
      VImage::gaussnoise(96, 64, VImage::option()->set("mean", 128.0)->set("sigma", 40.0));
  image = VImage::bandjoin({image, image.rot180(), image.flip(VIPS_DIRECTION_HORIZONTAL)})
              .cast(VIPS_FORMAT_UCHAR)
              .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  image = image.icc_transform("srgb", VImage::option()->set("input_profile", "srgb"));
  image = image.copy();
  image.set("exif-ifd0-Artist", "Velmora test");
  image.set(VIPS_META_XMP_NAME, nullptr, const_cast<char*>(XMP), sizeof XMP - 1);
  const fs::path path = folder / "tagged.jpg";
  image.jpegsave(path.c_str(), VImage::option()->set("Q", 95));
  return path;
}

std::vector<unsigned char> blob_of(const VImage& image, const char* name) {
  if (!image.get_typeof(name)) return {};
  std::size_t size = 0;
  const auto* data = static_cast<const unsigned char*>(image.get_blob(name, &size));
  return std::vector<unsigned char>(data, data + size);
}

fs::path convert_to(const std::string& format, const fs::path& source, const fs::path& out,
                    int quality) {
  ConvertOptions o;
  o.output_folder = out.string();
  o.recipe.format = velmora::testing::format_named(format);
  o.recipe.quality = quality;
  o.input_base = source.parent_path();
  o.recipe.collision_policy = velmora::CollisionPolicy::Overwrite;
  std::vector<std::string> lines;
  EXPECT_EQ(velmora::convert_file(source, o, lines), Outcome::Converted)
      << (lines.empty() ? "" : lines.back());
  return out / (source.stem().string() + "." +
                velmora::imaging::output_extension(*velmora::imaging::parse_output_format(format)));
}

}  // namespace

TEST(LossyWriters, KeepTheColourProfileExifAndXmpOfTheSource) {
  TempDir dir;
  const fs::path source = tagged_jpeg(dir.path());
  const VImage before = VImage::new_from_file(source.c_str());
  ASSERT_FALSE(blob_of(before, VIPS_META_ICC_NAME).empty()) << "fixture without a profile";
  ASSERT_FALSE(blob_of(before, VIPS_META_XMP_NAME).empty()) << "fixture without XMP";

  for (const std::string format : {"JPEG", "WEBP"}) {
    SCOPED_TRACE(format);
    const fs::path out = convert_to(format, source, dir.path() / format, 85);
    const VImage after = VImage::new_from_file(out.c_str());
    EXPECT_EQ(blob_of(after, VIPS_META_ICC_NAME), blob_of(before, VIPS_META_ICC_NAME));
    EXPECT_EQ(blob_of(after, VIPS_META_XMP_NAME), blob_of(before, VIPS_META_XMP_NAME));
    ASSERT_NE(after.get_typeof("exif-ifd0-Artist"), 0u);
    EXPECT_EQ(std::string(after.get_string("exif-ifd0-Artist")).rfind("Velmora test", 0), 0u);
    EXPECT_EQ(after.width(), 96);
    EXPECT_EQ(after.height(), 64);
    EXPECT_EQ(after.bands(), 3);
  }
}

// Colour is kept at full resolution from quality 90 up, halved both ways below.
TEST(LossyWriters, JpegChromaSubsamplingFollowsTheQuality) {
  TempDir dir;
  const fs::path source = tagged_jpeg(dir.path());
  const struct {
    int quality;
    const char* subsampling;
  } cases[] = {{1, "4:2:0"}, {85, "4:2:0"}, {89, "4:2:0"}, {90, "4:4:4"}, {100, "4:4:4"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quality);
    const fs::path out =
        convert_to("JPEG", source, dir.path() / ("q" + std::to_string(c.quality)), c.quality);
    const VImage image = VImage::new_from_file(out.c_str());
    EXPECT_EQ(image.get_string("jpeg-chroma-subsample"), std::string(c.subsampling));
    // The whole picture decodes.
    EXPECT_GT(image.avg(), 0.0);
  }
}

namespace {

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

// Each output carries exactly the metadata blocks its row says it keeps, as
// they were in the source.
TEST(FormatTable, EveryOutputKeepsTheMetadataItsRowNames) {
  using namespace velmora::imaging;
  TempDir dir;
  const fs::path source = tagged_jpeg(dir.path());
  const VImage before = VImage::new_from_file(source.c_str());
  for (const OutputFormatInfo& row : OUTPUT_FORMATS) {
    const std::string name(row.name);
    SCOPED_TRACE(name);
    // Read as the program reads its sources (libvips' ImageMagick file
    // loader is not open to it).
    const Image opened = open_image(convert_to(name, source, dir.path() / name, 85));
    const VImage& after = vips_image_of(opened);
    for (const auto& [bit, block] :
         {std::pair{KEEPS_PROFILE, VIPS_META_ICC_NAME}, std::pair{KEEPS_XMP, VIPS_META_XMP_NAME}}) {
      SCOPED_TRACE(block);
      if (row.keeps & bit) {
        EXPECT_EQ(blob_of(after, block), blob_of(before, block));
      } else {
        EXPECT_TRUE(blob_of(after, block).empty());
      }
    }
    EXPECT_EQ(after.get_typeof("exif-ifd0-Artist") != 0, (row.keeps & KEEPS_EXIF) != 0);
  }
}

// The quality changes the file of a lossy format and leaves every other
// format's file as it is, byte for byte.
TEST(FormatTable, QualityShapesExactlyTheLossyOutputs) {
  using namespace velmora::imaging;
  TempDir dir;
  const fs::path source = tagged_jpeg(dir.path());
  for (const OutputFormatInfo& row : OUTPUT_FORMATS) {
    const std::string name(row.name);
    SCOPED_TRACE(name);
    const std::string low = file_bytes(convert_to(name, source, dir.path() / (name + "20"), 20));
    const std::string high = file_bytes(convert_to(name, source, dir.path() / (name + "95"), 95));
    ASSERT_FALSE(low.empty());
    EXPECT_EQ(low != high, row.lossy);
  }
}

// ---------------------------------------------------------------------------
// Optimised Huffman tables: the program builds them in its own, faster way,
// and must give exactly the tables that libjpeg's own code gives, for every
// shape of symbol counts (libjpeg asks only for tables of at least one
// symbol: its own code reads outside its array for none).

namespace {

struct ErrorExit {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

extern "C" void exit_by_jump(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorExit*>(cinfo->err)->jump, 1);
}

using TableBuilder = void (*)(j_compress_ptr, JHUFF_TBL*, long[]);

struct TableResult {
  bool refused = false;
  int error = 0;
  std::vector<int> bits, huffval;
  std::vector<long> counts;  // as the builder leaves them
};

TableResult build_table(TableBuilder build, std::vector<long> counts) {
  TableResult result;
  counts.resize(257);
  jpeg_compress_struct cinfo{};
  ErrorExit errors{};
  cinfo.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = exit_by_jump;
  JHUFF_TBL table{};
  if (setjmp(errors.jump)) {
    result.refused = true;
    result.error = errors.pub.msg_code;
    return result;
  }
  build(&cinfo, &table, counts.data());
  result.bits.assign(table.bits, table.bits + 17);
  int symbols = 0;
  for (int length = 1; length <= 16; ++length) symbols += table.bits[length];
  result.huffval.assign(table.huffval, table.huffval + symbols);
  result.counts = counts;
  return result;
}

}  // namespace

TEST(JpegHuffmanTables, EqualLibjpegsOwn) {
  const auto libjpeg = reinterpret_cast<TableBuilder>(dlsym(RTLD_NEXT, "jpeg_gen_optimal_table"));
  ASSERT_NE(libjpeg, nullptr);
  ASSERT_NE(libjpeg, &jpeg_gen_optimal_table);

  std::vector<long> fibonacci(40);  // codes far longer than 16 bits
  fibonacci[0] = fibonacci[1] = 1;
  for (std::size_t i = 2; i < fibonacci.size(); ++i)
    fibonacci[i] = fibonacci[i - 1] + fibonacci[i - 2];
  // Lengths of 17 to 24 bits, which are limited to 16.
  std::vector<long> fibonacci_24(fibonacci.begin(), fibonacci.begin() + 24);
  std::vector<long> equal(256, 7);
  std::vector<long> spread(256);
  std::uint32_t seed = 12345;
  for (long& count : spread) {
    seed = seed * 1664525u + 1013904223u;
    count = (seed >> 24) % 4 == 0 ? 0 : static_cast<long>(seed >> 16) % 5000;
  }
  std::vector<long> huge = spread;
  huge[3] = 2000000000L;  // above the counts libjpeg ever merges
  huge[200] = 999999999L;
  std::vector<long> gaps(256, 0);
  for (int i = 0; i < 256; i += 17) gaps[static_cast<std::size_t>(i)] = 1 + i % 3;

  struct Case {
    const char* name;
    std::vector<long> counts;
  };
  const std::vector<Case> cases = {
      {"one symbol", {0, 0, 5}},
      {"two symbols", {9, 1}},
      {"equal counts everywhere", equal},
      {"equal counts in gaps", gaps},
      {"counts of a picture", spread},
      {"counts of 10^9 and above", huge},
      {"lengths beyond 16 bits", fibonacci_24},
      {"lengths beyond 32 bits", fibonacci},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TableResult theirs = build_table(libjpeg, c.counts);
    const TableResult ours = build_table(&jpeg_gen_optimal_table, c.counts);
    EXPECT_EQ(ours.refused, theirs.refused);
    EXPECT_EQ(ours.error, theirs.error);
    EXPECT_EQ(ours.bits, theirs.bits);
    EXPECT_EQ(ours.huffval, theirs.huffval);
    EXPECT_EQ(ours.counts, theirs.counts);
  }
}
