#pragma once

#include <functional>
#include <string>

#include "base/url.hpp"
#include "config/app_config.hpp"

namespace velmora::app {

// Keeps the web view on the platform: true lets it navigate in place.
class NavigationPolicy {
  public:
    using Opener = std::function<void(const std::string& url)>;

    NavigationPolicy(const PlatformSettings& settings, Opener openElsewhere);

    // Looks at scheme and host only. A refused URL goes to the opener, whose
    // outcome does not change the answer.
    bool decide(const Url& url) const;

    // The decision alone, without handing anything over.
    bool allows(const Url& url) const;

  private:
    std::string platformHost_, apiHost_, localAssetHost_;
    Opener openElsewhere_;
};

}  // namespace velmora::app
