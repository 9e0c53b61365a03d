/*
 * Converts the updater's JSON entry into UpdateSettings and derives the transport rule and the
 * HTTP request settings from the result. parseUpdateSettings reads field by field and returns at
 * the first error, so a caller gets complete settings or none; the small readers before it each
 * check one JSON shape and name the field in their error. Parsing does not look at the URL scheme,
 * so checkEndpointTransport has to be called on the parsed settings as a separate step.
 */
#include "update/update_settings.hpp"

#include "base/url.hpp"
#include "update/json_errors.hpp"

namespace velmora::update {
namespace {

using nlohmann::json;

// A flag under its camel-case name or its hyphenated alias; both at once is
// the same field given twice.
Status readFlag(const json& entry, const char* name, const char* alias, bool& out) {
    auto camel = entry.find(name);
    // A flag without an alias counts as not found under the second spelling, so it can neither
    // supply the value nor cause the duplicate error.
    auto hyphenated = alias ? entry.find(alias) : entry.end();
    if (camel != entry.end() && hyphenated != entry.end()) {
        return fail("duplicate field `" + std::string(name) + "`");
    }
    auto found = camel != entry.end() ? camel : hyphenated;
    // An absent flag leaves `out` untouched, which keeps the default from UpdateSettings. A JSON
    // null is present but not a boolean, so it fails below.
    if (found == entry.end())
        return {};
    if (!found->is_boolean())
        return invalidType(name, *found, "a boolean");
    out = found->get<bool>();
    return {};
}

// One wrong item fails the whole list: ["a", 3] returns the error for 3, and the "a" already
// collected is dropped. An empty array is accepted.
Result<std::vector<std::string>> readStrings(const json& value, const char* field,
                                             std::string_view expected) {
    if (!value.is_array())
        return invalidType(field, value, expected);
    std::vector<std::string> out;
    for (const auto& item : value) {
        if (!item.is_string())
            return invalidType(field, item, expected);
        out.push_back(item.get<std::string>());
    }
    return out;
}

// Both members may be absent, leaving installMode unset and installerArgs empty. A null member is
// an error, unlike a null "windows" entry, which the caller treats as absent.
Result<WindowsInstallSettings> readWindows(const json& value) {
    if (!value.is_object())
        return invalidType("windows", value, "an object");
    WindowsInstallSettings windows;
    if (auto mode = value.find("installMode"); mode != value.end()) {
        if (!mode->is_string())
            return invalidType("installMode", *mode, "a string");
        windows.installMode = mode->get<std::string>();
    }
    if (auto args = value.find("installerArgs"); args != value.end()) {
        auto list = readStrings(*args, "installerArgs", "an array of strings");
        if (!list)
            return std::unexpected(list.error());
        windows.installerArgs = std::move(*list);
    }
    return windows;
}

}  // namespace

Result<UpdateSettings> parseUpdateSettings(const json& entry) {
    UpdateSettings settings;
    // Null therefore gives settings without endpoints, which prepareCheck refuses later, while
    // `{}` fails here for its missing `endpoints`.
    if (entry.is_null())
        return settings;
    if (!entry.is_object())
        return invalidType("updater", entry, "an object");

    auto endpoints = entry.find("endpoints");
    if (endpoints == entry.end())
        return fail("missing field `endpoints`");
    auto urls = readStrings(*endpoints, "endpoints", "an array of URL strings");
    if (!urls)
        return std::unexpected(urls.error());
    // Order is kept because endpoints are tried in turn. One text that does not parse fails the
    // whole entry, and what is stored is the parser's text, not the configured one.
    for (const auto& text : *urls) {
        auto url = parseUrl(text);
        if (!url)
            return fail("invalid value for `endpoints`: " + url.error().message);
        settings.endpoints.push_back(url->text);
    }

    // Only presence and type are checked here; a string that is no usable key still passes this
    // step.
    auto pubkey = entry.find("pubkey");
    if (pubkey == entry.end())
        return fail("missing field `pubkey`");
    if (!pubkey->is_string())
        return invalidType("pubkey", *pubkey, "a string");
    settings.pubkey = pubkey->get<std::string>();

    if (auto windows = entry.find("windows"); windows != entry.end() && !windows->is_null()) {
        auto read = readWindows(*windows);
        if (!read)
            return std::unexpected(read.error());
        settings.windows = std::move(*read);
    }

    // Each row ties the spellings of a flag to the member it fills, so a new flag needs only a new
    // row. The pointers refer to the local `settings`, which must stay in place until the loop is
    // done.
    struct Flag {
        const char* name;
        const char* alias;
        bool* out;
    };
    const Flag flags[] = {
        {"dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol",
         &settings.dangerousInsecureTransportProtocol},
        {"dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs",
         &settings.dangerousAcceptInvalidCerts},
        {"dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames",
         &settings.dangerousAcceptInvalidHostnames},
        {"requireSignedVersion", "require-signed-version", &settings.requireSignedVersion},
        {"allowDowngrades", nullptr, &settings.allowDowngrades},
    };
    for (const auto& flag : flags) {
        if (auto ok = readFlag(entry, flag.name, flag.alias, *flag.out); !ok) {
            return std::unexpected(ok.error());
        }
    }
    return settings;
}

Status checkEndpointTransport(const UpdateSettings& settings) {
    if (settings.dangerousInsecureTransportProtocol)
        return {};
    // A single endpoint decides: one https and one http URL together are refused. A text that does
    // not parse gets the same message, and an empty list passes.
    for (const auto& endpoint : settings.endpoints) {
        auto url = parseUrl(endpoint);
        if (!url || url->scheme != "https") {
            return fail("The configured updater endpoint must use a secure protocol like `https`.");
        }
    }
    return {};
}

// Copies the values, so the settings stay usable afterwards. offerFor stores the result in the
// offer, which thereby carries the headers, proxy choice and certificate flags along without the
// settings.
RequestSettings requestSettingsOf(const UpdateSettings& settings) {
    return RequestSettings{
        .headers = settings.headers,
        .timeout = settings.timeout,
        .proxy = settings.proxy,
        .noProxy = settings.noProxy,
        .desktopProxy = settings.desktopProxy,
        .acceptInvalidCerts = settings.dangerousAcceptInvalidCerts,
        .acceptInvalidHostnames = settings.dangerousAcceptInvalidHostnames,
        .adjustClient = settings.adjustClient,
    };
}

}  // namespace velmora::update
