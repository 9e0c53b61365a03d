/*
 * Turns the result of a manifest fetch into one JSON object and back. The encoder writes either an
 * error or an endpoint with a release, and the decoder checks size, syntax and field types before
 * it builds a result.
 */
#include "update/check_answer.hpp"

#include <nlohmann/json.hpp>

namespace velmora::update {
namespace {

using nlohmann::json;

Error malformed(const std::string& why) {
    return Error{"the update check answered " + why};
}

}  // namespace

std::string encodeCheckAnswer(const Result<FetchedManifest>& fetched) {
    json answer = json::object();
    if (!fetched) {
        answer["error"] = fetched.error().message;
        if (fetched.error().network)
            answer["network"] = true;
    } else {
        answer["endpoint"] = fetched->endpoint;
        // Null stands for a fetch that succeeded without a release; the key is written even then,
        // because the decoder rejects an answer that lacks it.
        answer["release"] = fetched->manifest ? fetched->manifest->json : json(nullptr);
    }
    // Replaced, not refused: an error text quoting a server's bytes must still
    // reach the log line.
    return answer.dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<FetchedManifest> decodeCheckAnswer(std::string_view answer) {
    if (answer.empty())
        return std::unexpected(malformed("nothing"));
    if (answer.size() > kMaxCheckAnswerBytes)
        return std::unexpected(
            malformed("more than " + std::to_string(kMaxCheckAnswerBytes) + " bytes"));
    // With exceptions off, bad syntax yields a discarded value, which fails the object test like
    // an array or a number would.
    json document = json::parse(answer, nullptr, false);
    if (!document.is_object())
        return std::unexpected(malformed("something that is not a JSON object"));
    // An error takes precedence: when it is present, endpoint and release are not looked at.
    if (auto error = document.find("error"); error != document.end()) {
        if (!error->is_string())
            return std::unexpected(malformed("an error that is not text"));
        Error failed(error->get<std::string>());
        auto network = document.find("network");
        // The encoder leaves this key out when it is false, so an absent or non-boolean value
        // reads as false.
        failed.network = network != document.end() && network->is_boolean() && network->get<bool>();
        return std::unexpected(std::move(failed));
    }
    auto endpoint = document.find("endpoint");
    auto release = document.find("release");
    if (endpoint == document.end() || !endpoint->is_string() || release == document.end())
        return std::unexpected(malformed("neither an error nor a release"));
    FetchedManifest fetched{std::nullopt, endpoint->get<std::string>()};
    if (release->is_null())
        return fetched;
    // The fetch read this release before it answered; it is read again here
    // from the answer, never trusted as already checked.
    auto read = readManifest(ManifestDocument{std::move(*release), std::nullopt});
    // A release that cannot be read returns readManifest's own error, without the "answered"
    // wording.
    if (!read)
        return std::unexpected(read.error());
    fetched.manifest = std::move(*read);
    return fetched;
}

}  // namespace velmora::update
