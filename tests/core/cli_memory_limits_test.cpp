// velmora-convert under memory pressure, run as a child process:
//
// - With its address space limited to 640 MiB, a 16384 x 16384 PNG (2^28
//   pixels, the most the program accepts) converts to every format whose
//   encoder streams rows, and the GIF, which needs the whole picture several
//   times over, fails as one file with "not enough memory": the process ends
//   normally with its summary and leaves no temporary file behind.
// - BMP and ICO sources of 1 GiB (sparse files holding a 10 x 10 picture)
//   cost no more memory than the picture needs: the child's peak resident
//   size, read with wait4, stays small.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <vips/vips8>

#include "imaging/imaging.h"
#include "imaging/memory_use.h"
#include "support/cli_runner.h"
#include "support/image_fixtures.h"
#include "support/slowdown.h"
#include "support/temp_dir.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELMORA_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VELMORA_SANITIZED 1
#endif
#endif

namespace {

namespace fs = std::filesystem;
namespace img = velmora::imaging;
using velmora::testing::TempDir;

struct LimitedRun {
  bool exited = false;  // ended by exit, not by a signal
  int status = -1;
  int signal = 0;
  long peak_kib = 0;  // peak resident set size
  std::string out, err;
};

// Runs velmora-convert with `args` in a child whose address space is limited
// to `address_space` bytes (0: no limit), HOME set to `home`.
LimitedRun run_limited(const std::vector<std::string>& args, const fs::path& home,
                       std::uint64_t address_space, const fs::path& scratch) {
  const fs::path out_file = scratch / "stdout.txt", err_file = scratch / "stderr.txt";
  const std::string program = velmora::testing::cli_program().string();
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::string home_var = "HOME=" + home.string();

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (address_space) {
      const rlimit limit{address_space, address_space};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    }
    putenv(const_cast<char*>(home_var.c_str()));
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int wstatus = 0;
  rusage usage{};
  while (wait4(pid, &wstatus, 0, &usage) < 0) {
  }
  LimitedRun run;
  run.exited = WIFEXITED(wstatus);
  run.status = run.exited ? WEXITSTATUS(wstatus) : -1;
  run.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
  run.peak_kib = usage.ru_maxrss;
  run.out = velmora::testing::read_bytes(out_file);
  run.err = velmora::testing::read_bytes(err_file);
  return run;
}

// Every entry of `folder`, hidden ones included.
std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// ---------------------------------------------------------------------------

struct BigCase {
  const char* format;
  bool converts;
  int side;  // of the output (ICO entries stop at 256)
};

class BigImageUnderAddressLimit : public ::testing::TestWithParam<BigCase> {
 protected:
  static void SetUpTestSuite() {
    img::initialize(nullptr);
    dir_ = new TempDir;
    // 2^28 grey zeros compress to about 260 KB.
    vips::VImage::black(16384, 16384).pngsave((dir_->path() / "big.png").c_str());
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static TempDir* dir_;
};
TempDir* BigImageUnderAddressLimit::dir_ = nullptr;

TEST_P(BigImageUnderAddressLimit, StreamsOrFailsAsOneFileWithoutEndingTheRun) {
#ifdef VELMORA_SANITIZED
  GTEST_SKIP() << "sanitizer run-times reserve more address space than the limit allows";
#endif
  const BigCase& c = GetParam();
  const fs::path out = dir_->path() / (std::string("out-") + c.format);
  const fs::path scratch = dir_->path() / (std::string("run-") + c.format);
  fs::create_directories(scratch);
  // As `ulimit -v 655360`: some 2.5 times what a streamed conversion takes,
  // and less than the 805 MB that the picture alone takes as RGB (or the
  // 768 MiB of DCT coefficients behind optimised JPEG tables).
  constexpr std::uint64_t kLimit = std::uint64_t{640} << 20;
  const LimitedRun run = run_limited({(dir_->path() / "big.png").string(), "-o", out.string(), "-f",
                                      c.format, "-j", "1", "--no-settings"},
                                     dir_->path() / "home", kLimit, scratch);

  ASSERT_TRUE(run.exited) << "ended by signal " << run.signal << "\n" << run.err;
  if (c.converts) {
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Converted: 1, Skipped: 0, Failed: 0"), std::string::npos) << run.out;
    const std::string name = std::string("big.") + c.format;
    ASSERT_EQ(entries(out), std::vector<std::string>{name});
    const img::ImageSize size = img::read_image_size(out / name);
    EXPECT_EQ(size.width, c.side);
    EXPECT_EQ(size.height, c.side);
  } else {
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.out.find("Converted: 0, Skipped: 0, Failed: 1"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("Error: big.png - not enough memory"), std::string::npos) << run.err;
    EXPECT_EQ(entries(out), std::vector<std::string>{}) << "a temporary file was left behind";
  }
  std::error_code ec;
  fs::remove_all(out, ec);  // the BMP and TIFF outputs are 805 MB each
}

INSTANTIATE_TEST_SUITE_P(Formats, BigImageUnderAddressLimit,
                         ::testing::Values(BigCase{"png", true, 16384},
                                           BigCase{"jpeg", true, 16384},
                                           BigCase{"bmp", true, 16384},
                                           BigCase{"tiff", true, 16384}, BigCase{"ico", true, 256},
                                           BigCase{"gif", false, 0}),
                         [](const ::testing::TestParamInfo<BigCase>& param_info) {
                           return std::string(param_info.param.format);
                         });

// ---------------------------------------------------------------------------

// A width x height RGB picture of noise: as many colours as a picture can
// have, the most the GIF palette and the lossy encoders hold for it.
void write_noise_png(const fs::path& path, int width, int height) {
  std::vector<vips::VImage> bands;
  for (int b = 0; b < 3; ++b)
    bands.push_back(vips::VImage::gaussnoise(
        width, height, vips::VImage::option()->set("mean", 128.0)->set("sigma", 40.0)));
  vips::VImage::bandjoin(bands)
      .cast(VIPS_FORMAT_UCHAR)
      .pngsave(path.c_str(), vips::VImage::option()->set("compression", 1));
}

// The AV1 encoder's threads crash where an allocation fails and GLib ends
// the process, and glibc's per-thread arenas take address space far beyond
// the memory in use: under a range of address-space limits 1024 x 1024
// AVIFs from JPEGs once crashed at 180 and 330 MiB, and two at -j 2, whose
// checks for memory passed one after the other, at 300 MiB. At every limit
// the run ends normally, each file converted or failed with "not enough
// memory", with a --memory-limit the address space cannot honour.
class WholePictureUnderAddressLimits : public ::testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() { img::initialize(nullptr); }
};

TEST_P(WholePictureUnderAddressLimits, ConvertsOrFailsWithoutEndingTheProcess) {
#ifdef VELMORA_SANITIZED
  GTEST_SKIP() << "sanitizer run-times reserve more address space than the limits allow";
#endif
  const std::string format = GetParam();
  TempDir dir;
  // JPEGs, which libvips decodes on its own threads, as photographs come.
  write_noise_png(dir / "noise.png", 1024, 1024);
  fs::create_directories(dir / "in");
  for (const char* name : {"a.jpg", "b.jpg"})
    vips::VImage::new_from_file((dir / "noise.png").c_str()).jpegsave((dir / "in" / name).c_str());
  const std::uint64_t limits_mib[] = {180, 260, 300, 330, 520};
  for (const std::uint64_t limit : limits_mib) {
    const fs::path out = dir / ("out-" + std::to_string(limit));
    const LimitedRun run = run_limited({(dir / "in").string(), "-o", out.string(), "-f", format,
                                        "-j", "2", "--memory-limit", "4G", "--no-settings"},
                                       dir / "home", limit << 20, dir.path());
    ASSERT_TRUE(run.exited) << format << " at " << limit << " MiB: ended by signal " << run.signal
                            << "\n"
                            << run.err;
    std::vector<std::string> converted;
    for (const char* stem : {"a", "b"}) {
      const std::string name = stem + ("." + format);
      if (fs::exists(out / name)) {
        converted.push_back(name);
      } else {
        EXPECT_NE(run.err.find(std::string("Error: ") + stem + ".jpg - not enough memory"),
                  std::string::npos)
            << limit << "\n"
            << run.err;
      }
    }
    EXPECT_EQ(entries(out), converted) << "a temporary file was left behind at " << limit;
    EXPECT_EQ(run.status, converted.size() == 2 ? 0 : 1) << limit << "\n" << run.err;
    // The largest limit leaves room enough: the test does not pass by
    // failing every file.
    if (limit == limits_mib[std::size(limits_mib) - 1]) {
      EXPECT_EQ(converted.size(), 2u) << run.err;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, WholePictureUnderAddressLimits, ::testing::Values("avif", "gif"),
                         [](const ::testing::TestParamInfo<const char*>& param_info) {
                           return std::string(param_info.param);
                         });

// The run's memory budget holds files back by what memory_needed() says they
// take; that must be no less than what converting them really takes, read
// as the child's peak resident size beyond a tiny picture's to the same
// format. GIF was once counted at 10 bytes a pixel and WebP at 6, a third
// of what they hold for a picture of many colours, and AVIF without its
// encoder's 20 MB of tables.
struct PeakCase {
  const char* format;
  bool alpha;
};

class EstimateOfOneFile : public ::testing::TestWithParam<PeakCase> {
 protected:
  static void SetUpTestSuite() { img::initialize(nullptr); }
};

TEST_P(EstimateOfOneFile, CoversTheMeasuredPeak) {
#ifdef VELMORA_SANITIZED
  GTEST_SKIP() << "sanitizer run-times change the peaks compared";
#endif
  const PeakCase& c = GetParam();
  TempDir dir;
  const int side = c.alpha ? 512 : 1024;
  write_noise_png(dir / "noise.png", side, side);
  if (c.alpha) {
    // Half the pixels see-through: the alpha plane is as hard to compress as it gets.
    const vips::VImage rgb = vips::VImage::new_from_file((dir / "noise.png").c_str());
    const vips::VImage alpha = (vips::VImage::gaussnoise(side, side) > 0).cast(VIPS_FORMAT_UCHAR);
    rgb.bandjoin(alpha).pngsave((dir / "noise-alpha.png").c_str(),
                                vips::VImage::option()->set("compression", 1));
    fs::rename(dir / "noise-alpha.png", dir / "noise.png");
  }
  velmora::testing::write_test_image(
      dir / "tiny.png", velmora::testing::InputFormat::Png,
      c.alpha ? velmora::testing::FixtureMode::RGBA : velmora::testing::FixtureMode::RGB, 16, 16);
  const auto peak_kib = [&](const char* name) {
    const LimitedRun run =
        run_limited({(dir / name).string(), "-o", (dir / "out").string(), "-f", c.format, "-j", "1",
                     "--on-exists", "overwrite", "--no-settings"},
                    dir / "home", 0, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    return std::uint64_t(run.peak_kib) << 10;
  };
  const std::uint64_t program = peak_kib("tiny.png");
  const std::uint64_t whole = peak_kib("noise.png");
  const img::OutputFormat format = img::parse_output_format(c.format).value();
  const std::uint64_t needed = img::memory_needed(img::open_image(dir / "noise.png"), format, 85);
  ASSERT_GT(whole, program);
  EXPECT_LE(whole - program, needed)
      << c.format << (c.alpha ? " with alpha" : "") << ": took " << (whole - program) / 1024
      << " KiB, counted " << needed / 1024 << " KiB";
}

INSTANTIATE_TEST_SUITE_P(Formats, EstimateOfOneFile,
                         ::testing::Values(PeakCase{"gif", false}, PeakCase{"webp", false},
                                           PeakCase{"avif", false}, PeakCase{"webp", true},
                                           PeakCase{"avif", true}, PeakCase{"bmp", true}),
                         [](const ::testing::TestParamInfo<PeakCase>& param_info) {
                           return std::string(param_info.param.format) +
                                  (param_info.param.alpha ? "Alpha" : "");
                         });

TEST(MemoryLimitOption, TakesASizeAndRefusesAnythingElseBeforeTouchingAFile) {
  img::initialize(nullptr);
  TempDir dir;
  velmora::testing::write_test_image(dir / "a.png", velmora::testing::InputFormat::Png,
                                     velmora::testing::FixtureMode::RGB, 16, 16);
  struct OptionCase {
    std::vector<std::string> value;  // what follows --memory-limit
    int status;
    const char* message;  // on standard error
  };
  const OptionCase cases[] = {
      {{"512M"}, 0, ""},
      {{"2G"}, 0, ""},
      {{"1K"}, 0, ""},  // a budget smaller than the file: it runs alone
      {{"12X"}, 2, "--memory-limit takes a size such as 512M or 2G, not '12X'"},
      {{"-3G"}, 2, "--memory-limit takes a size such as 512M or 2G, not '-3G'"},
      {{"0"}, 2, "--memory-limit takes a size such as 512M or 2G, not '0'"},
      {{"512MB"}, 2, "--memory-limit takes a size such as 512M or 2G, not '512MB'"},
      {{"512"}, 2, "--memory-limit takes a size such as 512M or 2G, not '512'"},
      {{}, 2, "--memory-limit needs a value"},
  };
  for (const OptionCase& c : cases) {
    const fs::path out = dir / "out";
    std::vector<std::string> args{
        (dir / "a.png").string(), "-o", out.string(), "-f", "gif", "--no-settings",
        "--memory-limit"};
    args.insert(args.end(), c.value.begin(), c.value.end());
    const velmora::testing::CliRun run = velmora::testing::run_cli(args, dir / "home", dir.path());
    const std::string shown = c.value.empty() ? "(none)" : c.value.front();
    EXPECT_EQ(run.status, c.status) << shown << "\n" << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << shown << "\n" << run.err;
    EXPECT_EQ(fs::exists(out / "a.gif"), c.status == 0) << shown;
    std::error_code ec;
    fs::remove_all(out, ec);
  }
  const velmora::testing::CliRun help =
      velmora::testing::run_cli({"--help"}, dir / "home", dir.path());
  EXPECT_NE(help.out.find("--memory-limit SIZE"), std::string::npos);
}

// ---------------------------------------------------------------------------

constexpr std::uint64_t kSparseSize = std::uint64_t{1} << 30;

void put_le32(std::string& bytes, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
}
std::uint32_t le32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 4; i-- > 0;) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// A 10 x 10 BMP whose rows are RLE8 runs of colour 5 = (30, 200, 10).
std::string rle8_bmp() {
  std::string data;
  for (int y = 0; y < 10; ++y)
    data += std::string("\x0A\x05\x00\x00", 4);  // run of 10, end of line
  data += std::string("\x00\x01", 2);            // end of picture
  const std::uint32_t offset = 14 + 40 + 256 * 4;
  std::string bmp(offset, '\0');
  bmp[0] = 'B';
  bmp[1] = 'M';
  put_le32(bmp, 2, offset + static_cast<std::uint32_t>(data.size()));
  put_le32(bmp, 10, offset);
  put_le32(bmp, 14, 40);
  put_le32(bmp, 18, 10);
  put_le32(bmp, 22, 10);
  bmp[26] = 1;           // planes
  bmp[28] = 8;           // bits per pixel
  put_le32(bmp, 30, 1);  // BI_RLE8
  put_le32(bmp, 34, static_cast<std::uint32_t>(data.size()));
  const std::size_t colour5 = 54 + 5 * 4;
  bmp[colour5] = 10;  // blue, green, red
  bmp[colour5 + 1] = static_cast<char>(200);
  bmp[colour5 + 2] = 30;
  return bmp + data;
}

enum class Source { Rgb, Rgba, Rle8, IcoRgba, IcoEntryClaimingTheFile, FarPixels };

struct SparseCase {
  const char* name;
  Source source;
  const char* extension;
  bool converts;
  const char* error;  // part of the failure line
};

class SparseSource : public ::testing::TestWithParam<SparseCase> {
 protected:
  static void SetUpTestSuite() { img::initialize(nullptr); }
};

TEST_P(SparseSource, ReadsNoMoreThanThePictureNeeds) {
  const SparseCase& c = GetParam();
  TempDir dir;
  const fs::path source = dir / (std::string("sparse.") + c.extension);
  using velmora::testing::FixtureMode;
  using velmora::testing::InputFormat;
  switch (c.source) {
    case Source::Rgb:
    case Source::FarPixels:
      velmora::testing::write_test_image(source, InputFormat::Bmp, FixtureMode::RGB, 10, 10);
      break;
    case Source::Rgba:
      velmora::testing::write_test_image(source, InputFormat::Bmp, FixtureMode::RGBA, 10, 10);
      break;
    case Source::Rle8:
      velmora::testing::write_bytes(source, rle8_bmp());
      break;
    case Source::IcoRgba:
    case Source::IcoEntryClaimingTheFile:
      velmora::testing::write_test_image(source, InputFormat::Ico, FixtureMode::RGBA, 10, 10);
      break;
  }
  if (c.source == Source::IcoEntryClaimingTheFile || c.source == Source::FarPixels) {
    std::string bytes = velmora::testing::read_bytes(source);
    if (c.source == Source::FarPixels) {
      put_le32(bytes, 10, 512u << 20);  // pixels half a gigabyte in
    } else {
      // The entry's size in the directory runs to the end of the sparse file.
      put_le32(bytes, 6 + 8, static_cast<std::uint32_t>(kSparseSize - le32(bytes, 6 + 12)));
    }
    velmora::testing::write_bytes(source, bytes);
  }
  fs::resize_file(source, kSparseSize);

  const fs::path out = dir / "out";
  const LimitedRun run =
      run_limited({source.string(), "-o", out.string(), "-f", "png", "--no-settings"}, dir / "home",
                  0, dir.path());
  ASSERT_TRUE(run.exited) << "ended by signal " << run.signal;
  // The program's own footprint is some 40 MiB; reading the file whole took
  // more than 1 GiB.
  const long bound_kib = (velmora::testing::SLOWDOWN > 1 ? 768 : 256) * 1024;
  EXPECT_LT(run.peak_kib, bound_kib) << "peak " << run.peak_kib / 1024 << " MiB";
  if (!c.converts) {
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    return;
  }
  ASSERT_EQ(run.status, 0) << run.err;
  const img::Pixels pixels = img::read_pixels(img::open_image(out / "sparse.png"));
  ASSERT_EQ(pixels.width, 10);
  ASSERT_EQ(pixels.height, 10);
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 10; ++x) {
      const std::uint8_t* p = velmora::testing::pixel_at(pixels, x, y);
      std::array<std::uint8_t, 4> expected{30, 200, 10, 255};
      if (c.source != Source::Rle8)
        expected = velmora::testing::fixture_pixel(
            c.source == Source::Rgb ? FixtureMode::RGB : FixtureMode::RGBA, x, y, 10, 10);
      const bool opaque = pixels.bands < 4 || expected[3] == 255;
      if (pixels.bands == 4) {
        EXPECT_EQ(p[3], expected[3]) << x << "," << y;
      }
      if (opaque) {
        EXPECT_EQ(p[0], expected[0]) << x << "," << y;
        EXPECT_EQ(p[1], expected[1]) << x << "," << y;
        EXPECT_EQ(p[2], expected[2]) << x << "," << y;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SparseSource,
    ::testing::Values(SparseCase{"Bmp", Source::Rgb, "bmp", true, ""},
                      SparseCase{"BmpWithAlpha", Source::Rgba, "bmp", true, ""},
                      SparseCase{"BmpRle8", Source::Rle8, "bmp", true, ""},
                      SparseCase{"Ico", Source::IcoRgba, "ico", true, ""},
                      SparseCase{"IcoEntryClaimingTheWholeFile", Source::IcoEntryClaimingTheFile,
                                 "ico", true, ""},
                      SparseCase{"BmpPixelsFarBeyondTheHeaders", Source::FarPixels, "bmp", false,
                                 "far beyond its headers"}),
    [](const ::testing::TestParamInfo<SparseCase>& param_info) {
      return std::string(param_info.param.name);
    });

}  // namespace
