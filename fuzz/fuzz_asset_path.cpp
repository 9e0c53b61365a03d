// The URL of a request to the local page's "app" scheme, served from the
// assets compiled into the program.
#include "bridge/app_scheme.hpp"
#include "bridge/asset_resolver.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& assets = velmora::embeddedAssets();
    auto url = velmora::fuzz::text(data, size);
    auto asset = velmora::bridge::resolveAsset(assets, url);
    // The page falls back to index.html, so every URL finds an asset, and
    // only one the table holds.
    FUZZ_CHECK(asset && asset->name.starts_with('/'));
    auto bytes = assets.get(asset->name);
    FUZZ_CHECK(bytes && *bytes == asset->bytes);
    auto response = velmora::bridge::serveLocalPage(assets, url);
    FUZZ_CHECK(response.status == 200 && response.body.size() == asset->bytes.size());
    return 0;
}
