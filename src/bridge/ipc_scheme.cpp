/*
 * Decides what an "ipc" scheme request becomes: a preflight or a wrong method is answered at once,
 * and a POST is read into a BridgeCall. The command comes from the URL path, the callback ids, key
 * and origin from headers, and the arguments from the body. The first problem found while reading
 * ends it and becomes a status-500 text answer. The key is only carried along here, not compared.
 */
#include "bridge/ipc_scheme.hpp"

#include <charconv>

#include "base/url.hpp"
#include "base/utf8.hpp"

namespace velmora::bridge {
namespace {

const std::string* header(const shell::SchemeRequest& request, const std::string& name) {
    // The match is exact, so callers pass lower-case names and rely on the request storing them
    // that way. The pointer leads into the request and must not outlive it.
    auto it = request.headers.find(name);
    return it == request.headers.end() ? nullptr : &it->second;
}

Result<std::uint32_t> callbackId(const shell::SchemeRequest& request, const std::string& name,
                                 std::string_view displayName) {
    const std::string* value = header(request, name);
    if (!value)
        return fail("missing " + std::string(displayName) + " header");
    // Header values reach us as bytes; anything but visible ASCII is not a
    // string a page could have meant as an id.
    for (unsigned char c : *value) {
        if (c < 0x20 || c > 0x7e) {
            return fail(std::string(displayName) + " header value must be a string");
        }
    }
    std::uint32_t id = 0;
    const char* end = value->data() + value->size();
    auto [ptr, ec] = std::from_chars(value->data(), end, id);
    // from_chars takes no sign or leading space for an unsigned type and stops at the first
    // character it cannot use, so the end test refuses "12ab". A number too large, such as
    // 4294967296, is reported through ec instead of wrapping.
    if (value->empty() || ec != std::errc() || ptr != end) {
        return fail(std::string(displayName) + " header value must be a numeric string");
    }
    return id;
}

Result<nlohmann::json> readPayload(const shell::SchemeRequest& request) {
    const std::string* type = header(request, "content-type");
    // A body without a content type is treated as raw bytes and kept unparsed.
    if (!type || *type == "application/octet-stream") {
        return nlohmann::json::binary(
            std::vector<std::uint8_t>(request.body.begin(), request.body.end()));
    }
    if (*type == "application/json") {
        // Empty text is not valid JSON and would make parse throw, so a call without arguments
        // gets an empty object instead.
        if (request.body.empty())
            return nlohmann::json::object();
        try {
            return nlohmann::json::parse(request.body);
        } catch (const nlohmann::json::exception& e) {
            return fail(e.what());
        }
    }
    return fail("content type " + toUtf8Lossy(*type) + " is not implemented");
}

Result<BridgeCall> readCall(const shell::SchemeRequest& request) {
    BridgeCall call;
    auto url = parseUrl(request.url);
    std::string path = url ? url->path : "";
    if (path.starts_with('/'))
        path.erase(0, 1);
    // Only one leading slash is removed, and decoding comes after that:
    // "/plugin%3Adialog%7Cmessage" becomes "plugin:dialog|message". Decoded bytes need not be
    // UTF-8, hence the lossy conversion.
    call.cmd = toUtf8Lossy(percentDecode(path));

    auto callback = callbackId(request, "shell-callback", "Shell-Callback");
    if (!callback)
        return std::unexpected(callback.error());
    auto error = callbackId(request, "shell-error", "Shell-Error");
    if (!error)
        return std::unexpected(error.error());
    const std::string* key = header(request, "shell-invoke-key");
    if (!key)
        return fail("missing Shell-Invoke-Key header");
    const std::string* origin = header(request, "origin");
    if (!origin)
        return fail("missing Origin header");
    auto originUrl = parseUrl(*origin);
    if (!originUrl)
        return fail("Origin header is not a valid URL: " + originUrl.error().message);
    auto payload = readPayload(request);
    if (!payload)
        return std::unexpected(payload.error());

    call.callback = *callback;
    call.error = *error;
    call.key = *key;
    // The caller's URL is the parsed form of the header, not the raw text the page's request
    // carried.
    call.callerUrl = originUrl->text;
    call.payload = std::move(*payload);
    call.headers = request.headers;
    return call;
}

}  // namespace

shell::SchemeResponse schemeFailure(int status, std::string message) {
    // The page reads the text only if CORS lets it see the answer at all.
    return {status,
            {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", "*"}},
            std::move(message)};
}

SchemeOutcome readSchemeRequest(const shell::SchemeRequest& request) {
    if (request.method == "OPTIONS") {
        // A preflight: the page sends its own headers, so allow them, and let
        // the engine remember the answer instead of asking before every call.
        return shell::SchemeResponse{200,
                                     {{"Access-Control-Allow-Origin", "*"},
                                      {"Access-Control-Allow-Methods", "POST, OPTIONS"},
                                      {"Access-Control-Allow-Headers", "*"},
                                      {"Access-Control-Max-Age", "86400"}},
                                     ""};
    }
    if (request.method != "POST")
        return schemeFailure(405, "only POST and OPTIONS are allowed");
    auto call = readCall(request);
    if (!call)
        return schemeFailure(500, call.error().message);
    return std::move(*call);
}

}  // namespace velmora::bridge
