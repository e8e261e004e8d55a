// Small files decoded without libvips, converted by several workers at once:
// the colour transforms made once per profile are shared by the workers, and
// every output is the same as with one worker. Icons resize every picture on
// both workers at once (liborc, which compiles libvips' vector code, freed
// its code memory twice when two threads did unguarded).
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "conversion/conversion_log.h"
#include "conversion/conversion_run.h"
#include "imaging/imaging.h"
#include "support/named_options.h"
#include "support/photo_fixtures.h"
#include "support/run_support.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace velmora;
namespace vt = velmora::testing;

namespace {

std::map<std::string, std::string> outputs_of(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
    std::ifstream in(e.path(), std::ios::binary);
    out[e.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return out;
}

TEST(RunDirectDecode, WorkersSharingProfilesWriteWhatOneWorkerWrites) {
  imaging::initialize(nullptr);
  const vt::TempDir dir;
  const fs::path in = dir / "in";
  fs::create_directories(in);
  // Pictures of two wide-gamut profiles and none, interleaved, so that both
  // workers want the same transforms at the same time.
  const vips::VImage plain = vt::block_picture(4, 3, 6);
  const vips::VImage p3 = vt::in_profile(plain, "p3");
  std::vector<fs::path> files;
  for (int i = 0; i < 24; ++i) {
    const fs::path file = in / ("p" + std::to_string(100 + i) + ".png");
    vt::save_with_vips(i % 3 == 0 ? plain : p3, ".png", file);
    files.push_back(file);
  }
  for (const char* format : {"BMP", "GIF", "JPEG", "ICO"}) {
    SCOPED_TRACE(format);
    std::map<std::string, std::string> by_count[2];
    for (int workers : {1, 2}) {
      JobSnapshot job;
      job.files = files;
      job.input_base = in;
      job.output_folder = dir / (std::string(format) + std::to_string(workers));
      job.recipe.format = velmora::testing::format_named(format);
      job.thread_count = workers;
      vt::RecordingSink sink;
      std::atomic<bool> cancelled{false};
      ConversionLog log;
      const RunResult result = conversion_worker(job, sink, cancelled, log);
      EXPECT_EQ(result.converted, static_cast<int>(files.size()));
      by_count[workers - 1] = outputs_of(job.output_folder);
    }
    EXPECT_EQ(by_count[0].size(), files.size());
    EXPECT_TRUE(by_count[0] == by_count[1]);
  }
}

}  // namespace
