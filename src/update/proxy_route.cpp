/*
 * Turns the first proxy answer into libcurl's form by swapping the scheme and keeping the rest of
 * the text. Two strings come out: one for libcurl, credentials included, and one for messages,
 * built from the parsed host and port alone.
 */
#include "update/proxy_route.hpp"

#include <array>
#include <utility>

#include "base/url.hpp"

namespace velmora::update {
namespace {

// GIO's proxy schemes and libcurl's names for the same protocol.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kSchemes{{
    {"http", "http"},
    {"https", "https"},
    {"socks", "socks5h"},
    {"socks5", "socks5h"},
    {"socks4a", "socks4a"},
    {"socks4", "socks4"},
}};

}  // namespace

Result<ProxyRoute> proxyRouteFor(const std::vector<std::string>& answers) {
    if (answers.empty())
        return fail("the desktop's proxy settings gave no answer");
    const std::string& first = answers.front();
    if (first == "direct://")
        return ProxyRoute{};
    auto url = parseUrl(first);
    // The answer may carry a password: it is never quoted.
    if (!url || !url->host || url->host->empty())
        return fail("the desktop's proxy settings name a proxy that cannot be read");
    for (const auto& [gio, curl] : kSchemes) {
        if (url->scheme != gio)
            continue;
        std::string rest = first.substr(first.find("://"));
        // A host with a colon is an IPv6 address and needs brackets to keep it apart from the
        // port.
        std::string shown =
            url->host->find(':') != std::string::npos ? "[" + *url->host + "]" : *url->host;
        if (url->port >= 0)
            shown += ":" + std::to_string(url->port);
        return ProxyRoute{std::string(curl) + rest, std::move(shown)};
    }
    return fail("the desktop's proxy settings name a " + url->scheme +
                " proxy, which the update cannot use");
}

}  // namespace velmora::update
