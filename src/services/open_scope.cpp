/*
 * Decides whether a URL may be opened by testing allow and deny entries against both the URL and
 * the application asked for. One function judges a single entry; the other combines those answers
 * over the two lists, so an empty allow list refuses every URL.
 */
#include "services/open_scope.hpp"

#include <algorithm>

#include "base/glob.hpp"

namespace velmora::services {

bool scopeEntryMatches(const ScopeEntry& entry, const std::string& url,
                       const std::optional<std::string>& with, bool requireLiteralLeadingDot) {
    // An entry without a URL pattern matches nothing, in either list.
    if (!entry.url || !globMatch(*entry.url, url, {requireLiteralLeadingDot}))
        return false;
    // The URL fits; now the application must. A call naming "firefox" is covered by Any or by
    // Named with exactly that text, but not by Unspecified.
    switch (entry.app) {
        case ScopeEntry::App::Unspecified:
            return !with;
        case ScopeEntry::App::Any:
            return true;
        case ScopeEntry::App::None:
            return false;
        case ScopeEntry::App::Named:
            return with && *with == entry.appName;
    }
    return false;
}

Status checkOpenScope(const std::vector<ScopeEntry>& allow, const std::vector<ScopeEntry>& deny,
                      const std::string& url, const std::optional<std::string>& with,
                      bool requireLiteralLeadingDot) {
    auto matches = [&](const ScopeEntry& e) {
        return scopeEntryMatches(e, url, with, requireLiteralLeadingDot);
    };
    if (std::ranges::none_of(deny, matches) && std::ranges::any_of(allow, matches))
        return {};
    return fail("Not allowed to open url " + url + (with ? " with " + *with : ""));
}

}  // namespace velmora::services
