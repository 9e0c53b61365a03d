#pragma once

#include <filesystem>
#include <string>

#include "base/error.hpp"

namespace velmora::update {

// How a staged tree is put on disk before it replaces the install.
enum class FlushMode {
    EachFile,    // fsync of every file and folder in the tree
    FileSystem,  // one syncfs of the tree's whole file system
    None,        // nothing: only to measure what the flush costs
};

// The tree under `root` (its folders, files and links) is on disk when this
// returns without error.
Status flushTree(const std::filesystem::path& root, FlushMode mode);

// The same, each file and folder, for a tree held open (`shown` names it in
// errors).
Status flushTreeAt(int root, const std::string& shown);

// A folder's own entries (a rename into or out of it) are on disk.
Status flushFolder(const std::filesystem::path& folder);

}  // namespace velmora::update
