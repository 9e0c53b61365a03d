#include <array>
#include <cstddef>

#include "velmora/build_settings.hpp"

// Which application this program is, in a section of its own that the release
// tool reads without running the program: the install bundle names its
// launcher and icons after it, and a launcher named otherwise would not be
// matched to the window.
namespace {

constexpr auto identity() {
    std::array<char, velmora::build::identifier.size() + 1> text{};
    for (std::size_t i = 0; i < velmora::build::identifier.size(); ++i) {
        text[i] = velmora::build::identifier[i];
    }
    return text;
}

}  // namespace

[[gnu::used, gnu::retain, gnu::section(".velmora.identity")]] extern const auto velmora_identity =
    identity();
