// Folders nested deeper than the system's path limit, made and read one
// level at a time: the system refuses such a path whole, and so does every
// std::filesystem call on it.
#pragma once

#include <filesystem>
#include <string>

namespace velmora::testing {

// The path of `levels` nested folders with names of `name_length`
// characters ("d000xxxx...", "d001xxxx...") below `root`.
std::filesystem::path deep_path(const std::filesystem::path& root, int levels,
                                std::size_t name_length);

// Makes the folders of `path` that are missing, one level at a time.
void make_folders_at(const std::filesystem::path& path);

// Writes `bytes` into a new file at `path` (its folders must exist).
void write_file_at(const std::filesystem::path& path, const std::string& bytes);

// The bytes of the file at `path`; throws when there is none.
std::string read_file_at(const std::filesystem::path& path);

// Whether an entry (of any kind, links not followed) exists at `path`.
bool entry_at(const std::filesystem::path& path);

// Removes `path` with everything below it, at any depth; errors ignored.
void remove_tree_at(const std::filesystem::path& path);

}  // namespace velmora::testing
