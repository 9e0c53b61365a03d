/*
 * Builds the address of an update check by filling an endpoint's placeholders from the check's
 * context. Only the version is percent-encoded; the other values go in as they are.
 */
#include "update/endpoint_url.hpp"

#include <utility>

namespace velmora::update {
namespace {

// The search resumes behind the inserted text, so a value that contains its own placeholder cannot
// loop forever. `from` must not be empty.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

std::string percentEncodeVersion(std::string_view version) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : version) {
        auto byte = static_cast<unsigned char>(c);
        // "+" is escaped because many servers read it as a space in a query: "1.0.0+5" becomes
        // "1.0.0%2B5".
        if (byte < 0x20 || byte >= 0x7F || byte == '+') {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

std::string substitutePlaceholders(std::string_view endpoint, const CheckContext& context) {
    const std::pair<std::string_view, std::string> values[] = {
        {"current_version", percentEncodeVersion(context.currentVersionText)},
        {"target", context.target},
        {"arch", context.arch},
        {"bundle_type", context.bundleType},
    };
    std::string url(endpoint);
    for (const auto& [name, value] : values) {
        replaceAll(url, "%7B%7B" + std::string(name) + "%7D%7D", value);
    }
    for (const auto& [name, value] : values) {
        replaceAll(url, "{{" + std::string(name) + "}}", value);
    }
    return url;
}

}  // namespace velmora::update
