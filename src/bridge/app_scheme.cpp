/*
 * Answers from the asset lookup, with 404 on a miss; the media type follows the name that hit and
 * not the URL, so "/about" served from "/about.html" is text/html.
 */
#include "bridge/app_scheme.hpp"

#include "bridge/asset_resolver.hpp"

namespace velmora::bridge {

shell::SchemeResponse serveLocalPage(const AssetTable& assets, std::string_view url) {
    auto asset = resolveAsset(assets, url);
    if (!asset)
        return {404, {{"Content-Type", "text/plain"}}, "asset not found"};
    return {200,
            {{"Content-Type", std::string(mediaTypeFor(asset->name))},
             {"Access-Control-Allow-Origin", std::string(kLocalOrigin)}},
            std::string(asset->bytes.begin(), asset->bytes.end())};
}

}  // namespace velmora::bridge
