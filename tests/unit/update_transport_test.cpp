#include <gtest/gtest.h>

#include "loopback_server.hpp"
#include "update/download.hpp"
#include "update/update_check.hpp"
#include "update_test_support.hpp"

namespace velmora::update {
namespace {

using testing::CannedReply;
using testing::LoopbackServer;
using testing::RecordedRequest;
using testing::ScopedEnv;

constexpr const char* kManifest =
    R"({"version": "0.3.0", "url": "http://downloads.velmora.test/p.tar.gz", "signature": "c2ln"})";

Result<CheckOutcome> runCheck(const UpdateSettings& settings) {
    RunningApp app{"0.2.0", "linux", "x86_64", "app", "/opt/velmora/velmora-desktop"};
    return check(settings, prepareCheck(settings, app).value());
}

std::string outcomeOf(const Result<CheckOutcome>& outcome) {
    if (outcome)
        return *outcome ? "offer" : "no update";
    return outcome.error().message;
}

// A certificate for "localhost" made by openssl, served by a small Python
// HTTPS file server.
class UpdateTls : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        folder_ = new testing::TempDir();
        testing::runChecked({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                             "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj",
                             "/CN=localhost", "-addext", "subjectAltName=DNS:localhost", "-keyout",
                             *folder_ / "key.pem", "-out", *folder_ / "cert.pem"});
        std::filesystem::create_directory(*folder_ / "www");
        testing::writeFile(
            *folder_ / "www" / "latest.json",
            R"({"version": "0.3.0", "url": "https://localhost/p", "signature": "c2ln"})");
        testing::writeFile(*folder_ / "www" / "p.tar.gz", "package bytes");
        server_ = new testing::ChildProcess(
            {"/usr/bin/python3", VELMORA_SOURCE_DIR "/tests/fixtures/https_file_server.py",
             *folder_ / "www", *folder_ / "cert.pem", *folder_ / "key.pem"});
    }
    static void TearDownTestSuite() {
        delete server_;
        delete folder_;
    }

    static std::string url(const std::string& host, const std::string& path) {
        return "https://" + host + ":" + server_->firstLine() + path;
    }
    static UpdateSettings settingsFor(const std::string& host, bool trustTestCa) {
        UpdateSettings settings;
        settings.endpoints = {url(host, "/latest.json")};
        if (trustTestCa) {
            std::string ca = *folder_ / "cert.pem";
            settings.adjustClient = [ca](CURL* curl) {
                curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
            };
        }
        return settings;
    }

    ScopedEnv noProxy_{"no_proxy", "127.0.0.1,localhost"};
    static inline testing::TempDir* folder_ = nullptr;
    static inline testing::ChildProcess* server_ = nullptr;
};

TEST_F(UpdateTls, ValidatesCertificatesAndHostNamesUnlessTold) {
    ASSERT_FALSE(server_->firstLine().empty()) << "the HTTPS fixture server did not start";
    struct Case {
        const char* host;
        bool trustTestCa;
        bool acceptInvalidCerts;
        bool acceptInvalidHostnames;
        bool offered;
    };
    const Case cases[] = {
        {"localhost", true, false, false, true},
        {"localhost", false, false, false, false},  // unknown issuer
        {"localhost", false, true, false, true},
        {"127.0.0.1", true, false, false, false},  // name not in the certificate
        {"127.0.0.1", true, false, true, true},
    };
    for (const auto& c : cases) {
        auto settings = settingsFor(c.host, c.trustTestCa);
        settings.dangerousAcceptInvalidCerts = c.acceptInvalidCerts;
        settings.dangerousAcceptInvalidHostnames = c.acceptInvalidHostnames;
        auto outcome = runCheck(settings);
        EXPECT_EQ(outcomeOf(outcome) == "offer", c.offered) << c.host << ": " << outcomeOf(outcome);
        if (!c.offered) {
            EXPECT_TRUE(outcomeOf(outcome).starts_with("error sending request for url"))
                << outcomeOf(outcome);
        }
    }
}

TEST_F(UpdateTls, TheDownloadUsesTheCheckSettings) {
    auto outcome = runCheck(settingsFor("localhost", true));
    ASSERT_EQ(outcomeOf(outcome), "offer");
    UpdateOffer offer = **outcome;
    offer.downloadUrl = url("localhost", "/p.tar.gz");
    auto package = download(offer);
    ASSERT_TRUE(package.has_value()) << package.error().message;
    EXPECT_EQ(std::string(package->begin(), package->end()), "package bytes");

    offer.request.adjustClient = nullptr;  // without the test CA the same download fails
    EXPECT_FALSE(download(offer).has_value());
}

class UpdateProxy : public ::testing::Test {
  protected:
    // Records what reaches it and answers like the origin would.
    LoopbackServer proxy_{[](const RecordedRequest& request) -> CannedReply {
        if (request.target.ends_with("/latest.json"))
            return {.body = kManifest};
        return {.body = "package via proxy"};
    }};
    ScopedEnv httpsProxy_{"https_proxy", std::nullopt};
    ScopedEnv allProxy_{"all_proxy", std::nullopt};
    ScopedEnv noProxy_{"no_proxy", std::nullopt};
    ScopedEnv noProxyUpper_{"NO_PROXY", std::nullopt};

