/*
 * Runs a table of URLs through NavigationPolicy and checks which it allows and which it refuses
 * and hands to the opener callback. A URL is parsed before the policy sees it, so the decision
 * rests on its scheme and host and not on where a familiar name appears in the text. Every row
 * gets its own policy and its own list of opened URLs, so calls can be counted per row.
 */
#include "app/navigation_policy.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <vector>

namespace velmora::app {
namespace {

// These three hosts are matched exactly. Plain localhost is allowed without being listed here,
// while the loopback addresses in number form are refused.
PlatformSettings settings() {
    PlatformSettings s;
    s.platformHost = "plataforma.velmoraft.com.br";
    s.apiHost = "api.velmoraft.com.br";
    s.localAssetHost = "shell.localhost";
    return s;
}

// A false in allowed also means that the opener must receive the URL exactly once.
struct Case {
    const char* url;
    bool allowed;
};

class NavigationPolicyTable : public testing::TestWithParam<Case> {};

// In the lookalike rows the platform's name sits in a subdomain prefix, path, query, fragment or
// before an @, where it is user information and not the host. A trailing dot also makes a
// different host, but a difference in letter case does not.
TEST_P(NavigationPolicyTable, DecidesOnSchemeAndExactHostOnly) {
    std::vector<std::string> opened;
    NavigationPolicy policy(settings(), [&](const std::string& url) { opened.push_back(url); });
    auto url = parseUrl(GetParam().url);
    // Every row must parse, even "https:", so a refusal below comes from the policy and not from
    // the parser.
    ASSERT_TRUE(url.has_value()) << GetParam().url;
    EXPECT_EQ(policy.decide(*url), GetParam().allowed) << GetParam().url;
    if (GetParam().allowed) {
        EXPECT_TRUE(opened.empty());
    } else {
        // Handed over once, as the parser's normal form of the same URL.
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0], url->text);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Urls, NavigationPolicyTable,
    testing::Values(
        // The platform, its API and local hosts, any path, query, port or plain http.
        Case{"https://plataforma.velmoraft.com.br/", true},
        Case{"https://plataforma.velmoraft.com.br/mercado/ordens?ativo=PETR4#livro", true},
        Case{"http://plataforma.velmoraft.com.br/", true},
        Case{"https://PLATAFORMA.VelmoraFT.com.br/", true},
        Case{"https://api.velmoraft.com.br/v1/cotacoes", true}, Case{"http://localhost/", true},
        Case{"http://localhost:5173/dev", true}, Case{"https://shell.localhost/index.html", true},
        // Always allowed whatever follows.
        Case{"about:blank", true}, Case{"data:text/html,<p>oi</p>", true},
        Case{"blob:https://plataforma.velmoraft.com.br/5f0c-11aa", true},
        Case{"app://localhost/", true},
        // Everything else goes to the browser or the system.
        Case{"https://www.exemplo.com.br/", false}, Case{"http://127.0.0.1:47811/", false},
        Case{"http://[::1]/", false}, Case{"mailto:suporte@velmoraft.com.br", false},
        Case{"tel:+551140028922", false}, Case{"file:///etc/passwd", false},
        Case{"ftp://plataforma.velmoraft.com.br/", false}, Case{"https:", false},
        Case{"javascript:alert(1)", false},
        // Lookalikes of an exact host check.
        Case{"https://plataforma.velmoraft.com.br.evil.example/", false},
        Case{"https://evil.example/plataforma.velmoraft.com.br", false},
        Case{"https://plataforma.velmoraft.com.br@evil.example/", false},
        Case{"https://evil.example/#@plataforma.velmoraft.com.br", false},
        Case{"https://evil.example/?plataforma.velmoraft.com.br", false},
        Case{"https://plataforma.velmoraft.com.br./", false},
        Case{"https://xn--plataforma-velmoraft-j2b.com.br/", false},
        Case{"https://localhost.evil.example/", false},
        Case{"https://evilplataforma.velmoraft.com.br/", false},
        Case{"https://sub.api.velmoraft.com.br/", false}),
    [](const testing::TestParamInfo<Case>& info) {
        // GoogleTest needs unique names made of letters, digits and underscores. The index keeps
        // apart URLs that flatten to the same text: "about:blank", at index 8, becomes
        // "8_about_blank".
        std::string name = std::to_string(info.index) + "_";
        // std::isalnum is undefined for negative values, hence the cast to unsigned char.
        for (const char* c = info.param.url; *c; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

// A null opener must not be called, and its absence must not turn a refusal into permission.
TEST(NavigationPolicy, RefusesWithoutAnOpener) {
    NavigationPolicy quiet(settings(), nullptr);
    EXPECT_FALSE(quiet.decide(*parseUrl("https://www.exemplo.com.br/")));
}

}  // namespace
}  // namespace velmora::app
