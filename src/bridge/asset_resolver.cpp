/*
 * Turns a URL into candidate names and returns the first that the asset table can supply; the
 * media type is found separately, from a name's ending. As the index page is the last candidate,
 * an unknown path yields that page, and none is returned only when it fails too.
 */
#include "bridge/asset_resolver.hpp"

#include <array>
#include <utility>

#include "base/utf8.hpp"

namespace velmora::bridge {

std::optional<ResolvedAsset> resolveAsset(const AssetTable& assets, std::string_view url) {
    // Cut before decoding, so an escaped "%3F" stays part of the path.
    url = url.substr(0, url.find_first_of("?#"));
    std::string_view raw = url.starts_with(kLocalOrigin) ? url.substr(kLocalOrigin.size()) : "";
    if (raw.ends_with('/'))
        raw.remove_suffix(1);
    std::string path = toUtf8Lossy(percentDecode(raw));
    // The candidates add the leading slash again: "/docs/" has become "/docs" and now "docs". The
    // bare origin leaves nothing and becomes the index page.
    path = path.empty() ? "index.html" : path.substr(1);

    for (std::string name : {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                             std::string("/index.html")}) {
        // Bytes that do not decompress count as a miss; the next name may hit.
        if (auto bytes = assets.get(name))
            return ResolvedAsset{std::move(name), std::move(*bytes)};
    }
    return std::nullopt;
}

std::string_view mediaTypeFor(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> types{{
        {".html", "text/html"},
        {".htm", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
    }};
    for (const auto& [extension, type] : types) {
        if (name.ends_with(extension))
            return type;
    }
    return "application/octet-stream";
}

}  // namespace velmora::bridge
