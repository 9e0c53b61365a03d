/*
 * Prints a failed check by explicit length, since a string_view need not end in zero, then aborts.
 */
#include "fuzz_check.hpp"

#include <cstdio>
#include <cstdlib>

namespace velmora::fuzz {

void invariantBroken(std::string_view what, const char* file, int line) {
    std::fprintf(stderr, "invariant broken at %s:%d: %.*s\n", file, line,
                 static_cast<int>(what.size()), what.data());
    std::abort();
}

}  // namespace velmora::fuzz
