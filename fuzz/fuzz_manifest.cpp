// The release manifest an update endpoint answers with, read as the update
// check reads it, up to the same size.
#include <algorithm>
#include <vector>

#include "fuzz_check.hpp"
#include "update/check_answer.hpp"
#include "update/manifest.hpp"
#include "update/update_check.hpp"

namespace {

using velmora::update::PlatformEntry;
using velmora::update::ReleaseManifest;

bool same(const PlatformEntry& a, const PlatformEntry& b) {
    return a.url == b.url && a.signature == b.signature;
}

bool same(const ReleaseManifest& a, const ReleaseManifest& b) {
    if (!(a.version == b.version && a.notes == b.notes && a.pubDate == b.pubDate &&
          same(a.entry, b.entry) && a.platforms.has_value() == b.platforms.has_value())) {
        return false;
    }
    if (!a.platforms)
        return true;
    return std::ranges::equal(*a.platforms, *b.platforms, [](const auto& x, const auto& y) {
        return x.first == y.first && same(x.second, y.second);
    });
}

velmora::Result<ReleaseManifest> read(std::span<const std::uint8_t> body) {
    auto document = velmora::update::parseManifestDocument(body);
    if (!document)
        return std::unexpected(document.error());
    return velmora::update::readManifest(*document);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > velmora::update::kMaxManifestBytes)
        return 0;
    auto manifest = read({data, size});
    if (!manifest)
        return 0;
    // Written back and read again, the document gives the same release.
    std::string written = manifest->json.dump();
    auto again = read({reinterpret_cast<const std::uint8_t*>(written.data()), written.size()});
    FUZZ_CHECK(again && same(*manifest, *again));
    // Carried from the check process to the window process, the same too.
    auto carried = velmora::update::decodeCheckAnswer(velmora::update::encodeCheckAnswer(
        velmora::update::FetchedManifest{*manifest, "https://example/latest.json"}));
    FUZZ_CHECK(carried && carried->manifest && same(*manifest, *carried->manifest));
    return 0;
}
