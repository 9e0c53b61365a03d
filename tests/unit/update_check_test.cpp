/*
 * Runs whole update checks against local HTTP servers that give canned replies, from the settings
 * to the resulting offer. The fixture turns server URLs into settings, prepares a check for a
 * 0.2.0 install on linux x86_64 and runs it. The outcome has three states: an error, a success
 * without an update, or a success with an offer. Endpoints are tried in the order given, and much
 * of what is tested is which answers end that loop and which let it go on. The servers record
 * their requests, so a test can also prove that a later endpoint was not contacted.
 */
#include "update/update_check.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "loopback_server.hpp"

namespace velmora::update {
namespace {

using testing::CannedReply;
using testing::LoopbackServer;
using testing::RecordedRequest;

// The values are pasted in without JSON escaping, so they must hold no quotes or backslashes. With
// the url at the top level and no platforms table, the result fits whatever platform is asking.
std::string manifest(const std::string& version,
                     const std::string& url = "https://dl.example/p.tar.gz") {
    return R"({"version": ")" + version + R"(", "url": ")" + url + R"(", "signature": "c2ln"})";
}

// The lambda holds its own copy of the reply, so the temporary passed in may die while the server
// still runs, and repeated requests get the same answer.
LoopbackServer::Handler always(CannedReply reply) {
    return [reply](const RecordedRequest&) { return reply; };
}

class UpdateCheck : public ::testing::Test {
  protected:
    // Loopback traffic must not go to a proxy the machine may have set.
    testing::ScopedEnv noProxy_{"no_proxy", "127.0.0.1,localhost"};

