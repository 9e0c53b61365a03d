// The one URL parser of the program: navigation, the bridge's Origin header,
// the manifest's package URL, the update endpoints.
#include <algorithm>

#include "base/url.hpp"
#include "fuzz_check.hpp"

namespace {

bool isLower(const std::string& s) {
    return std::ranges::none_of(s, [](unsigned char c) { return c >= 'A' && c <= 'Z'; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto url = velmora::parseUrl(velmora::fuzz::text(data, size));
    if (!url)
        return 0;
    FUZZ_CHECK(!url->scheme.empty() && isLower(url->scheme) && (!url->host || isLower(*url->host)));
    // The normal form is a fixed point: read again, it is the same URL.
    auto again = velmora::parseUrl(url->text);
    FUZZ_CHECK(again && again->text == url->text && again->scheme == url->scheme &&
               again->host == url->host && again->port == url->port && again->path == url->path);
    return 0;
}
