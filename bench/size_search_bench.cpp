// What the search for a largest file size costs: for every picture given and
// each of JPEG, WEBP and AVIF, one encoding at the highest quality beside
// imaging::encode_within under each target size, both from the source file
// (decoding included, as a conversion does it). Prints per picture the
// encodings the search made, the quality it chose and the file's share of the
// target, then per format and target the mean and most encodings, the time of
// the search against one encoding, and how close under the target the files
// land (mean and worst share of the files searched; files that fit at once or
// cannot fit even at quality 1 are counted apart).
//
//   bench_size_search_bench [--target SIZE]... [--quality Q] [--resize MODE:SIZE]
//                           [--repeat N] PICTURE...
//   build/bench_size_search_bench --target 300K --target 150K
//   build/bench-corpus/resize/photos1920/*.jpg
//
// SIZE takes K (1024) or M; the default target is 300K, the quality 85 (the
// search's highest), one timing each (--repeat takes the median of N).
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/formats.h"
#include "imaging/imaging.h"
#include "imaging/resize.h"
#include "io/file_io.h"

namespace fs = std::filesystem;
namespace imaging = velmora::imaging;
using Clock = std::chrono::steady_clock;

namespace {

// The median time of `repeat` runs of `work`, each given an empty file.
double median_seconds(int repeat, const std::function<void(int fd)>& work) {
  std::vector<double> times;
  for (int i = 0; i < repeat; ++i) {
    const velmora::UniqueFd file(::memfd_create("size-search-bench", MFD_CLOEXEC));
    if (!file) throw std::runtime_error("memfd_create failed");
    const auto start = Clock::now();
    work(file.get());
    times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

std::optional<std::uint64_t> parse_size(const std::string& text) {
  char* end = nullptr;
  const unsigned long long number = std::strtoull(text.c_str(), &end, 10);
  if (end == text.c_str() || number == 0) return std::nullopt;
  const std::string unit(end);
  if (unit == "K" || unit == "k") return number << 10;
  if (unit == "M" || unit == "m") return number << 20;
  if (unit.empty()) return number;
  return std::nullopt;
}

struct Totals {
  int pictures = 0;
  int first_fit = 0;  // fitted at the highest quality: one encoding
  int unreachable = 0;
  int searched = 0;  // fitted after more than one encoding
  int attempts = 0;
  int searched_attempts = 0;
  int most_attempts = 0;
  double search_seconds = 0;
  double one_seconds = 0;
  double searched_search_seconds = 0;
  double searched_one_seconds = 0;
  double share_sum = 0;    // bytes / target over the files searched
  double worst_share = 1;  // the lowest of those
};

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr,
               "bench_size_search_bench: %s\nusage: bench_size_search_bench [--target SIZE]... "
               "[--quality Q] "
               "[--resize MODE:SIZE] [--repeat N] PICTURE...\n",
               why);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  imaging::initialize(argv[0]);
  std::vector<std::uint64_t> targets;
  int quality = 85;
  int repeat = 1;
  imaging::Resize resize;
  std::vector<fs::path> pictures;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--target" && has_value) {
      const auto size = parse_size(argv[++i]);
      if (!size) usage("--target takes a size such as 300K");
      targets.push_back(*size);
    } else if (arg == "--quality" && has_value) {
      quality = std::atoi(argv[++i]);
    } else if (arg == "--repeat" && has_value) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--resize" && has_value) {
      const imaging::ParsedResize parsed = imaging::parse_resize(argv[++i]);
      if (!parsed.resize) usage(parsed.error.c_str());
      resize = *parsed.resize;
    } else if (arg.starts_with("--")) {
      usage(("unknown option " + arg).c_str());
    } else {
      pictures.emplace_back(arg);
    }
  }
  if (targets.empty()) targets.push_back(300 << 10);
  if (pictures.empty()) usage("no pictures given");

  // The formats a largest size applies to: the lossy ones.
  std::vector<imaging::OutputFormat> formats;
  for (const imaging::OutputFormatInfo& row : imaging::OUTPUT_FORMATS)
    if (row.lossy) formats.push_back(row.format);
  std::vector<Totals> totals(formats.size() * targets.size());
  std::printf("%-22s %-5s %7s %10s %9s %8s %8s %7s %9s\n", "picture", "fmt", "target", "q85 bytes",
              "one s", "search s", "encodes", "quality", "of target");
  for (const fs::path& picture : pictures) {
    for (std::size_t f = 0; f < formats.size(); ++f) {
      const imaging::OutputFormat format = formats[f];
      const auto prepared = [&] {
        return imaging::prepare_for_target(imaging::open_image(picture, resize), format);
      };
      std::uint64_t one_bytes = 0;
      const double one = median_seconds(repeat, [&](int fd) {
        imaging::encode_image(prepared(), format, imaging::EncodeOptions{quality}, fd, picture);
        one_bytes = std::uint64_t(::lseek(fd, 0, SEEK_END));
      });
      for (std::size_t t = 0; t < targets.size(); ++t) {
        imaging::SizedEncoding sized;
        const double search = median_seconds(repeat, [&](int fd) {
          sized = imaging::encode_within(prepared(), format, quality, targets[t], fd, picture);
        });
        const double share = double(sized.bytes) / double(targets[t]);
        std::printf("%-22s %-5s %6lluK %10llu %9.3f %8.3f %8d %7d %8.3f%s\n",
                    picture.filename().c_str(),
                    std::string(imaging::format_info(format).name).c_str(),
                    static_cast<unsigned long long>(targets[t] >> 10),
                    static_cast<unsigned long long>(one_bytes), one, search, sized.attempts,
                    sized.quality, share, sized.fits ? "" : "  (cannot fit)");
        Totals& sum = totals[f * targets.size() + t];
        ++sum.pictures;
        sum.attempts += sized.attempts;
        sum.most_attempts = std::max(sum.most_attempts, sized.attempts);
        sum.search_seconds += search;
        sum.one_seconds += one;
        if (!sized.fits) {
          ++sum.unreachable;
        } else if (sized.attempts == 1) {
          ++sum.first_fit;
        } else {
          ++sum.searched;
          sum.searched_attempts += sized.attempts;
          sum.searched_search_seconds += search;
          sum.searched_one_seconds += one;
          sum.share_sum += share;
          sum.worst_share = std::min(sum.worst_share, share);
        }
      }
    }
  }

  std::printf("\n%-5s %7s %8s %8s %8s %9s | %14s %5s %14s | %10s %10s\n", "fmt", "target",
              "pictures", "at once", "searched", "can't fit", "encodes (srch)", "most",
              "time x one", "mean share", "worst");
  for (std::size_t f = 0; f < formats.size(); ++f)
    for (std::size_t t = 0; t < targets.size(); ++t) {
      const Totals& sum = totals[f * targets.size() + t];
      const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
      std::printf(
          "%-5s %6lluK %8d %8d %8d %9d | %5.2f (%5.2f) %5d %5.2fx (%4.2fx) | %10.3f %10.3f\n",
          std::string(imaging::format_info(formats[f]).name).c_str(),
          static_cast<unsigned long long>(targets[t] >> 10), sum.pictures, sum.first_fit,
          sum.searched, sum.unreachable, ratio(sum.attempts, sum.pictures),
          ratio(sum.searched_attempts, sum.searched), sum.most_attempts,
          ratio(sum.search_seconds, sum.one_seconds),
          ratio(sum.searched_search_seconds, sum.searched_one_seconds),
          ratio(sum.share_sum, sum.searched), sum.searched ? sum.worst_share : 0.0);
    }
  std::printf(
      "encodes and time: over all pictures (over those searched); time x one: the search's time "
      "over "
      "one encoding at the highest quality, decoding included;\nshares: bytes / target of the "
      "files "
      "searched (a file that fits at the highest quality takes one encoding and no search)\n");
  return 0;
}