    static UpdateSettings settingsFor(std::vector<std::string> endpoints) {
        UpdateSettings settings;
        settings.endpoints = std::move(endpoints);
        settings.dangerousInsecureTransportProtocol = true;
        return settings;
    }
    // The prepared check is unwrapped with value(), which throws if preparation fails. An error
    // that a test reads from the returned result therefore comes from check itself.
    static Result<CheckOutcome> run(const UpdateSettings& settings) {
        RunningApp app{"0.2.0", "linux", "x86_64", "app", "/opt/velmora/velmora-desktop"};
        return check(settings, prepareCheck(settings, app).value());
    }
    // Flattens the nested result into one string for comparison: a missing value inside a success
    // is "no update", a present one is "offer", and a failure gives its message.
    static std::string errorOf(const Result<CheckOutcome>& outcome) {
        if (outcome)
            return *outcome ? "offer" : "no update";
        return outcome.error().message;
    }
};

TEST_F(UpdateCheck, NoContentEndsTheCheckBeforeLaterEndpoints) {
    LoopbackServer first(always({.status = 204}));
    LoopbackServer second(always({.body = manifest("0.3.0")}));
    auto outcome = run(settingsFor({first.url("/latest.json"), second.url("/latest.json")}));
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    // The outer result succeeded while the inner optional is empty: 204 is a valid answer, not an
    // error.
    EXPECT_FALSE(outcome->has_value());
    EXPECT_TRUE(second.requests().empty());
}

TEST_F(UpdateCheck, ANetworkFailureOutlivesALaterNotFound) {
    std::string unreachable =
        "http://127.0.0.1:" + std::to_string(testing::unusedPort()) + "/latest.json";
    // The 404 comes second on purpose. If the last failure won, the connection error would be lost
    // and the assertions below would fail.
    LoopbackServer missing(always({.status = 404, .body = "not here"}));
    auto outcome = run(settingsFor({unreachable, missing.url("/latest.json")}));
    EXPECT_TRUE(
        errorOf(outcome).starts_with("error sending request for url (" + unreachable + "): "))
        << errorOf(outcome);
    EXPECT_TRUE(outcome.error().network);
    // The failed connection did not end the loop; the second endpoint was still asked once.
    EXPECT_EQ(missing.requests().size(), 1u);

    // What a server answered is no network failure.
    EXPECT_FALSE(run(settingsFor({missing.url("/latest.json")})).error().network);
    // Unlike the 404, this reply arrives with success and fails in parsing, yet it still counts as
    // something the server answered.
    LoopbackServer html(always({.body = "<html>maintenance</html>"}));
    EXPECT_FALSE(run(settingsFor({html.url("/latest.json")})).error().network);
}

TEST_F(UpdateCheck, StatusesOutsideSuccessAloneGiveTheGenericError) {
    LoopbackServer missing(always({.status = 404}));
    // The 500 reply carries a valid manifest, which shows that the body of a reply outside 2xx is
    // not taken as a release.
    LoopbackServer broken(always({.status = 500, .body = manifest("0.3.0")}));
    EXPECT_EQ(errorOf(run(settingsFor({missing.url("/a"), broken.url("/b")}))),
              "Could not fetch a valid release JSON from the remote");
}

TEST_F(UpdateCheck, AnInvalidManifestIsSkippedForAValidOne) {
    // This is valid JSON with a version, but it has neither a platforms table nor a url, so it
    // fails as a manifest and not as a document.
    LoopbackServer invalid(always({.body = R"({"version": "0.3.0"})"}));
    // A URL of its own lets the assertion tell that the offer came from the second endpoint.
    LoopbackServer valid(always({.body = manifest("0.3.0", "https://dl.example/second.tar.gz")}));
    auto outcome = run(settingsFor({invalid.url("/latest.json"), valid.url("/latest.json")}));
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    ASSERT_TRUE(outcome->has_value());
    EXPECT_EQ((*outcome)->downloadUrl, "https://dl.example/second.tar.gz");

    // A later status outside 2xx leaves the manifest error in place.
    LoopbackServer missing(always({.status = 404}));
    outcome = run(settingsFor({invalid.url("/latest.json"), missing.url("/latest.json")}));
    EXPECT_EQ(errorOf(outcome), "the `url` field was not set on the updater response");
}

// Contrast with the test above: JSON that is no valid manifest lets the loop go on, while a body
// that is not JSON at all ends it.
TEST_F(UpdateCheck, ABodyThatIsNotJsonStopsTheLoop) {
    LoopbackServer html(always({.body = "<html>maintenance</html>"}));
    LoopbackServer valid(always({.body = manifest("0.3.0")}));
    auto outcome = run(settingsFor({html.url("/latest.json"), valid.url("/latest.json")}));
    EXPECT_TRUE(errorOf(outcome).starts_with("error decoding response body: ")) << errorOf(outcome);
    EXPECT_TRUE(valid.requests().empty());
}

TEST_F(UpdateCheck, BuildsTheOfferFromTheManifestAndTheSettings) {
    LoopbackServer server(always({.body = R"({"version": "vv0.3.0", "notes": "Notas",
        "pub_date": "2024-05-01T12:00:00.5+02:00", "platforms": {
        "linux-x86_64": {"url": "https://dl.example/plain.tar.gz", "signature": "c2ln"}}})"}));
    // Placeholders are replaced in both spellings, plain braces and percent-encoded ones. For this
    // install the path becomes /linux/x86_64/0.2.0, as the recorded request confirms below.
    auto settings = settingsFor({server.url("/{{target}}/{{arch}}/%7B%7Bcurrent_version%7D%7D")});
    settings.requireSignedVersion = true;
    settings.maxPackageBytes = 1234;
    settings.headers = {{"X-Channel", "stable"}};
    auto outcome = run(settings);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    ASSERT_TRUE(outcome->has_value());
    const UpdateOffer& offer = **outcome;
    EXPECT_EQ(offer.version, "0.3.0");
    EXPECT_EQ(offer.currentVersion, "0.2.0");
    EXPECT_EQ(offer.notes, "Notas");
    // The offset +02:00 is kept as 2 * 60 = 120 minutes.
    EXPECT_EQ(offer.pubDate->offsetMinutes, 120);
    // The key with the bundle type, linux-x86_64-app, is absent from this manifest, so the plain
    // key is the one that matched.
    EXPECT_EQ(offer.platformKey, "linux-x86_64");
    EXPECT_EQ(offer.downloadUrl, "https://dl.example/plain.tar.gz");
    EXPECT_EQ(offer.signature, "c2ln");
    // The offer keeps the raw JSON beside the parsed values, so the prefix stripped from
    // offer.version is still present here.
    EXPECT_EQ(offer.manifest.at("version"), "vv0.3.0");
    EXPECT_TRUE(offer.requireSignedVersion);
    EXPECT_EQ(offer.maxPackageBytes, 1234u);
    // This is the folder of the executable path /opt/velmora/velmora-desktop given in run.
    EXPECT_EQ(offer.extractPath, "/opt/velmora");
    // The offer carries just the configured header. The Accept and User-Agent values seen in the
    // request below are not added to this list.
    ASSERT_EQ(offer.request.headers.size(), 1u);

    auto request = server.requests().at(0);
    EXPECT_EQ(request.target, "/linux/x86_64/0.2.0");
    EXPECT_EQ(request.headers["accept"], "application/json");
    EXPECT_EQ(request.headers["user-agent"], "shell-plugin-updater/2.14.1");
    EXPECT_EQ(request.headers["x-channel"], "stable");
}

TEST_F(UpdateCheck, AGivenAcceptHeaderIsKept) {
    LoopbackServer server(always({.body = manifest("0.3.0")}));
    auto settings = settingsFor({server.url("/latest.json")});
    // Written in lower case to show that the default application/json gives way to a caller's
    // header however its name is spelled.
    settings.headers = {{"accept", "application/vnd.velmora+json"}};
    ASSERT_TRUE(run(settings).has_value());
    EXPECT_EQ(server.requests().at(0).headers["accept"], "application/vnd.velmora+json");
}

TEST_F(UpdateCheck, AHeaderThatWouldSplitTheRequestIsRefusedBeforeSending) {
    LoopbackServer server(always({.body = manifest("0.3.0")}));
    auto settings = settingsFor({server.url("/latest.json")});
    // The CR LF would end this header line and begin a second header. The error names the header
    // but leaves out its value.
    settings.headers = {{"X-Channel", "stable\r\nX-Injected: 1"}};
    EXPECT_EQ(errorOf(run(settings)), "invalid HTTP header `X-Channel`");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(UpdateCheck, VersionRuleAndPlatformKeys) {
    // A release is offered when its version is above 0.2.0 in semantic version order. A
    // pre-release sorts before its own release, so 0.2.0-rc.1 is older than 0.2.0, while
    // 0.3.0-beta.1 is newer.
    const std::pair<std::string, std::string> cases[] = {
        {manifest("0.2.0"), "no update"},
        {manifest("0.2.0-rc.1"), "no update"},
        {manifest("0.1.9"), "no update"},
        {manifest("0.2.1"), "offer"},
        {manifest("0.3.0-beta.1"), "offer"},
        {R"({"version": "0.3.0", "platforms": {"darwin-x86_64": {"url": "https://a.example/p",
            "signature": "s"}}})",
         "None of the fallback platforms `[\"linux-x86_64-app\", \"linux-x86_64\"]` were found in "
         "the response `platforms` object"},
        // Not an update: the platform table is never consulted.
        {R"({"version": "0.1.0", "platforms": {}})", "no update"},
    };
    for (const auto& [body, expected] : cases) {
        LoopbackServer server(always({.body = body}));
        EXPECT_EQ(errorOf(run(settingsFor({server.url("/latest.json")}))), expected) << body;
    }
}

