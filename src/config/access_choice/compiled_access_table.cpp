// Compiled once per executable, so one build can link the product's table
// into the shell and the test table into a test-only variant of it.
#include "config/access_table.hpp"
#include "velmora/build_settings.hpp"

namespace velmora {

const CommandAccessTable& compiledAccessTable() {
    static const CommandAccessTable table =
        std::string_view(VELMORA_ACCESS_TABLE_NAME) == "test-grants"
            ? testGrantsAccessTable(build::platformOrigin)
            : productAccessTable();
    return table;
}

}  // namespace velmora
