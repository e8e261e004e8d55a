// Tests of the start-up check of the library functions that this program
// defines in place of libvips', libjpeg's and liborc's: all are in place in
// this build, and one that is not is named on standard error and left to the
// library's own behaviour; threads resizing at once share liborc's code
// memory safely.
#include <gtest/gtest.h>
#include <vips/vips8>
// After vips8: the vector header needs libvips' own definitions first.
#include <vips/vector.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "imaging/imaging.h"
#include "imaging/library_replacements.h"
#include "imaging/vips_support.h"
#include "support/slowdown.h"

namespace imaging = velmora::imaging;

namespace {

// The lookup of a process in which `g_spoiled` is not replaced: the
// library's calls reach another definition, or the library has none.
const char* g_spoiled = "";
bool g_library_has_none = false;
void elsewhere() {}

void* spoiled_lookup(const char* name, bool next) {
  if (std::string(name) == g_spoiled) {
    if (next) return g_library_has_none ? nullptr : imaging::dynamic_linker_lookup(name, true);
    return reinterpret_cast<void*>(&elsewhere);
  }
  return imaging::dynamic_linker_lookup(name, next);
}

class Replacements : public ::testing::Test {
 protected:
  void SetUp() override { imaging::initialize(nullptr); }
  void TearDown() override {
    std::ostringstream err;
    EXPECT_TRUE(imaging::check_replacements(imaging::dynamic_linker_lookup, err).empty())
        << err.str();
  }
};

// An error raised on another thread, as libvips' shared buffer would hand
// it to this one.
std::string error_taken_after_another_thread_raised_one() {
  (void)imaging::take_vips_error();
  std::thread([] { vips_error("elsewhere", "another file's error"); }).join();
  return imaging::take_vips_error();
}

}  // namespace

TEST_F(Replacements, AllAreInPlaceAndErrorsStayWithTheirThread) {
  std::ostringstream err;
  EXPECT_TRUE(imaging::check_replacements(imaging::dynamic_linker_lookup, err).empty())
      << err.str();
  EXPECT_EQ(err.str(), "");
  EXPECT_TRUE(imaging::errors_per_thread());
  EXPECT_EQ(error_taken_after_another_thread_raised_one(), "The image could not be decoded");
  EXPECT_TRUE(vips_vector_isenabled());
}

// Each resize compiles its own vector program and frees it with the
// operation; liborc merges the freed code's chunks without a lock of its
// own. Unguarded, four threads doing this crashed in seven runs of ten; the
// sanitizer builds, several times slower, resize fewer times.
TEST_F(Replacements, ThreadsResizingAtOnceShareLiborcsCodeMemory) {
  ASSERT_TRUE(vips_vector_isenabled());
  const vips::VImage grey =
      (vips::VImage::black(48, 40, vips::VImage::option()->set("bands", 3)) + 90)
          .cast(VIPS_FORMAT_UCHAR);
  constexpr int kResizes = 1500 / velmora::testing::SLOWDOWN;
  std::vector<double> means(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < means.size(); ++t)
    threads.emplace_back([&, t] {
      double sum = 0;
      for (int i = 0; i < kResizes; ++i) sum += grey.resize(0.3 + 0.0002 * i).avg();
      means[t] = sum / kResizes;
    });
  for (std::thread& thread : threads) thread.join();
  for (double mean : means) EXPECT_DOUBLE_EQ(mean, 90.0);
}

TEST_F(Replacements, OneNotInPlaceIsToldAndTheLibraryBehavesAsItsOwn) {
  struct Case {
    const char* name;
    bool library_has_none;
    const char* told;
    bool errors_shared;  // libvips' shared error buffer is read again
    bool vector_code;    // libvips' vector code stays switched on
  };
  const Case cases[] = {
      {"vips_error", false,
       "libvips's vips_error is not in place (the library's calls reach another definition)", true,
       true},
      {"vips_verror", true, "libvips's vips_verror is not in place (the library has no definition",
       true, true},
      {"vips_error_freeze", false, "vips_error_freeze is not in place", true, true},
      {"vips_error_thaw", false, "vips_error_thaw is not in place", true, true},
      {"vips_threadpool_run", false, "vips_threadpool_run is not in place", true, true},
      {"vips_sink_disc", false, "vips_sink_disc is not in place", true, true},
      {"jpeg_gen_optimal_table", false,
       "libjpeg's jpeg_gen_optimal_table is not in place (the library's calls reach another "
       "definition): JPEG "
       "files get libjpeg's own tables",
       false, true},
      {"orc_program_compile", false,
       "liborc's orc_program_compile is not in place (the library's calls reach another "
       "definition): libvips "
       "resizes without its vector code",
       false, false},
      {"orc_program_free", true,
       "liborc's orc_program_free is not in place (the library has no definition", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_spoiled = c.name;
    g_library_has_none = c.library_has_none;
    std::ostringstream err;
    const std::vector<std::string> told = imaging::check_replacements(spoiled_lookup, err);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find(c.told), std::string::npos) << told[0];
    EXPECT_EQ(err.str(), told[0] + "\n");
    EXPECT_EQ(imaging::errors_per_thread(), !c.errors_shared);
    EXPECT_EQ(vips_vector_isenabled() != FALSE, c.vector_code);
    EXPECT_EQ(
        error_taken_after_another_thread_raised_one(),
        c.errors_shared ? "elsewhere: another file's error" : "The image could not be decoded");
  }
  g_spoiled = "";
}
