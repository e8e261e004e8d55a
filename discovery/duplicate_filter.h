// The duplicate filter applied to the result of a folder scan, and the MD5
// digest of a file that its content test uses.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "discovery/duplicate_methods.h"
#include "discovery/found_file.h"

namespace velmora {

// Files are read in blocks of this size for their digest.
inline constexpr std::size_t MD5_BLOCK_SIZE = std::size_t{1} << 20;  // 1 MiB

// The MD5 digest of a file's whole content (following links) as 32 lower-case
// hexadecimal digits, or nothing if the file cannot be opened or read to its
// end. The overload with `buffer` reuses it as the read buffer (grown to
// MD5_BLOCK_SIZE if smaller), for callers that digest many files; it gives
// up (nothing) between two blocks once `cancelled` is set.
std::optional<std::string> md5_file_hex(const std::filesystem::path& path);
std::optional<std::string> md5_file_hex(const std::filesystem::path& path,
                                        std::vector<unsigned char>& buffer,
                                        const std::atomic<bool>* cancelled = nullptr);

// The MD5 digest of bytes in memory, as 32 lower-case hexadecimal digits.
std::string md5_hex(const void* data, std::size_t size);

// A file name lower-cased by the Unicode lower-case mapping (names that are
// not valid UTF-8 are lower-cased in their ASCII letters only).
std::string lower_case_name(const std::string& name);

// Drops every file that duplicates one earlier in the list and returns the
// survivors in their input order, each entry unchanged. The key of a file:
//   Content: the MD5 digest of its content;
//   Name: its lower-cased file name (the folder plays no part);
//   NameAndSize: its lower-cased file name and its size in bytes (following
//   links).
// A file whose key cannot be made (unreadable content, unreadable size)
// always stays and never makes a later file a duplicate.
//
// By content only files that share their size with another file are
// read: files of different sizes never have the same content.
//
// If `cancelled` is given and becomes set, the filter stops early and returns
// the survivors so far followed by every entry not yet tested.
std::vector<FoundFile> remove_duplicate_files(const std::vector<FoundFile>& all_files,
                                              DuplicateMethod method,
                                              const std::atomic<bool>* cancelled = nullptr);

}  // namespace velmora