    static UpdateSettings settingsFor(std::string endpoint) {
        UpdateSettings settings;
        settings.endpoints = {std::move(endpoint)};
        settings.dangerousInsecureTransportProtocol = true;
        return settings;
    }
};

TEST_F(UpdateProxy, TheDesktopsProxyIsUsedByCheckAndDownload) {
    auto settings = settingsFor("http://updates.velmora.test/latest.json");
    std::vector<std::string> asked;
    std::string proxy = "http://127.0.0.1:" + std::to_string(proxy_.port());
    settings.desktopProxy = [&](const std::string& url) -> Result<std::vector<std::string>> {
        asked.push_back(url);
        return std::vector<std::string>{proxy, "direct://"};
    };
    auto outcome = runCheck(settings);
    ASSERT_EQ(outcomeOf(outcome), "offer");
    auto package = download(**outcome);
    ASSERT_TRUE(package.has_value()) << package.error().message;
    EXPECT_EQ(std::string(package->begin(), package->end()), "package via proxy");

    auto requests = proxy_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "http://updates.velmora.test/latest.json");
    EXPECT_EQ(requests[0].headers["user-agent"], "shell-plugin-updater/2.14.1");
    EXPECT_EQ(requests[1].target, "http://downloads.velmora.test/p.tar.gz");
    EXPECT_EQ(asked, (std::vector<std::string>{"http://updates.velmora.test/latest.json",
                                               "http://downloads.velmora.test/p.tar.gz"}));
}

TEST_F(UpdateProxy, ADirectAnswerGoesDirectWhateverTheEnvironmentSays) {
    // The desktop's answer already weighed the environment; libcurl must not
    // add it back.
    ScopedEnv httpProxy("http_proxy", "http://127.0.0.1:" + std::to_string(proxy_.port()));
    LoopbackServer origin([](const RecordedRequest&) { return CannedReply{.body = kManifest}; });
    auto settings = settingsFor(origin.url("/latest.json"));
    settings.desktopProxy = [](const std::string&) -> Result<std::vector<std::string>> {
        return std::vector<std::string>{"direct://"};
    };
    EXPECT_EQ(outcomeOf(runCheck(settings)), "offer");
    EXPECT_EQ(origin.requests().size(), 1u);
    EXPECT_TRUE(proxy_.requests().empty());
}

TEST_F(UpdateProxy, AProxyThatAsksForAPasswordEndsTheCheck) {
    LoopbackServer guarded([](const RecordedRequest&) {
        return CannedReply{.status = 407,
                           .body = "who are you",
                           .headers = {{"Proxy-Authenticate", "Basic realm=\"corp\""}}};
    });
    auto settings = settingsFor("http://updates.velmora.test/latest.json");
    settings.endpoints.push_back("http://mirror.velmora.test/latest.json");
    std::string proxy = "http://ana:s3nha@127.0.0.1:" + std::to_string(guarded.port());
    settings.desktopProxy = [&](const std::string&) -> Result<std::vector<std::string>> {
        return std::vector<std::string>{proxy};
    };
    std::string expected = "the proxy 127.0.0.1:" + std::to_string(guarded.port()) +
                           " asks for a password (407 Proxy Authentication Required), which the "
                           "update cannot give";
    EXPECT_EQ(outcomeOf(runCheck(settings)), expected);
    EXPECT_EQ(guarded.requests().size(), 1u);  // the second endpoint is not tried

    // An https endpoint meets the 407 on the tunnel's CONNECT.
    settings.endpoints = {"https://updates.velmora.test/latest.json"};
    EXPECT_EQ(outcomeOf(runCheck(settings)), expected);

    UpdateOffer offer;
    offer.downloadUrl = "http://downloads.velmora.test/p.tar.gz";
    offer.maxPackageBytes = 1024;
    offer.request = requestSettingsOf(settings);
    auto package = download(offer);
    ASSERT_FALSE(package.has_value());
    EXPECT_EQ(package.error().message, expected);
}

TEST_F(UpdateProxy, AnUnreadableOrUnusableAnswerIsAnError) {
    LoopbackServer origin([](const RecordedRequest&) { return CannedReply{.body = kManifest}; });
    auto settings = settingsFor(origin.url("/latest.json"));
    settings.desktopProxy = [](const std::string&) -> Result<std::vector<std::string>> {
        return fail("the desktop's proxy settings gave no answer within 10 s");
    };
    EXPECT_TRUE(outcomeOf(runCheck(settings)).ends_with("gave no answer within 10 s"));
    settings.desktopProxy = [](const std::string&) -> Result<std::vector<std::string>> {
        return std::vector<std::string>{"ftp://proxy.corp:21"};
    };
    EXPECT_TRUE(outcomeOf(runCheck(settings)).ends_with("which the update cannot use"));
    EXPECT_TRUE(origin.requests().empty());
}

TEST_F(UpdateProxy, AConfiguredProxyWinsAndAddsAMissingScheme) {
    ScopedEnv httpProxy("http_proxy", "http://127.0.0.1:" + std::to_string(testing::unusedPort()));
    auto settings = settingsFor("http://updates.velmora.test/latest.json");
    settings.proxy = "127.0.0.1:" + std::to_string(proxy_.port());
    EXPECT_EQ(outcomeOf(runCheck(settings)), "offer");
    EXPECT_EQ(proxy_.requests().size(), 1u);

    settings.proxy = "http://[::1";
    EXPECT_TRUE(outcomeOf(runCheck(settings)).starts_with("invalid proxy URL: "));
}

TEST_F(UpdateProxy, ProxiesCanBeSwitchedOff) {
    ScopedEnv httpProxy("http_proxy", "http://127.0.0.1:" + std::to_string(proxy_.port()));
    LoopbackServer origin([](const RecordedRequest&) { return CannedReply{.body = kManifest}; });
    auto settings = settingsFor(origin.url("/latest.json"));
    settings.noProxy = true;
    EXPECT_EQ(outcomeOf(runCheck(settings)), "offer");
    EXPECT_EQ(origin.requests().size(), 1u);
    EXPECT_TRUE(proxy_.requests().empty());
}

}  // namespace
}  // namespace velmora::update
