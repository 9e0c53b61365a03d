#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace velmora::testing {

struct ArMember {
    std::string name;
    std::string body;
};

// An ar archive as dpkg-deb writes one: 60-byte headers, bodies padded to
// an even offset.
inline std::vector<std::uint8_t> ar(const std::vector<ArMember>& members) {
    std::string out = "!<arch>\n";
    for (const auto& m : members) {
        char header[61];
        std::snprintf(header, sizeof header, "%-16s%-12s%-6s%-6s%-8s%-10zu`\n", m.name.c_str(), "0",
                      "0", "0", "100644", m.body.size());
        out += std::string(header, 60) + m.body;
        if (out.size() % 2 == 1)
            out += '\n';
    }
    return {out.begin(), out.end()};
}

}  // namespace velmora::testing
