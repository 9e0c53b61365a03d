// The navigation decision for a URL text as the web view submits it, with
// this build's hosts.
#include <optional>

#include "app/navigation_policy.hpp"
#include "fuzz_check.hpp"
#include "velmora/build_settings.hpp"

namespace {

namespace build = velmora::build;

const velmora::PlatformSettings& settings() {
    static const velmora::PlatformSettings compiled{
        .platformOrigin = std::string(build::platformOrigin),
        .platformHost = std::string(build::platformHost),
        .apiHost = std::string(build::apiHost),
        .localAssetHost = std::string(build::localAssetHost),
    };
    return compiled;
}

bool isAllowedHost(const std::string& host) {
    const auto& s = settings();
    return host == "localhost" || host == s.localAssetHost || host == s.apiHost ||
           host == s.platformHost;
}

// What the window's decision hook does: a text the parser cannot read is not
// the policy's to judge. `opened` gets what went to the browser.
bool decide(std::string_view text, std::optional<std::string>& opened) {
    auto url = velmora::parseUrl(text);
    if (!url)
        return true;
    velmora::app::NavigationPolicy policy(settings(),
                                          [&](const std::string& refused) { opened = refused; });
    bool allowed = policy.decide(*url);
    FUZZ_CHECK(allowed != opened.has_value());
    FUZZ_CHECK(!opened || *opened == url->text);
    if (allowed && (url->scheme == "http" || url->scheme == "https"))
        FUZZ_CHECK(url->host && isAllowedHost(*url->host));
    if (allowed) {
        FUZZ_CHECK(url->scheme == "http" || url->scheme == "https" || url->scheme == "data" ||
                   url->scheme == "blob" || url->scheme == "about" || url->scheme == "app");
    }
    return allowed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = velmora::fuzz::text(data, size);
    std::optional<std::string> opened;
    bool allowed = decide(text, opened);
    auto url = velmora::parseUrl(text);
    if (!url)
        return 0;
    // The URL in the parser's normal form gets the same answer.
    std::optional<std::string> openedAgain;
    FUZZ_CHECK(decide(url->text, openedAgain) == allowed);
    return 0;
}
