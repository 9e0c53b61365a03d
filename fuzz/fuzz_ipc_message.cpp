// A message a page posts to the "ipc" script message handler (the message
// transport of the bridge), and the console error it gets back.
#include <algorithm>

#include "bridge/ipc_message.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto call = velmora::bridge::readIpcMessage(velmora::fuzz::text(data, size));
    if (!call) {
        auto script = velmora::bridge::consoleErrorScript(call.error().message);
        FUZZ_CHECK(script.starts_with("console.error(\"") && script.ends_with("\")"));
        return 0;
    }
    for (const auto& [name, value] : call->headers) {
        FUZZ_CHECK(
            std::ranges::none_of(name, [](unsigned char c) { return c >= 'A' && c <= 'Z'; }));
    }
    return 0;
}
