// Tests of the start-up check of the library functions that this program
// defines in place of libvips' and libjpeg's: all are in place in this
// build, and one that is not is named on standard error and left to the
// library's own behaviour.
#include <gtest/gtest.h>
#include <vips/vips.h>

#include <sstream>
#include <string>
#include <thread>

#include "imaging/imaging.h"
#include "imaging/library_replacements.h"
#include "imaging/vips_support.h"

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
    EXPECT_TRUE(imaging::check_replacements(imaging::dynamic_linker_lookup, err).empty()) << err.str();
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
  EXPECT_TRUE(imaging::check_replacements(imaging::dynamic_linker_lookup, err).empty()) << err.str();
  EXPECT_EQ(err.str(), "");
  EXPECT_TRUE(imaging::errors_per_thread());
  EXPECT_EQ(error_taken_after_another_thread_raised_one(), "The image could not be decoded");
}

TEST_F(Replacements, OneNotInPlaceIsToldAndTheLibraryBehavesAsItsOwn) {
  struct Case {
    const char* name;
    bool library_has_none;
    const char* told;
    bool errors_shared;  // libvips' shared error buffer is read again
  };
  const Case cases[] = {
      {"vips_error", false, "libvips's vips_error is not in place (the library's calls reach another definition)",
       true},
      {"vips_verror", true, "libvips's vips_verror is not in place (the library has no definition", true},
      {"vips_error_freeze", false, "vips_error_freeze is not in place", true},
      {"vips_error_thaw", false, "vips_error_thaw is not in place", true},
      {"vips_threadpool_run", false, "vips_threadpool_run is not in place", true},
      {"vips_sink_disc", false, "vips_sink_disc is not in place", true},
      {"jpeg_gen_optimal_table", false,
       "libjpeg's jpeg_gen_optimal_table is not in place (the library's calls reach another definition): JPEG "
       "files get libjpeg's own tables",
       false},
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
    EXPECT_EQ(error_taken_after_another_thread_raised_one(),
              c.errors_shared ? "elsewhere: another file's error" : "The image could not be decoded");
  }
  g_spoiled = "";
}
