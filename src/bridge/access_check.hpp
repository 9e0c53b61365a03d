#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "config/access_table.hpp"

namespace velmora::bridge {

// Who is calling: the shell's own local origin (or one of its schemes), or
// any other page, identified by its URL.
struct Caller {
    enum class Kind { Local, Remote };
    Kind kind = Kind::Remote;
    std::string url;
    std::string windowLabel;
    std::string webviewLabel;
};

Caller classifyCaller(std::string_view url, std::string windowLabel, std::string webviewLabel);

// What the grants that admitted a call carry along for the command.
struct Admission {
    std::vector<ScopeEntry> allowScope;
    std::vector<ScopeEntry> denyScope;
};

// Denied list first, then the allowed list, then the rule of which names
// need a grant. The refusal is the text the page receives.
Result<Admission> checkAccess(const CommandAccessTable& table, std::string_view command,
                              const Caller& caller);

}  // namespace velmora::bridge
