// The hand-off message a second launch sends over the instance socket, up to
// the listener's size limit.
#include "base/utf8.hpp"
#include "fuzz_check.hpp"
#include "services/handoff_message.hpp"
#include "services/instance_listener.hpp"

using namespace velmora::services;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > ListenerLimits{}.maxBytes)
        return 0;
    auto handoff = decodeHandoff(velmora::fuzz::text(data, size));
    if (!handoff)
        return 0;
    FUZZ_CHECK(!handoff->args.empty() && velmora::isValidUtf8(handoff->workingFolder));
    for (const auto& arg : handoff->args)
        FUZZ_CHECK(velmora::isValidUtf8(arg) && arg.find('\0') == std::string::npos);
    // What a launch would send for this folder, these arguments and this
    // token reads back as the same.
    auto again = decodeHandoff(
        encodeHandoff(handoff->workingFolder, handoff->args, handoff->activationToken));
    FUZZ_CHECK(again && *again == *handoff);
    return 0;
}
