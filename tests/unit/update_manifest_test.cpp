/*
 * Feeds release JSON as text through the two reading stages, first bytes to a JSON document and
 * then document to manifest, and checks the values or the error text. A manifest has either one
 * url and signature at the top level, the dynamic form, or a table of platforms, the static form.
 * The last test takes manifests of both forms on to the choice of a platform entry.
 */
#include <gtest/gtest.h>

#include <string>

#include "update/manifest.hpp"

namespace velmora::update {
namespace {

// The span points into the text without copying it, so the text must outlive every use of the
// span.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// An error from either stage is returned unchanged, so callers cannot tell the stages apart except
// by the message.
Result<ReleaseManifest> read(std::string_view body) {
    auto document = parseManifestDocument(bytesOf(body));
    if (!document)
        return std::unexpected(document.error());
    return readManifest(*document);
}

std::string errorOf(std::string_view body) {
    auto manifest = read(body);
    return manifest ? "accepted" : manifest.error().message;
}

// A bare pointer, so joining it to a string literal needs a std::string on one side, as in the
// error cases below.
constexpr const char* kSig = R"("signature": "c2ln")";

TEST(UpdateManifest, ReadsTheDynamicForm) {
    // The notes hold letters outside ASCII, which must come through as the same UTF-8 bytes.
    auto manifest = read(R"({"version": "v0.3.0", "notes": "Correções", "pub_date":
        "2024-05-01T12:00:00Z", "url": "https://dl.example/app.tar.gz", "signature": "c2ln"})");
    ASSERT_TRUE(manifest.has_value()) << manifest.error().message;
    EXPECT_EQ(toString(manifest->version), "0.3.0");
    EXPECT_EQ(manifest->notes, "Correções");
    ASSERT_TRUE(manifest->pubDate.has_value());
    EXPECT_EQ(manifest->pubDate->year, 2024);
    // The absence of the table, not an empty one, marks the dynamic form; the url and signature
    // are then found in entry.
    EXPECT_FALSE(manifest->platforms.has_value());
    EXPECT_EQ(manifest->entry.url, "https://dl.example/app.tar.gz");
    EXPECT_EQ(manifest->entry.signature, "c2ln");
    EXPECT_EQ(manifest->json.at("notes"), "Correções");
}

TEST(UpdateManifest, ReadsTheStaticFormAndIgnoresTheTopLevelEntry) {
    // The top-level url would be refused in the dynamic form. With a platforms table present it is
    // not checked, and the unknown field size is ignored as well.
    auto manifest = read(R"({"version": "0.3.0", "url": "not a url", "platforms": {
        "linux-x86_64": {"url": "https://dl.example/a.tar.gz", "signature": "c2ln", "size": 3}}})");
    ASSERT_TRUE(manifest.has_value()) << manifest.error().message;
    ASSERT_TRUE(manifest->platforms.has_value());
    EXPECT_EQ(manifest->platforms->at("linux-x86_64").url, "https://dl.example/a.tar.gz");
}

TEST(UpdateManifest, VersionPrefixesAndNullOptionals) {
    for (const char* version : {"1.2.3", "v1.2.3", "vv1.2.3"}) {
        // An explicit null counts as an absent field. The empty platforms table is enough to
        // select the static form, so no url is required here.
        auto manifest = read(std::string(R"({"version": ")") + version +
                             R"(", "notes": null, "pub_date": null, "platforms": {}})");
        ASSERT_TRUE(manifest.has_value()) << version;
        EXPECT_EQ(toString(manifest->version), "1.2.3");
        EXPECT_FALSE(manifest->notes || manifest->pubDate);
    }
}