TEST_F(UpdateCheck, ARedirectIsFollowed) {
    LoopbackServer server([](const RecordedRequest& request) -> CannedReply {
        // The manifest is served for other paths than /old, so an offer proves that the relative
        // Location was resolved and requested.
        if (request.target == "/old")
            return {.status = 302, .headers = {{"Location", "/new"}}};
        return {.body = manifest("0.3.0")};
    });
    EXPECT_EQ(errorOf(run(settingsFor({server.url("/old")}))), "offer");
}

TEST_F(UpdateCheck, AnOversizedReleaseBodyIsRefusedAndStopsTheLoop) {
    // The announced length is 2 * 1048576 = 2097152 bytes although the body has two, so this case
    // is about the header alone.
    LoopbackServer announced(
        always({.body = "{}", .contentLength = std::to_string(2 * kMaxManifestBytes)}));
    // This body has no end, so the reader must count bytes and give up at the limit; waiting for
    // the end would hang the test.
    LoopbackServer endless(always({.body = "{\"notes\": \"", .endlessBody = true}));
    LoopbackServer valid(always({.body = manifest("0.3.0")}));
    for (auto* server : {&announced, &endless}) {
        auto outcome = run(settingsFor({server->url("/latest.json"), valid.url("/latest.json")}));
        EXPECT_NE(errorOf(outcome).find("exceeds the limit of 1048576 bytes"), std::string::npos)
            << errorOf(outcome);
    }
    EXPECT_TRUE(valid.requests().empty());
}

TEST_F(UpdateCheck, AStalledServerHoldsOnlyItsOwnCaller) {
    // Held by pointer so that the server can be destroyed in the middle of the test, while a check
    // is still waiting on it.
    auto stalled = std::make_unique<LoopbackServer>(always({.stallBeforeReply = true}));
    LoopbackServer healthy(always({.body = manifest("0.3.0")}));
    // The async policy forces a separate thread. A deferred task would not start until get(), and
    // wait_for would then report deferred instead of timeout.
    auto waiting = std::async(std::launch::async,
                              [&] { return run(settingsFor({stalled->url("/latest.json")})); });
    EXPECT_EQ(errorOf(run(settingsFor({healthy.url("/latest.json")}))), "offer");
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    stalled.reset();  // the server goes away: the stalled check ends with an error
    EXPECT_TRUE(errorOf(waiting.get()).starts_with("error sending request for url"));
}

TEST_F(UpdateCheck, ATimeOutAppliesWhenSet) {
    LoopbackServer stalled(always({.stallBeforeReply = true}));
    auto settings = settingsFor({stalled.url("/latest.json")});
    settings.timeout = std::chrono::milliseconds(200);
    auto started = std::chrono::steady_clock::now();
    // The first letter is left out so that both "Timed out" and "timed out" match.
    EXPECT_NE(errorOf(run(settings)).find("imed out"), std::string::npos);
    // The bound is far above the 200 ms limit to allow for slow machines, yet low enough to catch
    // a timeout that is ignored.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST_F(UpdateCheck, AnEndpointThatIsNotAUrlAfterSubstitutionEndsTheCheck) {
    LoopbackServer valid(always({.body = manifest("0.3.0")}));
    auto settings = settingsFor({"http://[{{arch}}/latest.json", valid.url("/latest.json")});
    EXPECT_NE(errorOf(run(settings)), "offer");
    EXPECT_TRUE(valid.requests().empty());
}

}  // namespace
}  // namespace velmora::update
