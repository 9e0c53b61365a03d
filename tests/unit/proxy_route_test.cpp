#include "update/proxy_route.hpp"

#include <gtest/gtest.h>

namespace velmora::update {
namespace {

TEST(ProxyRoute, TheDesktopsFirstAnswerBecomesLibcurlsProxy) {
    struct Case {
        std::vector<std::string> answers;
        std::string curlProxy;  // "" is no proxy; "!" is refused
        std::string shown;
    };
    const Case cases[] = {
        {{"direct://"}, "", ""},
        {{"direct://", "http://proxy.corp:3128"}, "", ""},
        {{"http://proxy.corp:3128", "direct://"}, "http://proxy.corp:3128", "proxy.corp:3128"},
        {{"https://proxy.corp:443"}, "https://proxy.corp:443", "proxy.corp:443"},
        // GIO lets a SOCKS5 proxy resolve names; libcurl does only as "socks5h".
        {{"socks5://10.0.0.1:1080"}, "socks5h://10.0.0.1:1080", "10.0.0.1:1080"},
        {{"socks://10.0.0.1:1080"}, "socks5h://10.0.0.1:1080", "10.0.0.1:1080"},
        {{"socks4a://10.0.0.1:1080"}, "socks4a://10.0.0.1:1080", "10.0.0.1:1080"},
        {{"socks4://10.0.0.1:1080"}, "socks4://10.0.0.1:1080", "10.0.0.1:1080"},
        // Credentials reach libcurl, never a message.
        {{"http://ana:s3nha@proxy.corp:8080"},
         "http://ana:s3nha@proxy.corp:8080",
         "proxy.corp:8080"},
        {{"http://[::1]:3128"}, "http://[::1]:3128", "[::1]:3128"},
        // Going direct instead would bypass a proxy the desktop requires.
        {{"ftp://proxy.corp:21", "direct://"}, "!", ""},
        {{"http://"}, "!", ""},
        {{"not a url"}, "!", ""},
        {{}, "!", ""},
    };
    for (const auto& c : cases) {
        std::string first = c.answers.empty() ? "(none)" : c.answers.front();
        auto route = proxyRouteFor(c.answers);
        if (c.curlProxy == "!") {
            ASSERT_FALSE(route.has_value()) << first;
            EXPECT_TRUE(route.error().message.starts_with("the desktop's proxy settings"));
            EXPECT_EQ(route.error().message.find("s3nha"), std::string::npos);
            continue;
        }
        ASSERT_TRUE(route.has_value()) << first << ": " << route.error().message;
        EXPECT_EQ(route->curlProxy, c.curlProxy) << first;
        EXPECT_EQ(route->shown, c.shown) << first;
    }
}

}  // namespace
}  // namespace velmora::update
