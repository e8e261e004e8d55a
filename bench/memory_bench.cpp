// Peak memory of velmora-convert on the largest image it accepts: a PNG of
// side x side grey zeros (16384 x 16384 = 2^28 pixels by default), or with
// "noise" a JPEG of RGB noise (the most colours, the hardest work for the
// lossy encoders: the figures of imaging/memory_use.cpp), converted to each
// output format with -j 1, and two such files at -j 2 (where the run's
// memory budget keeps whole-picture outputs from running side by side; with
// --memory-limit raised they do). Each conversion runs as a child process;
// the peak resident set comes from wait4.
//
//   build/bench_memory_bench [path/to/velmora-convert [side [formats [noise]]]]
//   build/bench_memory_bench build/velmora-convert 16384 png,jpeg,bmp,tiff,gif,ico,webp,avif
//   build/bench_memory_bench build/velmora-convert 4096 gif,webp,avif noise
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <vips/vips8>

namespace fs = std::filesystem;

namespace {

struct Result {
  double seconds = 0;
  long peak_kib = 0;
  int status = -1;
  std::string last_line;  // the summary, or the failure
};

Result run(const fs::path& program, const std::vector<std::string>& args, const fs::path& log) {
  std::vector<std::string> all{program.string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  Result r;
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
  }
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.peak_kib = usage.ru_maxrss;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  std::FILE* f = std::fopen(log.c_str(), "r");
  char line[1024];
  std::string failure;
  while (f && std::fgets(line, sizeof line, f)) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.find("Error") != std::string::npos) failure = text.substr(text.find("Error"));
    if (!text.empty()) r.last_line = text;
  }
  if (f) std::fclose(f);
  if (!failure.empty()) r.last_line = failure;
  return r;
}

void print(const char* what, const std::string& format, const Result& r) {
  std::printf("  %-22s %-5s %9.1f MiB %7.1f s  %s\n", what, format.c_str(),
              static_cast<double>(r.peak_kib) / 1024.0, r.seconds, r.last_line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path self = fs::absolute(argv[0]);
  const fs::path program = argc > 1 ? fs::path(argv[1]) : self.parent_path() / "velmora-convert";
  const int side = argc > 2 ? std::atoi(argv[2]) : 16384;
  std::vector<std::string> formats;
  std::stringstream list(argc > 3 ? argv[3] : "png,jpeg,bmp,tiff,gif,ico,webp,avif");
  const bool noise = argc > 4 && std::string(argv[4]) == "noise";
  for (std::string f; std::getline(list, f, ',');)
    if (!f.empty()) formats.push_back(f);
  if (!fs::exists(program) || side < 1) {
    std::fprintf(stderr, "usage: %s [velmora-convert [side [formats]]]\n", argv[0]);
    return 2;
  }
  if (VIPS_INIT(argv[0])) return 1;

  const fs::path work =
      fs::temp_directory_path() / ("velmora-memory-bench-" + std::to_string(getpid()));
  fs::create_directories(work / "one");
  fs::create_directories(work / "two");
  const std::string extension = noise ? ".jpg" : ".png";
  const fs::path source = work / "one" / ("big" + extension);
  if (noise) {
    std::vector<vips::VImage> bands;
    for (int b = 0; b < 3; ++b)
      bands.push_back(vips::VImage::gaussnoise(
          side, side, vips::VImage::option()->set("mean", 128.0)->set("sigma", 40.0)));
    vips::VImage::bandjoin(bands).cast(VIPS_FORMAT_UCHAR).jpegsave(source.c_str());
  } else {
    vips::VImage::black(side, side).pngsave(source.c_str());
  }
  fs::copy_file(source, work / "two" / ("a" + extension));
  fs::copy_file(source, work / "two" / ("b" + extension));
  std::printf("velmora-convert %s\nsource: %d x %d %s, %.0f KB; peak resident set per run\n\n",
              program.c_str(), side, side, noise ? "RGB noise" : "grey zeros",
              static_cast<double>(fs::file_size(source)) / 1000.0);

  const auto convert = [&](const fs::path& input, const std::string& format, const char* jobs,
                           std::vector<std::string> extra) {
    const fs::path out = work / "out";
    fs::remove_all(out);
    std::vector<std::string> args{input.string(), "-o", out.string(), "-f",
                                  format,         "-j", jobs,         "--no-settings"};
    args.insert(args.end(), extra.begin(), extra.end());
    const Result r = run(program, args, work / "log.txt");
    fs::remove_all(out);
    return r;
  };
  std::printf("one file, -j 1:\n");
  for (const std::string& f : formats) print("1 file", f, convert(source, f, "1", {}));
  std::printf("\ntwo files, -j 2:\n");
  for (const std::string& f : formats) print("2 files", f, convert(work / "two", f, "2", {}));
  std::printf(
      "\ntwo files, -j 2, --memory-limit 64G (the budget no longer holds a worker back):\n");
  for (const std::string& f : formats)
    if (f == "gif")
      print("2 files, 64G budget", f, convert(work / "two", f, "2", {"--memory-limit", "64G"}));
  fs::remove_all(work);
  return 0;
}
