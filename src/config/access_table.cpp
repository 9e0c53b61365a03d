#include "config/access_table.hpp"

namespace velmora {

// Filled in with the permission sets of the built-in services.
const CommandAccessTable& compiledAccessTable() {
    static const CommandAccessTable table;
    return table;
}

}  // namespace velmora
