// Folder scan benchmark: builds a large tree of small image-named files in the
// temporary folder, scans it and prints the time of each pass, files per
// second, the duplicate filter by each method, and the MD5 throughput beside
// the system's md5sum on the same files. The tree is removed at the end.
//
// Usage: bench_scan_bench [files] [folders] [bytes per file]
//        (defaults: 100000 files in 10000 folders, 4096 bytes each)
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "discovery/duplicate_filter.h"
#include "discovery/folder_scan.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Clock is steady_clock, so setting the system time during a run cannot distort a result.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// On Linux ru_maxrss is in KiB and is a high-water mark for the whole process: it does not fall
// when memory is freed. The scan's share shows only where it climbs above the peak that building
// the tree left behind.
long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Times the phases of a scan from the reports it makes.
class TimingSink : public velmora::ScanSink {
 public:
  // Taken when the sink is constructed, so construct it right before the scan; the times below are
  // seconds from this point.
  Clock::time_point start = Clock::now();
  // Zero doubles as "not reached yet"; scan_progress tests counting_end and collecting_end for it.
  double counting_end = 0, collecting_end = 0, filter_end = 0, end = 0;
  long files_added = 0;
  std::size_t found = 0;

  // Stage ends are inferred from the reports: the first Collecting report ends the counting pass,
  // and later ones change nothing because counting_end is then set.
  void scan_progress(const velmora::ScanProgress& p) override {
    using velmora::ScanStage;
    if (p.stage == ScanStage::RemovingDuplicates) {
      collecting_end = now();
    } else if (p.stage == ScanStage::HandingOver) {
      // Without a RemovingDuplicates report collecting_end is still zero here, so the hand-over
      // also marks the end of collecting, and the filter phase comes out at practically nothing.
      if (collecting_end == 0) collecting_end = now();
      filter_end = now();
    } else if (p.stage == ScanStage::Collecting && counting_end == 0) {
      counting_end = now();
    }
  }
  void files_found(std::span<const velmora::FoundFile> batch) override {
    files_added += static_cast<long>(batch.size());
  }
  void scan_finished(const velmora::ScanResult& result) override {
    found = result.found;
    end = now();
  }

 private:
  double now() const { return seconds_since(start); }
};

struct Tree {
  fs::path root;
  std::vector<fs::path> files;
  std::uintmax_t bytes = 0;
};

// Folders: the root, `top` folders below it and the rest spread below those.
// Files are spread evenly over all folders but the root; about one file in
// ten is a copy of an earlier one, and sizes repeat so that the content test
// has to read nearly every file.
Tree build_tree(const fs::path& root, long file_count, long folder_count, std::size_t size) {
  Tree tree;
  tree.root = root;
  fs::create_directories(root);
  // The square root keeps the tree balanced: 10000 folders give 100 at the top and 9900 below
  // them, 99 in each. The lower bound of 1 keeps `i % top` below from dividing by zero.
  const std::size_t top = std::max<std::size_t>(
      1, static_cast<std::size_t>(std::sqrt(static_cast<double>(folder_count))));
  std::vector<fs::path> folders;
  for (std::size_t i = 0; i < top && std::ssize(folders) < folder_count; ++i) {
    folders.push_back(root / ("album" + std::to_string(i)));
  }
  // `i % top` picks parents only from the first `top` entries, so the tree stays two levels deep
  // however many folders are asked for.
  for (std::size_t i = 0; std::ssize(folders) < folder_count; ++i) {
    folders.push_back(folders[i % top] / ("day" + std::to_string(i)));
  }
  for (const fs::path& f : folders) fs::create_directories(f);

  static const char* const exts[] = {".jpg",  ".png",  ".jpeg", ".gif",
                                     ".webp", ".tiff", ".bmp",  ".ico"};
  // The fixed seed makes contents and copies the same on every run with the same arguments, so
  // timings can be compared.
  std::mt19937_64 random(42);
  std::string content(size + 64, '\0');
  std::vector<std::string> recent;
  for (long i = 0; i < file_count; ++i) {
    // Adds 0 to 60 bytes, so the default size gives 61 different lengths, 4096 to 4156, which
    // thousands of files share.
    std::size_t length = size + static_cast<std::size_t>(i % 61);
    // Files 9, 19, 29 and so on are the copies. A copy takes over the length of its source too, so
    // `length` does not apply to it.
    if (i % 10 == 9 && !recent.empty()) {
      content = recent[random() % recent.size()];
    } else {
      content.resize(length);
      // Each random number fills 8 bytes; the minimum cuts the last one short. With a length of
      // 4097 the final round starts at 4096 and copies a single byte.
      for (std::size_t j = 0; j < length; j += 8) {
        const std::uint64_t r = random();
        std::memcpy(&content[j], &r, std::min<std::size_t>(8, length - j));
      }
      // A pool of 32 contents bounds the memory. Once it is full, a new content replaces a random
      // entry, so copies can come from both near and distant files.
      if (recent.size() < 32) {
        recent.push_back(content);
      } else {
        recent[random() % recent.size()] = content;
      }
    }
    // Files go round the folders in turn, so folder counts differ by at most one. The running
    // number keeps the names unique.
    const fs::path path = folders[static_cast<std::size_t>(i) % folders.size()] /
                          ("IMG_" + std::to_string(i) + exts[i % 8]);
    std::ofstream(path, std::ios::binary)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
    tree.files.push_back(path);
    tree.bytes += content.size();
  }
  return tree;
}

