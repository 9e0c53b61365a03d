#include "update/update_settings.hpp"

#include <gtest/gtest.h>

#include "update/endpoint_url.hpp"
#include "update/update_context.hpp"
#include "update/updater_service.hpp"

namespace velmora::update {
namespace {

using nlohmann::json;

json entryWith(json extra = json::object()) {
    json entry = {{"endpoints", {"https://updates.example/latest.json"}},
                  {"pubkey", "cHVia2V5"},
                  {"windows", {{"installMode", "passive"}}}};
    entry.update(extra);
    return entry;
}

TEST(UpdateSettings, ReadsTheConfiguredEntryWithDefaults) {
    auto settings = parseUpdateSettings(entryWith());
    ASSERT_TRUE(settings.has_value()) << settings.error().message;
    EXPECT_EQ(settings->endpoints, std::vector<std::string>{"https://updates.example/latest.json"});
    EXPECT_EQ(settings->pubkey, "cHVia2V5");
    EXPECT_EQ(settings->windows->installMode, "passive");
    EXPECT_FALSE(settings->dangerousInsecureTransportProtocol ||
                 settings->dangerousAcceptInvalidCerts ||
                 settings->dangerousAcceptInvalidHostnames || settings->requireSignedVersion ||
                 settings->allowDowngrades);
    EXPECT_EQ(settings->maxPackageBytes, kDefaultMaxPackageBytes);
    EXPECT_FALSE(settings->timeout || settings->proxy || settings->target);

    auto none = parseUpdateSettings(nullptr);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->endpoints.empty());
}

TEST(UpdateSettings, ReadsEachFlagUnderBothSpellings) {
    struct Case {
        const char* camel;
        const char* hyphenated;
        bool UpdateSettings::*field;
    };
    const Case cases[] = {
        {"dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol",
         &UpdateSettings::dangerousInsecureTransportProtocol},
        {"dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs",
         &UpdateSettings::dangerousAcceptInvalidCerts},
        {"dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames",
         &UpdateSettings::dangerousAcceptInvalidHostnames},
        {"requireSignedVersion", "require-signed-version", &UpdateSettings::requireSignedVersion},
    };
    for (const auto& c : cases) {
        for (const char* key : {c.camel, c.hyphenated}) {
            auto settings = parseUpdateSettings(entryWith({{key, true}}));
            ASSERT_TRUE(settings.has_value()) << key;
            EXPECT_TRUE((*settings).*c.field) << key;
        }
        auto both = parseUpdateSettings(entryWith({{c.camel, true}, {c.hyphenated, false}}));
        ASSERT_FALSE(both.has_value());
        EXPECT_EQ(both.error().message, "duplicate field `" + std::string(c.camel) + "`");
    }
    EXPECT_TRUE(parseUpdateSettings(entryWith({{"allowDowngrades", true}}))->allowDowngrades);
    EXPECT_FALSE(parseUpdateSettings(entryWith({{"allow-downgrades", true}}))->allowDowngrades);
}

TEST(UpdateSettings, ConversionErrors) {
    const std::pair<json, std::string> cases[] = {
        {json::array(), "invalid type for `updater`: array, expected an object"},
        {{{"pubkey", "k"}}, "missing field `endpoints`"},
        {{{"endpoints", json::array()}}, "missing field `pubkey`"},
        {entryWith({{"endpoints", "https://a.example"}}),
         "invalid type for `endpoints`: string, expected an array of URL strings"},
        {entryWith({{"endpoints", {"not a url"}}}), "invalid value for `endpoints`: "},
        {entryWith({{"requireSignedVersion", "yes"}}),
         "invalid type for `requireSignedVersion`: string, expected a boolean"},
        {entryWith({{"windows", {{"installerArgs", {1}}}}}),
         "invalid type for `installerArgs`: number, expected an array of strings"},
    };
    for (const auto& [entry, expected] : cases) {
        auto settings = parseUpdateSettings(entry);
        ASSERT_FALSE(settings.has_value()) << entry.dump();
        EXPECT_TRUE(settings.error().message.starts_with(expected)) << settings.error().message;
    }
}

TEST(UpdateSettings, RegistrationEnforcesHttpsUnlessPlainTransportIsAllowed) {
    auto load = [](json entry) {
        return loadUpdateSettings(ServiceSettings({{"updater", entry}}));
    };
    const std::string rule =
        "The configured updater endpoint must use a secure protocol like `https`.";
    EXPECT_TRUE(load(entryWith()).has_value());
    json twoEndpoints = entryWith({{"endpoints", {"https://a.example/x", "http://b.example/x"}}});
    EXPECT_EQ(load(twoEndpoints).error().message, rule);
    EXPECT_EQ(load(entryWith({{"endpoints", {"ftp://a.example/x"}}})).error().message, rule);
    twoEndpoints["dangerous-insecure-transport-protocol"] = true;
    EXPECT_TRUE(load(twoEndpoints).has_value());
    EXPECT_EQ(load(json::array()).error().message,
              "plugins.updater: invalid type for `updater`: array, expected an object");
    EXPECT_TRUE(load(nullptr).has_value());
}

RunningApp linuxApp(std::filesystem::path executable = "/opt/velmora/velmora-desktop") {
    return {"0.2.0", "linux", "x86_64", "app", std::move(executable)};
}

TEST(UpdateSettings, PreparingACheck) {
    UpdateSettings settings = parseUpdateSettings(entryWith()).value();
    auto context = prepareCheck(settings, linuxApp());
    ASSERT_TRUE(context.has_value()) << context.error().message;
    EXPECT_EQ(context->platformKeys,
              (std::vector<std::string>{"linux-x86_64-app", "linux-x86_64"}));
    EXPECT_EQ(context->target, "linux");
    EXPECT_EQ(context->extractPath, "/opt/velmora");
    EXPECT_FALSE(context->targetOverridden);

    settings.target = "custom-target";
    context = prepareCheck(settings, linuxApp());
    EXPECT_EQ(context->platformKeys, std::vector<std::string>{"custom-target"});
    EXPECT_EQ(context->target, "custom-target");
    EXPECT_TRUE(context->targetOverridden);

    settings.endpoints.clear();
    EXPECT_EQ(prepareCheck(settings, linuxApp()).error().message,
              "Updater does not have any endpoints set.");
}

TEST(UpdateSettings, ExtractPathRule) {
    const std::pair<const char*, const char*> cases[] = {
        {"/Applications/Velmora FT.app/Contents/MacOS/Velmora FT", "/Applications/Velmora FT.app"},
        {"/Users/a/Contents/MacOS/tools/velmora", "/Users/a/Contents"},
        {"/opt/velmora/velmora-desktop", "/opt/velmora"},
        {"/velmora-desktop", "/"},
        {"Contents/MacOS/velmora", nullptr},
        {"velmora-desktop", nullptr},
        {"/", nullptr},
        {"", nullptr},
    };
    for (const auto& [executable, expected] : cases) {
        auto path = extractPathFor(executable);
        if (expected) {
            ASSERT_TRUE(path.has_value()) << executable;
            EXPECT_EQ(path->string(), expected);
        } else {
            ASSERT_FALSE(path.has_value()) << executable;
            EXPECT_EQ(path.error().message, "Failed to determine updater package extract path.");
        }
    }
}

TEST(UpdateSettings, PlaceholdersInBothSpellings) {
    CheckContext context;
    context.currentVersionText = "1.0.0+build\x7f\xc3\xa9";
    context.target = "linux";
    context.arch = "aarch64";
    context.bundleType = "app";
    const std::pair<const char*, const char*> cases[] = {
        {"https://u.example/{{target}}/{{arch}}/{{current_version}}?b={{bundle_type}}",
         "https://u.example/linux/aarch64/1.0.0%2Bbuild%7F%C3%A9?b=app"},
        {"https://u.example/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D",
         "https://u.example/linux-aarch64/1.0.0%2Bbuild%7F%C3%A9"},
        {"https://u.example/{{arch}}{{arch}}%7B%7Barch%7D%7D",
         "https://u.example/aarch64aarch64aarch64"},
        {"https://u.example/latest.json", "https://u.example/latest.json"},
        {"https://u.example/{{unknown}}", "https://u.example/{{unknown}}"},
    };
    for (const auto& [endpoint, expected] : cases) {
        // Through the settings conversion, as configured endpoints arrive.
        auto settings = parseUpdateSettings(entryWith({{"endpoints", {endpoint}}})).value();
        EXPECT_EQ(substitutePlaceholders(settings.endpoints.at(0), context), expected) << endpoint;
    }
    EXPECT_EQ(percentEncodeVersion(std::string("0.2.0-a\x01 ")), "0.2.0-a%01 ");
}

}  // namespace
}  // namespace velmora::update
