/*
 * Builds test image paths from one compiled-in root and turns a missing path into a readable test
 * failure.
 */
#include "support/test_data.h"

#include <system_error>

namespace velmora::testing {

std::filesystem::path test_data_dir() { return VELMORA_TESTDATA_DIR; }

std::filesystem::path pngsuite_dir() { return test_data_dir() / "pngsuite" / "png"; }

::testing::AssertionResult test_data_present(const std::filesystem::path& path) {
  std::error_code ec;
  // With ec, a failed lookup returns false instead of throwing, so it is reported as missing too.
  if (std::filesystem::exists(path, ec)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "test data missing: " << path.string()
         << " (the repository carries its test images under tests/data; is the checkout complete?)";
}

}  // namespace velmora::testing
