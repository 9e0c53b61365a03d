// The window-state file the shell keeps in its configuration folder.
#include "fuzz_check.hpp"
#include "services/window_state_file.hpp"

using namespace velmora::services;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 64 * 1024)
        return 0;
    auto table = parseWindowStates(velmora::fuzz::text(data, size));
    if (!table)
        return 0;
    // What the shell would write for this table reads back as the same.
    auto written = serializeWindowStates(*table);
    auto again = parseWindowStates(written);
    FUZZ_CHECK(again && *again == *table);
    FUZZ_CHECK(serializeWindowStates(*again) == written);
    return 0;
}
