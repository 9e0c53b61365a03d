#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace velmora::update {

// The longest the desktop's proxy settings may take to answer: automatic
// configuration fetches and runs a script, which a dead server can stall.
inline constexpr std::chrono::seconds kProxyLookupBound{10};

// Asks GIO's default proxy resolver which proxies serve `url`: the desktop's
// own settings (GNOME's, automatic configuration, other desktops through
// libproxy, the environment last), the same answer the web engine follows
// for the page. Blocks the calling thread for at most `bound`; an answer
// that comes later is dropped.
Result<std::vector<std::string>> askDesktopProxy(
    const std::string& url, std::chrono::milliseconds bound = kProxyLookupBound);

}  // namespace velmora::update
