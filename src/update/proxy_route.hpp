#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace velmora::update {

// Which proxies the desktop says serve a URL, best first, in GIO's form:
// "direct://" for none, else "scheme://[user:password@]host:port".
using ProxyLookup = std::function<Result<std::vector<std::string>>(const std::string& url)>;

// How libcurl is to reach a URL: the value for CURLOPT_PROXY, where an empty
// text means no proxy at all (not even the environment's).
struct ProxyRoute {
    std::string curlProxy;
    // host:port of the proxy without any credentials, for messages; empty
    // when direct.
    std::string shown;
};

// Follows the desktop's first answer, as the web engine does for the page.
// A SOCKS5 proxy resolves host names itself (GIO sends it the name), so it
// becomes "socks5h"; "socks" is GIO's SOCKS of any version, tried as SOCKS5
// first. An answer libcurl cannot speak is refused: going direct instead
// would bypass a proxy the desktop requires.
Result<ProxyRoute> proxyRouteFor(const std::vector<std::string>& answers);

}  // namespace velmora::update
