#include "services/system_url_opener.hpp"

#include "base/process.hpp"

namespace velmora::services {

Status SystemUrlOpener::open(const std::string& url,
                             const std::optional<std::string>& application) const {
    std::vector<std::string> argv;
    if (application) {
        // An application started with the URL would read a leading "-" as an
        // option of its own, and it has no "--" convention we can rely on.
        if (url.starts_with("-"))
            return fail("refusing to open a URL that begins with \"-\"");
        argv = {*application, url};
    } else {
        argv = {program_, url};
    }
    auto status = runAndWait(argv);
    if (!status)
        return std::unexpected(status.error());
    if (*status != 0) {
        return fail(argv[0] + " exited with status " + std::to_string(*status));
    }
    return {};
}

}  // namespace velmora::services
