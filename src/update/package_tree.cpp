/*
 * Models a package's entries as nodes in one vector, linked by index, without touching the disk.
 * The public add functions all place their entry through add, which walks down from the top folder
 * and refuses conflicts on the way. checkLinks belongs after the last add, because a symbolic link
 * may name an entry that comes later; it hands each link to resolve, which walks the target
 * through the finished tree.
 */
#include "update/package_tree.hpp"

#include <deque>

namespace velmora::update {
namespace {

std::unexpected<Error> refuse(std::string_view path, std::string_view why) {
    return fail("refusing to unpack \"" + std::string(path) + "\": " + std::string(why));
}

constexpr std::string_view kLeadsOut = "symbolic link to outside the package";

}  // namespace

std::vector<std::string> pathComponents(std::string_view path) {
    std::vector<std::string> parts;
    while (!path.empty()) {
        std::size_t slash = path.find('/');
        std::string_view part = path.substr(0, slash);
        // "a//./b/" gives "a" and "b". A ".." is kept, so that callers can refuse or resolve it.
        if (!part.empty() && part != ".")
            parts.emplace_back(part);
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

// The top folder exists from the start with parent -1, which is where the upward walk in resolve
// ends.
PackageTree::PackageTree() : nodes_(1) {}

Result<std::int64_t> PackageTree::add(std::string_view path, Kind kind, std::string_view target) {
    auto parts = pathComponents(path);
    if (parts.empty())
        return refuse(path, "no name");
    if (parts.size() > kMaxPathDepth)
        return refuse(path, "folders nested too deep");
    std::int64_t at = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // Components are judged one at a time, so a refusal part-way leaves the folders already
        // made in the tree.
        if (parts[i] == "..")
            return refuse(path, "a \"..\" in its path");
        if (nodes_[at].kind == Kind::Symlink)
            return refuse(path, "placed through a symbolic link");
        if (nodes_[at].kind == Kind::File)
            return refuse(path, "placed inside a file");
        bool last = i + 1 == parts.size();
        auto found = nodes_[at].children.find(parts[i]);
        if (found != nodes_[at].children.end()) {
            // Only a folder may come again as a folder: "a/b" makes "a" on the way, and a later
            // entry for "a" itself is then accepted.
            if (last && !(kind == Kind::Folder && nodes_[found->second].kind == Kind::Folder))
                return refuse(path, "appears twice in the package");
            at = found->second;
            continue;
        }
        // Missing folders on the way are made, as the unpacker makes them.
        Node node;
        node.kind = last ? kind : Kind::Folder;
        node.parent = at;
        node.name = std::string(path);
        if (last)
            node.target = std::string(target);
        // Nodes refer to each other by index because push_back may move the whole vector.
        auto index = static_cast<std::int64_t>(nodes_.size());
        nodes_[at].children.emplace(parts[i], index);
        nodes_.push_back(std::move(node));
        at = index;
    }
    return at;
}

Status PackageTree::addFolder(std::string_view path) {
    auto added = add(path, Kind::Folder, {});
    if (!added)
        return std::unexpected(added.error());
    return {};
}

Status PackageTree::addFile(std::string_view path) {
    auto added = add(path, Kind::File, {});
    if (!added)
        return std::unexpected(added.error());
    return {};
}

Status PackageTree::addSymlink(std::string_view path, std::string_view target) {
    // An absolute target is refused at once; a relative one can only be judged by checkLinks.
    if (target.empty() || target.front() == '/')
        return refuse(path, kLeadsOut);
    auto added = add(path, Kind::Symlink, target);
    if (!added)
        return std::unexpected(added.error());
    return {};
}

Status PackageTree::addHardLink(std::string_view path, std::string_view target) {
    // Looked up exactly, never through a link: a hard link names a file the
    // package itself holds.
    std::int64_t at = 0;
    for (const auto& part : pathComponents(target)) {
        auto found = nodes_[at].children.find(part);
        if (found == nodes_[at].children.end()) {
            at = -1;
            break;
        }
        at = found->second;
    }
    // An empty target stays at 0, the top folder, and an unknown name gives -1. A ".." is unknown
    // too, as add never stores one.
    if (at <= 0 || nodes_[at].kind != Kind::File)
        return refuse(path, "hard link to something that is not a file of the package");
    auto added = add(path, Kind::File, {});
    if (!added)
        return std::unexpected(added.error());
    return {};
}

Status PackageTree::checkLinks() const {
    for (const Node& node : nodes_) {
        if (node.kind == Kind::Symlink) {
            if (auto ok = resolve(node); !ok)
                return ok;
        }
    }
    return {};
}

Status PackageTree::resolve(const Node& link) const {
    // Where the walk is: the nodes from the top down; -1 stands for a name
    // the tree does not hold, still counted so ".." is judged from there.
    std::vector<std::int64_t> where;
    // Starts in the folder that holds the link. The top folder is the first element and is never
    // popped, so back() is always valid.
    for (std::int64_t at = link.parent; at >= 0; at = nodes_[at].parent)
        where.insert(where.begin(), at);
    auto parts = pathComponents(link.target);
    std::deque<std::string> pending(parts.begin(), parts.end());
    int hops = 0;
    while (!pending.empty()) {
        std::string part = std::move(pending.front());
        pending.pop_front();
        if (part == "..") {
            // For a link in folder "a" with target "../../x", the first ".." goes from "a" to the
            // top and the second is refused.
            if (where.size() <= 1)
                return refuse(link.name, kLeadsOut);
            where.pop_back();
            continue;
        }
        std::int64_t here = where.back();
        std::int64_t next = -1;
        if (here >= 0) {
            auto found = nodes_[here].children.find(part);
            if (found != nodes_[here].children.end())
                next = found->second;
        }
        if (next >= 0 && nodes_[next].kind == Kind::Symlink) {
            // The bound also ends cycles: a link to itself is refused at the 41st hop.
            if (++hops > kMaxLinkHops)
                return refuse(link.name, "a chain of more than 40 symbolic links");
            const std::string& text = nodes_[next].target;
            if (text.empty() || text.front() == '/')
                return refuse(link.name, kLeadsOut);
            auto more = pathComponents(text);
            // The link's own components go before the rest. With `d/up -> ..`, a top-level link to
            // "d/up/../x" has "..", "..", "x" pending inside "d", and the second ".." leads out.
            pending.insert(pending.begin(), more.begin(), more.end());
            continue;  // resolved from the folder that holds that link
        }
        where.push_back(next);
    }
    return {};
}

}  // namespace velmora::update
