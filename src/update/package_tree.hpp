#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace velmora::update {

// Deeper trees are not put on disk or removed by this program.
inline constexpr std::size_t kMaxPathDepth = 256;

// The kernel's own bound on links followed while resolving one path.
inline constexpr int kMaxLinkHops = 40;

// The tree a package's entries make, built entry by entry before anything is
// written, so the unpacker can refuse a package by what its links resolve to
// once the whole tree exists, not by their texts one at a time: `up -> ..`
// and `x -> up/../../elsewhere` each look harmless alone.
//
// Paths are relative to the package's top folder, components joined by '/'.
// Each add refuses what the unpacker never creates: a path with "..", an
// entry placed through a link or inside a file, a path that appears twice
// (folders excepted), a path deeper than kMaxPathDepth, a hard link to anything but a file already
// in the tree.
class PackageTree {
  public:
    PackageTree();

    Status addFolder(std::string_view path);
    Status addFile(std::string_view path);
    Status addSymlink(std::string_view path, std::string_view target);
    Status addHardLink(std::string_view path, std::string_view target);

    // Follows every symbolic link through the tree, component by component
    // and through the links already in it (at most kMaxLinkHops), as the
    // kernel would; refuses the package when one leads out of the tree. A
    // link to a name the tree does not hold is judged by its text from there.
    Status checkLinks() const;

  private:
    enum class Kind { Folder, File, Symlink };
    struct Node {
        Kind kind = Kind::Folder;
        std::int64_t parent = -1;
        std::string name;    // as the package spells it, for messages
        std::string target;  // of a symbolic link
        std::map<std::string, std::int64_t, std::less<>> children;
    };

    Result<std::int64_t> add(std::string_view path, Kind kind, std::string_view target);
    Status resolve(const Node& link) const;
    std::vector<Node> nodes_;  // [0] is the top folder
};

// The components of a path as the unpacker reads it: empty and "." dropped.
std::vector<std::string> pathComponents(std::string_view path);

}  // namespace velmora::update
