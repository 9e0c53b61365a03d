// The check process's answer, read back by the window process.
#include <gtest/gtest.h>

#include "loopback_server.hpp"
#include "update/check_answer.hpp"

namespace velmora::update {
namespace {

using testing::CannedReply;
using testing::LoopbackServer;
using testing::RecordedRequest;

// The release as the fetch reads it from a real server, carried through the
// answer: the offer made from it must be the one the fetch's own reading
// gives, to the last field.
TEST(CheckAnswer, AReleaseCarriedThroughTheAnswerGivesTheSameOffer) {
    // Without this a proxy set in the environment could receive the request meant for the loopback
    // server.
    testing::ScopedEnv noProxy("no_proxy", "127.0.0.1,localhost");
    LoopbackServer server([](const RecordedRequest&) {
        return CannedReply{.body = R"({"version": "v0.3.0", "notes": "Notas \u00e9 \u0001",
            "pub_date": "2024-05-01T12:00:00.5+02:00", "extra": [1.5, null, {"a": true}],
            "platforms": {"linux-x86_64": {"url": "https://dl.example/p.tar.gz",
            "signature": "c2ln"}}})"};
    });
    UpdateSettings settings;
    settings.endpoints = {server.url("/latest.json")};
    settings.dangerousInsecureTransportProtocol = true;
    // The platform is fixed, not taken from the machine running the test, so it matches the
    // linux-x86_64 entry in the body everywhere.
    RunningApp app{"0.2.0", "linux", "x86_64", "app", "/opt/velmora/velmora-desktop"};
    auto context = prepareCheck(settings, app).value();

    auto fetched = fetchManifest(settings, context);
    ASSERT_TRUE(fetched.has_value()) << fetched.error().message;
    auto carried = decodeCheckAnswer(encodeCheckAnswer(fetched));
    ASSERT_TRUE(carried.has_value()) << carried.error().message;
    EXPECT_EQ(carried->endpoint, fetched->endpoint);

    // The first value() unwraps a possible error, the second a possible lack of an offer. Here
    // 0.3.0 is newer than the running 0.2.0, so there is one.
    auto direct = offerFor(settings, context, *fetched->manifest).value().value();
    auto viaAnswer = offerFor(settings, context, *carried->manifest).value().value();
    EXPECT_EQ(viaAnswer.version, direct.version);
    EXPECT_EQ(viaAnswer.notes, direct.notes);
    EXPECT_EQ(viaAnswer.pubDate->offsetMinutes, direct.pubDate->offsetMinutes);
    EXPECT_EQ(viaAnswer.platformKey, direct.platformKey);
    EXPECT_EQ(viaAnswer.downloadUrl, direct.downloadUrl);
    EXPECT_EQ(viaAnswer.signature, direct.signature);
    EXPECT_EQ(viaAnswer.manifest, direct.manifest);
}

TEST(CheckAnswer, AFailedFetchAndNoReleaseTravelAsTheyAre) {
    // The byte 0xff cannot occur in UTF-8. It comes back as ef bf bd, the encoding of the
    // replacement character U+FFFD, with the text around it unchanged.
    auto failed = decodeCheckAnswer(encodeCheckAnswer(fail("Could not fetch \xff a valid JSON")));
    ASSERT_FALSE(failed.has_value());
    // A byte that is not UTF-8 is replaced, never the reason the line is lost.
    EXPECT_EQ(failed.error().message, "Could not fetch \xef\xbf\xbd a valid JSON");

    EXPECT_FALSE(failed.error().network);
    Error offline("error sending request for url (https://u/): Could not resolve host: u");
    offline.network = true;
    auto unreachable = decodeCheckAnswer(encodeCheckAnswer(std::unexpected(offline)));
    ASSERT_FALSE(unreachable.has_value());
    EXPECT_TRUE(unreachable.error().network);  // so the shell asks again when the network is back

    // Finding no release is a success with an empty manifest, not an error, and the endpoint that
    // was asked still comes through.
    auto none = decodeCheckAnswer(encodeCheckAnswer(FetchedManifest{std::nullopt, "https://u/"}));
    ASSERT_TRUE(none.has_value()) << none.error().message;
    EXPECT_FALSE(none->manifest.has_value());
    EXPECT_EQ(none->endpoint, "https://u/");
}

TEST(CheckAnswer, AnAnswerOfNoKnownFormIsAnErrorOfItsOwn) {
    // The last case is one byte over the limit and consists of spaces. It would not parse as an
    // object either, so the expected message shows that the size is checked before the parsing.
    const std::pair<std::string, std::string> cases[] = {
        {"", "the update check answered nothing"},
        {"{\"endpoint\": \"u\", \"release\": nu",
         "the update check answered something that is not a JSON object"},
        {"[]", "the update check answered something that is not a JSON object"},
        {"{\"error\": 7}", "the update check answered an error that is not text"},
        {"{\"endpoint\": \"u\"}", "the update check answered neither an error nor a release"},
        {"{\"endpoint\": 1, \"release\": null}",
         "the update check answered neither an error nor a release"},
        {"{\"endpoint\": \"u\", \"release\": {\"url\": \"x\"}}", "missing field `version`"},
        {std::string(kMaxCheckAnswerBytes + 1, ' '),
         "the update check answered more than " + std::to_string(kMaxCheckAnswerBytes) + " bytes"},
    };
    for (const auto& [answer, message] : cases) {
        auto decoded = decodeCheckAnswer(answer);
        // Only the first 60 characters are printed, which keeps the oversized answer out of the
        // test's output.
        ASSERT_FALSE(decoded.has_value()) << answer.substr(0, 60);
        EXPECT_EQ(decoded.error().message, message) << answer.substr(0, 60);
    }
}

}  // namespace
}  // namespace velmora::update