TEST(UpdateManifest, ErrorTexts) {
    // Missing entries are worded differently by place: at the top level the field "was not set on
    // the updater response", inside a platform it is a "missing field". When url and signature are
    // both null, url is the one reported. A field given twice is an error even where its second
    // value would be valid.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"url": "https://a.example/p", )" + std::string(kSig) + "}", "missing field `version`"},
        {R"({"version": "0.3.0", )" + std::string(kSig) + "}",
         "the `url` field was not set on the updater response"},
        {R"({"version": "0.3.0", "url": null, "signature": null})",
         "the `url` field was not set on the updater response"},
        {R"({"version": "0.3.0", "url": "https://a.example/p"})",
         "the `signature` field was not set on the updater response"},
        {R"({"version": "0.3.0", "pub_date": "2024-05-01", "platforms": {}})",
         "invalid value for `pub_date`: input is too short: expected 'T' between the date and "
         "the time"},
        {R"({"version": "0.3.0", "version": "0.4.0", "platforms": {}})",
         "duplicate field `version`"},
        {R"({"version": "0.3.0", "platforms": {"a": {"url": "https://x.example/p", "signature": "s",
            "url": "https://y.example/p"}}})",
         "duplicate field `url`"},
        {R"({"version": "0.3.0", "platforms": {"a": {"url": "https://x.example/p", )" +
             std::string(kSig) + R"(}, "a": {"url": "https://y.example/p", )" + kSig + "}}}",
         "duplicate field `a`"},
        {R"({"version": "0.3.0", "platforms": {"a": {"signature": "s"}}})", "missing field `url`"},
        {R"({"version": "0.3.0", "platforms": {"a": {"url": "https://x.example/p"}}})",
         "missing field `signature`"},
        {R"({"version": "1.2", "platforms": {}})",
         "invalid value for `version`: unexpected end of input while parsing version: expected "
         "major.minor.patch"},
        {R"({"version": 3, "platforms": {}})",
         "invalid type for `version`: number, expected a version string"},
        {R"({"version": "0.3.0", "url": "/relative", "signature": "s"})",
         "invalid value for `url`: "},
        // Read by GLib as host "a" and path ";b", which it cannot write back.
        {R"({"version": "0.3.0", "url": "https://a;b", "signature": "s"})",
         "invalid value for `url`: "},
        {R"({"version": "0.3.0", "platforms": []})",
         "invalid type for `platforms`: array, expected an object"},
        {R"(["0.3.0"])", "invalid type for `release`: array, expected a release object"},
    };
    for (const auto& [body, expected] : cases) {
        // Only the start is compared, because some of the expected texts stop at the colon before
        // the detailed reason.
        EXPECT_TRUE(errorOf(body).starts_with(expected)) << body << "\n -> " << errorOf(body);
    }
}

TEST(UpdateManifest, KeysRepeatedOutsideTheManifestObjectsAreIgnored) {
    // The duplicate check covers the release object, the platforms table and its entries. Inside
    // an unknown field such as extra, a repeated key does no harm.
    EXPECT_EQ(errorOf(R"({"version": "0.3.0", "platforms": {}, "extra": {"k": 1, "k": 2}})"),
              "accepted");
}

TEST(UpdateManifest, TextThatIsNotJsonIsADocumentError) {
    // Besides markup, this covers an empty body, an object cut off before its closing brace, and a
    // string with the byte 0xff, which cannot occur in UTF-8.
    for (const char* body :
         {"<html>oops</html>", "", R"({"version": "0.3.0")", "{\"v\": \"\xff\"}"}) {
        // The first stage is called directly to show that the failure arises there, before any
        // manifest field is looked at.
        auto document = parseManifestDocument(bytesOf(body));
        ASSERT_FALSE(document.has_value()) << body;
        EXPECT_TRUE(document.error().message.starts_with("error decoding response body: "));
    }
}

TEST(UpdateManifest, PlatformSelection) {
    // The plain key is written first in the JSON, so picking the app entry below shows that the
    // order of the wanted keys decides, not the order in the document.
    auto both = read(R"({"version": "1.0.0", "platforms": {
        "linux-x86_64": {"url": "https://x.example/plain", "signature": "s"},
        "linux-x86_64-app": {"url": "https://x.example/app", "signature": "s"}}})")
                    .value();
    auto plainOnly = read(R"({"version": "1.0.0", "platforms": {
        "linux-x86_64": {"url": "https://x.example/plain", "signature": "s"}}})")
                         .value();
    auto other = read(R"({"version": "1.0.0", "platforms": {
        "darwin-x86_64": {"url": "https://x.example/mac", "signature": "s"}}})")
                     .value();
    auto dynamic =
        read(R"({"version": "1.0.0", "url": "https://x.example/any", "signature": "s"})").value();
    // The more specific key stands first; the plain one is the fallback, used when the first is
    // not in the table.
    const std::vector<std::string> keys = {"linux-x86_64-app", "linux-x86_64"};

    EXPECT_EQ(selectPlatform(both, keys, false)->second.url, "https://x.example/app");
    EXPECT_EQ(selectPlatform(plainOnly, keys, false)->first, "linux-x86_64");
    // A dynamic manifest has no table to search, so its single entry is returned for whatever keys
    // are asked.
    EXPECT_EQ(selectPlatform(dynamic, keys, false)->second.url, "https://x.example/any");
    // The entry is still returned under the requested key, so the caller learns a platform name
    // even without a table.
    EXPECT_EQ(selectPlatform(dynamic, {"custom"}, true)->first, "custom");
    EXPECT_EQ(selectPlatform(other, keys, false).error().message,
              "None of the fallback platforms `[\"linux-x86_64-app\", \"linux-x86_64\"]` were "
              "found in the response `platforms` object");
    // With the last argument true, the message names the one requested platform instead of listing
    // the fallback keys.
    EXPECT_EQ(selectPlatform(other, {"custom"}, true).error().message,
              "the platform `custom` was not found in the response `platforms` object");
}

}  // namespace
}  // namespace velmora::update
