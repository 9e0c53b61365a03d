#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "config/access_table.hpp"

namespace velmora::services {

// Whether one scope entry covers a URL opened with the application `with`.
bool scopeEntryMatches(const ScopeEntry& entry, const std::string& url,
                       const std::optional<std::string>& with, bool requireLiteralLeadingDot);

// Deny entries win; otherwise an allow entry must cover the call. The
// refusal names the URL (and the application) exactly as received.
Status checkOpenScope(const std::vector<ScopeEntry>& allow, const std::vector<ScopeEntry>& deny,
                      const std::string& url, const std::optional<std::string>& with,
                      bool requireLiteralLeadingDot = false);

}  // namespace velmora::services
