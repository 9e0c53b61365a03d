/*
 * Downloads packages from local servers and checks the bytes returned or the exact error text. A
 * test builds an offer with a URL and a size limit, passes it to download, and compares the
 * outcome as one string. The cases cover complete bodies, bodies without a length, refused
 * statuses, the size limit and broken transfers. The last test covers the parsing of
 * Content-Length values on its own.
 */
#include <gtest/gtest.h>

#include "base/random.hpp"
#include "loopback_server.hpp"
#include "update/download.hpp"

namespace velmora::update {
namespace {

using testing::CannedReply;
using testing::LoopbackServer;
using testing::RecordedRequest;

LoopbackServer::Handler always(CannedReply reply) {
    return [reply](const RecordedRequest&) { return reply; };
}

class UpdateDownload : public ::testing::Test {
  protected:
    testing::ScopedEnv noProxy_{"no_proxy", "127.0.0.1,localhost"};

    // The default limit of 1048576 bytes leaves room for the largest body used here, 300 * 1024 =
    // 307200 bytes.
    static UpdateOffer offerFor(std::string url, std::uint64_t maxBytes = 1024 * 1024) {
        UpdateOffer offer;
        offer.version = "0.3.0";
        offer.downloadUrl = std::move(url);
        offer.maxPackageBytes = maxBytes;
        return offer;
    }
    static std::string errorOf(const Result<std::vector<std::uint8_t>>& result) {
        return result ? "downloaded" : result.error().message;
    }
};

TEST_F(UpdateDownload, KeepsTheWholeBodyInMemory) {
    // Random bytes include zeros and values that are not text, so a body handled as a C string or
    // converted on the way would not compare equal.
    auto bytes = randomBytes(300 * 1024).value();
    std::string content(bytes.begin(), bytes.end());
    LoopbackServer server(always({.body = content}));
    auto offer = offerFor(server.url("/velmora.tar.gz"));
    // Headers stored in the offer must go out with the package request, next to the default Accept
    // and User-Agent.
    offer.request.headers = {{"Authorization", "Bearer t"}};
    auto package = download(offer);
    ASSERT_TRUE(package.has_value()) << package.error().message;
    EXPECT_EQ(*package, bytes);
    auto request = server.requests().at(0);
    EXPECT_EQ(request.headers["accept"], "application/octet-stream");
    EXPECT_EQ(request.headers["user-agent"], "shell-plugin-updater/2.14.1");
    EXPECT_EQ(request.headers["authorization"], "Bearer t");
}

TEST_F(UpdateDownload, ABodyWithoutLengthIsReadToTheEnd) {
    // With no length announced there is nothing to compare the size against, so the reader has to
    // take everything up to the end.
    LoopbackServer server(always({.body = std::string(70000, 'p'), .contentLength = ""}));
    EXPECT_EQ(download(offerFor(server.url("/p")))->size(), 70000u);
}

TEST_F(UpdateDownload, StatusesOutsideSuccessAreReportedInBackticks) {
    // A 304 is a failure here too, since it brings no package. 599 has no standard reason phrase,
    // so a fixed placeholder stands in its place.
    const std::pair<int, const char*> cases[] = {
        {404, "`Download request failed with status: 404 Not Found`"},
        {503, "`Download request failed with status: 503 Service Unavailable`"},
        {304, "`Download request failed with status: 304 Not Modified`"},
        {599, "`Download request failed with status: 599 <unknown status code>`"},
    };
    for (const auto& [status, expected] : cases) {
        LoopbackServer server(always({.status = status, .body = "error page"}));
        EXPECT_EQ(errorOf(download(offerFor(server.url("/p")))), expected);
    }
}

TEST_F(UpdateDownload, APackageOverTheLimitIsRefused) {
    LoopbackServer announced(always({.body = "", .contentLength = "5000", .endlessBody = false}));
    LoopbackServer endless(always({.endlessBody = true}));
    // The limit is inclusive: exactly 4096 bytes pass. The announced 5000 bytes are refused with
    // the length in the message, while the endless body is refused by the count of bytes received.
    LoopbackServer exact(always({.body = std::string(4096, 'x')}));
    EXPECT_EQ(errorOf(download(offerFor(announced.url("/p"), 4096))),
              "error reading response body from url (" + announced.url("/p") +
                  "): the response body exceeds the limit of 4096 bytes (Content-Length: 5000)");
    EXPECT_EQ(errorOf(download(offerFor(endless.url("/p"), 4096))),
              "error reading response body from url (" + endless.url("/p") +
                  "): the response body exceeds the limit of 4096 bytes");
    EXPECT_EQ(errorOf(download(offerFor(exact.url("/p"), 4096))), "downloaded");
}

TEST_F(UpdateDownload, TransportFailuresCarryTheClientError) {
    std::string unreachable = "http://127.0.0.1:" + std::to_string(testing::unusedPort()) + "/p";
    EXPECT_TRUE(errorOf(download(offerFor(unreachable)))
                    .starts_with("error sending request for url (" + unreachable + "): "));

    // Five bytes arrive where 1000 were announced. This must be an error, or a cut-off package
    // would pass for a whole one.
    LoopbackServer truncated(always({.body = "short", .contentLength = "1000"}));
    EXPECT_TRUE(errorOf(download(offerFor(truncated.url("/p"))))
                    .starts_with("error reading response body from url ("));
}

TEST(UpdateHttp, ContentLengthValues) {
    // Surrounding white space and one leading plus are accepted. 18446744073709551615 is the
    // largest 64-bit value; one more gives no value instead of wrapping to 0. Signs without
    // digits, inner spaces and trailing letters give no value either.
    const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
        {"1234", 1234},
        {" +42 \r\n", 42},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"-1", std::nullopt},
        {"12a", std::nullopt},
        {"1 2", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(parseContentLength(text), expected) << text;
}

}  // namespace
}  // namespace velmora::update
