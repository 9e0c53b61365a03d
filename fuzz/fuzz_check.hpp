#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velmora::fuzz {

// A broken invariant is a finding like a crash: report it and abort, so
// libFuzzer keeps the input.
[[noreturn]] void invariantBroken(std::string_view what, const char* file, int line);

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace velmora::fuzz

#define FUZZ_CHECK(condition)                                                 \
    do {                                                                      \
        if (!(condition))                                                     \
            ::velmora::fuzz::invariantBroken(#condition, __FILE__, __LINE__); \
    } while (0)