// `count` is in whatever `unit` names, files or MiB for instance; a time of zero prints a rate of
// 0 instead of dividing by it.
void print_rate(const char* what, double secs, double count, const char* unit) {
  std::printf("  %-34s %9.3f s   %12.0f %s/s\n", what, secs, secs > 0 ? count / secs : 0.0, unit);
}

}  // namespace

// Exits with 2 for unusable counts, before anything is created, with 1 when an exception ended the
// run, and otherwise with 0. Later passes rely on the earlier ones having left the files in the
// page cache, so their order matters.
int main(int argc, char** argv) {
  // atol returns 0 for text that is not a number, so such a count ends in the usage message.
  const long file_count = argc > 1 ? std::atol(argv[1]) : 100000;
  const long folder_count = argc > 2 ? std::atol(argv[2]) : 10000;
  const std::size_t size = argc > 3 ? static_cast<std::size_t>(std::atol(argv[3])) : 4096;
  if (file_count < 1 || folder_count < 1) {
    std::cerr << "usage: bench_scan_bench [files] [folders] [bytes per file]\n";
    return 2;
  }
  // The process id keeps simultaneous runs out of each other's trees, which matters because the
  // whole root is deleted at the end.
  const fs::path root =
      fs::temp_directory_path() / ("velmora-scan-bench-" + std::to_string(::getpid()));

  int status = 0;
  try {
    std::printf("Building %ld files in %ld folders under %s ...\n", file_count, folder_count,
                root.c_str());
    auto t = Clock::now();
    const Tree tree = build_tree(root, file_count, folder_count, size);
    std::printf("  built in %.2f s, %.1f MiB of content\n\n", seconds_since(t),
                static_cast<double>(tree.bytes) / 1048576.0);

    // The scan as the window runs it.
    {
      TimingSink sink;
      // Stays false: the benchmark lets the scan run to its end.
      std::atomic<bool> cancelled{false};
      const long rss_before = peak_rss_kib();
      velmora::scan_folder_worker(root, {}, sink, cancelled);
      const double collecting = sink.collecting_end - sink.counting_end;
      std::printf("Scan (scan_folder_worker, no duplicate filter): %ld files found\n",
                  sink.files_added);
      // One more than folder_count, because the root is a folder of the tree as well.
      print_rate("counting pass", sink.counting_end, static_cast<double>(folder_count + 1),
                 "folders");
      print_rate("collecting pass", collecting, static_cast<double>(sink.files_added), "files");
      print_rate("hand-over to the sink", sink.end - sink.filter_end,
                 static_cast<double>(sink.files_added), "files");
      print_rate("whole scan", sink.end, static_cast<double>(sink.files_added), "files");
      std::printf("  peak resident memory: %ld KiB (before the scan: %ld KiB)\n\n", peak_rss_kib(),
                  rss_before);
      std::printf("  files found: %zu\n\n", sink.found);
    }

    // The collector alone and the duplicate filter by each method.
    t = Clock::now();
    // Every duplicate method below gets this same list, so their times can be compared.
    const auto files = velmora::collect_image_files(root, {});
    std::printf("collect_image_files: %zu files\n", files.size());
    print_rate("walk + filters", seconds_since(t), static_cast<double>(files.size()), "files");
    std::printf("\nDuplicate filter:\n");
    // Driven by the table, so a method added there is timed without a change here.
    for (const velmora::DuplicateMethodInfo& row : velmora::DUPLICATE_METHODS) {
      t = Clock::now();
      const auto unique = velmora::remove_duplicate_files(files, row.method);
      const double secs = seconds_since(t);
      char label[64];
      std::snprintf(label, sizeof label, "%s (%zu kept)", std::string(row.word).c_str(),
                    unique.size());
      // The rate counts the files put in, not those kept; otherwise a method that drops more would
      // look slower.
      print_rate(label, secs, static_cast<double>(files.size()), "files");
    }

    // Raw digest speed over every file, beside md5sum on the same files (both
    // from the page cache, which the passes above have filled).
    std::printf("\nMD5 of every file (%.1f MiB, warm cache):\n",
                static_cast<double>(tree.bytes) / 1048576.0);
    t = Clock::now();
    std::vector<unsigned char> buffer;
    std::size_t digested = 0;
    // Adds 1 for each file that yields a digest and 0 for one that does not.
    for (const fs::path& p : tree.files) digested += velmora::md5_file_hex(p, buffer).has_value();
    const double ours = seconds_since(t);
    print_rate("md5_file_hex (GLib GChecksum)", ours, static_cast<double>(tree.bytes) / 1048576.0,
               "MiB");
    print_rate("  same, files", ours, static_cast<double>(digested), "files");

    // The `cd` keeps the names handed to md5sum short, and the null separators keep unusual names
    // whole. This has to run before large.png is created in the same root, or find would pick that
    // up as well. The time includes starting the processes.
    const std::string command =
        "cd '" + root.string() + "' && find . -type f -print0 | xargs -0 md5sum > /dev/null";
    t = Clock::now();
    // The shell reports the status of the last command in the pipe, xargs, so a failure of md5sum
    // shows up here.
    const int rc = std::system(command.c_str());
    const double theirs = seconds_since(t);
    if (rc == 0) {
      print_rate("md5sum (find | xargs md5sum)", theirs,
                 static_cast<double>(tree.bytes) / 1048576.0, "MiB");
      print_rate("  same, files", theirs, static_cast<double>(tree.files.size()), "files");
      // Below 1 means md5_file_hex was the faster one.
      std::printf("  ours / md5sum time: %.2f\n", theirs > 0 ? ours / theirs : 0.0);
    } else {
      std::printf("  md5sum could not be run (status %d)\n", rc);
    }

    // One large file: the block-wise read against md5sum, and their digests
    // compared.
    {
      const std::size_t big_size = 256u << 20;
      // Lies inside the root, so the final removal covers it.
      const fs::path big = root / "large.png";
      {
        // The inner block closes the stream before the timing starts; until then the last bytes
        // could still sit in its buffer and be missing from the digest.
        std::ofstream out(big, std::ios::binary);
        std::vector<char> block(velmora::MD5_BLOCK_SIZE);
        std::mt19937_64 random(7);
        // Writes whole blocks until big_size is reached. The rates below count exactly big_size,
        // so the block size has to divide it evenly.
        for (std::size_t done = 0; done < big_size; done += block.size()) {
          for (auto& c : block) c = static_cast<char>(random());
          out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
      }
      std::printf("\nMD5 of one %zu MiB file (warm cache):\n", big_size >> 20);
      t = Clock::now();
      const auto digest = velmora::md5_file_hex(big);
      const double ours_big = seconds_since(t);
      print_rate("md5_file_hex (1 MiB blocks)", ours_big, static_cast<double>(big_size >> 20),
                 "MiB");
      t = Clock::now();
      std::string theirs_digest;
      // If md5sum cannot be started, theirs_digest stays empty and the comparison below prints
      // DIFFER.
      if (FILE* pipe = ::popen(("md5sum '" + big.string() + "'").c_str(), "r")) {
        char line[128] = {};
        // md5sum prints the 32 hex digits first and the file name after them, so a long path cut
        // off by the line buffer does no harm.
        if (std::fgets(line, sizeof line, pipe))
          theirs_digest.assign(line, std::min<std::size_t>(32, std::strlen(line)));
        ::pclose(pipe);
      }
      // Read after pclose, which waits for the process, so its whole run is counted.
      const double theirs_big = seconds_since(t);
      print_rate("md5sum", theirs_big, static_cast<double>(big_size >> 20), "MiB");
      std::printf("  digests %s (%s)\n", digest && *digest == theirs_digest ? "agree" : "DIFFER",
                  digest ? digest->c_str() : "unreadable");
    }
  } catch (const std::exception& e) {
    std::cerr << "benchmark failed: " << e.what() << "\n";
    status = 1;
  }

  // Reached after a failure too, so a half-built tree is also removed. The error code overload
  // keeps a failed removal from throwing outside the try block.
  std::error_code ec;
  const auto t = Clock::now();
  fs::remove_all(root, ec);
  std::printf("\nRemoved the tree in %.2f s%s\n", seconds_since(t), ec ? " (with errors)" : "");
  return status;
}
