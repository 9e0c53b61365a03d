// A request of the "ipc" scheme (the fetch transport of the bridge). The
// input is laid out as the web view hands the request over: the method, the
// URL, then "name: value" header lines (names in lower case, as the backend
// gives them), an empty line and the body.
#include <algorithm>
#include <variant>

#include "bridge/ipc_scheme.hpp"
#include "fuzz_check.hpp"

namespace {

std::string_view takeLine(std::string_view& rest) {
    auto end = rest.find('\n');
    auto line = rest.substr(0, end);
    rest = end == rest.npos ? std::string_view() : rest.substr(end + 1);
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto rest = velmora::fuzz::text(data, size);
    velmora::shell::SchemeRequest request;
    request.method = takeLine(rest);
    request.url = takeLine(rest);
    while (!rest.empty()) {
        auto line = takeLine(rest);
        if (line.empty())
            break;
        auto colon = line.find(": ");
        std::string name(line.substr(0, colon));
        std::ranges::transform(name, name.begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        request.headers[name] = colon == line.npos ? "" : line.substr(colon + 2);
    }
    request.body = rest;

    auto outcome = velmora::bridge::readSchemeRequest(request);
    if (auto* response = std::get_if<velmora::shell::SchemeResponse>(&outcome)) {
        FUZZ_CHECK(response->status >= 200 && response->status <= 599);
    } else {
        const auto& call = std::get<velmora::bridge::BridgeCall>(outcome);
        // Only a well-formed POST becomes a call, and it carries what the
        // request said.
        FUZZ_CHECK(request.method == "POST" && call.headers == request.headers);
        FUZZ_CHECK(call.key == request.headers.at("shell-invoke-key"));
    }
    return 0;
}
