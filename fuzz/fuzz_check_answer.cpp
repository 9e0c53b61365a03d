// What the update check process answers, read as the window process reads it.
// The answer is ours, but it carries a server's bytes; a process that broke
// half-way can leave anything.
#include "fuzz_check.hpp"
#include "update/check_answer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora::update;
    auto answer = decodeCheckAnswer(velmora::fuzz::text(data, size));
    if (!answer || !answer->manifest)
        return 0;
    // A release read from an answer travels again unchanged.
    auto again = decodeCheckAnswer(encodeCheckAnswer(*answer));
    FUZZ_CHECK(again && again->manifest && again->endpoint == answer->endpoint &&
               again->manifest->json == answer->manifest->json);
    return 0;
}
