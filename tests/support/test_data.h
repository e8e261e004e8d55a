// The test images the repository carries under tests/data, and the check a
// test makes before it reads them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

namespace velmora::testing {

// tests/data of the source tree.
std::filesystem::path test_data_dir();

// The PngSuite images, valid ones and damaged ones (names beginning with "x").
std::filesystem::path pngsuite_dir();

// Success when `path` exists; otherwise a failure naming the missing path, for
// ASSERT_TRUE(test_data_present(...)) before a test touches its data.
::testing::AssertionResult test_data_present(const std::filesystem::path& path);

}  // namespace velmora::testing
