#include "services/system_url_opener.hpp"

#include "base/process.hpp"

namespace velmora::services {

Status SystemUrlOpener::open(const std::string& url, const std::optional<std::string>& with) const {
    // The program would read such a URL as one of its own options.
    if (url.starts_with('-'))
        return fail("refusing to open \"" + url + "\": it begins with \"-\"");
    const std::string& program = with ? *with : program_;
    auto status = runAndWait({program, url});
    if (!status)
        return std::unexpected(status.error());
    if (*status != 0)
        return fail(program + " exited with status " + std::to_string(*status));
    return {};
}

}  // namespace velmora::services
