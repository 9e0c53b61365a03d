/*
 * Runs an update check from the configured endpoints to an offer. The running app's context is
 * prepared first, then the endpoints are asked in order until one settles the matter, and a
 * release found is passed on to be judged as an offer. An empty outcome means no update and stays
 * distinct from an error at each step.
 */
#include "update/update_check.hpp"

#include "base/url.hpp"
#include "update/endpoint_url.hpp"

namespace velmora::update {

Result<FetchedManifest> fetchManifest(const UpdateSettings& settings, const CheckContext& context) {
    if (settings.endpoints.empty())
        return fail("Updater does not have any endpoints set.");
    RequestSettings request = requestSettingsOf(settings);
    std::vector<HttpHeader> headers = request.headers;
    // An Accept header from the settings takes precedence over this default.
    if (!hasHeader(headers, "Accept"))
        headers.push_back({"Accept", "application/json"});
    auto client = HttpClient::create(request);
    if (!client)
        return std::unexpected(client.error());

    // A failed endpoint leaves its error behind; a later status outside 2xx
    // does not replace it, so the report says why that endpoint failed.
    std::optional<Error> lastError;
    for (const auto& endpoint : settings.endpoints) {
        auto url = parseUrl(substitutePlaceholders(endpoint, context));
        // An endpoint that does not parse as a URL ends the whole check, even if later ones are
        // usable.
        if (!url)
            return std::unexpected(url.error());
        auto response = client->get(url->text, headers, kMaxManifestBytes);
        if (!response) {
            // These two failures end the check at once; any other request failure moves on to the
            // next endpoint.
            if (response.error().duringBody || response.error().proxyAsksPassword)
                return std::unexpected(response.error().error);
            lastError = response.error().error;
            continue;
        }
        if (response->status < 200 || response->status > 299)
            continue;
        // 204 is a full answer: later endpoints are not asked, and errors from earlier ones are
        // dropped.
        if (response->status == 204)
            return FetchedManifest{std::nullopt, url->text};
        auto document = parseManifestDocument(response->body);
        // A body that cannot be parsed ends the check, while a parsed document that readManifest
        // refuses lets the next endpoint try.
        if (!document)
            return std::unexpected(document.error());
        auto read = readManifest(*document);
        if (!read) {
            lastError = read.error();
            continue;
        }
        return FetchedManifest{std::move(*read), url->text};
    }
    // The latest recorded error wins. If the first endpoint cannot be reached and the second
    // answers 404, the first one's error is reported; if both answer 404, none was recorded and
    // the general message follows.
    if (lastError)
        return std::unexpected(*lastError);
    return fail("Could not fetch a valid release JSON from the remote");
}

Result<CheckOutcome> check(const UpdateSettings& settings, const CheckContext& context) {
    auto fetched = fetchManifest(settings, context);
    if (!fetched)
        return std::unexpected(fetched.error());
    if (!fetched->manifest)
        return CheckOutcome{};
    return offerFor(settings, context, std::move(*fetched->manifest));
}

Result<CheckOutcome> checkForUpdate(const UpdateSettings& settings, const RunningApp& app) {
    auto context = prepareCheck(settings, app);
    if (!context)
        return std::unexpected(context.error());
    return check(settings, *context);
}

}  // namespace velmora::update
