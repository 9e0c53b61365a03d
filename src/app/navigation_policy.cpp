/*
 * Decides by scheme and host whether a URL may load in the web view, and hands refused ones to the
 * opener. The hosts are copied from the settings at construction.
 */
#include "app/navigation_policy.hpp"

namespace velmora::app {

NavigationPolicy::NavigationPolicy(const PlatformSettings& settings, Opener openElsewhere)
    : platformHost_(settings.platformHost),
      apiHost_(settings.apiHost),
      localAssetHost_(settings.localAssetHost),
      openElsewhere_(std::move(openElsewhere)) {}

bool NavigationPolicy::allows(const Url& url) const {
    const std::string& scheme = url.scheme;
    // Accepted before the host test, since data, blob and about URLs normally carry no host.
    if (scheme == "data" || scheme == "blob" || scheme == "about" || scheme == "app")
        return true;
    if (scheme != "http" && scheme != "https")
        return false;
    if (!url.host || url.host->empty())
        return false;
    const std::string& host = *url.host;
    // Exact text: an address literal or a lookalike is somewhere else.
    return host == "localhost" || host == localAssetHost_ || host == apiHost_ ||
           host == platformHost_;
}

bool NavigationPolicy::decide(const Url& url) const {
    if (allows(url))
        return true;
    // An empty std::function would throw if called, so without an opener the URL is just refused.
    if (openElsewhere_)
        openElsewhere_(url.text);
    return false;
}

}  // namespace velmora::app
