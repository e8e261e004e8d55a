/*
 * Reduces a list of found files to the first of each set of duplicates, keyed by content digest,
 * by lower-cased name, or by name and size. remove_duplicate_files picks one of two filters, and
 * both keep a file when its key enters a set of keys seen so far, so input order decides which
 * duplicate survives. A file whose key cannot be made is kept without entering the set. The
 * content filter shares one read buffer across its digests, and a cancel flag is polled between
 * files and between blocks.
 */
#include "discovery/duplicate_filter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include <glib.h>

#include "io/file_io.h"

namespace fs = std::filesystem;

namespace velmora {

namespace {

struct ChecksumDeleter {
  void operator()(GChecksum* checksum) const { g_checksum_free(checksum); }
};
using ChecksumPtr = std::unique_ptr<GChecksum, ChecksumDeleter>;

bool is_set(const std::atomic<bool>* flag) {
  return flag != nullptr && flag->load(std::memory_order_relaxed);
}

// Ends a cancelled filter without losing files: entries from index next onward are appended
// untested. With five files and next at 3, the survivors among the first three are followed by
// files 3 and 4.
std::vector<FoundFile> stop_early(std::vector<FoundFile>& unique, const std::vector<FoundFile>& all,
                                  std::size_t next) {
  unique.insert(unique.end(), all.begin() + static_cast<std::ptrdiff_t>(next), all.end());
  // unique is a reference, so without the move this return would copy the whole list.
  return std::move(unique);
}

// Works in two passes: the first counts how many files have each size, the second digests only
// files whose size occurs at least twice. With sizes 10, 20 and 10, the second file is never read,
// and the third is dropped if its digest equals the first's.
std::vector<FoundFile> remove_by_content(const std::vector<FoundFile>& all,
                                         const std::atomic<bool>* cancelled) {
  // Equal content needs equal size: a file whose size no other file shares
  // is unique without being read.
  std::vector<std::optional<std::uintmax_t>> sizes(all.size());
  std::unordered_map<std::uintmax_t, std::size_t> files_of_size;
  for (std::size_t i = 0; i < all.size(); ++i) {
    // Nothing has been tested yet, so the whole input is the result.
    if (is_set(cancelled)) return all;
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(all[i].path, ec);
    if (ec) continue;
    sizes[i] = size;
    ++files_of_size[size];
  }

  std::vector<FoundFile> unique;
  unique.reserve(all.size());
  std::unordered_set<std::string> seen;
  std::vector<unsigned char> buffer(MD5_BLOCK_SIZE);
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (is_set(cancelled)) return stop_early(unique, all, i);
    // Without a size the file cannot be read either: it stays, as does a
    // file of a size no other file has.
    if (!sizes[i] || files_of_size[*sizes[i]] < 2) {
      unique.push_back(all[i]);
      continue;
    }
    std::optional<std::string> digest = md5_file_hex(all[i].path, buffer, cancelled);
    // A missing digest, whether from a read failure or a cancel during the read, keeps the file.
    // After a cancel, the check at the top of the loop then ends the filter at the next file.
    if (!digest || seen.insert(std::move(*digest)).second) unique.push_back(all[i]);
  }
  return unique;
}

// By name alone, A.JPG of 10 bytes and a.jpg of 12 bytes share a key and the second is dropped;
// with_size keeps both.
std::vector<FoundFile> remove_by_name(const std::vector<FoundFile>& all, bool with_size,
                                      const std::atomic<bool>* cancelled) {
  std::vector<FoundFile> unique;
  unique.reserve(all.size());
  std::unordered_set<std::string> seen;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (is_set(cancelled)) return stop_early(unique, all, i);
    std::string key = lower_case_name(all[i].path.filename().string());
    if (with_size) {
      std::error_code ec;
      const std::uintmax_t size = fs::file_size(all[i].path, ec);
      if (ec) {
        unique.push_back(all[i]);
        continue;
      }
      // A file name never holds a NUL, so name and size cannot run together.
      key.push_back('\0');
      key += std::to_string(size);
    }
    if (seen.insert(std::move(key)).second) unique.push_back(all[i]);
  }
  return unique;
}

}  // namespace

std::optional<std::string> md5_file_hex(const fs::path& path) {
  std::vector<unsigned char> buffer;
  return md5_file_hex(path, buffer);
}

std::optional<std::string> md5_file_hex(const fs::path& path, std::vector<unsigned char>& buffer,
                                        const std::atomic<bool>* cancelled) {
  // O_NONBLOCK keeps a FIFO that took a file's place from blocking the open;
  // only regular files are digested.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::nullopt;
  struct stat st {};
  // Asking the open descriptor rather than the path makes the check apply to the very file that is
  // read below.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
#ifdef POSIX_FADV_SEQUENTIAL
  // Only worth a system call for files that take more than one read.
  if (static_cast<std::uintmax_t>(st.st_size) > MD5_BLOCK_SIZE) {
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  }
#endif
  if (buffer.size() < MD5_BLOCK_SIZE) buffer.resize(MD5_BLOCK_SIZE);

  ChecksumPtr checksum(g_checksum_new(G_CHECKSUM_MD5));
  if (!checksum) return std::nullopt;
  for (;;) {
    if (is_set(cancelled)) return std::nullopt;
    const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    // Only the bytes just read count: a short read leaves older data in the rest of the buffer.
    g_checksum_update(checksum.get(), buffer.data(), static_cast<gssize>(got));
  }
  // The digest text belongs to the checksum, so it is copied before the checksum is freed.
  return std::string(g_checksum_get_string(checksum.get()));
}

std::string md5_hex(const void* data, std::size_t size) {
  ChecksumPtr checksum(g_checksum_new(G_CHECKSUM_MD5));
  g_checksum_update(checksum.get(), static_cast<const guchar*>(data), static_cast<gssize>(size));
  return std::string(g_checksum_get_string(checksum.get()));
}

std::string lower_case_name(const std::string& name) {
  if (g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) {
    gchar* lowered = g_utf8_strdown(name.data(), static_cast<gssize>(name.size()));
    std::string result(lowered);
    g_free(lowered);
    return result;
  }
  // Bytes outside A to Z pass through unchanged, so the invalid sequences survive as they are.
  std::string result = name;
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

std::vector<FoundFile> remove_duplicate_files(const std::vector<FoundFile>& all_files,
                                              DuplicateMethod method,
                                              const std::atomic<bool>* cancelled) {
  if (all_files.empty()) return all_files;
  switch (method) {
    case DuplicateMethod::Content:
      return remove_by_content(all_files, cancelled);
    case DuplicateMethod::Name:
      return remove_by_name(all_files, false, cancelled);
    // Leaves the switch for the return below, which also serves a value matching no enumerator.
    case DuplicateMethod::NameAndSize:
      break;
  }
  return remove_by_name(all_files, true, cancelled);
}

}  // namespace velmora
