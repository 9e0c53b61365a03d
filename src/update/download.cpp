/*
 * Fetches an offer's package through an HttpClient made for this one call, and turns both
 * transport failures and statuses outside 2xx into a plain Error.
 */
#include "update/download.hpp"

#include "update/http_status.hpp"

namespace velmora::update {

Result<std::vector<std::uint8_t>> download(const UpdateOffer& offer) {
    std::vector<HttpHeader> headers = offer.request.headers;
    // The comparison ignores case, so an "accept" in the offer's settings keeps its value and no
    // second header is sent.
    if (!hasHeader(headers, "Accept"))
        headers.push_back({"Accept", "application/octet-stream"});
    auto client = HttpClient::create(offer.request);
    if (!client)
        return std::unexpected(client.error());
    auto response = client->get(offer.downloadUrl, headers, offer.maxPackageBytes);
    if (!response)
        return std::unexpected(response.error().error);
    if (response->status < 200 || response->status > 299) {
        return fail(
            "`Download request failed with status: " + describeHttpStatus(response->status) + "`");
    }
    return std::move(response->body);
}

}  // namespace velmora::update
